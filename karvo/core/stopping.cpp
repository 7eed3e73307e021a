#include "karvo/core/stopping.hpp"

#include <atomic>
#include <cstring>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace karvo::core {

namespace {

// Kill targets; 0 marks a free slot. A handful are live at a time: the pool group and the
// programs of one pipeline.
constexpr int kSlots = 256;
std::atomic<int> g_targets[kSlots];
std::atomic<int> g_signal{0};
std::atomic<bool> g_own_groups{true};

static_assert(std::atomic<int>::is_always_lock_free, "the stop registry is used from signal handlers");

void signal_target(int target, int signal_number) noexcept {
#ifndef _WIN32
  if (target != 0) ::kill(target, signal_number);
#else
  (void)target;
  (void)signal_number;
#endif
}

void kill_target(int target) noexcept {
#ifndef _WIN32
  signal_target(target, SIGKILL);
#else
  (void)target;
#endif
}

}  // namespace

void request_stop(int signal_number) noexcept {
  int none = 0;
  g_signal.compare_exchange_strong(none, signal_number == 0 ? -1 : signal_number);
#ifndef _WIN32
  // Every target is stopped before any is killed, so that none ends on its own meanwhile (the
  // last program of a pipeline at the end of its input) and every one ends by SIGKILL.
  for (auto& target : g_targets) signal_target(target.load(), SIGSTOP);
#endif
  for (auto& target : g_targets) kill_target(target.load());
}

int stop_signal() noexcept { return g_signal.load(); }

void check_stop() {
  int number = stop_signal();
  if (number == 0) return;
#ifndef _WIN32
  const char* name = number > 0 ? strsignal(number) : nullptr;
#else
  const char* name = nullptr;
#endif
  throw Interrupted("the run was interrupted by signal " + std::to_string(number) +
                    (name ? " (" + std::string(name) + ")" : std::string()));
}

void clear_stop() noexcept { g_signal.store(0); }

void set_own_program_groups(bool own) noexcept { g_own_groups.store(own); }

bool own_program_groups() noexcept { return g_own_groups.load(); }

StopEntry::StopEntry(int target) noexcept {
  if (target == 0) return;
  for (int k = 0; k < kSlots; ++k) {
    int free = 0;
    if (g_targets[k].compare_exchange_strong(free, target)) {
      slot_ = k;
      break;
    }
  }
  // A request made before the entry existed, or while it was being made, still reaches it.
  if (stop_signal() != 0) kill_target(target);
}

StopEntry& StopEntry::operator=(StopEntry&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

void StopEntry::release() noexcept {
  if (slot_ >= 0) g_targets[slot_].store(0);
  slot_ = -1;
}

bool wait_ended(int pid) noexcept {
#ifndef _WIN32
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) return true;
    if (errno != EINTR) return false;
  }
#else
  (void)pid;
  return false;
#endif
}

void die_with_parent(int parent, int signal_number) noexcept {
#ifdef __linux__
  ::prctl(PR_SET_PDEATHSIG, signal_number);
  if (::getppid() != parent) _exit(128 + signal_number);
#else
  (void)parent;
  (void)signal_number;
#endif
}

}  // namespace karvo::core
