#include "karvo/gensensors/checkgrid.hpp"

#include <algorithm>
#include <functional>
#include <tuple>

namespace karvo::gensensors {

namespace {

std::int64_t clamp64(__int128 v) { return static_cast<std::int64_t>(std::clamp<__int128>(v, INT64_MIN, INT64_MAX)); }

// The coordinates v whose cell trunc(v / size) lies from `first` to `last`, for size > 0:
// cell k > 0 holds [k size, (k + 1) size), cell 0 holds (-size, size), cell -k the mirror.
std::pair<std::int64_t, std::int64_t> coordinates_of_cells(std::int64_t first, std::int64_t last, std::int64_t size) {
  const __int128 s = size;
  const __int128 lo = first > 0 ? first * s : (static_cast<__int128>(first) - 1) * s + 1;
  const __int128 hi = last >= 0 ? (static_cast<__int128>(last) + 1) * s - 1 : last * s;
  return {clamp64(lo), clamp64(hi)};
}

}  // namespace

CheckGrid::CheckGrid(double step, double r1, double r2)
    : step_(trunc_int(step * r1 / 2)), step_close_(trunc_int(step * r2 / 2)) {}

void CheckGrid::check_size(std::int64_t size) {
  if (size == 0) throw core::ZeroDivisionError("spacing check grid: cell size 0 (sensor spacing too small)");
}

bool CheckGrid::block_free(const IntPoint& p, std::int64_t size) const {
  check_size(size);
  // With a negative size every cell is the mirror of the cell of the positive size.
  const std::int64_t mirror = size < 0 ? -1 : 1;
  const std::int64_t s = size < 0 ? -size : size;
  IntPoint lo, hi;
  for (int k = 0; k < 2; ++k) {
    const std::int64_t cell = mirror * (p[k] / size);
    std::tie(lo[k], hi[k]) = coordinates_of_cells(cell - 1, cell + 1, s);
  }
  return !accepted_.any_in(lo, hi);
}

void CheckGrid::add(const IntPoint& p) {
  check_size(step_);
  check_size(step_close_);
  accepted_.insert(p);
}

void CheckGrid::add_list(const IntPoints& points) {
  for (const auto& p : points) add(p);
}

bool CheckGrid::test(const IntPoint& p) const { return block_free(p, step_); }

bool CheckGrid::test_close(const IntPoint& p) const { return block_free(p, step_close_); }

bool CheckGrid::test_add(const IntPoint& p) {
  if (!test(p)) return false;
  add(p);
  return true;
}

bool CheckGrid::test_add_close(const IntPoint& p) {
  if (!test_close(p)) return false;
  add(p);
  return true;
}

void CheckGrid::prefer_rows_along(int axis) { accepted_.set_major_axis(axis); }

// Point rows: each row keeps its points sorted, ascending or descending as its first two
// came, so that the points of a grid row are appended at its end.

void CheckGrid::PointRows::set_major_axis(int axis) {
  if ((axis != 0 && axis != 1) || axis == axis_) return;
  IntPoints points;
  for (const auto& [minor, row] : rows_)
    for (std::int64_t major : row.majors) {
      IntPoint p;
      p[axis_] = major;
      p[1 - axis_] = minor;
      points.push_back(p);
    }
  rows_.clear();
  last_row_ = nullptr;
  axis_ = axis;
  for (const auto& p : points) insert(p);
}

void CheckGrid::PointRows::insert(const IntPoint& p) {
  const std::int64_t minor = p[1 - axis_];
  const std::int64_t major = p[axis_];
  if (!last_row_ || last_minor_ != minor) {
    last_row_ = &rows_[minor];  // nodes of the map stay where they are
    last_minor_ = minor;
  }
  Row& row = *last_row_;
  auto& m = row.majors;
  if (m.size() == 1 && major != m[0]) row.ascending = major > m[0];
  if (m.size() <= 1 || (row.ascending ? major > m.back() : major < m.back())) {
    if (m.empty() || major != m.back()) m.push_back(major);
    return;
  }
  auto it = row.ascending ? std::lower_bound(m.begin(), m.end(), major)
                          : std::lower_bound(m.begin(), m.end(), major, std::greater<>());
  if (it == m.end() || *it != major) m.insert(it, major);
}

bool CheckGrid::PointRows::any_in(const IntPoint& lo, const IntPoint& hi) const {
  const std::int64_t major_lo = lo[axis_], major_hi = hi[axis_];
  for (auto it = rows_.lower_bound(lo[1 - axis_]); it != rows_.end() && it->first <= hi[1 - axis_]; ++it) {
    const Row& row = it->second;
    const auto& m = row.majors;
    if (row.ascending) {
      auto found = std::lower_bound(m.begin(), m.end(), major_lo);
      if (found != m.end() && *found <= major_hi) return true;
    } else {
      auto found = std::lower_bound(m.begin(), m.end(), major_hi, std::greater<>());
      if (found != m.end() && *found >= major_lo) return true;
    }
  }
  return false;
}

}  // namespace karvo::gensensors
