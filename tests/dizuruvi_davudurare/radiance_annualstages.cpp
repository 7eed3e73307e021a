// The annual illuminance worker with the real Radiance programs (KARVO_RADIANCE names the
// installation) on the fixtures' scene, a ground and a wall facing south: the survey of an
// open sensor and of two sensors in the wall's shadow over three summer hours, against the
// sky's horizontal irradiance and against the recorded answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"
#include "karvo/dizuruvi_davudurare/yearlight.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/climafile.hpp"
#include "recorded_weather.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::dizuruvi_davudurare {
namespace {

using testing::fixture;
using testing::read_file;
using testing::write_file;

std::vector<std::vector<double>> rows_of(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    rows.emplace_back();
    for (double v; fields >> v;) rows.back().push_back(v);
  }
  return rows;
}

TEST(RealAnnualIlluminance, OpenAndShadedSensorsOverThreeSummerHours) {
  const char* root = std::getenv("KARVO_RADIANCE");
  if (!root || !*root) GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  testing::TempDir dir;
  utils::Ctx ctx(Json{{"prefered_tmp", (dir / "top").string()},
                      {"env_raybin", (fs::path(root) / "bin").string()},
                      {"env_raylib", (fs::path(root) / "lib").string()},
                      {"used_north_angle", 0.0},
                      {"calculation", {{"parameters", "-ab 3 -ad 4096 -lw 1e-4"}}},
                      {"pref", {{"caching_nb", 1}, {"sky_subdivision", 1}}},  // the recording's sky
                      {"project",
                       {{"location", "Mannheim"},
                        {"latitude", 49.52},
                        {"longitude", 8.55},
                        {"tz", 60},
                        {"scene_files", {fixture("radiance/scene.rad").string()}}}}});
  const fs::path tmp = ctx.tmp();
  fs::create_directories(tmp);
  ctx["cache_idx"] = (dir / "top" / "run.idx").string();
  write_recorded_weather(tmp);
  ctx["wdata_print"] = "weather";
  create_sky_matrix(ctx);
  create_sky_glow(ctx);
  create_octree_mat(ctx);
  // The open sensor, one 0.5 m and one 1.5 m north of the wall.
  write_file(tmp / "court_sensors.pts",
             "# court\n0 -20 0.8 0 0 1\n0 5.5 0.8 0 0 1\n0 6.5 0.8 0 0 1\n");
  const Json item = {{"surface_name", "court"}, {"sensor_file", "court_sensors.pts"}, {"num_of_sensors", 3}};

  utils::Ctx copy = ctx;
  const utils::Report report = yearlight::calculate_surface(copy, item);
  ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);
  const auto survey = rows_of(read_file(tmp / "court_DA_illu.txt"));
  const auto recorded = rows_of(read_file(fixture("radiance/ill_rcollate/stdout")));
  const std::vector<utils::FullLine> moments = utils::load_full_climate((tmp / plugin::WEAPK).string());
  ASSERT_EQ(survey.size(), 3u);
  for (std::size_t t = 0; t < 3; ++t) {
    ASSERT_EQ(survey[t].size(), 8u);
    EXPECT_EQ(survey[t][2], moments[t].hour);
    // The open sensor sees the sky's horizontal irradiance at about 100 lm/W.
    const double horizontal = moments[t].direct * std::sin(moments[t].altitude) + moments[t].diffuse;
    EXPECT_GT(survey[t][5], 80 * horizontal) << t;
    EXPECT_LT(survey[t][5], 130 * horizontal) << t;
    // Within the Monte Carlo spread of the recording, itself one draw: the shaded sensors, lit
    // by the sky alone, spread by up to 12 % from run to run, the open one by 5 %.
    for (std::size_t s = 0; s < 3; ++s) {
      const double spread = s == 0 ? 0.1 : 0.2;
      EXPECT_NEAR(survey[t][5 + s], recorded[t][s], spread * recorded[t][s]) << t << " " << s;
    }
  }
  // At noon the sun is due south: the wall shades the sensor behind it from the direct light.
  EXPECT_LT(survey[1][6], 0.25 * survey[1][5]);
  EXPECT_LT(survey[1][6], survey[1][7]);

  // A second worker finds the three stages.
  utils::Ctx again = ctx;
  const utils::Report second = yearlight::calculate_surface(again, item);
  ASSERT_FALSE(second.error);
  EXPECT_TRUE(second.cache);
  EXPECT_EQ(rows_of(read_file(tmp / "court_DA_illu.txt")), survey);
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
