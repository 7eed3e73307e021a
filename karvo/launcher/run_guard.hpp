// The guard of one `karvo run` over its top temporary folder: one run per folder, and the
// run's stop on SIGINT or SIGTERM.
//
// Folder lock: an exclusive lock (flock) on the file run.lock of the top temporary folder,
// which names the holder's process and start time. The system drops the lock when the last
// process holding it ends (the pool's processes inherit it), so a crash never leaves a stale
// lock and a run's processes keep it until the last of them is gone. A second run finds it
// taken and stops before any work (FolderInUse). The context, the log, the status file and
// its snapshots, the cache and the result files of the folder are only touched under it.
//
// Stop: while the guard lives, SIGINT and SIGTERM request the stop (karvo/core/stopping.hpp),
// which kills the run's processes at once; the launcher then leaves the run through the error
// that follows (or `check`) and winds up with `stopped`.
//
// Nesting: no run folder lies in another that a run holds, nor in another's tmp or cache
// (`nearby_run`): one run's clean-up would remove the other's files.
//
// Leftovers: working files and lock files of the engine's writers, which a stopped or killed run
// leaves, are removed by their names when the lock is taken and after a stop (`remove_leftovers`).
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/utils/ctx.hpp"

namespace karvo::launcher {

// The lock file in the top temporary folder.
inline constexpr const char* RUN_LOCK_FILE = "run.lock";

// Another run holds the folder's lock; the message names it and what to do.
class FolderInUse : public core::Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "FolderInUse"; }
};

// The lock of one top temporary folder (created when missing), held while the object lives.
// FolderInUse "Another run (process N, started at YYYY-MM-DD HH:MM:SS) is using FOLDER. Wait
// for it to end, or give this run another folder with --tmp."; OSError when the lock file
// cannot be made.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& top);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

// Removes from the top temporary folder `top` (taken in its normal form, core::normal_folder)
// the working files and lock files that stopped writers leave, by the names that
// karvo/core/working_names.hpp gives: in tmp/ and tmp/textures every working name (beside a
// file, libzip's, a unique one); in cache/ and its folders two deep the working and lock files
// of entries, indexes and check records; at the top those of the run's own files (context, log,
// status files), never the held run.lock, nor any other file. Links are never followed and only
// regular files are removed. `after_stop` adds in tmp/ rtrace's ambient files
// (<surface>_ambient.amb), which it writes as it goes (a complete run's stay: the workers remove
// them before each use), and the working files that the workers remove once their programs are
// done: the daylight factor's comment-free sensor rows (<surface>_sensors.tmp) and the
// illuminance pictures' rasters (<surface>_continual.pts; their zip twins stay).
// Only to be called under the folder's lock. Returns the removed paths.
std::vector<std::filesystem::path> remove_leftovers(const std::filesystem::path& top, bool after_stop = false);

// Who holds the run.lock of `folder`, "process N, started at …"; empty when nobody does; none
// when the folder holds no run.lock (no run folder). A free lock is taken shared for a moment.
std::optional<std::string> run_lock_holder(const std::filesystem::path& folder);

// A run folder near the run folder `top` (normal form): any folder above it, and below it its
// own folders, those of its tmp and those of its cache two deep (as deep as a run's clean-up of
// tmp and of the cache goes).
struct NearbyRun {
  std::filesystem::path folder;
  std::string holder;             // the run that holds it; empty when none does
  bool above = false;             // it holds `top`, else `top` holds it
  std::filesystem::path working;  // the tmp or cache folder of the two that holds the other, if any
};

// The first nearby run folder that a run holds, else the first that lies in the other's tmp or
// cache; none when there is neither.
std::optional<NearbyRun> nearby_run(const std::filesystem::path& top);

// FolderInUse naming the other folder and its holder when a run holds a nearby run folder.
void refuse_held_nearby(const std::filesystem::path& top);

class RunGuard {
 public:
  // Takes the lock of ctx.top_tmp() (normal form), refuses a run held nearby (refuse_held_nearby),
  // removes the leftovers and catches SIGINT and SIGTERM.
  explicit RunGuard(const utils::Ctx& ctx);
  // Restores the signal handlers as they were and releases the lock.
  ~RunGuard();
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

  bool interrupted() const;
  // Interrupted once a stop was requested.
  void check() const;
  // After a stop, every process of the run being gone: logs the stop and removes the
  // leftovers, calls `save` (the context and the log), prints "Interrupted: the run stopped
  // before it was done; the log is in LOG" on `err` and returns the exit code, 128 + the signal.
  template <class Save>
  int stopped(utils::Ctx& ctx, std::ostream& err, const Save& save) const {
    wind_up(ctx);
    save();
    return report(ctx, err);
  }

 private:
  void wind_up(utils::Ctx& ctx) const;
  int report(const utils::Ctx& ctx, std::ostream& err) const;

  std::filesystem::path top_;
  FolderLock lock_;
  struct Handlers;
  std::unique_ptr<Handlers> handlers_;
};

}  // namespace karvo::launcher
