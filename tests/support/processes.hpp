// Test helpers for counting processes (Linux, through /proc), for starting a program in a
// session of its own without waiting for it, and for running `karvo` under a file-size
// limit.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace karvo::testing {

// One process as /proc/PID/stat shows it.
struct ProcessInfo {
  pid_t pid = 0;
  std::string name;  // the command name (comm)
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
};

// The longest a test waits for what should follow at once (a killed process ending, a stopped
// run exiting, a failed pipeline returning): far more than a loaded machine takes, and far less
// than `LINGER_SECONDS`, how long the programs that should have been stopped would run.
inline constexpr std::chrono::seconds HANG_LIMIT{60};
inline constexpr int LINGER_SECONDS = 300;

// Every process of the system that is not a zombie; empty where there is no /proc.
std::vector<ProcessInfo> live_processes();
// The live processes whose process group is one of `groups`.
std::vector<ProcessInfo> processes_in_groups(const std::vector<pid_t>& groups);
// Whether `pid` names a live process (a zombie has ended).
bool alive(pid_t pid);
// The live processes of the session `session`: every process that a `Started` program started,
// whatever group it is in.
std::vector<ProcessInfo> processes_in_session(pid_t session);

// Polls `condition` every 10 ms until it holds or `limit` has passed; whether it held.
bool holds_within(std::chrono::milliseconds limit, const std::function<bool()>& condition);

// A program started in a session and process group of its own (both ids are its pid), its
// standard output and error written to files.
class Started {
 public:
  Started(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& out,
          const std::filesystem::path& err);
  ~Started();  // a program still running is killed with its group, and its session's processes
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code, or minus the signal that ended it; nothing when it still runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> code_;  // once reaped
};

// Asks for the stop of the run (karvo/core/stopping.hpp) from a signal handler after `delay`,
// as a Ctrl-C would; the request is forgotten at the end of the scope.
class TimedStop {
 public:
  explicit TimedStop(std::chrono::milliseconds delay);
  ~TimedStop();
  TimedStop(const TimedStop&) = delete;
  TimedStop& operator=(const TimedStop&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// `karvo` with `args` in a child whose file-size limit is `limit` bytes and whose SIGXFSZ is at
// its default, both outputs into `output`; the child's wait status.
int karvo_under_limit(const std::vector<std::string>& args, rlim_t limit, const std::filesystem::path& output);

}  // namespace karvo::testing
