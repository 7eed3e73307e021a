// The sky view factor and the illuminance pictures with the real Radiance programs
// (KARVO_RADIANCE names the installation), on the fixtures' scene: a 100 m ground and a wall
// 10 m long and 3 m high along y = 5, in wells of black or grey walls and under canopies. The
// results are checked against what the geometry says.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "karvo/dizuruvi_davudurare/domeview.hpp"
#include "karvo/dizuruvi_davudurare/luxpic.hpp"
#include "karvo/dizuruvi_davudurare/radiance_answers.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::dizuruvi_davudurare {
namespace {

using testing::fixture;
using testing::read_file;
using testing::write_file;
using utils::Ctx;

class RealPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("KARVO_RADIANCE");
    if (!root || !*root) GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
    ctx = std::make_unique<Ctx>(Json{{"prefered_tmp", (dir / "top").string()},
                                     {"env_raybin", (fs::path(root) / "bin").string()},
                                     {"env_raylib", (fs::path(root) / "lib").string()},
                                     {"long_name", "test"},
                                     {"project",
                                      {{"latitude", 49.52},
                                       {"longitude", 8.55},
                                       {"tz", 60},
                                       {"scene_files", {fixture("radiance/scene.rad").string()}}}},
                                     {"pref", {{"num_threads", 2}, {"caching_nb", 0}}}});
    fs::create_directories(ctx->tmp());
  }

  fs::path tmp() const { return ctx->tmp(); }

  Json sensors(const std::string& name, const std::string& rows, int count) {
    write_file(tmp() / (name + "_sensors.pts"), "# " + name + "\n" + rows);
    return {{"surface_name", name}, {"sensor_file", name + "_sensors.pts"}, {"num_of_sensors", count}};
  }

  testing::TempDir dir;
  std::unique_ptr<Ctx> ctx;
};

TEST_F(RealPictures, SkyViewFactorOfOpenShadedAndFacingSensors) {
  ctx->set_surfaces(Json::array({
      sensors("open", "0 -20 0.001 0 0 1\n", 1),
      sensors("north", "0 5.5 0.001 0 0 1\n", 1),
      sensors("facing", "0 4.9 1.5 0 1 0\n", 1),
      // Two sensors at one position: the view-up of a single sensor.
      sensors("twice", "0 -20 0.001 0 0 1\n0 -20 0.001 0 0 1\n", 2),
  }));
  domeview::svf(*ctx);
  std::map<std::string, std::vector<double>> percent;
  for (const Json& surface : ctx->surfaces())
    percent[surface["surface_name"].get<std::string>()] = domeview::survey_percentages(surface["survey"]);

  // The pixels' solid angles add up to a little under 2π.
  ASSERT_EQ(percent["open"].size(), 1u);
  EXPECT_GT(percent["open"][0], 98.5);
  EXPECT_LT(percent["open"][0], 100.0);
  const std::string open_record = read_file(tmp() / "open_svf.txt").substr(std::string("# open\n").size());
  const auto record = svf_record(open_record);
  ASSERT_TRUE(record) << open_record;
  EXPECT_NEAR(record->steradians, 2 * std::numbers::pi * record->percent / 100, 1e-5);
  // 0.5 m north of a 3 m wall the wall hides a little less than half the hemisphere.
  ASSERT_EQ(percent["north"].size(), 1u);
  EXPECT_NEAR(percent["north"][0], 56.1, 3.0);
  // 0.1 m in front of the wall, facing it: the wall fills nearly all of the view.
  ASSERT_EQ(percent["facing"].size(), 1u);
  EXPECT_LT(percent["facing"][0], 5.0);
  ASSERT_EQ(percent["twice"].size(), 2u);
  for (const double p : percent["twice"]) EXPECT_NEAR(p, percent["open"][0], 1e-6);
}

// The solid angle of a W x W opening at height h seen from (x, y) below it: the four rectangles
// with a corner above the point, each atan(a b / (h sqrt(a² + b² + h²))).
double opening_solid_angle(double w, double h, double x, double y) {
  const auto corner = [h](double a, double b) { return std::atan(a * b / (h * std::sqrt(a * a + b * b + h * h))); };
  const double half = w / 2;
  return corner(half - x, half - y) + corner(half + x, half - y) + corner(half - x, half + y) +
         corner(half + x, half + y);
}

// A square well 10 m wide, 5, 10 and 20 m deep: at the bottom, at its centre and off it, the
// sky view factor (the open solid angle over 2π, not cosine-weighted) is the opening's, black
// walls or grey.
TEST_F(RealPictures, SkyViewFactorInAWellIsTheOpeningsSolidAngleWhateverTheWallsReflect) {
  const double w = 10.0, z = 0.001;
  const std::vector<std::array<double, 2>> points = {{0, 0}, {3, -2}};
  for (const double depth_to_width : {0.5, 1.0, 2.0})
    for (const double reflectance : {0.0, 0.5}) {
      const double h = depth_to_width * w;
      std::string scene = fmt::format("void plastic wall\n0\n0\n5 {0} {0} {0} 0 0\n", reflectance);
      const double s = w / 2, corners[4][2] = {{-s, -s}, {s, -s}, {s, s}, {-s, s}};
      for (int i = 0; i < 4; ++i) {
        const double* a = corners[i];
        const double* b = corners[(i + 1) % 4];
        scene += fmt::format("wall polygon side{}\n0\n0\n12 {} {} 0 {} {} 0 {} {} {} {} {} {}\n", i, a[0], a[1], b[0],
                             b[1], b[0], b[1], h, a[0], a[1], h);
      }
      write_file(tmp() / "well.rad", scene);
      ctx->project()["scene_files"] = {(tmp() / "well.rad").string()};
      std::string rows;
      for (const auto& [x, y] : points) rows += fmt::format("{} {} {} 0 0 1\n", x, y, z);
      ctx->set_surfaces(Json::array({sensors("well", rows, 2)}));
      domeview::svf(*ctx);
      const std::vector<double> percent = domeview::survey_percentages(ctx->surfaces().at(0)["survey"]);
      ASSERT_EQ(percent.size(), points.size());
      for (std::size_t i = 0; i < points.size(); ++i)
        EXPECT_NEAR(percent[i],
                    100 * opening_solid_angle(w, h - z, points[i][0], points[i][1]) / (2 * std::numbers::pi), 0.5)
            << "H/W " << depth_to_width << ", reflectance " << reflectance << ", sensor " << i;
    }
}

// A sensor 3 m under the middle of a 20 m x 20 m canopy on the grey ground: under clear glass it
// reads as closed as under an opaque roof, the sky outside the canopy alone, since the glass
// also reflects the lit ground, which outweighs the faint sky mark seen through it; an open
// sensor reads nearly 100.
TEST_F(RealPictures, SkyViewFactorUnderAGlassCanopyIsThatUnderAnOpaqueOne) {
  const double w = 20.0, h = 3.0, z = 0.001, x = -30, y = -30;
  const double outside_canopy = 100 * (1 - opening_solid_angle(w, h - z, 0, 0) / (2 * std::numbers::pi));
  struct Case {
    const char* name;
    const char* canopy;  // the canopy's material; none for the open sensor
    double low, high;    // the expected percentage
  };
  const std::vector<Case> cases = {
      {"open", nullptr, 98.5, 100.0},
      {"opaque", "void plastic roof\n0\n0\n5 0.5 0.5 0.5 0 0\n", outside_canopy - 1, outside_canopy + 1},
      {"glass", "void glass roof\n0\n0\n3 0.96 0.96 0.96\n", outside_canopy - 1, outside_canopy + 1},
  };
  for (const Case& c : cases) {
    std::string scene = read_file(fixture("radiance/scene.rad"));
    if (c.canopy)
      scene +=
          fmt::format("{}roof polygon canopy\n0\n0\n12 {} {} {h} {} {} {h} {} {} {h} {} {} {h}\n", c.canopy, x - w / 2,
                      y - w / 2, x + w / 2, y - w / 2, x + w / 2, y + w / 2, x - w / 2, y + w / 2, fmt::arg("h", h));
    write_file(tmp() / "canopy.rad", scene);
    ctx->project()["scene_files"] = {(tmp() / "canopy.rad").string()};
    ctx->set_surfaces(Json::array({sensors(c.name, fmt::format("{} {} {} 0 0 1\n", x, y, z), 1)}));
    domeview::svf(*ctx);
    const std::vector<double> percent = domeview::survey_percentages(ctx->surfaces().at(0)["survey"]);
    ASSERT_EQ(percent.size(), 1u) << c.name;
    EXPECT_GE(percent[0], c.low) << c.name;
    EXPECT_LE(percent[0], c.high) << c.name;
  }
}

// The irradiance of one RGBE pixel's green channel.
double green(const std::string& pixel) {
  const auto e = static_cast<unsigned char>(pixel[3]);
  if (e == 0) return 0.0;
  return (static_cast<unsigned char>(pixel[1]) + 0.5) * std::ldexp(1.0, e - 136);
}

// The recorded raster: four points 20 m south of the wall, three 0.5 m north of it, and a last
// one with the zero direction, 0.8 m above the ground, facing up.
std::vector<double> picture_of_recorded_raster(Ctx& ctx, const Json& sky, const std::string& parameters) {
  ctx.project()["sky"] = sky;
  ctx["calculation"] = {{"parameters", parameters}};
  write_file(fs::path(ctx.tmp()) / "court_continual.pts", read_file(fixture("radiance/illum_rtrace/stdin")));
  ctx.set_surfaces(Json::array({{{"surface_name", "court"},
                                 {"sensor_file", "court_continual.pts"},
                                 {"num_of_sensors", 8},
                                 {"resolution", {4, 2}}}}));
  luxpic::illum(ctx);
  const fs::path picture = fs::path(ctx.tmp()) / ctx.surfaces().at(0)["report"].get<std::string>();
  EXPECT_EQ(picture_fault(picture.string(), 4, 2), "");
  const std::string bytes = read_file(picture);
  std::vector<double> values;
  for (std::size_t i = bytes.size() - 32; i < bytes.size(); i += 4) values.push_back(green(bytes.substr(i, 4)));
  return values;
}

TEST_F(RealPictures, IlluminanceOfTheRecordedRasterUnderTheOvercastSky) {
  // 10000 lux diffuse horizontal: 55.87 W/m2 on an open horizontal sensor.
  const std::vector<double> w = picture_of_recorded_raster(
      *ctx,
      {{"date", {2017, 6, 21, 12, 0}}, {"sky_type", "overcast"}, {"diffuse_horizontal_illuminance", 10000}},
      "-ab 2 -ad 256");
  ASSERT_EQ(w.size(), 8u);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(w[i], 55.87, 0.15 * 55.87) << "open sensor " << i;
  for (int i = 4; i < 7; ++i) {
    EXPECT_LT(w[i], 0.85 * w[0]) << "sensor " << i << " north of the wall";
    EXPECT_GT(w[i], 0.25 * w[0]) << "sensor " << i << " north of the wall";
  }
  EXPECT_EQ(w[7], 0.0);  // the zero direction
  EXPECT_FALSE(fs::exists(tmp() / "court_continual.pts"));
}

TEST_F(RealPictures, UnderTheSunOnlyTheDirectLightCountsAndTheWallShadesItsNorthSide) {
  // At noon on 21 June the sun stands about 64° high in the south: a 3 m wall shades about
  // 1.5 m of ground north of it.
  const std::vector<double> w =
      picture_of_recorded_raster(*ctx, {{"date", {2017, 6, 21, 12, 0}}, {"sky_type", "sunny"}}, "-w -ab 0");
  ASSERT_EQ(w.size(), 8u);
  for (int i = 0; i < 4; ++i) EXPECT_GT(w[i], 100.0) << "open sensor " << i;
  for (int i = 4; i < 8; ++i) EXPECT_EQ(w[i], 0.0) << "sensor " << i;
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
