// The sun-exposure run `se` with the real scene and sky builders and the process pool, against
// the fake Radiance: north angle, the weather builder per calculation code, the ordering, the
// results taken back into the context and the cache index, and a failing surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "karvo/dizuruvi_davudurare/shadowclock.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/caching.hpp"
#include "support/fake_radiance.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::dizuruvi_davudurare {
namespace {

using testing::FakeRadiance;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using utils::Ctx;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

Json sensor_record(const std::string& name, int count) {
  return {{"surface_name", name}, {"sensor_file", name + "_sensors.pts"}, {"num_of_sensors", count}};
}

class SunRun : public ::testing::Test {
 protected:
  // A clear-sky run over three midday hours of midsummer in Mannheim, two roofs with sensors and
  // one surface without.
  SunRun() {
    ctx = Ctx(Json{
        {"prefered_tmp", (dir / "top").string()},
        {"env_raybin", fake.bin().string()},
        {"env_raylib", fake.lib().string()},
        {"long_name", "Sun exposure"},
        {"values_to_calculate", plugin::SECLEARHR},
        {"project",
         {{"latitude", 49.5},
          {"longitude", 8.55},
          {"tz", 60},
          {"scene_files", Json::array({(dir / "scene.rad").string()})}}},
        {"scale", {{"start_date", {2017, 6, 21, 11, 0}}, {"actual_end_date", {2017, 6, 21, 13, 0}}, {"time_step", 60}}},
        {"pref", {{"num_threads", 2}, {"caching_nb", 1}}}});
    ctx.info_clear();
    fs::create_directories(ctx.tmp());
    write_file(dir / "scene.rad", "void plastic grey 0 0 5 .5 .5 .5 0 0\n");
    write_file(fs::path(ctx.tmp()) / "small_sensors.pts", "# small\n0 0 0.01 0 0 1\n1 0 0.01 0 0 1\n");
    write_file(fs::path(ctx.tmp()) / "large_sensors.pts", "# large\n0 0 0.01 0 0 1\n1 0 0.01 0 0 1\n2 0 0.01 0 0 1\n");
    ctx.set_surfaces(Json::array({sensor_record("small", 2), sensor_record("none", 0), sensor_record("large", 3)}));
    ctx.at("surfaces")[1]["sensor_file"] = "";
    fake.on("oconv").any_call().stdout_text("octree\n");
    fake.on("rtrace").any_call().line_per_input("1 1 1");
  }

  std::vector<std::string> log() const { return ctx.at("log_text").get<std::vector<std::string>>(); }
  bool logged(const std::string& text) const {
    const std::vector<std::string> lines = log();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  TempDir dir;
  FakeRadiance fake;
  Ctx ctx;
};

TEST_F(SunRun, SurfacesGetTheirSurveysAndTheCacheIndexTheEntries) {
  utils::set_cache_index(ctx);
  se(ctx);

  EXPECT_EQ(ctx.at("used_north_angle"), 0.0);
  EXPECT_TRUE(logged("North angle for Y axis in degrees: 0.0"));
  EXPECT_TRUE(logged("Calculate Sun exposure for surfaces"));
  EXPECT_FALSE(ctx.contains("wdata_print"));
  EXPECT_FALSE(ctx.contains("octree_print"));
  EXPECT_TRUE(ctx.at("target_ok").is_null());
  EXPECT_TRUE(ctx.at("cache_buffer").is_null());

  // The surfaces with sensors, largest first, each with its survey.
  const Json& surfaces = ctx.surfaces();
  ASSERT_EQ(surfaces.size(), 2u);
  EXPECT_EQ(surfaces[0]["surface_name"], "large");
  EXPECT_EQ(surfaces[1]["surface_name"], "small");
  for (const Json& surface : surfaces) {
    const std::string name = surface["surface_name"].get<std::string>();
    EXPECT_EQ(surface["survey"], name + "_sunexposure.txt");
    EXPECT_EQ(surface["survey_zip"], name + "_sunexposure.zip");
    EXPECT_TRUE(surface.contains("survey_print"));
  }
  // The header, then the sunlit hours from 11:00 to the end, each with a 1 per sensor.
  const std::vector<std::string> survey = split_lines(read_file(fs::path(ctx.tmp()) / "small_sunexposure.txt"));
  ASSERT_EQ(survey.size(), 3u);
  EXPECT_EQ(survey[0], "# small");
  EXPECT_EQ(survey[1].rfind("6 21 11.000 200 200 ", 0), 0u) << survey[1];
  EXPECT_EQ(survey[2].rfind("6 21 12.000 200 200 ", 0), 0u) << survey[2];
  EXPECT_EQ(survey[2].substr(survey[2].size() - 5), " 1 1 ");

  // The octree holds the scene and the sun sky.
  const auto oconv = fake.calls("oconv");
  ASSERT_EQ(oconv.size(), 1u);
  EXPECT_EQ(oconv[0].args.back(), (fs::path(ctx.tmp()) / ctx.at("sky").get<std::string>()).string());

  // Ray file, shading file and survey of both surfaces, recorded in the run's index.
  const std::vector<std::string> index = utils::loads(read_file(ctx.at("cache_idx").get<std::string>()));
  EXPECT_EQ(index.size(), 6u);
  EXPECT_NE(std::find(index.begin(), index.end(), surfaces[1]["survey_print"].get<std::string>()), index.end());
}

TEST_F(SunRun, NorthAngle) {
  const struct {
    Json use;  // the preference, null when absent
    Json angle;
    const char* line;
    Json used;
  } cases[] = {
      {nullptr, 25, "North angle for Y axis in degrees: 25", 25},
      {true, 12.5, "North angle for Y axis in degrees: 12.5", 12.5},
      {false, 25, "North angle for Y axis not used", 0.0},
  };
  ctx["pref"]["caching_nb"] = 0;
  for (const auto& c : cases) {
    Ctx run = ctx;
    if (!c.use.is_null()) run["pref"]["use_north_angle"] = c.use;
    run["north_angle"] = c.angle;
    se(run);
    const auto lines = run.at("log_text").get<std::vector<std::string>>();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(c.line) != std::string::npos; }),
              lines.end())
        << c.line;
    EXPECT_EQ(run.at("used_north_angle"), c.used) << c.line;
  }
}

// Each code has its own weather builder; their first requirements tell them apart. A builder's
// failure comes before any worker.
TEST_F(SunRun, CalculationCodeChoosesTheWeatherBuilder) {
  const struct {
    Json code;
    const char* message;  // nullptr: the run succeeds
  } cases[] = {
      {plugin::SECLEARHR, nullptr},
      {plugin::S65, nullptr},
      {plugin::SECLEAR, "The scale section has no '"},  // the daily window
      {plugin::SECLEAROCC, "The scale section has no '"},
      {plugin::SECLEARCOM, "No schedule in the preference complex_period"},
      {plugin::SE, "Weather file not defined."},
      {nullptr, "Weather file not defined."},
  };
  ctx["pref"]["caching_nb"] = 0;
  std::size_t traced = 0;
  for (const auto& c : cases) {
    Ctx run = ctx;
    if (c.code.is_null()) {
      run.erase("values_to_calculate");
    } else {
      run["values_to_calculate"] = c.code;
    }
    if (!c.message) {
      se(run);
      traced += 2;
    } else {
      try {
        se(run);
        ADD_FAILURE() << c.code << ": no error";
      } catch (const plugin::KarvoException& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.code << ": " << e.what();
      }
    }
    EXPECT_EQ(fake.calls("rtrace").size(), traced) << c.code;
  }
}

TEST_F(SunRun, AFailingSurfaceFailsTheRunAndKeepsTheFingerprints) {
  write_file(fs::path(ctx.tmp()) / "small_sensors.pts", "0 0 not-a-number 0 0 1\n");
  try {
    se(ctx);
    ADD_FAILURE() << "no error";
  } catch (const plugin::KarvoException& e) {
    EXPECT_EQ(std::string(e.what()), "Error in pool_function (calculate_surface), see log for trace.");
  }
  EXPECT_TRUE(ctx.contains("wdata_print"));
  EXPECT_TRUE(ctx.contains("octree_print"));
  EXPECT_TRUE(ctx.at("target_ok").is_null());
  EXPECT_TRUE(logged("Surface: large"));
  EXPECT_TRUE(logged("'not-a-number' is not a number"));
}

TEST_F(SunRun, NoSurfaceLeavesTheIndexAlone) {
  ctx.set_surfaces(Json::array());
  se(ctx);  // no cache_idx: the empty buffer is not recorded
  EXPECT_EQ(ctx.surfaces(), Json::array());
  EXPECT_TRUE(fake.calls("rtrace").empty());
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
