// The child-process runner: fork and exec on POSIX systems (CreateProcessW on Windows), the
// streams drained together with poll() in the calling thread, every child reaped before
// returning or raising. Input bytes and captured texts go through the same source and sink
// functions as a caller's streams.
#include "karvo/core/process.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>

#include "karvo/core/errors.hpp"
#include "karvo/core/stopping.hpp"

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

extern char** environ;
#endif

namespace karvo::core {

bool RunResult::ok() const {
  return std::all_of(exit_codes.begin(), exit_codes.end(), [](int code) { return code == 0; });
}

std::string command_line(const Command& command) {
  std::string text = command.program;
  for (const std::string& arg : command.args) text += " " + arg;
  return text;
}

void forward_errors(const RunResult& result, std::ostream& err) {
  for (const std::string& text : result.err) err << text;
  err.flush();
}

std::string command_line(const std::vector<Command>& commands) {
  std::string text;
  for (const Command& command : commands) text += (text.empty() ? "" : " | ") + command_line(command);
  return text;
}

namespace {

constexpr std::size_t kChunk = 65536;

std::string start_error(const Command& command, const std::string& path, const std::string& reason) {
  return "cannot start program '" + command.program + "' at " + path + ": " + reason;
}

std::string not_found_error(const Command& command, const std::string& search, const std::string& tried) {
  return "cannot start program '" + command.program + "': not found on the PATH '" + search + "' (tried " +
         (tried.empty() ? std::string("no folder") : tried) + ")";
}

void check_commands(const std::vector<Command>& commands) {
  if (commands.empty()) throw ValueError("a pipeline needs at least one command");
  for (const Command& command : commands)
    if (command.program.empty()) throw ValueError("a command without a program name: '" + command_line(command) + "'");
}

// A stream without its function is refused before anything starts.
void check_streams(const RunOptions& options) {
  const auto* in = std::get_if<InputStream>(&options.input);
  if (in && !in->next) throw ValueError("an input stream without its function 'next'");
  const auto* out = std::get_if<OutputStream>(&options.output);
  if (out && !out->take) throw ValueError("an output stream without its function 'take'");
}

// What the runner writes to the first program, view by view (an empty view ends it), and
// where it hands what it reads from a program.
using Source = std::function<std::string_view()>;
using Sink = std::function<void(std::string_view)>;

// The source of a piped standard input: the bytes as one view, or the caller's own function
// (referred to, not copied, so that its state stays the caller's); none for a file or nothing.
Source input_source(const Input& input) {
  if (const auto* bytes = std::get_if<InputBytes>(&input))
    return [&text = bytes->bytes, given = false]() mutable -> std::string_view {
      if (given) return {};
      given = true;
      return text;
    };
  if (const auto* stream = std::get_if<InputStream>(&input)) return std::cref(stream->next);
  return {};
}

Sink append_to(std::string& text) {
  return [&text](std::string_view chunk) { text.append(chunk); };
}

// The sink of a piped standard output: the captured text or the caller's own function; none
// for a file, the null device or this process's standard output.
Sink output_sink(const Output& output, std::string& captured) {
  if (std::holds_alternative<CaptureOutput>(output)) return append_to(captured);
  if (const auto* stream = std::get_if<OutputStream>(&output)) return std::cref(stream->take);
  return {};
}

// What this process holds for its standard output goes out before a child writes there.
void flush_standard_output() {
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace

#ifndef _WIN32

Environment current_environment() {
  Environment env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text = *entry;
    std::size_t eq = text.find('=');
    if (eq != std::string::npos && eq > 0) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  return env;
}

namespace {

[[noreturn]] void raise_errno(const std::string& what, int err) { throw OSError(what + ": " + std::strerror(err)); }

// A file descriptor that is closed with its owner. Descriptors below 3 are moved up, so that
// handing one to a child as its standard stream never overwrites another.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {
    if (fd_ >= 0 && fd_ < 3) {
      int high = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
      int err = errno;
      ::close(fd_);
      fd_ = high;
      if (fd_ < 0) raise_errno("cannot duplicate a file descriptor", err);
    }
  }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Pipe make_pipe() {
  int ends[2];
#ifdef __linux__
  if (pipe2(ends, O_CLOEXEC) != 0) raise_errno("cannot create a pipe", errno);
#else
  // The system starts no threads, so no child can be forked between these calls.
  if (pipe(ends) != 0) raise_errno("cannot create a pipe", errno);
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
#endif
  Pipe pipe_ends;
  pipe_ends.read = Fd(ends[0]);
  pipe_ends.write = Fd(ends[1]);
  return pipe_ends;
}

Fd open_file(const std::filesystem::path& path, int flags, const std::string& role) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) raise_errno("cannot open the " + role + " file '" + path.string() + "'", errno);
  return Fd(fd);
}

void set_nonblocking(const Fd& fd) { fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK); }

Environment child_environment(const RunOptions& options) {
  Environment env;
  if (options.inherit_env) env = current_environment();
  for (const auto& [name, value] : options.env) env[name] = value;
  return env;
}

bool is_executable_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file to execute: a name with a separator as it stands, a bare name looked up on the
// environment's PATH (the customary /bin:/usr/bin when it has none). Empty PATH entries are
// skipped rather than read as the current folder.
std::string resolve_program(const Command& command, const Environment& env) {
  if (command.program.find('/') != std::string::npos) return command.program;
  auto found = env.find("PATH");
  const std::string search = found != env.end() ? found->second : "/bin:/usr/bin";
  std::string tried;
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = std::min(search.find(':', start), search.size());
    std::string folder = search.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) continue;
    std::string candidate = std::filesystem::absolute(std::filesystem::path(folder) / command.program).string();
    if (is_executable_file(candidate)) return candidate;
    tried += (tried.empty() ? "" : ", ") + candidate;
  }
  throw OSError(not_found_error(command, search, tried));
}

// SIGPIPE held back while the runner writes to a child that may have stopped reading (the
// write then fails with EPIPE instead); a SIGPIPE raised meanwhile is consumed on release.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only_, &original_);
  }
  ~SigpipeBlock() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      int signal_number;
      sigwait(&pipe_only_, &signal_number);
    }
    pthread_sigmask(SIG_SETMASK, &original_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  const sigset_t& original() const { return original_; }

 private:
  sigset_t pipe_only_;
  sigset_t original_;
  bool was_pending_ = false;
};

// The started children, each leading a process group of its own when `group` (its id is the
// child's). Those not waited for when an error leaves the run are killed and reaped, so that
// none is left running or as a zombie. While a child runs, a stop request (see stopping.hpp)
// kills it, with its group; what is left of its group when it ends is killed too.
class Children {
 public:
  Children() = default;
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;
  ~Children() {
    for (Child& child : children_) kill_child(child);
    for (Child& child : children_) reap(child);
  }
  void add(pid_t pid, bool group) { children_.push_back({pid, group, StopEntry(group ? -pid : pid)}); }

  // Exit codes in start order; a signal death as minus the signal number.
  std::vector<int> wait_all() {
    std::vector<int> codes;
    for (Child& child : children_) codes.push_back(reap(child));
    children_.clear();
    return codes;
  }

 private:
  struct Child {
    pid_t pid;
    bool group;
    StopEntry entry;
  };

  static void kill_child(const Child& child) {
    if (child.group) ::kill(-child.pid, SIGKILL);
    ::kill(child.pid, SIGKILL);
  }

  // The entry is withdrawn once the child has ended and before its id is freed: until then its
  // id, and so its group's, cannot be taken by another process.
  static int reap(Child& child) {
    wait_ended(child.pid);
    if (child.group) ::kill(-child.pid, SIGKILL);
    child.entry.release();
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WEXITSTATUS(status);
  }

  std::vector<Child> children_;
};

// Everything one child needs, prepared before the fork: the child only calls
// async-signal-safe functions.
struct Launch {
  std::string path;
  std::vector<std::string> argv_text;
  std::vector<char*> argv;
  int in = -1, out = -1, err = -1;
  int descriptor_limit = 0;
  bool own_group = false;          // leads a process group of its own
  bool ignore_tty_output = false;  // its standard output is this process's terminal
};

// Failure report of a child that could not exec: the step and its errno.
enum class ChildStep : int { enter_folder = 1, execute = 2 };
struct ChildFailure {
  int step;
  int error;
};

[[noreturn]] void child_fail(int report_fd, ChildStep step) {
  ChildFailure failure{static_cast<int>(step), errno};
  ssize_t ignored = ::write(report_fd, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

// The file-size limit that `path` has reached, or nothing.
std::optional<rlim_t> reached_limit(const std::filesystem::path& path) {
  struct rlimit limit {};
  struct stat st {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  if (::stat(path.c_str(), &st) != 0 || static_cast<rlim_t>(st.st_size) < limit.rlim_cur) return std::nullopt;
  return limit.rlim_cur;
}

// A program that wrote past the file-size limit, whether SIGXFSZ ended it or it gave up on the
// failed write: its error output says so, naming the output file that reached the limit.
void note_file_size_limit(const std::vector<Command>& commands, const Output& output, RunResult& result) {
  const auto* file = std::get_if<OutputFile>(&output);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const int code = result.exit_codes[i];
    const std::optional<rlim_t> full =
        file && i + 1 == commands.size() && code != 0 ? reached_limit(file->path) : std::nullopt;
    if (code != -SIGXFSZ && !full) continue;
    const std::string name = std::filesystem::path(commands[i].program).filename().string();
    result.err[i] +=
        name + ": File too large: " +
        (full ? file->path.string() + " reached the file-size limit of " + std::to_string(*full) + " bytes\n"
              : "a file it wrote passed the file-size limit (ended by SIGXFSZ)\n");
  }
}

pid_t start_child(const Command& command, Launch& launch, char* const* envp, const std::string& cwd,
                  const sigset_t& mask, Children& children) {
  Pipe report = make_pipe();
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) raise_errno(start_error(command, launch.path, "cannot fork"), errno);
  if (pid == 0) {
    die_with_parent(parent, SIGKILL);  // kept across exec: the program ends with this process
    if (launch.own_group) ::setpgid(0, 0);
    // All descriptors handed over are 3 or above, so these never overwrite one another.
    if (::dup2(launch.in, 0) < 0 || ::dup2(launch.out, 1) < 0 || ::dup2(launch.err, 2) < 0)
      child_fail(report.write.get(), ChildStep::execute);
    struct sigaction standard;
    std::memset(&standard, 0, sizeof standard);
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &standard, nullptr);
    ::sigaction(SIGXFSZ, &standard, nullptr);
    if (launch.ignore_tty_output) {
      // Outside the terminal's foreground group, a write to it under `stty tostop` would stop it.
      standard.sa_handler = SIG_IGN;
      ::sigaction(SIGTTOU, &standard, nullptr);
    }
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    // Descriptors that others opened without close-on-exec do not reach the program either.
#if defined(__linux__) && defined(CLOSE_RANGE_CLOEXEC)
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
#endif
      for (int fd = 3; fd < launch.descriptor_limit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) child_fail(report.write.get(), ChildStep::enter_folder);
    ::execve(launch.path.c_str(), launch.argv.data(), envp);
    child_fail(report.write.get(), ChildStep::execute);
  }
  // Set on both sides, so that the group exists before it is registered, whichever runs first.
  if (launch.own_group) ::setpgid(pid, pid);
  children.add(pid, launch.own_group);
  report.write.close();
  ChildFailure failure{};
  ssize_t got;
  do {
    got = ::read(report.read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    std::string reason = std::strerror(failure.error);
    if (failure.step == static_cast<int>(ChildStep::enter_folder))
      reason = "cannot enter the working folder '" + cwd + "': " + reason;
    throw OSError(start_error(command, launch.path, reason));
  }
  return pid;
}

// One stream of the parent's side of the pipes: a child's output handed to `take` as it is
// read, or the first child's standard input taken from `next`.
struct Stream {
  Fd fd;
  Sink take;
  Source next;
  std::string_view pending;  // what `next` gave that is not written yet
};

void drain(Stream& stream, char* buffer) {
  ssize_t got = ::read(stream.fd.get(), buffer, kChunk);
  if (got > 0) {
    stream.take(std::string_view(buffer, static_cast<std::size_t>(got)));
  } else if (got == 0) {
    stream.fd.close();
  } else if (errno != EINTR && errno != EAGAIN) {
    raise_errno("cannot read the output of a child process", errno);
  }
}

// Writes while the pipe takes more: the rest of a view waits for the next writable moment,
// and `next` is asked again only once its view is written. A child that closed its end
// (POLLERR, or EPIPE when it closes meanwhile) drops the rest, and `next` is not asked again.
void feed(Stream& stream, short events) {
  if (events & POLLERR) {
    stream.fd.close();
    return;
  }
  for (;;) {
    if (stream.pending.empty()) stream.pending = stream.next();
    if (stream.pending.empty()) {
      stream.fd.close();
      return;
    }
    ssize_t put = ::write(stream.fd.get(), stream.pending.data(), std::min(stream.pending.size(), kChunk));
    if (put > 0) {
      stream.pending.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EPIPE) {
      stream.fd.close();
    } else if (put < 0 && errno != EAGAIN) {
      raise_errno("cannot write the input of a child process", errno);
    }
    return;
  }
}

void pump(std::vector<Stream>& streams) {
  char buffer[kChunk];
  for (;;) {
    std::vector<pollfd> polled;
    std::vector<Stream*> owners;
    for (Stream& stream : streams) {
      if (!stream.fd.open()) continue;
      polled.push_back({stream.fd.get(), static_cast<short>(stream.take ? POLLIN : POLLOUT), 0});
      owners.push_back(&stream);
    }
    if (polled.empty()) return;
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      raise_errno("cannot wait for the streams of a child process", errno);
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      if (owners[i]->take) {
        drain(*owners[i], buffer);
      } else {
        feed(*owners[i], polled[i].revents);
      }
    }
  }
}

}  // namespace

RunResult run_pipeline(const std::vector<Command>& commands, const RunOptions& options) {
  check_commands(commands);
  check_streams(options);
  const std::size_t count = commands.size();
  const Environment env = child_environment(options);

  // Resolve every program before any starts, so a missing one starts nothing.
  std::vector<Launch> launches(count);
  for (std::size_t i = 0; i < count; ++i) {
    Launch& launch = launches[i];
    launch.path = resolve_program(commands[i], env);
    launch.argv_text.push_back(commands[i].program);
    launch.argv_text.insert(launch.argv_text.end(), commands[i].args.begin(), commands[i].args.end());
    for (std::string& text : launch.argv_text) launch.argv.push_back(text.data());
    launch.argv.push_back(nullptr);
    launch.descriptor_limit = static_cast<int>(std::min(::sysconf(_SC_OPEN_MAX), 65536L));
    launch.own_group = own_program_groups();
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);

  RunResult result;
  result.err.resize(count);
  std::vector<Stream> streams;  // the parent's ends
  std::vector<Fd> handed;       // the children's ends, closed here once they are started

  // The first program's standard input.
  if (const auto* file = std::get_if<InputFile>(&options.input)) {
    handed.push_back(open_file(file->path, O_RDONLY, "input"));
  } else if (Source source = input_source(options.input)) {
    Pipe pipe_ends = make_pipe();
    handed.push_back(std::move(pipe_ends.read));
    streams.push_back({std::move(pipe_ends.write), {}, std::move(source), {}});
  } else {
    handed.push_back(open_file("/dev/null", O_RDONLY, "input"));
  }
  launches[0].in = handed.back().get();

  // The pipes between programs.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    Pipe pipe_ends = make_pipe();
    launches[i].out = pipe_ends.write.get();
    launches[i + 1].in = pipe_ends.read.get();
    handed.push_back(std::move(pipe_ends.write));
    handed.push_back(std::move(pipe_ends.read));
  }

  // The last program's standard output.
  if (const auto* file = std::get_if<OutputFile>(&options.output)) {
    handed.push_back(open_file(file->path, O_WRONLY | O_CREAT | O_TRUNC, "output"));
  } else if (Sink sink = output_sink(options.output, result.out)) {
    Pipe pipe_ends = make_pipe();
    handed.push_back(std::move(pipe_ends.write));
    streams.push_back({std::move(pipe_ends.read), std::move(sink), {}, {}});
  } else if (std::holds_alternative<StandardOutput>(options.output)) {
    flush_standard_output();
    int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) raise_errno("cannot share the standard output with a child process", errno);
    handed.push_back(Fd(fd));
    launches[count - 1].ignore_tty_output = launches[count - 1].own_group && ::isatty(fd) == 1;
  } else {
    handed.push_back(open_file("/dev/null", O_WRONLY, "output"));
  }
  launches[count - 1].out = handed.back().get();

  // Every program's standard error.
  for (std::size_t i = 0; i < count; ++i) {
    Pipe pipe_ends = make_pipe();
    launches[i].err = pipe_ends.write.get();
    handed.push_back(std::move(pipe_ends.write));
    streams.push_back({std::move(pipe_ends.read), append_to(result.err[i]), {}, {}});
  }
  for (Stream& stream : streams) set_nonblocking(stream.fd);

  SigpipeBlock sigpipe;
  Children children;
  const std::string cwd = options.cwd.string();
  for (std::size_t i = 0; i < count; ++i)
    start_child(commands[i], launches[i], envp.data(), cwd, sigpipe.original(), children);
  handed.clear();

  pump(streams);  // what it raises (a caller's stream too) leaves `children` to kill and reap
  result.exit_codes = children.wait_all();
  note_file_size_limit(commands, options.output, result);
  return result;
}

#else  // _WIN32

namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

[[noreturn]] void raise_last_error(const std::string& what) {
  throw OSError(what + ": Windows error " + std::to_string(GetLastError()));
}

bool same_name(const std::string& a, const std::string& b) { return _wcsicmp(widen(a).c_str(), widen(b).c_str()) == 0; }

}  // namespace

Environment current_environment() {
  Environment env;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; entry && *entry; entry += wcslen(entry) + 1) {
    std::string text = narrow(entry);
    std::size_t eq = text.find('=', 1);  // names such as "=C:" start with '='
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  FreeEnvironmentStringsW(block);
  return env;
}

namespace {

// Names are case-blind on Windows: a variable given replaces the inherited one of any case.
Environment child_environment(const RunOptions& options) {
  Environment env;
  if (options.inherit_env) env = current_environment();
  for (const auto& [name, value] : options.env) {
    std::erase_if(env, [&](const auto& item) { return same_name(item.first, name); });
    env[name] = value;
  }
  return env;
}

bool is_file(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The name as given, or with ".exe" added when it has no extension.
std::vector<std::wstring> program_forms(const std::wstring& path) {
  std::vector<std::wstring> forms{path};
  if (std::filesystem::path(path).extension().empty()) forms.push_back(path + L".exe");
  return forms;
}

std::wstring resolve_program(const Command& command, const Environment& env) {
  std::wstring program = widen(command.program);
  std::string tried;
  auto attempt = [&](const std::wstring& base) -> std::wstring {
    for (const std::wstring& form : program_forms(base)) {
      if (is_file(form)) return form;
      tried += (tried.empty() ? "" : ", ") + narrow(form);
    }
    return {};
  };
  if (program.find_first_of(L"/\\") != std::wstring::npos) {
    std::wstring found = attempt(program);
    if (!found.empty()) return found;
    throw OSError(start_error(command, tried, "no such file"));
  }
  std::string search;
  for (const auto& [name, value] : env)
    if (same_name(name, "PATH")) search = value;
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = std::min(search.find(';', start), search.size());
    std::string folder = search.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) continue;
    std::wstring found = attempt((std::filesystem::path(widen(folder)) / program).wstring());
    if (!found.empty()) return found;
  }
  throw OSError(not_found_error(command, search, tried));
}

// One argument quoted as the C runtime reads the command line back.
std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

std::wstring command_text(const Command& command) {
  std::wstring text = quote_argument(widen(command.program));
  for (const std::string& arg : command.args) text += L" " + quote_argument(widen(arg));
  return text;
}

// "NAME=value\0" entries sorted case-blind, closed by an extra "\0".
std::wstring environment_block(const Environment& env) {
  std::vector<std::wstring> entries;
  for (const auto& [name, value] : env) entries.push_back(widen(name) + L"=" + widen(value));
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
  std::wstring block;
  for (const std::wstring& entry : entries) block += entry + L'\0';
  return block + L'\0';
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  HANDLE get() const { return handle_; }
  bool open() const { return handle_ != nullptr; }
  void close() {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Pipes are created not inheritable; each child inherits only the three handles listed
// in its start-up attributes.
struct Pipe {
  Handle read;
  Handle write;
};

Pipe make_pipe() {
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) raise_last_error("cannot create a pipe");
  return {Handle(read_end), Handle(write_end)};
}

Handle open_file(const std::wstring& path, bool for_output, const std::string& role) {
  HANDLE handle =
      CreateFileW(path.c_str(), for_output ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  for_output ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) raise_last_error("cannot open the " + role + " file '" + narrow(path) + "'");
  return Handle(handle);
}

class Children {
 public:
  Children() = default;
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;
  ~Children() {
    for (Handle& process : processes_) {
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), INFINITE);
    }
  }
  void add(HANDLE process) { processes_.emplace_back(process); }
  std::vector<int> wait_all() {
    std::vector<int> codes;
    for (Handle& process : processes_) {
      WaitForSingleObject(process.get(), INFINITE);
      DWORD code = 0;
      GetExitCodeProcess(process.get(), &code);
      codes.push_back(static_cast<int>(code));
    }
    processes_.clear();
    return codes;
  }

 private:
  std::vector<Handle> processes_;
};

void start_child(const Command& command, const std::wstring& path, std::wstring& block, const std::wstring& cwd,
                 HANDLE in, HANDLE out, HANDLE err, Children& children) {
  HANDLE inherited[3] = {in, out, err};
  for (HANDLE handle : inherited) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  InitializeProcThreadAttributeList(list, 1, 0, &size);
  UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  info.StartupInfo.wShowWindow = SW_HIDE;
  info.StartupInfo.hStdInput = in;
  info.StartupInfo.hStdOutput = out;
  info.StartupInfo.hStdError = err;
  info.lpAttributeList = list;
  std::wstring text = command_text(command);
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(path.c_str(), text.data(), nullptr, nullptr, TRUE,
                                CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                block.data(), cwd.empty() ? nullptr : cwd.c_str(), &info.StartupInfo, &process);
  DWORD error = GetLastError();
  DeleteProcThreadAttributeList(list);
  for (HANDLE handle : inherited) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  if (!started) throw OSError(start_error(command, narrow(path), "Windows error " + std::to_string(error)));
  CloseHandle(process.hThread);
  children.add(process.hProcess);
}

struct Stream {
  Handle handle;
  Sink take;
  Source next;
  std::string_view pending;  // what `next` gave that is not written yet
};

// Anonymous pipes cannot be waited on together: peek at each, write without waiting, and
// sleep a moment when nothing moved. The rest of a partly written view waits for the next
// round, and `next` is asked again only once its view is written.
void pump(std::vector<Stream>& streams) {
  char buffer[kChunk];
  for (bool any_open = true; any_open;) {
    any_open = false;
    bool moved = false;
    for (Stream& stream : streams) {
      if (!stream.handle.open()) continue;
      any_open = true;
      if (stream.take) {
        DWORD available = 0, got = 0;
        if (!PeekNamedPipe(stream.handle.get(), nullptr, 0, nullptr, &available, nullptr)) {
          stream.handle.close();  // the child's end is closed
        } else if (available > 0 &&
                   ReadFile(stream.handle.get(), buffer, std::min<DWORD>(available, kChunk), &got, nullptr) &&
                   got > 0) {
          stream.take(std::string_view(buffer, got));
          moved = true;
        }
      } else {
        if (stream.pending.empty()) stream.pending = stream.next();
        if (stream.pending.empty()) {
          stream.handle.close();
          continue;
        }
        DWORD put = 0;
        DWORD left = static_cast<DWORD>(std::min(stream.pending.size(), kChunk));
        if (!WriteFile(stream.handle.get(), stream.pending.data(), left, &put, nullptr)) {
          stream.handle.close();  // the child stopped reading: the rest is dropped
          continue;
        }
        stream.pending.remove_prefix(put);
        moved = moved || put > 0;
      }
    }
    if (any_open && !moved) Sleep(1);
  }
}

}  // namespace

RunResult run_pipeline(const std::vector<Command>& commands, const RunOptions& options) {
  check_commands(commands);
  check_streams(options);
  const std::size_t count = commands.size();
  const Environment env = child_environment(options);
  std::vector<std::wstring> paths;
  for (const Command& command : commands) paths.push_back(resolve_program(command, env));
  std::wstring block = environment_block(env);

  RunResult result;
  result.err.resize(count);
  std::vector<Stream> streams;
  std::vector<Handle> handed;
  std::vector<HANDLE> in(count), out(count), err(count);

  if (const auto* file = std::get_if<InputFile>(&options.input)) {
    handed.push_back(open_file(file->path.wstring(), false, "input"));
  } else if (Source source = input_source(options.input)) {
    Pipe pipe_ends = make_pipe();
    DWORD mode = PIPE_NOWAIT;
    SetNamedPipeHandleState(pipe_ends.write.get(), &mode, nullptr, nullptr);
    handed.push_back(std::move(pipe_ends.read));
    streams.push_back({std::move(pipe_ends.write), {}, std::move(source), {}});
  } else {
    handed.push_back(open_file(L"NUL", false, "input"));
  }
  in[0] = handed.back().get();
  for (std::size_t i = 0; i + 1 < count; ++i) {
    Pipe pipe_ends = make_pipe();
    out[i] = pipe_ends.write.get();
    in[i + 1] = pipe_ends.read.get();
    handed.push_back(std::move(pipe_ends.write));
    handed.push_back(std::move(pipe_ends.read));
  }
  if (const auto* file = std::get_if<OutputFile>(&options.output)) {
    handed.push_back(open_file(file->path.wstring(), true, "output"));
  } else if (Sink sink = output_sink(options.output, result.out)) {
    Pipe pipe_ends = make_pipe();
    handed.push_back(std::move(pipe_ends.write));
    streams.push_back({std::move(pipe_ends.read), std::move(sink), {}, {}});
  } else if (std::holds_alternative<StandardOutput>(options.output)) {
    flush_standard_output();
    HANDLE own = GetStdHandle(STD_OUTPUT_HANDLE), copy = nullptr;
    if (own == nullptr || own == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
      raise_last_error("cannot share the standard output with a child process");
    handed.push_back(Handle(copy));
  } else {
    handed.push_back(open_file(L"NUL", true, "output"));
  }
  out[count - 1] = handed.back().get();
  for (std::size_t i = 0; i < count; ++i) {
    Pipe pipe_ends = make_pipe();
    err[i] = pipe_ends.write.get();
    handed.push_back(std::move(pipe_ends.write));
    streams.push_back({std::move(pipe_ends.read), append_to(result.err[i]), {}, {}});
  }

  Children children;
  const std::wstring cwd = options.cwd.wstring();
  for (std::size_t i = 0; i < count; ++i)
    start_child(commands[i], paths[i], block, cwd, in[i], out[i], err[i], children);
  handed.clear();

  pump(streams);
  result.exit_codes = children.wait_all();
  return result;
}

#endif  // _WIN32

RunResult run(const Command& command, const RunOptions& options) { return run_pipeline({command}, options); }

}  // namespace karvo::core
