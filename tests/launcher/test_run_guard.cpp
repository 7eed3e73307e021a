// One run per folder: the folder lock, its message, its release when the holder ends; and the
// leftovers of stopped runs that a new holder removes.
#include "karvo/launcher/run_guard.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "support/ctx.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::launcher::FolderInUse;
using karvo::launcher::FolderLock;
using karvo::testing::TempDir;
using karvo::testing::write_file;

namespace {

// The message of the lock's refusal, with the start time in its place.
std::string refusal(const fs::path& top) {
  std::string message = karvo::testing::error_of<FolderInUse>([&] { FolderLock again(top); });
  return std::regex_replace(message, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"), "TIME");
}

std::string expected_refusal(pid_t holder, const fs::path& top) {
  return "Another run (process " + std::to_string(holder) + ", started at TIME) is using " + top.string() +
         ". Wait for it to end, or give this run another folder with --tmp.";
}

TEST(FolderLock, OneHolderAtATimeNamedInTheRefusal) {
  TempDir dir;
  fs::path top = dir / "top";  // made by the lock
  {
    FolderLock held(top);
    EXPECT_EQ(refusal(top), expected_refusal(getpid(), top));
    FolderLock elsewhere(dir / "other");  // another folder is free
  }
  FolderLock again(top);
}

TEST(FolderLock, TheSystemDropsTheLockOfAHolderThatDies) {
  TempDir dir;
  fs::path top = dir / "top";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    FolderLock held(top);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(refusal(top), expected_refusal(holder, top));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_NO_THROW(FolderLock taken(top));
  close(ready[0]);
  close(ready[1]);
}

TEST(RemoveLeftovers, TemporaryAndLockFilesGoResultsAndEntriesStay) {
  TempDir dir;
  const fs::path top = dir / "top";
  const std::string entry(64, 'a');
  struct Case {
    std::string path;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"run.lock", false},
      {"ctx.json", false},
      {"log.txt", false},
      {"ctx.json.lock", true},
      {"status.json.tmp", true},
      {"tmp/court_sunexposure.zip", false},
      {"tmp/court_sunexposure.txt", false},
      {"tmp/court_sunexposure.zip.e7m7g3", true},
      {"tmp/court_sunexposure.zip.e7m7", false},  // no temporary name of the archive writer
      {"tmp/court_sunexposure.zip.e7m7g3x", false},
      {"tmp/court_sunexposure.zip.e7-m7g", false},
      {"tmp/court_sunexposure.txt.812-3.tmp", true},
      {"tmp/court_sunexposure.txt.-3.tmp", false},
      {"tmp/court_sunexposure.txt.812-.tmp", false},
      {"tmp/812-3.tmp", false},
      {"tmp/court_report.ssr.part", true},
      {"tmp/court_report.txt.tmp", false},  // .tmp names in tmp/ can be results
      {"tmp/sub/court.zip.e7m7g3", false},  // only tmp/ itself and its textures
      {"tmp/textures/court.gif", false},
      {"tmp/textures/court.gif.812-3.tmp", true},
      {"cache/a/a/" + entry, false},
      {"cache/a/a/" + entry + ".check", false},
      {"cache/a/a/" + entry.substr(1) + ".check", true},
      {"cache/a/a/" + entry + ".812-3.tmp", true},
      {"cache/a/a/" + entry + ".lock", true},
      {"cache/a/a/" + entry + ".tmp", true},
      {"cache/a/a/" + std::string(64, 'A'), true},
  };
  for (const auto& c : cases) write_file(top / c.path, "x");
  std::vector<fs::path> removed = karvo::launcher::remove_leftovers(top);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(top / c.path), !c.removed) << c.path;
    EXPECT_EQ(std::count(removed.begin(), removed.end(), top / c.path), c.removed ? 1 : 0) << c.path;
  }
  EXPECT_EQ(karvo::launcher::remove_leftovers(dir / "nowhere"), std::vector<fs::path>{});

  // rtrace's ambient files stay between runs, and go after a stop, when they may be cut; so do
  // the working files that the workers remove once done (comment-free sensor rows, rasters).
  const std::vector<fs::path> working = {top / "tmp/court_ambient.amb", top / "tmp/court_sensors.tmp",
                                         top / "tmp/court_continual.pts"};
  for (const fs::path& file : working) write_file(file, "x");
  for (const char* kept : {"tmp/court_ambient.amb.txt", "tmp/court_continual.pts.zip", "tmp/court_sensors.pts"})
    write_file(top / kept, "x");
  EXPECT_TRUE(karvo::launcher::remove_leftovers(top).empty());
  std::vector<fs::path> after_stop = karvo::launcher::remove_leftovers(top, true);
  std::sort(after_stop.begin(), after_stop.end());
  std::vector<fs::path> want = working;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(after_stop, want);
  for (const char* kept : {"tmp/court_ambient.amb.txt", "tmp/court_continual.pts.zip", "tmp/court_sensors.pts",
                           "tmp/court_report.txt.tmp"})
    EXPECT_TRUE(fs::exists(top / kept)) << kept;
}

}  // namespace
