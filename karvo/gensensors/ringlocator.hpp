// Locates many points against integer rings with the answers of Clipper's point-in-ring test
// (0 outside, 1 inside, -1 on the boundary), in time that does not grow with the ring.
// Single points: the edges are bucketed by their y-extent, and only the edges whose y-range
// holds the point's y can change that test's answer. Lines of points (a grid row: same y,
// x in order; or a column): the crossings of the line are computed once in exact integer
// arithmetic and the points are swept along them. That test's floating-point cross product is
// exact, and its answers are the geometric ones, whenever no edge's x-extent times its
// y-extent reaches 2^53; rings with a larger edge are located point by point.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "karvo/gensensors/planepoints.hpp"

namespace karvo::gensensors {

// Closed integer intervals [first, second] along a line.
using Intervals = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Working lists of the line sweeps, kept by the caller between lines.
struct LineScratch {
  std::vector<std::int64_t> thresholds;
  Intervals boundary, inside, region, holes, work;
};

class RingLocator {
 public:
  // `transposed`: the ring with x and y exchanged, for columns of points.
  explicit RingLocator(const Ring& ring, bool transposed = false);

  // 0 outside, 1 inside, -1 on the boundary, exactly as Clipper's PointInPolygon answers.
  int locate(const IntPoint& point) const;

  // True when the line sweep gives the same answers as `locate`.
  bool exact() const { return exact_; }

  // Along the line y = `line` (x for a transposed ring), the coordinates whose answer is 1 or
  // -1 (`inside`) and those whose answer is -1 (`boundary`), each sorted and merged.
  void line_sets(std::int64_t line, LineScratch& scratch) const;

 private:
  struct Edge {
    std::int64_t x0, y0, x1, y1;
  };

  std::size_t bucket_of(std::int64_t y) const;

  std::vector<Edge> edges_;
  std::vector<std::uint32_t> bucket_start_;  // edges of bucket b: bucket_edges_[start[b] .. start[b+1])
  std::vector<Edge> bucket_edges_;
  std::int64_t min_x_ = 0, max_x_ = -1, min_y_ = 0, max_y_ = -1;
  unsigned bucket_shift_ = 0;
  bool exact_ = true;
};

// A polygon with holes as the meshing tests points against it: a point belongs to it when it
// lies inside or on the boundary of an outer ring and strictly inside no hole ring.
class RegionLocator {
 public:
  RegionLocator() = default;
  RegionLocator(const Rings& outer, const Rings& holes);

  bool contains(const IntPoint& point) const;

  // Appends the points of [first, last) that the region contains, in their order. Runs of
  // points along a row or a column are located a line at a time.
  void keep_contained(const IntPoint* first, const IntPoint* last, IntPoints& out, LineScratch& scratch) const;

  // True when whole lines can be located at once.
  bool sweepable() const { return lines_; }
  // The x (for `columns`: the y) coordinates of the points on the line y = `line` (x = `line`)
  // that the region contains, as sorted intervals in scratch.region. Needs `sweepable()`.
  void region_on_line(std::int64_t line, bool columns, LineScratch& scratch) const;

 private:
  std::vector<RingLocator> outer_, holes_;
  std::vector<RingLocator> outer_t_, holes_t_;  // transposed, for columns
  bool lines_ = false;                          // every ring can be swept
};

}  // namespace karvo::gensensors
