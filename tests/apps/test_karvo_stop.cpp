// Stopping `karvo run`: SIGINT and SIGTERM, a killed launcher, and two runs on one folder,
// with a fake rtrace or builder that sleeps. The processes of a run are those of the launcher's
// session; the pool's group is found as the launcher's child that leads a group of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "karvo/core/jsonwrite.hpp"
#include "support/examples.hpp"
#include "support/fake_radiance.hpp"
#include "support/launcher_project.hpp"
#include "support/leftovers.hpp"
#include "support/processes.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::HANG_LIMIT;
using karvo::testing::holds_within;
using karvo::testing::LINGER_SECONDS;
using karvo::testing::processes_in_groups;
using karvo::testing::read_file;
using karvo::testing::Started;
using karvo::testing::TempDir;
using namespace std::chrono_literals;

namespace {

// Generous for a loaded machine; the checks that matter have their own limits.
constexpr auto kStartLimit = 60s;

// Shared set-up of the tests that stop a run from outside. start() returns while the launcher
// still works, pool_group_with_rtrace() waits until there is something to interrupt, and the test
// then signals, waits for the exit and looks for processes and files left behind. Runs started
// within one test share the folder `top`, which lets a later run meet what an earlier one left.
class KarvoStop : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test's body from running, so systems without this file skip these
    // tests instead of failing them.
    if (!fs::exists("/proc/self/stat")) GTEST_SKIP() << "processes are counted through /proc";
  }

  // `karvo run` of the tiny project (or `description`) in its folder `name`, with `fake`, on the
  // folder `top`.
  std::unique_ptr<Started> start(const std::string& name, const karvo::testing::FakeRadiance& radiance,
                                 const Json& description = karvo::testing::tiny_project()) {
    fs::create_directories(dir / name);
    fs::path file = karvo::testing::write_project(dir / name, description);
    return std::make_unique<Started>(
        KARVO_CLI,
        std::vector<std::string>{"run", file.string(), "--radiance", radiance.root().string(), "--tmp", top.string(),
                                 "--threads", "2"},
        dir / (name + ".out"), dir / (name + ".err"));
  }

  // The pool's process group of the run `launcher`, once its rtrace runs; 0 when it never does.
  static pid_t pool_group_with_rtrace(pid_t launcher) {
    pid_t group = 0;
    holds_within(kStartLimit, [&] {
      // The pool leads a group of its own, so its group number equals its process number. That
      // sets it apart from other children of the launcher, which may sit in the launcher's group.
      for (const auto& info : karvo::testing::live_processes())
        if (info.parent == launcher && info.group == info.pid) group = info.pid;
      if (group == 0) return false;
      // The pool exists before its programs do. Waiting for rtrace as well makes the signal arrive
      // in the middle of the work.
      for (const auto& info : processes_in_groups({group}))
        if (info.name == "rtrace") return true;
      return false;
    });
    return group;
  }

  // Names of the files below `folder` that are temporary or unfinished (the run's lock file stays).
  static std::vector<std::string> unfinished_files(const fs::path& folder) {
    // Matches floor_sunexposure.zip.e7m7g3 (six letters or digits after .zip.), ctx.json.lock and
    // floor_sunexposure.txt.99-0.tmp. The whole name has to match, hence the leading wildcard; a
    // finished floor_sunexposure.zip does not.
    static const std::regex unfinished(R"(.*(\.zip\.[A-Za-z0-9]{6}|\.lock|\.tmp))");
    std::vector<std::string> found;
    // With an error code the walk does not throw: a folder that does not exist gives an empty
    // list.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename() != "run.lock" && std::regex_match(it->path().filename().string(), unfinished))
        found.push_back(it->path().string());
    return found;
  }

  TempDir dir;
  // Initialised from `dir`, so it has to stay declared after it.
  fs::path top = dir / "top";
};

TEST_F(KarvoStop, ASignalStopsEveryProcessOfTheRunAndSavesTheLog) {
  struct Case {
    const char* name;
    int signal;
    bool to_group;  // as Ctrl-C sends it to the terminal's foreground group
    int times;      // a second Ctrl-C while the run stops
    // By the shell's convention the code is 128 plus the signal's number: 130 for SIGINT (2), 143
    // for SIGTERM (15).
    int code;
    const char* log_line;
  };
  const char* by_interrupt = "Interrupted by signal 2 (Interrupt): the run stopped before it was done";
  const std::vector<Case> cases = {
      {"Ctrl-C", SIGINT, true, 1, 130, by_interrupt},
      {"Ctrl-C twice", SIGINT, true, 2, 130, by_interrupt},
      {"kill", SIGTERM, false, 1, 143, "Interrupted by signal 15 (Terminated): the run stopped before it was done"},
  };
  for (const auto& c : cases) {
    karvo::testing::FakeRadiance fake;
    fake.on("oconv").any_call().stdout_text("fake octree\n");
    // oconv answers at once and rtrace sleeps, so the run is known to be inside rtrace when the
    // signal comes.
    fake.on("rtrace").any_call().delay(LINGER_SECONDS).line_per_input("1\t1\t1\t");
    auto run = start("project", fake);
    pid_t pool = pool_group_with_rtrace(run->pid());
    // A 0 must not reach the checks below, which take this number for a process group.
    ASSERT_NE(pool, 0) << c.name << "\n" << read_file(dir / "project.err");

    // Taken before the first signal, so the exit and the end of all processes share one limit.
    auto sent = std::chrono::steady_clock::now();
    for (int k = 0; k < c.times; ++k) {
      // Signals of one kind do not queue while one is pending; the pause gives the launcher time
      // to take the first, so that the second arrives during the stop.
      if (k > 0) std::this_thread::sleep_for(5ms);
      // A negative number addresses the whole group. The pool is in another group, so neither form
      // reaches it directly: the launcher has to stop it.
      kill(c.to_group ? -run->pid() : run->pid(), c.signal);
    }
    EXPECT_EQ(run->wait(HANG_LIMIT), c.code) << c.name;
    // What is left of the common limit after the launcher's exit.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(sent + HANG_LIMIT - std::chrono::steady_clock::now());
    EXPECT_TRUE(holds_within(left, [&] { return processes_in_groups({run->pid(), pool}).empty(); }))
        << c.name << ": " << processes_in_groups({run->pid(), pool}).size() << " processes left";
    // The output is compared as a whole, so a second Ctrl-C may not add a second message.
    EXPECT_EQ(read_file(dir / "project.err"),
              "Interrupted: the run stopped before it was done; the log is in " + (top / "log.txt").string() + "\n")
        << c.name;
    EXPECT_NE(read_file(top / "log.txt").find(c.log_line), std::string::npos) << c.name;
    // The context is saved despite the stop, while the surface that was being computed must not
    // leave a result that looks finished.
    EXPECT_TRUE(fs::exists(top / "ctx.json")) << c.name;
    EXPECT_FALSE(fs::exists(top / "tmp" / "floor_sunexposure.txt")) << c.name;
    EXPECT_EQ(unfinished_files(top / "tmp"), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(unfinished_files(top / "cache"), std::vector<std::string>{}) << c.name;
  }
}

// A stop while rtrace reads a surface's working file (the daylight factor's comment-free sensor
// rows, the illuminance picture's raster) leaves none of the run's working files in tmp/.
TEST_F(KarvoStop, AStopLeavesNoWorkingFileOfTheDaylightFactorOrTheIlluminancePicture) {
  const Json example = Json::parse(read_file(karvo::testing::example_file("courtyard/illuminance.json")));
  struct Case {
    const char* code;
    const char* working;  // read by rtrace when the stop comes
    int signal;
  };
  for (const Case& c : {Case{"DF", "floor_sensors.tmp", SIGTERM}, Case{"DF", "floor_sensors.tmp", SIGINT},
                        Case{"ILL", "floor_continual.pts", SIGTERM}, Case{"ILL", "floor_continual.pts", SIGINT}}) {
    const std::string what = std::string(c.code) + " " + strsignal(c.signal);
    Json description = karvo::testing::tiny_project();
    description["calculation_code"] = c.code;
    description["calculation"] = {{"parameters", "-ab 1"}};
    description["scale"]["calc_type"] = "percent";
    // ILL needs a palette, an interval and a sky, which the tiny project gets from the courtyard
    // example and from here. Its scale section is replaced as a whole, which also drops the entry
    // set above.
    if (c.code == std::string("ILL")) {
      description["palette"] = example["palette"];
      description["project"]["interval"] = example["project"]["interval"];
      description["project"]["sky"] = {{"date", {2017, 6, 16, 12, 0}}, {"sky_type", "sunny"}};
      description["scale"] = {{"calc_type", "lux"}};
    }
    karvo::testing::FakeRadiance fake;
    fake.on("gensky").any_call().stdout_text("# fake sky\n");
    fake.on("oconv").any_call().stdout_text("fake octree\n");
    // 60 s is far more than the 10 s allowed for the exit below, so the run can end in time only
    // by stopping rtrace.
    fake.on("rtrace").any_call().delay(60).line_per_input("1\t1\t1\t");
    const std::string name = std::string("working ") + c.code;
    auto run = start(name, fake, description);
    const pid_t pool = pool_group_with_rtrace(run->pid());
    ASSERT_NE(pool, 0) << what << "\n" << read_file(dir / (name + ".err"));
    // Without this, a file that was never written would pass the check that it is gone.
    EXPECT_TRUE(fs::exists(top / "tmp" / c.working)) << what << ": rtrace reads it";

    kill(run->pid(), c.signal);
    EXPECT_EQ(run->wait(10s), 128 + c.signal) << what << "\n" << read_file(dir / (name + ".err"));
    EXPECT_EQ(karvo::testing::working_files_in(top / "tmp"), std::vector<std::string>{}) << what;
    EXPECT_EQ(unfinished_files(top / "tmp"), std::vector<std::string>{}) << what;
    // The daylight factor's sensor file is a result and stays; just the working copy goes. The
    // illuminance picture is not asked for one.
    EXPECT_TRUE(fs::exists(top / "tmp" / "floor_sensors.json") || c.code == std::string("ILL")) << what;
  }
}

// The builders that the launcher's process runs itself, each holding a child on its pipes as a
// shell's command would: a stop ends the program and its child at once.
TEST_F(KarvoStop, AStopEndsTheBuildersProgramsAndTheirChildren) {
  // The code is a calculation that calls the program: SE builds an octree, DF a sky with gensky,
  // DA one with gendaymtx.
  struct Case {
    const char* program;
    const char* code;
  };
  for (const Case& c : {Case{"oconv", "SE"}, Case{"gensky", "DF"}, Case{"gendaymtx", "DA"}}) {
    for (const int signal : {SIGTERM, SIGINT}) {
      const std::string what = std::string(c.program) + " " + strsignal(signal);
      karvo::testing::FakeRadiance fake;
      // Both the program and its child stay alive, so a stop that ends the program alone leaves a
      // process to be found.
      fake.on(c.program).any_call().child(LINGER_SECONDS).delay(LINGER_SECONDS);
      const std::string name = std::string(c.program) + std::to_string(signal);
      auto run = start(name, fake, karvo::testing::tiny_project_for(c.code));
      const auto copies = [&] {
        std::size_t count = 0;
        // The child counts under the program's name too, so two copies mean that both are running.
        for (const auto& info : karvo::testing::processes_in_session(run->pid())) count += info.name == c.program;
        return count;
      };
      ASSERT_TRUE(holds_within(kStartLimit, [&] { return copies() == 2; }))
          << what << "\n" << read_file(dir / (name + ".err"));

      kill(signal == SIGINT ? -run->pid() : run->pid(), signal);  // SIGINT to the group, as Ctrl-C sends it
      EXPECT_EQ(run->wait(HANG_LIMIT), 128 + signal) << what << "\n" << read_file(dir / (name + ".err"));
      // The session is searched, not single groups, so a child that moved to another group of it
      // is found too.
      EXPECT_TRUE(holds_within(HANG_LIMIT, [&] { return karvo::testing::processes_in_session(run->pid()).empty(); }))
          << what << ": " << karvo::testing::processes_in_session(run->pid()).size() << " processes left";
      EXPECT_NE(read_file(top / "log.txt").find("the run stopped before it was done"), std::string::npos) << what;
    }
  }
}

TEST_F(KarvoStop, AKilledLauncherLeavesNoProcessAndTheNextRunStartsNormally) {
  karvo::testing::FakeRadiance sleepy;
  sleepy.on("oconv").any_call().stdout_text("fake octree\n");
  sleepy.on("rtrace").any_call().delay(LINGER_SECONDS).line_per_input("1\t1\t1\t");
  auto killed = start("project", sleepy);
  pid_t pool = pool_group_with_rtrace(killed->pid());
  ASSERT_NE(pool, 0) << read_file(dir / "project.err");
  // SIGKILL cannot be caught, so the launcher has no chance to stop its pool; the pool's processes
  // have to end without being told.
  kill(killed->pid(), SIGKILL);
  EXPECT_TRUE(holds_within(HANG_LIMIT, [&] { return processes_in_groups({pool}).empty(); }))
      << processes_in_groups({pool}).size() << " processes of the pool left";
  // A process ended by a signal is reported as the negative signal number, unlike the 128 + signal
  // of a launcher that exits by itself.
  EXPECT_EQ(killed->wait(HANG_LIMIT), -SIGKILL);

  // What a run killed while it wrote can leave: half-written archives and copies, lock files.
  karvo::testing::write_file(top / "tmp" / "floor_sunexposure.zip.e7m7g3", "PK");
  karvo::testing::write_file(top / "tmp" / "floor_sunexposure.txt.99-0.tmp", "half");
  // This one lies in the top folder itself, so the last check walks all of `top` and not just
  // tmp/.
  karvo::testing::write_file(top / "ctx.json.lock", "");

  karvo::testing::FakeRadiance quick;
  quick.on("oconv").any_call().stdout_text("fake octree\n");
  quick.on("rtrace").any_call().line_per_input("1\t1\t1\t");
  // The project has another folder, but the run uses the same top folder and meets the files
  // written above.
  auto next = start("again", quick);
  EXPECT_EQ(next->wait(kStartLimit), 0) << read_file(dir / "again.err");
  EXPECT_NE(read_file(dir / "again.out").find("Done: Sun exposure, 1 surfaces, 4 sensors\n"), std::string::npos)
      << read_file(dir / "again.out");
  EXPECT_TRUE(fs::exists(top / "tmp" / "floor_sunexposure.txt"));
  EXPECT_EQ(unfinished_files(top), std::vector<std::string>{});
}

TEST_F(KarvoStop, ASecondRunOnTheSameFolderStopsBeforeAnyWork) {
  karvo::testing::FakeRadiance first_radiance;
  first_radiance.on("oconv").any_call().stdout_text("fake octree\n");
  // Long enough for the second run to find the first at work, and short enough for the first to
  // finish normally afterwards.
  first_radiance.on("rtrace").any_call().delay(4).line_per_input("1\t1\t1\t");
  auto first = start("first", first_radiance);
  // Once rtrace runs, the first run is past its start and has the folder in use.
  ASSERT_NE(pool_group_with_rtrace(first->pid()), 0) << read_file(dir / "first.err");

  karvo::testing::FakeRadiance second_radiance;
  auto second = start("second", second_radiance);
  EXPECT_EQ(second->wait(kStartLimit), 4);
  const std::string message = read_file(dir / "second.err");
  // The whole message must match, with any start time. The folder's path goes into the pattern
  // with a backslash before each special character, so a dot in it matches a dot and nothing else.
  EXPECT_TRUE(std::regex_match(message, std::regex("Another run \\(process " + std::to_string(first->pid()) +
                                                   ", started at \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\) is using " +
                                                   std::regex_replace(top.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                                                      R"(\$&)") +
                                                   "\\. Wait for it to end, or give this run another folder with "
                                                   "--tmp\\.\n")))
      << message;
  // The second run has its own fake, so its calls cannot be confused with those of the first.
  EXPECT_TRUE(second_radiance.journal().empty());

  // The refused run must not disturb the one at work: the first still ends with its result, its
  // summary line and its own status in the shared folder.
  EXPECT_EQ(first->wait(kStartLimit), 0) << read_file(dir / "first.err");
  EXPECT_NE(read_file(dir / "first.out").find("Done: Sun exposure, 1 surfaces, 4 sensors\n"), std::string::npos);
  Json status = karvo::core::parse_json(read_file(top / "status.json"));
  EXPECT_EQ(status["status"], "hint");
  EXPECT_TRUE(fs::exists(top / "tmp" / "floor_sunexposure.txt"));
}

}  // namespace
