// Test helpers around the run context: scoped environment variables, a temporary home
// folder (fresh contexts put their folders under it) and a replaced clock and sleep.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "karvo/utils/ctx.hpp"
#include "support/tempdir.hpp"

namespace karvo::testing {

// Sets (or, with nullopt, unsets) an environment variable; restores it at the end.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Sets the local time zone (TZ) while the object lives.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz);
  ~ScopedTimeZone();

 private:
  std::optional<ScopedEnv> tz_;
};

// A temporary folder that HOME names while the object lives.
class TempHome : public TempDir {
 public:
  TempHome() : home_("HOME", str()) {}
  // The per-user root of contexts without preferences: HOME/Library/Caches/Tessavo.
  std::string default_root() const;

 private:
  ScopedEnv home_;
};

// Replaces the context module's clock and sleep; restores the real ones at the end.
class ScopedClock {
 public:
  explicit ScopedClock(std::function<double()> now, std::function<void(double)> sleep = {});
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

// A clock that stands still at `at` and records every sleep without sleeping, adding
// `step` seconds at each reading of the clock.
struct FakeTime {
  FakeTime(double start, double step_per_reading) : at(start), step(step_per_reading) {}
  double at;
  double step;
  std::vector<double> sleeps;
  ScopedClock install();
};

// HOME in a temporary folder, the local time zone UTC and the clock standing at `at`.
struct FrozenUtc {
  explicit FrozenUtc(double at) : time(at, 0.0), clock(time.install()) {}
  TempHome home;
  ScopedTimeZone zone{"UTC"};
  FakeTime time;
  ScopedClock clock;
};

// A fresh context with `words` pushed on its prefix stack, bottom first.
utils::Ctx context_with_prefixes(const std::vector<std::string>& words);

// Runs `body` and returns the message of the error of type E that it raises.
template <class E, class F>
std::string error_of(F&& body) {
  try {
    body();
  } catch (const E& e) {
    return e.what();
  }
  ADD_FAILURE() << "no error raised";
  return "";
}

}  // namespace karvo::testing
