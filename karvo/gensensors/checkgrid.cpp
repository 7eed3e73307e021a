#include "karvo/gensensors/checkgrid.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

namespace karvo::gensensors {

CheckGrid::CheckGrid(double step, double r1, double r2)
    : step_(trunc_int(step * r1 / 2)),
      step_close_(trunc_int(step * r2 / 2)),
      coarse_(step_),
      fine_(step_close_) {}

void CheckGrid::Divider::check() const {
  if (size_ == 0) throw core::ZeroDivisionError("spacing check grid: cell size 0 (sensor spacing too small)");
}

CheckGrid::Cell CheckGrid::Divider::slow_cell_of(const IntPoint& p) const {
  check();
  return {p[0] / size_, p[1] / size_};
}

void CheckGrid::mark(const IntPoint& p, const Cell& coarse) {
  fine_.check();
  cg_.insert(coarse);
  pending_fine_.push_back(p);
}

void CheckGrid::settle_fine() const {
  for (const auto& p : pending_fine_) cg_close_.insert(fine_.cell_of(p));
  pending_fine_.clear();
}

void CheckGrid::add(const IntPoint& p) {
  const Cell coarse = coarse_.cell_of(p);
  fine_.check();
  mark(p, coarse);
}

void CheckGrid::add_list(const IntPoints& points) {
  for (const auto& p : points) add(p);
}

bool CheckGrid::test(const IntPoint& p) const { return !cg_.block_contains(coarse_.cell_of(p)); }

bool CheckGrid::test_close(const IntPoint& p) const {
  const Cell fine = fine_.cell_of(p);
  settle_fine();
  return !cg_close_.block_contains(fine);
}

bool CheckGrid::test_add(const IntPoint& p) {
  const Cell coarse = coarse_.cell_of(p);
  if (cg_.block_contains(coarse)) return false;
  mark(p, coarse);
  return true;
}

bool CheckGrid::test_add_close(const IntPoint& p) {
  if (!test_close(p)) return false;
  mark(p, coarse_.cell_of(p));
  return true;
}

void CheckGrid::prefer_rows_along(int axis) {
  cg_.set_major_axis(axis);
  cg_close_.set_major_axis(axis);
}

// Cell rows: each row keeps its cells sorted, ascending or descending as its first two came,
// so that the cells of a grid row are appended at the end.

void CheckGrid::CellRows::set_major_axis(int axis) {
  if ((axis != 0 && axis != 1) || axis == axis_) return;
  std::vector<Cell> cells;
  for (const auto& [minor, row] : rows_)
    for (std::int64_t major : row.majors) {
      Cell c;
      c[axis_] = major;
      c[1 - axis_] = minor;
      cells.push_back(c);
    }
  rows_.clear();
  last_row_ = nullptr;
  axis_ = axis;
  for (const auto& c : cells) insert(c);
}

void CheckGrid::CellRows::insert(const Cell& c) {
  const std::int64_t minor = c[1 - axis_];
  const std::int64_t major = c[axis_];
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

bool CheckGrid::CellRows::block_contains(const Cell& c) const {
  if (rows_.empty()) return false;
  const std::int64_t minor = c[1 - axis_];
  const std::int64_t major = c[axis_];
  for (std::int64_t d = -1; d <= 1; ++d) {
    auto found = rows_.find(minor + d);
    if (found == rows_.end()) continue;
    const Row& row = found->second;
    const auto& m = row.majors;
    // Any cell from major - 1 to major + 1 in this row.
    if (row.ascending) {
      auto it = std::lower_bound(m.begin(), m.end(), major - 1);
      if (it != m.end() && *it <= major + 1) return true;
    } else {
      auto it = std::lower_bound(m.begin(), m.end(), major + 1, std::greater<>());
      if (it != m.end() && *it >= major - 1) return true;
    }
  }
  return false;
}

}  // namespace karvo::gensensors
