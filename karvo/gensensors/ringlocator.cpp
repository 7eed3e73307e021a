#include "karvo/gensensors/ringlocator.hpp"

#include <algorithm>

namespace karvo::gensensors {

namespace {

// Rings with fewer edges are scanned whole.
constexpr std::size_t SMALL_RING = 8;
// Bucket entries allowed per edge before the buckets are made coarser.
constexpr std::size_t ENTRIES_PER_EDGE = 16;

double cross(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by, std::int64_t px, std::int64_t py) {
  return static_cast<double>(ax - px) * static_cast<double>(by - py) -
         static_cast<double>(bx - px) * static_cast<double>(ay - py);
}

}  // namespace

RingLocator::RingLocator(const Ring& ring) {
  // Clipper answers "outside" for rings of fewer than three points.
  if (ring.size() < 3) return;
  edges_.reserve(ring.size());
  for (std::size_t i = 1; i <= ring.size(); ++i) {
    const IntPoint& a = ring[i - 1];
    const IntPoint& b = i == ring.size() ? ring[0] : ring[i];
    edges_.push_back({a[0], a[1], b[0], b[1]});
  }
  min_x_ = max_x_ = ring[0][0];
  min_y_ = max_y_ = ring[0][1];
  for (const auto& p : ring) {
    min_x_ = std::min(min_x_, p[0]);
    max_x_ = std::max(max_x_, p[0]);
    min_y_ = std::min(min_y_, p[1]);
    max_y_ = std::max(max_y_, p[1]);
  }

  std::uint64_t span = static_cast<std::uint64_t>(max_y_) - static_cast<std::uint64_t>(min_y_) + 1;
  std::size_t buckets = edges_.size() <= SMALL_RING ? 1 : std::min<std::size_t>(edges_.size(), 4096);
  for (;;) {
    bucket_height_ = span / buckets + (span % buckets != 0);
    if (bucket_height_ == 0) bucket_height_ = 1;  // span wrapped: the whole 64-bit range
    std::size_t entries = 0;
    for (const auto& e : edges_)
      entries += bucket_of(std::max(e.y0, e.y1)) - bucket_of(std::min(e.y0, e.y1)) + 1;
    if (buckets == 1 || entries <= ENTRIES_PER_EDGE * edges_.size()) break;
    buckets /= 2;
  }

  // Counting sort of the edges into their buckets.
  bucket_start_.assign(buckets + 1, 0);
  for (const auto& e : edges_) {
    std::size_t b0 = bucket_of(std::min(e.y0, e.y1));
    std::size_t b1 = bucket_of(std::max(e.y0, e.y1));
    for (std::size_t b = b0; b <= b1; ++b) ++bucket_start_[b + 1];
  }
  for (std::size_t b = 0; b < buckets; ++b) bucket_start_[b + 1] += bucket_start_[b];
  bucket_edges_.resize(bucket_start_[buckets]);
  std::vector<std::uint32_t> fill(bucket_start_.begin(), bucket_start_.end() - 1);
  for (std::uint32_t i = 0; i < edges_.size(); ++i) {
    const auto& e = edges_[i];
    std::size_t b0 = bucket_of(std::min(e.y0, e.y1));
    std::size_t b1 = bucket_of(std::max(e.y0, e.y1));
    for (std::size_t b = b0; b <= b1; ++b) bucket_edges_[fill[b]++] = i;
  }
}

std::size_t RingLocator::bucket_of(std::int64_t y) const {
  return static_cast<std::size_t>((static_cast<std::uint64_t>(y) - static_cast<std::uint64_t>(min_y_)) /
                                  bucket_height_);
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
    const Edge& e = edges_[bucket_edges_[k]];
    if (e.y1 == py && (e.x1 == px || (e.y0 == py && ((e.x1 > px) == (e.x0 < px))))) return -1;
    if ((e.y0 < py) == (e.y1 < py)) continue;
    if (e.x0 >= px && e.x1 > px) {
      result ^= 1;
    } else if (e.x0 >= px || e.x1 > px) {
      double d = cross(e.x0, e.y0, e.x1, e.y1, px, py);
      if (d == 0.0) return -1;
      if ((d > 0) == (e.y1 > e.y0)) result ^= 1;
    }
  }
  return result;
}

RegionLocator::RegionLocator(const Rings& outer, const Rings& holes) {
  outer_.reserve(outer.size());
  for (const auto& ring : outer) outer_.emplace_back(ring);
  holes_.reserve(holes.size());
  for (const auto& ring : holes) holes_.emplace_back(ring);
}

bool RegionLocator::contains(const IntPoint& point) const {
  bool in_outer = std::any_of(outer_.begin(), outer_.end(), [&](const RingLocator& r) { return r.locate(point) != 0; });
  if (!in_outer) return false;
  return std::none_of(holes_.begin(), holes_.end(), [&](const RingLocator& r) { return r.locate(point) == 1; });
}

}  // namespace karvo::gensensors
