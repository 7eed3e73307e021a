// The file lock between processes: one attempt, staleness, the guard's retry sequence.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "karvo/core/errors.hpp"
#include "karvo/utils/ctx.hpp"
#include "support/ctx.hpp"

namespace fs = std::filesystem;
using karvo::testing::FakeTime;
using karvo::testing::ScopedClock;
using karvo::testing::TempDir;
using karvo::utils::Locking;
using karvo::utils::set_soft_lock;

namespace {

constexpr double kT0 = 1600000000.0;  // a whole second, exact in a double

double seconds(fs::file_time_type when) {
  return std::chrono::duration<double>(std::chrono::file_clock::to_sys(when).time_since_epoch()).count();
}

void set_mtime(const fs::path& path, double epoch) {
  auto sys = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(epoch)));
  fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

double wall_now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// A lock file made earlier by another holder, with its modification time.
fs::path held_lock(const TempDir& dir, double mtime) {
  fs::path lock = dir / "ctx.json.lock";
  karvo::testing::write_file(lock, "");
  set_mtime(lock, mtime);
  return lock;
}

}  // namespace

TEST(SoftLock, CreatesAnEmptyFileOnceThenRefuses) {
  TempDir dir;
  const std::string lock = (dir / "f.lock").string();
  EXPECT_TRUE(set_soft_lock(lock));
  EXPECT_TRUE(fs::is_regular_file(lock));
  EXPECT_EQ(fs::file_size(lock), 0u);
  EXPECT_FALSE(set_soft_lock(lock));
  EXPECT_TRUE(fs::exists(lock)) << "a fresh lock file is left alone";
}

TEST(SoftLock, StalenessAtSixtySeconds) {
  struct Case {
    double age;
    bool taken;
  };
  const Case cases[] = {{0.0, false}, {59.0, false}, {59.999, false}, {60.0, true}, {60.5, true}, {3600.0, true}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.age);
    TempDir dir;
    fs::path lock = held_lock(dir, kT0);
    ScopedClock clock([&] { return kT0 + test.age; });
    EXPECT_EQ(set_soft_lock(lock.string()), test.taken);
    ASSERT_TRUE(fs::exists(lock));
    double mtime = seconds(fs::last_write_time(lock));
    if (test.taken)
      EXPECT_GT(mtime, kT0 + 3600) << "created anew, with the time of now";
    else
      EXPECT_EQ(mtime, kT0) << "kept";
  }
}

TEST(SoftLock, FailuresOfTheFileSystemAreFalse) {
  TempDir dir;
  EXPECT_FALSE(set_soft_lock((dir / "missing" / "f.lock").string())) << "no folder";
  EXPECT_FALSE(fs::exists(dir / "missing"));

  fs::create_directory(dir / "d.lock");  // an old folder in the way is not removed
  set_mtime(dir / "d.lock", kT0);
  EXPECT_FALSE(set_soft_lock((dir / "d.lock").string()));
  EXPECT_TRUE(fs::is_directory(dir / "d.lock"));

  // The lock file vanishes between the existence test and the read of its time.
  fs::path lock = held_lock(dir, kT0);
  ScopedClock clock([&] {
    fs::remove(lock);
    return kT0 + 1;
  });
  EXPECT_FALSE(set_soft_lock(lock.string()));
}

TEST(Locking, SleepsInASawTooth) {
  TempDir dir;
  FakeTime time{1024.0, 1.0 / 1024};  // exact steps of the fake clock
  fs::path lock = held_lock(dir, 1024.0);
  {
    auto clock = time.install();
    Locking guard(lock.string(), 0.05);
    EXPECT_FALSE(guard.locked());
  }
  const double expected[] = {0.00062415,
                             0.0007482999999999999,
                             0.0008724499999999999,
                             0.0009965999999999998,
                             0.0011207499999999998,
                             0.0012448999999999997,
                             0.0013690499999999997,
                             0.0014931999999999996,
                             0.0006469399999999998,
                             0.0007710899999999999,
                             0.0008952399999999998,
                             0.0010193899999999998};
  ASSERT_GE(time.sleeps.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(time.sleeps[i], expected[i]) << "sleep " << i;
  for (double s : time.sleeps) EXPECT_LE(s, 0.0015);
  // Two readings per failed attempt: the 26th attempt finds 52/1024 s > 0.05 s gone, no sleep.
  EXPECT_EQ(time.sleeps.size(), 25u);
  EXPECT_TRUE(fs::exists(lock)) << "a guard without the lock removes nothing";
}

TEST(Locking, ZeroTimeOutMakesOneAttemptWithoutSleeping) {
  TempDir dir;
  FakeTime time{kT0, 0.001};
  fs::path lock = held_lock(dir, kT0);
  auto clock = time.install();
  {
    Locking guard(lock.string(), 0);
    EXPECT_FALSE(guard);
  }
  EXPECT_TRUE(time.sleeps.empty());
  fs::remove(lock);
  Locking free(lock.string(), 0);
  EXPECT_TRUE(free) << "the one attempt takes a free lock";
}

TEST(Locking, LongGuardTakesOverAnAbandonedLockAtSixtySeconds) {
  TempDir dir;
  const double start = wall_now();
  fs::path lock = held_lock(dir, start - 59.5);
  FakeTime time{start, 0.01};
  auto clock = time.install();
  {
    Locking guard(lock.string(), 300);
    EXPECT_TRUE(guard);
    EXPECT_GT(time.at - start, 0.5);
    EXPECT_LT(time.at - start, 1.0) << "not after the guard's 300 seconds";
  }
  EXPECT_FALSE(fs::exists(lock)) << "the holder removes its lock file";
}

TEST(Locking, ScopeEndRemovesOnlyWhatItHolds) {
  TempDir dir;
  const std::string lock = (dir / "f.lock").string();
  bool ran = false;
  {
    Locking guard(lock);
    EXPECT_TRUE(guard);
    EXPECT_TRUE(fs::exists(lock));
    {
      Locking second(lock, 0.02);  // not re-entrant: waits like any waiter, on the real clock
      EXPECT_FALSE(second);
      ran = true;
    }
    EXPECT_TRUE(fs::exists(lock)) << "the waiter left the holder's file";
  }
  EXPECT_TRUE(ran);
  EXPECT_FALSE(fs::exists(lock));

  EXPECT_THROW(
      {
        Locking guard(lock);
        ASSERT_TRUE(guard);
        throw karvo::core::KeyError("inside");
      },
      karvo::core::KeyError);
  EXPECT_FALSE(fs::exists(lock)) << "removed when an error leaves the scope";

  {
    auto guard = karvo::utils::locking(lock);
    EXPECT_TRUE(guard);
    fs::remove(lock);  // someone else removed it; leaving the scope ignores that
  }
  EXPECT_FALSE(fs::exists(lock));
}

TEST(Locking, ErrorsDuringAcquisition) {
  TempDir dir;
  fs::path lock = held_lock(dir, kT0);
  int readings = 0;
  {
    ScopedClock clock([&]() -> double {
      if (++readings == 2) throw karvo::core::OSError("clock failed");
      return kT0;
    });
    Locking guard(lock.string());
    EXPECT_FALSE(guard) << "an operating-system error ends the attempts";
  }
  readings = 0;
  {
    ScopedClock clock([&]() -> double {
      if (++readings == 2) throw karvo::core::ValueError("clock broken");
      return kT0;
    });
    EXPECT_THROW(Locking(lock.string()), karvo::core::ValueError);
  }
  EXPECT_TRUE(fs::exists(lock));
}

TEST(Locking, ExcludesOtherProcesses) {
  TempDir dir;
  const fs::path counter = dir / "counter";
  const std::string lock = counter.string() + ".lock";
  karvo::testing::write_file(counter, "0");
  constexpr int kProcesses = 4, kRounds = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      for (int i = 0; i < kRounds; ++i) {
        Locking guard(lock, 10);
        if (!guard) status = 1;
        int value = std::stoi(karvo::testing::read_file(counter));
        karvo::testing::write_file(counter, std::to_string(value + 1));
      }
      _exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(karvo::testing::read_file(counter), std::to_string(kProcesses * kRounds)) << "no increment was lost";
  EXPECT_FALSE(fs::exists(lock));
}
