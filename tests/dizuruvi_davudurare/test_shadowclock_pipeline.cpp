// The sun-exposure worker with rtrace beside it: the rays streamed to rtrace and its answers
// turned into the survey as they come give the same ray, shading and survey files and the same
// cache entries as writing, tracing and reading one after the other (recorded in
// fixtures/sun_pipeline); the entries are the files themselves; an rtrace that dies in the
// middle of the stream caches nothing of its answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "karvo/dizuruvi_davudurare/shadowclock.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/climafile.hpp"
#include "karvo/utils/misckit.hpp"
#include "support/fake_radiance.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::dizuruvi_davudurare {
namespace {

using testing::FakeRadiance;
using testing::fixture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using utils::Ctx;
using utils::Report;

// Entry names of the recorded run: the ray file, the shading file, the survey as zip and as text.
constexpr const char* RAY_ENTRY = "fb148a149e606433e0692327663c9e69849e9fc9810a058e6601d6b7334c2bdc";
constexpr const char* SHADING_ENTRY = "faa76bfd7f4c68008c0a1f01a38ac27845abc4f21db9e7408a8a0be474135744";
constexpr const char* ZIP_ENTRY = "d91313c5a35ed9298294a355912cf4099bda85c8552bf4d1ac6b6fa12ada9dea";
constexpr const char* TEXT_ENTRY = "3c6d0d46ea14c8ec1935980593fa2e97cbc7a78cd085cf017d49d8df98d1f514";

class SunPipeline : public ::testing::Test {
 protected:
  SunPipeline() { make_context(1, true); }

  void make_context(int caching, bool zip) {
    ctx = Ctx(Json{{"prefered_tmp", (dir / "top").string()},
                   {"env_raybin", fake.bin().string()},
                   {"env_raylib", fake.lib().string()},
                   {"wdata_print", "weather-1"},
                   {"octree_print", "octree-1"},
                   {"pref", Json{{"caching_nb", caching}, {"zip_details", zip}}}});
    fs::create_directories(tmp());
    write_file(tmp() / "facade_sensors.pts", read_file(fixture("sun_pipeline/facade_sensors.pts")));
    // Two days of June with weak-sun hours among them, and a day of December.
    utils::Weather weather;
    weather.latitude = 49.5;
    weather.longitude = -8.55;
    weather.tz = 1;
    for (int day : {20, 21})
      for (int h = 4; h < 21; ++h) weather.lines.emplace_back(6, day, h + 0.5, h % 5 == 0 ? 90 : 700 + 10 * h, 100 + h);
    for (int h = 8; h < 17; ++h) weather.lines.emplace_back(12, 21, h + 0.5, 400, 50);
    weather.dump_full_climate((tmp() / plugin::WEAPK).string());
  }

  fs::path tmp() const { return ctx.tmp(); }

  Report run() {
    Ctx copy = ctx;
    return calculate_surface(copy, item);
  }

  // The cache entries on disk by name.
  std::vector<fs::path> entries() const {
    std::vector<fs::path> found;
    if (!fs::exists(dir / "top" / "cache")) return found;
    for (const auto& e : fs::recursive_directory_iterator(dir / "top" / "cache"))
      if (e.is_regular_file() && e.path().filename().string().size() == 64) found.push_back(e.path());
    std::sort(found.begin(), found.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return found;
  }
  fs::path entry(const std::string& name) const {
    for (const fs::path& path : entries())
      if (path.filename() == name) return path;
    return {};
  }

  // No part file and no temporary is left in the working folder.
  void expect_no_leftovers() const {
    for (const auto& e : fs::directory_iterator(tmp())) {
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(name.ends_with(".part") || name.ends_with(".tmp")) << name;
    }
  }

  TempDir dir;
  FakeRadiance fake;
  Ctx ctx;
  Json item = {{"surface_name", "facade"}, {"sensor_file", "facade_sensors.pts"}, {"num_of_sensors", 6}};
};

TEST_F(SunPipeline, SameFilesAndEntriesAsOneStepAfterTheOther) {
  const struct {
    const char* name;
    int caching;
    bool zip;
    std::vector<std::string> cache_buf;
  } cases[] = {
      {"zip", 1, true, {RAY_ENTRY, SHADING_ENTRY, ZIP_ENTRY}},
      {"text", 1, false, {RAY_ENTRY, SHADING_ENTRY, TEXT_ENTRY}},
      {"without the cache", 0, true, {}},
  };
  fake.on("rtrace").any_call().stdout_file(fixture("sun_pipeline/answers.txt"));
  const std::string rays = read_file(fixture("sun_pipeline/facade_sensors_long.txt"));
  const std::string answers = read_file(fixture("sun_pipeline/answers.txt"));
  const std::string survey = read_file(fixture("sun_pipeline/facade_sunexposure.txt"));
  std::size_t calls = 0;
  for (const auto& c : cases) {
    fs::remove_all(dir / "top");
    make_context(c.caching, c.zip);
    const Report report = run();
    ASSERT_FALSE(report.error) << c.name << ": " << ::testing::PrintToString(report.infos);
    EXPECT_EQ(report.infos, std::vector<std::string>{"Surface: facade"}) << c.name;
    EXPECT_EQ(report.cache_buf, c.cache_buf) << c.name;
    EXPECT_EQ(report.value["steps"], Json::array({"facade_shading.txt", "facade_sensors_long.txt"})) << c.name;
    EXPECT_EQ(fake.calls("rtrace").at(calls++).input, rays) << c.name << ": the rays went to rtrace whole";

    EXPECT_EQ(read_file(tmp() / "facade_sensors_long.txt"), rays) << c.name;
    EXPECT_EQ(read_file(tmp() / "facade_shading.txt"), answers) << c.name;
    EXPECT_EQ(read_file(tmp() / "facade_sunexposure.txt"), survey) << c.name;
    if (c.zip) {
      // What zip_file makes of the survey, which keeps its time.
      utils::zip_file((tmp() / "facade_sunexposure.txt").string(), (dir / "expected.zip").string());
      EXPECT_EQ(read_file(tmp() / "facade_sunexposure.zip"), read_file(dir / "expected.zip")) << c.name;
    }
    // Each entry is its file, linked rather than copied.
    ASSERT_EQ(entries().size(), c.cache_buf.size()) << c.name;
    const char* survey_file = c.zip ? "facade_sunexposure.zip" : "facade_sunexposure.txt";
    const std::vector<std::string> files = {"facade_sensors_long.txt", "facade_shading.txt", survey_file};
    for (std::size_t k = 0; k < c.cache_buf.size(); ++k)
      EXPECT_TRUE(fs::equivalent(entry(c.cache_buf[k]), tmp() / files[k])) << c.name << ": " << files[k];
    expect_no_leftovers();
  }
}

// The other ways through the cache give the same files: the ray file found and rtrace reading
// it, then the survey found beside fresh answers, then everything found.
TEST_F(SunPipeline, SameFilesWhateverTheCacheHolds) {
  fake.on("rtrace").any_call().stdout_file(fixture("sun_pipeline/answers.txt"));
  ASSERT_FALSE(run().error);
  const struct {
    const char* name;
    std::vector<std::string> removed;
    std::vector<std::string> cache_buf;
    std::size_t traced;
  } cases[] = {
      {"ray file found", {SHADING_ENTRY, ZIP_ENTRY}, {RAY_ENTRY, SHADING_ENTRY, ZIP_ENTRY}, 2},
      {"survey found", {RAY_ENTRY, SHADING_ENTRY}, {RAY_ENTRY, SHADING_ENTRY, ZIP_ENTRY}, 3},
      {"everything found", {}, {RAY_ENTRY, SHADING_ENTRY, SHADING_ENTRY, ZIP_ENTRY}, 3},
  };
  for (const auto& c : cases) {
    for (const std::string& name : c.removed) fs::remove(entry(name));
    for (const char* file : {"facade_sensors_long.txt", "facade_shading.txt", "facade_sunexposure.txt"})
      fs::remove(tmp() / file);
    const Report report = run();
    ASSERT_FALSE(report.error) << c.name << ": " << ::testing::PrintToString(report.infos);
    EXPECT_EQ(report.cache_buf, c.cache_buf) << c.name;
    EXPECT_EQ(fake.calls("rtrace").size(), c.traced) << c.name;
    EXPECT_EQ(read_file(tmp() / "facade_sensors_long.txt"), read_file(fixture("sun_pipeline/facade_sensors_long.txt")))
        << c.name;
    EXPECT_EQ(read_file(tmp() / "facade_shading.txt"), read_file(fixture("sun_pipeline/answers.txt"))) << c.name;
    EXPECT_EQ(read_file(tmp() / "facade_sunexposure.txt"), read_file(fixture("sun_pipeline/facade_sunexposure.txt")))
        << c.name;
    EXPECT_EQ(entries().size(), 3u) << c.name;
    expect_no_leftovers();
  }
}

// rtrace dies after two answers while megabytes of rays still wait for it: the surface fails,
// the ray file is complete and stored as before, and nothing of the answers is cached; a survey
// and its zip of an earlier run stay as they were.
TEST_F(SunPipeline, AnRtraceThatDiesMidStreamCachesNothingOfItsAnswers) {
  std::string sensors = "# a wall of 2400 sensors\n";
  for (int i = 0; i < 60; ++i)
    for (int j = 0; j < 40; ++j) sensors += std::to_string(0.25 * i) + " 0.0 " + std::to_string(0.25 * j) + " 0 -1 0\n";
  write_file(tmp() / "facade_sensors.pts", sensors);
  item["num_of_sensors"] = 2400;
  write_file(tmp() / "facade_sunexposure.txt", "an earlier survey\n");
  write_file(tmp() / "facade_sunexposure.zip", "an earlier zip");
  fake.on("rtrace").call(0).no_stdin().stdout_text("1\n1\n").signal(9);

  const Report failed = run();
  ASSERT_TRUE(failed.error);
  const std::size_t rays =
      write_ray_file((dir / "rays.txt").string(), surface_values((tmp() / "facade_sensors.pts").string()),
                     utils::load_full_climate((tmp() / plugin::WEAPK).string()), 120.0);
  ASSERT_GT(fs::file_size(dir / "rays.txt"), std::uintmax_t{2} << 20) << "the rays must outgrow the pipe's buffer";
  EXPECT_NE(failed.infos.back().find("was ended by signal 9 and answered 2 of " + std::to_string(rays) + " rays"),
            std::string::npos)
      << failed.infos.back();
  EXPECT_EQ(read_file(tmp() / "facade_sensors_long.txt"), read_file(dir / "rays.txt"));
  ASSERT_EQ(failed.cache_buf.size(), 1u);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_TRUE(fs::equivalent(entries()[0], tmp() / "facade_sensors_long.txt"));
  EXPECT_EQ(read_file(tmp() / "facade_sunexposure.txt"), "an earlier survey\n");
  EXPECT_EQ(read_file(tmp() / "facade_sunexposure.zip"), "an earlier zip");
  EXPECT_FALSE(failed.value.contains("survey"));
  expect_no_leftovers();
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
