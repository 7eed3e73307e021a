// Scene files with command lines ("!cat part.rad"), run with the real Radiance programs
// (KARVO_RADIANCE names the installation): a command that runs a program outside Radiance's
// folder gives the values of the same scene written inline, and a command that fails fails the
// run (exit code 1) with the command named, instead of a run without its objects, also where
// rtrace would run it for an instance's octree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "karvo/core/process.hpp"
#include "karvo/core/pyvalue.hpp"
#include "support/examples.hpp"
#include "support/launcher_project.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::TempDir;

namespace {

// A roof of 20 km at 3 m over the floor of the tiny project: no sun reaches it.
const char* const kRoof = "grey polygon roof\n0\n0\n12\n -1e4 -1e4 3\n 1e4 -1e4 3\n 1e4 1e4 3\n -1e4 1e4 3\n";

// The tiny project (sun hours on 18 June 2017, or its daylight factor) whose third scene file
// is `scene`; the commands run in the project folder.
fs::path project_with(const fs::path& folder, const std::string& scene, bool daylight_factor) {
  Json description = karvo::testing::tiny_project();
  if (daylight_factor) {
    description["calculation_code"] = "DF";
    description["scale"] = {{"calc_type", "percent"}};
    description["calculation"] = {{"parameters", "-ab 1 -ad 64 -as 0 -aa 0 -lw 1e-2 -u-"}};
  }
  description["project"]["scene_files"].push_back("roof.rad");
  description["project"]["work_dir"] = ".";
  const fs::path project = karvo::testing::write_project(folder, description);
  karvo::testing::write_file(folder / "roof.rad", scene);
  karvo::testing::write_file(folder / "roof_part.rad", kRoof);
  return project;
}

// The report's values of the floor's four sensors.
std::vector<double> floor_values(const fs::path& top) {
  std::vector<double> values;
  for (const auto& row : karvo::testing::number_rows(top / "tmp" / "floor_report.txt")) values.push_back(row.at(4));
  return values;
}

class SceneCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* radiance = std::getenv("KARVO_RADIANCE");
    if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
    radiance_ = radiance;
  }

  karvo::core::RunResult run(const std::string& name, const std::string& scene, bool daylight_factor = false) const {
    return karvo::testing::run_project(project_with(dir_ / name, scene, daylight_factor), dir_ / name / "top",
                                       radiance_);
  }
  std::vector<double> values(const std::string& name) const { return floor_values(dir_ / name / "top"); }

  TempDir dir_;
  std::string radiance_;
};

TEST_F(SceneCommands, ACommandGivesTheValuesOfItsSceneInline) {
  for (const auto& [name, scene] :
       {std::pair<std::string, std::string>{"open", ""},
        {"inline", kRoof},
        {"command", "!cat roof_part.rad\n"},
        {"xform", "!xform -t 0 0 0 roof_part.rad\n"}}) {  // found on RAYPATH, in the work folder
    const karvo::core::RunResult done = run(name, scene);
    ASSERT_EQ(done.exit_codes.at(0), 0) << name << "\n" << done.out << done.err.at(0);
    EXPECT_EQ(karvo::testing::read_file(dir_ / name / "top" / "log.txt").find("not found"), std::string::npos) << name;
  }
  for (const double hours : values("open")) EXPECT_GT(hours, 12) << "the open floor sees the June sun";
  EXPECT_EQ(values("inline"), std::vector<double>(4, 0.0)) << "the roof shades every sensor";
  EXPECT_EQ(values("command"), values("inline"));
  EXPECT_EQ(values("xform"), values("inline"));
}

TEST_F(SceneCommands, AFailingCommandFailsTheRunNamingIt) {
  for (const char* command : {"!nosuchprogram", "!false", "!cat missing.rad"}) {
    SCOPED_TRACE(command);
    const std::string name = std::to_string(std::hash<std::string>()(command));
    const karvo::core::RunResult failed = run(name, std::string(command) + "\n" + kRoof);
    EXPECT_EQ(failed.exit_codes.at(0), 1) << failed.out << failed.err.at(0);
    EXPECT_NE(
        failed.err.at(0).find("Run failed: oconv could not run the scene command \"" + std::string(command) + "\""),
        std::string::npos)
        << failed.err.at(0);
    EXPECT_FALSE(fs::exists(dir_ / name / "top" / "tmp" / "floor_report.txt"));
  }
}

// The frozen octree holds the scene's own objects, but the octree of an instance that is not
// frozen has its scene files read, and their commands run, by rtrace itself: a failing command
// there fails the run, naming it, though oconv built the scene without a warning; the scene
// print's freeze of those files meets it first. (Sun exposure's rtrace runs with warnings off,
// -w, and would say nothing of it.)
TEST_F(SceneCommands, AFailingCommandInAnInstanceFailsTheRun) {
  const fs::path folder = dir_ / "instance";
  karvo::testing::write_file(folder / "inner.rad",
                             std::string("void plastic grey\n0\n0\n5 .5 .5 .5 0 0\n") + kRoof + "!false\n");
  karvo::testing::make_octree(radiance_, folder, {"inner.rad"}, folder / "inner.oct");
  const karvo::core::RunResult failed = run("instance", "void instance roof\n1 inner.oct\n0\n0\n", true);
  EXPECT_EQ(failed.exit_codes.at(0), 1) << failed.out << failed.err.at(0);
  EXPECT_NE(failed.err.at(0).find("Run failed: the scene command \"!false\" failed (a program not found or a "
                                  "non-zero exit) while reading the scene files of the octree " +
                                  (folder / "inner.oct").string()),
            std::string::npos)
      << failed.err.at(0);
  EXPECT_FALSE(fs::exists(folder / "top" / "tmp" / "floor_report.txt"));
}

}  // namespace
