// `karvo run` twice in one folder with the real Radiance programs (KARVO_RADIANCE names the
// installation) over a scene with an instance whose octree is not frozen (`oconv part.rad`):
// rtrace reads part.rad again while it renders, with the function files that it names and what
// its commands draw, so a change to any of them is computed anew and the second run gives what a
// fresh run gives; a change made while the run reads the files keeps the run's results out of the
// cache. Every name is relative, found in the work folder (the project folder).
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

// A scene file that changes while the run reads it: the instance's part is drawn by a scene
// command, which rtrace runs again while it renders, after the builders took the print. The
// command counts its readings in `reads`; the second (rtrace's) runs change.sh first, once, as an
// edit made while a long run goes on would. It runs with the system's programs, since the
// octree's maker gives it Radiance's alone. The run warns and keeps none of its results in the
// cache; once the file is put back, the next run gives what a fresh run gives.
TEST_F(UnfrozenInstance, ResultsOfFilesChangedWhileTheRunReadsThemAreNotCached) {
  const std::string draw =
      "PATH=/usr/bin:/bin:$PATH\n"
      "n=$(( $(cat reads 2>/dev/null || echo 0) + 1 )); echo $n > reads\n"
      "if [ \"$n\" = 2 ] && [ -f change.sh ]; then sh change.sh; rm change.sh; fi\n"
      "cat roof.rad\n";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::pair<std::string, std::string> change;  // the file and its text while rtrace reads it
    std::string named;                           // what the warning names, {} for the project folder
    // Whether the values of the changed file stand as the geometry says to those of the file.
    std::function<bool(double changed, double put_back)> physics;
  };
  const std::vector<Case> cases = {
      {"the part that the command draws: the black roof moves away",
       {{"part.rad", "void plastic black\n0\n0\n5 0 0 0 0 0\n!/bin/sh draw.sh\n"}, {"roof.rad", roof("black", 0)}},
       {"roof.rad", roof("black", 5e3)},
       "the scene drawn by the scene files of the octree {}/part.oct, which is not frozen",
       // Gone out of the octree's cube, the roof lets the whole sky down; in place, none of it.
       [](double changed, double put_back) { return changed > 90 && put_back < 1; }},
      {"a function file of the part: the glass passes half the light",
       {{"part.rad", kShadedGlass + roof("pane", 0) + "!/bin/sh draw.sh\n"},
        {"roof.rad", ""},
        {"shade.cal", "tr = 1;\n"}},
       {"shade.cal", "tr = 0.5;\n"},
       "{}/shade.cal",
       [](double changed, double put_back) { return std::abs(changed / put_back - 0.5) < 0.03; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir_ / ("changed" + std::to_string(&c - cases.data()));
    const fs::path work = folder / "project";
    std::vector<std::pair<std::string, std::string>> files = c.files;
    files.emplace_back("draw.sh", draw);
    const fs::path file = project(work, files);
    fs::remove(work / "reads");
    const std::string original = karvo::testing::read_file(work / c.change.first);
    write_file(work / "new", c.change.second);
    write_file(work / "change.sh", "cp new " + c.change.first + "\n");

    std::string log;
    const std::vector<double> first = run(file, folder / "top", &log);
    // Read by the builders' print, by rtrace, then once more by the print taken again at the end.
    EXPECT_EQ(karvo::testing::read_file(work / "reads"), "3\n");
    EXPECT_EQ(karvo::testing::read_file(work / c.change.first), c.change.second);
    std::string named = c.named;
    named.replace(named.find("{}"), 2, fs::weakly_canonical(work).string());
    EXPECT_NE(log.find("Warning: the scene changed while the calculation read it: " + named +
                       ". Its results may mix the old and the new files, so the 1 cache entry it stored is removed"),
              std::string::npos)
        << log;

    write_file(work / c.change.first, original);
    const std::vector<double> put_back = run(file, folder / "top", &log);
    EXPECT_EQ(log.find("DF file found in cache"), std::string::npos) << log;
    EXPECT_EQ(log.find("the scene changed"), std::string::npos) << log;
    EXPECT_EQ(put_back, run(file, folder / "fresh"));
    ASSERT_EQ(put_back.size(), first.size());
    for (std::size_t i = 0; i < put_back.size(); ++i)
      EXPECT_TRUE(c.physics(first[i], put_back[i]))
          << "sensor " << i << ": " << first[i] << " % while changed, " << put_back[i] << " % put back";

    // Nothing changed since: the results come from the cache, and the scene's print is taken once,
    // by the builders, since the run stores nothing.
    write_file(work / "reads", "0\n");
    EXPECT_EQ(run(file, folder / "top", &log), put_back);
    EXPECT_NE(log.find("DF file found in cache"), std::string::npos) << log;
    EXPECT_EQ(karvo::testing::read_file(work / "reads"), "1\n");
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
