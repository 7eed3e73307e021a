#include "karvo/utils/caching.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_set>
#include <vector>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/errors.hpp"
#include "karvo/core/sha256.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/radiance_message.hpp"

namespace fs = std::filesystem;

namespace karvo::utils {

namespace {

using Digest = core::Sha256Digest;
using core::sha256;

constexpr std::size_t kHead = 12;  // digest bytes before the payload
constexpr std::size_t kTail = 20;  // digest bytes after it

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string system_reason(int code = errno) { return std::strerror(code); }

thread_local CacheWarnings* active_warnings = nullptr;

void hook(const std::function<void(const std::string&)>& step, const std::string& entry) {
  if (step) step(entry);
}

// A warning into the task's list while one is gathered, else into the context's log.
void warn(Ctx& ctx, const std::string& line) {
  if (active_warnings)
    active_warnings->lines.push_back(line);
  else
    ctx.info(line);
}

// ---- Reading cache files ----

// Which file stood at a path when it was looked at: its device and inode (nothing on Windows).
using FileId = core::FileIdentity;

// A file of the cache opened for reading: never through a link at its last component and never
// waiting (a pipe opens at once), then read only when it is a regular file, and never past a
// bound, so that nothing odd at a cache path can block or flood a look-up.
class CacheFile {
 public:
  enum class Kind { missing, regular, other, unreadable };

  explicit CacheFile(const std::string& path) : path_(path) {
#ifdef _WIN32
    fd_ = _open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
#endif
    if (fd_ < 0) {
      error_ = errno;
      kind_ = error_ == ENOENT || error_ == ENOTDIR ? Kind::missing
              : error_ == ELOOP                     ? Kind::other  // a link
                                                    : Kind::unreadable;
#ifndef _WIN32
      struct stat st {};
      if (kind_ != Kind::missing && ::lstat(path.c_str(), &st) == 0) id_ = id_of(st);
#endif
      return;
    }
#ifdef _WIN32
    struct _stat64 st {};
    const int got = _fstat64(fd_, &st);
#else
    struct stat st {};
    const int got = ::fstat(fd_, &st);
#endif
    if (got != 0) {
      error_ = errno;
      kind_ = Kind::unreadable;
    } else {
      kind_ = S_ISREG(st.st_mode) ? Kind::regular : Kind::other;
      size_ = static_cast<std::uintmax_t>(st.st_size);
#ifndef _WIN32
      id_ = id_of(st);
#endif
    }
  }
  ~CacheFile() {
    if (fd_ >= 0) close_fd(fd_);
  }
  CacheFile(const CacheFile&) = delete;
  CacheFile& operator=(const CacheFile&) = delete;

  Kind kind() const { return kind_; }
  // The file that was opened, or met at the path when it could not be.
  const FileId& id() const { return id_; }
  // The size when it was opened.
  std::uintmax_t size() const { return size_; }
  std::string reason() const { return system_reason(error_); }

  // Hands the bytes, at most `limit`, to `take` a chunk at a time, and returns their count;
  // OSError when they cannot be read. Only for a regular file.
  template <class Take>
  std::uintmax_t read(std::uintmax_t limit, Take&& take) {
    std::vector<char> chunk(static_cast<std::size_t>(std::min<std::uintmax_t>(limit + 1, 1 << 16)));
    std::uintmax_t count = 0;
    while (count < limit) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uintmax_t>(chunk.size(), limit - count));
#ifdef _WIN32
      const auto got = _read(fd_, chunk.data(), static_cast<unsigned>(want));
#else
      const auto got = ::read(fd_, chunk.data(), want);
#endif
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw core::OSError("cannot read " + path_ + ": " + system_reason());
      if (got == 0) break;
      take(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
      count += static_cast<std::uintmax_t>(got);
    }
    return count;
  }
  std::string read_all(std::uintmax_t limit) {
    std::string bytes;
    read(limit, [&](std::string_view chunk) { bytes.append(chunk); });
    return bytes;
  }

 private:
#ifndef _WIN32
  static FileId id_of(const struct stat& st) {
    return {true, static_cast<std::uintmax_t>(st.st_dev), static_cast<std::uintmax_t>(st.st_ino)};
  }
#endif
  static void close_fd(int fd) {
#ifdef _WIN32
    _close(fd);
#else
    ::close(fd);
#endif
  }

  std::string path_;
  int fd_ = -1;
  int error_ = 0;
  Kind kind_ = Kind::missing;
  std::uintmax_t size_ = 0;
  FileId id_;
};

// Entries up to this size are compared with a working copy before they replace it.
constexpr std::uintmax_t kCompareLimit = std::uintmax_t{1} << 20;

// Whether `path` is a regular file (not a link) that holds exactly `bytes`.
bool holds_bytes(const std::string& path, std::string_view bytes) {
  CacheFile file(path);
  if (file.kind() != CacheFile::Kind::regular || file.size() != bytes.size()) return false;
  std::size_t at = 0;
  bool same = true;
  try {
    file.read(bytes.size() + 1, [&](std::string_view chunk) {
      same = same && at + chunk.size() <= bytes.size() && chunk == bytes.substr(at, chunk.size());
      at += chunk.size();
    });
  } catch (const core::OSError&) {
    return false;
  }
  return same && at == bytes.size();
}

// Removes what lies at `path`, a folder with its content; what cannot be removed is left.
void remove_path(const std::string& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Removes what lies at `path` when it is no regular file (a folder, a pipe, a link), so that
// a file can be put in its place.
void clear_odd(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (!ec && fs::exists(status) && !fs::is_regular_file(status)) remove_path(path);
}

// ---- Check records ----

constexpr std::string_view kCheckHead = "karvo cache entry check 1\n";
// A record holds a head line, a size of at most 20 digits and 64 hexadecimal digits.
constexpr std::uintmax_t kCheckLimit = 256;

std::string check_path(const std::string& entry) { return entry + CHECK_SUFFIX; }

EntryCheck check_of(core::Sha256& sha) {
  const std::uintmax_t size = sha.size();
  return {size, sha.hex()};
}

// Written before its entry's name appears, and not synced: a record cut or lost by a crash does
// not read as one (see `parse_check`), and one left beside another entry does not match it, so
// its entry is a miss.
void write_check(const std::string& entry, const EntryCheck& check) {
  clear_odd(check_path(entry));
  core::replace_file(check_path(entry),
                     std::string(kCheckHead) + "size " + std::to_string(check.size) + "\nsha256 " + check.sha256 + "\n",
                     core::FileRole::cache_entry);
}

// A record's text: the head line, then exactly the two fields and nothing else.
std::optional<EntryCheck> parse_check(const std::string& text) {
  if (!text.starts_with(kCheckHead)) return std::nullopt;
  std::istringstream fields(text.substr(kCheckHead.size()));
  std::string size_word, sha_word, rest;
  EntryCheck check;
  if (!(fields >> size_word >> check.size >> sha_word >> check.sha256) || fields >> rest || size_word != "size" ||
      sha_word != "sha256" || check.sha256.size() != 64 ||
      check.sha256.find_first_not_of("0123456789abcdef") != std::string::npos || !text.ends_with("\n"))
    return std::nullopt;
  return check;
}

// The fault of an entry stored by an earlier version, which had no check records: such an entry
// is not found, and that is no warning.
constexpr const char* NO_CHECK_RECORD = "has no check record (stored by an earlier version)";

// The check record of `entry`, or why there is none usable; `damaged` names the record when it is
// there but no record (no regular file, unreadable, not of the record's form).
std::optional<EntryCheck> stored_check(const std::string& entry, std::string& fault, std::optional<FileId>& damaged) {
  CacheFile file(check_path(entry));
  if (file.kind() != CacheFile::Kind::missing) damaged = file.id();
  switch (file.kind()) {
    case CacheFile::Kind::missing:
      fault = NO_CHECK_RECORD;
      return std::nullopt;
    case CacheFile::Kind::other:
      fault = "has a check record that is no regular file";
      return std::nullopt;
    case CacheFile::Kind::unreadable:
      fault = "has a check record that cannot be read: " + file.reason();
      return std::nullopt;
    case CacheFile::Kind::regular:
      break;
  }
  std::optional<EntryCheck> check;
  try {
    if (file.size() <= kCheckLimit) check = parse_check(file.read_all(kCheckLimit));
  } catch (const core::OSError& e) {
    fault = std::string("has a check record that cannot be read: ") + e.what();
    return std::nullopt;
  }
  if (!check) fault = "has a damaged check record";
  if (check) damaged.reset();
  return check;
}

// What keeps bytes whose check is `got` from being the entry `want` describes, empty when
// nothing does.
std::string check_fault(const EntryCheck& want, const EntryCheck& got) {
  if (got.size == 0 && want.size > 0) return "is empty";
  if (got.size < want.size)
    return "is cut short: " + std::to_string(got.size) + " of its " + std::to_string(want.size) + " bytes";
  if (got.size != want.size)
    return "holds " + std::to_string(got.size) + " bytes where " + std::to_string(want.size) + " were stored";
  if (got.sha256 != want.sha256) return "has changed since it was stored (its SHA-256 differs)";
  return "";
}

// The line that tells why the entry at `path` is not used.
std::string fault_line(const std::string& path, const std::string& fault, const std::string& outcome) {
  return std::string(fault == NO_CHECK_RECORD ? "" : "Warning: ") + "cache entry " + path + " " + fault + ", " +
         outcome;
}

// ---- Entries ----

// An entry read against its check record. `fault`: nothing when there is no entry, empty when it
// is whole and unchanged, else why it cannot be used. `entry`: the file read; `damaged_record`:
// the record when it is itself at fault.
struct EntryRead {
  std::optional<std::string> fault;
  EntryCheck check;
  FileId entry;
  std::optional<FileId> damaged_record;
};

// Reads the entry at `path` once, its bytes handed to `take` as they are checked (bounded by the
// recorded size); a copy made of them is the entry only when the fault is empty.
template <class Take>
EntryRead read_entry(const std::string& path, Take&& take) {
  EntryRead result;
  CacheFile file(path);
  result.entry = file.id();
  switch (file.kind()) {
    case CacheFile::Kind::missing:
      return result;
    case CacheFile::Kind::other:
      result.fault = "is no regular file";
      return result;
    case CacheFile::Kind::unreadable:
      result.fault = "cannot be read: " + file.reason();
      return result;
    case CacheFile::Kind::regular:
      break;
  }
  std::string fault;
  const std::optional<EntryCheck> want = stored_check(path, fault, result.damaged_record);
  if (!want) {
    result.fault = fault;
    return result;
  }
  if (file.size() != want->size) {
    result.fault = check_fault(*want, {file.size(), want->sha256});
    return result;
  }
  core::Sha256 sha;
  try {
    // One byte past the recorded size tells an entry grown since it was opened.
    file.read(want->size + 1, [&](std::string_view bytes) {
      sha.update(bytes);
      take(bytes);
    });
  } catch (const core::OSError& e) {
    result.fault = std::string("cannot be read: ") + e.what();
    return result;
  }
  result.fault = check_fault(*want, check_of(sha));
  result.check = *want;
  return result;
}

// Removes an entry of the main cache and its check record, whatever they are; what cannot be
// removed is left.
void remove_entry(const std::string& path) {
  remove_path(path);
  remove_path(check_path(path));
}

// root/cache/c0/c1 for the entry name.
fs::path entry_folder(const std::string& root, const std::string& cache_file) {
  if (cache_file.size() < 2)
    throw core::IndexError("cache entry name " + core::text_repr(cache_file) + " is shorter than two characters");
  return fs::path(root) / CACHE_DIR / cache_file.substr(0, 1) / cache_file.substr(1, 1);
}

std::string last_component(const std::string& path) { return fs::path(path).filename().string(); }

// ---- Index files ----

// What becomes of a damaged index file: the caller writes it anew (the global index, an index
// being appended to), or it is removed (a run index read by cleaning, which no run writes again).
enum class Mend { start_again, remove };

// An index file's list; a missing file is the empty list. A damaged file, or one that is no
// regular file (removed then), is logged and counts as empty (`damaged` tells); with
// Mend::remove a damaged file is removed too, while it is still the file that was read.
std::vector<std::string> read_index(Ctx& ctx, const std::string& path, bool* damaged = nullptr,
                                    Mend mend = Mend::start_again) {
  CacheFile file(path);
  const auto damage = [&](const std::string& what) {
    const char* outcome = mend == Mend::remove ? "it is removed" : "it starts again empty";
    warn(ctx, "Warning: cache index " + path + " " + what + ", " + outcome);
    if (damaged) *damaged = true;
    return std::vector<std::string>();
  };
  switch (file.kind()) {
    case CacheFile::Kind::missing:
      return {};
    case CacheFile::Kind::other:
      remove_path(path);
      return damage("is no regular file");
    case CacheFile::Kind::unreadable:
      throw core::OSError("cannot open " + path + ": " + file.reason());
    case CacheFile::Kind::regular:
      break;
  }
  // Index files are replaced whole, never grown in place: their size when opened bounds them.
  const std::string bytes = file.read_all(file.size());
  try {
    return loads(bytes);
  } catch (const core::ValueError& e) {
    if (mend == Mend::remove) core::remove_if_same(path, file.id());
    return damage("is damaged (" + std::string(e.what()) + ")");
  }
}

// The global index holds every run's registrations: its data is flushed before the rename, so
// that after a crash it is the old one or the new one, whole. A run index is not: only a crash
// during its own run can cut it, that run never writes it again, and its digest tells the damage;
// the next cleaning removes it with a warning, and the entries that only it named go with the
// others that no kept index names.
void write_index(const std::string& path, const std::vector<std::string>& list) {
  const std::string bytes = dumps(list);
  clear_odd(path);
  const bool global = last_component(path) == CACHE_FILE;
  core::replace_file(path, bytes, global ? core::FileRole::cache_index : core::FileRole::cache_entry);
}

// Read-modify-write of one index file under its lock: appends `names`.
void append_to_index(Ctx& ctx, const std::string& path, const std::vector<std::string>& names,
                     const std::string& error_prefix) {
  const std::string lock_file = path + ".lock";
  Locking lock(lock_file, cache_lock_timeouts().index);
  if (!lock.locked()) throw core::ValueError(error_prefix + lock_file);
  std::vector<std::string> list = read_index(ctx, path);
  list.insert(list.end(), names.begin(), names.end());
  write_index(path, list);
}

std::string run_index_path(const Ctx& ctx) {
  const Json& idx = ctx.at("cache_idx");
  if (!idx.is_string())
    throw core::TypeError("cache_idx is " + core::repr(idx) +
                          ", not the path of a run index: call set_cache_index after cleaning the cache");
  return idx.get<std::string>();
}

struct Entry {
  std::string name;
  std::string path;
};

Entry entry_of(const Ctx& ctx, const Json& cache_keys) {
  std::string name = shasum(cache_keys);
  std::string path = cache_path(ctx, name);
  return {std::move(name), std::move(path)};
}

// Hands the bytes of the caller's file `source` to `take` a chunk at a time; OSError when it
// cannot be read. (A file of the caller's, which may be a pipe: read as it comes.)
template <class Take>
void read_chunks(const std::string& source, Take&& take) {
  std::ifstream in(source, std::ios::binary);
  if (!in) throw core::OSError("cannot open " + source + ": " + system_reason());
  std::vector<char> chunk(1 << 16);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (in.gcount() > 0) take(std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())));
  }
  if (in.bad()) throw core::OSError("cannot read " + source + ": " + system_reason());
}

// The entry at `path` made from `content_path`, or a single space without one, with its check
// record, which is in place before the entry's name appears. Nothing is synced: every look-up
// checks the entry against its record.
void write_entry(const std::string& path, const std::optional<std::string>& content_path) {
  clear_odd(path);
  core::AtomicFile entry(path, core::FileRole::cache_entry);
  core::Sha256 sha;
  const auto take = [&](std::string_view bytes) {
    entry.write(bytes);
    sha.update(bytes);
  };
  if (content_path && !content_path->empty())
    read_chunks(*content_path, take);
  else
    take(" ");
  write_check(path, check_of(sha));
  hook(cache_hooks().recorded, path);
  entry.commit();
}

// The entry at `path` made by a hard link to `content_path`, or by a copy where no link can be
// made, with its check record first, as write_entry's.
// The check of the caller's bytes, when given, stands for the file's while it has their size.
void link_entry(const std::string& path, const std::string& content_path, const EntryCheck* written = nullptr) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(content_path, ec);  // an error for all but a regular file
  if (ec) return write_entry(path, content_path);               // a pipe is read once
  EntryCheck check;
  if (written && written->size == size) {
    check = *written;
  } else {
    core::Sha256 sha;
    read_chunks(content_path, [&](std::string_view bytes) { sha.update(bytes); });
    check = check_of(sha);
  }
  clear_odd(path);
  write_check(path, check);
  hook(cache_hooks().recorded, path);
  if (!core::link_in_place(content_path, path, core::FileRole::cache_entry)) write_entry(path, content_path);
}

// A present entry that does not match its check record is a miss: logged, and removed from the
// main cache if it is still the file that was read. Its record is removed only when it is itself
// damaged: a whole record that disagrees may be a store's, written before its entry is renamed
// into place, and the next store replaces it anyway.
bool usable_entry(Ctx& ctx, const std::string& path) {
  const EntryRead read = read_entry(path, [](std::string_view) {});
  if (!read.fault) return false;
  if (read.fault->empty()) return true;
  warn(ctx, fault_line(path, *read.fault, "it is removed and computed again"));
  hook(cache_hooks().removing, path);
  core::remove_if_same(path, read.entry);
  if (read.damaged_record) core::remove_if_same(check_path(path), *read.damaged_record);
  return false;
}

// Copies the entry `alter` of the alternate root to `path` in the main cache when it matches
// its check record, reading it once; otherwise logs why it is skipped and copies nothing. One
// that is missing (removed meanwhile by its own run) is a plain miss.
bool copy_alternate(Ctx& ctx, const std::string& alter, const std::string& path) {
  std::optional<core::AtomicFile> copy;
  const auto start = [&] {
    if (copy) return;
    clear_odd(path);
    copy.emplace(path, core::FileRole::cache_entry);
  };
  const EntryRead read = read_entry(alter, [&](std::string_view bytes) {
    start();
    copy->write(bytes);
  });
  if (!read.fault) return false;
  if (!read.fault->empty()) {
    warn(ctx, fault_line(alter, *read.fault, "it is skipped (the alternate cache is left as it is)"));
    return false;
  }
  start();
  write_check(path, read.check);
  copy->commit();
  return true;
}

// Paths `depth` levels below `dir`: folders on the way, anything at the last level.
std::vector<fs::path> paths_at_level(const fs::path& dir, int depth) {
  std::vector<fs::path> current{dir};
  for (int level = 1; level <= depth; ++level) {
    std::vector<fs::path> next;
    for (const auto& folder : current) {
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code status_ec;
        if (level == depth || fs::is_directory(it->symlink_status(status_ec))) next.push_back(it->path());
      }
    }
    current = std::move(next);
  }
  return current;
}

void delete_unkept(const fs::path& cache_dir, int depth, const std::unordered_set<std::string>& keep) {
  for (const auto& path : paths_at_level(cache_dir, depth)) {
    if (keep.count(path.filename().string())) continue;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) continue;
    fs::remove(path, ec);
    if (ec) throw core::OSError("cannot delete the cache file " + path.string() + ": " + ec.message());
  }
}

// ---- The run's new entries ----

// The context key of the list's path while a calculation records its new entries.
constexpr const char* NEW_ENTRIES_KEY = "cache_new_entries";

std::optional<std::string> new_entries_path(const Ctx& ctx) {
  if (!ctx.contains(NEW_ENTRIES_KEY) || !ctx.at(NEW_ENTRIES_KEY).is_string()) return std::nullopt;
  return ctx.at(NEW_ENTRIES_KEY).get<std::string>();
}

// Appends the entry's name to the list, one write of one line at the file's end, so that the
// workers' stores never mix their lines; OSError when it cannot be recorded (nothing is stored
// then).
void note_new_entry(const Ctx& ctx, const std::string& name) {
  const std::optional<std::string> list = new_entries_path(ctx);
  if (!list) return;
  const std::string line = name + "\n";
#ifdef _WIN32
  const int fd = _open(list->c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  const int fd = ::open(list->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
#endif
  if (fd < 0) throw core::OSError("cannot record the new cache entry in " + *list + ": " + system_reason());
#ifdef _WIN32
  const auto wrote = _write(fd, line.data(), static_cast<unsigned>(line.size()));
  const int code = errno;
  _close(fd);
#else
  const auto wrote = ::write(fd, line.data(), line.size());
  const int code = errno;
  ::close(fd);
#endif
  if (wrote < 0 || static_cast<std::size_t>(wrote) != line.size())
    throw core::OSError("cannot record the new cache entry in " + *list + ": " +
                        (wrote < 0 ? system_reason(code) : std::string("written in part")));
}

}  // namespace

CacheWarnings::CacheWarnings() : outer_(active_warnings) { active_warnings = this; }

CacheWarnings::~CacheWarnings() { active_warnings = outer_; }

CacheLockTimeouts& cache_lock_timeouts() {
  static CacheLockTimeouts timeouts;
  return timeouts;
}

CacheHooks& cache_hooks() {
  static CacheHooks hooks;
  return hooks;
}

std::string shasum(const Json& klist) {
  if (!klist.is_array()) throw core::TypeError("a cache key must be a list of values, not " + core::repr(klist));
  std::string text;
  for (std::size_t i = 0; i < klist.size(); ++i) {
    if (i) text += "-*-";
    text += core::str(klist[i]);
  }
  return core::hex_text(sha256(text));
}

std::string cache_path(const Ctx& ctx, const std::string& cache_file) {
  const fs::path folder = entry_folder(ctx.top_tmp(), cache_file);
  if (!exists(folder.string())) {
    std::error_code ignored;  // made meanwhile, refused or no room: the caller meets it at the file
    fs::create_directories(folder, ignored);
  }
  return (folder / cache_file).string();
}

std::optional<std::string> cache_path_alter(const Ctx& ctx, const std::string& cache_file) {
  const std::string root = ctx.alter_tmp();
  if (root.empty()) return std::nullopt;
  const fs::path folder = entry_folder(root, cache_file);
  if (!exists(folder.string())) return std::nullopt;
  return (folder / cache_file).string();
}

std::string dumps(const std::vector<std::string>& s) {
  std::string payload;
  try {
    payload = Json(s).dump();
  } catch (const Json::exception& e) {
    throw core::ValueError(std::string("cache index names cannot be written: ") + e.what());
  }
  const Digest digest = sha256(payload);
  std::string bytes(digest.begin(), digest.begin() + kHead);
  for (std::size_t i = 0; i < payload.size(); ++i)
    bytes += static_cast<char>(static_cast<unsigned char>(payload[i]) ^ digest[i % digest.size()]);
  bytes.append(digest.begin() + kHead, digest.end());
  return bytes;
}

std::vector<std::string> loads(std::string_view s) {
  if (s.size() <= kHead + kTail)
    throw core::ValueError("index file too short: " + std::to_string(s.size()) + " bytes, more than " +
                           std::to_string(kHead + kTail) + " expected");
  Digest key{};
  std::copy(s.begin(), s.begin() + kHead, key.begin());
  std::copy(s.end() - kTail, s.end(), key.begin() + kHead);
  const std::string_view body = s.substr(kHead, s.size() - kHead - kTail);
  std::string payload(body.size(), '\0');
  for (std::size_t i = 0; i < body.size(); ++i)
    payload[i] = static_cast<char>(static_cast<unsigned char>(body[i]) ^ key[i % key.size()]);
  if (sha256(payload) != key) throw core::ValueError("index file digest does not match its content");
  const Json list = Json::parse(payload, nullptr, false);
  if (!list.is_array()) throw core::ValueError("index file holds no list of names");
  std::vector<std::string> names;
  for (const auto& name : list) {
    if (!name.is_string()) throw core::ValueError("index file holds " + core::repr(name) + " among its names");
    names.push_back(name.get<std::string>());
  }
  return names;
}

void set_cache_index(Ctx& ctx) {
  const Json key = Json::array({ctx.calcul(), ctx.get("running_id", 0), "v2"});
  const std::string idx = shasum(key);
  ctx["cache_idx"] = cache_path(ctx, idx);
  append_to_index(ctx, cache_path(ctx, CACHE_FILE), {idx}, "store_calc cant lock ");
}

void store_calc(Ctx& ctx, const std::string& path, CacheBuffer* buffer) {
  if (buffer) {
    buffer->push_back(last_component(path));
    return;
  }
  append_to_index(ctx, run_index_path(ctx), {last_component(path)}, "store_calc cant lock ");
}

void store_buffer_cache(Ctx& ctx, const Json& buffer) {
  if (buffer.is_null() || buffer.empty()) return;
  if (!buffer.is_array()) throw core::TypeError("a cache buffer must be a list of names, not " + core::repr(buffer));
  std::vector<std::string> names;
  for (const auto& name : buffer) {
    if (!name.is_string()) throw core::TypeError("a cache buffer holds " + core::repr(name) + " among its names");
    names.push_back(name.get<std::string>());
  }
  append_to_index(ctx, run_index_path(ctx), names, "store_buffer_cache cant lock ");
}

std::optional<std::string> find_cached(Ctx& ctx, const Json& cache_keys, CacheBuffer* buffer) {
  const Entry entry = entry_of(ctx, cache_keys);
  if (!usable_entry(ctx, entry.path)) return std::nullopt;
  store_calc(ctx, entry.path, buffer);
  hook(cache_hooks().found, entry.path);
  return entry.path;
}

std::optional<std::string> find_cached_extended(Ctx& ctx, const Json& cache_keys, CacheBuffer* buffer) {
  const Entry entry = entry_of(ctx, cache_keys);
  if (!usable_entry(ctx, entry.path)) {
    const std::optional<std::string> alter = cache_path_alter(ctx, entry.name);
    if (!alter || !copy_alternate(ctx, *alter, entry.path)) return std::nullopt;
  }
  store_calc(ctx, entry.path, buffer);
  hook(cache_hooks().found, entry.path);
  return entry.path;
}

std::string store_cache(Ctx& ctx, const Json& cache_keys, const std::optional<std::string>& content_path,
                        CacheBuffer* buffer) {
  const Entry entry = entry_of(ctx, cache_keys);
  note_new_entry(ctx, entry.name);
  write_entry(entry.path, content_path);
  store_calc(ctx, entry.path, buffer);
  return entry.name;
}

namespace {

std::string store_linked(Ctx& ctx, const Json& cache_keys, const std::string& content_path, const EntryCheck* written,
                         CacheBuffer* buffer) {
  const Entry entry = entry_of(ctx, cache_keys);
  note_new_entry(ctx, entry.name);
  link_entry(entry.path, content_path, written);
  store_calc(ctx, entry.path, buffer);
  return entry.name;
}

}  // namespace

std::string store_cache_linked(Ctx& ctx, const Json& cache_keys, const std::string& content_path, CacheBuffer* buffer) {
  return store_linked(ctx, cache_keys, content_path, nullptr, buffer);
}

std::string store_cache_linked(Ctx& ctx, const Json& cache_keys, const std::string& content_path,
                               const EntryCheck& written, CacheBuffer* buffer) {
  return store_linked(ctx, cache_keys, content_path, &written, buffer);
}

std::string store_cache_locked(Ctx& ctx, const Json& cache_keys, const std::optional<std::string>& content_path,
                               CacheBuffer* buffer) {
  const Entry entry = entry_of(ctx, cache_keys);
  {
    const std::string lock_file = entry.path + ".lock";
    Locking lock(lock_file, cache_lock_timeouts().entry);
    if (!lock.locked()) throw core::ValueError("store_cache cant lock " + lock_file);
    note_new_entry(ctx, entry.name);
    write_entry(entry.path, content_path);
  }
  store_calc(ctx, entry.path, buffer);
  return entry.name;
}

// The working copy is not synced: a crash may lose it, and the run that wants it makes it again.
bool retrieve_cached(const std::string& cached, const std::string& dest) {
  CacheFile entry(cached);
  if (entry.kind() == CacheFile::Kind::missing) return false;
  if (entry.kind() == CacheFile::Kind::other) throw core::OSError("cannot open " + cached + ": not a regular file");
  if (entry.kind() != CacheFile::Kind::regular) throw core::OSError("cannot open " + cached + ": " + entry.reason());
#ifndef _WIN32
  // A linked entry's own file (a rerun of the store's worker): it holds the entry already.
  struct stat st {};
  if (entry.id().known && ::stat(dest.c_str(), &st) == 0 &&
      static_cast<std::uintmax_t>(st.st_dev) == entry.id().device &&
      static_cast<std::uintmax_t>(st.st_ino) == entry.id().inode)
    return true;
#endif
  // A small entry is read whole first: a working copy that already holds its bytes (a rerun
  // over the same folder) is left as it is, which spares replacing a file.
  if (entry.size() <= kCompareLimit) {
    const std::string bytes = entry.read_all(entry.size());
    if (holds_bytes(dest, bytes)) return true;
    core::AtomicFile file(dest, core::FileRole::working);
    file.write(bytes);
    file.commit();
    return true;
  }
  core::AtomicFile file(dest, core::FileRole::working);
  entry.read(entry.size(), [&](std::string_view bytes) { file.write(bytes); });
  file.commit();
  return true;
}

void discard_cached(Ctx& ctx, const std::string& cached, const std::string& reason) {
  const std::string path = cache_path(ctx, last_component(cached));
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec)) && !fs::exists(fs::symlink_status(check_path(path), ec))) return;
  warn(ctx, "Warning: cache entry " + path + " " + reason + ", it is removed and computed again");
  remove_entry(path);
}

bool retrieve_cached_locked(const std::string& cached, const std::string& dest) {
  const std::string lock_file = cached + ".lock";
  Locking lock(lock_file, cache_lock_timeouts().entry);
  if (!lock.locked()) throw core::ValueError("retrieve_cached cant lock " + lock_file);
  return retrieve_cached(cached, dest);
}

void begin_new_entries(Ctx& ctx) {
  end_new_entries(ctx);
  if (!ctx.contains("cache_idx") || !ctx.at("cache_idx").is_string()) return;
  const std::string path =
      cache_path(ctx, shasum(Json::array({ctx.calcul(), ctx.get("running_id", 0), "v2", "new entries"})));
  remove_path(path);
  core::write_file(path, "");
  ctx[NEW_ENTRIES_KEY] = path;
}

std::vector<std::string> new_entries(Ctx& ctx) {
  std::vector<std::string> names;
  const std::optional<std::string> list = new_entries_path(ctx);
  if (!list) return names;
  CacheFile file(*list);
  if (file.kind() == CacheFile::Kind::missing) return names;
  if (file.kind() != CacheFile::Kind::regular)
    throw core::OSError("cannot read the list of new cache entries " + *list + ": " +
                        (file.kind() == CacheFile::Kind::other ? std::string("not a regular file") : file.reason()));
  std::istringstream lines(file.read_all(file.size()));
  std::unordered_set<std::string> seen;
  for (std::string line; std::getline(lines, line);)
    if (is_entry_name(line) && seen.insert(line).second) names.push_back(line);
  return names;
}

std::size_t drop_new_entries(Ctx& ctx, const std::vector<std::string>& names) {
  std::size_t found = 0;
  for (const std::string& name : names) {
    const std::string path = cache_path(ctx, name);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) ++found;
    remove_entry(path);
  }
  return found;
}

void end_new_entries(Ctx& ctx) {
  if (const std::optional<std::string> list = new_entries_path(ctx)) remove_path(*list);
  if (ctx.contains(NEW_ENTRIES_KEY)) ctx.erase(NEW_ENTRIES_KEY);
}

void clean_cache(Ctx& ctx) {
  const std::int64_t max_cached = core::to_int(ctx.pref("caching_nb", 0));
  const std::string global = cache_path(ctx, CACHE_FILE);
  std::vector<std::string> kept;
  // A damaged global index cannot tell which runs are still kept: nothing is deleted then.
  bool damaged = false;
  if (exists(global)) {
    const std::string lock_file = global + ".lock";
    // A cache that this run cannot write fails it at once, in plain words.
    if (const std::string why = unwritable_words(fs::path(lock_file).parent_path()); !why.empty())
      throw plugin::KarvoException("The cache folder " + (fs::path(ctx.top_tmp()) / CACHE_DIR).string() +
                                   " cannot be written: " + why +
                                   ", so its index cannot be locked; make it writable or give the run another --tmp "
                                   "folder.");
    Locking lock(lock_file, cache_lock_timeouts().index);
    if (!lock.locked()) throw core::ValueError("clean_cache cant lock " + lock_file);
    const std::vector<std::string> runs = read_index(ctx, global, &damaged);
    if (max_cached > 0) {
      const std::size_t count = std::min<std::size_t>(runs.size(), static_cast<std::size_t>(max_cached));
      kept.assign(runs.end() - static_cast<std::ptrdiff_t>(count), runs.end());
    }
    write_index(global, kept);
  }
  std::unordered_set<std::string> keep{CACHE_FILE};
  for (const auto& name : kept) {
    keep.insert(name);
    // A damaged run index is removed: its entries are kept only when another index names them.
    const std::string run_index = cache_path(ctx, name);
    for (const auto& entry : read_index(ctx, run_index, nullptr, Mend::remove)) {
      keep.insert(entry);
      keep.insert(entry + CHECK_SUFFIX);
    }
  }
  if (damaged) {
    ctx.info("Warning: cache not cleaned, a damaged index leaves unknown which entries are in use");
  } else {
    const fs::path cache_dir = fs::path(ctx.top_tmp()) / CACHE_DIR;
    delete_unkept(cache_dir, 3, keep);
    delete_unkept(cache_dir, 2, keep);
  }
  ctx["cache_idx"] = nullptr;
}

}  // namespace karvo::utils
