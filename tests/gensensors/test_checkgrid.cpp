#include <gtest/gtest.h>

#include <random>
#include <set>

#include "karvo/gensensors/checkgrid.hpp"

namespace karvo::gensensors {
namespace {

TEST(CheckGrid, CellSizes) {
  struct Case {
    double step;
    std::int64_t coarse, fine;
  };
  // 10 x 0.72 is 7.199999999999999 in double precision.
  const Case cases[] = {{100000, 36000, 10000}, {10, 3, 1}, {5, 1, 0}, {1, 0, 0}, {100000.9, 36000, 10000}};
  for (const auto& c : cases) {
    CheckGrid g(c.step, 0.72, 0.20);
    EXPECT_EQ(g.step(), c.coarse) << c.step;
    EXPECT_EQ(g.step_close(), c.fine) << c.step;
  }
}

// Cells truncate toward zero: the cell around zero is 2s - 1 wide, every other one s wide.
TEST(CheckGrid, CoarseCellsAroundAnAcceptedPoint) {
  struct Case {
    IntPoint added;
    std::int64_t x;
    bool free;
  };
  const Case cases[] = {
      {{0, 0}, 199, false},   {{0, 0}, 200, true},    {{0, 0}, -199, false},  {{0, 0}, -200, true},
      {{100, 0}, -99, false}, {{100, 0}, 299, false}, {{100, 0}, -100, true}, {{100, 0}, 300, true},
  };
  for (const auto& c : cases) {
    CheckGrid g(100 * 2 / 0.72 + 1, 0.72, 0.20);  // coarse cells of 100
    ASSERT_EQ(g.step(), 100);
    g.add(c.added);
    EXPECT_EQ(g.test(IntPoint{c.x, 0}), c.free) << "after " << c.added[0] << ", x " << c.x;
    EXPECT_EQ(g.test(IntPoint{c.x, 150}), c.free) << "row above, x " << c.x;
    EXPECT_TRUE(g.test(IntPoint{c.x, 250})) << "two rows above, x " << c.x;
  }
}

TEST(CheckGrid, TestAddMarksBothGridsAndRefusesRepeats) {
  CheckGrid g(100000, 0.72, 0.20);  // cells of 36000 and 10000
  EXPECT_TRUE(g.test({5, 5}));
  EXPECT_TRUE(g.test_close({5, 5}));
  EXPECT_TRUE(g.test_add({5, 5}));
  EXPECT_FALSE(g.test_add({5, 5}));
  // Nine cells in each grid: the neighbours are marked, the cells two away are not.
  EXPECT_FALSE(g.test({71999, -71999}));
  EXPECT_TRUE(g.test({72000, 0}));
  EXPECT_FALSE(g.test_close({19999, 19999}));
  EXPECT_TRUE(g.test_close({20000, 0}));
  // The fine test ignores the coarse grid: same coarse cell, two fine cells away.
  EXPECT_TRUE(g.test_add_close({25000, 0}));
  EXPECT_FALSE(g.test_add({25000, 0}));
  EXPECT_FALSE(g.test_add_close({30000, 0}));  // next to the fine cell of 25000
}

TEST(CheckGrid, AddList) {
  CheckGrid g(100000, 0.72, 0.20);
  g.add_list({});
  EXPECT_TRUE(g.test({0, 0}));
  g.add_list({{0, 0}, {1000000, 0}});
  EXPECT_FALSE(g.test({0, 0}));
  EXPECT_FALSE(g.test({1000000, 0}));
  EXPECT_TRUE(g.test({500000, 0}));
}

// The answers equal those of the grids of marked cells themselves (every accepted point marks
// the 3 x 3 block around its cell in both grids), for grid rows either way along x and y, out
// of order and scattered points, in both storage orientations.
TEST(CheckGrid, AnswersAsMarkedBlocks) {
  struct Marks {
    std::int64_t coarse, fine;
    std::set<IntPoint> cg, cg_close;
    IntPoint cell(const IntPoint& p, std::int64_t s) const { return {p[0] / s, p[1] / s}; }
    bool marked(const std::set<IntPoint>& g, const IntPoint& c) const { return g.count(c) > 0; }
    void mark(const IntPoint& p) {
      IntPoint a = cell(p, coarse), b = cell(p, fine);
      for (std::int64_t i = -1; i <= 1; ++i)
        for (std::int64_t j = -1; j <= 1; ++j) {
          cg.insert({a[0] + i, a[1] + j});
          cg_close.insert({b[0] + i, b[1] + j});
        }
    }
  };
  std::mt19937_64 rng(112);
  std::uniform_int_distribution<std::int64_t> coord(-3000000, 3000000);
  // Cells of 49 units also try the division's rounding (k x 49 x (1 / 49) falls below k);
  // negative ratios give negative cell sizes, whose cells are mirrored.
  struct Case {
    double step, ratio_sign;
    int axis;
  };
  const Case cases[] = {{100000, 1, -1}, {100000, 1, 0}, {100000, 1, 1}, {137, 1, 0}, {137, 1, 1}, {100000, -1, 0}};
  for (const auto& [step, ratio_sign, axis] : cases) {
    CheckGrid g(step, 0.72 * ratio_sign, 0.20 * ratio_sign);
    if (axis >= 0) g.prefer_rows_along(axis);
    Marks m{g.step(), g.step_close(), {}, {}};
    // Grid rows in all four directions, then scattered candidates through every operation.
    for (int row = 0; row < 12; ++row) {
      const bool along_x = row % 2 == 0;
      const std::int64_t dir = row % 4 < 2 ? 1 : -1;
      const std::int64_t fixed = -1500000 + 250000 * row;
      for (std::int64_t k = 0; k < 40; ++k) {
        const std::int64_t v = dir * (-2000000 + 97000 * k);
        const IntPoint p = along_x ? IntPoint{v, fixed} : IntPoint{fixed, v};
        g.add(p);
        m.mark(p);
      }
    }
    // Scattered points, and points on and next to the cells' own edges.
    std::vector<IntPoint> candidates;
    for (int k = 0; k < 4000; ++k) candidates.push_back({coord(rng), coord(rng)});
    for (std::int64_t k = -90; k <= 90; k += 7)
      for (std::int64_t d : {-1, 0, 1}) candidates.push_back({m.coarse * k + d, m.fine * (k + 3) - d});
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      const IntPoint& p = candidates[k];
      const bool coarse_free = !m.marked(m.cg, m.cell(p, m.coarse));
      const bool fine_free = !m.marked(m.cg_close, m.cell(p, m.fine));
      ASSERT_EQ(g.test(p), coarse_free) << p[0] << " " << p[1];
      ASSERT_EQ(g.test_close(p), fine_free) << p[0] << " " << p[1];
      switch (k % 3) {
        case 0:
          ASSERT_EQ(g.test_add(p), coarse_free);
          if (coarse_free) m.mark(p);
          break;
        case 1:
          ASSERT_EQ(g.test_add_close(p), fine_free);
          if (fine_free) m.mark(p);
          break;
        default:
          break;
      }
    }
  }
}

// Cell edges: with cells of 49, the coordinate k x 49 opens cell k (-k below zero), although
// k x 49 x (1 / 49) falls just below k for many k.
TEST(CheckGrid, CellEdges) {
  for (std::int64_t k = 2; k < 400; ++k) {
    for (std::int64_t sign : {1, -1}) {
      CheckGrid g(137, 0.72, 0.20);
      ASSERT_EQ(g.step(), 49);
      g.add({sign * (k - 2) * 49, 0});  // marks cells k - 3 .. k - 1 (their mirror below zero)
      EXPECT_TRUE(g.test({sign * k * 49, 0})) << sign * k;
      EXPECT_FALSE(g.test({sign * (k * 49 - 1), 0})) << sign * k;
    }
  }
}

// A spacing of 5 gives a fine cell size of 0: what divides by it fails and marks nothing.
TEST(CheckGrid, ZeroCellSize) {
  CheckGrid g(5, 0.72, 0.20);
  EXPECT_TRUE(g.test({0, 0}));
  EXPECT_THROW(g.test_close({0, 0}), core::ZeroDivisionError);
  EXPECT_THROW(g.add({0, 0}), core::ZeroDivisionError);
  EXPECT_THROW(g.test_add({0, 0}), core::ZeroDivisionError);
  EXPECT_TRUE(g.test({0, 0}));
  CheckGrid coarse_zero(1, 0.72, 0.20);
  EXPECT_THROW(coarse_zero.test_add_close({0, 0}), core::ZeroDivisionError);
}

}  // namespace
}  // namespace karvo::gensensors
