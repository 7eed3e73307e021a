// Process model. The launcher's process forks one pool process, which takes the live context
// it inherited over as the snapshot (the log emptied; copied only when the context is not a
// constructed one), moves its memory into shared files mapped privately
// (karvo/core/shared_memory.hpp), so that no fork below copies its page tables and a child
// faults in only what it reads, and forks the `num_threads` worker processes from itself:
// each inherits the snapshot and the targets. A free worker process takes the next run index
// from a queue pipe that all of them share (so runs start in target order) and, for each
// target of the run, hands its index to a child forked from itself: the child copies the
// target, runs the worker operation on its inherited, untouched copy of the snapshot, sends
// its Report and exits, so no target sees what another did to its copy. The next child is
// forked while the current one works. The pool process fills the queue, replaces retiring worker processes,
// notices deaths and passes every report on to the launcher's process, which only reads.
// Messages are frames of an 8-byte length and a CBOR body. All pool processes share one
// process group, so that stopping the pool ends every one of them.
// Stopping: the pool's group is registered for a stop request (karvo/core/stopping.hpp), so
// a signal to the launcher's process ends every pool process at once; the launcher's process
// then reaps what is left of the group (on Linux it is their subreaper while the pool runs).
// Forks stay cheap however large the snapshot: the pool process moves its memory into shared
// files mapped privately (karvo/core/shared_memory.hpp), so no fork below copies its page
// tables and a child faults in only what it reads.
// When the launcher's process dies, SIGKILL included, the pool dies with it: on Linux each
// process of the pool gets the parent-death signal SIGKILL (so do their Radiance programs,
// through the runner), elsewhere the pool process notices the closed pipe to the launcher's
// process and ends its group.
#include "karvo/utils/fanout.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <thread>
#include <typeinfo>
#include <utility>

#include "karvo/utils/caching.hpp"
#include "karvo/utils/pool_failure.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "karvo/core/errors.hpp"
#include "karvo/core/shared_memory.hpp"
#include "karvo/core/stopping.hpp"
#include "karvo/core/tracetext.hpp"
#include "karvo/plugin/exceptions.hpp"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace fs = std::filesystem;

namespace karvo::utils {

namespace {

using Bytes = std::vector<std::uint8_t>;

double clock_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

const Json& field(const Json& record, const char* key) {
  if (!record.is_object() || !record.contains(key)) throw core::KeyError(key);
  return record[key];
}

Json& field(Json& record, const char* key) { return const_cast<Json&>(field(std::as_const(record), key)); }

// ---- Pipes and frames ----

void put_u64(Bytes& out, std::uint64_t value) {
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

std::uint64_t get_u64(const std::uint8_t* data) {
  std::uint64_t value = 0;
  for (int k = 0; k < 8; ++k) value |= static_cast<std::uint64_t>(data[k]) << (8 * k);
  return value;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void make_pipe(int fds[2]) {
#ifdef __linux__
  if (pipe2(fds, O_CLOEXEC) != 0) throw core::OSError(std::string("cannot create a pipe: ") + std::strerror(errno));
#else
  if (pipe(fds) != 0) throw core::OSError(std::string("cannot create a pipe: ") + std::strerror(errno));
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One write for the length and the body, so that the reader wakes once per message.
bool write_frame(int fd, const std::uint8_t* body, std::size_t size) {
  Bytes frame;
  frame.reserve(8 + size);
  put_u64(frame, size);
  frame.insert(frame.end(), body, body + size);
  return write_all(fd, frame.data(), frame.size());
}

bool write_frame(int fd, const Bytes& body) { return write_frame(fd, body.data(), body.size()); }

bool read_exact(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// False at the end of the stream or on an error before a whole frame arrived.
bool read_frame(int fd, Bytes& body) {
  std::uint8_t head[8];
  if (!read_exact(fd, head, 8)) return false;
  body.resize(get_u64(head));
  return read_exact(fd, body.data(), body.size());
}

// Frames of a stream that arrives a few bytes at a time.
class FrameBuffer {
public:
  void append(const std::uint8_t* data, std::size_t size) { data_.insert(data_.end(), data, data + size); }
  bool next(Bytes& body) {
    if (data_.size() - pos_ < 8) return false;
    std::uint64_t size = get_u64(data_.data() + pos_);
    if (data_.size() - pos_ - 8 < size) return false;
    auto begin = data_.begin() + static_cast<std::ptrdiff_t>(pos_ + 8);
    body.assign(begin, begin + static_cast<std::ptrdiff_t>(size));
    pos_ += 8 + size;
    if (pos_ * 2 >= data_.size()) {  // drop what has been read
      data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(pos_));
      pos_ = 0;
    }
    return true;
  }

private:
  Bytes data_;
  std::size_t pos_ = 0;
};

// ---- Processes ----

std::optional<int> wait_for(pid_t pid) {
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return std::nullopt;
  }
}

// fork() after flushing the standard streams (a child must not write out the parent's
// buffers again); the child dies with its parent. On failure the given pipe ends are closed
// and OSError names `what`.
pid_t fork_process(const char* what, std::initializer_list<int> fds) {
  std::fflush(nullptr);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    int code = errno;
    for (int fd : fds) ::close(fd);
    throw core::OSError(std::string("cannot fork ") + what + ": " + std::strerror(code));
  }
  if (pid == 0) core::die_with_parent(parent, SIGKILL);
  return pid;
}

std::string end_of_process(std::optional<int> status) {
  if (status && WIFSIGNALED(*status))
    return "was killed by signal " + std::to_string(WTERMSIG(*status)) + " (" + strsignal(WTERMSIG(*status)) + ")";
  if (status && WIFEXITED(*status)) return "exited with code " + std::to_string(WEXITSTATUS(*status));
  return "ended";
}

Report failed_target(std::size_t index, const std::string& how) {
  Report report;
  report.error = true;
  report.info("Error: target", index, "failed: its worker process", how, "before it reported");
  return report;
}

Bytes report_message(std::size_t index, const Report& report) {
  return Json::to_cbor(Json{{"i", index}, {"r", report.to_json()}});
}

// Workers can only be forked safely from a process with one thread.
void check_single_thread(const std::string& name) {
#ifdef __linux__
  std::error_code ec;
  std::size_t threads = 0;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++threads;
  if (threads > 1)
    throw core::OSError("pool_function (" + name + "): this process runs " + std::to_string(threads) +
                        " threads, and worker processes can only be forked from a single thread; start the pool "
                        "before any library starts threads (keep ImageMagick's OpenMP threads at one)");
#else
  (void)name;
#endif
}

// The targets and their runs of `chunk_size` consecutive targets. Every pool process
// inherits the targets from the launcher's process; only indexes travel.
struct Runs {
  const Json* list = nullptr;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;  // first and end target index of each run
  std::size_t targets = 0;
};

Runs make_runs(const Json& targets, std::size_t chunk_size) {
  Runs runs;
  runs.list = &targets;
  runs.targets = targets.size();
  for (std::size_t first = 0; first < targets.size(); first += chunk_size)
    runs.ranges.emplace_back(first, std::min(targets.size(), first + chunk_size));
  return runs;
}

Bytes end_message(bool complete, const std::optional<std::string>& why) {
  return Json::to_cbor(Json{{"end", complete}, {"why", why ? Json(*why) : Json(nullptr)}});
}

struct PoolSettings {
  std::size_t processes;
  std::optional<std::int64_t> maxtasks;
};

Bytes small_message(const char* key, const Json& value) { return Json::to_cbor(Json{{key, value}}); }

// A worker process: takes the next run from the shared queue, runs its targets, one forked
// child per target, and retires after its allowed number of runs.
class WorkerProcess {
public:
  WorkerProcess(int queue, int results, const Runs& runs, std::optional<std::int64_t> maxtasks, Ctx& snapshot,
                const Worker& worker)
      : queue_(queue), results_(results), runs_(runs), maxtasks_(maxtasks), snapshot_(snapshot), worker_(worker) {}

  [[noreturn]] void serve() {
    try {
      spare_ = fork_child(-1);
      for (std::int64_t done = 0;; ++done) {
        if (maxtasks_ && done >= *maxtasks_) {
          send(small_message("q", true));
          break;
        }
        std::uint8_t head[8];
        if (!read_exact(queue_, head, 8)) break;  // no run is left
        std::size_t run = get_u64(head);
        send(small_message("s", run));
        auto [first, end] = runs_.ranges.at(run);
        for (std::size_t index = first; index < end; ++index) run_target(index);
      }
    } catch (...) {
      _exit(71);
    }
    if (spare_.pid > 0) {
      close_fd(spare_.in);
      close_fd(spare_.out);
      exited_.push_back(spare_.pid);
    }
    for (pid_t pid : exited_) wait_for(pid);
    _exit(0);
  }

private:
  struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
  };

  void send(const Bytes& message) {
    if (!write_frame(results_, message)) _exit(72);  // the pool process is gone
  }

  void run_target(std::size_t index) {
    if (spare_.pid < 0) spare_ = fork_child(-1);
    Child child = spare_;
    spare_ = Child{};
    Bytes message;
    put_u64(message, index);
    write_frame(child.in, message);  // a child that died shows at its report
    close_fd(child.in);
    spare_ = fork_child(child.out);
    Bytes report;
    bool whole = read_frame(child.out, report);
    close_fd(child.out);
    if (whole)
      exited_.push_back(child.pid);
    else
      report = report_message(index, failed_target(index, end_of_process(wait_for(child.pid))));
    send(report);
    reap_exited();
  }

  Child fork_child(int other_fd) {
    int to_child[2], from_child[2];
    make_pipe(to_child);
    make_pipe(from_child);
    pid_t pid = fork_process("a child of a worker process", {to_child[0], to_child[1], from_child[0], from_child[1]});
    if (pid == 0) {
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::close(queue_);
      ::close(results_);
      if (other_fd >= 0) ::close(other_fd);
      run_child(to_child[0], from_child[1]);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    return Child{pid, to_child[1], from_child[0]};
  }

  [[noreturn]] void run_child(int in, int out) {
    try {
      Bytes message;
      if (!read_frame(in, message) || message.size() != 8) _exit(0);  // a spare that is not needed
      ::close(in);
      std::size_t index = get_u64(message.data());
      // The operation runs on a thread of its own: its allocations then come from a fresh
      // malloc arena, not from the free chunks of the inherited heap, whose headers it would
      // otherwise write all over the snapshot's pages (each a copy-on-write fault).
      Bytes answer;
      std::thread([&] {
        Report report;
        CacheWarnings cache_warnings;  // the task's context log stays behind: they go with the report
        try {
          const Json target = runs_.list->at(index);  // the operation may change the snapshot that holds it
          report = worker_.function(snapshot_, target);
        } catch (...) {
          report = Report();
          report.info_trace();
          report.error = true;
        }
        report.infos.insert(report.infos.end(), cache_warnings.lines.begin(), cache_warnings.lines.end());
        answer = report_message(index, report);
      }).join();
      std::fflush(nullptr);
      _exit(write_frame(out, answer) ? 0 : 73);
    } catch (...) {
      _exit(74);
    }
  }

  void reap_exited() {
    std::erase_if(exited_, [](pid_t pid) {
      int status = 0;
      return waitpid(pid, &status, WNOHANG) != 0;
    });
  }

  int queue_, results_;
  const Runs& runs_;
  std::optional<std::int64_t> maxtasks_;
  Ctx& snapshot_;
  const Worker& worker_;
  Child spare_;
  std::vector<pid_t> exited_;  // children that reported, reaped as they end
};

// The pool process: fills the run queue in target order, replaces retiring worker
// processes, notices deaths, and passes every report on to the launcher's process.
class PoolManager {
public:
  PoolManager(Ctx& snapshot, const Worker& worker, Runs& runs, const PoolSettings& settings, int launcher,
              const struct sigaction& sigpipe)
      : snapshot_(snapshot),
        worker_(worker),
        runs_(runs),
        settings_(settings),
        launcher_(launcher),
        sigpipe_(sigpipe),
        started_(runs.ranges.size(), false),
        reported_(runs.targets, false) {
    int fds[2];
    make_pipe(fds);
    queue_ = fds[0];
    feed_ = fds[1];
    fcntl(feed_, F_SETFL, fcntl(feed_, F_GETFL) | O_NONBLOCK);
  }
  ~PoolManager() {
    close_fd(queue_);
    close_fd(feed_);
  }
  PoolManager(const PoolManager&) = delete;
  PoolManager& operator=(const PoolManager&) = delete;

  // Runs every target. False when a worker process was lost; the unreported targets of its
  // run have then been reported as failed.
  bool run() {
    for (std::size_t k = 0; k < std::min(settings_.processes, runs_.ranges.size()); ++k) spawn();
    feed();
    while (received_ < runs_.targets)
      if (!wait_and_read()) return false;
    return true;
  }

  // Lets every worker process end and reaps it.
  void close() {
    close_fd(feed_);
    for (auto& slot : slots_) {
      if (slot->pid > 0) wait_for(slot->pid);
      slot->pid = -1;
      close_fd(slot->results);
    }
  }

private:
  struct Slot {
    pid_t pid = -1;
    int results = -1;
    std::optional<std::size_t> run;
    std::size_t pending = 0;
    FrameBuffer buffer;
  };

  void spawn() {
    int results[2];
    make_pipe(results);
    pid_t pid = fork_process("a worker process", {results[0], results[1]});
    if (pid == 0) {
      sigaction(SIGPIPE, &sigpipe_, nullptr);
      ::close(results[0]);
      ::close(launcher_);
      close_fd(feed_);
      for (auto& slot : slots_) close_fd(slot->results);
      slots_.clear();
      WorkerProcess(queue_, results[1], runs_, settings_.maxtasks, snapshot_, worker_).serve();
    }
    ::close(results[1]);
    auto slot = std::make_unique<Slot>();
    slot->pid = pid;
    slot->results = results[0];
    slots_.push_back(std::move(slot));
  }

  // Writes run indexes into the queue as far as it takes them; closes it after the last.
  void feed() {
    while (feed_ >= 0 && next_feed_ < runs_.ranges.size()) {
      Bytes batch;
      for (std::size_t n = 0; n < 512 && next_feed_ + n < runs_.ranges.size(); ++n) put_u64(batch, next_feed_ + n);
      ssize_t written = ::write(feed_, batch.data(), batch.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return;
        throw core::OSError(std::string("cannot fill the run queue: ") + std::strerror(errno));
      }
      next_feed_ += static_cast<std::size_t>(written) / 8;
    }
    close_fd(feed_);
  }

  // Waits for messages; false when a worker process was lost.
  bool wait_and_read() {
    std::vector<pollfd> fds;
    std::vector<Slot*> owners;
    for (auto& slot : slots_)
      if (slot->results >= 0) {
        fds.push_back(pollfd{slot->results, POLLIN, 0});
        owners.push_back(slot.get());
      }
    if (feed_ >= 0) fds.push_back(pollfd{feed_, POLLOUT, 0});
    if (owners.empty()) throw core::OSError("no worker process is left while targets wait");
    fds.push_back(pollfd{launcher_, 0, 0});  // an error or a hang-up: the launcher's process is gone
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) return true;
      throw core::OSError(std::string("poll failed: ") + std::strerror(errno));
    }
    if (fds.back().revents != 0) kill(0, SIGKILL);
    fds.pop_back();
    for (std::size_t k = 0; k < owners.size(); ++k)
      if (fds[k].revents != 0 && !read_from(*owners[k])) return false;
    if (feed_ >= 0 && fds.back().revents != 0) feed();
    return true;
  }

  bool read_from(Slot& slot) {
    std::uint8_t buf[65536];
    ssize_t n = ::read(slot.results, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n > 0) {
      slot.buffer.append(buf, static_cast<std::size_t>(n));
      for (Bytes frame; slot.buffer.next(frame);)
        if (!receive(slot, frame)) return false;
      return true;
    }
    close_fd(slot.results);
    std::optional<int> status = wait_for(slot.pid);
    slot.pid = -1;
    if (!slot.run && status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return true;  // retired or no run left
    return lost(slot, end_of_process(status));
  }

  bool receive(Slot& slot, const Bytes& frame) {
    Json message;
    try {
      message = Json::from_cbor(frame);
    } catch (const std::exception&) {
      return broke_protocol(slot, "sent an unreadable message");
    }
    if (message.contains("s")) return start(slot, message["s"]);
    if (message.contains("q")) {  // retiring: a fresh process takes its place while runs are left
      if (runs_started_ < runs_.ranges.size()) spawn();
      return true;
    }
    std::size_t index = message.contains("i") && message["i"].is_number_unsigned() ? message["i"].get<std::size_t>()
                                                                                    : reported_.size();
    if (!slot.run || index < runs_.ranges[*slot.run].first || index >= runs_.ranges[*slot.run].second ||
        reported_[index])
      return broke_protocol(slot, "reported a target it was not running");
    pass_on(frame);
    reported_[index] = true;
    ++received_;
    if (--slot.pending == 0) slot.run.reset();
    return true;
  }

  bool start(Slot& slot, const Json& run) {
    if (!run.is_number_unsigned() || run.get<std::size_t>() >= started_.size() || started_[run.get<std::size_t>()] ||
        slot.run)
      return broke_protocol(slot, "started a run it was not given");
    slot.run = run.get<std::size_t>();
    slot.pending = runs_.ranges[*slot.run].second - runs_.ranges[*slot.run].first;
    started_[*slot.run] = true;
    ++runs_started_;
    return true;
  }

  void pass_on(const Bytes& frame) {
    if (!write_frame(launcher_, frame)) kill(0, SIGKILL);  // the launcher's process is gone
  }

  // A worker process that broke the protocol is ended and counts as lost.
  bool broke_protocol(Slot& slot, const std::string& how) {
    kill(slot.pid, SIGKILL);
    wait_for(slot.pid);
    slot.pid = -1;
    close_fd(slot.results);
    return lost(slot, how);
  }

  // The unreported targets of a lost worker process's run fail; the pool cannot go on.
  bool lost(Slot& slot, const std::string& how) {
    if (slot.run)
      for (std::size_t i = runs_.ranges[*slot.run].first; i < runs_.ranges[*slot.run].second; ++i)
        if (!reported_[i]) pass_on(report_message(i, failed_target(i, how)));
    slot.run.reset();
    return false;
  }

  Ctx& snapshot_;
  const Worker& worker_;
  Runs& runs_;
  PoolSettings settings_;
  int launcher_;
  const struct sigaction& sigpipe_;
  int queue_ = -1;  // read end, inherited by every worker process
  int feed_ = -1;   // write end, closed once every run index is in
  std::vector<bool> started_;
  std::vector<bool> reported_;
  std::size_t next_feed_ = 0;
  std::size_t runs_started_ = 0;
  std::size_t received_ = 0;
  std::vector<std::unique_ptr<Slot>> slots_;
};

// What every target starts from: the copy of the live context with its log emptied, untagged.
Ctx make_snapshot(Ctx context) {
  context.info_clear();
  context.tag_info(false);
  return context;
}

// The body of the pool process. Its inherited copy of the live context becomes the snapshot,
// unless one was made in the launcher's process; then it moves its memory into shared files
// and runs the pool. When the pool cannot go on, it ends its whole group.
[[noreturn]] void serve_pool(int launcher, Ctx& live, std::optional<Ctx>& made, const Worker& worker, Runs& runs,
                             const PoolSettings& settings) {
  try {
    struct sigaction ignore {}, sigpipe {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &sigpipe);
    signal(SIGCHLD, SIG_DFL);  // exit statuses stay readable
    if (!made) made = make_snapshot(Ctx::take_over(std::move(live.data())));
#ifdef __GLIBC__
    malloc_trim(0);  // free pages need no copy
#endif
    core::share_private_memory();
    PoolManager manager(*made, worker, runs, settings, launcher, sigpipe);
    bool complete = manager.run();
    if (complete) manager.close();
    write_frame(launcher, end_message(complete, std::nullopt));
    if (!complete) kill(0, SIGKILL);
    _exit(0);
  } catch (const std::exception& e) {
    write_frame(launcher, end_message(false, std::string("the pool stopped: ") + e.what()));
  } catch (...) {
    write_frame(launcher, end_message(false, std::string("the pool stopped")));
  }
  kill(0, SIGKILL);
  _exit(1);
}

// The pool seen from the launcher's process: one pool process, whose reports it collects.
class PoolLink {
public:
  PoolLink(Ctx& live, std::optional<Ctx>& snapshot, const Worker& worker, Runs& runs, const PoolSettings& settings) {
    int fds[2];
    make_pipe(fds);
    pid_ = fork_process("the pool process", {fds[0], fds[1]});
    if (pid_ == 0) {
      setpgid(0, 0);
      signal(SIGINT, SIG_DFL);  // the launcher's own handlers do not apply here
      signal(SIGTERM, SIG_DFL);
      core::clear_stop();
      core::set_own_program_groups(false);  // the pool's group is killed whole: its programs stay in it
      ::close(fds[0]);
      serve_pool(fds[1], live, snapshot, worker, runs, settings);
    }
    setpgid(pid_, pid_);
    stop_entry_ = core::StopEntry(-pid_);
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~PoolLink() {
    if (pid_ > 0) stop();
    close_fd(fd_);
  }
  PoolLink(const PoolLink&) = delete;
  PoolLink& operator=(const PoolLink&) = delete;

  // Reads reports until the pool ends. False when it ended before every target reported;
  // `why` then receives the reason unless the reports hold it.
  bool collect(std::vector<std::optional<Report>>& reports, const Progress& progress, std::optional<std::string>& why) {
    std::size_t done = 0;
    for (Bytes frame;;) {
      if (!read_frame(fd_, frame)) {
        std::optional<int> status = stop();
        why = core::stop_signal() != 0 ? std::string("the run was stopped by a signal")
                                       : "the pool process " + end_of_process(status);
        return false;
      }
      Json message = Json::from_cbor(frame);
      if (message.contains("end")) {
        if (message["why"].is_string()) why = message["why"].get<std::string>();
        bool complete = message["end"].get<bool>();
        if (complete)
          reap(false);
        else
          stop();
        return complete;
      }
      const std::size_t index = field(message, "i").get<std::size_t>();
      reports.at(index) = Report::from_json(std::move(field(message, "r")));
      if (progress) progress(++done, reports.size());
    }
  }

private:
  std::optional<int> stop() {
    kill(-pid_, SIGKILL);
    return reap(true);
  }

  // Reaps the pool process and, when `killed`, every process left of its group; the stop
  // entry is withdrawn between the pool process's end and its reaping.
  std::optional<int> reap(bool killed) {
    core::wait_ended(pid_);
    stop_entry_.release();
    std::optional<int> status = wait_for(pid_);
#ifdef __linux__
    for (int flags = killed ? 0 : WNOHANG; waitpid(-pid_, nullptr, flags) > 0 || errno == EINTR;) {
    }
#else
    for (int k = 0; killed && k < 200 && kill(-pid_, 0) == 0; ++k) usleep(10000);
#endif
    pid_ = -1;
    return status;
  }

  // While the pool runs, this process adopts the pool's orphans (Linux), so that it can reap them.
  class Subreaper {
  public:
    Subreaper() {
#ifdef __linux__
      prctl(PR_GET_CHILD_SUBREAPER, &before_);
      prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
    }
    ~Subreaper() {
#ifdef __linux__
      prctl(PR_SET_CHILD_SUBREAPER, before_);
#endif
    }
    Subreaper(const Subreaper&) = delete;
    Subreaper& operator=(const Subreaper&) = delete;

  private:
    int before_ = 0;
  };

  Subreaper subreaper_;
  pid_t pid_ = -1;
  int fd_ = -1;
  core::StopEntry stop_entry_;
};

// Windows: while the pool runs, TMPDIR names the folder pool_tmp of the top temporary
// folder; afterwards the folder is removed and TMPDIR is as before (unset when it was).
class PoolFolder {
public:
  explicit PoolFolder(Ctx& ctx) : ctx_(ctx) {
#ifdef _WIN32
    fs::path folder = fs::path(ctx.top_tmp()) / "pool_tmp";
    std::error_code ec;
    if (!fs::exists(folder, ec)) fs::create_directories(folder);
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    _putenv_s("TMPDIR", folder.string().c_str());
    active_ = true;
#endif
  }
  ~PoolFolder() {
    try {
      finish();
    } catch (...) {
    }
  }
  PoolFolder(const PoolFolder&) = delete;
  PoolFolder& operator=(const PoolFolder&) = delete;

  void finish() {
    if (!active_) return;
    active_ = false;
#ifdef _WIN32
    _putenv_s("TMPDIR", old_ ? old_->c_str() : "");
#endif
    del_pool_dir(ctx_);
  }

private:
  Ctx& ctx_;
  bool active_ = false;
  std::optional<std::string> old_;
};

PoolSettings pool_settings(const Ctx& ctx) {
  const Json& pref = ctx.at("pref");
  if (!pref.is_object()) throw core::TypeError("the preferences are not a dictionary: " + core::repr(pref));
  const Json& threads = field(pref, "num_threads");
  if (!threads.is_number_integer())
    throw core::TypeError("the preference num_threads must be a whole number, not " + core::repr(threads));
  if (threads.get<std::int64_t>() < 1)
    throw core::ValueError("Number of processes must be at least 1 (preference num_threads is " + core::repr(threads) +
                           ")");
  PoolSettings settings{threads.get<std::size_t>(), 16};
  if (pref.contains("pool_maxtasksperchild")) {
    const Json& maxtasks = pref["pool_maxtasksperchild"];
    if (maxtasks.is_null())
      settings.maxtasks.reset();
    else if (!maxtasks.is_number_integer() || maxtasks.get<std::int64_t>() < 1)
      throw core::ValueError("maxtasksperchild must be a positive int or None (preference pool_maxtasksperchild is " +
                             core::repr(maxtasks) + ")");
    else
      settings.maxtasks = maxtasks.get<std::int64_t>();
  }
  return settings;
}

// Folds the reports into the live context, in target order; a missing report belongs to a
// target that never ran because the pool was stopped.
void merge_reports(Ctx& ctx, const std::string& name, const Json& targets, std::vector<std::optional<Report>>& reports,
                   bool complete, const std::optional<std::string>& why) {
  bool failed = !complete;
  bool cache = false;
  Json values = Json::array();
  Json cache_buffer = Json::array();
  Json not_run = Json::array();
  std::vector<LogBlock> report_logs;
  std::vector<FailedTarget> failed_targets;
  for (std::size_t index = 0; index < reports.size(); ++index) {
    if (!reports[index]) {
      not_run.push_back(index);
      continue;
    }
    Report& report = *reports[index];
    failed = failed || report.error;
    if (report.error) failed_targets.push_back(FailedTarget{index, targets.at(index), report.infos});
    values.push_back(std::move(report.value));
    if (!report.infos.empty())
      report_logs.push_back(LogBlock{report.stamp, std::move(report.infos), "p " + std::to_string(index)});
    cache = cache || report.cache;
    for (const auto& entry : report.cache_buf) cache_buffer.push_back(entry);
  }
  if (!report_logs.empty()) ctx.info_sort_extend(report_logs);
  if (why) ctx.info("Error in pool_function (" + name + "): " + *why);
  if (!not_run.empty())
    ctx.info("Error in pool_function (" + name + "): the pool was stopped before the targets", not_run, "ran");
  if (cache) ctx["cache_used"] = true;
  ctx["cache_buffer"] = std::move(cache_buffer);
  if (failed) core::check_stop();
  if (failed)
    throw PoolFailure("Error in pool_function (" + name + "), see log for trace.", name, std::move(failed_targets),
                      why);
  Json target_ok = Json::array();
  for (auto& value : values)
    if (!value.is_null()) target_ok.push_back(std::move(value));
  ctx["target_ok"] = std::move(target_ok);
}

}  // namespace

void Report::info_values(const std::vector<Json>& words) {
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) line.append(" ");
    line.append(core::str(words[i]));
  }
  infos.push_back(line);
  stamp = clock_now();
}

void Report::info_extend(const Json& msg_list) {
  if (!msg_list.is_array()) throw core::TypeError("'" + core::type_name(msg_list) + "' object is not iterable");
  for (const auto& line : msg_list) infos.push_back(core::str(line));
  stamp = clock_now();
}

void Report::info_trace(std::exception_ptr error) {
  if (!error) return;
  const std::string text = core::error_text(error);
  for (std::size_t start = 0;;) {
    std::size_t end = text.find('\n', start);
    infos.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  stamp = clock_now();
}

Json Report::to_json() const {
  return Json{{"infos", infos}, {"value", value}, {"face", face},          {"error", error},
              {"stamp", stamp}, {"cache", cache}, {"cache_buf", cache_buf}};
}

Report Report::from_json(Json record) {
  Report report;
  report.infos = field(record, "infos").get<std::vector<std::string>>();
  report.value = std::move(field(record, "value"));
  report.face = std::move(field(record, "face"));
  report.error = field(record, "error").get<bool>();
  report.stamp = field(record, "stamp").get<double>();
  report.cache = field(record, "cache").get<bool>();
  report.cache_buf = field(record, "cache_buf").get<std::vector<std::string>>();
  return report;
}

int compute_chunk_size(const Ctx& ctx, const Json& lst) {
  if (!lst.is_array() && !lst.is_object())
    throw core::TypeError("object of type '" + core::type_name(lst) + "' has no len()");
  auto third = static_cast<double>(lst.size() / 3);
  Json threads = ctx.pref("num_threads");
  if (!threads.is_number() && !threads.is_boolean())
    throw core::TypeError("unsupported operand type(s) for /: 'int' and '" + core::type_name(threads) + "'");
  double divisor = core::to_float(threads);
  if (divisor == 0.0) throw core::ZeroDivisionError("division by zero");
  double chunk = std::trunc(third / divisor);
  return chunk > 1 ? static_cast<int>(chunk) : 1;
}

void pool_function(Ctx& ctx, const Worker& worker, const Json& targets_list, int chunk_size,
                   const Progress& progress) {
  // Targets that are the old target_ok are kept aside while the pool runs.
  const bool in_target_ok = ctx.contains("target_ok") && &ctx.at("target_ok") == &targets_list;
  Json previous = in_target_ok ? std::move(ctx["target_ok"]) : Json();
  const Json& targets = in_target_ok ? previous : targets_list;
  ctx["target_ok"] = nullptr;
  if (!targets.is_array()) throw core::TypeError("pool_function (" + worker.name + "): the targets must be a list");
  ctx.at("log_text");
  // A constructed context is taken over by the pool process as the snapshot; any other is
  // copied here, as before. Its folders are made here either way, so that their errors stay
  // this call's.
  std::optional<Ctx> snapshot;
  if (Ctx::holds_constructed(ctx.data()))
    ctx.make_directories();
  else
    snapshot = make_snapshot(Ctx(ctx.data()));
  PoolSettings settings = pool_settings(ctx);
  if (chunk_size < 1) throw core::ValueError("Chunksize must be 1+, not " + std::to_string(chunk_size));
  Runs runs = make_runs(targets, static_cast<std::size_t>(chunk_size));

  std::vector<std::optional<Report>> reports(targets.size());
  bool complete = true;
  std::optional<std::string> why;
  {
    PoolFolder folder(ctx);
    if (!reports.empty()) {
      core::check_stop();
      check_single_thread(worker.name);
      PoolLink link(ctx, snapshot, worker, runs, settings);
      complete = link.collect(reports, progress, why);
    }
    folder.finish();
  }
  merge_reports(ctx, worker.name, targets, reports, complete, why);
}

void del_pool_dir(Ctx& ctx) {
  fs::path folder = fs::path(ctx.top_tmp()) / "pool_tmp";
  std::error_code ec;
  if (!fs::exists(folder, ec)) return;
  if (fs::is_directory(folder, ec)) fs::remove_all(folder, ec);
  if (ec || fs::exists(folder)) ctx.info("Warning: Can't delete temp directory", folder.string());
}

}  // namespace karvo::utils
