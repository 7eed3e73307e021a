// The frame around every calculation of a run. `calcul_frame` has the sensors of all
// surfaces generated, tells the launcher the sensor count through the status file (every kind
// but the illuminance picture), runs the calculation entry function in `ctx.work_dir` and logs
// the run's start, calculation and end with the elapsed time. The work ordering filters the
// sensor records of `ctx.surfaces` and orders them by sensor count, largest first, for one
// surface per task (`sort_expo_items`) or dealt into balanced chunks (`cpu_sort_expo_items`).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "karvo/utils/ctx.hpp"

namespace karvo::dizuruvi_davudurare {

using core::Json;
using utils::Ctx;

// A calculation entry function (se, df, illum, svf, da, watt, wrf); its result is dropped.
using CalculationFunction = std::function<void(Ctx& ctx)>;

// The two operations of the sensor-generation driver that the sensor step calls.
struct SensorSteps {
  std::function<void(Ctx& ctx)> generate_sensors;
  std::function<void(Ctx& ctx)> compute_sensors_ratio;
};
// The driver's own operations.
SensorSteps default_sensor_steps();

// Start line, sensor step under the log prefix "GS", the calculation in ctx.work_dir, End
// line. A failing sensor step leaves the prefix popped; a failing calculation leaves the
// previous current folder restored; in both cases the error goes on and no End line is logged.
// The programs read the files of the builders' scene prints while the calculation runs: once it
// is over (done or failed, not stopped), a calculation that stored cache entries takes the
// prints again, and when one changed its new entries are removed from the cache and the log
// warns "Warning: the scene changed while the calculation read it: …", naming what changed; its
// results stand.
void calcul_frame(Ctx& ctx, const CalculationFunction& calculation_function);
void calcul_frame(Ctx& ctx, const CalculationFunction& calculation_function, const SensorSteps& steps);

// generate_sensors; then, unless the kind is ILL, the status "hint" with total_sensors and
// compute_sensors_ratio. KeyError without status_file; ValueError "Empty status file."
void gen_all_sensors(Ctx& ctx);
void gen_all_sensors(Ctx& ctx, const SensorSteps& steps);

// The north angle of the run's builders, in degrees, as `used_north_angle`: the context's
// `north_angle` (0.0 when missing), logged "North angle for Y axis in degrees: <angle>", while
// the preference use_north_angle (default on) holds; else 0.0 and "North angle for Y axis not
// used", `north_angle` unread. The entries se, da, watt, wrf and illum call it before their builders.
void record_north_angle(Ctx& ctx);

// One bin of cpu_sort_expo_items: the records dealt to it, their sensor total, its capacity.
class Silo {
 public:
  explicit Silo(std::int64_t chunk_size) : limit(chunk_size) {}
  // True while the bin holds fewer records than its capacity.
  bool opened() const { return static_cast<std::int64_t>(lst.size()) < limit; }

  Json lst = Json::array();
  std::int64_t sigma = 0;
  std::int64_t limit;
};

// Keeps the records with a sensor count and a sensor file, largest count first (stable).
// KeyError for a record without num_of_sensors, or with a count and no sensor_file.
void sort_expo_items(Ctx& ctx);

// The same order, then dealt into waves of pref num_threads bins of `chunk_size` records, each
// record to the open bin of the wave with the smallest sensor total (the lowest index on equal
// totals); ctx.surfaces becomes the bins laid end to end. With `need_key`, the records whose
// value under it is set come first. TypeError without num_threads; IndexError when it is 0
// and there is a record to deal.
void cpu_sort_expo_items(Ctx& ctx, std::int64_t chunk_size, const std::string& need_key = "");

}  // namespace karvo::dizuruvi_davudurare
