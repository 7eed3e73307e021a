// The rectangle lattices behind every sensor grid, on a surface's plane in micrometres: the
// density lattice (a sensor count from an area and a density, equal spacing both ways), the
// regular lattice (a fixed step, centred or laid from a corner, optionally one point per
// whole cell) and the EN 12464-1 cell size of a rectangle.
#pragma once

#include <cstdint>

#include "karvo/gensensors/planepoints.hpp"
#include "karvo/gensensors/ringlocator.hpp"

namespace karvo::gensensors {

// Counts and steps of a lattice: `horiz_nb` points along the width side (corner 0 to 1),
// `vert_nb` rows along the height side (corner 0 to 3); steps in micrometres, 0.0 on a side
// with a single point.
struct GridLayout {
  std::int64_t horiz_nb = 0;
  std::int64_t vert_nb = 0;
  double horiz_dist = 0.0;
  double vert_dist = 0.0;
};

// The rectangle's corners in ring order; only rows 0, 1 and 3 are read. Fewer than four
// rows raise IndexError.
using Rectangle = IntPoints;

// A lattice of `vert_nb` rows of `horiz_nb` points: point (i, j) is
// (start + step_w x j) + step_h x i, added in this order and truncated toward zero. Points run
// row after row, each row along the width. Raises ValueError when a point would not fit in
// 64-bit integers.
class Lattice {
 public:
  Lattice(const RealPoint& start, const RealPoint& step_w, const RealPoint& step_h, const GridLayout& layout);

  const GridLayout& layout() const { return layout_; }
  std::size_t size() const;
  // Appends the points of row i.
  void append_row(std::int64_t i, IntPoints& out) const;
  IntPoints points() const;
  // Appends the points that `region` contains, in lattice order.
  void append_contained(const RegionLocator& region, IntPoints& out) const;
  // 0 when every row keeps its y (its points run along x), 1 when it keeps its x, else -1.
  int row_axis() const;

 private:
  std::int64_t coordinate(std::size_t j, const RealPoint& row, int axis) const {
    return static_cast<std::int64_t>(columns_[j][axis] + row[axis]);
  }

  RealPoints columns_;  // start + step_w x j
  RealPoint step_w_, step_h_;
  GridLayout layout_;
};

// Density lattice over `rect`: about `area` x `density` points, rows and columns on the
// rectangle's sides, a side with one point on its middle line; `nine` asks for at least
// three rows and three columns.
Lattice square_std_grid(const Rectangle& rect, double area, double density, bool nine);

// Regular lattice over `rect` with step `distance` (raised to 1 mm when smaller). `center`
// centres it on both sides (a side with one point is always centred); `waste` counts only
// whole steps, one point in the middle of each cell.
Lattice square_regular_grid(const Rectangle& rect, double distance, bool center, bool waste);

// The EN 12464-1 grid step in metres of a rectangle with sides `w` and `h` (micrometres,
// positive): 0.2 x 5^log10(d) of the deciding side d in metres, at most 10.0. The longer side
// decides unless it is more than twice the shorter one.
double en_12464_cell_size(double w, double h);

}  // namespace karvo::gensensors
