// The spacing check grid of the polygon density mesh: remembers the accepted sensor points on
// a coarse and a fine grid of square cells and tells in constant time whether a candidate
// lies too close to one of them. A cell counts as marked when it lies in the 3 x 3 block
// around the cell of an accepted point; only the accepted points' own cells are stored, so
// memory grows with the accepted points and not with the surface's extent.
#pragma once

#include <cstdint>
#include <unordered_map>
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

  // Marks p's coarse and fine blocks, without a test.
  void add(const IntPoint& p);
  void add_list(const IntPoints& points);
  // True when p's coarse (fine) cell is not marked; changes nothing.
  bool test(const IntPoint& p) const;
  bool test_close(const IntPoint& p) const;
  // False when p's coarse (fine) cell is marked; otherwise marks p as `add` does, true.
  bool test_add(const IntPoint& p);
  bool test_add_close(const IntPoint& p);
  // Points will mostly come in rows along x (0) or y (1); cells are kept in rows that way.
  void prefer_rows_along(int axis);

private:
  using Cell = IntPoint;

  // The cells of one grid, as rows of cells along the major axis.
  class CellRows {
  public:
    void insert(const Cell& c);
    // True when c or one of its eight neighbours is in the set.
    bool block_contains(const Cell& c) const;
    void set_major_axis(int axis);

  private:
    struct Row {
      std::vector<std::int64_t> majors;  // sorted, without repeats
      bool ascending = true;
    };

    std::unordered_map<std::int64_t, Row> rows_;
    Row* last_row_ = nullptr;  // the row of the last insertion
    std::int64_t last_minor_ = 0;
    int axis_ = 0;
  };

  // Truncating division by a cell size, by the reciprocal and a correction.
  class Divider {
  public:
    explicit Divider(std::int64_t size) : size_(size), inverse_(1.0 / static_cast<double>(size)) {}
    Cell cell_of(const IntPoint& p) const {
      if (size_ <= 0) return slow_cell_of(p);
      return {divide(p[0]), divide(p[1])};
    }
    // Raises ZeroDivisionError for a cell size of 0.
    void check() const;

  private:
    std::int64_t divide(std::int64_t v) const {
      constexpr std::int64_t exact = std::int64_t{1} << 52;
      if (v <= -exact || v >= exact) return v / size_;
      // The product is within one of the quotient; the remainder says which way.
      auto q = static_cast<std::int64_t>(static_cast<double>(v) * inverse_);
      const std::int64_t r = v - q * size_;
      if (v >= 0) {
        if (r < 0) --q;
        else if (r >= size_) ++q;
      } else {
        if (r > 0) ++q;
        else if (r <= -size_) --q;
      }
      return q;
    }
    Cell slow_cell_of(const IntPoint& p) const;

    std::int64_t size_;
    double inverse_;
  };

  // Marks an accepted point; its fine cell is computed when the fine grid is first consulted.
  void mark(const IntPoint& p, const Cell& coarse);
  void settle_fine() const;

  std::int64_t step_;
  CellRows cg_;
  mutable CellRows cg_close_;
  std::int64_t step_close_;
  Divider coarse_, fine_;
  mutable IntPoints pending_fine_;  // accepted points not yet in cg_close_
};

}  // namespace karvo::gensensors
