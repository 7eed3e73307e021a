/*
 * Two builders turn a rectangle into counts, steps and a start point and hand them to a Lattice,
 * which keeps its first row as reals and reaches row i by adding i height steps. The constructor
 * checks the range of the points once, so the later truncations are plain casts. A lattice is then
 * listed whole or, given a region, filtered row by row, with a bisection when its rows run along
 * an axis. Both builders shrink a lattice of fewer than four points to a single point early on.
 */
#include "karvo/gensensors/probegrids.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "karvo/core/pyvalue.hpp"

namespace karvo::gensensors {

namespace {

// The two sides of a rectangle from its corner 0: lengths and unit directions.
struct Sides {
  double w, h;
  RealPoint norm_w, norm_h;
};

Sides sides_of(const Rectangle& rect) {
  if (rect.size() < 4)
    throw core::IndexError("a grid rectangle needs four corners, got " + std::to_string(rect.size()));
  RealPoint vector_w = difference(rect[1], rect[0]);
  RealPoint vector_h = difference(rect[3], rect[0]);
  return {norm(vector_w), norm(vector_h), normalize(vector_w), normalize(vector_h)};
}

RealPoint plus(const RealPoint& a, const RealPoint& b) { return {a[0] + b[0], a[1] + b[1]}; }
RealPoint times(const RealPoint& v, double k) { return {v[0] * k, v[1] * k}; }

}  // namespace

// Needs at least one column, since the range check reads the first and the last; both builders
// give counts of 1 or more. The truncated corners are thrown away: the check is there for the
// ValueError of trunc_point.
Lattice::Lattice(const RealPoint& start, const RealPoint& step_w, const RealPoint& step_h, const GridLayout& layout)
    : columns_(static_cast<std::size_t>(layout.horiz_nb)), step_w_(step_w), step_h_(step_h), layout_(layout) {
  for (std::int64_t j = 0; j < layout.horiz_nb; ++j)
    columns_[static_cast<std::size_t>(j)] = plus(start, times(step_w, static_cast<double>(j)));
  // Each coordinate is monotonic in i and in j, so the corners bound every point.
  for (std::int64_t i : {std::int64_t{0}, layout.vert_nb - 1})
    for (const RealPoint& c : {columns_.front(), columns_.back()})
      trunc_point(plus(c, times(step_h_, static_cast<double>(i))));
}

std::size_t Lattice::size() const { return static_cast<std::size_t>(layout_.vert_nb) * columns_.size(); }

// The row offset is multiplied afresh from i, so rounding does not pile up from row to row. The
// sums have the same form as in coordinate(), so that the bisection sees the very integers that
// are laid.
void Lattice::append_row(std::int64_t i, IntPoints& out) const {
  const RealPoint row = times(step_h_, static_cast<double>(i));
  for (const RealPoint& c : columns_)
    out.push_back({static_cast<std::int64_t>(c[0] + row[0]), static_cast<std::int64_t>(c[1] + row[1])});
}

IntPoints Lattice::points() const {
  IntPoints points;
  points.reserve(size());
  for (std::int64_t i = 0; i < layout_.vert_nb; ++i) append_row(i, points);
  return points;
}

// The zero tests are exact: a row tilted by the slightest step gives -1 and is tested point by
// point. A single column gives no direction.
int Lattice::row_axis() const {
  if (columns_.size() < 2) return -1;
  if (step_w_[1] == 0.0 && step_w_[0] != 0.0) return 0;
  if (step_w_[0] == 0.0 && step_w_[1] != 0.0) return 1;
  return -1;
}

void Lattice::append_contained(const RegionLocator& region, IntPoints& out) const {
  LineScratch scratch;
  const int axis = region.sweepable() ? row_axis() : -1;
  if (axis < 0) {
    IntPoints row;
    for (std::int64_t i = 0; i < layout_.vert_nb; ++i) {
      row.clear();
      append_row(i, row);
      region.keep_contained(row.data(), row.data() + row.size(), out, scratch);
    }
    return;
  }
  // Each row lies on one line: only the stretches of columns inside the region are laid.
  const std::size_t n = columns_.size();
  const bool increasing = step_w_[axis] > 0;
  for (std::int64_t i = 0; i < layout_.vert_nb; ++i) {
    const RealPoint row = times(step_h_, static_cast<double>(i));
    // The step across the axis is exactly 0, so all columns share this fixed coordinate and column
    // 0 can stand for them.
    region.region_on_line(coordinate(0, row, 1 - axis), axis == 1, scratch);
    // Truncation keeps the columns in order, so a bisection works on the integers. With columns at
    // 0, 1000, 2000 and 3000 and a stretch from 500 to 2000, a becomes 1 and e becomes 3, which
    // lays 1000 and 2000.
    auto lay = [&](std::int64_t lo, std::int64_t hi) {
      // First column at or past the stretch's start, first column past its end, in j order.
      std::size_t a = 0, b = n;
      auto before = [&](std::size_t j) {
        const std::int64_t v = coordinate(j, row, axis);
        return increasing ? v < lo : v > hi;
      };
      auto within = [&](std::size_t j) {
        const std::int64_t v = coordinate(j, row, axis);
        return increasing ? v <= hi : v >= lo;
      };
      while (a < b) {
        std::size_t mid = a + (b - a) / 2;
        if (before(mid))
          a = mid + 1;
        else
          b = mid;
      }
      std::size_t e = a;
      b = n;
      while (e < b) {
        std::size_t mid = e + (b - e) / 2;
        if (within(mid))
          e = mid + 1;
        else
          b = mid;
      }
      for (std::size_t j = a; j < e; ++j)
        out.push_back(
            {static_cast<std::int64_t>(columns_[j][0] + row[0]), static_cast<std::int64_t>(columns_[j][1] + row[1])});
    };
    // Columns that run toward smaller coordinates take the stretches from the last one back, which
    // keeps the output in lattice order.
    if (increasing)
      for (const auto& [lo, hi] : scratch.region) lay(lo, hi);
    else
      for (auto it = scratch.region.rbegin(); it != scratch.region.rend(); ++it) lay(it->first, it->second);
  }
}

namespace {

// int(sqrt(x)) + 1, with the domain error of a negative or undefined x.
std::int64_t count_from(double x) {
  // Written as a negation so that NaN is refused too. An x of 12 gives trunc(3.46) + 1 = 4, an x
  // of 0 gives 1.
  if (!(x >= 0.0))
    throw core::ValueError("density grid: cannot take the square root of " + core::float_repr(x) +
                           " (check the area and the sensor density, which must not be negative)");
  return trunc_int(std::sqrt(x)) + 1;
}

// The step along one side of the density lattice; a side with a single sensor moves `start` to
// its middle instead and has a step of 0.
double side_step(std::int64_t nb, double length, const RealPoint& unit, RealPoint& start) {
  // nb points have nb - 1 gaps: 5 points over 8000 stand 2000 apart, the first and the last on the
  // ends of the side.
  if (nb != 1) return length / static_cast<double>(nb - 1);
  const RealPoint side = times(unit, length);
  start = plus(start, {side[0] / 2, side[1] / 2});
  return 0.0;
}

}  // namespace

// The side ratio shares the points out so that both steps come out alike. For 4 m x 2 m, an area
// of 8 and a density of 1, r is 0.5: trunc(sqrt(4)) + 1 = 3 rows and trunc(sqrt(16)) + 1 = 5
// columns, both steps 1 000 000.
Lattice square_std_grid(const Rectangle& rect, double area, double density, bool nine) {
  const Sides s = sides_of(rect);
  const double r = s.h / s.w;
  const double wanted = area * density;
  const std::int64_t nb_h_sensors = count_from(wanted * r);
  const std::int64_t nb_w_sensors = count_from(wanted / r);

  const std::int64_t mini = nine ? 3 : 1;
  GridLayout g;
  g.vert_nb = std::max(mini, nb_h_sensors);
  g.horiz_nb = std::max(mini, nb_w_sensors);
  RealPoint start = to_real(rect[0]);
  // The product is taken in 128 bits because two 64-bit counts could overflow. This comes before 2
  // is raised to 3: 1 x 2 falls to a single point, while 2 x 2 passes and becomes 3 x 3.
  if (static_cast<__int128>(g.vert_nb) * g.horiz_nb < 4) g.vert_nb = g.horiz_nb = 1;
  if (g.vert_nb == 2) g.vert_nb = 3;
  if (g.horiz_nb == 2) g.horiz_nb = 3;
  // A side that would hold its sensors less than a millimetre apart gets one across it.
  if (s.w < 1000.0 * static_cast<double>(g.horiz_nb)) g.horiz_nb = 1;
  // Applied after the other count rules, so it overrides them: even with `nine`, 3 x 3 can end as
  // 3 x 1.
  if (s.h < 1000.0 * static_cast<double>(g.vert_nb)) g.vert_nb = 1;

  // Both calls may move start, so the lattice is built after them; with one point on both sides
  // start ends at the rectangle's centre.
  g.vert_dist = side_step(g.vert_nb, s.h, s.norm_h, start);
  g.horiz_dist = side_step(g.horiz_nb, s.w, s.norm_w, start);
  return Lattice(start, times(s.norm_w, g.horiz_dist), times(s.norm_h, g.vert_dist), g);
}

Lattice square_regular_grid(const Rectangle& rect, double distance, bool center, bool waste) {
  const Sides s = sides_of(rect);
  const double d = distance > 1000.0 ? distance : 1000.0;

  GridLayout g;
  g.vert_dist = d;
  g.horiz_dist = d;
  // A side of 2.6 m with a step of 1 m gets 2 points with `waste` and 3 without.
  if (waste) {
    g.vert_nb = std::max<std::int64_t>(trunc_int(s.h / d), 1);
    g.horiz_nb = std::max<std::int64_t>(trunc_int(s.w / d), 1);
  } else {
    g.vert_nb = trunc_int(s.h / d) + 1;
    g.horiz_nb = trunc_int(s.w / d) + 1;
  }
  if (static_cast<__int128>(g.vert_nb) * g.horiz_nb < 4) g.vert_nb = g.horiz_nb = 1;

  // Half of the length a side does not span goes before its first point.
  double gap_h = 0.0;
  double gap_w = 0.0;
  if (g.vert_nb == 1) g.vert_dist = 0.0;
  // The gap is reckoned with d because the stored step of a single point is already 0. Centred, 3
  // points on 2.6 m leave 0.6 m, so 0.3 m goes before the first; the 2 points of `waste` leave 1.6
  // m, so 0.8 m does.
  if (center || g.vert_nb == 1) gap_h = s.h - static_cast<double>(g.vert_nb - 1) * d;
  if (g.horiz_nb == 1) g.horiz_dist = 0.0;
  if (center || g.horiz_nb == 1) gap_w = s.w - static_cast<double>(g.horiz_nb - 1) * d;
  const RealPoint start = plus(plus(to_real(rect[0]), times(s.norm_h, 0.5 * gap_h)), times(s.norm_w, 0.5 * gap_w));
  return Lattice(start, times(s.norm_w, g.horiz_dist), times(s.norm_h, g.vert_dist), g);
}

// With sides of 6 m and 4 m the 6 decides and gives about 0.70; with 10 m and 4 m the 4 decides
// and gives about 0.53. The cap takes over at a deciding side of about 270 m.
double en_12464_cell_size(double w, double h) {
  const double d_max = h > w ? h : w;
  const double d_min = h < w ? h : w;
  const double d = d_max > 2 * d_min ? d_min : d_max;
  // Keeps the logarithm defined; a d of NaN fails this test as well.
  if (!(d > 0.0))
    throw core::ValueError("EN 12464-1 cell size: the rectangle side " + core::float_repr(d) +
                           " micrometres is not positive");
  const double p = 0.2 * std::pow(5.0, std::log10(d / MUNIT));
  return p > 10.0 ? 10.0 : p;
}

}  // namespace karvo::gensensors
