#include <gtest/gtest.h>

#include <algorithm>

#include "surface_fixture.hpp"

namespace karvo::gensensors {
namespace {

using testing::Corners;
using testing::density_def;
using testing::floor_rect;
using testing::record;
using testing::regular_def;
using testing::TestRun;

const Corners L_SHAPE{{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {1, 1, 0}, {1, 3, 0}, {0, 3, 0}};
// A thin L along two sides of a 3 m square: no grid point of a 1 m gap falls on it.
const Corners THIN_L{{0, 0, 0}, {3, 0, 0}, {3, 0.05, 0}, {0.05, 0.05, 0}, {0.05, 3, 0}, {0, 3, 0}};
const Corners TRIANGLE{{0, 0, 0}, {3, 0, 0}, {0, 3, 0}};
// Right angle at the bottom right: its region lies below the diagonal of its bounding square.
const Corners LOWER_TRIANGLE{{0, 0, 0}, {3, 0, 0}, {3, 3, 0}};

IntPoints sorted(IntPoints points) {
  std::sort(points.begin(), points.end());
  return points;
}

// Meshes `s` as a one-sensor surface. When it finds no point, checks that the surface is
// left without one and says so in the log.
bool mesh_one_sensor(TestRun& run, Surface& s) {
  run.clear_log();
  s.one_area = true;
  s.make_sensors_on_grid();
  if (s.points_int) return true;
  EXPECT_TRUE(s.small_area);
  EXPECT_EQ(run.log(), std::vector<std::string>{"face: no one_point found for surface"});
  return false;
}

bool all_inside(const Surface& s) {
  return std::all_of(s.points_int->begin(), s.points_int->end(), [&](const IntPoint& p) { return s.inside(p); });
}

// Polygon regular grid

TEST(PolygonRegularGrid, KeepsTheInsidePointsOfTheBestCornerOrder) {
  TestRun run(Json{{"pref", {{"try_center_sensor_grid", false}}}});
  Surface& s = run.surface(record(LOWER_TRIANGLE, regular_def(0.01, 1.0)));
  ASSERT_FALSE(s.is_rectangle());
  s.make_sensors_on_grid();
  // Laid from the bottom-right corner the grid keeps 6 points, from any other corner 3.
  ASSERT_EQ(s.nb_sensors(), 6);
  EXPECT_EQ(s.points_int->front(), (IntPoint{2990010, 9990}));
  EXPECT_TRUE(all_inside(s));
}

TEST(PolygonRegularGrid, TiesKeepTheFirstCornerOrder) {
  // A square with a centred hole keeps as many points from every corner.
  TestRun run(Json{{"pref", {{"try_center_sensor_grid", false}}}});
  Surface& s = run.surface(record(floor_rect(3, 3), regular_def(0.1, 1.0), {floor_rect(1, 1, 1, 1)}));
  s.make_sensors_on_grid();
  ASSERT_GT(s.nb_sensors(), 0);
  EXPECT_EQ(s.points_int->front(), (*s.offset_bounding_box)[0]);
  EXPECT_TRUE(all_inside(s));
}

TEST(PolygonRegularGrid, CountsAreThoseOfTheLastCornerOrder) {
  // The offset bounding rectangle is 3.8 m x 2.8 m; the fourth order runs its width along the
  // first order's height, so the counts come out exchanged.
  TestRun run;
  Surface& s = run.surface(record(L_SHAPE, regular_def(0.1, 1.0)));
  const GridLayout first = square_regular_grid(*s.offset_bounding_box, 1e6, true, false).layout();
  ASSERT_NE(first.horiz_nb, first.vert_nb);
  s.make_sensors_on_grid();
  EXPECT_EQ(s.horiz_nb, first.vert_nb);
  EXPECT_EQ(s.vert_nb, first.horiz_nb);
  EXPECT_EQ(s.horiz_dist, 1e6);
  EXPECT_TRUE(all_inside(s));
}

TEST(PolygonRegularGrid, OneSensorCandidates) {
  struct Case {
    const char* what;
    Corners outer;
    std::optional<IntPoint> point;  // nothing: the truncated vertex mean
    bool found;
  };
  const Case cases[] = {
      {"triangle: its vertex mean", TRIANGLE, std::nullopt, true},
      {"L-shape: a grid row", L_SHAPE, IntPoint{}, true},
      {"thin L: nothing found", THIN_L, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun run;
    Surface& s = run.surface(record(c.outer, regular_def(0.01, 1.0)));
    ASSERT_EQ(mesh_one_sensor(run, s), c.found);
    if (!c.found) continue;
    ASSERT_EQ(s.nb_sensors(), 1);
    EXPECT_EQ(s.horiz_nb, 1);
    EXPECT_EQ(s.vert_nb, 1);
    IntPoint expected = trunc_point(mean_of_rows(*s.offset_points));
    if (c.point) {
      // Rectangle centre and vertex mean lie outside: the middle grid row, else the first inside.
      IntPoints grid = square_regular_grid(*s.offset_bounding_box, 1e6, true, false).points();
      auto first_inside = std::find_if(grid.begin(), grid.end(), [&](const IntPoint& p) { return s.inside(p); });
      expected = s.inside(grid[grid.size() / 2]) ? grid[grid.size() / 2] : *first_inside;
    }
    EXPECT_EQ(s.points_int->front(), expected);
    EXPECT_TRUE(s.inside(s.points_int->front()));
  }
}

TEST(PolygonRegularGrid, OneSensorTriangleKeepsTheGapAsStep) {
  TestRun run;
  Surface& s = run.surface(record(TRIANGLE, regular_def(0.01, 0.5)));
  s.one_area = true;
  s.make_sensors_on_grid();
  EXPECT_EQ(s.horiz_dist, 0.5);  // no grid was laid
  EXPECT_EQ(s.vert_dist, 0.5);
}

// Polygon density grid

// A 6 m square with a 2 m hole in its middle: the 3 x 3 internal grid keeps its 8 points off
// the hole; every walk candidate and outer corner falls on them; the hole's corners but one pass
// only the fine test of the corner flag.
TEST(PolygonDensityGrid, SquareWithAHole) {
  for (bool corner : {false, true}) {
    SCOPED_TRACE(corner ? "corner flag" : "no corner flag");
    TestRun run;
    Surface& s = run.surface(record(floor_rect(6, 6), density_def(0.0, 0.25, corner), {floor_rect(2, 2, 2, 2)}));
    ASSERT_EQ(s.area, 32.0);
    s.make_sensors_on_grid();
    EXPECT_EQ(s.horiz_nb, 3);
    EXPECT_EQ(s.vert_nb, 3);
    EXPECT_EQ(s.horiz_dist, 3e6);
    IntPoints expected{{0, 0},       {3000000, 0},       {6000000, 0},      {0, 3000000}, {6000000, 3000000},
                       {0, 6000000}, {3000000, 6000000}, {6000000, 6000000}};
    ASSERT_GE(s.nb_sensors(), 8);
    EXPECT_EQ(sorted(IntPoints(s.points_int->begin(), s.points_int->begin() + 8)),
              sorted(expected));  // internal points first
    // Of the hole's corners only (4 m, 4 m) is two coarse cells away from every internal point.
    expected.push_back({4000000, 4000000});
    if (corner) expected.insert(expected.end(), {{2000000, 2000000}, {4000000, 2000000}, {2000000, 4000000}});
    EXPECT_EQ(sorted(*s.points_int), sorted(expected));
  }
}

// No internal point inside and every edge shorter than the walk step: the first corner of the
// offset polygon is still taken, and the corners near it are refused.
TEST(PolygonDensityGrid, FirstCornerWhenNothingElse) {
  TestRun run;
  const Corners arm{{0, 0, 0}, {2, 0, 0}, {2, 0.5, 0}, {0.5, 0.5, 0}, {0.5, 2, 0}, {0, 2, 0}};
  Surface& s = run.surface(record(arm, density_def(0.0, 0.1)));
  s.make_sensors_on_grid();
  ASSERT_TRUE(s.points_int.has_value());
  EXPECT_EQ(*s.points_int, IntPoints{s.offset_points->front()});
  EXPECT_EQ(s.horiz_nb, 1);
  EXPECT_EQ(s.vert_nb, 1);
}

TEST(PolygonDensityGrid, OneSensor) {
  struct Case {
    const char* what;
    Corners outer;
    double density;
    bool found;
  };
  const Case cases[] = {
      {"triangle: its vertex mean", TRIANGLE, 1, true},
      {"L-shape: the first inside grid row", L_SHAPE, 2, true},
      {"thin L: nothing found", THIN_L, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun run;
    Surface& s = run.surface(record(c.outer, density_def(0.01, c.density)));
    ASSERT_EQ(mesh_one_sensor(run, s), c.found);
    if (!c.found) {
      EXPECT_EQ(s.horiz_nb, 1);  // the internal grid's counts
      EXPECT_EQ(s.vert_nb, 1);
      continue;
    }
    ASSERT_EQ(s.nb_sensors(), 1);
    EXPECT_TRUE(s.inside(s.points_int->front()));
    EXPECT_EQ(s.horiz_nb, 1);
  }
}

TEST(PolygonDensityGrid, DensityMustBePositiveWhenItSetsTheStep) {
  TestRun run;
  Surface& s = run.surface(record(L_SHAPE, density_def(0.01, 0.0)));
  EXPECT_THROW(s.make_sensors_on_grid(), core::ValueError);
}

}  // namespace
}  // namespace karvo::gensensors
