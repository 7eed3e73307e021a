#include "karvo/launcher/run_guard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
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
#include "karvo/core/working_names.hpp"
#include "karvo/gensensors/raster.hpp"
#include "karvo/launcher/composition.hpp"
#include "karvo/launcher/launcher.hpp"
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

// An entry, an index or the check record beside an entry (its name followed by ".check").
bool is_cache_file_name(std::string_view name) {
  const std::string_view suffix = utils::CHECK_SUFFIX;
  return utils::is_entry_name(name) || (name.ends_with(suffix) && utils::is_entry_name(name.substr(0, name.size() - suffix.size())));
}

// The files that a run writes at the top of its folder: the context, the log, the status files
// and their copies by state ("<status file>_<state>").
bool is_top_file_name(std::string_view name) {
  for (const std::string_view file : {utils::JSON_FILE, utils::LOG_FILE})
    if (name == file) return true;
  for (const std::string_view file : {STATUS_FILE, COMPOSE_STATUS_FILE}) {
    if (!name.starts_with(file)) continue;
    const std::string_view state = name.substr(file.size());
    if (state.empty()) return true;
    if (state.size() > 1 && state[0] == '_' && state.find_first_not_of("0123456789", 1) == std::string_view::npos)
      return true;
  }
  return false;
}

// The working and lock files of what `is_kept` names.
template <class Pred>
bool is_working_file_of(std::string_view name, Pred is_kept) {
  const std::optional<std::string_view> target = core::working_name_target(name);
  if (target && is_kept(*target)) return true;
  const std::optional<std::string_view> locked = core::lock_target(name);
  return locked && is_kept(*locked);
}

// The folder of the textures inside tmp/, whose pictures are written under working names too.
fs::path textures_folder(const fs::path& top) { return top / utils::DEFAULT_TMP_FOLDER / "textures"; }

bool is_real_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

// The regular files directly in `folder` (a folder itself, not a link) whose names `is_leftover` takes.
template <class Pred>
void find_in(const fs::path& folder, Pred is_leftover, std::vector<fs::path>& found) {
  if (!is_real_folder(folder)) return;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (fs::is_regular_file(it->symlink_status(ec)) && is_leftover(it->path().filename().string()))
      found.push_back(it->path());
}

// The folders directly in `folder` that are no links.
std::vector<fs::path> subfolders(const fs::path& folder) {
  std::vector<fs::path> found;
  if (!is_real_folder(folder)) return found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (fs::is_directory(it->symlink_status(ec))) found.push_back(it->path());
  return found;
}

// The cache's folders that hold files: the cache and its folders two deep (cache/a/b).
std::vector<fs::path> cache_folders(const fs::path& top) {
  std::vector<fs::path> folders{top / utils::CACHE_DIR};
  for (const fs::path& first : subfolders(folders.front())) {
    folders.push_back(first);
    for (const fs::path& second : subfolders(first)) folders.push_back(second);
  }
  return folders;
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
    if (code != EWOULDBLOCK) throw core::OSError("cannot lock the folder " + top.string() + ": " + std::strerror(code));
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

std::vector<fs::path> remove_leftovers(const fs::path& folder, bool after_stop) {
  const fs::path top = core::normal_folder(folder);
  std::vector<fs::path> found;
  find_in(
      top, [](std::string_view name) { return is_working_file_of(name, is_top_file_name); }, found);
  const auto in_tmp = [after_stop](std::string_view name) {
    // After a stop, also what the workers write for their programs and remove when done: rtrace's
    // ambient files, the comment-free sensor rows and the illuminance pictures' rasters.
    if (after_stop &&
        (name.ends_with("_ambient.amb") || name.ends_with("_sensors.tmp") || name.ends_with(gensensors::CONTINUAL_PTS)))
      return true;
    return core::working_name_target(name).has_value() || core::is_unique_working_name(name);
  };
  find_in(top / utils::DEFAULT_TMP_FOLDER, in_tmp, found);
  find_in(textures_folder(top), in_tmp, found);
  for (const fs::path& cache : cache_folders(top))
    find_in(
        cache, [](std::string_view name) { return is_working_file_of(name, is_cache_file_name); }, found);
  std::vector<fs::path> removed;
  std::error_code ec;
  for (const fs::path& path : found)
    if (fs::remove(path, ec)) removed.push_back(path);
  return removed;
}

std::optional<std::string> run_lock_holder(const fs::path& folder) {
  const fs::path file = folder / RUN_LOCK_FILE;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> holder;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    holder = "";
    int taken;
    do {
      taken = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (taken != 0 && errno == EINTR);
    if (taken != 0 && errno == EWOULDBLOCK) holder = holder_of(fd);
  }
  ::close(fd);
  return holder;
}

std::optional<NearbyRun> nearby_run(const fs::path& folder) {
  const fs::path top = core::normal_folder(folder);
  std::vector<NearbyRun> found;
  const auto look = [&found](const fs::path& other, bool above, fs::path working) {
    if (std::optional<std::string> holder = run_lock_holder(other))
      found.push_back(NearbyRun{other, std::move(*holder), above, std::move(working)});
  };
  // The folders above, each with its tmp or cache when this one lies in it.
  for (fs::path at = top; at.has_relative_path();) {
    at = at.parent_path();
    const fs::path first = *top.lexically_relative(at).begin();
    const bool in_working = first == utils::DEFAULT_TMP_FOLDER || first == utils::CACHE_DIR;
    look(at, true, in_working ? at / first : fs::path());
  }
  // The folders below, as deep as this run's clean-up and cache clean-up go: its own folders,
  // those of tmp, and those of the cache two deep.
  for (const fs::path& inside : subfolders(top)) {
    const fs::path name = inside.filename();
    const bool working = name == utils::DEFAULT_TMP_FOLDER || name == utils::CACHE_DIR;
    look(inside, false, working ? inside : fs::path());
  }
  for (const fs::path& inside : subfolders(top / utils::DEFAULT_TMP_FOLDER))
    look(inside, false, top / utils::DEFAULT_TMP_FOLDER);
  const std::vector<fs::path> cache = cache_folders(top);
  for (std::size_t k = 1; k < cache.size(); ++k) look(cache[k], false, top / utils::CACHE_DIR);
  for (const NearbyRun& run : found)
    if (!run.holder.empty()) return run;
  for (const NearbyRun& run : found)
    if (!run.working.empty()) return run;
  return std::nullopt;
}

void refuse_held_nearby(const fs::path& folder) {
  const std::optional<NearbyRun> near = nearby_run(folder);
  if (!near || near->holder.empty()) return;
  const fs::path top = core::normal_folder(folder);
  if (near->above)
    throw FolderInUse("Another run (" + near->holder + ") is using " + near->folder.string() +
                      ", which holds this run's folder " + top.string() +
                      ". Wait for it to end, or give this run a folder outside it with --tmp.");
  throw FolderInUse("Another run (" + near->holder + ") is using " + near->folder.string() +
                    ", inside this run's folder " + top.string() +
                    ". Wait for it to end, or give this run another folder with --tmp.");
}

struct RunGuard::Handlers {
  struct sigaction interrupt {};
  struct sigaction terminate {};
};

RunGuard::RunGuard(const utils::Ctx& ctx)
    : top_(core::normal_folder(ctx.top_tmp())), lock_(top_), handlers_(std::make_unique<Handlers>()) {
  // Checked again under the lock: a run that began meanwhile nearby is seen now.
  refuse_held_nearby(top_);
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
