// `karvo run` with the real Radiance programs (KARVO_RADIANCE names the installation) over a
// scene whose files change while the run reads them: an instance whose octree is not frozen
// draws its part through a scene command, which rtrace runs again while it renders, after the
// builders took the scene's print. The command changes a file the first time rtrace runs it,
// as an edit made while a long run goes on would. The run warns, keeps none of its results in
// the cache, and once the file is put back the next run gives what a fresh run gives.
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
using karvo::testing::read_file;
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

// The scene command: it draws roof.rad and counts its readings in `reads`; the second reading
// (the first by rtrace, after the builders' print) runs change.sh first, once. It runs with
// the system's programs, since the octree's maker gives it Radiance's alone.
constexpr const char* kDrawScript =
    "PATH=/usr/bin:/bin:$PATH\n"
    "n=$(( $(cat reads 2>/dev/null || echo 0) + 1 )); echo $n > reads\n"
    "if [ \"$n\" = 2 ] && [ -f change.sh ]; then sh change.sh; rm change.sh; fi\n"
    "cat roof.rad\n";

class ChangedScene : public ::testing::Test {
 protected:
  void SetUp() override {
    radiance_ = std::getenv("KARVO_RADIANCE") ? std::getenv("KARVO_RADIANCE") : "";
    if (radiance_.empty()) GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  }

  // The daylight factor of the tiny project in `folder` whose third scene file is an instance of
  // part.oct, made by `oconv part.rad` from `files` (part.rad among them, ending in !/bin/sh draw.sh).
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
    write_file(folder / "draw.sh", kDrawScript);
    for (const auto& [name, text] : files) write_file(folder / name, text);
    karvo::testing::make_octree(radiance_, folder, {"part.rad"}, folder / "part.oct");
    fs::remove(folder / "reads");
    return file;
  }

  struct Run {
    std::vector<double> values;  // the floor's four daylight factors
    std::string log, err;
  };
  Run run(const fs::path& file, const fs::path& top) const {
    const karvo::core::RunResult result = karvo::testing::run_project(file, top, radiance_);
    EXPECT_EQ(result.exit_codes.at(0), 0) << result.out << result.err.at(0);
    Run done{{}, read_file(top / "log.txt"), result.err.at(0)};
    for (const auto& row : karvo::testing::number_rows(top / "tmp" / "floor_report.txt"))
      done.values.push_back(row.at(4));
    EXPECT_EQ(done.values.size(), 4u);
    return done;
  }

  std::string radiance_;
  TempDir dir_;
};

TEST_F(ChangedScene, ResultsOfFilesChangedWhileTheRunReadsThemAreNotCached) {
  const std::string glass = "void brightfunc shade\n2 tr shade.cal\n0\n0\n\nshade glass pane\n0\n0\n3 .9 .9 .9\n\n";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::pair<std::string, std::string> change;  // the file and its text while rtrace reads it
    std::string named;                           // what the warning names, under the project folder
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
       {{"part.rad", glass + roof("pane", 0) + "!/bin/sh draw.sh\n"}, {"roof.rad", ""}, {"shade.cal", "tr = 1;\n"}},
       {"shade.cal", "tr = 0.5;\n"},
       "{}/shade.cal",
       [](double changed, double put_back) { return std::abs(changed / put_back - 0.5) < 0.03; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir_ / std::to_string(&c - cases.data());
    const fs::path work = folder / "project";
    const fs::path file = project(work, c.files);
    const std::string original = read_file(work / c.change.first);
    write_file(work / "new", c.change.second);
    write_file(work / "change.sh", "cp new " + c.change.first + "\n");

    const Run first = run(file, folder / "top");
    // Read by the builders' print, by rtrace, then once more by the print taken again at the end.
    EXPECT_EQ(read_file(work / "reads"), "3\n");
    EXPECT_EQ(read_file(work / c.change.first), c.change.second);
    std::string named = c.named;
    named.replace(named.find("{}"), 2, fs::weakly_canonical(work).string());
    const std::string warning = "Warning: the scene changed while the calculation read it: " + named + ".";
    EXPECT_NE(first.err.find(warning), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("cache entry it stored is removed"), std::string::npos) << first.err;

    write_file(work / c.change.first, original);
    const Run again = run(file, folder / "top");
    EXPECT_EQ(again.log.find("DF file found in cache"), std::string::npos) << again.log;
    EXPECT_EQ(again.err.find("the scene changed"), std::string::npos) << again.err;
    EXPECT_EQ(again.values, run(file, folder / "fresh").values);
    ASSERT_EQ(again.values.size(), first.values.size());
    for (std::size_t i = 0; i < again.values.size(); ++i)
      EXPECT_TRUE(c.physics(first.values[i], again.values[i]))
          << "sensor " << i << ": " << first.values[i] << " % while changed, " << again.values[i] << " % put back";

    // Nothing changed since: the results come from the cache, and the scene's print is taken once,
    // by the builders, since the run stores nothing.
    write_file(work / "reads", "0\n");
    const Run cached = run(file, folder / "top");
    EXPECT_NE(cached.log.find("DF file found in cache"), std::string::npos) << cached.log;
    EXPECT_EQ(cached.values, again.values);
    EXPECT_EQ(read_file(work / "reads"), "1\n");
  }
}

}  // namespace
