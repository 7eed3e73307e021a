/*
 * Checks the EN 12464 sensor grids on floor surfaces, first on plain rectangles and then on
 * L-shapes, triangles and surfaces with holes. A TestRun builds a Surface from a record, mesh()
 * lays the grid, and the test reads the results back from the surface's own members. Most tests
 * clear the run's log between construction and meshing, so that the expected messages are those of
 * the meshing alone. Points are whole micrometres, whereas the step in the log is in metres. In
 * BREEAM runs a second result, one flag per sensor, has to stay parallel to the points.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "surface_fixture.hpp"

namespace karvo::gensensors {
namespace {

using testing::Corners;
using testing::floor_rect;
using testing::norm_def;
using testing::record;
using testing::TestRun;

const double STEP_4X3 = 0.5270500640101247;

// The flag is a plain member of the surface, so it has to be set before the meshing call that
// depends on it.
void mesh(Surface& s, bool one_area = false) {
  s.one_area = one_area;
  s.make_sensors_on_grid();
}

TEST(En12464Rectangle, FourByThreeMetres) {
  TestRun run;
  Surface& s = run.surface(record(floor_rect(4, 3), norm_def()));
  ASSERT_TRUE(s.is_rectangle());
  EXPECT_FALSE(s.offset_points.has_value());  // no offset at construction for a norm grid
  run.clear_log();
  mesh(s);
  EXPECT_EQ(run.log(), std::vector<std::string>{"face: EN 12464 grid step: 0.5270500640101247"});
  EXPECT_EQ(s.horiz_nb, 7);
  EXPECT_EQ(s.vert_nb, 5);
  // The spacing stays an unrounded number of micrometres (about 527050.064); only the points are
  // cut to integers.
  EXPECT_EQ(s.horiz_dist, STEP_4X3 * MUNIT);
  EXPECT_EQ(s.vert_dist, STEP_4X3 * MUNIT);
  ASSERT_EQ(s.nb_sensors(), 35);
  const IntPoints& p = *s.points_int;
  // Seven steps cover 3689350.4 of the 4000000 micrometres. Half of the remainder, 155324.8, plus
  // half a step, 263525.0, gives 418849.8, which is truncated to 418849. Five steps along the 3 m
  // side give 445899 in the same way.
  EXPECT_EQ(p[0], (IntPoint{418849, 445899}));
  EXPECT_EQ(p[1], (IntPoint{945899, 445899}));
  // Points run row by row, so index 7 is the first point of the second row.
  EXPECT_EQ(p[7], (IntPoint{418849, 972949}));
  EXPECT_EQ(p[34], (IntPoint{3581150, 2554100}));
  EXPECT_FALSE(s.sensors_breeam_50.has_value());
}

// Border flags of the 4 m x 3 m grid (rows of 7 points) in BREEAM runs.
TEST(En12464Rectangle, BreeamBorderFlags) {
  // With a 0.5 m band, x must lie in 0.5 to 3.5 m and y in 0.5 to 2.5 m. Column 0 (0.419 m) and
  // column 6 (3.581 m) fall outside, as do row 0 (0.446 m) and row 4 (2.554 m), which leaves 15
  // points flagged 1.
  std::vector<int> band(35, 0);
  for (int row = 1; row <= 3; ++row)
    for (int col = 1; col <= 5; ++col) band[static_cast<std::size_t>(row * 7 + col)] = 1;
  struct Case {
    const char* what;
    Json calculation;
    // No value means that no flags are made, which differs from a vector of zeros, where each
    // sensor lies in the band.
    std::optional<std::vector<int>> flags;
    bool offset_made;  // a non-empty shrunk polygon
  };
  const Case cases[] = {
      {"0.5 m band", {{"exclude_distance", 0.5}}, band, true},
      {"zero band", {{"exclude_distance", 0}}, std::vector<int>(35, 1), false},
      {"negative band", {{"exclude_distance", -1}}, std::vector<int>(35, 1), false},
      {"no band key", {{"other", 1}}, std::vector<int>(35, 1), false},
      {"band wider than the surface", {{"exclude_distance", 2}}, std::vector<int>(35, 0), false},
      {"empty calculation section", Json::object(), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun run({{"breeam", true}, {"calculation", c.calculation}});
    Surface& s = run.surface(record(floor_rect(4, 3), norm_def()));
    run.clear_log();
    mesh(s);
    EXPECT_EQ(s.nb_sensors(), 35);
    // Compares the optionals whole, so both a missing vector and a wrong flag fail here.
    EXPECT_EQ(s.sensors_breeam_50, c.flags);
    EXPECT_FALSE(s.small_area);
    EXPECT_EQ(!s.offset_poly.empty(), c.offset_made);  // the shrunk polygon, when one is left
    EXPECT_EQ(run.log().size(), 1u);                   // only the grid step
  }
}

TEST(En12464Rectangle, NotABreeamRunOrNoSection) {
  // Flags need both the breeam switch and a calculation section; the three settings lack both, the
  // section, and the switch.
  for (const Json& extra : {Json::object(), Json{{"breeam", true}},
                            Json{{"breeam", false}, {"calculation", {{"exclude_distance", 0.5}}}}}) {
    TestRun run(extra);
    Surface& s = run.surface(record(floor_rect(4, 3), norm_def()));
    mesh(s);
    EXPECT_FALSE(s.sensors_breeam_50.has_value()) << extra.dump();
  }
}

TEST(En12464Rectangle, StripsOfOneCentimetre) {
  TestRun run;
  Surface& thin = run.surface(record(floor_rect(2, 0.009), norm_def()));
  run.clear_log();
  // 9 mm is below the one centimetre limit, so meshing stops before a step is worked out and the
  // log stays empty.
  mesh(thin);
  EXPECT_FALSE(thin.points_int.has_value());  // no points, marked small
  EXPECT_TRUE(thin.small_area);
  EXPECT_TRUE(run.log().empty());

  Surface& strip = run.surface(record(floor_rect(2, 0.01), norm_def()));
  run.clear_log();
  mesh(strip);
  EXPECT_EQ(run.log(), std::vector<std::string>{"face: EN 12464 grid step: 0.008"});
  ASSERT_EQ(strip.nb_sensors(), 250);
  EXPECT_EQ(strip.vert_nb, 1);
  EXPECT_EQ(strip.vert_dist, 0.0);
  // The 0.01 m side gives a step of 8 mm: 250 cells along 2 m, with centres from 4 mm on, and one
  // row at mid-height, 5 mm. A single row has no spacing, hence the zero vert_dist.
  for (std::size_t k = 0; k < 250; ++k)
    ASSERT_EQ((*strip.points_int)[k], (IntPoint{4000 + 8000 * static_cast<std::int64_t>(k), 5000})) << k;
}

// At 2 m by 0.5 m the ratio is 4, so the step comes from 0.5 m: 2 / 0.1232 gives 16 columns and
// 0.5 / 0.1232 gives 4 rows. The longer side would give a step of about 0.325 m and far fewer
// points.
TEST(En12464Rectangle, ShorterSideDecidesAboveTwiceItsLength) {
  TestRun run;
  Surface& s = run.surface(record(floor_rect(2, 0.5), norm_def()));
  run.clear_log();
  mesh(s);
  EXPECT_EQ(run.log(), std::vector<std::string>{"face: EN 12464 grid step: 0.12320236886890062"});
  EXPECT_EQ(s.horiz_nb, 16);
  EXPECT_EQ(s.vert_nb, 4);
}

// EN 12464-1 grid on surfaces that are not rectangles

const Corners L_SHAPE{{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {1, 1, 0}, {1, 3, 0}, {0, 3, 0}};

// The offset bounding rectangle's corners, lowest first.
IntPoint lowest_corner(const Surface& s) {
  return *std::min_element(s.offset_bounding_box->begin(), s.offset_bounding_box->end());
}

TEST(En12464Polygon, BorderOfAQuarterStepAndTheLastGridsCounts) {
  struct Case {
    Json pref;
    double border;
  };
  // Without the preference the border is a quarter of the step, about 0.132 m here; the preference
  // replaces that fraction, not the distance itself.
  const Case cases[] = {{Json::object(), 0.25}, {{{"en12464_non_square_border", 0.5}}, 0.5}};
  for (const auto& c : cases) {
    TestRun run(Json{{"pref", c.pref}});
    Surface& s = run.surface(record(L_SHAPE, norm_def()));
    ASSERT_FALSE(s.is_rectangle());
    run.clear_log();
    mesh(s);
    EXPECT_EQ(run.log(), std::vector<std::string>{"face: EN 12464 grid step: 0.5270500640101247"});
    const std::int64_t th = offset_distance(STEP_4X3 * c.border);
    EXPECT_EQ(lowest_corner(s), (IntPoint{th, th}));
    // The counts reported belong to the last corner order tried, which swaps the two directions of
    // the first. With the quarter border the rectangle is about 3.74 m by 2.74 m and takes 8
    // points along its long side and 6 along its short one.
    const GridLayout first = square_regular_grid(*s.offset_bounding_box, STEP_4X3 * MUNIT, true, false).layout();
    EXPECT_EQ(s.horiz_nb, first.vert_nb);
    EXPECT_EQ(s.vert_nb, first.horiz_nb);
    ASSERT_GT(s.nb_sensors(), 3);
    for (const auto& p : *s.points_int) EXPECT_TRUE(s.inside_main(p));
  }
}

// A 4 m square with a 1 m hole in its middle: the flag is 1 inside the square shrunk by the
// band and outside the open hole grown by it (mitred corners keep both rectangular).
TEST(En12464Polygon, BreeamFlagsAroundAHole) {
  TestRun run({{"breeam", true}, {"calculation", {{"exclude_distance", 0.5}}}});
  Surface& s = run.surface(record(floor_rect(4, 4), norm_def(), {floor_rect(1, 1, 1.5, 1.5)}));
  mesh(s);
  ASSERT_TRUE(s.sensors_breeam_50.has_value());
  ASSERT_EQ(s.sensors_breeam_50->size(), static_cast<std::size_t>(s.nb_sensors()));
  const std::int64_t th = offset_distance(0.5);
  int ones = 0;
  for (std::size_t k = 0; k < s.points_int->size(); ++k) {
    const auto [x, y] = (*s.points_int)[k];
    // The comparisons are strict: a point exactly on the edge of the band keeps flag 1, and so
    // does one on the border of the grown hole.
    const bool in_band = x < th || y < th || x > 4000000 - th || y > 4000000 - th;
    const bool in_hole = x > 1500000 - th && x < 2500000 + th && y > 1500000 - th && y < 2500000 + th;
    EXPECT_EQ((*s.sensors_breeam_50)[k], in_band || in_hole ? 0 : 1) << x << " " << y;
    ones += (*s.sensors_breeam_50)[k];
  }
  // Both values must occur, otherwise the loop above could pass without testing either the band or
  // the hole.
  EXPECT_GT(ones, 0);
  EXPECT_LT(ones, s.nb_sensors());
}

TEST(En12464Polygon, OneSensor) {
  struct Case {
    const char* what;
    Corners outer;
    std::vector<Corners> holes;
    // Left empty where the test asks only for some point inside the surface, not for a particular
    // one.
    std::optional<IntPoint> point;
    std::vector<std::string> log;
  };
  const Corners thin_l{{0, 0, 0}, {3, 0, 0}, {3, 0.3, 0}, {0.3, 0.3, 0}, {0.3, 3, 0}, {0, 3, 0}};
  const Case cases[] = {
      {"centre of the bounding rectangle",
       floor_rect(4, 4),
       {floor_rect(0.5, 0.5, 0.5, 0.5)},
       IntPoint{2000000, 2000000},
       {}},
      {"L-shape: a grid point", L_SHAPE, {}, std::nullopt, {"face: EN 12464 grid step: 0.5270500640101247"}},
      {"no grid point on the arms",
       thin_l,
       {},
       std::nullopt,
       {"face: EN 12464 grid step: 0.4310458231742096", "face: no one_point found for surface"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun run({{"breeam", true}, {"calculation", {{"exclude_distance", 0.0}}}});
    Surface& s = run.surface(record(c.outer, norm_def(), c.holes));
    run.clear_log();
    mesh(s, true);
    EXPECT_EQ(run.log(), c.log);
    // Two messages mark the case without a point: the surface then ends up small, with neither
    // points nor flags.
    if (c.log.size() == 2) {
      EXPECT_FALSE(s.points_int.has_value());
      EXPECT_TRUE(s.small_area);
      EXPECT_FALSE(s.sensors_breeam_50.has_value());
      continue;
    }
    ASSERT_EQ(s.nb_sensors(), 1);
    EXPECT_EQ(s.horiz_nb, 1);
    EXPECT_EQ(s.vert_nb, 1);
    // Without an expected point the value falls back to the point itself, so the inside check
    // below decides.
    EXPECT_EQ(s.points_int->front(), c.point.value_or(s.points_int->front()));
    EXPECT_TRUE(s.inside_main(s.points_int->front()));
    // The band is zero wide, so the single sensor is never excluded.
    EXPECT_EQ(s.sensors_breeam_50, std::vector<int>{1});
  }
}

TEST(En12464Polygon, BoundingRectangleBelowOneCentimetre) {
  for (double width : {0.009, 0.01}) {
    TestRun run;
    // The right triangle's bounding rectangle is 2 m by `width`, which puts the two widths on
    // either side of the limit.
    Surface& s = run.surface(record({{0, 0, 0}, {2, 0, 0}, {0, width, 0}}, norm_def()));
    run.clear_log();
    mesh(s);
    if (width < 0.01) {
      EXPECT_TRUE(s.small_area);
      EXPECT_FALSE(s.points_int.has_value());
      EXPECT_TRUE(run.log().empty());
    } else {
      ASSERT_FALSE(run.log().empty());
      // Only the first message is fixed; whether the thin triangle then gets any points is left
      // open.
      EXPECT_EQ(run.log().front(), "face: EN 12464 grid step: 0.008");
    }
  }
}

}  // namespace
}  // namespace karvo::gensensors
