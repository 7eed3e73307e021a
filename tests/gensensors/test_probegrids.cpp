/*
 * Checks the grid functions directly on rectangles, without a surface. square_std_grid works from
 * a wanted number of sensors and square_regular_grid from a spacing; both return a Lattice, whose
 * layout and points expect_grid compares with a table row. Rectangles, spacings and points are in
 * micrometres, while en_12464_cell_size takes micrometres and returns metres. The tables fix the
 * counts, the special cases for very few points and the truncation of coordinates.
 */
#include <gtest/gtest.h>

#include "karvo/gensensors/probegrids.hpp"

namespace karvo::gensensors {
namespace {

// A rectangle with corner 0 at (x0, y0), the width along x and the height along y, in metres.
Rectangle rect_m(double w, double h, double x0 = 0, double y0 = 0) {
  // The cast truncates, and corner sums are formed in metres first, so each corner is cut once.
  auto um = [](double m) { return static_cast<std::int64_t>(m * MUNIT); };
  return {{um(x0), um(y0)}, {um(x0 + w), um(y0)}, {um(x0 + w), um(y0 + h)}, {um(x0), um(y0 + h)}};
}

// A distance is 0 in a direction that holds a single row or column, since there is no neighbour to
// measure to.
struct Expect {
  std::int64_t vert_nb, horiz_nb;
  double vert_dist, horiz_dist;
  IntPoint first, last;
};

void expect_grid(const Lattice& lattice, const Expect& e, const std::string& what) {
  const GridLayout& layout = lattice.layout();
  const IntPoints points = lattice.points();
  SCOPED_TRACE(what);
  EXPECT_EQ(layout.vert_nb, e.vert_nb);
  EXPECT_EQ(layout.horiz_nb, e.horiz_nb);
  EXPECT_EQ(layout.vert_dist, e.vert_dist);
  EXPECT_EQ(layout.horiz_dist, e.horiz_dist);
  // Has to stop on a mismatch, because front() and back() are undefined on an empty vector. The
  // assertion leaves only this helper, so the remaining table rows still run.
  ASSERT_EQ(points.size(), static_cast<std::size_t>(e.vert_nb * e.horiz_nb));
  EXPECT_EQ(points.front(), e.first);
  EXPECT_EQ(points.back(), e.last);
}

TEST(SquareStdGrid, DensityTable) {
  struct Case {
    const char* what;
    Rectangle rect;
    double wanted;
    bool nine;
    Expect e;
  };
  // The third argument stays at 1.0, so `wanted` drives the counts. For 4 x 2 with 8 sensors,
  // sqrt(8 / 2) + 1 gives 3 rows and sqrt(8 * 2) + 1 gives 5 columns, both 1 m apart. For 10 x
  // 0.05 with 12.5 sensors the same sums give 1.25 and 51, hence one line with a 0.2 m spacing.
  const Case cases[] = {
      {"4 x 2, 8 sensors", rect_m(4, 2), 8, false, {3, 5, 1e6, 1e6, {0, 0}, {4000000, 2000000}}},
      {"3 x 1, 3 sensors: 2 rows become 3", rect_m(3, 1), 3, false, {3, 4, 5e5, 1e6, {0, 0}, {3000000, 1000000}}},
      {"1 x 1, 1 sensor: 2 x 2 becomes 3 x 3", rect_m(1, 1), 1, false, {3, 3, 5e5, 5e5, {0, 0}, {1000000, 1000000}}},
      {"2 x 2, 0.8: one centred sensor",
       rect_m(2, 2),
       0.8,
       false,
       {1, 1, 0, 0, {1000000, 1000000}, {1000000, 1000000}}},
      {"2 x 2, 0.8, nine", rect_m(2, 2), 0.8, true, {3, 3, 1e6, 1e6, {0, 0}, {2000000, 2000000}}},
      {"10 x 0.05: one line at mid-height",
       rect_m(10, 0.05),
       12.5,
       false,
       {1, 51, 0, 2e5, {0, 25000}, {10000000, 25000}}},
      {"raw 1 x 3: one centred sensor", rect_m(3, 1), 2, false, {1, 1, 0, 0, {1500000, 500000}, {1500000, 500000}}},
      {"raw 1 x 4: a line of four", rect_m(4, 0.5), 1.5, false, {1, 4, 0, 4e6 / 3, {0, 250000}, {4000000, 250000}}},
      {"2.5 mm x 1 m, nine: 21 sensors along the middle",
       rect_m(0.0025, 1),
       1,
       true,
       {21, 1, 5e4, 0, {1250, 0}, {1250, 1000000}}},
      {"3 x 3 guarded to 3 x 1", rect_m(0.0029, 1), 0.001, true, {3, 1, 5e5, 0, {1450, 0}, {1450, 1000000}}},
      {"negative coordinates truncate toward zero",
       Rectangle{{-5, -5}, {0, -5}, {0, 0}, {-5, 0}},
       0.8,
       false,
       {1, 1, 0, 0, {-2, -2}, {-2, -2}}},
  };
  for (const auto& c : cases) expect_grid(square_std_grid(c.rect, c.wanted, 1.0, c.nine), c.e, c.what);
}

TEST(SquareStdGrid, CountsComeFromTheGivenAreaNotTheRectangle) {
  // A 4 m x 2 m surface shrunk by 0.5 m keeps the counts of its whole 8 m^2.
  Lattice lattice = square_std_grid(rect_m(3, 1, 0.5, 0.5), 8, 1, false);
  const GridLayout& layout = lattice.layout();
  const IntPoints points = lattice.points();
  // The sum is 2.63, truncated to 2, and two rows then become three. The columns follow from
  // sqrt(8 * 3) + 1 = 5.9, truncated to 5. The points still spread over the shrunk rectangle only.
  EXPECT_EQ(layout.vert_nb, 3);  // sqrt(8 / 3) + 1
  EXPECT_EQ(layout.horiz_nb, 5);
  EXPECT_EQ(points.front(), (IntPoint{500000, 500000}));
  EXPECT_EQ(points.back(), (IntPoint{3500000, 1500000}));
}

TEST(SquareStdGrid, Errors) {
  // A negative count is refused, and so is a rectangle with fewer than four corners.
  EXPECT_THROW(square_std_grid(rect_m(2, 2), -1, 1, false), core::ValueError);
  EXPECT_THROW(square_std_grid(Rectangle{{0, 0}, {1, 0}, {1, 1}}, 1, 1, false), core::IndexError);
}

TEST(SquareRegularGrid, Table) {
  struct Case {
    const char* what;
    Rectangle rect;
    double distance;
    bool center, waste;
    Expect e;
  };
  // Without `waste` a side takes its whole steps plus one point: 2.5 m at 1 m gives 3 points, and
  // centring shifts them by half of the 0.5 m left over. With `waste` the points sit in the middle
  // of whole cells: 4 m at 0.5 m gives 8, the first at 0.25 m. Three points in a single row
  // collapse to the centre, while six remain a row.
  const Case cases[] = {
      {"shrunk rectangle, whole steps: points on every edge",
       rect_m(3, 2, 0.1, 0.1),
       1e6,
       true,
       false,
       {3, 4, 1e6, 1e6, {100000, 100000}, {3100000, 2100000}}},
      {"2.5 m square, centred",
       rect_m(2.5, 2.5),
       1e6,
       true,
       false,
       {3, 3, 1e6, 1e6, {250000, 250000}, {2250000, 2250000}}},
      {"3 points become the centre",
       rect_m(2, 0.5),
       1e6,
       true,
       false,
       {1, 1, 0, 0, {1000000, 250000}, {1000000, 250000}}},
      {"single point centred without centring",
       rect_m(2, 0.5),
       1e6,
       false,
       false,
       {1, 1, 0, 0, {1000000, 250000}, {1000000, 250000}}},
      {"strip of one row", rect_m(5, 0.5), 1e6, true, false, {1, 6, 0, 1e6, {0, 250000}, {5000000, 250000}}},
      {"no centring starts at corner 0",
       rect_m(2.5, 2.5, 0.1, 0.1),
       1e6,
       false,
       false,
       {3, 3, 1e6, 1e6, {100000, 100000}, {2100000, 2100000}}},
      {"step 0 becomes 1 mm", rect_m(2, 0.5), 0, true, false, {501, 2001, 1000, 1000, {0, 0}, {2000000, 500000}}},
      {"step 500 becomes 1 mm", rect_m(2, 0.5), 500, true, false, {501, 2001, 1000, 1000, {0, 0}, {2000000, 500000}}},
      {"whole cells", rect_m(4, 3), 5e5, true, true, {6, 8, 5e5, 5e5, {250000, 250000}, {3750000, 2750000}}},
  };
  for (const auto& c : cases) expect_grid(square_regular_grid(c.rect, c.distance, c.center, c.waste), c.e, c.what);
}

TEST(SquareRegularGrid, RowsFollowATiltedRectangle) {
  // A 3 m x 2 m rectangle turned by atan(3/4): sides (2.4, 1.8) and (-1.2, 1.6).
  Rectangle rect{{1000000, 1000000}, {3400000, 2800000}, {2200000, 4400000}, {-200000, 2600000}};
  Lattice lattice = square_regular_grid(rect, 1e6, false, false);
  const GridLayout& layout = lattice.layout();
  const IntPoints points = lattice.points();
  ASSERT_EQ(points.size(), 12u);
  // The sides are 3 m and 2 m long, so 1 m steps give 4 by 3 points. One step along a row is (0.8,
  // 0.6) m and one step to the next row is (-0.6, 0.8) m.
  EXPECT_EQ(layout.horiz_nb, 4);
  EXPECT_EQ(layout.vert_nb, 3);
  EXPECT_EQ(points[1], (IntPoint{1800000, 1600000}));
  EXPECT_EQ(points[4], (IntPoint{400000, 1800000}));  // 1000000 - 600000 truncated separately
  // Whole steps fill both sides, so the last point falls exactly on the corner opposite the first.
  EXPECT_EQ(points[11], (IntPoint{2200000, 4400000}));
}

TEST(En12464CellSize, Table) {
  struct Case {
    double w, h, step;
  };
  // The longer side sets the step up to a ratio of exactly 2; one micrometre more on 4 m by 2 m
  // switches to the shorter side, and the step drops from 0.527 to 0.325 m. The order of the sides
  // does not matter. The step is capped at 10 m, which 269 m just misses and 300 m reaches.
  const Case cases[] = {
      {1e4, 1e4, 0.008},
      {5e5, 5e5, 0.12320236886890062},
      {1e6, 1e6, 0.2},
      {1e6, 1e4, 0.008},
      {4e6, 3e6, 0.5270500640101247},
      {3e6, 4e6, 0.5270500640101247},
      {4e6, 2e6, 0.5270500640101247},
      {4e6 + 1, 2e6, 0.3246690819927653},
      {1e7, 1e7, 1.0},
      {1e8, 1e8, 5.0},
      {2.69e8, 2.69e8, 9.985135377120285},
      {3e8, 3e8, 10.0},
  };
  for (const auto& c : cases) EXPECT_EQ(en_12464_cell_size(c.w, c.h), c.step) << c.w << " x " << c.h;
  EXPECT_THROW(en_12464_cell_size(0, 0), core::ValueError);
}

}  // namespace
}  // namespace karvo::gensensors
