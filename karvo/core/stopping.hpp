// Stopping a run from a signal. A signal handler asks for the stop with `request_stop` (safe
// in a handler); that sends SIGKILL at once to every process or process group registered by a
// live `StopEntry` (the runner's children, the fan-out's pool group), and an entry made after
// the request sends it at once, so no process started later survives. Code between steps asks
// `stop_signal()` or `check_stop()`. One registry per process; a forked child that should not
// act on its parent's request calls `clear_stop()`. The runner (karvo/core/process.hpp) starts
// each program in a process group of its own and registers the group, so that a stop also ends
// what the program starts (a scene command's shell and its children); a process whose own group
// is killed from outside to stop it (the pool's) keeps its programs in its group instead.
#pragma once

#include <string>

#include "karvo/core/errors.hpp"

namespace karvo::core {

// A run stopped by a signal; `what()` names the signal.
class Interrupted : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "Interrupted"; }
};

// Records `signal_number` (the first one wins) and kills every registered target. Safe in a
// signal handler.
void request_stop(int signal_number) noexcept;
// The signal of the stop request; 0 when there is none.
int stop_signal() noexcept;
// Interrupted "the run was interrupted by signal N (NAME)" once a stop was requested.
void check_stop();
// Forgets the request (not the entries): a new run in this process, or a forked child.
void clear_stop() noexcept;

// While it lives, a stop request sends SIGKILL to `target`: a process id, or minus a process
// group id, as kill() takes them. Made after the request, it sends SIGKILL at once. Withdraw
// it before the process is reaped (see `wait_ended`), so that a reused id is never hit.
class StopEntry {
 public:
  StopEntry() = default;
  explicit StopEntry(int target) noexcept;
  ~StopEntry() { release(); }
  StopEntry(StopEntry&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
  StopEntry& operator=(StopEntry&& other) noexcept;
  StopEntry(const StopEntry&) = delete;
  StopEntry& operator=(const StopEntry&) = delete;
  void release() noexcept;

 private:
  int slot_ = -1;
};

// Whether the runner starts each program in a process group of its own, registered for the stop
// (the default), or in this process's group. Set once in a forked child, before it runs programs.
void set_own_program_groups(bool own) noexcept;
bool own_program_groups() noexcept;

// Waits until the child `pid` has ended, without reaping it: its id stays taken until the
// caller reaps it. False when there is no such child.
bool wait_ended(int pid) noexcept;

// In a child right after fork(): on Linux, `signal_number` is sent to it when the process
// that forked it (`parent`) ends; a child whose parent is already gone exits at once. Safe
// after fork(). Elsewhere nothing is done (callers notice a closed pipe instead).
void die_with_parent(int parent, int signal_number) noexcept;

}  // namespace karvo::core
