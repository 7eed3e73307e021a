// What runs leave behind, with the real Radiance programs (KARVO_RADIANCE names the
// installation): a run under a file-size limit ends with exit 1 and a message naming the file
// (SIGXFSZ is ignored, so that the write fails instead of killing the run), a second run of the
// illuminance pictures into the same folder leaves no more files than the first, and
// `karvo legend` leaves nothing in its TMP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "karvo/core/process.hpp"
#include "karvo/core/pyvalue.hpp"
#include "support/launcher_project.hpp"
#include "support/processes.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::karvo_under_limit;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using karvo::testing::write_file;

namespace {

const char* radiance_folder() {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  return radiance != nullptr && *radiance != '\0' ? radiance : nullptr;
}

fs::path courtyard() { return karvo::testing::example_project().parent_path(); }

// The courtyard example copied into `folder`; returns the copy of `project`.
fs::path courtyard_copy(const fs::path& folder, const std::string& project) {
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(courtyard()))
    fs::copy(entry.path(), folder / entry.path().filename());
  return folder / project;
}

TEST(FileSizeLimit, AWritePastItFailsTheRunWithAMessageNamingTheFile) {
  const char* radiance = radiance_folder();
  if (radiance == nullptr) GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  struct Case {
    const char* project;
    const char* file;  // the one past the limit (a result file's temporary name begins with it)
    rlim_t limit = 64 * 1024;
  };
  const std::vector<Case> cases = {
      {"project.json", "_sensors_long.txt: File too large"},  // sun exposure's ray file, written by the worker
      {"project_da.json", "sky.smx"},                         // gendaymtx's sky matrix: SIGXFSZ ends it
      // rfluxmtx's: it gives up by itself; the limit above the day's sky matrix
      {"project_wa.json", "_watt_DC.dmx", 512 * 1024},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project);
    const fs::path top = dir / c.project;
    const fs::path project = courtyard_copy(top / "project", c.project);
    const fs::path output = top / "output.txt";
    const int status = karvo_under_limit(
        {"run", project.string(), "--radiance", radiance, "--tmp", (top / "run").string()}, c.limit, output);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << read_file(output);
    const std::string said = read_file(output) + read_file(top / "run" / "log.txt");
    EXPECT_NE(said.find("File too large"), std::string::npos) << said;
    EXPECT_NE(said.find(c.file), std::string::npos) << said;
  }
}

// Every file under `folder`, by its path below it; the cache aside, which keeps an index of each
// run (up to its `caching_nb` runs).
std::set<std::string> files_below(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    if (entry.is_regular_file() && !name.starts_with("cache/")) names.insert(name);
  }
  return names;
}

TEST(WorkingFiles, ASecondIlluminanceRunIntoTheSameFolderLeavesNoMoreFiles) {
  const char* radiance = radiance_folder();
  if (radiance == nullptr) GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  TempDir dir;
  const fs::path project = courtyard_copy(dir / "project", "illuminance.json");
  Json description = Json::parse(read_file(project));
  for (Json& surface : description["surfaces"])
    surface["grid"] = {{"name", "grid 4 m"}, {"type", 1}, {"edge", 1.0}, {"gap", 4.0}};
  write_file(project, description.dump(4));
  karvo::core::RunOptions options;
  options.inherit_env = true;
  const karvo::core::Command run{KARVO_CLI,
                                 {"run", project.string(), "--radiance", radiance, "--tmp", (dir / "run").string()}};
  std::vector<std::set<std::string>> left;
  for (int i = 0; i < 2; ++i) {
    const karvo::core::RunResult ran = karvo::core::run(run, options);
    ASSERT_EQ(ran.exit_codes.at(0), 0) << ran.out << ran.err.at(0);
    left.push_back(files_below(dir / "run"));
  }
  EXPECT_EQ(left[1], left[0]);
  for (const std::string& name : left[0]) {
    const std::string file = fs::path(name).filename().string();
    EXPECT_FALSE(file.starts_with("pc0") || file.starts_with("pc1")) << name;
  }
}

TEST(WorkingFiles, KarvoLegendLeavesNothingInItsTmp) {
  const char* radiance = radiance_folder();
  if (radiance == nullptr) GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  TempDir dir;
  const fs::path bin = fs::path(radiance) / "bin";
  const fs::path tmp = dir / "tmp \xC3\x84\xC3\x96 \xC3\xBC";  // "tmp ÄÖ ü": pcomb's -f files there too
  fs::create_directories(tmp);
  karvo::core::RunOptions options;
  options.inherit_env = true;
  options.env = {{"PATH", bin.string()}, {"RAYPATH", (fs::path(radiance) / "lib").string()}, {"TMP", tmp.string()}};
  const fs::path picture = dir / "grey.hdr";
  options.output = karvo::core::OutputFile{picture};
  ASSERT_TRUE(karvo::core::run({(bin / "pcomb").string(), {"-x", "40", "-y", "30", "-e", "lo=x/xres"}}, options).ok());

  options.output = karvo::core::CaptureOutput{};
  const karvo::core::RunResult legend = karvo::core::run({KARVO_CLI, {"legend", "-p", picture.string()}}, options);
  ASSERT_EQ(legend.exit_codes.at(0), 0) << legend.err.at(0);
  EXPECT_NE(legend.out.find("#?RADIANCE"), std::string::npos) << "the composed picture on the standard output";
  EXPECT_EQ(files_below(tmp), std::set<std::string>());
}

}  // namespace
