// `karvo run` with the real Radiance programs (KARVO_RADIANCE names the installation): a BREEAM
// daylight-factor run flags the border sensors of an EN 12464-1 grid, and a watt reduction
// factor run takes its entries from an earlier run's cache given with --cache-from, leaving
// that folder as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "karvo/core/jsonwrite.hpp"
#include "karvo/core/process.hpp"
#include "support/launcher_project.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::read_file;
using karvo::testing::TempDir;

namespace {

class BreeamAndCacheFrom : public ::testing::Test {
 protected:
  void SetUp() override {
    radiance = std::getenv("KARVO_RADIANCE") ? std::getenv("KARVO_RADIANCE") : "";
    if (radiance.empty()) GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  }

  fs::path project(const std::string& name, const Json& description) {
    fs::create_directories(dir / name);
    return karvo::testing::write_project(dir / name, description);
  }

  // Runs `karvo run` on the project into `top`; the log's text.
  std::string run(const fs::path& file, const fs::path& top, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"run", file.string(), "--radiance", radiance, "--tmp", top.string()};
    args.insert(args.end(), more.begin(), more.end());
    karvo::core::RunOptions options;
    options.inherit_env = true;
    const karvo::core::RunResult result = karvo::core::run({KARVO_CLI, args}, options);
    EXPECT_EQ(result.exit_codes.at(0), 0) << result.out << result.err.at(0);
    return read_file(top / "log.txt");
  }

  std::string radiance;
  TempDir dir;
};

// The 4 m x 3 m floor gets the EN 12464-1 grid of 7 x 5 points (step 0.527 m); a border band of
// 0.5 m takes the outer rows and columns, leaving the 5 x 3 points inside flagged 1. The same
// floor without BREEAM, run first in the same folder, has no flags, and its cached sensors are
// not taken for the BREEAM run.
TEST_F(BreeamAndCacheFrom, BreeamDaylightFactorFlagsTheBorderSensors) {
  Json description = karvo::testing::tiny_project();
  description["calculation_code"] = "DF";
  description["scale"] = {{"calc_type", "percent"}};
  description["calculation"] = {{"parameters", "-ab 1 -ad 64 -as 0 -lw 1e-2"}, {"exclude_distance", 0.5}};
  description["surfaces"][0]["outer"] = {{0, 0, 0}, {4000000, 0, 0}, {4000000, 3000000, 0}, {0, 3000000, 0}};
  description["surfaces"][0]["grid"] = {{"name", "EN 12464-1"}, {"type", 3}};
  const fs::path top = dir / "top";
  const fs::path sensors_json = top / "tmp" / "floor_sensors.json";

  run(project("plain", description), top);
  EXPECT_TRUE(karvo::core::parse_json(read_file(sensors_json), "sensors")["sensors_breeam_50"].is_null());

  description["breeam"] = true;
  const std::string log = run(project("breeam", description), top);
  const Json sensors = karvo::core::parse_json(read_file(sensors_json), "sensors");
  const Json& flags = sensors["sensors_breeam_50"];
  ASSERT_TRUE(flags.is_array()) << sensors.dump();
  ASSERT_EQ(flags.size(), 35u);
  ASSERT_EQ(sensors["sensors_2d"].size(), 35u);
  // Rows of 7 points along x, 5 rows along y, in the plane frame (micrometres from corner 0); the
  // flags in their order.
  for (std::size_t i = 0; i < flags.size(); ++i) {
    const double x = sensors["sensors_2d"][i][0].get<double>() / 1e6;
    const double y = sensors["sensors_2d"][i][1].get<double>() / 1e6;
    const bool inside = x > 0.5 && x < 3.5 && y > 0.5 && y < 2.5;
    EXPECT_EQ(flags[i].get<int>(), inside ? 1 : 0) << "sensor " << i << " at " << x << " " << y;
  }
  EXPECT_EQ(std::count(flags.begin(), flags.end(), Json(1)), 15);
  // The grid step logged just before the border filter, and the daylight factors computed.
  EXPECT_NE(log.find("floor: EN 12464 grid step: 0.5270500640101247"), std::string::npos) << log;
  EXPECT_EQ(karvo::testing::number_rows(top / "tmp" / "floor_sensors.pts").size(), 35u);
}

// Every file below a folder with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files_below(const fs::path& folder) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    files[name] = {entry.is_regular_file() ? entry.file_size() : 0, entry.last_write_time()};
  }
  return files;
}

TEST_F(BreeamAndCacheFrom, WattReductionFactorFindsItsEntriesInTheEarlierRunsCache) {
  Json description = karvo::testing::tiny_project();
  description["calculation_code"] = "WRF";
  description["scale"]["calc_type"] = "percent";
  description["calculation"] = {{"parameters", "-ab 1 -ad 64 -lw 1e-2"}};
  description["pref"] = {{"parameters_dir", "-ab 1 -ad 64 -lw 1e-2"}};
  const fs::path file = project("wrf", description);
  const fs::path earlier = dir / "earlier";
  const std::string first = run(file, earlier);
  EXPECT_EQ(first.find("found in cache"), std::string::npos) << first;
  const auto before = files_below(earlier);
  ASSERT_GT(before.size(), 10u);

  const fs::path top = dir / "top";
  const std::string log = run(file, top, {"--cache-from", earlier.string()});
  for (const char* line :
       {"Main DC matrix found in cache", "Base DC matrix found in cache", "Main irradiance matrix found in cache",
        "Base irradiance matrix found in cache", "WRF irradiance survey found in cache"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(read_file(top / "tmp" / "floor_wrf_irr.txt"), read_file(earlier / "tmp" / "floor_wrf_irr.txt"));
  // Nothing written into the earlier run's folder: the same files, sizes and times.
  EXPECT_EQ(files_below(earlier), before);

  // The entries found there were copied into the run's own cache: found again without it.
  const std::string again = run(file, top);
  EXPECT_NE(again.find("WRF irradiance survey found in cache"), std::string::npos) << again;
}

}  // namespace
