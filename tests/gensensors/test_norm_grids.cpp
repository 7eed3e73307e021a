#include <gtest/gtest.h>

#include "surface_fixture.hpp"

namespace karvo::gensensors {
namespace {

using testing::floor_rect;
using testing::norm_def;
using testing::record;
using testing::TestRun;

const double STEP_4X3 = 0.5270500640101247;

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
  EXPECT_EQ(s.horiz_dist, STEP_4X3 * MUNIT);
  EXPECT_EQ(s.vert_dist, STEP_4X3 * MUNIT);
  ASSERT_EQ(s.nb_sensors(), 35);
  const IntPoints& p = *s.points_int;
  EXPECT_EQ(p[0], (IntPoint{418849, 445899}));
  EXPECT_EQ(p[1], (IntPoint{945899, 445899}));
  EXPECT_EQ(p[7], (IntPoint{418849, 972949}));
  EXPECT_EQ(p[34], (IntPoint{3581150, 2554100}));
  EXPECT_FALSE(s.sensors_breeam_50.has_value());
}

// Border flags of the 4 m x 3 m grid (rows of 7 points) in BREEAM runs.
TEST(En12464Rectangle, BreeamBorderFlags) {
  std::vector<int> band(35, 0);
  for (int row = 1; row <= 3; ++row)
    for (int col = 1; col <= 5; ++col) band[static_cast<std::size_t>(row * 7 + col)] = 1;
  struct Case {
    const char* what;
    Json calculation;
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
    EXPECT_EQ(s.sensors_breeam_50, c.flags);
    EXPECT_FALSE(s.small_area);
    EXPECT_EQ(!s.offset_poly.empty(), c.offset_made);  // the shrunk polygon, when one is left
    EXPECT_EQ(run.log().size(), 1u);  // only the grid step
  }
}

TEST(En12464Rectangle, NotABreeamRunOrNoSection) {
  for (const Json& extra : {Json::object(), Json{{"breeam", true}}, Json{{"breeam", false}, {"calculation", {{"exclude_distance", 0.5}}}}}) {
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
  for (std::size_t k = 0; k < 250; ++k)
    ASSERT_EQ((*strip.points_int)[k], (IntPoint{4000 + 8000 * static_cast<std::int64_t>(k), 5000})) << k;
}

TEST(En12464Rectangle, ShorterSideDecidesAboveTwiceItsLength) {
  TestRun run;
  Surface& s = run.surface(record(floor_rect(2, 0.5), norm_def()));
  run.clear_log();
  mesh(s);
  EXPECT_EQ(run.log(), std::vector<std::string>{"face: EN 12464 grid step: 0.12320236886890062"});
  EXPECT_EQ(s.horiz_nb, 16);
  EXPECT_EQ(s.vert_nb, 4);
}

}  // namespace
}  // namespace karvo::gensensors
