// The spacing check grid of the polygon density mesh: remembers the accepted sensor points on
// a coarse and a fine grid of square cells and tells in constant time whether a candidate
// lies too close to one of them. A cell counts as marked when it lies in the 3 x 3 block
// around the cell of an accepted point; only the accepted points' own cells are stored, so
// memory grows with the accepted points and not with the surface's extent.
#pragma once

#include <cstdint>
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
  // Room for `count` accepted points without rehashing.
  void reserve(std::size_t count);

private:
  using Cell = IntPoint;

  // An open-addressing set of cells; neighbouring cells of a row land in neighbouring slots.
  class CellSet {
  public:
    bool contains(const Cell& c) const;
    void insert(const Cell& c);
    // True when c or one of its eight neighbours is in the set.
    bool block_contains(const Cell& c) const;
    void reserve(std::size_t count);

  private:
    std::size_t slot_of(const Cell& c) const;
    void rehash(std::size_t capacity);

    std::vector<Cell> slots_;  // EMPTY where free
    std::size_t size_ = 0;
    bool has_empty_key_ = false;  // the cell equal to EMPTY, stored apart
  };

  static Cell cell_of(const IntPoint& p, std::int64_t size);
  void mark(const Cell& coarse, const Cell& fine);

  std::int64_t step_;
  CellSet cg_;
  CellSet cg_close_;
  std::int64_t step_close_;
};

}  // namespace karvo::gensensors
