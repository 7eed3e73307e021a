// `karvo run` twice in one folder with the real Radiance programs (KARVO_RADIANCE names the
// installation) over a scene with an instance whose octree is not frozen (`oconv part.rad`):
// rtrace reads part.rad again while it renders, with the function files that it names and what
// its commands draw, so a change to any of them is computed anew and the second run gives what a
// fresh run gives. Every name is relative, found in the work folder (the project folder).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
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

// A roof of 2 km x 2 km at 3 m over the floor of the tiny project, of `material`, moved `x` m east.
std::string roof(const std::string& material, double x) {
  std::string text = material + " polygon roof\n0\n0\n12\n";
  for (const auto& [cx, cy] : {std::pair{-1e3, -1e3}, {1e3, -1e3}, {1e3, 1e3}, {-1e3, 1e3}})
    text += " " + std::to_string(cx + x) + " " + std::to_string(cy) + " 3\n";
  return text;
}

const char* const kShadedGlass =
    "void brightfunc shade\n2 tr shade.cal\n0\n0\n\nshade glass pane\n0\n0\n3 .9 .9 .9\n\n";

class UnfrozenInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    radiance_ = std::getenv("KARVO_RADIANCE") ? std::getenv("KARVO_RADIANCE") : "";
    if (radiance_.empty()) GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  }

  // The daylight factor of the tiny project in `folder` whose third scene file is an instance of
  // part.oct, made by `oconv part.rad` from `files` (part.rad among them).
  fs::path project(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& files) const {
    Json description = karvo::testing::tiny_project();
    description["calculation_code"] = "DF";
    description["scale"] = {{"calc_type", "percent"}};
    description["calculation"] = {{"parameters", "-ab 1 -ad 64 -as 0 -aa 0 -lw 1e-2 -u-"}};
    description["project"]["scene_files"] = {"materials.rad", "ground.rad", "part_instance.rad"};
    description["project"]["work_dir"] = ".";
    fs::create_directories(folder);
    const fs::path file = karvo::testing::write_project(folder, description);
    write_file(folder / "part_instance.rad", "void instance part\n1 part.oct\n0\n0\n");
    for (const auto& [name, text] : files) write_file(folder / name, text);
    karvo::testing::make_octree(radiance_, folder, {"part.rad"}, folder / "part.oct");
    return file;
  }

  // The floor's four daylight factors of `karvo run` into `top`, and its log in `log`.
  std::vector<double> run(const fs::path& file, const fs::path& top, std::string* log = nullptr) const {
    const karvo::core::RunResult result = karvo::testing::run_project(file, top, radiance_);
    EXPECT_EQ(result.exit_codes.at(0), 0) << result.out << result.err.at(0);
    if (log) *log = karvo::testing::read_file(top / "log.txt");
    std::vector<double> values;
    for (const auto& row : karvo::testing::number_rows(top / "tmp" / "floor_report.txt")) values.push_back(row.at(4));
    EXPECT_EQ(values.size(), 4u);
    return values;
  }

  std::string radiance_;
  TempDir dir_;
};

TEST_F(UnfrozenInstance, AChangeToWhatItsSceneFilesDrawIsComputedAnew) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::pair<std::string, std::string> change;
    // Whether the changed values stand as the geometry says to the first run's.
    std::function<bool(double changed, double first)> physics;
  };
  const std::vector<Case> cases = {
      {"a function file that part.rad names: the glass passes half the light",
       {{"part.rad", kShadedGlass + roof("pane", 0)}, {"shade.cal", "tr = 1;\n"}},
       {"shade.cal", "tr = 0.5;\n"},
       // Half the sky's light through the glass, with the little that the glass reflects down.
       [](double changed, double first) { return std::abs(changed / first - 0.5) < 0.03; }},
      {"a part that part.rad draws in through !xform: the roof moves away",
       {{"part.rad", "void plastic black\n0\n0\n5 0 0 0 0 0\n!xform -t 0 0 0 roof_part.rad\n"},
        {"roof_part.rad", roof("black", 0)}},
       {"roof_part.rad", roof("black", 5e3)},
       // The black roof let no light down; gone (out of the octree's cube, rtrace no longer sees
       // it), the floor sees the whole sky.
       [](double changed, double first) { return first < 1 && changed > 90; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir_ / std::to_string(&c - cases.data());
    const fs::path file = project(folder / "project", c.files);
    const std::vector<double> first = run(file, folder / "top");

    write_file(folder / "project" / c.change.first, c.change.second);
    std::string log;
    const std::vector<double> changed = run(file, folder / "top", &log);
    EXPECT_EQ(log.find("DF file found in cache"), std::string::npos) << log;
    EXPECT_EQ(changed, run(file, folder / "fresh"));
    ASSERT_EQ(changed.size(), first.size());
    for (std::size_t i = 0; i < changed.size(); ++i)
      EXPECT_TRUE(c.physics(changed[i], first[i]))
          << "sensor " << i << ": " << first[i] << " % then " << changed[i] << " %";

    // Nothing changed since: the same values from the cache.
    EXPECT_EQ(run(file, folder / "top", &log), changed);
    EXPECT_NE(log.find("DF file found in cache"), std::string::npos) << log;
  }
}

// rtrace stops at a scene file that it cannot read; the run fails before it, naming the octree.
TEST_F(UnfrozenInstance, ASceneFileThatCannotBeReadFailsTheRun) {
  const fs::path folder = dir_ / "project";
  const fs::path file = project(folder, {{"part.rad", kShadedGlass + roof("pane", 0)}, {"shade.cal", "tr = 1;\n"}});
  fs::remove(folder / "part.rad");
  const karvo::core::RunResult failed = karvo::testing::run_project(file, dir_ / "top", radiance_);
  EXPECT_EQ(failed.exit_codes.at(0), 1) << failed.out << failed.err.at(0);
  EXPECT_NE(failed.err.at(0).find("Can't read the scene files of the octree " + (folder / "part.oct").string() +
                                  ", which is not frozen: oconv failed with exit code 2: "),
            std::string::npos)
      << failed.err.at(0);
  EXPECT_NE(failed.err.at(0).find("cannot open scene file \"" + (folder / "part.rad").string() + "\""),
            std::string::npos)
      << failed.err.at(0);
  EXPECT_FALSE(fs::exists(dir_ / "top" / "tmp" / "floor_report.txt"));
}

}  // namespace
