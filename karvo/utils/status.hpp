// The status file through which a run tells the launcher how far it has come: a small JSON
// record at a path the launcher chooses, with a write counter `state` and the local time of
// each write, and beside it one snapshot per state (<file>_1, <file>_2, ...). Each file is
// written to <file>.tmp, forced to disk and renamed into place, so a reader never finds a
// half-written record.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "karvo/core/pyvalue.hpp"

namespace karvo::utils {

class Status {
public:
  // The keys that an update carries over from the file.
  static const std::set<std::string> KEEP;

  // The file is not touched.
  explicit Status(std::string status_file);

  // A fresh record: the entries of `params` (which receives `state` 0 when it is not empty),
  // the date and `state` 1.
  void start();
  void start(core::Json& params);
  void start(core::Json&& params);
  // Reads the file into `content` (empty when there is no file); an empty record is read
  // again twice, 0.1 seconds apart. ValueError for text that is not JSON.
  void load();
  // Keeps in `content` only the entries of KEEP.
  void drop_old_messages();
  // Writes `content` to the file and to the snapshot of its state. OSError when a folder or
  // file cannot be made.
  void _dump();
  // Merges `params`, stamps the date, counts the state up and writes.
  void _update(const core::Json& params);
  // The state read from the file, with `params` merged in and counted up. ValueError
  // "Empty status file." when the file is missing or holds no state.
  void update(const core::Json& params = nullptr);
  // Deletes the status file; its snapshots stay. Errors are ignored.
  void remove();

  core::Json content = core::Json::object();
  std::string file;
};

// While it lives, every update of this process to the status file `file` that carries a
// "hint" carries `hint` instead: the total of all the surfaces stays while a run calculates
// some of them again. The one held before it comes back at its end.
class HeldHint {
public:
  HeldHint(std::string file, core::Json hint);
  ~HeldHint();
  HeldHint(const HeldHint&) = delete;
  HeldHint& operator=(const HeldHint&) = delete;

private:
  std::string file_;
  std::optional<core::Json> before_;
};

}  // namespace karvo::utils
