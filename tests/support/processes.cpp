/*
 * Reads process facts from /proc and runs programs under conditions a test controls. The group,
 * session and liveness queries each filter a fresh scan by live_processes, so their answers are
 * snapshots that can be stale at once. Started gives its child a new session, which lets the
 * destructor find descendants that moved to other groups. TimedStop takes over SIGUSR2 for the
 * whole process while it exists, so two of them must not overlap unless they end in reverse order.
 */
#include "support/processes.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "karvo/core/stopping.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace karvo::testing {

std::vector<ProcessInfo> live_processes() {
  std::vector<ProcessInfo> found;
  std::error_code ec;
  // The error_code overloads end the loop instead of throwing, so a missing /proc gives an empty
  // result.
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;  // ended meanwhile
    // A command name may itself hold spaces and parentheses, hence the first "(" and the last ")":
    // "12 (a) b) S 1 12 12" gives the name "a) b", and the state is read after it.
    std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    ProcessInfo info;
    info.pid = std::stoi(name);
    info.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    rest >> info.state >> info.parent >> info.group >> info.session;
    if (rest && info.state != 'Z' && info.state != 'X') found.push_back(info);
  }
  return found;
}

std::vector<ProcessInfo> processes_in_groups(const std::vector<pid_t>& groups) {
  std::vector<ProcessInfo> found;
  for (const ProcessInfo& info : live_processes())
    for (pid_t group : groups)
      if (info.group == group) found.push_back(info);
  return found;
}

bool alive(pid_t pid) {
  for (const ProcessInfo& info : live_processes())
    if (info.pid == pid) return true;
  return false;
}

std::vector<ProcessInfo> processes_in_session(pid_t session) {
  std::vector<ProcessInfo> found;
  for (const ProcessInfo& info : live_processes())
    if (info.session == session) found.push_back(info);
  return found;
}

// The condition is tested before the deadline, so it runs at least once even with a zero limit.
bool holds_within(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Started::Started(const std::string& program, const std::vector<std::string>& args, const fs::path& out,
                 const fs::path& err) {
  std::vector<std::string> texts{program};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of `texts`, which must neither grow nor go away before the spawn.
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The new session makes the child's session and group ids equal its pid; the destructor's kill
  // of group -pid_ relies on that.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  int code = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (code != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(code));
}

Started::~Started() {
  if (!code_) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // What it started in groups of their own, should a test have left any.
  for (const ProcessInfo& info : processes_in_session(pid_)) ::kill(info.pid, SIGKILL);
}

// A successful waitpid reaps the child and can't be repeated, so the result is kept in code_ and
// later calls return it. Exit code 3 gives 3, death by SIGKILL gives -9.
std::optional<int> Started::wait(std::chrono::milliseconds limit) {
  int status = 0;
  if (!code_ && holds_within(limit, [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }))
    code_ = WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
  return code_;
}

namespace {
extern "C" void stop_on_timer(int) { core::request_stop(SIGTERM); }
}  // namespace

struct TimedStop::State {
  timer_t timer{};
  struct sigaction before {};
};

TimedStop::TimedStop(std::chrono::milliseconds delay) : state_(std::make_unique<State>()) {
  struct sigaction action {};
  action.sa_handler = stop_on_timer;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // The handler must be in place before the timer is armed, because the default action of SIGUSR2
  // ends the process.
  sigaction(SIGUSR2, &action, &state_->before);
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGUSR2;
  if (timer_create(CLOCK_MONOTONIC, &event, &state_->timer) != 0) throw std::runtime_error("cannot create a timer");
  itimerspec when{};
  when.it_value.tv_sec = delay.count() / 1000;
  // tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns. With it_interval
  // left zero the timer fires once.
  when.it_value.tv_nsec = (delay.count() % 1000) * 1000000;
  timer_settime(state_->timer, 0, &when, nullptr);
}

// The timer is deleted before the former action returns, so it can't expire into that one.
TimedStop::~TimedStop() {
  timer_delete(state_->timer);
  sigaction(SIGUSR2, &state_->before, nullptr);
  core::clear_stop();
}

int karvo_under_limit(const std::vector<std::string>& args, rlim_t limit, const fs::path& output) {
  std::vector<std::string> words = {KARVO_CLI};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const struct rlimit rl = {limit, limit};
    if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0 || ::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(126);
    // An ignored signal stays ignored across exec, so the default is set here explicitly.
    std::signal(SIGXFSZ, SIG_DFL);
    ::execv(KARVO_CLI, argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

}  // namespace karvo::testing
