// The result cache: result files kept under the SHA-256 digest of their key list in the
// folder "cache" of the top temporary folder (root/cache/c0/c1/name), found and copied back
// by later runs, also from a read-only alternate root. Each run records the entries it uses
// in a run index, every run index is listed in the global index, and cleaning keeps only
// what the most recent registrations list. Index files are written under the run context's
// file lock and replaced whole; entries are written to a temporary name and renamed into
// place, so a partial file never counts as an entry. A large result that is never changed in
// place can be stored by a hard link instead of a copy. Beside each entry lies its check
// record, "<entry>.check" (its size and SHA-256): a look-up uses an entry only when it matches
// its record, so an entry cut, emptied or changed since it was stored, or one without a record,
// is a miss, logged as a warning and removed from the main cache (an entry of the alternate
// root is only skipped). An entry, record or index that is no regular file (a folder, a pipe, a
// link, a device) counts as damaged the same way, and is never opened in a way that can wait or
// read without end.
// Many workers on one cache: a store writes the entry's check record before the entry's name
// appears (its content under a temporary name, the record, then the rename), so that no entry is
// ever in place without its record; a look-up removes a faulty entry only while it is still the
// file it read (a store's newer file is put back), and a record only when the record itself is
// damaged, since a whole record that disagrees with its entry may be a store's whose entry is
// about to be renamed into place. An entry removed between a look-up and its retrieval is
// "gone": `retrieve_cached` says so and the caller computes the file as on a miss.
// Crash safety without syncing entries or records: every look-up checks the entry's size and
// SHA-256 against its record, so whatever a crash leaves is a miss, never a wrong hit: an entry
// cut or emptied, a record cut or lost (it does not read as one), an entry without its record, a
// record without its entry, or an old record beside a new entry or the reverse (they disagree).
// The global index, which holds every run's registrations, is flushed before its rename (old or
// new after a crash, whole); a run index is not, since only a crash during its own run can cut
// it: the next cleaning names it in a warning and removes it, and the entries that only it named
// are deleted with the unkept ones (a later run computes them again). No folder is flushed: a
// name lost by a crash is a miss.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo/utils/ctx.hpp"

namespace karvo::utils {

// Name of the cache folder inside a root.
inline constexpr const char* CACHE_DIR = "cache";
// Entry name of the global index: shasum of ["cache"].
inline constexpr const char* CACHE_FILE = "5e1ecee06a7fc06f305ae5c12acfe7a7f67b8ece7af76932ed3afab00c3c6921";

// Name of the check record beside an entry: the entry's path followed by it.
inline constexpr const char* CHECK_SUFFIX = ".check";

// Whether `name` is one the cache gives an entry or an index: 64 lower-case hexadecimal digits.
inline bool is_entry_name(std::string_view name) {
  return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// What a check record holds: the entry's size in bytes and its SHA-256 in lower-case hexadecimal.
struct EntryCheck {
  std::uintmax_t size = 0;
  std::string sha256;
};

// Entry names recorded by a caller in place of the run index (a worker's report list).
using CacheBuffer = std::vector<std::string>;

// The cache's warnings (damaged entries and indexes) go to the run context's log, or, while a
// CacheWarnings lives on this thread, into its `lines`: a worker's task, whose context copy
// stays behind, hands them on with its report.
class CacheWarnings {
 public:
  CacheWarnings();
  ~CacheWarnings();
  CacheWarnings(const CacheWarnings&) = delete;
  CacheWarnings& operator=(const CacheWarnings&) = delete;

  std::vector<std::string> lines;

 private:
  CacheWarnings* outer_;
};

// Seconds the cache waits for its lock files: index files, and entries in the locked
// operations. Tests shorten them.
struct CacheLockTimeouts {
  double index = 60;
  double entry = 300;
};
CacheLockTimeouts& cache_lock_timeouts();

// Test hooks, called with the entry's path between the steps that another process may come
// between: `found` after a look-up's hit, before the caller retrieves the entry; `recorded` once
// a store's check record is in place, before its entry's name appears; `removing` before a
// look-up removes an entry it found faulty. Empty outside tests.
struct CacheHooks {
  std::function<void(const std::string&entry)> found, recorded, removing;
};
CacheHooks& cache_hooks();

// Entry name: lower-case hexadecimal SHA-256 of the texts of the key list's values joined
// with "-*-" (texts as they are, integers in decimal, floats in their shortest form).
std::string shasum(const Json& klist);

// root/cache/c0/c1/name under the top temporary folder; creates the entry folder when
// missing (failures ignored). IndexError for a name of fewer than two characters.
std::string cache_path(const Ctx& ctx, const std::string& cache_file);
// The same under the alternate root, or nothing when there is none or it lacks the folder.
std::optional<std::string> cache_path_alter(const Ctx& ctx, const std::string& cache_file);

// Index file bytes: 12 digest bytes, the serialized list with each byte exclusive-or a
// digest byte, the 20 other digest bytes. `loads` checks the digest and raises ValueError
// for a file that is too short, fails the check or holds no list of texts.
std::string dumps(const std::vector<std::string>& s);
std::vector<std::string> loads(std::string_view s);

// Registers the run: `cache_idx` names the run index and its name is appended to the
// global index. A damaged index file is logged and started again.
void set_cache_index(Ctx& ctx);
// Records the last component of `path`: in `buffer` when given, else in the run index.
void store_calc(Ctx& ctx, const std::string& path, CacheBuffer* buffer = nullptr);
// Appends the names of `buffer` (null or a list of texts) to the run index in one update.
void store_buffer_cache(Ctx& ctx, const Json& buffer);

// The entry path when the entry exists and matches its check record (the name is then
// recorded), else nothing; an entry that does not match is logged ("Warning: cache entry <path>
// ...") and removed (its record too when the record is damaged). The extended look-up, on a miss in the main cache,
// copies an entry of the alternate root into the main cache with its record, checking it while it is read once, and
// returns the main cache's copy (the alternate root's run may remove its entry meanwhile); one that does not match is
// logged and skipped, one that is gone is a miss, and nothing is copied or removed then.
std::optional<std::string> find_cached(Ctx& ctx, const Json& cache_keys, CacheBuffer* buffer = nullptr);
std::optional<std::string> find_cached_extended(Ctx& ctx, const Json& cache_keys, CacheBuffer* buffer = nullptr);

// Stores a copy of `content_path` (a single space when it is nothing or empty) as the entry
// of the key list, writes its check record, records it and returns its name. The locked form holds the entry's lock
// file while writing and raises ValueError "store_cache cant lock <lock file>".
std::string store_cache(Ctx& ctx, const Json& cache_keys, const std::optional<std::string>& content_path,
                        CacheBuffer* buffer = nullptr);
std::string store_cache_locked(Ctx& ctx, const Json& cache_keys, const std::optional<std::string>& content_path,
                               CacheBuffer* buffer = nullptr);

// Stores the file `content_path` itself as the entry of the key list, by a hard link, and
// records it and returns its name, as store_cache does. For files that are never changed in
// place afterwards (their writers replace them whole), since the entry and the file are then
// one. Where no link can be made (another device, a file system without links, a link count
// at its limit, a file that is not a regular file) the file is copied as store_cache does. The
// check record is the file's at the time of the store (read once, written before the link); a
// later change in place makes the entry a miss. OSError naming the file when it cannot be read.
std::string store_cache_linked(Ctx& ctx, const Json& cache_keys, const std::string& content_path,
                               CacheBuffer* buffer = nullptr);
// The same for a file that the caller has just written whole and hashed on the way: `written`
// is the size and SHA-256 of its bytes, which are not read again while the file has that size.
std::string store_cache_linked(Ctx& ctx, const Json& cache_keys, const std::string& content_path,
                               const EntryCheck& written, CacheBuffer* buffer = nullptr);

// Copies an entry to `dest`, replacing it whole (not synced: a working copy; nothing is copied
// when `dest` is the entry itself, a linked store's file, or a regular file that already holds
// the bytes of an entry of at most 1 MiB), and returns true; false, `dest` unchanged, when the
// entry is gone (removed by another process since the look-up): the caller treats it as a miss.
// OSError when it is no regular file or cannot be read. The locked form raises ValueError
// "retrieve_cached cant lock <lock file>".
[[nodiscard]] bool retrieve_cached(const std::string& cached, const std::string& dest);
[[nodiscard]] bool retrieve_cached_locked(const std::string& cached, const std::string& dest);

// For an entry that a look-up returned and a later step refused: the entry of its name in the
// main cache and its check record are removed, with the warning "Warning: cache entry <path>
// <reason>, it is removed and computed again"; the alternate root is never changed.
void discard_cached(Ctx& ctx, const std::string& cached, const std::string& reason);

// The run's new entries: the names of the entries that the stores of one calculation wrote,
// whichever process stored them, so that the calculation can take back what it stored under the
// print of an input that changed while its programs read it. `begin_new_entries` starts an empty
// list beside the run index (nothing without a run index); each store then appends its entry's
// name to it, one line written at once to the end of the file, before the entry is written.
// `new_entries` reads the names (each once, in the order stored); `drop_new_entries` removes
// those entries and their check records from the main cache (never the alternate root) and
// returns how many it found; `end_new_entries` removes the list.
void begin_new_entries(Ctx& ctx);
std::vector<std::string> new_entries(Ctx& ctx);
std::size_t drop_new_entries(Ctx& ctx, const std::vector<std::string>& names);
void end_new_entries(Ctx& ctx);

// Keeps the last `caching_nb` registrations of the global index, their run indexes and the
// entries they list with their check records, deletes every other file two and three levels below the cache folder,
// and sets `cache_idx` to nothing. A damaged run index is named in a warning and removed, its entries then
// unkept; a damaged global index is named in a warning and started again empty, and nothing is deleted.
void clean_cache(Ctx& ctx);

}  // namespace karvo::utils
