#include "karvo/launcher/run_guard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string_view>
#include <thread>

#include "karvo/core/pyvalue.hpp"
#include "karvo/core/stopping.hpp"
#include "karvo/gensensors/raster.hpp"
#include "karvo/utils/caching.hpp"

namespace fs = std::filesystem;

namespace karvo::launcher {

namespace {

std::string local_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[512];
  for (off_t at = 0;;) {
    ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}

// The holder as its lock file names it. The holder writes it just after taking the lock: an
// empty or partial record is read again for a moment.
std::string holder_of(int fd) {
  for (int attempt = 0; attempt < 25; ++attempt) {
    try {
      core::Json record = core::Json::parse(read_all(fd));
      return "process " + core::str(record.at("pid")) + ", started at " + record.at("started").get<std::string>();
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return "process unknown, started at an unknown time";
}

bool is_entry_name(const std::string& name) {
  return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The folder of the textures inside tmp/, whose pictures are written under temporary names too.
fs::path textures_folder(const fs::path& top) { return top / utils::DEFAULT_TMP_FOLDER / "textures"; }

// The length of the run of characters that `is_in` takes at the end of `text`.
template <class Pred>
std::size_t trailing(std::string_view text, Pred is_in) {
  std::size_t n = 0;
  while (n < text.size() && is_in(text[text.size() - 1 - n])) ++n;
  return n;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A working file of a writer in tmp/: "<name>.zip.XXXXXX" (six letters or digits),
// "<name>.<pid>-<n>.tmp" or "<name>.part"; a name with a line end is none.
bool is_temporary_name(std::string_view name) {
  if (name.find_first_of("\r\n") != std::string_view::npos) return false;
  if (name.ends_with(".part")) return true;
  if (name.size() >= 11 && name.substr(name.size() - 11, 5) == ".zip." && trailing(name, is_alnum) >= 6) return true;
  if (!name.ends_with(".tmp")) return false;
  std::string_view stem = name.substr(0, name.size() - 4);
  const std::size_t n = trailing(stem, is_digit);
  if (n == 0 || n == stem.size() || stem[stem.size() - n - 1] != '-') return false;
  stem.remove_suffix(n + 1);
  const std::size_t pid = trailing(stem, is_digit);
  return pid > 0 && pid < stem.size() && stem[stem.size() - pid - 1] == '.';
}

bool is_leftover(const fs::path& file, const fs::path& top, bool after_stop) {
  const std::string name = file.filename().string();
  const fs::path folder = file.parent_path();
  if (folder == top) return (name.ends_with(".lock") && name != RUN_LOCK_FILE) || name.ends_with(".tmp");
  // After a stop, also what the workers write for their programs and remove when done: rtrace's
  // ambient files, the comment-free sensor rows and the illuminance pictures' rasters.
  if (folder == top / utils::DEFAULT_TMP_FOLDER && after_stop &&
      (name.ends_with("_ambient.amb") || name.ends_with("_sensors.tmp") || name.ends_with(gensensors::CONTINUAL_PTS)))
    return true;
  if (folder == top / utils::DEFAULT_TMP_FOLDER || folder == textures_folder(top)) return is_temporary_name(name);
  // Below cache/: entries, indexes and the check records beside entries stay.
  const std::string_view suffix = utils::CHECK_SUFFIX;
  return !is_entry_name(name) &&
         !(name.ends_with(suffix) && is_entry_name(name.substr(0, name.size() - suffix.size())));
}

extern "C" void on_stop_signal(int number) { core::request_stop(number); }

}  // namespace

FolderLock::FolderLock(const fs::path& top) {
  std::error_code ec;
  fs::create_directories(top, ec);
  const fs::path file = top / RUN_LOCK_FILE;
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw core::OSError("cannot open the lock file " + file.string() + ": " + std::strerror(errno));
  int taken;
  do {
    taken = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (taken != 0 && errno == EINTR);
  if (taken != 0) {
    int code = errno;
    std::string holder = code == EWOULDBLOCK ? holder_of(fd_) : std::string();
    ::close(fd_);
    if (code != EWOULDBLOCK)
      throw core::OSError("cannot lock the folder " + top.string() + ": " + std::strerror(code));
    throw FolderInUse("Another run (" + holder + ") is using " + top.string() +
                      ". Wait for it to end, or give this run another folder with --tmp.");
  }
  const std::string record =
      core::Json{{"pid", static_cast<long long>(::getpid())}, {"started", local_time_now()}}.dump() + "\n";
  if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size()))
    throw core::OSError("cannot write the lock file " + file.string() + ": " + std::strerror(errno));
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<fs::path> remove_leftovers(const fs::path& top, bool after_stop) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const fs::path& folder : {top, top / utils::DEFAULT_TMP_FOLDER, textures_folder(top)})
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec) && is_leftover(it->path(), top, after_stop)) found.push_back(it->path());
  ec.clear();
  for (fs::recursive_directory_iterator it(top / utils::CACHE_DIR, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && is_leftover(it->path(), top, after_stop)) found.push_back(it->path());
  std::vector<fs::path> removed;
  for (const fs::path& path : found)
    if (fs::remove(path, ec)) removed.push_back(path);
  return removed;
}

struct RunGuard::Handlers {
  struct sigaction interrupt {};
  struct sigaction terminate {};
};

RunGuard::RunGuard(const utils::Ctx& ctx)
    : lock_(ctx.top_tmp()), top_(ctx.top_tmp()), handlers_(std::make_unique<Handlers>()) {
  remove_leftovers(top_);
  core::clear_stop();
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &handlers_->interrupt);
  sigaction(SIGTERM, &action, &handlers_->terminate);
}

RunGuard::~RunGuard() {
  if (interrupted()) {
    // The run is winding up after a stop: a further Ctrl-C must not kill the process on its way out.
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    return;
  }
  sigaction(SIGINT, &handlers_->interrupt, nullptr);
  sigaction(SIGTERM, &handlers_->terminate, nullptr);
}

bool RunGuard::interrupted() const { return core::stop_signal() != 0; }

void RunGuard::check() const { core::check_stop(); }

void RunGuard::wind_up(utils::Ctx& ctx) const {
  int number = core::stop_signal();
  ctx.info("Interrupted by signal " + std::to_string(number) + " (" + strsignal(number) +
           "): the run stopped before it was done");
  for (const fs::path& path : remove_leftovers(top_, true)) ctx.info("Removed the unfinished file", path.string());
}

int RunGuard::report(const utils::Ctx& ctx, std::ostream& err) const {
  err << "Interrupted: the run stopped before it was done; the log is in " << core::str(ctx.get("log_file", ""))
      << "\n";
  return 128 + core::stop_signal();
}

}  // namespace karvo::launcher
