// Process model. The launcher's process forks `num_threads` worker processes after it has
// made the context snapshot, so each inherits the snapshot once. A worker process receives
// runs of (index, target) pairs over a pipe and, for each pair, hands the target to a child
// forked from itself: the child runs the worker operation on its inherited, untouched copy of
// the snapshot, sends its Report back and exits, so no pair sees what another did to its
// copy. The next child is forked while the current one works. Messages are CBOR frames with
// an 8-byte length. Each worker process leads a process group of its own, so that stopping
// the pool ends its children as well.
#include "karvo/utils/fanout.hpp"

#include <cxxabi.h>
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
#include <memory>
#include <optional>
#include <typeinfo>

#include "karvo/core/errors.hpp"

#if __has_include("karvo/plugin/exceptions.hpp")
#include "karvo/plugin/exceptions.hpp"
#else
namespace karvo::plugin {
class KarvoException : public core::Error {
public:
  using Error::Error;
  const char* kind() const noexcept override { return "KarvoException"; }
};
}  // namespace karvo::plugin
#endif

namespace fs = std::filesystem;

namespace karvo::utils {

namespace {

using Bytes = std::vector<std::uint8_t>;

double clock_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string type_name_of(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : type.name();
}

const Json& field(const Json& record, const char* key) {
  if (!record.is_object() || !record.contains(key)) throw core::KeyError(key);
  return record[key];
}

// ---- Pipes and frames ----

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

bool write_frame(int fd, const Bytes& body) {
  Bytes frame(8 + body.size());
  std::uint64_t size = body.size();
  for (int k = 0; k < 8; ++k) frame[k] = static_cast<std::uint8_t>(size >> (8 * k));
  std::copy(body.begin(), body.end(), frame.begin() + 8);
  return write_all(fd, frame.data(), frame.size());
}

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
  std::uint64_t size = 0;
  for (int k = 0; k < 8; ++k) size |= static_cast<std::uint64_t>(head[k]) << (8 * k);
  body.resize(size);
  return read_exact(fd, body.data(), size);
}

// Frames of a stream that arrives in pieces.
class FrameBuffer {
public:
  void append(const std::uint8_t* data, std::size_t size) { data_.insert(data_.end(), data, data + size); }
  bool next(Bytes& body) {
    if (data_.size() - pos_ < 8) return false;
    std::uint64_t size = 0;
    for (int k = 0; k < 8; ++k) size |= static_cast<std::uint64_t>(data_[pos_ + k]) << (8 * k);
    if (data_.size() - pos_ - 8 < size) return false;
    body.assign(data_.begin() + static_cast<std::ptrdiff_t>(pos_ + 8),
                data_.begin() + static_cast<std::ptrdiff_t>(pos_ + 8 + size));
    pos_ += 8 + size;
    if (pos_ == data_.size()) {
      data_.clear();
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

// A worker process: runs the pairs of each run it receives, one forked child per pair.
class WorkerProcess {
public:
  WorkerProcess(int commands, int results, Ctx& snapshot, const Worker& worker)
      : commands_(commands), results_(results), snapshot_(snapshot), worker_(worker) {}

  [[noreturn]] void serve() {
    try {
      Bytes command;
      while (read_frame(commands_, command))
        for (const Json& pair : Json::from_cbor(command)) run_pair(pair);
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

  void run_pair(const Json& pair) {
    std::size_t index = pair.at(0).get<std::size_t>();
    if (spare_.pid < 0) spare_ = fork_child(-1);
    Child child = spare_;
    spare_ = Child{};
    write_frame(child.in, Json::to_cbor(pair));  // a child that died shows at its report
    close_fd(child.in);
    spare_ = fork_child(child.out);
    Bytes report;
    bool whole = read_frame(child.out, report);
    close_fd(child.out);
    if (whole)
      exited_.push_back(child.pid);
    else
      report = report_message(index, failed_target(index, end_of_process(wait_for(child.pid))));
    if (!write_frame(results_, report)) _exit(72);  // the launcher's process is gone
    reap_exited();
  }

  Child fork_child(int other_fd) {
    int to_child[2], from_child[2];
    make_pipe(to_child);
    make_pipe(from_child);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw core::OSError(std::string("cannot fork: ") + std::strerror(errno));
    if (pid == 0) {
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::close(commands_);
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
      if (!read_frame(in, message)) _exit(0);  // a spare that is not needed
      ::close(in);
      Json pair = Json::from_cbor(message);
      std::size_t index = pair.at(0).get<std::size_t>();
      Report report;
      try {
        report = worker_.function(snapshot_, pair.at(1));
      } catch (...) {
        report = Report();
        report.info_trace();
        report.error = true;
      }
      Bytes answer = report_message(index, report);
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

  int commands_, results_;
  Ctx& snapshot_;
  const Worker& worker_;
  Child spare_;
  std::vector<pid_t> exited_;  // children that reported, reaped as they end
};

// SIGPIPE is ignored in the launcher's process while the pool runs, so that writing to a
// worker process that died fails instead of killing it; workers get the old disposition back.
class IgnoreSigpipe {
public:
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &old_);
  }
  ~IgnoreSigpipe() { restore(); }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;
  void restore() const { sigaction(SIGPIPE, &old_, nullptr); }

private:
  struct sigaction old_ {};
};

// The pool seen from the launcher's process.
class Pool {
public:
  Pool(Ctx& snapshot, const Worker& worker, const Json& targets, std::size_t chunk_size, std::size_t processes,
       std::optional<std::int64_t> maxtasks, std::vector<std::optional<Report>>& reports, const Progress& progress,
       const IgnoreSigpipe& sigpipe)
      : snapshot_(snapshot),
        worker_(worker),
        targets_(targets),
        chunk_size_(chunk_size),
        processes_(processes),
        maxtasks_(maxtasks),
        reports_(reports),
        progress_(progress),
        sigpipe_(sigpipe),
        runs_((targets.size() + chunk_size - 1) / chunk_size) {}

  ~Pool() { stop(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs every target. False when a worker process was lost; the unreported targets of its
  // run then hold failure reports, and the other workers are stopped.
  bool run() {
    for (std::size_t k = 0; k < std::min(processes_, runs_); ++k) spawn();
    while (received_ < targets_.size()) {
      for (auto& slot : slots_)
        if (slot->commands >= 0 && !slot->run) {
          if (next_run_ < runs_)
            hand_out(*slot);
          else
            close_fd(slot->commands);
        }
      if (!wait_and_read()) {
        stop();
        return false;
      }
    }
    return true;
  }

  // Lets every worker process end and reaps it.
  void close() {
    for (auto& slot : slots_) close_fd(slot->commands);
    for (auto& slot : slots_) {
      if (slot->pid > 0) wait_for(slot->pid);
      slot->pid = -1;
      close_fd(slot->results);
    }
  }

private:
  struct Slot {
    pid_t pid = -1;
    int commands = -1;
    int results = -1;
    std::int64_t runs = 0;
    std::optional<std::size_t> run;
    std::size_t pending = 0;
    FrameBuffer buffer;
  };

  void spawn() {
    int commands[2], results[2];
    make_pipe(commands);
    make_pipe(results);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
      int code = errno;
      for (int fd : {commands[0], commands[1], results[0], results[1]}) ::close(fd);
      throw core::OSError(std::string("cannot fork a worker process: ") + std::strerror(code));
    }
    if (pid == 0) {
      setpgid(0, 0);
      sigpipe_.restore();
      ::close(commands[1]);
      ::close(results[0]);
      for (auto& slot : slots_) {
        close_fd(slot->commands);
        close_fd(slot->results);
      }
      WorkerProcess(commands[0], results[1], snapshot_, worker_).serve();
    }
    setpgid(pid, pid);
    ::close(commands[0]);
    ::close(results[1]);
    auto slot = std::make_unique<Slot>();
    slot->pid = pid;
    slot->commands = commands[1];
    slot->results = results[0];
    slots_.push_back(std::move(slot));
  }

  std::size_t run_begin(std::size_t run) const { return run * chunk_size_; }
  std::size_t run_end(std::size_t run) const { return std::min(targets_.size(), (run + 1) * chunk_size_); }

  void hand_out(Slot& slot) {
    std::size_t run = next_run_++;
    Json pairs = Json::array();
    for (std::size_t i = run_begin(run); i < run_end(run); ++i) pairs.push_back(Json::array({i, targets_[i]}));
    slot.run = run;
    slot.pending = run_end(run) - run_begin(run);
    ++slot.runs;
    write_frame(slot.commands, Json::to_cbor(pairs));  // a worker that died shows at its results
  }

  // Waits for reports; false when a worker process was lost.
  bool wait_and_read() {
    std::vector<pollfd> fds;
    std::vector<Slot*> owners;
    for (auto& slot : slots_)
      if (slot->results >= 0) {
        fds.push_back(pollfd{slot->results, POLLIN, 0});
        owners.push_back(slot.get());
      }
    if (fds.empty()) return false;
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) return true;
      throw core::OSError(std::string("pool_function: poll failed: ") + std::strerror(errno));
    }
    for (std::size_t k = 0; k < fds.size(); ++k)
      if (fds[k].revents != 0 && !read_from(*owners[k])) return false;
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
    if (!slot.run && slot.commands < 0) {  // ended as asked
      wait_for(slot.pid);
      slot.pid = -1;
      return true;
    }
    lose(slot, std::nullopt);
    return false;
  }

  bool receive(Slot& slot, const Bytes& frame) {
    std::size_t index = 0;
    Report report;
    try {
      Json message = Json::from_cbor(frame);
      index = field(message, "i").get<std::size_t>();
      report = Report::from_json(field(message, "r"));
    } catch (const std::exception&) {
      lose(slot, "sent an unreadable report");
      return false;
    }
    if (!slot.run || index < run_begin(*slot.run) || index >= run_end(*slot.run) || reports_[index]) {
      lose(slot, "reported a target it was not running");
      return false;
    }
    reports_[index] = std::move(report);
    ++received_;
    if (--slot.pending == 0) {
      slot.run.reset();
      if (maxtasks_ && slot.runs >= *maxtasks_) {
        close_fd(slot.commands);
        if (next_run_ < runs_) spawn();
      }
    }
    if (progress_) progress_(received_, targets_.size());
    return true;
  }

  // A worker process that died or broke the protocol: its unreported targets fail.
  void lose(Slot& slot, std::optional<std::string> how) {
    kill(-slot.pid, SIGKILL);
    std::optional<int> status = wait_for(slot.pid);
    slot.pid = -1;
    close_fd(slot.commands);
    close_fd(slot.results);
    std::string text = how ? *how : end_of_process(status);
    if (!slot.run) return;
    for (std::size_t i = run_begin(*slot.run); i < run_end(*slot.run); ++i)
      if (!reports_[i]) reports_[i] = failed_target(i, text);
    slot.run.reset();
  }

  // Ends every worker process that still runs, with its children.
  void stop() {
    for (auto& slot : slots_)
      if (slot->pid > 0) kill(-slot->pid, SIGKILL);
    for (auto& slot : slots_) {
      if (slot->pid > 0) wait_for(slot->pid);
      slot->pid = -1;
      close_fd(slot->commands);
      close_fd(slot->results);
    }
  }

  Ctx& snapshot_;
  const Worker& worker_;
  const Json& targets_;
  std::size_t chunk_size_, processes_;
  std::optional<std::int64_t> maxtasks_;
  std::vector<std::optional<Report>>& reports_;
  const Progress& progress_;
  const IgnoreSigpipe& sigpipe_;
  std::size_t runs_;
  std::size_t next_run_ = 0;
  std::size_t received_ = 0;
  std::vector<std::unique_ptr<Slot>> slots_;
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

struct PoolSettings {
  std::size_t processes;
  std::optional<std::int64_t> maxtasks;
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
void merge_reports(Ctx& ctx, const std::string& name, const std::vector<std::optional<Report>>& reports,
                   bool complete) {
  bool failed = !complete;
  bool cache = false;
  Json values = Json::array();
  Json cache_buffer = Json::array();
  Json not_run = Json::array();
  std::vector<LogBlock> report_logs;
  for (std::size_t index = 0; index < reports.size(); ++index) {
    if (!reports[index]) {
      not_run.push_back(index);
      continue;
    }
    const Report& report = *reports[index];
    failed = failed || report.error;
    values.push_back(report.value);
    if (!report.infos.empty()) report_logs.push_back(LogBlock{report.stamp, report.infos, "p " + std::to_string(index)});
    cache = cache || report.cache;
    for (const auto& entry : report.cache_buf) cache_buffer.push_back(entry);
  }
  if (!report_logs.empty()) ctx.info_sort_extend(report_logs);
  if (!not_run.empty())
    ctx.info("Error in pool_function (" + name + "): the pool was stopped before the targets", not_run, "ran");
  if (cache) ctx["cache_used"] = true;
  ctx["cache_buffer"] = cache_buffer;
  if (failed) throw plugin::KarvoException("Error in pool_function (" + name + "), see log for trace.");
  Json target_ok = Json::array();
  for (const auto& value : values)
    if (!value.is_null()) target_ok.push_back(value);
  ctx["target_ok"] = target_ok;
}

}  // namespace

void Report::info_values(const std::vector<Json>& words) {
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) line += (i ? " " : "") + core::str(words[i]);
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
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const core::Error& e) {
    text = std::string(e.kind()) + ": " + e.what();
  } catch (const std::exception& e) {
    text = type_name_of(typeid(e)) + ": " + e.what();
  } catch (...) {
    text = "unknown exception";
  }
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

Report Report::from_json(const Json& record) {
  Report report;
  report.infos = field(record, "infos").get<std::vector<std::string>>();
  report.value = field(record, "value");
  report.face = field(record, "face");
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
  ctx["target_ok"] = nullptr;
  ctx.at("log_text");
  Ctx snapshot(ctx.data());
  snapshot.info_clear();
  snapshot.tag_info(false);
  if (!targets_list.is_array())
    throw core::TypeError("pool_function (" + worker.name + "): the targets must be a list, not " +
                          core::type_name(targets_list));
  PoolSettings settings = pool_settings(ctx);
  if (chunk_size < 1) throw core::ValueError("Chunksize must be 1+, not " + std::to_string(chunk_size));

  std::vector<std::optional<Report>> reports(targets_list.size());
  bool complete = true;
  {
    PoolFolder folder(ctx);
    if (!targets_list.empty()) {
      check_single_thread(worker.name);
      IgnoreSigpipe sigpipe;
      Pool pool(snapshot, worker, targets_list, static_cast<std::size_t>(chunk_size), settings.processes,
                settings.maxtasks, reports, progress, sigpipe);
      complete = pool.run();
      if (complete) pool.close();
    }
    folder.finish();
  }
  merge_reports(ctx, worker.name, reports, complete);
}

void del_pool_dir(Ctx& ctx) {
  fs::path folder = fs::path(ctx.top_tmp()) / "pool_tmp";
  std::error_code ec;
  if (!fs::exists(folder, ec)) return;
  if (fs::is_directory(folder, ec)) fs::remove_all(folder, ec);
  if (ec || fs::exists(folder)) ctx.info("Warning: Can't delete temp directory", folder.string());
}

}  // namespace karvo::utils
