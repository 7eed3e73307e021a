// The texture generator's settings, texture size, interpolation grid and sensor points, with
// the worked examples of their rules.
#include <gtest/gtest.h>

#include "huemap_fixture.hpp"
#include "karvo/plugin/exceptions.hpp"

namespace karvo::genimages {
namespace {

using core::Json;
using testing::rectangle_list;
using testing::surface_report;
using testing::TextureRun;

// The constructor alone settles texture_name and voronoi, so no image is made here. ILL gives a
// .gif name whatever image_format says; otherwise the extension is the preference, or png without
// one. The algorithm, unlike the format, is compared with case: "Voronoi" does not switch the mode
// on.
TEST(HuemapSettings, TextureNameAndAlgorithm) {
  struct Case {
    Json calcul;
    Json pref;
    const char* name;
    bool voronoi;
  };
  const std::vector<Case> cases = {
      {"ILL", {{"image_format", "jpg"}}, "Roof_1.gif", false},
      {"DF", Json::object(), "Roof_1.png", false},
      {"DF", {{"image_format", "jpg"}}, "Roof_1.jpg", false},
      {nullptr, {{"image_format", "JPEG"}}, "Roof_1.JPEG", false},  // compared without case, kept as given
      {"SE", {{"algorithm", "voronoi"}}, "Roof_1.png", true},
      {"SE", {{"algorithm", "Voronoi"}}, "Roof_1.png", false},
      {"ILL", {{"image_format", "../../evil"}}, "Roof_1.gif", false},  // not read for ILL
  };
  for (const auto& c : cases) {
    TextureRun run(c.pref);
    // A null calcul leaves values_to_calculate as TextureRun set it up, so that row tests the
    // fixture's own context.
    if (!c.calcul.is_null()) run.ctx["values_to_calculate"] = c.calcul;
    utils::Report report = surface_report("Roof_1");
    Huemap map(run.ctx, report);
    EXPECT_EQ(map.texture_name, c.name) << core::repr(c.pref);
    EXPECT_EQ(map.voronoi, c.voronoi) << core::repr(c.pref);
  }
}

TEST(HuemapSettings, RefusesWhatItCannotWorkWith) {
  for (const Json& format : {Json("../x/evil"), Json("exe"), Json(""), Json(5)}) {
    TextureRun run(Json{{"image_format", format}});
    utils::Report report = surface_report("Roof");
    try {
      Huemap map(run.ctx, report);
      ADD_FAILURE() << core::repr(format) << " accepted";
    } catch (const plugin::KarvoException& e) {
      // The message has to quote the refused value in its repr form, which tells a text from a
      // number.
      EXPECT_NE(std::string(e.what()).find(core::repr(format)), std::string::npos) << e.what();
    }
  }
  // Both entries are needed as early as the constructor. Each round takes a fresh TextureRun, so
  // exactly one key is missing at a time.
  for (const char* key : {"palette", "env_raybin"}) {
    TextureRun run;
    run.ctx.erase(key);
    utils::Report report = surface_report("Roof");
    EXPECT_THROW(Huemap(run.ctx, report), core::KeyError) << key;
  }
  TextureRun run;
  utils::Report nameless;
  nameless.value = Json::object();
  EXPECT_THROW(Huemap(run.ctx, nameless), core::KeyError);
}

// Bounds in metres and the expected size in pixels. The axes cross over: w follows bnd_y and h
// follows bnd_x.
struct SizeCase {
  double bnd_x, bnd_y;
  std::int64_t w, h;
  Json pref = Json::object();
};

TEST(HuemapGeometry, TextureSizes) {
  // At 20 pixels a metre 12.5 x 4.25 gives 250 rows and 85 columns. 150 x 40 would be 3000 x 800;
  // scaled to 2048 the shorter side is 546.1 and rounds up to 547. The shorter side also has a
  // minimum of 2: 0.01 x 100 starts as 1 x 2000 and is doubled, so its width of 4000 passes the
  // cap of 2048.
  const std::vector<SizeCase> cases = {
      {12.5, 4.25, 85, 250},     {150, 40, 547, 2048}, {1.0, 0.5, 16, 32},   {0.5, 0.5, 32, 32},
      {10, 0.02, 2, 400},        {0.01, 100, 4000, 2}, {1.6, 0.5, 10, 32},  // larger count exactly 32
      {1.55, 0.5, 11, 32},       // 31 pixels: scaled up to 32
      {102.4, 10, 200, 2048},    // exactly the cap
      {102.45, 10, 200, 2048},   // one pixel more: scaled down
      {0.5, 0.5, 32, 32, {{"max_texture_length", 16}}},  // a small texture still reaches 32
      {3, 1, 7, 20, {{"max_texture_length", 20}}},      // 60 x 20 scaled to the cap of 20
  };
  for (const auto& c : cases) {
    TextureRun run(c.pref);
    utils::Report report = surface_report("s");
    Huemap map(run.ctx, report);
    map.bnd_x = c.bnd_x;
    map.bnd_y = c.bnd_y;
    map.make_target_texture_size();
    EXPECT_EQ(*map.target_size, SizePair(c.w, c.h)) << c.bnd_x << " x " << c.bnd_y;
    // The double size is taken from the final size, after scaling and rounding, so it is exactly
    // twice as large on both axes.
    EXPECT_EQ(*map.target_size_dbl, SizePair(2 * c.w, 2 * c.h)) << c.bnd_x << " x " << c.bnd_y;
  }
  TextureRun run;
  // px_meter is read when the size is made, not in the constructor, which still succeeds without
  // it.
  run.ctx.erase("px_meter");
  utils::Report report = surface_report("s");
  Huemap map(run.ctx, report);
  map.bnd_x = map.bnd_y = 1;
  EXPECT_THROW(map.make_target_texture_size(), core::KeyError);
}

TEST(HuemapGeometry, InterpolationGrids) {
  struct Case {
    std::size_t sensors;
    double bnd_x, bnd_y;
    std::int64_t cx, cy;
  };
  // 100 sensors on 10 x 5 fit 25 points a sensor: 2500 points on 50 square metres are 7.07 a
  // metre, and 70.7 and 35.4 round up to 71 and 36. The factor is not fixed: on 100 x 50, 2000
  // sensors come out near 10 points each and 6000 near 5.
  const std::vector<Case> cases = {
      {100, 10, 5, 71, 36}, {2000, 100, 50, 200, 101}, {6000, 100, 50, 245, 123}, {3000, 400, 2, 3873, 20},
      {1, 2, 1, 8, 4},
  };
  for (const auto& c : cases) {
    TextureRun run;
    utils::Report report = surface_report("s");
    Huemap map(run.ctx, report);
    // The sensors share one spot, because a case varies just their number and the rectangle.
    map.sensors = rectangle_list(c.bnd_x, c.bnd_y, std::vector<testing::SensorAt>(c.sensors, {0.5, 0.5, 1}));
    map.bnd_x = c.bnd_x;
    map.bnd_y = c.bnd_y;
    map.make_image_resolution_for_interpolation();
    EXPECT_EQ(*map.image_resolution, SizePair(c.cx, c.cy)) << c.sensors << " sensors";
  }
}

TEST(HuemapGeometry, PixelGridAndSensorPoints) {
  TextureRun run(Json{{"interpolation_ratio", 2}});
  utils::Report report = surface_report("s");
  Huemap map(run.ctx, report);
  // 4 x 2 with two sensors: ratio 2 gives one grid point per square metre, at its centre,
  // the second index running along y.
  map.sensors = rectangle_list(4, 2, {{1, 1, 5}, {3, 0.5, 7}});
  ASSERT_TRUE(map._gen_pixel_coordinates_2D());
  ASSERT_EQ(*map.image_resolution, SizePair(4, 2));
  Eigen::MatrixX2d want(8, 2);
  want << 0.5, 0.5, 0.5, 1.5, 1.5, 0.5, 1.5, 1.5, 2.5, 0.5, 2.5, 1.5, 3.5, 0.5, 3.5, 1.5;
  EXPECT_EQ(*map.pixel_matrix, want);
  map.make_sensor_points_2d();
  const utils::Planebox* first = &*map.box3d;
  map.make_sensor_points_2d();
  EXPECT_EQ(&*map.box3d, first);
  Eigen::MatrixX2d sensors(2, 2);
  sensors << 1, 1, 3, 0.5;
  EXPECT_TRUE(map.sensor_points_2d->isApprox(sensors, 1e-12));
  // Two columns: z taken as 1, so the point rises off the plane; four columns are refused.
  Eigen::MatrixXd flat(1, 2);
  flat << 2, 1;
  // The rise must not show in the result: (2, 1) comes back as (2, 1).
  EXPECT_TRUE(map._transform_sensors(flat).isApprox(flat, 1e-12));
  EXPECT_THROW(map._transform_sensors(Eigen::MatrixXd::Zero(1, 4)), plugin::KarvoException);

  // Voronoi mode lays no grid; a rectangle without area lays nothing.
  TextureRun vrun(Json{{"algorithm", "voronoi"}});
  utils::Report vreport = surface_report("s");
  Huemap vmap(vrun.ctx, vreport);
  vmap.sensors = rectangle_list(12.5, 4.25, {{1, 1, 5}});
  // True means that the rectangle has an area, not that a grid exists. In this mode target_size is
  // set while pixel_matrix stays empty, so a caller has to know the mode before reading the grid.
  ASSERT_TRUE(vmap._gen_pixel_coordinates_2D());
  EXPECT_FALSE(vmap.image_resolution);
  EXPECT_FALSE(vmap.pixel_matrix);
  EXPECT_EQ(*vmap.target_size, SizePair(85, 250));
  vmap.sensors = rectangle_list(12.5, 0, {{1, 0, 5}});
  // The earlier call left 85 x 250 here. Without the reset the last check would see that old size
  // instead of what the call on the flat rectangle does.
  vmap.target_size.reset();
  EXPECT_FALSE(vmap._gen_pixel_coordinates_2D());
  EXPECT_FALSE(vmap.target_size);
}

}  // namespace
}  // namespace karvo::genimages
