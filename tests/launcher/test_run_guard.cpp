// One run per folder: the folder lock, its message, its release when the holder ends; and the
// leftovers of stopped runs that a new holder removes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <stdexcept>

#include "karvo/launcher/input_checks.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/launcher/run_guard.hpp"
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
  // The lock is asked for while someone else is expected to hold it. The lambda gives the
  // exception that `error_of` turns into text, and a lock taken by mistake would end with the
  // lambda.
  std::string message = karvo::testing::error_of<FolderInUse>([&] { FolderLock again(top); });
  // Only the date and time are replaced, so the process number, the path and the wording are still
  // compared exactly.
  return std::regex_replace(message, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"), "TIME");
}

std::string expected_refusal(pid_t holder, const fs::path& top) {
  return "Another run (process " + std::to_string(holder) + ", started at TIME) is using " + top.string() +
         ". Wait for it to end, or give this run another folder with --tmp.";
}

// A process other than this one holding the lock of `top` while the object lives.
class HeldElsewhere {
 public:
  // Forks a child that takes the lock, then waits on a pipe for its one byte. The byte is written
  // after the lock is taken, so once the constructor returns the folder is held and a test needs
  // no sleep.
  explicit HeldElsewhere(const fs::path& top) {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      FolderLock held(top);
      char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      // The child sleeps here with `held` in scope, so the lock lasts until the destructor's
      // signal ends the process.
      pause();
      _exit(0);
    }
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1) ADD_FAILURE() << "the holder did not take the lock";
    close(ready[0]);
    close(ready[1]);
  }
  // SIGKILL can't be caught, so the child never runs the destructor of its `FolderLock`: the
  // release has to come from the system. `waitpid` returns once the child has ended, so code after
  // the object's scope finds no living holder.
  ~HeldElsewhere() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // A copy would signal and wait for the same child a second time.
  HeldElsewhere(const HeldElsewhere&) = delete;
  HeldElsewhere& operator=(const HeldElsewhere&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(FolderLock, OneHolderAtATimeNamedInTheRefusal) {
  TempDir dir;
  fs::path top = dir / "top";  // made by the lock
  {
    FolderLock held(top);
    // A second lock is refused within one process too, and then the message names this process
    // itself.
    EXPECT_EQ(refusal(top), expected_refusal(getpid(), top));
    FolderLock elsewhere(dir / "other");  // another folder is free
  }
  // The first lock ended with its scope, so taking the folder again must not throw.
  FolderLock again(top);
}

TEST(FolderLock, TheSystemDropsTheLockOfAHolderThatDies) {
  TempDir dir;
  fs::path top = dir / "top";
  {
    HeldElsewhere holder(top);
    EXPECT_EQ(refusal(top), expected_refusal(holder.pid(), top));
  }  // killed
  // The holder had no chance to clean up, so whatever it left in the folder must not count as a
  // held lock.
  EXPECT_NO_THROW(FolderLock taken(top));
}

TEST(RemoveLeftovers, OnlyTheEnginesWorkingAndLockFilesGo) {
  TempDir dir;
  const fs::path top = dir / "top";
  // The cache cases build their names from these 64 characters; the case with `substr(1)` has 63
  // and stays.
  const std::string entry(64, 'a');
  struct Case {
    std::string path;
    // What a call without the second argument does; files that go only after a stop are tested
    // further down.
    bool removed;
  };
  // Most names to remove stand near a look-alike that must stay. In `tmp`, `.zip.e7m7g3` goes with
  // its six letters and digits, while the endings with four, with seven or with a hyphen stay. The
  // folder counts as well: the same zip name directly in the top is kept.
  // `status.json_12.812-6.tmp` goes, but with `_x` in place of the digits it stays.
  const std::vector<Case> cases = {
      {"run.lock", false},
      {"ctx.json", false},
      {"log.txt", false},
      {"ctx.json.lock", true},
      {"ctx.json.812-3.tmp", true},
      {"log.txt.812-4.tmp", true},
      {"status.json.812-5.tmp", true},
      {"status.json_12.812-6.tmp", true},
      {"compose_status.json_1.812-7.tmp", true},
      // The top holds the user's files when it is the project's folder or a home folder.
      {"project.json", false},
      {"notes.txt", false},
      {"notes.txt.812-3.tmp", false},
      {"backup.lock", false},
      {"status.json.tmp", false},
      {"status.json_x.812-6.tmp", false},
      {"frozen_abcdefgh.oct", false},
      {"court_sunexposure.zip.e7m7g3", false},
      {entry, false},
      {"sub/ctx.json.812-3.tmp", false},
      {"tmp/court_sunexposure.zip", false},
      {"tmp/court_sunexposure.txt", false},
      {"tmp/court_sunexposure.zip.e7m7g3", true},
      {"tmp/court_sunexposure.zip.e7m7", false},  // no temporary name of the archive writer
      {"tmp/court_sunexposure.zip.e7m7g3x", false},
      {"tmp/court_sunexposure.zip.e7-m7g", false},
      {"tmp/court_sunexposure.zip.812-3.tmp.e7m7g3", true},  // libzip's beside a working name
      {"tmp/court_sunexposure.txt.812-3.tmp", true},
      {"tmp/court_sunexposure.txt.-3.tmp", false},
      {"tmp/court_sunexposure.txt.812-.tmp", false},
      {"tmp/812-3.tmp", false},
      {"tmp/court_report.ssr.part", true},
      {"tmp/court_report.txt.tmp", false},  // .tmp names in tmp/ can be results
      {"tmp/frozen_k2v_9xq0.oct", true},
      {"tmp/frozen_k2v_9xq.oct", false},
      {"tmp/pc0abcdefgh.cal", true},
      {"tmp/legendabcdefgh.tmp", true},
      {"tmp/radiance.812-3.tmp", true},
      {"tmp/sub/court.zip.e7m7g3", false},  // only tmp/ itself and its textures
      {"tmp/textures/court.gif", false},
      {"tmp/textures/court.gif.812-3.tmp", true},
      {"cache/a/a/" + entry, false},
      {"cache/a/a/" + entry + ".check", false},
      {"cache/a/a/" + entry + ".812-3.tmp", true},
      {"cache/a/a/" + entry + ".check.812-3.tmp", true},
      {"cache/a/a/" + entry + ".lock", true},
      {"cache/a/a/" + entry + ".check.lock", true},
      // No name the engine gives in the cache: left to the cache's own cleaning.
      {"cache/a/a/" + entry.substr(1) + ".check", false},
      {"cache/a/a/" + entry + ".tmp", false},
      {"cache/a/a/" + std::string(64, 'A'), false},
      {"cache/a/a/notes.txt.812-3.tmp", false},
      {"cache/a/a/b/" + entry + ".lock", false},  // deeper than the cache's folders
  };
  // All files exist before the one call, so each case is judged with the others beside it.
  for (const auto& c : cases) write_file(top / c.path, "x");
  std::vector<fs::path> removed = karvo::launcher::remove_leftovers(top);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(top / c.path), !c.removed) << c.path;
    // The returned list has to agree with the disk: a removed path appears exactly once, a kept
    // one not at all.
    EXPECT_EQ(std::count(removed.begin(), removed.end(), top / c.path), c.removed ? 1 : 0) << c.path;
  }
  // A folder that doesn't exist gives an empty list and no exception.
  EXPECT_EQ(karvo::launcher::remove_leftovers(dir / "nowhere"), std::vector<fs::path>{});

  // rtrace's ambient files stay between runs, and go after a stop, when they may be cut; so do
  // the working files that the workers remove once done (comment-free sensor rows, rasters).
  const std::vector<fs::path> working = {top / "tmp/court_ambient.amb", top / "tmp/court_sensors.tmp",
                                         top / "tmp/court_continual.pts"};
  for (const fs::path& file : working) write_file(file, "x");
  for (const char* kept : {"tmp/court_ambient.amb.txt", "tmp/court_continual.pts.zip", "tmp/court_sensors.pts"})
    write_file(top / kept, "x");
  // The call above has already taken the other leftovers, so an empty result shows that these
  // three files are left alone by default.
  EXPECT_TRUE(karvo::launcher::remove_leftovers(top).empty());
  std::vector<fs::path> after_stop = karvo::launcher::remove_leftovers(top, true);
  // Both lists are sorted, so the test doesn't depend on the order in which the folder is read.
  std::sort(after_stop.begin(), after_stop.end());
  std::vector<fs::path> want = working;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(after_stop, want);
  // A longer or different ending keeps a file even after a stop. `court_report.txt.tmp` is still
  // there from the cases above: of the two `.tmp` names only the sensors one goes.
  for (const char* kept : {"tmp/court_ambient.amb.txt", "tmp/court_continual.pts.zip", "tmp/court_sensors.pts",
                           "tmp/court_report.txt.tmp"})
    EXPECT_TRUE(fs::exists(top / kept)) << kept;
}

TEST(RemoveLeftovers, EveryNameOfTheFolderIsTheFolderAndLinksAreNeverFollowed) {
  TempDir dir;
  const fs::path top = dir / "top";
  const fs::path elsewhere = dir / "elsewhere";
  // Each text is added to the path of `top`: `/../top` leads back to the same folder, and `_link`
  // gives `top_link`, a link to it.
  for (const std::string name : {"", "/", "/.", "/./", "/../top", "_link", "_link/"}) {
    SCOPED_TRACE(name);
    // Each spelling starts from fresh folders. `remove_all` deletes a link and not its target, so
    // `elsewhere` needs its own call.
    fs::remove_all(top);
    fs::remove_all(elsewhere);
    for (const char* file : {"project.json", "notes.txt", "ctx.json.812-3.tmp", "tmp/court.txt.812-3.tmp"})
      write_file(top / file, "x");
    // Seen through the `textures` link this has the form of a leftover, as `court.gif.812-3.tmp`
    // has in the test above, so following the link would delete it.
    write_file(elsewhere / "court.txt.812-3.tmp", "the user's");
    write_file(elsewhere / "a" / (std::string(64, 'a') + ".lock"), "the user's");
    fs::create_directory_symlink(elsewhere, top / "tmp" / "textures");
    fs::create_directory_symlink(elsewhere, top / "cache");
    // Here the link itself carries a working name, and it must stay as well.
    fs::create_symlink(elsewhere / "court.txt.812-3.tmp", top / "tmp" / "link.812-4.tmp");
    // The link lies beside `top`, so it outlasts the clearing of each round and is made once for
    // both `_link` spellings. It points to a path, and so works again when `top` is rebuilt.
    if (name.starts_with("_link") && !fs::exists(dir / "top_link")) fs::create_directory_symlink(top, dir / "top_link");
    std::vector<fs::path> removed = karvo::launcher::remove_leftovers(top.string() + name);
    std::sort(removed.begin(), removed.end());
    // The paths come back under `top` itself, whichever spelling was passed in.
    EXPECT_EQ(removed, (std::vector<fs::path>{top / "ctx.json.812-3.tmp", top / "tmp/court.txt.812-3.tmp"}));
    // `symlink_status` looks at the link and not at what it points to.
    for (const char* file : {"project.json", "notes.txt", "tmp/link.812-4.tmp"})
      EXPECT_TRUE(fs::exists(fs::symlink_status(top / file))) << file;
    EXPECT_EQ(karvo::testing::read_file(elsewhere / "court.txt.812-3.tmp"), "the user's");
    EXPECT_TRUE(fs::exists(elsewhere / "a" / (std::string(64, 'a') + ".lock")));
  }
}

TEST(RunFolderPlace, NoRunFolderInOneAnotherRunHoldsNorInARunFoldersTmpOrCache) {
  TempDir dir;
  // Links in the temporary path are resolved first, since the messages are searched for these
  // paths as text.
  const fs::path base = fs::canonical(dir.path());
  const fs::path run = base / "home" / "RUN";
  struct Case {
    fs::path top;         // the new run's folder
    // Null means that the place is accepted in that state.
    const char* refusal;  // with RUN held: FolderInUse; with RUN free: BadInput, or nothing
    // Only whether this is null counts; the full wording is searched for below.
    const char* free_refusal;
  };
  // `sub` is refused only while RUN is held, but `tmp` and `cache` at any time. `home` is one
  // level above RUN and is refused while it is held; `base`, two levels above, is accepted.
  const std::vector<Case> cases = {
      {run / "tmp", ", which holds this run's folder ", "lies in"},
      {run / "cache" / "a", ", which holds this run's folder ", "lies in"},
      {run / "tmp" / "textures" / "deeper", ", which holds this run's folder ", "lies in"},
      {run / "sub", ", which holds this run's folder ", nullptr},
      {base / "home", ", inside this run's folder ", nullptr},
      {base, nullptr, nullptr},  // two deep below, not in its tmp or cache: not looked for
  };
  fs::create_directories(run / "tmp" / "textures");
  {
    HeldElsewhere held(run);
    // A position of 0 means that the text begins with the holder's process number.
    EXPECT_EQ(karvo::launcher::run_lock_holder(run)->find("process " + std::to_string(held.pid()) + ", started at "),
              0u);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.top.string());
      if (c.refusal == nullptr) {
        EXPECT_NO_THROW(karvo::launcher::check_run_folder_place(c.top));
        continue;
      }
      // The slash at the end must not change the outcome.
      const std::string message =
          karvo::testing::error_of<FolderInUse>([&] { karvo::launcher::check_run_folder_place(c.top.string() + "/"); });
      EXPECT_NE(message.find("Another run (process " + std::to_string(held.pid()) + ", started at "), std::string::npos)
          << message;
      EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
      EXPECT_NE(message.find("is using " + run.string()), std::string::npos) << message;
    }
  }
  // Empty text stands for a run folder whose holder has ended, `nullopt` for a folder that no run
  // has locked.
  EXPECT_EQ(karvo::launcher::run_lock_holder(run), "");
  EXPECT_EQ(karvo::launcher::run_lock_holder(base / "home"), std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top.string());
    if (c.free_refusal == nullptr) {
      EXPECT_NO_THROW(karvo::launcher::check_run_folder_place(c.top));
      continue;
    }
    // With the holder gone the place itself is the mistake, so the error is `BadInput` and no
    // longer `FolderInUse`.
    const std::string message =
        karvo::testing::error_of<karvo::launcher::BadInput>([&] { karvo::launcher::check_run_folder_place(c.top); });
    EXPECT_NE(message.find("The run folder " + c.top.string() + " lies in "), std::string::npos) << message;
    EXPECT_NE(message.find("a working folder of the run folder " + run.string()), std::string::npos) << message;
  }
  // A folder that holds a run folder in its own tmp or cache, which its runs would sweep.
  const fs::path outer = base / "outer";
  // The lock taken and dropped below makes `b` a run folder that is free. It is found although it
  // lies deeper than RUN does under `base`, because it is in a `cache`.
  fs::create_directories(outer / "cache" / "a");
  { FolderLock earlier(outer / "cache" / "a" / "b"); }
  const std::string message =
      karvo::testing::error_of<karvo::launcher::BadInput>([&] { karvo::launcher::check_run_folder_place(outer); });
  EXPECT_NE(
      message.find("The run folder " + outer.string() + " holds the run folder " +
                   (outer / "cache" / "a" / "b").string() + " in its working folder " + (outer / "cache").string()),
      std::string::npos)
      << message;
}

}  // namespace
