/*
 * Meshes surfaces built from corner lists and grid definitions, then checks the sensor points,
 * counts and spacings left on them. A record goes through TestRun, which builds the surface and
 * keeps it alive, and make_sensors_on_grid then fills in the results. Whatever steers the meshing,
 * such as one_area or a replaced outline, has to be set between those two steps. Expected
 * coordinates are integers with 1000000 to the metre.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "surface_fixture.hpp"

namespace karvo::gensensors {
namespace {

using testing::Corners;
using testing::density_def;
using testing::floor_rect;
using testing::norm_def;
using testing::record;
using testing::regular_def;
using testing::TestRun;

// Takes a copy, so the surface keeps its own order while the comparison ignores the order in which
// sensors were generated.
IntPoints sorted(IntPoints points) {
  std::sort(points.begin(), points.end());
  return points;
}

// Builds ny rows of nx points from (x0, y0), sorted to match `sorted`. For example, (500000,
// 1000000, 4, 500000, 1000000, 2) gives x from 500000 to 3500000 at y 500000 and 1500000.
IntPoints lattice(std::int64_t x0, std::int64_t dx, std::int64_t nx, std::int64_t y0, std::int64_t dy,
                  std::int64_t ny) {
  IntPoints points;
  for (std::int64_t i = 0; i < ny; ++i)
    for (std::int64_t j = 0; j < nx; ++j) points.push_back({x0 + dx * j, y0 + dy * i});
  return sorted(points);
}

TEST(MeshDispatch, RectanglesByDefinitionAndOneArea) {
  struct Case {
    const char* what;
    Json grid;
    bool one_area;
    IntPoints points;  // sorted
    double dist;       // horiz_dist after meshing
  };
  // The regular grid has 3 m x 1 m left inside its edge, which a gap of 1 m fills with 4 x 2
  // points, both ends included. The density grid starts 50 units nearer the border, at 499950, and
  // four steps of 750025 end at 3500050, equally far from the other side.
  const Case cases[] = {
      // 4 m x 2 m shrunk by 0.5 m: counts from the whole 8 m^2, 3 rows of 5.
      {"density grid", density_def(0.5, 1), false, lattice(499950, 750025, 5, 499950, 500050, 3), 750025},
      {"density, one sensor", density_def(0.5, 1), true, {{2000000, 1000000}}, 0},
      {"regular grid", regular_def(0.5, 1.0), false, lattice(500000, 1000000, 4, 500000, 1000000, 2), 1e6},
      {"regular, one sensor keeps the gap", regular_def(0.5, 1.0), true, {{2000000, 1000000}}, 1.0},
      {"EN 12464-1 ignores one_area", norm_def(), true, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun run;
    Surface& s = run.surface(record(floor_rect(4, 2), c.grid));
    s.one_area = c.one_area;
    s.make_sensors_on_grid();
    ASSERT_TRUE(s.points_int.has_value());
    // The norm case checks only that more than one sensor remains; its empty point list and zero
    // distance are placeholders and must not be compared.
    if (c.grid == norm_def()) {
      EXPECT_GT(s.nb_sensors(), 1);
      continue;
    }
    EXPECT_EQ(sorted(*s.points_int), c.points);
    // A single regular sensor keeps the gap as given in metres, 1.0, whereas the full grid holds
    // 1e6.
    EXPECT_EQ(s.horiz_dist, c.dist);
    if (c.one_area) {
      EXPECT_EQ(s.horiz_nb, 1);
      EXPECT_EQ(s.vert_nb, 1);
    }
  }
}

TEST(MeshDispatch, ShrunkRectangleRegularGrid) {
  TestRun run;
  Surface& s = run.surface(record(floor_rect(3.2, 2.2), regular_def(0.1, 1.0)));
  s.make_sensors_on_grid();
  // 3.2 m and 2.2 m less 0.1 m on each side leave 3 m x 2 m, so 4 x 3 points. The product leaves
  // open which direction counts as horizontal.
  EXPECT_EQ(s.horiz_nb * s.vert_nb, 12);
  EXPECT_EQ(sorted(*s.points_int), lattice(100000, 1000000, 4, 100000, 1000000, 3));
}

TEST(MeshDispatch, TwoOrThreePointsBecomeTheFirst) {
  // A 2.9 mm strip with at least three sensors each way: the millimetre guard leaves 3 in a line.
  TestRun run(Json{{"pref", {{"small_area", 0.001}}}});
  // The strip covers 0.0029 m^2, above the small_area of 0.001 set for this run.
  Surface& s = run.surface(record(floor_rect(0.0029, 1), density_def(0.0, 1, false, true)));
  s.make_sensors_on_grid();
  ASSERT_EQ(s.nb_sensors(), 1);
  EXPECT_EQ(s.vert_nb, 3);  // the counts stay those of the grid
  EXPECT_EQ(s.horiz_nb, 1);
  // Three sensors over 1 m with no edge leave two gaps of 500000.
  EXPECT_EQ(s.vert_dist, 5e5);
}

TEST(MeshDispatch, EnPolygonKeepsEveryFlagOfACutGrid) {
  TestRun run({{"breeam", true}, {"calculation", {{"exclude_distance", 0.0}}}});
  Surface& s = run.surface(record({{0, 0, 0}, {0.3, 0, 0}, {0, 0.3, 0}}, norm_def()));
  s.make_sensors_on_grid();
  EXPECT_EQ(s.nb_sensors(), 1);
  // Three flags stand beside one sensor, so the flag list cannot be indexed as if it ran parallel
  // to the points.
  EXPECT_EQ(s.sensors_breeam_50, (std::vector<int>{1, 1, 1}));
}

TEST(MeshDispatch, SurfacesTooSmallForAnySensor) {
  struct Case {
    const char* what;
    Corners outer;
    Json grid;
    bool small_when_built;  // else marked by its generator
  };
  // By case: 0.0025 m^2 of area; 0.5 m less twice 0.3 m is negative; the triangle's inscribed
  // circle has a radius of about 0.09 m, less than the 0.2 m edge. The last strip has 0.018 m^2
  // and is marked only during meshing.
  const Case cases[] = {
      {"area below the limit", floor_rect(0.05, 0.05), density_def(0.01, 1), true},
      {"narrower than twice the edge", floor_rect(2, 0.5), regular_def(0.3, 0.5), true},
      {"polygon whose offset is empty", {{0, 0, 0}, {1, 0, 0}, {0, 0.2, 0}}, density_def(0.2, 1), true},
      {"strip below 1 cm", floor_rect(2, 0.009), norm_def(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun run;
    Surface& s = run.surface(record(c.outer, c.grid));
    EXPECT_EQ(s.small_area, c.small_when_built);
    if (s.small_area) {
      // The sensor worker skips such a surface; meshing it anyway is an error, not a crash.
      if (!s.offset_points) {
        EXPECT_THROW(s.make_sensors_on_grid(), core::ValueError);
      }
      continue;
    }
    // Here meshing returns normally, sets the mark itself and leaves the points unset rather than
    // empty.
    s.make_sensors_on_grid();
    EXPECT_TRUE(s.small_area);
    EXPECT_FALSE(s.points_int.has_value());
    EXPECT_EQ(s.nb_sensors(), 0);
  }
}

TEST(MeshDispatch, CentredSensorTruncatesTowardZero) {
  TestRun run;
  Surface& s = run.surface(record(floor_rect(1, 1), density_def(0.01, 1)));
  // The centre is -2.5 on both axes, which truncates to -2; rounding down would give -3. The ring
  // repeats its first corner to close.
  s.outer_2d_int = {{-5, -5}, {0, -5}, {0, 0}, {-5, 0}, {-5, -5}};
  s.generate_mesh_one();
  EXPECT_EQ(*s.points_int, (IntPoints{{-2, -2}}));
}

// A wall gets in its own plane the grid that the same rectangle gets on the floor.
TEST(MeshDispatch, VerticalWall) {
  // This corner order makes the normal point along -y, as the test checks below.
  const Corners wall{{0, 5, 0}, {4, 5, 0}, {4, 5, 3}, {0, 5, 3}};
  for (const Json& grid : {norm_def(), density_def(0.5, 2), regular_def(0.25, 0.5)}) {
    SCOPED_TRACE(grid.dump());
    TestRun run;
    Surface& floor = run.surface(record(floor_rect(4, 3), grid));
    Surface& w = run.surface(record(wall, grid));
    EXPECT_NEAR(w.normal.y(), -1.0, 1e-12);
    EXPECT_TRUE(w.is_rectangle());
    floor.make_sensors_on_grid();
    w.make_sensors_on_grid();
    // Equal counts must hold before the loop, which indexes both lists by the size of the first.
    ASSERT_EQ(w.nb_sensors(), floor.nb_sensors());
    IntPoints a = sorted(*floor.points_int), b = sorted(*w.points_int);
    for (std::size_t k = 0; k < a.size(); ++k) {
      EXPECT_NEAR(static_cast<double>(a[k][0]), static_cast<double>(b[k][0]), 1.0) << k;
      EXPECT_NEAR(static_cast<double>(a[k][1]), static_cast<double>(b[k][1]), 1.0) << k;
    }
  }
}

}  // namespace
}  // namespace karvo::gensensors
