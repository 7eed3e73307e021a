#include "karvo/dizuruvi_davudurare/framework.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/core/stopping.hpp"
#include "karvo/core/tracetext.hpp"
#include "karvo/dizuruvi_davudurare/scene_print.hpp"
#include "karvo/gensensors/sensors_generation/sensors_generation.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/status.hpp"

namespace fs = std::filesystem;

namespace karvo::dizuruvi_davudurare {

namespace {

// The run's wall clock, shared with the log (tests may replace it).
double now() {
  const utils::CtxClock& clock = utils::ctx_clock();
  if (clock.now) return clock.now();
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// "Sat Jun  3 14:05:09 2017": 24 characters, English names whatever the locale.
std::string local_date(double stamp) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t seconds = static_cast<std::time_t>(stamp);
  std::tm local = *std::localtime(&seconds);  // the launcher's process runs one thread
  return fmt::format("{} {} {:2d} {:02d}:{:02d}:{:02d} {:04d}", kDays[local.tm_wday], kMonths[local.tm_mon],
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
}

// The folder to come back to; the empty path when it cannot be read.
fs::path current_folder() {
  std::error_code ec;
  fs::path folder = fs::current_path(ec);
  return ec ? fs::path() : folder;
}

// Back to `folder`; a failure (the empty path always fails) is ignored.
void change_back(const fs::path& folder) {
  std::error_code ec;
  if (!folder.empty()) fs::current_path(folder, ec);
}

void enter_work_dir(const std::string& work_dir) {
  std::error_code ec;
  fs::current_path(work_dir, ec);
  if (ec)
    throw core::OSError("Can't enter the work folder '" + work_dir + "': " + ec.message() +
                        "; check the project's work_dir");
}

const Json& field(const Json& record, const std::string& key) {
  if (!record.is_object()) throw core::TypeError("a sensor record is a dictionary, not " + core::type_name(record));
  auto it = record.find(key);
  if (it == record.end()) throw core::KeyError(key);
  return *it;
}

std::int64_t sensor_count(const Json& record) {
  const Json& count = field(record, "num_of_sensors");
  if (!count.is_number() && !count.is_boolean())
    throw core::TypeError("unsupported operand type(s) for +=: 'int' and '" + core::type_name(count) + "'");
  return core::to_int(count);
}

// The records with a sensor count and a sensor file, largest count first, stable.
std::vector<Json> kept_by_count(const Json& surfaces) {
  std::vector<Json> kept;
  for (const Json& record : surfaces)
    if (core::truthy(field(record, "num_of_sensors")) && core::truthy(field(record, "sensor_file")))
      kept.push_back(record);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Json& a, const Json& b) { return b.at("num_of_sensors") < a.at("num_of_sensors"); });
  return kept;
}

// The preference num_threads, which the Python range() of the bins would take.
std::int64_t bins_per_wave(const Ctx& ctx) {
  Json threads = ctx.pref("num_threads");
  if (!threads.is_number_integer() && !threads.is_boolean())
    throw core::TypeError("'" + core::type_name(threads) + "' object cannot be interpreted as an integer");
  return std::max<std::int64_t>(core::to_int(threads), 0);
}

// The programs read the files of the scene prints while the calculation runs: when it stored
// results, each print is taken again (an unfrozen instance's scene frozen once more), and when
// one changed, what the calculation stored is taken out of the cache with a warning naming what
// changed. A calculation that stored nothing takes no print again.
void keep_only_sound_entries(Ctx& ctx) {
  const std::vector<std::string> stored = utils::new_entries(ctx);
  if (stored.empty()) return;
  const std::vector<std::string> changes = scene_changes(ctx);
  if (changes.empty()) return;
  const std::size_t dropped = utils::drop_new_entries(ctx, stored);
  std::string named;
  for (const std::string& change : changes) named += (named.empty() ? "" : "; ") + change;
  ctx.info(fmt::format(
      "Warning: the scene changed while the calculation read it: {}. Its results may mix the old and the new "
      "files, so the {} cache {} it stored {} removed: the next run calculates {} again from the files as they "
      "are then.",
      named, dropped, dropped == 1 ? "entry" : "entries", dropped == 1 ? "is" : "are", dropped == 1 ? "it" : "them"));
}

// The end of the calculation's record of new entries and scene prints.
void end_records(Ctx& ctx) {
  utils::end_new_entries(ctx);
  forget_scene_prints(ctx);
}

// The entries of a calculation checked, also those of the surfaces done before a failure; a
// failure of the check itself is then only logged, and the calculation's own goes on.
void end_calculation(Ctx& ctx, bool failed) {
  try {
    keep_only_sound_entries(ctx);
  } catch (...) {
    end_records(ctx);
    if (!failed) throw;
    ctx.info("Warning: the scene prints could not be taken again after the failure:", core::error_text());
    return;
  }
  end_records(ctx);
}

}  // namespace

SensorSteps default_sensor_steps() {
  return {[](Ctx& ctx) { gensensors::generate_sensors(ctx); },
          [](Ctx& ctx) { gensensors::compute_sensors_ratio(ctx); }};
}

void record_north_angle(Ctx& ctx) {
  Json north_angle_deg = 0.0;
  if (core::truthy(ctx.pref("use_north_angle", true))) {
    north_angle_deg = ctx.get("north_angle", 0.0);
    ctx.info("North angle for Y axis in degrees:", north_angle_deg);
  } else {
    ctx.info("North angle for Y axis not used");
  }
  ctx["used_north_angle"] = north_angle_deg;
}

void gen_all_sensors(Ctx& ctx) { gen_all_sensors(ctx, default_sensor_steps()); }

void gen_all_sensors(Ctx& ctx, const SensorSteps& steps) {
  steps.generate_sensors(ctx);
  if (ctx.calcul() == Json(plugin::ILL)) return;
  utils::Status status(core::str(ctx.at("status_file")));
  status.update(Json{{"status", "hint"}, {"hint", ctx.get("total_sensors", 0)}});
  steps.compute_sensors_ratio(ctx);
}

void calcul_frame(Ctx& ctx, const CalculationFunction& calculation_function) {
  calcul_frame(ctx, calculation_function, default_sensor_steps());
}

void calcul_frame(Ctx& ctx, const CalculationFunction& calculation_function, const SensorSteps& steps) {
  double t0 = now();
  ctx.info("Start", ctx.at("long_name"), local_date(t0));

  ctx.add_prefix("GS");
  try {
    gen_all_sensors(ctx, steps);
  } catch (...) {
    ctx.pop_prefix();
    throw;
  }
  ctx.pop_prefix();

  fs::path previous = current_folder();
  enter_work_dir(ctx.work_dir());
  forget_scene_prints(ctx);
  try {
    utils::begin_new_entries(ctx);
    ctx.info("Calculate", ctx.at("long_name"));
    calculation_function(ctx);
  } catch (const core::Interrupted&) {
    // A stop takes no print again, to end at once.
    end_records(ctx);
    change_back(previous);
    throw;
  } catch (...) {
    end_calculation(ctx, true);
    change_back(previous);
    throw;
  }
  try {
    end_calculation(ctx, false);
  } catch (...) {
    change_back(previous);
    throw;
  }
  change_back(previous);
  ctx.info("End", ctx.at("long_name"), fmt::format("{:.2f} sec", now() - t0));
}

void sort_expo_items(Ctx& ctx) { ctx.set_surfaces(Json(kept_by_count(ctx.surfaces()))); }

void cpu_sort_expo_items(Ctx& ctx, std::int64_t chunk_size, const std::string& need_key) {
  std::vector<Json> ordered = kept_by_count(ctx.surfaces());
  if (!need_key.empty())
    std::stable_partition(ordered.begin(), ordered.end(),
                          [&](const Json& record) { return core::truthy(field(record, need_key)); });

  std::int64_t bins = bins_per_wave(ctx);
  auto new_wave = [&] { return std::vector<Silo>(static_cast<std::size_t>(bins), Silo(chunk_size)); };
  std::vector<Silo> wave = new_wave();
  std::vector<Silo> finished;
  for (const Json& record : ordered) {
    std::int64_t count = sensor_count(record);
    Silo* best = nullptr;
    for (Silo& bin : wave)
      if (bin.opened() && (best == nullptr || bin.sigma < best->sigma)) best = &bin;
    if (best == nullptr) {
      std::move(wave.begin(), wave.end(), std::back_inserter(finished));
      wave = new_wave();
      if (wave.empty()) throw core::IndexError("list index out of range");
      best = &wave.front();
    }
    best->lst.push_back(record);
    best->sigma += count;
  }
  std::move(wave.begin(), wave.end(), std::back_inserter(finished));

  Json dealt = Json::array();
  for (Silo& bin : finished)
    for (Json& record : bin.lst) dealt.push_back(std::move(record));
  ctx.set_surfaces(std::move(dealt));
}

}  // namespace karvo::dizuruvi_davudurare
