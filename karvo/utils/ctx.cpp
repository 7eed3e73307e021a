/*
 * Keeps the state of a run in one JSON dictionary, data_, with access to its folders, preferences,
 * log and saved form. Construction lays down fixed first keys, overlays a dictionary or a context
 * file, fills in default paths unless they are marked as set, then creates the work and temporary
 * folders and records the platform. Log calls append text lines to log_text in that dictionary,
 * and dump_log writes them out. load and dump bring the dictionary from and to disk under a
 * Locking guard, which polls set_soft_lock for a lock file beside the context file. Time stamps,
 * lock ages and waits go through one replaceable clock.
 */
#include "karvo/utils/ctx.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <limits>
#include <system_error>
#include <thread>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/errors.hpp"
#include "karvo/core/jsonwrite.hpp"
#include "karvo/core/process.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif
#ifdef __APPLE__
#include <sys/sysctl.h>
#endif

namespace fs = std::filesystem;

namespace karvo::utils {

namespace {

// ---- Clock and sleep ----

double now() {
  const CtxClock& clock = ctx_clock();
  // Seconds since the Unix epoch, as in the branch below. Locking measures its waiting time with
  // this value, so a replacement that stands still needs a sleep that moves it on, or the wait for
  // a held lock does not time out.
  if (clock.now) return clock.now();
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void pause(double seconds) {
  const CtxClock& clock = ctx_clock();
  if (clock.sleep) return clock.sleep(seconds);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// "%X" of the C locale for the local time of the whole seconds of `stamp`.
std::string time_of_day(double stamp) {
  if (!std::isfinite(stamp)) throw core::ValueError("Invalid value " + core::float_repr(stamp) + " for a time stamp");
  // Floor, not truncation, so that stamps before the epoch also fall in the second that contains
  // them: 1.9 gives 1 and -0.5 gives -1.
  const double whole = std::floor(stamp);
  // The limits lie just inside the range of a signed 64-bit integer (about 9.22e18), because
  // converting a double beyond the range of the target type is undefined.
  if (whole < -9.0e18 || whole > 9.0e18) throw core::OverflowError("timestamp out of range for platform time_t");
  std::time_t when = static_cast<std::time_t>(whole);
  std::tm local{};
#ifdef _WIN32
  bool ok = localtime_s(&local, &when) == 0;
#else
  bool ok = localtime_r(&when, &local) != nullptr;
#endif
  // The conversion also fails for values that fit time_t but whose year does not fit the calendar
  // fields.
  if (!ok) throw core::OverflowError("timestamp out of range for platform time_t");
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  return buf;
}

// ---- Paths and texts ----

// Paths are UTF-8 texts in the context; the native form on Windows is wide.
fs::path to_path(const std::string& text) {
#ifdef _WIN32
  // A path built from char8_t text is decoded as UTF-8; one built from plain char text would be
  // read in the ANSI code page on Windows and garble accented names.
  return fs::path(std::u8string(text.begin(), text.end()));
#else
  return fs::path(text);
#endif
}

std::string from_path(const fs::path& path) {
#ifdef _WIN32
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}

// An absolute `b` replaces `a` altogether, as the path operator / defines it; a relative one is
// appended with the separator of the platform.
std::string join_path(const std::string& a, const std::string& b) { return from_path(to_path(a) / to_path(b)); }

// The text under `key`; KeyError when missing, TypeError when it holds no text.
std::string required_text(const Json& data, const std::string& key) {
  if (!data.contains(key)) throw core::KeyError(key);
  const Json& value = data[key];
  if (!value.is_string())
    throw core::TypeError(key + " must be a path text, not " + core::type_name(value) + ": " + core::repr(value));
  return value.get<std::string>();
}

// The check of required_text for a value already at hand; `what` names its origin in the error,
// since the same kind of path can come from a preference, the project or the context.
std::string path_text(const Json& value, const std::string& what) {
  if (!value.is_string())
    throw core::TypeError(what + " must be a path text, not " + core::type_name(value) + ": " + core::repr(value));
  return value.get<std::string>();
}

std::string join_words(const std::vector<std::string>& tokens) {
  std::string line;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i) line += ' ';
    line += tokens[i];
  }
  return line;
}

// Text files with the platform's line end.
std::string platform_lines(const std::string& text) {
#ifdef _WIN32
  std::string out;
  // Room for one added byte per 16 characters; text with shorter lines only makes the string grow
  // again.
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // "a\nb\n" becomes "a\r\nb\r\n". The files are written in binary mode, so no second
    // translation adds another "\r".
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
#else
  return text;
#endif
}

// A log line in the platform's encoding for text files (the ANSI code page on Windows,
// UTF-8 elsewhere); false when a character has no form there.
bool encode_line(const std::string& line, std::string& out) {
  // Invalid UTF-8 is refused on each platform, before any conversion; `out` then keeps what it
  // held before.
  if (core::invalid_utf8_at(line) != std::string::npos) return false;
#ifdef _WIN32
  UINT page = GetACP();
  // An empty line is passed through here because the conversion calls below report a length of 0
  // as an error.
  if (page == CP_UTF8 || line.empty()) {
    out = line;
    return true;
  }
  // This call only measures: with no output buffer it returns the number of wide characters
  // needed, and 0 when the text cannot be converted.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line.data(), static_cast<int>(line.size()), nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line.data(), static_cast<int>(line.size()), wide.data(), n);
  BOOL lossy = FALSE;
  // Without best-fit mapping a character missing from the code page sets `lossy` instead of
  // turning into a look-alike, so the line is refused rather than altered.
  int m = WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, wide.data(), n, nullptr, 0, nullptr, &lossy);
  if (m <= 0 || lossy) return false;
  out.assign(static_cast<std::size_t>(m), '\0');
  WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, wide.data(), n, out.data(), m, nullptr, &lossy);
  return !lossy;
#else
  out = line;
  return true;
#endif
}

// ---- Files ----

core::OSError os_error(const std::string& what, const fs::path& path, int err) {
  // Takes the error number as a value, so callers can save errno before a clean-up call that may
  // overwrite it.
  return core::OSError(what + " " + from_path(path) + ": " + std::strerror(err));
}

// A file opened for writing by descriptor, so that it can be synced to disk.
class OutFile {
 public:
  // Creates the file or empties it; `exclusive` fails when it exists already.
  OutFile(const fs::path& path, bool exclusive) : path_(path) {
#ifdef _WIN32
    int flags = _O_WRONLY | _O_CREAT | _O_BINARY | (exclusive ? _O_EXCL : _O_TRUNC);
    fd_ = _wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
#else
    // With O_EXCL the existence test and the creation are one step of the system, which is what
    // set_soft_lock relies on. Without it an existing file is emptied as soon as it is opened,
    // before anything is written.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    fd_ = ::open(path.c_str(), flags, 0666);
#endif
    if (fd_ < 0) throw os_error("cannot open", path_, errno);
  }
  ~OutFile() {
    // Reached with an open descriptor when write threw or when the caller never synced; a close
    // error is dropped here, since a destructor must not throw.
    if (fd_ >= 0) close_fd();
  }
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  void write(const std::string& text) {
    std::size_t done = 0;
    // One call may write less than asked, so the loop goes on from `done` until the whole text is
    // out; an empty text makes no call.
    while (done < text.size()) {
#ifdef _WIN32
      // The Windows call takes an unsigned count but returns an int, so a piece is kept to 1 GiB,
      // whose size fits both.
      auto n =
          _write(fd_, text.data() + done, static_cast<unsigned>(std::min<std::size_t>(text.size() - done, 1u << 30)));
#else
      auto n = ::write(fd_, text.data() + done, text.size() - done);
#endif
      if (n < 0) {
        // A signal arrived before anything was written: the same piece is tried again.
        if (errno == EINTR) continue;
        throw os_error("cannot write", path_, errno);
      }
      done += static_cast<std::size_t>(n);
    }
  }

  // Syncs the content to the storage device and closes; the file is closed also on failure.
  void sync_and_close() {
#ifdef _WIN32
    int synced = _commit(fd_);
#else
    int synced = ::fsync(fd_);
#endif
    // Saved before the close, which can set errno itself and would hide the cause of a failed
    // sync.
    int sync_err = errno;
    int closed = close_fd();
    // A sync error is reported before a close error, as it is the one that came first.
    if (synced != 0) throw os_error("cannot sync", path_, sync_err);
    if (closed != 0) throw os_error("cannot close", path_, errno);
  }

 private:
  int close_fd() {
#ifdef _WIN32
    int rc = _close(fd_);
#else
    int rc = ::close(fd_);
#endif
    // Cleared whether or not the close succeeded, so that the destructor does not close the same
    // number again; by then it may belong to another file.
    fd_ = -1;
    return rc;
  }

  fs::path path_;
  int fd_ = -1;
};

std::string read_whole(const fs::path& path) {
#ifdef _WIN32
  std::FILE* in = _wfopen(path.c_str(), L"rb");
#else
  std::FILE* in = std::fopen(path.c_str(), "rb");
#endif
  if (!in) throw os_error("cannot read", path, errno);
  std::string text;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
  // fread returns 0 both at the end of the file and on an error; only the stream's error flag
  // tells them apart. errno is kept before fclose can change it.
  bool failed = std::ferror(in) != 0;
  int err = errno;
  std::fclose(in);
  if (failed) throw os_error("cannot read", path, err);
  return text;
}

// Seconds since the Unix epoch, comparable with now(). The file clock may count from another
// epoch, hence the conversion to system time. On failure the result is 0.0 and only `ec` tells it
// from a real time, so callers must test it.
double modification_time(const fs::path& path, std::error_code& ec) {
  auto when = fs::last_write_time(path, ec);
  if (ec) return 0.0;
  return std::chrono::duration<double>(std::chrono::file_clock::to_sys(when).time_since_epoch()).count();
}

// ---- Platform ----

std::string home_folder() {
#ifdef _WIN32
  if (const char* profile = std::getenv("USERPROFILE")) return profile;
  const char* drive = std::getenv("HOMEDRIVE");
  const char* path = std::getenv("HOMEPATH");
  return std::string(drive ? drive : "") + (path ? path : "");
#else
  if (const char* home = std::getenv("HOME")) return home;
  // Without HOME the user's entry in the password database is asked; an empty text is left when
  // that has no folder either.
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "";
#endif
}

// Replaces an existing value and acts on the whole process, including the child processes started
// afterwards.
void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
  if (_putenv_s(name, value.c_str()) != 0) throw core::OSError(std::string("cannot set ") + name);
#else
  if (::setenv(name, value.c_str(), 1) != 0)
    throw core::OSError(std::string("cannot set ") + name + ": " + std::strerror(errno));
#endif
}

#ifdef _WIN32
std::string short_path(const std::string& path) {
  std::wstring wide = to_path(path).wstring();
  // With no buffer the call returns the size needed, terminating null included; the second call
  // returns the length without it. A second result not below the first means that the path changed
  // between the calls, and is treated as a failure.
  DWORD n = GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (n == 0)
    throw core::OSError("cannot shorten " + path + ": " +
                        std::system_category().message(static_cast<int>(GetLastError())));
  std::wstring buf(n, L'\0');
  DWORD m = GetShortPathNameW(wide.c_str(), buf.data(), n);
  if (m == 0 || m >= n)
    throw core::OSError("cannot shorten " + path + ": " +
                        std::system_category().message(static_cast<int>(GetLastError())));
  buf.resize(m);
  return from_path(fs::path(buf));
}
#endif

// ---- Log ----

// The words of the prefix stack; a missing stack is empty, a word that is no text a TypeError.
std::vector<std::string> stack_words(const Json& data) {
  std::vector<std::string> words;
  if (!data.contains("_prefix")) return words;
  const Json& stack = data["_prefix"];
  if (!stack.is_array()) throw core::TypeError("the prefix stack must be a list, not " + core::type_name(stack));
  for (const auto& word : stack) {
    if (!word.is_string()) throw core::TypeError("a prefix word must be a text, not " + core::type_name(word));
    words.push_back(word.get<std::string>());
  }
  return words;
}

// "<time> - <stack words> <prefix>": the header of merged lines.
std::string merge_header(const Json& data, const std::string& time, const std::string& prefix) {
  // With the time 10:00:00, the stack ["a", "b"] and the prefix "c" this gives "10:00:00 - a b c".
  // Unlike in info_values, no dash parts the stack from what follows.
  std::vector<std::string> tokens{time, "-"};
  for (auto& word : stack_words(data)) tokens.push_back(std::move(word));
  tokens.push_back(prefix);
  return join_words(tokens);
}

// Appends `lines` to the log (created when missing).
void append_lines(Json& data, const std::vector<std::string>& lines) {
  if (!data.contains("log_text")) data["log_text"] = Json::array();
  Json& log = data["log_text"];
  // Checked before the first line is added, so a log of the wrong type is left as it was.
  if (!log.is_array()) throw core::TypeError("the log (log_text) must be a list, not " + core::type_name(log));
  for (const auto& line : lines) log.push_back(line);
}

}  // namespace

CtxClock& ctx_clock() {
  // One clock for the process, made on first use and shared by all contexts and lock guards. While
  // its functions are empty, now and pause use the system's clock and sleep.
  static CtxClock clock;
  return clock;
}

// ---- Construction and folders ----

Ctx::Ctx() : Ctx(Json(nullptr)) {}

namespace {
// The keys construction puts first, in their order.
constexpr const char* FIRST_KEYS[] = {"initialized_vars", "_prefix", "_tag_info", "surfaces", "version"};
}  // namespace

Ctx::Ctx(const Json& dico) {
  // Written first and in this order, because holds_constructed recognises a constructed dictionary
  // by exactly these leading keys. The values given in `dico` come afterwards and win over them.
  data_[FIRST_KEYS[0]] = false;
  data_[FIRST_KEYS[1]] = Json::array();
  data_[FIRST_KEYS[2]] = true;
  data_[FIRST_KEYS[3]] = Json::array();
  data_[FIRST_KEYS[4]] = plugin::VERSION;
  // Null and other empty values mean a context made of defaults alone. A non-empty text is the
  // path of a context file; a non-empty value of another type, such as a list, is refused.
  if (core::truthy(dico)) {
    if (dico.is_object()) {
      for (const auto& [key, value] : dico.items()) data_[key] = value;
    } else if (dico.is_string()) {
      load(dico.get<std::string>());
    } else {
      throw core::ValueError(core::repr(dico));
    }
  }
  // Given data that already carries a true initialized_vars keeps its own paths. It must then hold
  // work_dir and tmp_dir itself, since make_directories throws KeyError without them.
  if (!core::truthy(get("initialized_vars", false))) make_defaults();
  make_directories();
  read_platform();
}

// Tells whether `data` begins with the constructor's keys in their order and has its default paths
// set. The size test comes first so that the iterator cannot run past the end. The result of
// to_dict fails here, as it lacks _prefix and _tag_info.
bool Ctx::holds_constructed(const Json& data) {
  if (!data.is_object() || data.size() < std::size(FIRST_KEYS)) return false;
  auto item = data.items().begin();
  for (const char* key : FIRST_KEYS) {
    if (item.key() != key) return false;
    ++item;
  }
  return core::truthy(data["initialized_vars"]);
}

// Moves a constructed dictionary in without copying it or working out the defaults again, then
// makes the folders and renews the platform record as the constructor does. Other data goes
// through the full constructor.
Ctx Ctx::take_over(Json&& data) {
  if (!holds_constructed(data)) return Ctx(data);
  Ctx ctx = restore(std::move(data));
  ctx.make_directories();
  ctx.read_platform();
  return ctx;
}

// Wraps the dictionary as it stands: no defaults, no folders created, no platform read. take_over
// adds the last two itself.
Ctx Ctx::restore(Json data) {
  if (!data.is_object()) throw core::TypeError("a context holds a dictionary, not " + core::type_name(data));
  return Ctx(Restored{}, std::move(data));
}

std::string Ctx::get_system_default_tmp() {
#if defined(_WIN32) || defined(__CYGWIN__)
  if (const char* tmp = std::getenv("TMP")) return join_path(tmp, "Tessavo");
  std::string folder = home_folder();
  std::error_code ec;
  std::string documents = join_path(folder, "Documents");
  if (fs::exists(to_path(documents), ec)) folder = documents;
  return join_path(folder, "Tessavo_cache");
#else
  return join_path(join_path(join_path(home_folder(), "Library"), "Caches"), "Tessavo");
#endif
}

void Ctx::make_defaults() {
  Json root = pref("root_tmp", nullptr);
  // Worked out even when prefered_tmp is set below, so a root_tmp of the wrong type is reported in
  // either case.
  std::string root_text = core::truthy(root) ? path_text(root, "the preference root_tmp") : get_system_default_tmp();
  std::string top = contains("prefered_tmp") ? path_text(data_["prefered_tmp"], "prefered_tmp") : root_text;
  data_["prefered_tmp"] = top;
  data_["tmp_dir"] = join_path(top, DEFAULT_TMP_FOLDER);

  const Json& section = project();
  if (!section.is_object())
    throw core::TypeError("the project section must be a dictionary, not " + core::type_name(section));
  // The first that applies is taken: a non-empty work_dir of the project, the work_dir of the
  // context, then the top temporary folder.
  std::string work;
  if (section.contains("work_dir") && core::truthy(section["work_dir"]))
    work = path_text(section["work_dir"], "the project's work_dir");
  else if (contains("work_dir"))
    work = path_text(data_["work_dir"], "work_dir");
  else
    work = top;
  // A relative folder would depend on the process's current directory, so it is replaced: with the
  // top folder /t, a work_dir of "out" becomes /t, not /t/out.
  if (!to_path(work).is_absolute()) work = top;
  data_["work_dir"] = work;
  data_["json_file"] = join_path(top, JSON_FILE);
  data_["log_file"] = join_path(top, LOG_FILE);
  data_["textures_dir"] = join_path(work, TEXTURES_DIR);
  // Set last, so that a type error above leaves the mark false and the paths are not taken as
  // complete.
  data_["initialized_vars"] = true;
}

void Ctx::make_directories() {
  for (const char* key : {"work_dir", "tmp_dir"}) {
    fs::path path = to_path(required_text(data_, key));
    std::error_code ec;
    if (fs::is_directory(path, ec)) continue;
    // Creates missing parent folders as well, and fails when a plain file stands at the path. `ec`
    // is set anew here, which drops what the test above left in it.
    fs::create_directories(path, ec);
    // The project's own work folder is named by its entry.
    const bool given = std::string(key) == "work_dir" && project().is_object() && project().contains("work_dir") &&
                       core::truthy(project()["work_dir"]);
    if (ec)
      throw core::OSError("cannot create the folder " + from_path(path) + " (" + (given ? "project.work_dir" : key) +
                          "): " + ec.message());
  }
}

// ---- Small operations ----

void Ctx::read_platform() {
  // Filled on the side and stored at the end, so a failure on the way leaves an earlier platform
  // record untouched.
  Json record = Json::object();
#ifdef _WIN32
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // RtlGetVersion is looked up at run time in ntdll, which is loaded in every Windows process. It
  // reports the real version, while GetVersionEx answers according to the program's manifest.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto get_version =
      ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")))
            : nullptr;
  if (!get_version || get_version(&info) != 0) throw core::OSError("cannot read the Windows version");
  std::string release = std::to_string(info.dwMajorVersion);
  // Major 10, minor 0 and build 19045 give the release "10", the version "10.0.19045" and the
  // platform "Windows-10-10.0.19045".
  std::string version = release + "." + std::to_string(info.dwMinorVersion) + "." + std::to_string(info.dwBuildNumber);
  record["platform"] = "Windows-" + release + "-" + version;
  record["release"] = release;
  record["version"] = version;
#else
  utsname names{};
  if (::uname(&names) != 0) throw core::OSError(std::string("cannot read the system names: ") + std::strerror(errno));
  record["platform"] = std::string(names.sysname) + "-" + names.release + "-" + names.machine;
  record["release"] = names.release;
  try {
    if (std::string(names.sysname) == "Darwin") {
#ifdef __APPLE__
      char product[64] = {};
      // One byte less than the zeroed buffer, so that the text always ends with a null.
      std::size_t size = sizeof product - 1;
      if (::sysctlbyname("kern.osproductversion", product, &size, nullptr, 0) == 0)
        record["version"] = Json::array({std::string(product), Json::array({"", "", ""}), std::string(names.machine)});
#endif
    } else {
      record["version"] = names.version;
    }
  } catch (...) {
    // The version is optional: an error while it is collected leaves a record with the platform
    // and release only.
    record.erase("version");
  }
#endif
  data_["platform"] = std::move(record);
}

Json Ctx::to_dict() const {
  // Works on a copy, so the live context keeps its prefix stack and tag flag. As dump writes this
  // result, a context loaded from the file gets these two from its constructor.
  Json copy = data_;
  copy.erase("_prefix");
  copy.erase("_tag_info");
  return copy;
}

void Ctx::add_message(const std::string& msg) {
  std::string text = contains("return_message") ? core::str(data_["return_message"]) : "";
  text += msg;
  // Each message ends its line: "a" and then "b\n" give "a\nb\n", and an empty message adds a
  // blank line.
  if (msg.empty() || msg.back() != '\n') text += "\n";
  data_["return_message"] = text;
}

// ---- Accessors ----

std::string Ctx::work_dir() const { return required_text(data_, "work_dir"); }
std::string Ctx::tmp() const { return required_text(data_, "tmp_dir"); }

std::string Ctx::short_tmp() const {
#ifdef _WIN32
  // The system shortens only paths that exist, so the folder must have been created before;
  // make_directories does that during construction.
  return short_path(tmp());
#else
  return tmp();
#endif
}

std::string Ctx::top_tmp() const { return required_text(data_, "prefered_tmp"); }

// A present value that holds nothing reads as "" (no second cache), like a missing one.
std::string Ctx::alter_tmp() const {
  if (!contains("prefered_tmp_alter") || data_["prefered_tmp_alter"].is_null()) return "";
  return required_text(data_, "prefered_tmp_alter");
}

const Json& Ctx::project() const {
  // One shared empty object, so that a reference can be returned without adding a project entry to
  // a const context.
  static const Json empty = Json::object();
  return contains("project") ? data_["project"] : empty;
}

Json& Ctx::project() {
  if (contains("project")) return data_["project"];
  // Without a project entry the caller gets a scratch object, emptied at each call. What is
  // written to it does not enter data_; to keep a project, the entry itself must be set.
  scratch_project_ = Json::object();
  return scratch_project_;
}

std::string Ctx::textures_dir() const { return required_text(data_, "textures_dir"); }

std::string Ctx::raybin() const {
#ifdef _WIN32
  return short_path(required_text(data_, "env_raybin"));
#else
  return required_text(data_, "env_raybin");
#endif
}

std::string Ctx::raylib() const { return required_text(data_, "env_raylib"); }
Json Ctx::calcul() const { return get("values_to_calculate", nullptr); }

Json& Ctx::surfaces() { return at("surfaces"); }
const Json& Ctx::surfaces() const { return at("surfaces"); }
void Ctx::set_surfaces(Json list) { data_["surfaces"] = std::move(list); }
Json Ctx::is_breeam() const { return get("breeam", false); }

const Json& Ctx::get_constant(const std::string& key) const {
  // The table is keyed by text, so a code stored as a number is turned into its text first. The
  // KeyError names the missing code or, when the code is known, the missing constant.
  std::string code = core::str(at("values_to_calculate"));
  const Json& params = plugin::params();
  if (!params.contains(code)) throw core::KeyError(code);
  if (!params[code].contains(key)) throw core::KeyError(key);
  return params[code][key];
}

// Any existing entry passes, a plain file too; the library folder is tested second.
void Ctx::check_radiance() const {
  std::error_code ec;
  std::string bin = raybin();
  if (!fs::exists(to_path(bin), ec)) throw plugin::KarvoException("Path to Radiance binaries doesn't exist " + bin);
  std::string lib = raylib();
  if (!fs::exists(to_path(lib), ec)) throw plugin::KarvoException("Path to Radiance libraries doesn't exist " + lib);
}

void Ctx::set_raypath() const {
  const Json& value = at("env_raylib");
  if (!core::truthy(value)) return;
  std::string lib = path_text(value, "env_raylib");
  // The library folder goes in front, so that Radiance searches it before the folders already
  // listed: RAYPATH "/x" and the library "/r" give "/r", the list separator, "/x". A RAYPATH equal
  // to the library folder is left alone. The joined text is complete before set_env replaces the
  // storage that `current` points to.
  const char* current = std::getenv("RAYPATH");
  if (!current)
    set_env("RAYPATH", lib);
  else if (lib != current)
    set_env("RAYPATH", lib + core::PATH_LIST_SEPARATOR + current);
}

Json Ctx::pref(const std::string& key, const Json& default_value) const {
  if (!contains("pref")) return default_value;
  const Json& prefs = data_["pref"];
  if (!prefs.is_object())
    throw core::TypeError("the preferences (pref) must be a dictionary, not " + core::type_name(prefs));
  // A preference that is present but null is returned as null; the default stands in only for a
  // missing key.
  return prefs.contains(key) ? prefs[key] : default_value;
}

// ---- Run log ----

void Ctx::tag_info(bool flag) { data_["_tag_info"] = flag; }

void Ctx::info_values(const std::vector<Json>& words) {
  // With tags on, the time, the prefix stack and the words are parted by dashes: the stack ["a",
  // "b"] and the word "go" give "10:00:00 - a b - go", and an empty stack gives "10:00:00 - go".
  // With tags off the line holds the words alone.
  bool tagged = core::truthy(at("_tag_info"));
  std::vector<std::string> tokens;
  if (tagged) {
    tokens.push_back(time_of_day(now()));
    tokens.push_back("-");
    std::vector<std::string> stack = stack_words(data_);
    if (!stack.empty()) {
      tokens.insert(tokens.end(), stack.begin(), stack.end());
      tokens.push_back("-");
    }
  }
  for (const auto& word : words) tokens.push_back(core::str(word));
  append_lines(data_, {join_words(tokens)});
}

void Ctx::add_prefix(const std::string& prefix) {
  if (!contains("_prefix")) data_["_prefix"] = Json::array();
  data_["_prefix"].push_back(prefix);
}

void Ctx::pop_prefix() {
  if (!contains("_prefix")) data_["_prefix"] = Json::array();
  // Removes the word added last; on an empty stack it does nothing, so one pop too many raises no
  // error.
  if (!data_["_prefix"].empty()) data_["_prefix"].erase(data_["_prefix"].size() - 1);
}

void Ctx::info_clear() { data_["log_text"] = Json::array(); }

void Ctx::dump_log() const {
  fs::path path = to_path(required_text(data_, "log_file"));
  OutFile out(path, false);
  if (!contains("log_text")) throw core::KeyError("log_text");  // the file stays, emptied
  std::string text;
  std::string encoded;
  // A line that the platform's encoding cannot hold is left out whole; the others are still
  // written.
  for (const auto& line : data_["log_text"])
    if (encode_line(core::str(line), encoded)) text += encoded + "\n";
  out.write(platform_lines(text));
  out.sync_and_close();
}

std::string Ctx::show() const { return _sh(data_, 8); }

std::string Ctx::_sh(const Json& x, int col) {
  if (!x.is_object()) return core::repr(x);
  std::vector<std::string> keys;
  for (const auto& item : x.items()) keys.push_back(item.key());
  std::sort(keys.begin(), keys.end());
  // Keys are right-aligned to end at this column, and each nested level moves it by 8: at the top,
  // col 8 gives 15, so "version" gets 8 spaces before it, and one level down the column is 23. A
  // longer key starts at the margin and sticks out to the right.
  const std::size_t width = static_cast<std::size_t>(std::max(col + 7, 0));
  std::string text;
  for (const auto& key : keys) {
    // Counted in characters, not bytes, so that accented keys line up too.
    std::size_t length = core::utf8_length(key);
    text += '\n';
    if (length < width) text.append(width - length, ' ');
    text += key + ": " + _sh(x[key], col + 8);
  }
  // An empty dictionary has no keys to start a line, so it shows as a bare line end.
  return text.empty() ? "\n" : text;
}

// ---- Log merging ----

void Ctx::info_extend(const Json& prefix, const std::vector<Json>& msg_list, const Json& time_stamp) {
  std::string time;
  // A text is used as it is, while an empty text or null stands for the current time.
  if (time_stamp.is_string() && !time_stamp.get<std::string>().empty())
    time = time_stamp.get<std::string>();
  else if (time_stamp.is_null() || time_stamp.is_string())
    time = time_of_day(now());
  else
    throw core::TypeError("the time stamp must be a text or nothing, not " + core::type_name(time_stamp));
  std::string header = merge_header(data_, time, core::str(prefix));
  // All lines are made before the first is appended, so an error while making them leaves the log
  // unchanged.
  std::vector<std::string> lines;
  for (const auto& msg : msg_list) lines.push_back(header + " - " + core::str(msg));
  append_lines(data_, lines);
}

void Ctx::info_extend(const std::string& prefix, const std::vector<Json>& msg_list, double time_stamp) {
  info_extend(Json(prefix), msg_list, Json(time_of_day(time_stamp)));
}

void Ctx::info_sort_extend(std::vector<LogBlock>& items) {
  // A stamp that is not a number sorts with the infinite ones, keeping the order strict.
  auto stamp_key = [](double stamp) { return std::isnan(stamp) ? std::numeric_limits<double>::infinity() : stamp; };
  // std::sort does not keep equal items in their order, so equal stamps are ordered by their lines
  // and then by prefix; the merged log then does not depend on the order in which the blocks
  // arrived.
  std::sort(items.begin(), items.end(), [&](const LogBlock& a, const LogBlock& b) {
    if (stamp_key(a.stamp) != stamp_key(b.stamp)) return stamp_key(a.stamp) < stamp_key(b.stamp);
    if (a.infos != b.infos) return a.infos < b.infos;
    return a.prefix < b.prefix;
  });
  // An item that fails ends the merge there: an existing log keeps the items before it,
  // a context without a log gets none.
  const bool had_log = contains("log_text");
  std::vector<std::string> lines;
  for (const auto& item : items) {
    // time_of_day throws for a stamp that is not finite. Stamps 5, NaN and 2 are sorted to 2, 5,
    // NaN: with an existing log the first two blocks are logged before the error, without one
    // nothing is.
    std::string header = merge_header(data_, time_of_day(item.stamp), item.prefix);
    for (const auto& info : item.infos) lines.push_back(header + " - " + info);
    if (had_log) {
      append_lines(data_, lines);
      lines.clear();
    }
  }
  append_lines(data_, lines);
}

void Ctx::info_sort_extend(const std::vector<LogBlock>& items) {
  // The other overload reorders the caller's list; this one sorts a copy.
  std::vector<LogBlock> sorted = items;
  info_sort_extend(sorted);
}

void Ctx::info_merge_from(const Ctx& other, const std::string& prefix) { info_merge_from(other.data(), prefix); }

void Ctx::info_merge_from(const Json& other, const std::string& prefix) {
  // The lines are copied out before the log is touched, so merging a context into itself does not
  // walk a list that grows meanwhile. They keep the time stamps they were logged with.
  std::vector<std::string> lines;
  if (other.contains("log_text"))
    for (const auto& line : other["log_text"])
      lines.push_back(prefix.empty() ? core::str(line) : prefix + " - " + core::str(line));
  append_lines(data_, lines);
}

// ---- Context file ----

void Ctx::load() {
  const Json path = get("json_file", nullptr);
  if (!path.is_string())
    throw core::TypeError("load needs a path: json_file is " + core::type_name(path) + ", not a text");
  load(path.get<std::string>());
}

void Ctx::load(const std::string& path) {
  const std::string lock_name = path + ".lock";
  // Held until the function returns or throws, so reading and merging both happen under the lock.
  // dump uses the same lock name, which keeps the two apart for one path.
  Locking lock(lock_name);
  if (!lock) throw core::ValueError("load cant lock " + lock_name);
  std::string text = read_whole(to_path(path));
  if (std::size_t bad = core::invalid_utf8_at(text); bad != std::string::npos)
    throw core::ValueError(path + ": not UTF-8 text (byte " + std::to_string(bad) + ")");
  Json parsed = core::parse_json(text, path);
  if (!parsed.is_object())
    throw core::TypeError(path + ": the context file holds a " + core::type_name(parsed) + ", not a dictionary");
  // Reached only after the whole text has been read and parsed, so a bad file changes nothing.
  // Keys of the file replace those of the context; keys that the file lacks stay as they are.
  for (auto& [key, value] : parsed.items()) data_[key] = std::move(value);
}

void Ctx::clean_keys() {
  // Acts on the live context, not only on what is saved; keys that are absent are passed over.
  for (const char* key : {"cache_buffer", "cache_idx", "caching_sensors_ok", "caching_sensors", "caching_texture_ok",
                          "caching_texture", "report_base_print", "target_ok"})
    data_.erase(key);
}

void Ctx::dump(bool clean, const std::string& dest) {
  if (clean) clean_keys();
  try {
    std::time_t when = static_cast<std::time_t>(std::floor(now()));
    std::tm utc{};
#ifdef _WIN32
    bool ok = gmtime_s(&utc, &when) == 0;
#else
    bool ok = gmtime_r(&when, &utc) != nullptr;
#endif
    char buf[40];
    // The stamp is in UTC, so its offset is fixed text, as in "2024-03-05T07:08:09+00:00". It is
    // stored in data_ before the lock is taken and therefore stays there even when the save fails.
    if (ok && std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &utc) > 0) data_["date"] = buf;
  } catch (...) {
    // The date stamp never stops a save.
  }
  std::string path = dest;
  // An empty `dest` means the context's own json_file; a given one is used for this save only and
  // does not change json_file.
  if (path.empty()) {
    const Json file = get("json_file", nullptr);
    if (!file.is_string())
      throw core::TypeError("dump needs a path: json_file is " + core::type_name(file) + ", not a text");
    path = file.get<std::string>();
  }
  const std::string lock_name = path + ".lock";
  Locking lock(lock_name);
  if (!lock) throw core::ValueError("dump cant lock " + lock_name);
  core::replace_file(to_path(path), platform_lines(core::dump_file_json(to_dict())), core::FileRole::record);
}

// ---- Dictionary interface ----

const Json& Ctx::at(const std::string& key) const {
  if (!data_.contains(key)) throw core::KeyError(key);
  return data_[key];
}

Json& Ctx::at(const std::string& key) {
  if (!data_.contains(key)) throw core::KeyError(key);
  return data_[key];
}

// Returns a copy, so changing the result does not change the context; at gives a reference but
// throws for a missing key.
Json Ctx::get(const std::string& key, const Json& default_value) const {
  return data_.contains(key) ? data_[key] : default_value;
}

// ---- File lock ----

bool set_soft_lock(const std::string& lock_file_name) {
  constexpr double timeout = 60.0;  // staleness age, whatever the guard waits
  const fs::path path = to_path(lock_file_name);
  std::error_code ec;
  if (fs::exists(path, ec)) {
    double t = now();
    double m = modification_time(path, ec);
    if (ec) return false;  // vanished meanwhile
    // A lock file counts as held for 60 seconds after its last change: one written at 1000 is
    // respected at 1059, and from 1060 on it is taken as left behind and removed.
    if (m + timeout > t) return false;
    if (fs::is_directory(path, ec) || !fs::remove(path, ec) || ec) return false;  // removes files only
  }
  try {
    // Another process may have created the file since the test above; exclusive creation then
    // fails and the lock counts as taken. The empty file stays after the descriptor is closed, and
    // its existence is the lock.
    OutFile created(path, true);
  } catch (const core::OSError&) {
    return false;
  }
  return true;
}

Locking::Locking(std::string lock_file_name, double tmout) : lock_file_name_(std::move(lock_file_name)) {
  try {
    const double arrival = now();
    double retry = 0.0005;
    while (true) {
      if (set_soft_lock(lock_file_name_)) {
        locked_ = true;
        break;
      }
      // Tested after an attempt, so the lock is tried at least once however short the limit.
      if (now() - arrival > tmout) break;
      // The pauses grow by a small step and drop back once they pass 1.5 ms: from 0.5 ms the ninth
      // step reaches about 1.617 ms, which becomes about 0.647 ms. The changing length keeps
      // waiting processes from retrying in step.
      retry += 0.00012415;
      if (retry > 0.0015) retry /= 2.5;
      pause(retry);
    }
  } catch (const core::OSError&) {
    // Errors count as a lock not obtained; the constructor does not pass them on, so callers must
    // test the guard before they go on, as load and dump do.
    locked_ = false;
  } catch (const std::system_error&) {
    locked_ = false;
  }
}

Locking::~Locking() {
  // A guard that never got the lock must leave the file alone, as it belongs to the process that
  // holds it.
  if (!locked_) return;
  std::error_code ignored;
  fs::remove(to_path(lock_file_name_), ignored);
}

}  // namespace karvo::utils
