// Replacing a file whole: the new content goes to a temporary file in the target's folder,
// which `commit()` writes out and renames over the target, so that a reader sees the old file or
// the new one, never a part. What survives a crash or a power loss is set by the file's role
// (`FileRole`), which the caller names and this module alone turns into flushes. The temporary
// takes the target's permission bits when the target exists, its owner's read bit always set
// (else 0666 less the umask). Any failure throws OSError naming the file; the temporary is
// removed on every failure, and when the AtomicFile is destroyed without `commit()`: the target
// is then as it was.
// On Windows a target that another process holds open can refuse the rename for a moment:
// it is retried a few times, then the target is written in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

namespace karvo::core {

// What a file is to the run; it sets what putting the file in place costs.
enum class FileRole {
  // What the user reads of a finished run (the reports and their sensor lists, the textures, the
  // legend and the composed picture, the status file): no flush of its own; its folder is noted,
  // and `flush_results`, called once when the work is done and before the run says so, flushes
  // the file systems of the noted folders (on Windows its data is flushed before the rename).
  result,
  // The run's context file, which says what the run did: its data flushed before the rename, the
  // folder's entry after it, at each write.
  record,
  // A file that a later step or the next run makes again or checks when it reads it (sensor
  // files, surveys, matrices, octrees, working copies, extracted and zipped files): no flush.
  working,
  // A cache entry, its check record, a run index: checked against its digest when read, so that
  // what a crash leaves is a miss; no flush.
  cache_entry,
  // The cache's global index: its data flushed before the rename, so that after a crash it is
  // the old one or the new one, whole; the folder's entry is left to the file system.
  cache_index,
};

class AtomicFile {
 public:
  // Creates the temporary beside `target`. OSError when it cannot be created (the target's
  // folder missing or not writable).
  AtomicFile(std::filesystem::path target, FileRole role);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Appends bytes; OSError when they cannot be written.
  void write(std::string_view bytes);
  // The same content as a stream, for formatted writers; its failures surface in `commit()`.
  std::ostream& stream();
  // Writes `bytes` over the content from `offset` on (a header known only at the end); the
  // next appended bytes still go to the end. OSError when they cannot be written.
  void write_at(std::uint64_t offset, std::string_view bytes);
  // Puts the content in place of the target; once only.
  void commit();

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporary() const { return temporary_; }

 private:
  class Buffer;
  void discard() noexcept;

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
  FileRole role_;
  bool done_ = false;
};

// ---- Putting in place: a new name for an existing file ----

// Makes `target` another name of the existing file `source` (a hard link), replacing whatever
// `target` was in one step: a link made under a temporary name beside it is renamed over it,
// `source`'s data flushed first and the folder after as the role asks. False, with nothing
// changed, where no link can be made (`source` not a regular file, another device, a file
// system without links, a link count at its limit, and always on Windows): the caller then
// writes a copy. OSError naming the file otherwise.
bool link_in_place(const std::filesystem::path& source, const std::filesystem::path& target, FileRole role);

// ---- Taking out of place: a faulty file that another process may replace meanwhile ----

// Which file a name stood for when it was read: its device and inode; `known` false where they
// could not be read.
struct FileIdentity {
  bool known = false;
  std::uintmax_t device = 0, inode = 0;
};

// Removes what lies at `path` (a folder with its content) while it is still the file `seen`. It
// is renamed aside first: a regular file that another process renamed into place since `seen`
// was read is given its name back (unless a newer one came meanwhile), so that a reader never
// removes a writer's fresh file. What cannot be moved is left; with `seen` unknown, what lies
// there is removed. On Windows what lies there is removed.
void remove_if_same(const std::filesystem::path& path, const FileIdentity& seen);

// A name beside `target` for a file that will replace it, new at each call in this process:
// `<target>.<process id>-<count>.tmp`. The run guard sweeps what a stopped run leaves under
// such names.
std::filesystem::path temporary_beside(const std::filesystem::path& target);

// Syncs a folder's entries to the storage device after a rename in it; a folder that cannot be
// opened (no permission to read it) is left alone. Nothing on Windows.
void sync_folder(const std::filesystem::path& folder);

// Replaces `target` with `bytes` through an AtomicFile.
void replace_file(const std::filesystem::path& target, std::string_view bytes, FileRole role);

// ---- The end of the work: the results on the storage device ----

// Flushes the file system of each of `places` (folders or files; missing ones are passed over)
// and of every folder where this process put a result since the last call, once per file
// system (`syncfs`; `sync` on other POSIX systems; nothing on Windows, where results are flushed
// one by one). OSError "cannot flush the file system of <place>: <reason>" when the flush
// reports a write that failed.
void flush_results(const std::vector<std::filesystem::path>& places = {});

// Test hook: called, in order, with each step that decides what survives a crash: "flush" (a
// file's data, with the file's name), "flush folder", "flush file system" (with the place that
// names it) and "rename" (with the target). Empty outside tests.
std::function<void(std::string_view step, const std::filesystem::path& path)>& durability_steps();

// How a whole text is written: its bytes as they are, or each "\n" as the platform's line end.
enum class LineEnds { as_given, platform };

// Writes a whole text to `path` in place, creating the file or emptying it first. OSError
// "cannot create <what> <path>: <reason>" or "cannot write …" (`what` names the file's kind,
// may be empty).
void write_file(const std::filesystem::path& path, std::string_view bytes, std::string_view what = {},
                LineEnds ends = LineEnds::as_given);

// A file handed to a child process as its output, put in place only once it is checked:
// `path()` is a new name beside the target (`temporary_beside`) for the runner's OutputFile,
// which the child writes and the caller checks; `commit()` renames it over the target, with the
// flushes of its role. Nothing is created until the child runs.
// Destroyed without `commit()` (a failed program or check, an error), the temporary is
// removed and the target is as it was; what a stop or a crash leaves under the temporary name
// is swept by the run guard. `commit()` raises OSError naming the file when the temporary is
// missing or cannot be flushed or renamed; the temporary is then removed.
class ChildOutput {
 public:
  ChildOutput(std::filesystem::path target, FileRole role);
  // The same under a temporary name of the caller's (one the run guard sweeps).
  ChildOutput(std::filesystem::path target, std::filesystem::path temporary, FileRole role);
  ~ChildOutput();
  ChildOutput(const ChildOutput&) = delete;
  ChildOutput& operator=(const ChildOutput&) = delete;

  const std::filesystem::path& target() const { return target_; }
  // The temporary, for the child's output and the checks.
  const std::filesystem::path& path() const { return temporary_; }
  // Puts the child's output in place of the target; once only.
  void commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  FileRole role_;
  bool done_ = false;
};

}  // namespace karvo::core
