// The run folder with the real Radiance programs (KARVO_RADIANCE names the installation): named
// with a trailing separator or "." it is the plain folder and a run removes none of the files it
// did not make there; no run folder lies in one that another run holds, or in a run folder's tmp;
// what a killed run leaves under working names is gone after the next run.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "karvo/core/process.hpp"
#include "karvo/launcher/run_guard.hpp"
#include "support/launcher_project.hpp"
#include "support/processes.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::HANG_LIMIT;
using karvo::testing::read_file;
using karvo::testing::Started;
using karvo::testing::TempDir;
using karvo::testing::write_file;

namespace {

class RunFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* radiance = std::getenv("KARVO_RADIANCE");
    if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
    radiance_ = radiance;
  }

  // The courtyard example copied into `folder`; returns the copy of `project`.
  static fs::path courtyard_copy(const fs::path& folder, const std::string& project = "project.json") {
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(karvo::testing::example_project().parent_path()))
      fs::copy(entry.path(), folder / entry.path().filename());
    return folder / project;
  }

  // `karvo run project --radiance R --tmp top` in `cwd`.
  karvo::core::RunResult run(const fs::path& project, const std::string& top, const fs::path& cwd = {},
                             const std::string& radiance = {}) const {
    karvo::core::RunOptions options;
    options.inherit_env = true;
    options.cwd = cwd;
    return karvo::core::run(
        {KARVO_CLI, {"run", project.string(), "--radiance", radiance.empty() ? radiance_ : radiance, "--tmp", top}},
        options);
  }

  // A run started in the background, its outputs beside `top`.
  std::unique_ptr<Started> start(const fs::path& project, const std::string& top, const std::string& radiance) const {
    const fs::path outputs = dir_ / ("outputs_" + std::to_string(started_++));
    return std::make_unique<Started>(
        KARVO_CLI, std::vector<std::string>{"run", project.string(), "--radiance", radiance, "--tmp", top},
        outputs.string() + ".out", outputs.string() + ".err");
  }

  // The installation with rtrace slowed down by `seconds`, so that a run lasts.
  std::string slow_radiance(int seconds) const {
    const fs::path root = dir_ / "slow_radiance";
    if (!fs::exists(root))
      karvo::testing::wrap_radiance(
          radiance_, root,
          {{"rtrace", "sleep " + std::to_string(seconds) + "\nexec '" + radiance_ + "/bin/rtrace' \"$@\"\n"}});
    return root.string();
  }

  std::string radiance_;
  TempDir dir_;
  mutable int started_ = 0;
};

// Whether `name` is one of the files a run writes at the top of its folder.
bool is_run_file(const std::string& name) {
  if (name == "ctx.json" || name == "log.txt" || name == "run.lock") return true;
  for (const std::string status : {"status.json", "compose_status.json"})
    if (name == status || (name.starts_with(status + "_") &&
                           name.find_first_not_of("0123456789", status.size() + 1) == std::string::npos))
      return true;
  return false;
}

// Every regular file below `folder` but the run's (tmp, cache and the top's own), with its bytes.
std::map<std::string, std::string> user_files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().lexically_relative(folder).string();
    if (it->is_directory() && (name == "tmp" || name == "cache")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && !is_run_file(name)) files[name] = read_file(it->path());
  }
  return files;
}

// The report texts of the run folder `top`, by surface file name.
std::map<std::string, std::string> reports(const fs::path& top) {
  std::map<std::string, std::string> texts;
  for (const auto& entry : fs::directory_iterator(top / "tmp"))
    if (entry.path().filename().string().ends_with("_report.txt"))
      texts[entry.path().filename().string()] = read_file(entry.path());
  return texts;
}

// A user's files, look-alikes of the engine's names among them.
void write_user_files(const fs::path& folder) {
  for (const char* name : {"notes.txt", ".bashrc", "thesis.docx", "notes.txt.812-3.tmp", "backup.lock",
                           "frozen_abcd1234.oct", "status.json.tmp", "old run/ctx.json"})
    write_file(folder / name, std::string("the user's ") + name);
}

TEST_F(RunFolder, NamedWithATrailingSeparatorOrDotItKeepsEveryFileAndGivesThePlainFoldersValues) {
  const fs::path plain = dir_ / "plain";
  const karvo::core::RunResult first = run(courtyard_copy(dir_ / "plain_project"), plain.string());
  ASSERT_EQ(first.exit_codes.at(0), 0) << first.out << first.err.at(0);
  const std::map<std::string, std::string> values = reports(plain);
  ASSERT_FALSE(values.empty());

  struct Case {
    const char* how;
    std::string top;  // from the folder, "" for the folder's own path with a trailing separator
    bool project_inside;
  };
  const std::vector<Case> cases = {
      {"--tmp DIR/ over a folder of the user's files", "", false},
      {"--tmp . from a copy of the project's folder", ".", true},
      {"--tmp ./ from a copy of the project's folder", "./", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const fs::path folder = dir_ / ("case_" + std::to_string(&c - cases.data()));
    const fs::path project = courtyard_copy(c.project_inside ? folder : fs::path(folder.string() + "_project"));
    write_user_files(folder);
    const std::map<std::string, std::string> before = user_files(folder);
    for (int again = 0; again < 2; ++again) {  // the second run over the first's folder
      const karvo::core::RunResult result =
          run(project, c.top.empty() ? folder.string() + "/" : c.top, c.top.empty() ? fs::path() : folder);
      ASSERT_EQ(result.exit_codes.at(0), 0) << result.out << result.err.at(0);
      EXPECT_EQ(user_files(folder), before);
      EXPECT_EQ(reports(folder), values);
      EXPECT_TRUE(fs::exists(folder / karvo::launcher::RUN_LOCK_FILE));
    }
  }
}

TEST_F(RunFolder, ASecondRunOnTheFolderOrInsideItsTmpOrCacheIsRefusedAndTheFirstEndsWell) {
  const std::string slow = slow_radiance(4);
  const fs::path project = courtyard_copy(dir_ / "project");
  const fs::path other = courtyard_copy(dir_ / "other", "sky_view_factor.json");
  const fs::path top = dir_ / "RUN";
  auto first = start(project, top.string() + "/", slow);
  ASSERT_TRUE(karvo::testing::holds_within(HANG_LIMIT, [&] {
    const auto holder = karvo::launcher::run_lock_holder(top);
    return holder && !holder->empty();
  }));
  struct Case {
    std::string top;
    std::string names;  // the folder that the refusal names
  };
  const std::vector<Case> cases = {
      {top.string(), top.string()},
      {(top / "tmp").string(), top.string()},
      {(top / "cache").string() + "/", top.string()},
      {(top / "tmp" / "deeper").string(), top.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    const karvo::core::RunResult second = run(other, c.top);
    EXPECT_EQ(second.exit_codes.at(0), 4) << second.out << second.err.at(0);
    EXPECT_NE(second.err.at(0).find("Another run (process " + std::to_string(first->pid())), std::string::npos)
        << second.err.at(0);
    EXPECT_NE(second.err.at(0).find("is using " + c.names), std::string::npos) << second.err.at(0);
  }
  // Nothing of the refused runs in the first one's folders.
  for (const fs::path& file : {top / "tmp" / "log.txt", top / "tmp" / "tmp", top / "tmp" / "cache",
                               top / "tmp" / "run.lock", top / "cache" / "tmp", top / "tmp" / "deeper"})
    EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_EQ(first->wait(HANG_LIMIT), 0) << read_file(dir_ / "outputs_0.err");

  // No run holds it now: a run folder in its tmp is still refused, before the run.
  const karvo::core::RunResult inside = run(other, (top / "tmp").string());
  EXPECT_EQ(inside.exit_codes.at(0), 2) << inside.out << inside.err.at(0);
  EXPECT_NE(inside.err.at(0).find("The run folder " + (top / "tmp").string() + " lies in " + (top / "tmp").string() +
                                  ", a working folder of the run folder " + top.string()),
            std::string::npos)
      << inside.err.at(0);
  EXPECT_FALSE(fs::exists(top / "tmp" / "log.txt"));
}

TEST_F(RunFolder, WorkingFilesOfAKilledRunAreGoneAfterTheNextRun) {
  const fs::path top = dir_ / "top";
  const fs::path project = courtyard_copy(dir_ / "project");
  // What a killed run leaves: libzip's working file beside a zip made under a working name, the
  // frozen scene and the legend's files, the context's working and lock files.
  const std::vector<fs::path> left = {
      top / "tmp" / "courtyard_ground_sunexposure.zip.4031-7.tmp.Xb3kQ9",
      top / "tmp" / "courtyard_ground_sunexposure.zip.4031-8.tmp",
      top / "tmp" / "frozen_k2v_9xq0.oct",
      top / "tmp" / "legendab12cd34.tmp",
      top / "tmp" / "textures" / "courtyard_ground.png.4031-9.tmp",
      top / "ctx.json.4031-2.tmp",
      top / "ctx.json.lock",
      top / "status.json_2.4031-5.tmp",
  };
  write_user_files(top);
  const std::map<std::string, std::string> before = user_files(top);
  for (const fs::path& file : left) write_file(file, "cut");
  const karvo::core::RunResult result = run(project, top.string());
  ASSERT_EQ(result.exit_codes.at(0), 0) << result.out << result.err.at(0);
  for (const fs::path& file : left) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_EQ(user_files(top), before);
}

// A run stopped while oconv freezes the scene of an instance's octree that is not frozen leaves
// no frozen scene; one killed leaves it, and the next run removes it.
TEST_F(RunFolder, ARunStoppedOrKilledWhileItFreezesAnInstancesSceneLeavesNothingAfterTheNextRun) {
  Json description = karvo::testing::tiny_project_for("DF", "-ab 1 -ad 64 -as 0 -aa 0 -lw 1e-2 -u-");
  description["project"]["scene_files"] = {"materials.rad", "ground.rad", "part_instance.rad"};
  description["project"]["work_dir"] = ".";
  const fs::path folder = dir_ / "project";
  fs::create_directories(folder);
  const fs::path project = karvo::testing::write_project(folder, description);
  write_file(folder / "part_instance.rad", "void instance part\n1 part.oct\n0\n0\n");
  write_file(folder / "part.rad", "void plastic black\n0\n0\n5 0 0 0 0 0\nblack sphere ball\n0\n0\n4 5 5 9 1\n");
  karvo::testing::make_octree(radiance_, folder, {"part.rad"}, folder / "part.oct");
  const fs::path freezing = dir_ / "freezing_radiance";
  // oconv freezing the instance's scene (part.rad) writes a little of it and lingers.
  karvo::testing::wrap_radiance(
      radiance_, freezing,
      {{"oconv", "case \"$*\" in *part.rad*) echo '#?RADIANCE'; exec sleep 60;; esac\nexec '" + radiance_ +
                     "/bin/oconv' \"$@\"\n"}});
  const fs::path top = dir_ / "top";
  // The frozen scene and the working file beside it that oconv writes, and whether one has bytes.
  const auto frozen_scenes = [&](bool* written = nullptr) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(top / "tmp", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with("frozen_")) {
        names.push_back(it->path().filename().string());
        if (written && it->file_size(ec) > 0) *written = true;
      }
    return names;
  };
  // SIGINT and SIGTERM stop the run, which leaves none; SIGKILL leaves them to the next run.
  for (const int signal : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(signal);
    auto stopped = start(project, top.string(), freezing.string());
    ASSERT_TRUE(karvo::testing::holds_within(HANG_LIMIT, [&] {
      bool written = false;
      frozen_scenes(&written);
      return written;
    }));
    if (signal == SIGKILL) {
      kill(-stopped->pid(), SIGKILL);
      EXPECT_EQ(stopped->wait(HANG_LIMIT), -SIGKILL);
      EXPECT_FALSE(frozen_scenes().empty());
    } else {
      kill(stopped->pid(), signal);
      EXPECT_EQ(stopped->wait(HANG_LIMIT), 128 + signal);
      EXPECT_EQ(frozen_scenes(), std::vector<std::string>{});
    }
  }
  const karvo::core::RunResult next = run(project, top.string());
  ASSERT_EQ(next.exit_codes.at(0), 0) << next.out << next.err.at(0);
  EXPECT_EQ(frozen_scenes(), std::vector<std::string>{});
  EXPECT_EQ(karvo::testing::number_rows(top / "tmp" / "floor_report.txt").size(), 4u);
}

}  // namespace
