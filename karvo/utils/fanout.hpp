// The process fan-out: runs one worker operation per target in a pool of forked worker
// processes and folds their reports back into the run context (`target_ok`, `cache_buffer`,
// `cache_used` and the log, merged under "p " + target index). Every target runs on the same
// pristine snapshot of the context, taken once per call; only the `Report` comes back.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "karvo/utils/ctx.hpp"

namespace karvo::utils {

// What one task hands back to the launcher's process.
struct Report {
  std::vector<std::string> infos;  // log lines, without time or prefix
  Json value = nullptr;            // the target's result; null drops the target
  Json face = nullptr;             // always null
  bool error = false;              // makes pool_function raise after the merge
  double stamp = 0.0;              // clock time of the last logging call, seconds since the epoch
  bool cache = false;              // the result came from the result cache
  std::vector<std::string> cache_buf;  // cache entries for the launcher's process to record

  // Appends one line: the texts of the values joined with blanks; stamps the time.
  template <class... Words>
  void info(const Words&... words) {
    info_values(std::vector<Json>{Json(words)...});
  }
  void info_values(const std::vector<Json>& words);
  // Appends the lines of a list (a context's `log_text`) as they are; stamps the time.
  void info_extend(const Json& msg_list);
  // Logs the trace of an exception: its kind (`Error::kind()`, else the C++ type) and
  // message, one line per text line.
  void info_trace(std::exception_ptr error = std::current_exception());
  void cache_used() { cache = true; }

  Json to_json() const;
  static Report from_json(Json record);
};

// A worker operation: takes its own copy of the context and one target. It runs in a worker
// process in which the launcher's context has been dropped: it must use its copy only, never
// a reference to the launcher's context captured from outside.
using WorkerFunction = std::function<Report(Ctx& ctx, const Json& target)>;

struct Worker {
  std::string name;  // named in the pool's error message, for instance calculate_surface
  WorkerFunction function;
};

// Called in the launcher's process as each report arrives; it should only print.
using Progress = std::function<void(std::size_t done, std::size_t total)>;

// About three runs per worker process: max(1, trunc((len(lst) // 3) / num_threads)).
// TypeError when num_threads is missing, ZeroDivisionError when it is 0.
int compute_chunk_size(const Ctx& ctx, const Json& lst);

// Runs `worker` over `targets_list` in pref `num_threads` worker processes, handing out runs
// of `chunk_size` consecutive targets; a worker process is replaced after pref
// `pool_maxtasksperchild` runs (16 when missing, never when null). Then merges the reports in
// target order: `target_ok` (the values that are not null), `cache_buffer`, `cache_used`, the
// log lines. An exception that escapes the worker and a worker process that dies fail their
// target with a logged reason; after the merge any failure raises KarvoException
// "Error in pool_function (<name>), see log for trace." with `target_ok` left null.
// KeyError without `log_text`, `pref` or `num_threads`.
void pool_function(Ctx& ctx, const Worker& worker, const Json& targets_list, int chunk_size = 1,
                   const Progress& progress = nullptr);

// Removes the folder pool_tmp of ctx.top_tmp with its content; a failure is logged as a warning.
void del_pool_dir(Ctx& ctx);

}  // namespace karvo::utils
