// Names at the limits of what the real Radiance programs take (KARVO_RADIANCE names the
// installation): a run folder holding ESC, which rtrace's -af refuses; a run folder longer than
// rfluxmtx's shell command line holds; a surface name whose files the file system cannot name.
// Each is given a name from the work folder and gives the plain folder's values, or is refused
// with exit code 2 before any program runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "karvo/core/process.hpp"
#include "karvo/core/pyvalue.hpp"
#include "support/launcher_project.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::TempDir;

namespace {

struct Outcome {
  int exit_code = -1;
  std::string err;
  fs::path tmp;                             // the run's tmp folder
  std::vector<std::vector<double>> report;  // of the surface
};

// The example's project `file` copied into `folder`/project, with the project's folder its work
// folder, one surface (`surface`, named `name`) on a 4 m grid, one day and light options that
// repeat their values; run with the run folder `top`.
Outcome run_example(const char* example, const char* file, const std::string& surface, const std::string& name,
                    const fs::path& folder, const fs::path& top) {
  const fs::path project = folder / "project";
  fs::create_directories(project);
  const fs::path source = karvo::testing::example_project().parent_path().parent_path() / example;
  for (const auto& entry : fs::directory_iterator(source)) fs::copy(entry.path(), project / entry.path().filename());
  Json description = Json::parse(karvo::testing::read_file(project / file));
  description["project"]["work_dir"] = ".";
  if (description["scale"].contains("start_date")) {
    description["scale"]["start_date"] = Json::array({2017, 6, 16, 0, 0});
    description["scale"]["end_date"] = Json::array({2017, 6, 16, 0, 0});
  }
  description["calculation"]["parameters"] = "-ab 1 -ad 256 -lw 1e-2 -u-";
  Json kept = Json::array();
  for (Json record : description["surfaces"]) {
    if (record["name"] != surface) continue;
    record["name"] = name;
    record["grid"] = {{"name", "grid 4 m"}, {"type", 1}, {"edge", 1.0}, {"gap", 4.0}};
    kept.push_back(record);
  }
  description["surfaces"] = kept;
  karvo::testing::write_file(project / file, description.dump(1));

  karvo::core::RunOptions options;
  options.inherit_env = true;
  const karvo::core::RunResult result = karvo::core::run(
      {KARVO_CLI,
       {"run", (project / file).string(), "--radiance", std::getenv("KARVO_RADIANCE"), "--tmp", top.string()}},
      options);
  Outcome run{result.exit_codes.at(0), result.err.at(0), top / "tmp", {}};
  const fs::path report = run.tmp / (name + "_report.txt");
  if (run.exit_code == 0 && fs::exists(report)) run.report = karvo::testing::number_rows(report);
  return run;
}

// A refusal before the run: exit code 2, the message's words, and no octree made.
void expect_refused(const Outcome& run, const std::vector<std::string>& words) {
  EXPECT_EQ(run.exit_code, 2) << run.err;
  for (const std::string& word : words) EXPECT_NE(run.err.find(word), std::string::npos) << word << "\n" << run.err;
  EXPECT_FALSE(fs::exists(run.tmp / "scene.oct"));
}

class NameLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* radiance = std::getenv("KARVO_RADIANCE");
    if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  }
  TempDir dir;
};

TEST_F(NameLimits, AnEscapeInTheRunFolderIsGivenFromTheWorkFolderOrRefused) {
  const std::string escape = "e\x1b[0m";
  const Outcome plain =
      run_example("overhang", "project.json", "terrace", "terrace", dir / "plain", dir / "plain" / "run");
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  ASSERT_FALSE(plain.report.empty());
  const Outcome relative =
      run_example("overhang", "project.json", "terrace", "terrace", dir / escape, dir / escape / "run");
  EXPECT_EQ(relative.exit_code, 0) << relative.err;
  EXPECT_EQ(relative.report, plain.report);
  const Outcome refused =
      run_example("overhang", "project.json", "terrace", "terrace", dir / "alone", dir / escape / "alone");
  expect_refused(refused, {"cannot be given to rtrace's -af", "holds the character \"\\x1b\""});
}

TEST_F(NameLimits, ARunFolderLongerThanRfluxmtxTakesIsGivenFromTheWorkFolderOrRefused) {
  // More than the 1015 bytes that rfluxmtx's command line has for a name.
  fs::path deep = dir.path();
  while (deep.string().size() < 1020) deep /= std::string(200, 'd');
  const Outcome plain =
      run_example("courtyard", "project_wa.json", "north_facade", "north_facade", dir / "plain", dir / "plain" / "run");
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  ASSERT_FALSE(plain.report.empty());
  const Outcome relative =
      run_example("courtyard", "project_wa.json", "north_facade", "north_facade", deep, deep / "run");
  EXPECT_EQ(relative.exit_code, 0) << relative.err;
  EXPECT_EQ(relative.report, plain.report);
  const Outcome refused =
      run_example("courtyard", "project_wa.json", "north_facade", "north_facade", dir / "alone", deep / "alone");
  expect_refused(refused, {"cannot be given to rfluxmtx", "which has 1015 for a name"});
}

TEST_F(NameLimits, ASurfaceNameWhoseFilesCannotBeNamedIsRefused) {
  if (::pathconf(dir.path().c_str(), _PC_NAME_MAX) != 255) GTEST_SKIP() << "a file system of 255-byte names";
  const Outcome refused = run_example("courtyard", "illuminance.json", "north_facade", std::string(240, 'n'),
                                      dir / "long", dir / "long" / "run");
  expect_refused(refused, {"surfaces[0].name \"" + std::string(240, 'n') + "\" has 240 bytes",
                           "so a surface's name may have at most 207 bytes"});
  // The longest name taken gets every file, the raster's zip twin among them.
  const std::string longest(207, 'n');
  const Outcome taken =
      run_example("courtyard", "illuminance.json", "north_facade", longest, dir / "longest", dir / "longest" / "run");
  EXPECT_EQ(taken.exit_code, 0) << taken.err;
  EXPECT_TRUE(fs::exists(taken.tmp / (longest + "_continual.pts.zip")));
  EXPECT_TRUE(fs::exists(taken.tmp / "textures" / (longest + ".gif")));
}

}  // namespace
