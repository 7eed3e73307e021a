/*
 * Replaces process-wide state, namely environment variables, the time zone and the context
 * module's clock, and puts it back in destructors, so the helpers have to be destroyed in reverse
 * order when nested.
 */
#include "support/ctx.hpp"

#include <cstdlib>
#include <ctime>

namespace karvo::testing {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (saved_)
    setenv(name_.c_str(), saved_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedTimeZone::ScopedTimeZone(const std::string& tz) : tz_(std::in_place, "TZ", tz) { tzset(); }

ScopedTimeZone::~ScopedTimeZone() {
  // TZ has to be restored before tzset() reads it again; in the other order the test's zone would
  // stay in force.
  tz_.reset();
  tzset();
}

std::string TempHome::default_root() const { return (path() / "Library" / "Caches" / "Tessavo").string(); }

ScopedClock::ScopedClock(std::function<double()> now, std::function<void(double)> sleep) {
  utils::ctx_clock() = utils::CtxClock{std::move(now), std::move(sleep)};
}

ScopedClock::~ScopedClock() { utils::ctx_clock() = utils::CtxClock{}; }

utils::Ctx context_with_prefixes(const std::vector<std::string>& words) {
  utils::Ctx ctx;
  for (const auto& word : words) ctx.add_prefix(word);
  return ctx;
}

ScopedClock FakeTime::install() {
  // Both functions hold a pointer to this FakeTime, so it must stay in place and outlive the
  // returned clock.
  return ScopedClock(
      [this] {
        double t = at;
        at += step;
        return t;
      },
      [this](double seconds) { sleeps.push_back(seconds); });
}

}  // namespace karvo::testing
