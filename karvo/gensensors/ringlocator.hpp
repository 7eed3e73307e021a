// Locates many points against one integer ring with the answers of Clipper's point-in-ring
// test (0 outside, 1 inside, -1 on the boundary), in time that does not grow with the ring:
// the edges are bucketed by their y-extent, and only the edges whose y-range holds the
// point's y can change that test's answer.
#pragma once

#include <cstdint>
#include <vector>

#include "karvo/gensensors/planepoints.hpp"

namespace karvo::gensensors {

class RingLocator {
public:
  explicit RingLocator(const Ring& ring);

  // 0 outside, 1 inside, -1 on the boundary, exactly as Clipper's PointInPolygon answers.
  int locate(const IntPoint& point) const;

private:
  struct Edge {
    std::int64_t x0, y0, x1, y1;
  };

  std::size_t bucket_of(std::int64_t y) const;

  std::vector<Edge> edges_;
  std::vector<std::uint32_t> bucket_start_;  // edges of bucket b: bucket_edges_[start[b] .. start[b+1])
  std::vector<std::uint32_t> bucket_edges_;
  std::int64_t min_x_ = 0, max_x_ = -1, min_y_ = 0, max_y_ = -1;
  std::uint64_t bucket_height_ = 1;
};

// A polygon with holes as the meshing tests points against it: a point belongs to it when it
// lies inside or on the boundary of an outer ring and strictly inside no hole ring.
class RegionLocator {
public:
  RegionLocator() = default;
  RegionLocator(const Rings& outer, const Rings& holes);

  bool contains(const IntPoint& point) const;

private:
  std::vector<RingLocator> outer_;
  std::vector<RingLocator> holes_;
};

}  // namespace karvo::gensensors
