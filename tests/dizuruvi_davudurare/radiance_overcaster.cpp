// The daylight-factor worker with the real Radiance programs (KARVO_RADIANCE names the
// installation) over the fixtures' scene (a 100 m ground and a 3 m wall along y = 5) under the
// CIE overcast sky of 10000 lux: an open horizontal sensor gets the whole sky (1.0), one 0.5 m
// north of the wall loses the part of the sky the wall hides; and rcalc's expression itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "karvo/core/process.hpp"
#include "karvo/dizuruvi_davudurare/overcaster.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/misckit.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::dizuruvi_davudurare {
namespace {

using core::Json;
using testing::fixture;
using testing::TempDir;
using testing::write_file;

TEST(DaylightWithRadiance, ExpressionOfRcalc) {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  const std::string bin = (fs::path(radiance) / "bin").string();
  core::RunOptions options;
  options.input = core::InputBytes{"1 2 0.8 10 10 10\n"};
  const core::RunResult result = core::run(overcaster::rcalc_command(bin, 10000), options);
  ASSERT_TRUE(result.ok()) << result.err.at(0);
  EXPECT_EQ(result.out, "1\t2\t0.8\t0.179\n");
}

TEST(DaylightWithRadiance, OpenSensorAndSensorBesideAWall) {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  TempDir dir;
  utils::Ctx ctx(Json{{"prefered_tmp", dir.str()},
                      {"env_raybin", (fs::path(radiance) / "bin").string()},
                      {"env_raylib", (fs::path(radiance) / "lib").string()},
                      {"illum_param", "-ab 5 -av 0 0 0 -ad 1024 -as 512 -aa 0.1 -lw 2e-3"},
                      {"project", {{"sky", {{"diffuse_horizontal_illuminance", 10000}}}}},
                      {"pref", Json::object()}});
  fs::create_directories(ctx.tmp());
  core::RunOptions options;
  options.env = utils::process_environment(ctx);
  options.output = core::OutputFile{fs::path(ctx.tmp()) / plugin::OCTREE};
  const core::RunResult oconv = core::run(
      {(fs::path(radiance) / "bin" / "oconv").string(),
       {fixture("radiance/scene.rad").string(), fixture("radiance/illu_sky.rad").string()}},
      options);
  ASSERT_TRUE(oconv.ok()) << oconv.err.at(0);
  write_file(fs::path(ctx.tmp()) / "s_sensors.pts", "# two sensors\n0 -20 0.8 0 0 1\n0 5.5 0.8 0 0 1\n");

  const utils::Report report = overcaster::calculate_surface(
      ctx, Json{{"surface_name", "s"}, {"sensor_file", "s_sensors.pts"}, {"num_of_sensors", 2}});
  ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);
  const std::vector<double> df = overcaster::df_values((fs::path(ctx.tmp()) / "s_df.txt").string());
  ASSERT_EQ(df.size(), 2u);
  EXPECT_NEAR(df[0], 1.0, 0.03) << "the whole sky";
  // A uniform sky would lose the wall's view factor, (1 - d / sqrt(d^2 + h^2)) / 2 = 0.39 for
  // d = 0.5 m and h = 2.2 m above the sensor; the overcast sky is darker near the horizon, where
  // the wall stands, so less is lost; the wall's reflection adds a little.
  EXPECT_GT(df[1], 1 - 0.39);
  EXPECT_LT(df[1], 0.9);
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
