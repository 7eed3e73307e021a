#include "karvo/gensensors/checkgrid.hpp"

#include <cstdint>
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

void CheckGrid::reserve(std::size_t count) {
  cg_.reserve(count);
  cg_close_.reserve(count);
}

// Cell set: linear probing over a power-of-two table kept at most half full.

namespace {

constexpr IntPoint EMPTY{INT64_MIN, INT64_MIN};

bool same(const IntPoint& a, const IntPoint& b) { return a[0] == b[0] && a[1] == b[1]; }

}  // namespace

std::size_t CheckGrid::CellSet::slot_of(const Cell& c) const {
  const std::uint64_t h = static_cast<std::uint64_t>(c[0]) + static_cast<std::uint64_t>(c[1]) * 0x9E3779B97F4A7C15ULL;
  return static_cast<std::size_t>(h) & (slots_.size() - 1);
}

bool CheckGrid::CellSet::contains(const Cell& c) const {
  if (same(c, EMPTY)) return has_empty_key_;
  if (size_ == 0) return false;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_of(c);; i = (i + 1) & mask) {
    if (same(slots_[i], c)) return true;
    if (same(slots_[i], EMPTY)) return false;
  }
}

bool CheckGrid::CellSet::block_contains(const Cell& c) const {
  if (size_ == 0 && !has_empty_key_) return false;
  for (std::int64_t dy = -1; dy <= 1; ++dy)
    for (std::int64_t dx = -1; dx <= 1; ++dx)
      if (contains({c[0] + dx, c[1] + dy})) return true;
  return false;
}

void CheckGrid::CellSet::insert(const Cell& c) {
  if (same(c, EMPTY)) {
    has_empty_key_ = true;
    return;
  }
  if (2 * (size_ + 1) > slots_.size()) rehash(slots_.empty() ? 64 : 2 * slots_.size());
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = slot_of(c);
  for (; !same(slots_[i], EMPTY); i = (i + 1) & mask)
    if (same(slots_[i], c)) return;
  slots_[i] = c;
  ++size_;
}

void CheckGrid::CellSet::reserve(std::size_t count) {
  std::size_t capacity = 64;
  while (capacity < 2 * count) capacity *= 2;
  if (capacity > slots_.size()) rehash(capacity);
}

void CheckGrid::CellSet::rehash(std::size_t capacity) {
  std::vector<Cell> old = std::move(slots_);
  slots_.assign(capacity, EMPTY);
  size_ = 0;
  for (const auto& c : old)
    if (!same(c, EMPTY)) insert(c);
}

}  // namespace karvo::gensensors
