// The texture pictures: Voronoi cells (the worked example's frame, two sensors, a flipped
// frame, cells outside the box), grey levels, the smoothing orders of both pictures, and the
// sensor road's files and log lines.
#include <gtest/gtest.h>

#include <Magick++.h>

#include "huemap_fixture.hpp"

namespace karvo::genimages {
namespace {

namespace fs = std::filesystem;
using core::Json;
using testing::rectangle_list;
using testing::SensorAt;
using testing::surface_report;
using testing::TextureRun;
using testing::write_rectangle_report;

// A Huemap over a rectangle list whose grid or Voronoi frame is laid.
struct Laid {
  TextureRun run;
  utils::Report report = surface_report("Roof");
  std::optional<Huemap> map;
  Laid(double w, double h, const std::vector<SensorAt>& sensors, Json pref, Json smoothing = Json::array({1, 1, 1}))
      : run(pref) {
    run.ctx["smoothing"] = smoothing;
    map.emplace(run.ctx, report);
    map->sensors = rectangle_list(w, h, sensors);
    EXPECT_TRUE(map->_gen_pixel_coordinates_2D());
  }
};

Json voronoi_pref() { return Json{{"algorithm", "voronoi"}}; }

TEST(HuemapVoronoi, CellsOfTwoSensorsSplitThePictureAtTheirBisector) {
  // 12.5 x 4.25 m: 85 columns along y, 250 rows along x; sensors at x = 2.5 and x = 7.5.
  Laid laid(12.5, 4.25, {{2.5, 2, 25}, {7.5, 2, 50}}, voronoi_pref());
  const GreyPicture im = laid.map->_create_falsecolor_voronoi_image();
  ASSERT_EQ(im.width, 85u);
  ASSERT_EQ(im.height, 250u);
  // The bisector x = 5 lies at R(100.5) = row 100, which both cells cover and the later one
  // keeps; every pixel is painted, the last row and column too.
  for (std::size_t r = 0; r < 250; ++r)
    for (std::size_t c = 0; c < 85; ++c) ASSERT_EQ(im.at(c, r), r < 100 ? 64 : 127) << c << "," << r;
}

TEST(HuemapVoronoi, GreyLevelsOfCellsAndCellsOutsideTheBox) {
  // Four sensors in a row across x; values 25, 50, 120, -3 give 64, 127, 255, 0. A fifth
  // sensor far outside leaves nothing of its own in the picture.
  Laid laid(12.5, 4.25, {{1, 2, 25}, {4, 2, 50}, {7, 2, 120}, {10, 2, -3}, {100, 2, 99}}, voronoi_pref());
  const GreyPicture im = laid.map->_create_falsecolor_voronoi_image();
  EXPECT_EQ(im.at(40, 10), 64);
  EXPECT_EQ(im.at(40, 80), 127);
  EXPECT_EQ(im.at(40, 140), 255);
  EXPECT_EQ(im.at(40, 240), 0);
  // Equal bounds give level 0 everywhere; a reversed interval reverses the levels.
  Laid equal(12.5, 4.25, {{1, 2, 25}, {10, 2, 75}}, voronoi_pref());
  equal.run.ctx["project"]["interval"] = Json{{"maxi", 5}, {"mini", 5}};
  for (auto level : equal.map->_create_falsecolor_voronoi_image().pixels) ASSERT_EQ(level, 0);
  Laid reversed(12.5, 4.25, {{1, 2, 25}, {10, 2, 75}}, voronoi_pref());
  reversed.run.ctx["project"]["interval"] = Json{{"maxi", 0}, {"mini", 100}};
  EXPECT_EQ(reversed.map->_create_falsecolor_voronoi_image().at(40, 10), 191);
}

TEST(HuemapVoronoi, FlippedFrameKeepsCellsAtTheirSensors) {
  // A plane frame that gives the rectangle's corners in reverse order: `start` is (0, 4.25)
  // and vect_y points along -y. Columns run along vect_y like the grid's second index, so the
  // sensor near y = 4.25 owns the first columns.
  Laid laid(12.5, 4.25, {{2, 1, 25}, {2, 3.25, 75}}, voronoi_pref());
  Probeset& list = *laid.map->sensors;
  list.bound_rect_0 = Eigen::Vector2d(0, 4.25);
  list.vect_y = Eigen::Vector2d(0, -4.25);
  ASSERT_TRUE(laid.map->_gen_pixel_coordinates_2D());
  const GreyPicture im = laid.map->_create_falsecolor_voronoi_image();
  EXPECT_EQ(im.at(0, 40), 191);
  EXPECT_EQ(im.at(84, 40), 64);
  EXPECT_EQ(im.at(0, 249), 191);
}

// The painted or resized grey picture before smoothing, and after the given smoothing.
std::pair<GreyPicture, GreyPicture> smoothed(bool voronoi, Json smoothing) {
  const std::vector<SensorAt> sensors = {{1, 1, 10}, {3, 3.5, 90}, {6, 1.5, 40}, {9, 3, 70}, {11, 2, 20}};
  Json pref = voronoi ? voronoi_pref() : Json{{"algorithm", "linear_nn"}};
  Laid plain(12.5, 4.25, sensors, pref);
  Laid laid(12.5, 4.25, sensors, pref, smoothing);
  if (voronoi) return {plain.map->_create_falsecolor_voronoi_image(), laid.map->_create_falsecolor_voronoi_image()};
  plain.map->_calculate_pixel_values_2D_interpolation();
  laid.map->_calculate_pixel_values_2D_interpolation();
  return {plain.map->_create_falsecolor_interpolated_image(), laid.map->_create_falsecolor_interpolated_image()};
}

TEST(HuemapSmoothing, OrderOfTheFilters) {
  using Step = std::function<GreyPicture(const GreyPicture&)>;
  auto median = [](double s) -> Step { return [s](const GreyPicture& p) { return median_filter(p, s); }; };
  auto mode = [](double s) -> Step { return [s](const GreyPicture& p) { return mode_filter(p, s); }; };
  auto blur = [](double r) -> Step { return [r](const GreyPicture& p) { return gaussian_blur(p, r); }; };
  struct Case {
    bool voronoi;
    Json smoothing;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {false, {1, 1, 1}, {}},
      {false, {0, 0, 0}, {}},
      {false, {0, 0, 3}, {median(3), median(3)}},
      {false, {0, 0, 9}, {median(5), median(9)}},
      {false, {0, 0, 13}, {median(7), median(13)}},
      {false, {3, 0, 0}, {mode(3)}},
      {false, {0, 2, 0}, {blur(2)}},
      {false, {3, 2, 5}, {median(3), mode(3), blur(2), median(5)}},
      {true, {1, 1, 1}, {}},
      {true, {1, 2, 3}, {median(3), blur(2)}},
      {true, {5, 0, 0}, {median(5)}},
      {true, {3, 2, 5}, {median(5), blur(2), median(3)}},
  };
  for (const auto& c : cases) {
    auto [plain, got] = smoothed(c.voronoi, c.smoothing);
    GreyPicture want = plain;
    for (const auto& step : c.steps) want = step(want);
    EXPECT_EQ(got.pixels, want.pixels) << (c.voronoi ? "voronoi " : "interpolated ") << core::repr(c.smoothing);
  }
}

TEST(HuemapSmoothing, RefusedSettings) {
  for (const Json& smoothing : {Json::array({1, 1}), Json::array({1, 1, 1, 1}), Json::array({0, 0, 4}), Json(3)}) {
    for (bool voronoi : {false, true}) {
      Laid laid(12.5, 4.25, {{1, 1, 10}, {3, 3.5, 90}, {6, 1.5, 40}}, voronoi ? voronoi_pref() : Json::object(),
                smoothing);
      if (voronoi) {
        EXPECT_THROW(laid.map->_create_falsecolor_voronoi_image(), core::Error) << core::repr(smoothing);
      } else {
        laid.map->_calculate_pixel_values_2D_interpolation();
        EXPECT_THROW(laid.map->_create_falsecolor_interpolated_image(), core::Error) << core::repr(smoothing);
      }
    }
  }
}

TEST(HuemapInterpolated, GreyLevelsAreRoundedDownAndLaidOutRowByRow) {
  Laid laid(12.5, 4.25, {{1, 1, 10}, {3, 3.5, 90}}, Json{{"texture_antialias", false}});
  laid.run.ctx["project"]["interval"] = Json{{"maxi", 510}, {"mini", 0}};
  laid.map->image_resolution = SizePair{2, 3};
  laid.map->target_size = SizePair{3, 2};  // no resize: width 3 (columns), height 2 (rows)
  Eigen::VectorXd v(6);
  v << 0, 510, 255, 253, 3, -7;
  laid.map->pixel_values = v;
  EXPECT_EQ(laid.map->_create_falsecolor_interpolated_image().pixels, (std::vector<std::uint8_t>{0, 255, 127, 126, 1, 0}));
}

std::string read_log(const utils::Report& report) {
  std::string text;
  for (const auto& line : report.infos) text += line + "\n";
  return text;
}

TEST(HuemapSensorRoad, TexturesAndTheirLines) {
  struct Case {
    const char* what;
    std::vector<SensorAt> sensors;
    Json pref;
    std::string log;
    std::int64_t width, height;  // 0: no texture
    int level;                   // the single colour's grey level, or -1
  };
  const std::vector<Case> cases = {
      {"one sensor", {{6, 2, 50}}, Json::object(),
       "Roof : only one sensor, single color texture generated\nRoof : texture done\n", 16, 16, 127},
      {"same values", {{2, 2, 100}, {8, 2, 100.05}}, Json::object(),
       "Roof : all sensors have same value, single color texture generated\nRoof : texture done\n", 16, 16, 255},
      {"values apart", {{2, 2, 0}, {8, 2, 0.002}}, Json::object(), "Roof : texture done\n", 85, 250, -1},
      {"voronoi", {{2, 2, 10}, {8, 2, 90}}, voronoi_pref(), "Roof : texture done\n", 85, 250, -1},
      {"radial basis", {{2, 1, 10}, {8, 3, 90}, {11, 1, 50}}, Json::object(), "Roof : texture done\n", 85, 250, -1},
      {"no sensors", {}, Json::object(), "Roof : Warning: zero sensor, skip surface\n", 0, 0, -1},
  };
  for (const auto& c : cases) {
    TextureRun run(c.pref);
    const std::string name = write_rectangle_report(run.dir.path(), "Roof", 12.5, 4.25, c.sensors);
    utils::Report report = surface_report("Roof", name);
    Huemap map(run.ctx, report);
    EXPECT_EQ(&map.create_image(), &report) << c.what;
    EXPECT_EQ(read_log(report), c.log) << c.what;
    if (c.width == 0) {
      EXPECT_FALSE(report.value.contains("texture")) << c.what;
      EXPECT_FALSE(fs::exists(run.texture("Roof.png"))) << c.what;
      continue;
    }
    ASSERT_EQ(report.value.value("texture", Json()), "Roof.png") << c.what;
    Magick::Image png(run.texture("Roof.png").string());
    EXPECT_EQ(png.columns(), static_cast<std::size_t>(c.width)) << c.what;
    EXPECT_EQ(png.rows(), static_cast<std::size_t>(c.height)) << c.what;
    if (c.level >= 0) {
      std::vector<std::uint8_t> rgb(16 * 16 * 3);
      png.write(0, 0, 16, 16, "RGB", Magick::CharPixel, rgb.data());
      for (auto b : rgb) ASSERT_EQ(b, c.level) << c.what;
    }
  }
}

TEST(HuemapSensorRoad, SkipsAndFailures) {
  {  // No stored list: nothing logged, no texture.
    TextureRun run;
    utils::Report report = surface_report("Roof", "Roof_report.txt");
    Huemap(run.ctx, report).create_image();
    EXPECT_TRUE(report.infos.empty());
    EXPECT_FALSE(report.value.contains("texture"));
  }
  {  // A rectangle without area: no texture, no line, even for one sensor.
    TextureRun run;
    const std::string name = write_rectangle_report(run.dir.path(), "Roof", 12.5, 0, {{1, 0, 5}});
    utils::Report report = surface_report("Roof", name);
    Huemap(run.ctx, report).create_image();
    EXPECT_TRUE(report.infos.empty());
    EXPECT_FALSE(report.value.contains("texture"));
  }
  {  // The folder textures missing: the error reaches the caller, texture done is not logged.
    TextureRun run;
    fs::remove(run.dir / "textures");
    const std::string name = write_rectangle_report(run.dir.path(), "Roof", 12.5, 4.25, {{1, 1, 5}, {9, 2, 50}});
    utils::Report report = surface_report("Roof", name);
    EXPECT_THROW(Huemap(run.ctx, report).create_image(), core::OSError);
    EXPECT_FALSE(report.value.contains("texture"));
    EXPECT_TRUE(report.infos.empty() || report.infos.back() != "Roof : texture done");
  }
  {  // A report value without its report, a context without pil_palette.
    TextureRun run;
    utils::Report report = surface_report("Roof");
    EXPECT_THROW(Huemap(run.ctx, report).create_image(), core::KeyError);
    const std::string name = write_rectangle_report(run.dir.path(), "Roof", 12.5, 4.25, {{1, 1, 5}});
    run.ctx.erase("pil_palette");
    utils::Report second = surface_report("Roof", name);
    EXPECT_THROW(Huemap(run.ctx, second).create_image(), core::KeyError);
  }
}

}  // namespace
}  // namespace karvo::genimages
