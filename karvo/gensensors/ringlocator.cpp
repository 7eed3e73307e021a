#include "karvo/gensensors/ringlocator.hpp"

#include <algorithm>

namespace karvo::gensensors {

namespace {

// Rings with fewer edges are scanned whole.
constexpr std::size_t SMALL_RING = 8;
// Bucket entries allowed per edge before the buckets are made coarser.
constexpr std::size_t ENTRIES_PER_EDGE = 16;
// Shorter runs of points are located point by point.
constexpr std::size_t MIN_RUN = 8;
// 2^53: below it the products of the cross product are exact doubles.
constexpr unsigned __int128 EXACT_LIMIT = static_cast<unsigned __int128>(1) << 53;

unsigned __int128 extent(std::int64_t a, std::int64_t b) {
  return a > b ? static_cast<unsigned __int128>(static_cast<__int128>(a) - b)
               : static_cast<unsigned __int128>(static_cast<__int128>(b) - a);
}

// Floor of a / b for b > 0.
__int128 floor_div(__int128 a, __int128 b) {
  __int128 q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Sorts the intervals and merges those that overlap or touch.
void normalize(Intervals& v) {
  std::sort(v.begin(), v.end());
  std::size_t w = 0;
  for (const auto& iv : v) {
    if (w > 0 && (v[w - 1].second == INT64_MAX || iv.first <= v[w - 1].second + 1))
      v[w - 1].second = std::max(v[w - 1].second, iv.second);
    else
      v[w++] = iv;
  }
  v.resize(w);
}

// out = a minus b, both normalized.
void subtract(const Intervals& a, const Intervals& b, Intervals& out) {
  out.clear();
  std::size_t j = 0;
  for (const auto& [lo, hi] : a) {
    while (j < b.size() && b[j].second < lo) ++j;
    std::int64_t from = lo;
    bool rest = true;
    for (std::size_t k = j; k < b.size() && b[k].first <= hi; ++k) {
      if (b[k].first > from) out.emplace_back(from, b[k].first - 1);
      if (b[k].second >= hi) {
        rest = false;
        break;
      }
      from = std::max(from, b[k].second + 1);
    }
    if (rest) out.emplace_back(from, hi);
  }
}

}  // namespace

RingLocator::RingLocator(const Ring& ring, bool transposed) {
  // Clipper answers "outside" for rings of fewer than three points.
  if (ring.size() < 3) return;
  const int ix = transposed ? 1 : 0;
  const int iy = 1 - ix;
  edges_.reserve(ring.size());
  for (std::size_t i = 1; i <= ring.size(); ++i) {
    const IntPoint& a = ring[i - 1];
    const IntPoint& b = i == ring.size() ? ring[0] : ring[i];
    edges_.push_back({a[ix], a[iy], b[ix], b[iy]});
  }
  min_x_ = max_x_ = edges_[0].x0;
  min_y_ = max_y_ = edges_[0].y0;
  for (const auto& e : edges_) {
    min_x_ = std::min(min_x_, e.x0);
    max_x_ = std::max(max_x_, e.x0);
    min_y_ = std::min(min_y_, e.y0);
    max_y_ = std::max(max_y_, e.y0);
    if (extent(e.x0, e.x1) * extent(e.y0, e.y1) >= EXACT_LIMIT) exact_ = false;
  }

  // Buckets of a power-of-two height, at most about one per edge.
  const auto span = static_cast<std::uint64_t>(max_y_) - static_cast<std::uint64_t>(min_y_);
  const std::size_t wanted = edges_.size() <= SMALL_RING ? 1 : std::min<std::size_t>(edges_.size(), 4096);
  bucket_shift_ = 0;
  while (bucket_shift_ < 63 && (span >> bucket_shift_) >= wanted) ++bucket_shift_;
  for (;;) {
    std::size_t entries = 0;
    for (const auto& e : edges_) entries += bucket_of(std::max(e.y0, e.y1)) - bucket_of(std::min(e.y0, e.y1)) + 1;
    if (bucket_shift_ >= 63 || entries <= ENTRIES_PER_EDGE * edges_.size()) break;
    ++bucket_shift_;
  }
  const std::size_t buckets = bucket_of(max_y_) + 1;

  // Counting sort of the edges into their buckets.
  bucket_start_.assign(buckets + 1, 0);
  for (const auto& e : edges_)
    for (std::size_t b = bucket_of(std::min(e.y0, e.y1)); b <= bucket_of(std::max(e.y0, e.y1)); ++b)
      ++bucket_start_[b + 1];
  for (std::size_t b = 0; b < buckets; ++b) bucket_start_[b + 1] += bucket_start_[b];
  bucket_edges_.resize(bucket_start_[buckets]);
  std::vector<std::uint32_t> fill(bucket_start_.begin(), bucket_start_.end() - 1);
  for (const auto& e : edges_)
    for (std::size_t b = bucket_of(std::min(e.y0, e.y1)); b <= bucket_of(std::max(e.y0, e.y1)); ++b)
      bucket_edges_[fill[b]++] = e;
}

std::size_t RingLocator::bucket_of(std::int64_t y) const {
  return static_cast<std::size_t>((static_cast<std::uint64_t>(y) - static_cast<std::uint64_t>(min_y_)) >>
                                  bucket_shift_);
}

int RingLocator::locate(const IntPoint& point) const {
  const std::int64_t px = point[0];
  const std::int64_t py = point[1];
  // Outside the ring's extent no edge makes a boundary hit, and the crossings left of the
  // point pair up.
  if (px < min_x_ || px > max_x_ || py < min_y_ || py > max_y_) return 0;
  const std::size_t b = bucket_of(py);
  int result = 0;
  // Each edge's share of Clipper's test; the answer does not depend on the edges' order.
  for (std::uint32_t k = bucket_start_[b]; k < bucket_start_[b + 1]; ++k) {
    const Edge& e = bucket_edges_[k];
    if (e.y1 == py && (e.x1 == px || (e.y0 == py && ((e.x1 > px) == (e.x0 < px))))) return -1;
    if ((e.y0 < py) == (e.y1 < py)) continue;
    if (e.x0 >= px && e.x1 > px) {
      result ^= 1;
    } else if (e.x0 >= px || e.x1 > px) {
      const double d = static_cast<double>(e.x0 - px) * static_cast<double>(e.y1 - py) -
                       static_cast<double>(e.x1 - px) * static_cast<double>(e.y0 - py);
      if (d == 0.0) return -1;
      if ((d > 0) == (e.y1 > e.y0)) result ^= 1;
    }
  }
  return result;
}

void RingLocator::line_sets(std::int64_t line, LineScratch& scratch) const {
  auto& thresholds = scratch.thresholds;
  auto& boundary = scratch.boundary;
  auto& inside = scratch.inside;
  thresholds.clear();
  boundary.clear();
  inside.clear();
  if (line < min_y_ || line > max_y_) return;
  // The boundary: corners on the line, horizontal edges on it, crossings at a whole
  // coordinate. Per crossing edge, the last x from which its crossing lies strictly right.
  const std::size_t b = bucket_of(line);
  for (std::uint32_t k = bucket_start_[b]; k < bucket_start_[b + 1]; ++k) {
    const Edge& e = bucket_edges_[k];
    if (e.y0 == line) boundary.emplace_back(e.x0, e.x0);
    if (e.y1 == line) boundary.emplace_back(e.x1, e.x1);
    if (e.y0 == line && e.y1 == line) {
      boundary.emplace_back(std::min(e.x0, e.x1), std::max(e.x0, e.x1));
    } else if ((e.y0 < line) != (e.y1 < line)) {
      // Crossing at x = num / den.
      __int128 num = static_cast<__int128>(e.x0) * (static_cast<__int128>(e.y1) - line) -
                     static_cast<__int128>(e.x1) * (static_cast<__int128>(e.y0) - line);
      __int128 den = static_cast<__int128>(e.y1) - e.y0;
      if (den < 0) {
        num = -num;
        den = -den;
      }
      const auto fl = static_cast<std::int64_t>(floor_div(num, den));
      const bool on_point = num % den == 0;
      if (on_point) boundary.emplace_back(fl, fl);
      thresholds.push_back(on_point ? fl - 1 : fl);
    }
  }
  // Inside where an odd number of crossings lies to the right: on (t[k-1], t[k]] that number
  // is m - k.
  std::sort(thresholds.begin(), thresholds.end());
  const std::size_t m = thresholds.size();
  for (std::size_t k = 0; k <= m; ++k) {
    if (((m - k) & 1) == 0) continue;
    if (k > 0 && thresholds[k - 1] == INT64_MAX) continue;
    const std::int64_t lo = k == 0 ? INT64_MIN : thresholds[k - 1] + 1;
    const std::int64_t hi = k == m ? INT64_MAX : thresholds[k];
    if (lo <= hi) inside.emplace_back(lo, hi);
  }
  normalize(boundary);
  inside.insert(inside.end(), boundary.begin(), boundary.end());
  normalize(inside);
}

RegionLocator::RegionLocator(const Rings& outer, const Rings& holes) {
  lines_ = true;
  for (const auto& ring : outer) {
    outer_.emplace_back(ring);
    lines_ = lines_ && outer_.back().exact();
  }
  for (const auto& ring : holes) {
    holes_.emplace_back(ring);
    lines_ = lines_ && holes_.back().exact();
  }
  if (!lines_) return;
  for (const auto& ring : outer) outer_t_.emplace_back(ring, true);
  for (const auto& ring : holes) holes_t_.emplace_back(ring, true);
}

bool RegionLocator::contains(const IntPoint& point) const {
  bool in_outer = std::any_of(outer_.begin(), outer_.end(), [&](const RingLocator& r) { return r.locate(point) != 0; });
  if (!in_outer) return false;
  return std::none_of(holes_.begin(), holes_.end(), [&](const RingLocator& r) { return r.locate(point) == 1; });
}

void RegionLocator::region_on_line(std::int64_t line, bool columns, LineScratch& scratch) const {
  auto& region = scratch.region;
  region.clear();
  for (const auto& ring : columns ? outer_t_ : outer_) {
    ring.line_sets(line, scratch);
    region.insert(region.end(), scratch.inside.begin(), scratch.inside.end());
  }
  normalize(region);
  if (region.empty()) return;
  auto& holes = scratch.holes;
  holes.clear();
  for (const auto& ring : columns ? holes_t_ : holes_) {
    ring.line_sets(line, scratch);
    subtract(scratch.inside, scratch.boundary, scratch.work);  // strictly inside the hole
    holes.insert(holes.end(), scratch.work.begin(), scratch.work.end());
  }
  if (holes.empty()) return;
  normalize(holes);
  subtract(region, holes, scratch.work);
  region.swap(scratch.work);
}

void RegionLocator::keep_contained(const IntPoint* first, const IntPoint* last, IntPoints& out,
                                   LineScratch& scratch) const {
  const auto n = static_cast<std::size_t>(last - first);
  std::size_t i = 0;
  while (i < n) {
    // The longest run from i along a row (coord 0: same y, x in order) or a column.
    std::size_t j = i + 1;
    int coord = -1;
    if (lines_ && j < n) {
      if (first[j][1] == first[i][1] && first[j][0] != first[i][0])
        coord = 0;
      else if (first[j][0] == first[i][0] && first[j][1] != first[i][1])
        coord = 1;
    }
    if (coord >= 0) {
      const int other = 1 - coord;
      const bool ascending = first[j][coord] > first[i][coord];
      while (j < n && first[j][other] == first[i][other] &&
             (ascending ? first[j][coord] > first[j - 1][coord] : first[j][coord] < first[j - 1][coord]))
        ++j;
      if (j - i >= MIN_RUN) {
        // Copy the stretches of the run that fall in the region, in the run's order.
        region_on_line(first[i][other], coord == 1, scratch);
        const IntPoint* begin = first + i;
        const IntPoint* end = first + j;
        auto copy = [&](std::int64_t lo, std::int64_t hi) {
          const IntPoint* a = std::partition_point(
              begin, end, [&](const IntPoint& p) { return ascending ? p[coord] < lo : p[coord] > hi; });
          const IntPoint* b = std::partition_point(
              a, end, [&](const IntPoint& p) { return ascending ? p[coord] <= hi : p[coord] >= lo; });
          out.insert(out.end(), a, b);
        };
        if (ascending)
          for (const auto& [lo, hi] : scratch.region) copy(lo, hi);
        else
          for (auto it = scratch.region.rbegin(); it != scratch.region.rend(); ++it) copy(it->first, it->second);
        i = j;
        continue;
      }
    }
    for (; i < j; ++i)
      if (contains(first[i])) out.push_back(first[i]);
  }
}

}  // namespace karvo::gensensors
