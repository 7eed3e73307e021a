#include "karvo/utils/caching.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>
#include <unordered_set>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/errors.hpp"
#include "karvo/core/sha256.hpp"

namespace fs = std::filesystem;

namespace karvo::utils {

namespace {

using Digest = core::Sha256Digest;
using core::sha256;

constexpr std::size_t kHead = 12;  // digest bytes before the payload
constexpr std::size_t kTail = 20;  // digest bytes after it

// SHA-256 and size of bytes fed a chunk at a time.
class Hasher {
 public:
  void add(std::string_view bytes) {
    sha_.update(bytes);
    size_ += bytes.size();
  }
  // The size and digest of what was added; once only.
  EntryCheck finish() { return {size_, sha_.hex()}; }

 private:
  core::Sha256 sha_;
  std::uintmax_t size_ = 0;
};

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string system_reason() { return std::strerror(errno); }

thread_local CacheWarnings* active_warnings = nullptr;

// A warning into the task's list while one is gathered, else into the context's log.
void warn(Ctx& ctx, const std::string& line) {
  if (active_warnings)
    active_warnings->lines.push_back(line);
  else
    ctx.info(line);
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw core::OSError("cannot open " + path + ": " + system_reason());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw core::OSError("cannot read " + path + ": " + system_reason());
  return bytes;
}

// Hands the bytes of `source` to `take` a chunk at a time; OSError when it cannot be read.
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

// Copies the bytes of `source` to `out`; their check when `hasher` is given.
void copy_bytes(const std::string& source, core::AtomicFile& out, Hasher* hasher = nullptr) {
  read_chunks(source, [&](std::string_view bytes) {
    out.write(bytes);
    if (hasher) hasher->add(bytes);
  });
}

EntryCheck file_check(const std::string& path) {
  Hasher hasher;
  read_chunks(path, [&](std::string_view bytes) { hasher.add(bytes); });
  return hasher.finish();
}

// ---- Check records ----

constexpr std::string_view kCheckHead = "karvo cache entry check 1\n";

std::string check_path(const std::string& entry) { return entry + CHECK_SUFFIX; }

void write_check(const std::string& entry, const EntryCheck& check) {
  core::replace_file(check_path(entry), std::string(kCheckHead) + "size " + std::to_string(check.size) + "\nsha256 " +
                                            check.sha256 + "\n");
}

// The check record beside `entry`; nothing when there is none or it does not read as one.
std::optional<EntryCheck> read_check(const std::string& entry, bool& present) {
  std::ifstream in(check_path(entry), std::ios::binary);
  present = static_cast<bool>(in);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !text.starts_with(kCheckHead)) return std::nullopt;
  std::istringstream fields(text.substr(kCheckHead.size()));
  std::string size_word, sha_word, rest;
  EntryCheck check;
  if (!(fields >> size_word >> check.size >> sha_word >> check.sha256) || fields >> rest || size_word != "size" ||
      sha_word != "sha256" || check.sha256.size() != 64 ||
      check.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
    return std::nullopt;
  return check;
}

// What keeps `size` bytes whose check is `got` from being the entry `want` describes, empty when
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

// The fault of an entry stored by an earlier version, which had no check records: such an entry
// is not found, and that is no warning.
constexpr const char* NO_CHECK_RECORD = "has no check record (stored by an earlier version)";

// The line that tells why the entry at `path` is not used.
std::string fault_line(const std::string& path, const std::string& fault, const std::string& outcome) {
  return std::string(fault == NO_CHECK_RECORD ? "" : "Warning: ") + "cache entry " + path + " " + fault + ", " +
         outcome;
}

// The check record of `entry`, or why there is none usable.
std::optional<EntryCheck> stored_check(const std::string& entry, std::string& fault) {
  bool present = false;
  std::optional<EntryCheck> want = read_check(entry, present);
  if (!want) fault = present ? "has a damaged check record" : NO_CHECK_RECORD;
  return want;
}

// ---- Files whose check is known in this process ----

// A file's identity and state: a file changed in place gets another modification time.
using FileState = std::tuple<std::uintmax_t, std::uintmax_t, std::uintmax_t, std::int64_t, std::int64_t>;

std::optional<FileState> file_state(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileState{st.st_dev, st.st_ino, static_cast<std::uintmax_t>(st.st_size), st.st_mtim.tv_sec,
                   st.st_mtim.tv_nsec};
}

// Entries checked by a look-up and the copies made of them, so that a copy stored again is not
// read a second time for its check.
std::map<FileState, EntryCheck>& known_checks() {
  static std::map<FileState, EntryCheck> known;
  return known;
}

void remember_check(const std::string& path, const EntryCheck& check) {
  const std::optional<FileState> state = file_state(path);
  if (!state) return;
  if (known_checks().size() >= 4096) known_checks().clear();
  known_checks()[*state] = check;
}

std::optional<EntryCheck> known_check(const std::string& path) {
  const std::optional<FileState> state = file_state(path);
  if (!state) return std::nullopt;
  const auto it = known_checks().find(*state);
  if (it == known_checks().end()) return std::nullopt;
  return it->second;
}

// Why the entry at `path` cannot be used, empty when it is whole and unchanged.
std::string entry_fault(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return "is no regular file";
  std::string fault;
  const std::optional<EntryCheck> want = stored_check(path, fault);
  if (!want) return fault;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return "cannot be measured: " + ec.message();
  if (size != want->size) return check_fault(*want, {size, want->sha256});
  EntryCheck got;
  try {
    got = file_check(path);
  } catch (const core::OSError& e) {
    return std::string("cannot be read: ") + e.what();
  }
  fault = check_fault(*want, got);
  if (fault.empty()) remember_check(path, got);
  return fault;
}

// Removes an entry of the main cache and its check record; what cannot be removed is left.
void remove_entry(const std::string& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
  fs::remove(check_path(path), ignored);
}

// root/cache/c0/c1 for the entry name.
fs::path entry_folder(const std::string& root, const std::string& cache_file) {
  if (cache_file.size() < 2)
    throw core::IndexError("cache entry name " + core::text_repr(cache_file) + " is shorter than two characters");
  return fs::path(root) / CACHE_DIR / cache_file.substr(0, 1) / cache_file.substr(1, 1);
}

std::string last_component(const std::string& path) { return fs::path(path).filename().string(); }

// An index file's list; a damaged file is logged and counts as empty (`damaged` tells).
std::vector<std::string> read_index(Ctx& ctx, const std::string& path, bool* damaged = nullptr) {
  const std::string bytes = read_bytes(path);
  try {
    return loads(bytes);
  } catch (const core::ValueError& e) {
    warn(ctx, "Warning: cache index " + path + " is damaged (" + std::string(e.what()) + "), it starts again empty");
    if (damaged) *damaged = true;
    return {};
  }
}

void write_index(const std::string& path, const std::vector<std::string>& list) {
  const std::string bytes = dumps(list);
  core::replace_file(path, bytes);
}

// Read-modify-write of one index file under its lock: appends `names`.
void append_to_index(Ctx& ctx, const std::string& path, const std::vector<std::string>& names,
                     const std::string& error_prefix) {
  const std::string lock_file = path + ".lock";
  Locking lock(lock_file, cache_lock_timeouts().index);
  if (!lock.locked()) throw core::ValueError(error_prefix + lock_file);
  std::vector<std::string> list;
  if (exists(path)) list = read_index(ctx, path);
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

// The entry at `path` made from `content_path`, or a single space without one, with its check
// record.
void write_entry(const std::string& path, const std::optional<std::string>& content_path) {
  core::AtomicFile entry(path);
  Hasher hasher;
  if (content_path && !content_path->empty()) {
    copy_bytes(*content_path, entry, &hasher);
  } else {
    entry.write(" ");
    hasher.add(" ");
  }
  entry.commit();
  write_check(path, hasher.finish());
}

// The entry at `path` made by a hard link to `content_path`, or by a copy where no link can be
// made, with its check record. A file whose check this process knows is not read again.
void link_entry(const std::string& path, const std::string& content_path) {
  const std::optional<EntryCheck> known = known_check(content_path);
  if (!core::link_in_place(content_path, path)) return write_entry(path, content_path);
  write_check(path, known ? *known : file_check(path));
}

// A present entry that does not match its check record is a miss: logged, and removed from the
// main cache.
bool usable_entry(Ctx& ctx, const std::string& path) {
  if (!exists(path)) return false;
  const std::string fault = entry_fault(path);
  if (fault.empty()) return true;
  warn(ctx, fault_line(path, fault, "it is removed and computed again"));
  remove_entry(path);
  return false;
}

// Copies the entry `alter` of the alternate root to `path` in the main cache when it matches
// its check record, reading it once; otherwise logs why it is skipped and copies nothing.
bool copy_alternate(Ctx& ctx, const std::string& alter, const std::string& path) {
  std::string fault;
  std::error_code ec;
  std::optional<EntryCheck> want;
  if (!fs::is_regular_file(alter, ec))
    fault = "is no regular file";
  else
    want = stored_check(alter, fault);
  if (want) {
    core::AtomicFile entry(path);
    Hasher hasher;
    try {
      copy_bytes(alter, entry, &hasher);
      fault = check_fault(*want, hasher.finish());
    } catch (const core::OSError& e) {
      fault = std::string("cannot be read: ") + e.what();
    }
    if (fault.empty()) {
      entry.commit();
      write_check(path, *want);
      return true;
    }
  }
  warn(ctx, fault_line(alter, fault, "it is skipped (the alternate cache is left as it is)"));
  return false;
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

}  // namespace

CacheWarnings::CacheWarnings() : outer_(active_warnings) { active_warnings = this; }

CacheWarnings::~CacheWarnings() { active_warnings = outer_; }

CacheLockTimeouts& cache_lock_timeouts() {
  static CacheLockTimeouts timeouts;
  return timeouts;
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
  return entry.path;
}

std::optional<std::string> find_cached_extended(Ctx& ctx, const Json& cache_keys, CacheBuffer* buffer) {
  const Entry entry = entry_of(ctx, cache_keys);
  if (usable_entry(ctx, entry.path)) {
    store_calc(ctx, entry.path, buffer);
    return entry.path;
  }
  const std::optional<std::string> alter = cache_path_alter(ctx, entry.name);
  if (!alter || !exists(*alter) || !copy_alternate(ctx, *alter, entry.path)) return std::nullopt;
  store_calc(ctx, entry.path, buffer);
  return alter;
}

std::string store_cache(Ctx& ctx, const Json& cache_keys, const std::optional<std::string>& content_path,
                        CacheBuffer* buffer) {
  const Entry entry = entry_of(ctx, cache_keys);
  write_entry(entry.path, content_path);
  store_calc(ctx, entry.path, buffer);
  return entry.name;
}

std::string store_cache_linked(Ctx& ctx, const Json& cache_keys, const std::string& content_path, CacheBuffer* buffer) {
  const Entry entry = entry_of(ctx, cache_keys);
  link_entry(entry.path, content_path);
  store_calc(ctx, entry.path, buffer);
  return entry.name;
}

std::string store_cache_locked(Ctx& ctx, const Json& cache_keys, const std::optional<std::string>& content_path,
                               CacheBuffer* buffer) {
  const Entry entry = entry_of(ctx, cache_keys);
  {
    const std::string lock_file = entry.path + ".lock";
    Locking lock(lock_file, cache_lock_timeouts().entry);
    if (!lock.locked()) throw core::ValueError("store_cache cant lock " + lock_file);
    write_entry(entry.path, content_path);
  }
  store_calc(ctx, entry.path, buffer);
  return entry.name;
}

void retrieve_cached(const std::string& cached, const std::string& dest) {
  const std::optional<EntryCheck> known = known_check(cached);
  core::AtomicFile file(dest);
  copy_bytes(cached, file);
  file.commit();
  if (known && known_check(cached)) remember_check(dest, *known);
}

void discard_cached(Ctx& ctx, const std::string& cached, const std::string& reason) {
  const std::string path = cache_path(ctx, last_component(cached));
  if (!exists(path) && !exists(check_path(path))) return;
  warn(ctx, "Warning: cache entry " + path + " " + reason + ", it is removed and computed again");
  remove_entry(path);
}

void retrieve_cached_locked(const std::string& cached, const std::string& dest) {
  const std::string lock_file = cached + ".lock";
  Locking lock(lock_file, cache_lock_timeouts().entry);
  if (!lock.locked()) throw core::ValueError("retrieve_cached cant lock " + lock_file);
  retrieve_cached(cached, dest);
}

void clean_cache(Ctx& ctx) {
  const std::int64_t max_cached = core::to_int(ctx.pref("caching_nb", 0));
  const std::string global = cache_path(ctx, CACHE_FILE);
  std::vector<std::string> kept;
  // A damaged index cannot tell which entries are still in use: nothing is deleted then.
  bool damaged = false;
  if (exists(global)) {
    const std::string lock_file = global + ".lock";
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
    const std::string run_index = cache_path(ctx, name);
    if (!exists(run_index)) continue;
    for (const auto& entry : read_index(ctx, run_index, &damaged)) {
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
