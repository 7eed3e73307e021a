#include "karvo/gensensors/checkgrid.hpp"

#include <string>

namespace karvo::gensensors {

CheckGrid::CheckGrid(double step, double r1, double r2)
    : step_(trunc_int(step * r1 / 2)), step_close_(trunc_int(step * r2 / 2)) {}

CheckGrid::Cell CheckGrid::cell_of(const IntPoint& p, std::int64_t size) {
  if (size == 0) throw core::ZeroDivisionError("spacing check grid: cell size 0 (sensor spacing too small)");
  // Integer division truncates toward zero, as the real quotient's truncation does.
  return {p[0] / size, p[1] / size};
}

void CheckGrid::mark(const Cell& coarse, const Cell& fine) {
  cg_.insert(coarse);
  cg_close_.insert(fine);
}

void CheckGrid::add(const IntPoint& p) {
  Cell coarse = cell_of(p, step_);
  Cell fine = cell_of(p, step_close_);
  mark(coarse, fine);
}

void CheckGrid::add_list(const IntPoints& points) {
  for (const auto& p : points) add(p);
}

bool CheckGrid::test(const IntPoint& p) const { return !cg_.block_contains(cell_of(p, step_)); }

bool CheckGrid::test_close(const IntPoint& p) const { return !cg_close_.block_contains(cell_of(p, step_close_)); }

bool CheckGrid::test_add(const IntPoint& p) {
  Cell coarse = cell_of(p, step_);
  if (cg_.block_contains(coarse)) return false;
  mark(coarse, cell_of(p, step_close_));
  return true;
}

bool CheckGrid::test_add_close(const IntPoint& p) {
  Cell fine = cell_of(p, step_close_);
  if (cg_close_.block_contains(fine)) return false;
  mark(cell_of(p, step_), fine);
  return true;
}

// Cell set: linear probing over a power-of-two table kept at most half full.

std::size_t CheckGrid::CellSet::slot_of(const Cell& c) const {
  auto h = static_cast<std::uint64_t>(c[0]) * 0x9E3779B97F4A7C15ULL ^
           (static_cast<std::uint64_t>(c[1]) + 0x632BE59BD9B4E019ULL) * 0xC2B2AE3D27D4EB4FULL;
  h ^= h >> 29;
  return static_cast<std::size_t>(h) & (slots_.size() - 1);
}

bool CheckGrid::CellSet::contains(const Cell& c) const {
  if (size_ == 0) return false;
  for (std::size_t i = slot_of(c);; i = (i + 1) & (slots_.size() - 1)) {
    if (!used_[i]) return false;
    if (slots_[i] == c) return true;
  }
}

bool CheckGrid::CellSet::block_contains(const Cell& c) const {
  if (size_ == 0) return false;
  for (std::int64_t dx = -1; dx <= 1; ++dx)
    for (std::int64_t dy = -1; dy <= 1; ++dy)
      if (contains({c[0] + dx, c[1] + dy})) return true;
  return false;
}

void CheckGrid::CellSet::insert(const Cell& c) {
  if (2 * (size_ + 1) > slots_.size()) grow();
  std::size_t i = slot_of(c);
  for (; used_[i]; i = (i + 1) & (slots_.size() - 1))
    if (slots_[i] == c) return;
  used_[i] = 1;
  slots_[i] = c;
  ++size_;
}

void CheckGrid::CellSet::grow() {
  std::vector<Cell> old_slots = std::move(slots_);
  std::vector<std::uint8_t> old_used = std::move(used_);
  std::size_t capacity = old_slots.empty() ? 64 : 2 * old_slots.size();
  slots_.assign(capacity, Cell{0, 0});
  used_.assign(capacity, 0);
  size_ = 0;
  for (std::size_t i = 0; i < old_slots.size(); ++i)
    if (old_used[i]) insert(old_slots[i]);
}

}  // namespace karvo::gensensors
