// SIGTERM to `karvo run`, and SIGINT to its group as a terminal's Ctrl-C sends it, while a
// program of the launcher's own process waits on a child, with the real Radiance programs
// (KARVO_RADIANCE names the installation): a scene command that sleeps (oconv runs it through a
// shell) while the scene octree is made or while the scene print freezes an instance's octree,
// and pcomb or ra_gif of the textures replaced by a script that sleeps first. The run stops at
// once with 128 + the signal, and no process of the run is left, the sleep included.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "karvo/core/pyvalue.hpp"
#include "support/launcher_project.hpp"
#include "support/processes.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::HANG_LIMIT;
using karvo::testing::holds_within;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using karvo::testing::write_file;
using namespace std::chrono_literals;

namespace {

const std::string kSleep = "sleep " + std::to_string(karvo::testing::LINGER_SECONDS);

// The live process named `name` of the session `session`; 0 when there is none.
pid_t process_named(pid_t session, const std::string& name) {
  for (const auto& info : karvo::testing::processes_in_session(session))
    if (info.name == name) return info.pid;
  return 0;
}

bool frozen_octree_begun(const fs::path& tmp) {
  std::error_code ec;
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("frozen_")) return true;
  return false;
}

TEST(StopWhileAProgramWaits, TheRunAndEveryProcessItStartedEndAtOnce) {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  if (!fs::exists("/proc/self/stat")) GTEST_SKIP() << "processes are counted through /proc";
  struct Case {
    const char* what;
    const char* code;
    // Writes the scene files or wraps the installation into `folder`; the Radiance folder to use.
    std::function<fs::path(const fs::path& folder, Json& description)> prepare;
    std::function<bool(const fs::path& top)> ready = [](const fs::path&) { return true; };
  };
  const auto wrapped = [&](const std::string& program) {
    return [&, program](const fs::path& folder, Json&) {
      karvo::testing::wrap_radiance(
          radiance, folder / "radiance",
          {{program, kSleep + "\nexec " + (fs::path(radiance) / "bin" / program).string() + " \"$@\"\n"}});
      return folder / "radiance";
    };
  };
  const std::vector<Case> cases = {
      {"a scene command of the scene octree", "SE",
       [&](const fs::path& folder, Json& description) {
         description["project"]["scene_files"].push_back("box.rad");
         write_file(folder / "box.rad", "!" + kSleep + "; genbox grey box 1 1 1\n");
         return fs::path(radiance);
       }},
      {"a scene command of an instance's octree that the scene print freezes", "SE",
       [&](const fs::path& folder, Json& description) {
         description["project"]["scene_files"].push_back("part_instance.rad");
         write_file(folder / "part_instance.rad", "void instance part\n1 part.oct\n0\n0\n");
         // Sleeps once `slow` exists: not while the test makes part.oct.
         write_file(folder / "part.rad", "void plastic white\n0\n0\n5 .5 .5 .5 0 0\n!if [ -e '" +
                                             (folder / "slow").string() + "' ]; then " + kSleep +
                                             "; fi; genbox white box 1 1 1\n");
         karvo::testing::make_octree(radiance, folder, {"part.rad"}, folder / "part.oct");
         write_file(folder / "slow", "");
         return fs::path(radiance);
       },
       [](const fs::path& top) { return frozen_octree_begun(top / "tmp"); }},
      {"pcomb of a texture", "ILL", wrapped("pcomb")},
      {"ra_gif of a texture", "ILL", wrapped("ra_gif")},
  };
  TempDir dir;
  for (const Case& c : cases) {
    for (const int signal : {SIGTERM, SIGINT}) {
      const std::string what = std::string(c.what) + ", " + strsignal(signal);
      const fs::path folder =
          dir / (std::string(c.code) + std::to_string(&c - cases.data()) + "_" + std::to_string(signal));
      const fs::path top = folder / "top";
      fs::create_directories(folder);
      Json description = karvo::testing::tiny_project_for(c.code);
      description["project"]["work_dir"] = ".";
      const fs::path installation = c.prepare(folder, description);
      const fs::path project = karvo::testing::write_project(folder, description);
      karvo::testing::Started run(KARVO_CLI,
                                  {"run", project.string(), "--radiance", installation.string(), "--tmp", top.string()},
                                  folder / "out", folder / "err");
      pid_t sleep = 0;
      holds_within(120s, [&] { return (sleep = process_named(run.pid(), "sleep")) != 0 || run.wait(0ms); });
      ASSERT_NE(sleep, 0) << what << "\n" << read_file(folder / "err");
      EXPECT_TRUE(c.ready(top)) << what;

      const auto sent = std::chrono::steady_clock::now();
      kill(signal == SIGINT ? -run.pid() : run.pid(), signal);  // SIGINT to the group, as Ctrl-C sends it
      EXPECT_EQ(run.wait(HANG_LIMIT), 128 + signal) << what << "\n" << read_file(folder / "err");
      EXPECT_LT(std::chrono::steady_clock::now() - sent, 20s) << what;
      EXPECT_TRUE(holds_within(10s, [&] { return !karvo::testing::alive(sleep); })) << what << ": the sleep runs on";
      EXPECT_EQ(karvo::testing::processes_in_session(run.pid()).size(), 0u) << what;
      EXPECT_NE(read_file(top / "log.txt").find("the run stopped before it was done"), std::string::npos) << what;
    }
  }
}

}  // namespace
