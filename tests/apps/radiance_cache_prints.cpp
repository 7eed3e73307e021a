// `karvo run` twice in one folder with the real Radiance programs (KARVO_RADIANCE names the
// installation): what the cache gives back on the second run is what a fresh run computes.
// Geometry that a scene file draws in through a command, once changed, is computed again, while
// an untouched scene with new modification times comes from the cache, and a function file
// named inside an instance's frozen octree, once changed, is computed again; each preference that
// shapes the sensors, once changed, lays the sensors anew.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "karvo/core/process.hpp"
#include "support/examples.hpp"
#include "support/launcher_project.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::TempDir;
using karvo::testing::write_file;

namespace {

// Per surface: its line of the summary ("4 sensors", "no sensors (see the log)") and, when it
// has sensors, the rows of its report text (sensor, x, y, z, value).
using Outcome = std::map<std::string, std::pair<std::string, std::vector<std::vector<double>>>>;

class CacheAgainstFreshRun : public ::testing::Test {
 protected:
  void SetUp() override {
    radiance = std::getenv("KARVO_RADIANCE") ? std::getenv("KARVO_RADIANCE") : "";
    if (radiance.empty()) GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  }

  // `karvo run` of the project into `top`; what it gave, and its log in `log`.
  Outcome run(const fs::path& file, const fs::path& top, std::string* log = nullptr) {
    const karvo::core::RunResult result = karvo::testing::run_project(file, top, radiance);
    EXPECT_EQ(result.exit_codes.at(0), 0) << result.out << result.err.at(0);
    if (log) *log = karvo::testing::read_file(top / "log.txt");
    Outcome outcome;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t colon = line.find(": ");
      if (line.rfind("  ", 0) != 0 || line[2] == ' ' || colon == std::string::npos) continue;
      const std::string name = line.substr(2, colon - 2);
      const std::string what = line.substr(colon + 2);
      const fs::path report = top / "tmp" / (name + "_report.txt");
      outcome[name] = {what, what == "no sensors (see the log)" ? std::vector<std::vector<double>>{}
                                                                : karvo::testing::number_rows(report)};
    }
    EXPECT_FALSE(outcome.empty()) << result.out;
    return outcome;
  }

  std::string radiance;
  TempDir dir;
};

// A wall south of the floor comes through `!xform` from inner.rad: 3 m high at y = -0.5, or
// moved 50 m away.
std::string wall(double y) {
  return "grey polygon wall\n0\n0\n12\n -3 " + std::to_string(y) + " 0\n 5 " + std::to_string(y) + " 0\n 5 " +
         std::to_string(y) + " 3\n -3 " + std::to_string(y) + " 3\n";
}

TEST_F(CacheAgainstFreshRun, GeometryDrawnInThroughASceneCommand) {
  Json description = karvo::testing::tiny_project();
  description["project"]["scene_files"] = {"materials.rad", "ground.rad", "wall.rad"};
  const fs::path folder = dir / "project";
  fs::create_directories(folder);
  const fs::path file = karvo::testing::write_project(folder, description);
  write_file(folder / "wall.rad", "!xform -t 0 0 0 " + (folder / "inner.rad").string() + "\n");
  write_file(folder / "inner.rad", wall(-0.5));
  const fs::path top = dir / "top";
  const Outcome shaded = run(file, top);

  for (const auto& entry : fs::directory_iterator(folder))
    fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) + std::chrono::hours(1));
  std::string log;
  EXPECT_EQ(run(file, top, &log), shaded) << "new modification times";
  EXPECT_NE(log.find("Sun exposure found in cache"), std::string::npos) << log;

  write_file(folder / "inner.rad", wall(-50));
  const Outcome open = run(file, top, &log);
  EXPECT_EQ(log.find("Sun exposure found in cache"), std::string::npos) << log;
  EXPECT_EQ(open, run(file, dir / "fresh"));
  EXPECT_NE(open, shaded) << "the wall's shadow is gone";
}

// A glass roof over the floor in an instance's frozen octree, its transmission from a function
// file that the octree names: the daylight factor follows that file. Every name is relative,
// found in the work folder (the project folder) on RAYPATH.
TEST_F(CacheAgainstFreshRun, AFunctionFileNamedInsideAnInstance) {
  Json description = karvo::testing::tiny_project();
  description["calculation_code"] = "DF";
  description["scale"] = {{"calc_type", "percent"}};
  description["calculation"] = {{"parameters", "-ab 1 -ad 64 -as 0 -aa 0 -lw 1e-2 -u-"}};
  description["project"]["scene_files"] = {"materials.rad", "ground.rad", "roof.rad"};
  description["project"]["work_dir"] = ".";
  const fs::path folder = dir / "project";
  fs::create_directories(folder);
  const fs::path file = karvo::testing::write_project(folder, description);
  write_file(folder / "roof.rad", "void instance roof\n1 inner.oct\n0\n0\n");
  write_file(folder / "inner.rad",
             "void brightfunc shade\n2 tr shade.cal\n0\n0\n\nshade glass pane\n0\n0\n3 .9 .9 .9\n\n"
             "pane polygon roof\n0\n0\n12\n -1e3 -1e3 3\n 1e3 -1e3 3\n 1e3 1e3 3\n -1e3 1e3 3\n");
  write_file(folder / "shade.cal", "tr = 1;\n");
  karvo::testing::make_octree(radiance, folder, {"-f", "inner.rad"}, folder / "inner.oct");
  const fs::path top = dir / "top";
  const Outcome clear = run(file, top);

  write_file(folder / "shade.cal", "tr = 0.5;\n");
  std::string log;
  const Outcome shaded = run(file, top, &log);
  EXPECT_EQ(log.find("DF file found in cache"), std::string::npos) << log;
  EXPECT_EQ(shaded, run(file, dir / "fresh"));
  // Half the sky's light through the glass, with the little that the glass reflects down.
  ASSERT_EQ(shaded.at("floor").second.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_NEAR(shaded.at("floor").second[i].at(4) / clear.at("floor").second[i].at(4), 0.5, 0.03) << i;
}

// A 2 m x 2 m floor (4 m2, a 1 m grid of four sensors) and an L-shaped court of 12 m2, whose
// grid of 0.7 m does not fit its sides: each preference changes what some surface gets.
TEST_F(CacheAgainstFreshRun, EveryPreferenceThatShapesTheSensors) {
  Json description = karvo::testing::tiny_project();
  Json court = description["surfaces"][0];
  court["name"] = "court";
  court["id"] = 8;
  court["outer"] = {{10000000, 0, 0},       {14000000, 0, 0},       {14000000, 2000000, 0},
                    {12000000, 2000000, 0}, {12000000, 4000000, 0}, {10000000, 4000000, 0}};
  court["grid"] = {{"name", "grid 0.7 m"}, {"type", 1}, {"edge", 0.2}, {"gap", 0.7}};
  description["surfaces"].push_back(court);
  const fs::path top = dir / "top";
  const fs::path plain_file = karvo::testing::write_project(dir / "plain", description);
  const Outcome plain = run(plain_file, top);

  struct Case {
    const char* preference;
    Json value;
  };
  const std::vector<Case> cases = {
      {"sensors_plane_offset", 2.0},
      {"one_area", 5.0},
      {"small_area", 5.0},
      {"try_center_sensor_grid", false},
  };
  for (const Case& c : cases) {
    Json changed = description;
    changed["pref"] = {{c.preference, c.value}};
    const fs::path folder = dir / c.preference;
    fs::create_directories(folder);
    const fs::path file = karvo::testing::write_project(folder, changed);
    const Outcome next = run(file, top);
    EXPECT_EQ(next, run(file, folder / "fresh")) << c.preference;
    EXPECT_NE(next, plain) << c.preference << " changes the sensors";
    EXPECT_EQ(run(plain_file, top), plain) << "back from " << c.preference;
  }
}

}  // namespace
