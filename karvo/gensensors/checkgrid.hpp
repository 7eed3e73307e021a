// The spacing check grid of the polygon density mesh: remembers the points that the mesh has
// accepted and tells whether a candidate lies too close to one of them, on a coarse and on a
// fine grid of square cells: a candidate is refused when an accepted point's cell is at most
// one column and one row away from its own. The accepted points are kept themselves, in rows,
// and a test looks for one inside the block of cells around the candidate, so that memory
// grows with the accepted points and not with the surface's extent.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "karvo/gensensors/planepoints.hpp"

namespace karvo::gensensors {

class CheckGrid {
 public:
  // Coarse cell size trunc(step * r1 / 2), fine cell size trunc(step * r2 / 2). Sizes of 0
  // are accepted; the operations that divide by them raise ZeroDivisionError.
  CheckGrid(double step, double r1, double r2);

  std::int64_t step() const { return step_; }
  std::int64_t step_close() const { return step_close_; }

  // Accepts p without a test.
  void add(const IntPoint& p);
  void add_list(const IntPoints& points);
  // True when no accepted point's coarse (fine) cell is next to p's; changes nothing.
  bool test(const IntPoint& p) const;
  bool test_close(const IntPoint& p) const;
  // False when the test fails; otherwise accepts p, true.
  bool test_add(const IntPoint& p);
  bool test_add_close(const IntPoint& p);
  // Points will mostly come in rows along x (0) or y (1); they are kept in rows that way.
  void prefer_rows_along(int axis);

 private:
  // The accepted points, as rows along the major axis.
  class PointRows {
   public:
    void insert(const IntPoint& p);
    // True when a point lies in the box [lo, hi] (both corners included).
    bool any_in(const IntPoint& lo, const IntPoint& hi) const;
    void set_major_axis(int axis);

   private:
    struct Row {
      std::vector<std::int64_t> majors;  // sorted, without repeats
      bool ascending = true;
    };

    std::map<std::int64_t, Row> rows_;
    Row* last_row_ = nullptr;  // the row of the last insertion
    std::int64_t last_minor_ = 0;
    int axis_ = 0;
  };

  // True when no accepted point lies in the 3 x 3 cells of `size` around p's cell.
  bool block_free(const IntPoint& p, std::int64_t size) const;
  static void check_size(std::int64_t size);

  std::int64_t step_;
  std::int64_t step_close_;
  PointRows accepted_;
};

}  // namespace karvo::gensensors
