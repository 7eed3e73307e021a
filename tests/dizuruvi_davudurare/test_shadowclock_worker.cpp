// The sun-exposure worker against the fake Radiance: the ray file and the rtrace call, the
// reading of recorded answers, the survey and its zip, the skip rules, the result cache, and
// rtrace's failures, which fail the surface and are never cached.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "karvo/dizuruvi_davudurare/shadowclock.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"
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
using utils::FullLine;
using utils::Report;
using utils::WLine;

constexpr double DEG = std::numbers::pi / 180;

// A roof of two sensors; the second sensor row's normal is never read.
constexpr const char* ROOF_SENSORS =
    "# surface roof\n"
    "# sensors 2\n"
    "1.0 2.0 0.01 0 0 1\n"
    "3.0 2.0 0.01 0 0 1\n";

// Five sensors at the points of the recorded rtrace answer (north of a wall, and beside it).
constexpr const char* RECORDED_SENSORS =
    "# recorded\n"
    "0 0 0.01 0 0 1\n"
    "0 6 0.01 0 0 1\n"
    "0 7 0.01 0 0 1\n"
    "0 9 0.01 0 0 1\n"
    "-6 6 0.01 0 0 1\n";

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

class SunWorker : public ::testing::Test {
 protected:
  // The context puts its working folder tmp under the top folder.
  SunWorker() {
    ctx = Ctx(Json{{"prefered_tmp", (dir / "top").string()},
                   {"env_raybin", fake.bin().string()},
                   {"env_raylib", fake.lib().string()},
                   {"wdata_print", "weather-1"},
                   {"octree_print", "octree-1"},
                   {"pref", Json::object()}});
    fs::create_directories(tmp());
  }

  std::string tmp() const { return ctx.tmp(); }
  std::string in_tmp(const std::string& name) const { return (fs::path(tmp()) / name).string(); }

  void sensors(const std::string& text) { write_file(in_tmp("roof_sensors.pts"), text); }

  // The weather record of Mannheim for these rows; returns the moments as the worker reads them.
  std::vector<FullLine> weather(const std::vector<WLine>& rows) {
    utils::Weather record;
    record.latitude = 49.5;
    record.longitude = -8.55;  // west positive
    record.tz = 1;
    record.lines = rows;
    record.dump_full_climate(in_tmp(plugin::WEAPK));
    return utils::load_full_climate(in_tmp(plugin::WEAPK));
  }

  // A midsummer noon with enough direct light, a night hour and a weak-sun hour.
  std::vector<FullLine> summer_day() {
    return weather({WLine(6, 21, 12.5, 800, 100), WLine(6, 21, 23.5, 0, 0), WLine(6, 21, 16.5, 100, 50)});
  }

  // The worker on a fresh copy of the context, as the pool gives it.
  Report run() {
    Ctx copy = ctx;
    return calculate_surface(copy, item);
  }

  void set_pref(const std::string& key, const Json& value) { ctx["pref"][key] = value; }

  // Cache entries on disk, their names.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    const fs::path cache = dir / "top" / "cache";
    if (!fs::exists(cache)) return names;
    for (const auto& e : fs::recursive_directory_iterator(cache)) {
      if (e.is_regular_file() && e.path().extension() != ".check") names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  void remove_entry(const std::string& name) const {
    for (const auto& e : fs::recursive_directory_iterator(dir / "top" / "cache")) {
      if (e.path().filename() == name) {
        fs::remove(e.path());
        return;
      }
    }
    ADD_FAILURE() << "no cache entry " << name;
  }

  TempDir dir;
  FakeRadiance fake;
  Ctx ctx;
  Json item = {{"surface_name", "roof"}, {"sensor_file", "roof_sensors.pts"}, {"num_of_sensors", 2}};
};

// ---------------------------------------------------------------------------------------------
// Ray file and rtrace call

TEST_F(SunWorker, RaysOfTheSunlitFacingMomentsAndTheRtraceCall) {
  write_file(in_tmp("roof_sensors.pts"), "# facade\n1.0 0.0 0.5 0 -1 0\n2.25 0.0 1.5 0 -1 0\n");
  const std::vector<FullLine> moments = {
      {6, 21, 12.0, 45 * DEG, 0.0, 800, 100},               // south, facing
      {6, 21, 13.0, 30 * DEG, std::numbers::pi, 800, 100},  // north, behind the facade
      {6, 21, 4.0, 0.0, 0.0, 800, 100},                     // on the horizon
      {6, 21, 14.0, 50 * DEG, 40 * DEG, 119, 100},          // too weak
      {6, 21, 15.0, 30 * DEG, -45 * DEG, 120, 100},         // south-east, just strong enough
  };
  fake.on("rtrace").any_call().line_per_input("1 1 1");
  Report report;
  const auto shading = shading_status(ctx, item, moments, report);

  const std::string rays =
      "1.000 0.000 0.500 -0.000000 -0.707107 0.707107\n"
      "2.250 0.000 1.500 -0.000000 -0.707107 0.707107\n"
      "1.000 0.000 0.500 0.612372 -0.612372 0.500000\n"
      "2.250 0.000 1.500 0.612372 -0.612372 0.500000\n";
  EXPECT_EQ(read_file(in_tmp("roof_sensors_long.txt")), rays);
  const auto calls = fake.calls("rtrace");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-ab", "0", "-w", "-h", in_tmp(plugin::OCTREE)}));
  EXPECT_EQ(calls[0].input, rays);
  EXPECT_EQ(calls[0].path, fake.search_path());
  EXPECT_EQ(calls[0].raypath, fake.library_path());
  EXPECT_EQ(calls[0].tmp, tmp());
  EXPECT_EQ(calls[0].temp, tmp());

  ASSERT_TRUE(shading.has_value());
  EXPECT_EQ(*shading, in_tmp("roof_shading.txt"));
  EXPECT_EQ(read_file(*shading), "1 1 1\n1 1 1\n1 1 1\n1 1 1\n");
  EXPECT_EQ(report.value["steps"], Json::array({"roof_shading.txt", "roof_sensors_long.txt"}));
  EXPECT_TRUE(report.infos.empty());
  EXPECT_TRUE(report.cache_buf.empty());
  EXPECT_FALSE(ctx.contains("shading_exposure_print"));
}

TEST_F(SunWorker, ErrorOutputOfASuccessfulRunIsLoggedAsOneEntry) {
  sensors(ROOF_SENSORS);
  // Error output with a byte that is no UTF-8.
  write_file(dir / "stderr", "rtrace: warning - first\nsecond caf\xe9\n");
  fake.on("rtrace").any_call().line_per_input("1").stderr_file(dir / "stderr");
  Report report;
  ASSERT_TRUE(shading_status(ctx, item, summer_day(), report).has_value());
  EXPECT_EQ(report.infos, (std::vector<std::string>{
                              "command: " + (fake.bin() / "rtrace").string() + " -ab 0 -w -h " + in_tmp(plugin::OCTREE),
                              "error: rtrace: warning - first\nsecond caf\\xe9\n"}));
}

// ---------------------------------------------------------------------------------------------
// Survey

TEST_F(SunWorker, SurveyOfARoof) {
  sensors(ROOF_SENSORS);
  const std::vector<FullLine> moments = summer_day();
  ASSERT_GT(moments[0].altitude, 60 * DEG);  // midsummer noon
  ASSERT_LT(moments[1].altitude, 0.0);       // night
  ASSERT_GT(moments[2].altitude, 0.0);       // afternoon, weak sun
  fake.on("rtrace").any_call().stdout_text("1.000000e+00\t1.000000e+00\t1.000000e+00\t\n0 0 0\n");

  const Report report = run();
  EXPECT_FALSE(report.error) << ::testing::PrintToString(report.infos);
  EXPECT_EQ(report.infos, std::vector<std::string>{"Surface: roof"});
  Json want = item;
  want["steps"] = Json::array({"roof_shading.txt", "roof_sensors_long.txt"});
  want["survey"] = "roof_sunexposure.txt";
  want["survey_zip"] = "roof_sunexposure.zip";
  EXPECT_EQ(report.value, want);
  EXPECT_FALSE(item.contains("survey"));

  const std::vector<std::string> lines = split(read_file(in_tmp("roof_sunexposure.txt")), '\n');
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "# surface roof");
  EXPECT_EQ(lines[1], "# sensors 2");
  // A roof's incident angle and vertical component are both the sun's zenith angle; the
  // horizontal component is the sun's azimuth (a vertical normal has azimuth 0).
  const std::vector<std::string> noon = split(lines[2], ' ');
  ASSERT_EQ(noon.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(noon.begin(), noon.begin() + 5),
            (std::vector<std::string>{"6", "21", "12.500", "800", "100"}));
  const double zenith = 90 - moments[0].altitude / DEG;
  EXPECT_NEAR(std::stod(noon[5]), zenith, 0.0051);
  EXPECT_NEAR(std::stod(noon[6]), zenith, 0.0051);
  EXPECT_NEAR(std::stod(noon[7]), moments[0].azimuth / DEG, 0.0051);
  EXPECT_EQ(noon[8] + " " + noon[9], "1 0");
  EXPECT_EQ(lines[2].back(), ' ');
  EXPECT_EQ(lines[3], "6 21 23.500 0 0 -1 -1 -1 0 0");
  EXPECT_EQ(lines[4], "6 21 16.500 100 50 -1 -1 -1 0 0");

  // The zip holds the survey under its own name.
  TempDir out;
  utils::unzip_file(in_tmp("roof_sunexposure.zip"), out.str());
  EXPECT_EQ(read_file(out / "roof_sunexposure.txt"), read_file(in_tmp("roof_sunexposure.txt")));
}

TEST_F(SunWorker, RecordedRtraceAnswer) {
  sensors(RECORDED_SENSORS);
  item["num_of_sensors"] = 5;
  weather({WLine(6, 21, 12.5, 800, 100)});
  fake.answer_from_fixture("rtrace", fixture("radiance/sun_rtrace"));
  const Report report = run();
  ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);
  const std::vector<std::string> lines = split(read_file(in_tmp("roof_sunexposure.txt")), '\n');
  ASSERT_EQ(lines.size(), 2u);
  // Reached, blocked 1 m and 2 m north of the wall, reached 4 m north and beside its end.
  EXPECT_EQ(lines[1].substr(lines[1].size() - 10), "1 0 0 1 1 ");
}

TEST_F(SunWorker, NoSunlitMomentGivesAnEmptyShadingFileAndASurvey) {
  sensors(ROOF_SENSORS);
  weather({WLine(12, 21, 23.5, 0, 0), WLine(6, 21, 12.5, 50, 300)});
  set_pref("caching_nb", 1);
  const Report report = run();
  ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);
  ASSERT_EQ(fake.calls("rtrace").size(), 1u);
  EXPECT_EQ(fake.calls("rtrace")[0].input, "");
  EXPECT_EQ(read_file(in_tmp("roof_shading.txt")), "");
  EXPECT_EQ(read_file(in_tmp("roof_sunexposure.txt")),
            "# surface roof\n# sensors 2\n12 21 23.500 0 0 -1 -1 -1 0 0\n6 21 12.500 50 300 -1 -1 -1 0 0\n");
  // Ray file, shading file and survey are all stored.
  EXPECT_EQ(report.cache_buf.size(), 3u);
  EXPECT_EQ(entries().size(), 3u);
}

TEST_F(SunWorker, WithoutZipOnlyTheText) {
  sensors(ROOF_SENSORS);
  summer_day();
  set_pref("zip_details", false);
  fake.on("rtrace").any_call().line_per_input("1");
  const Report report = run();
  ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);
  EXPECT_EQ(report.value["survey"], "roof_sunexposure.txt");
  EXPECT_FALSE(report.value.contains("survey_zip"));
  EXPECT_FALSE(report.value.contains("survey_print"));
  EXPECT_FALSE(fs::exists(in_tmp("roof_sunexposure.zip")));
}

// ---------------------------------------------------------------------------------------------
// Skips and failures of the worker

TEST_F(SunWorker, SkipsAndEarlyFailures) {
  const struct {
    const char* name;
    bool sensor_file, weather_file;
    Json count;
    bool error;
    std::vector<std::string> log;  // an entry ending in ":" matches any line that starts with it
  } cases[] = {
      {"no sensor file", false, true, 2, false, {"Surface: roof", "Warning: sensors not found, skip"}},
      {"no sensors", true, true, 0, false, {"Surface: roof", "Zero sensor for face, skip"}},
      {"neither", false, true, 0, false, {"Surface: roof", "Warning: sensors not found, skip"}},
      {"no count", true, true, nullptr, true, {"KeyError: num_of_sensors"}},
      {"no weather record", true, false, 2, true, {"Surface: roof", "OSError:"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(tmp());
    fs::create_directories(tmp());
    if (c.sensor_file) sensors(ROOF_SENSORS);
    if (c.weather_file) summer_day();
    item["num_of_sensors"] = c.count;
    if (c.count.is_null()) item.erase("num_of_sensors");
    const Report report = run();
    EXPECT_EQ(report.error, c.error) << c.name;
    ASSERT_EQ(report.infos.size(), c.log.size()) << c.name << ": " << ::testing::PrintToString(report.infos);
    for (std::size_t i = 0; i < c.log.size(); ++i) {
      const std::string& want = c.log[i];
      if (want.back() == ':') {
        EXPECT_EQ(report.infos[i].rfind(want, 0), 0u) << c.name << ": " << report.infos[i];
      } else {
        EXPECT_EQ(report.infos[i], want) << c.name;
      }
    }
    EXPECT_EQ(report.value, item) << c.name;
  }
  EXPECT_TRUE(fake.calls("rtrace").empty());
}

// rtrace's failures: the surface fails with its error output in the log, and neither the
// shading file nor a survey is cached; the answers of an rtrace that exits with an error or is
// ended leave an earlier shading file as it was; the next run traces again.
TEST_F(SunWorker, FailingRtraceFailsTheSurfaceAndIsNeverCached) {
  struct Case {
    const char* name;
    std::function<void(testing::FakeAnswer)> answer;
    const char* error_line;  // nullptr: no error output
    const char* reason;
  };
  const Case cases[] = {
      {"missing octree",
       [](testing::FakeAnswer a) {
         a.stdout_file(fixture("radiance/sun_rtrace_missing_octree/stdout"))
             .stderr_file(fixture("radiance/sun_rtrace_missing_octree/stderr"))
             .exit_code(2);
       },
       "error: rtrace: system - cannot open octree file \"missing.oct\": No such file or directory\n",
       "it exited with code 2 (\"rtrace: system - cannot open octree file \"missing.oct\": No such file or "
       "directory\") and answered 0 of 5 rays"},
      {"exit code with every answer", [](testing::FakeAnswer a) { a.line_per_input("1").exit_code(1); }, nullptr,
       "it exited with code 1 and answered 5 of 5 rays"},
      {"too few answers", [](testing::FakeAnswer a) { a.stdout_text("1\n1\n"); }, nullptr,
       "it exited with code 0 and answered 2 of 5 rays"},
      {"ended by a signal", [](testing::FakeAnswer a) { a.stdout_text("1\n").signal(9); }, nullptr,
       "it was ended by signal 9 and answered 1 of 5 rays"},
  };
  sensors(RECORDED_SENSORS);
  item["num_of_sensors"] = 5;
  weather({WLine(6, 21, 12.5, 800, 100)});
  set_pref("caching_nb", 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    c.answer(fake.on("rtrace").call(static_cast<int>(2 * i)));
    fake.on("rtrace").call(static_cast<int>(2 * i + 1)).line_per_input("1");
    fs::remove_all(dir / "top" / "cache");
    write_file(in_tmp("roof_shading.txt"), "an earlier shading file\n");

    const Report failed = run();
    EXPECT_TRUE(failed.error) << c.name;
    if (!std::string(c.reason).starts_with("it exited with code 0")) {
      EXPECT_EQ(read_file(in_tmp("roof_shading.txt")), "an earlier shading file\n") << c.name;
    }
    const std::vector<std::string>& log = failed.infos;
    ASSERT_GE(log.size(), 3u) << c.name;
    EXPECT_EQ(log[0], "Surface: roof");
    EXPECT_EQ(log[1], "command: " + (fake.bin() / "rtrace").string() + " -ab 0 -w -h " + in_tmp(plugin::OCTREE));
    std::size_t next = 2;
    if (c.error_line) {
      EXPECT_EQ(log[next++], c.error_line) << c.name;
    }
    ASSERT_EQ(log.size(), next + 1) << c.name << ": " << ::testing::PrintToString(log);
    EXPECT_EQ(log[next].rfind("KarvoException: rtrace failed for surface roof: ", 0), 0u) << log[next];
    EXPECT_NE(log[next].find(c.reason), std::string::npos) << log[next];
    EXPECT_FALSE(failed.value.contains("survey")) << c.name;
    EXPECT_FALSE(failed.value.contains("steps")) << c.name;
    EXPECT_EQ(failed.cache_buf.size(), 1u) << c.name << ": only the ray file";
    EXPECT_EQ(entries().size(), 1u) << c.name;

    const Report again = run();
    EXPECT_FALSE(again.error) << c.name << ": " << ::testing::PrintToString(again.infos);
    EXPECT_EQ(fake.calls("rtrace").size(), 2 * i + 2) << c.name << ": traced again";
  }
}

TEST_F(SunWorker, ShadingStatusChecksTheAnswersBeforeCaching) {
  sensors(ROOF_SENSORS);
  set_pref("caching_nb", 1);
  fake.on("rtrace").call(0).stdout_text("1\n");
  fake.on("rtrace").call(1).line_per_input("1");
  Report failed;
  EXPECT_THROW(shading_status(ctx, item, summer_day(), failed), plugin::KarvoException);
  EXPECT_EQ(failed.infos, std::vector<std::string>{"command: " + (fake.bin() / "rtrace").string() + " -ab 0 -w -h " +
                                                   in_tmp(plugin::OCTREE)});
  EXPECT_FALSE(failed.value.contains("steps"));
  EXPECT_EQ(failed.cache_buf.size(), 1u);  // the ray file
  EXPECT_EQ(entries().size(), 1u);

  Report report;
  Ctx copy = ctx;
  ASSERT_TRUE(shading_status(copy, item, summer_day(), report).has_value());
  ASSERT_EQ(report.cache_buf.size(), 2u);  // ray file found, shading file stored
  EXPECT_EQ(copy.at("shading_exposure_print"), report.cache_buf[1]);
  EXPECT_EQ(entries().size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Result cache

TEST_F(SunWorker, SecondRunTakesEverythingFromTheCache) {
  sensors(ROOF_SENSORS);
  summer_day();
  set_pref("caching_nb", 2);
  fake.on("rtrace").any_call().line_per_input("1");

  const Report first = run();
  ASSERT_FALSE(first.error) << ::testing::PrintToString(first.infos);
  EXPECT_FALSE(first.cache);
  ASSERT_EQ(first.cache_buf.size(), 3u);  // ray file, shading file, survey
  EXPECT_EQ(first.value["survey_print"], first.cache_buf[2]);
  const std::string survey = read_file(in_tmp("roof_sunexposure.txt"));
  const std::string zip = read_file(in_tmp("roof_sunexposure.zip"));
  fs::remove(in_tmp("roof_sunexposure.txt"));
  fs::remove(in_tmp("roof_sunexposure.zip"));
  fs::remove(in_tmp("roof_shading.txt"));
  // Every cache file by its identity and modification time.
  const auto cache_files = [&] {
    std::map<std::string, std::pair<ino_t, std::int64_t>> files;
    for (const auto& f : fs::recursive_directory_iterator(dir / "top" / "cache")) {
      struct stat st {};
      if (f.is_regular_file() && ::stat(f.path().c_str(), &st) == 0)
        files[f.path().string()] = {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return files;
  };
  const auto stored = cache_files();

  const Report second = run();
  ASSERT_FALSE(second.error) << ::testing::PrintToString(second.infos);
  EXPECT_EQ(fake.calls("rtrace").size(), 1u);
  EXPECT_TRUE(second.cache);
  EXPECT_EQ(second.infos, (std::vector<std::string>{"Surface: roof", "Sun exposure found in cache"}));
  // The ray file found, the shading file found and recorded again, the survey found; nothing
  // taken from the cache is stored back.
  EXPECT_EQ(second.cache_buf,
            (std::vector<std::string>{first.cache_buf[0], first.cache_buf[1], first.cache_buf[1], first.cache_buf[2]}));
  EXPECT_EQ(cache_files(), stored);
  EXPECT_EQ(second.value, first.value);
  EXPECT_EQ(read_file(in_tmp("roof_sunexposure.txt")), survey);
  EXPECT_EQ(read_file(in_tmp("roof_sunexposure.zip")), zip);
  EXPECT_TRUE(fs::exists(in_tmp("roof_shading.txt")));
}

TEST_F(SunWorker, WhatMakesTheSurveyEntryChange) {
  sensors(ROOF_SENSORS);
  summer_day();
  set_pref("caching_nb", -1);  // any non-zero value switches the cache on
  fake.on("rtrace").any_call().line_per_input("1");
  const Report first = run();
  ASSERT_FALSE(first.error);

  // Without the zip the survey is another entry; the shading file is still reused.
  set_pref("zip_details", false);
  const Report text_form = run();
  EXPECT_FALSE(text_form.cache);
  EXPECT_NE(text_form.value["survey_print"], first.value["survey_print"]);
  EXPECT_EQ(fake.calls("rtrace").size(), 1u);
  EXPECT_TRUE(fs::exists(in_tmp("roof_sunexposure.zip")));  // the older zip is left alone
  const Report text_again = run();
  EXPECT_TRUE(text_again.cache);
  EXPECT_EQ(text_again.value["survey_print"], text_form.value["survey_print"]);

  // Another threshold: new rays, a new trace and a new survey.
  set_pref("sunexposure_minimal_irradiance", 150.0);
  const Report threshold = run();
  EXPECT_FALSE(threshold.cache);
  EXPECT_EQ(fake.calls("rtrace").size(), 2u);
  // The integer 150 is not the real 150.0.
  set_pref("sunexposure_minimal_irradiance", 150);
  EXPECT_FALSE(run().cache);
  EXPECT_EQ(fake.calls("rtrace").size(), 3u);
}

// A survey in the cache whose shading entry is gone: rtrace traces again, and its answers are
// checked before they are stored and the survey is restored.
TEST_F(SunWorker, FreshAnswersBeforeACachedSurvey) {
  sensors(ROOF_SENSORS);
  summer_day();
  set_pref("caching_nb", 1);
  fake.on("rtrace").call(0).line_per_input("1");
  fake.on("rtrace").call(1).stdout_text("1\n");
  fake.on("rtrace").call(2).line_per_input("0");
  const Report first = run();
  ASSERT_FALSE(first.error) << ::testing::PrintToString(first.infos);
  remove_entry(first.cache_buf[1]);

  const Report short_answer = run();
  EXPECT_TRUE(short_answer.error);
  EXPECT_NE(short_answer.infos.back().find("answered 1 of 2 rays"), std::string::npos) << short_answer.infos.back();
  EXPECT_FALSE(short_answer.value.contains("survey"));
  EXPECT_EQ(entries().size(), 2u);  // ray file and survey

  const Report again = run();
  ASSERT_FALSE(again.error) << ::testing::PrintToString(again.infos);
  EXPECT_TRUE(again.cache);
  EXPECT_EQ(again.cache_buf, first.cache_buf);  // ray file found, shading file stored, survey found
  EXPECT_EQ(again.value, first.value);
  EXPECT_EQ(entries().size(), 3u);
}

TEST_F(SunWorker, CacheOnWithoutFingerprintsFailsTheSurface) {
  sensors(ROOF_SENSORS);
  summer_day();
  set_pref("caching_nb", 1);
  ctx.erase("wdata_print");
  const Report report = run();
  EXPECT_TRUE(report.error);
  EXPECT_EQ(report.infos.back(), "KeyError: wdata_print");
  EXPECT_TRUE(fake.calls("rtrace").empty());
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
