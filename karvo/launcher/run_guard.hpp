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
// Leftovers: temporary files of archives and cache entries, and lock files of the engine's
// writers, which a stopped or killed run leaves, are removed when the lock is taken and after
// a stop (`remove_leftovers`).
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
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

// Removes from the top temporary folder `top` what stopped writers leave: in tmp/ the
// temporary files of archives (NAME.zip.XXXXXX) and of replaced files (NAME.PID-N.tmp of
// core::AtomicFile and of core::ChildOutput, the result files of the Radiance programs;
// NAME.part of the sensor-list records), the same in tmp/textures; in cache/
// every file that is no entry (entries and indexes are named by 64 hexadecimal digits) and no
// check record beside an entry (the entry's name followed by ".check"); in
// the folder itself the lock files (*.lock, but the run's) and temporary files (*.tmp).
// `after_stop` adds in tmp/ rtrace's ambient files (<surface>_ambient.amb), which it writes as
// it goes (a complete run's stay: the workers remove them before each use), and the working
// files that the workers remove once their programs are done: the daylight factor's
// comment-free sensor rows (<surface>_sensors.tmp) and the illuminance pictures' rasters
// (<surface>_continual.pts; their zip twins stay).
// Only to be called under the folder's lock. Returns the removed paths.
std::vector<std::filesystem::path> remove_leftovers(const std::filesystem::path& top, bool after_stop = false);

class RunGuard {
 public:
  // Takes the lock of ctx.top_tmp(), removes the leftovers and catches SIGINT and SIGTERM.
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

  FolderLock lock_;
  std::filesystem::path top_;
  struct Handlers;
  std::unique_ptr<Handlers> handlers_;
};

}  // namespace karvo::launcher
