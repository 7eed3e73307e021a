#include "karvo/gensensors/sensor_workers.hpp"

#include <filesystem>
#include <string>

#include "karvo/core/errors.hpp"
#include "karvo/gensensors/probeplan.hpp"
#include "karvo/gensensors/sensorcache.hpp"
#include "karvo/gensensors/sensorfiles.hpp"
#include "karvo/gensensors/sensorratio.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/misckit.hpp"

namespace karvo::gensensors {

namespace fs = std::filesystem;

namespace {

bool is_file_name(const Json& value) { return value.is_string() && !value.get_ref<const std::string&>().empty(); }

// Stores the surface's two files under the keys of the look-up; the raster point file goes
// in as its zip archive, which stays beside it.
void store_sensor_files(utils::Report& report, utils::Ctx& ctx, const SensorCacheKeys& keys, bool raster) {
  const Json& record = report.value;
  if (raster) {
    report.info(display_keys(keys));
    report.info(record["sensor_file"]);
    report.info(record["sensor_file_json"]);
  }
  if (!is_file_name(record["sensor_file"]) || !is_file_name(record["sensor_file_json"])) return;
  const fs::path tmp(ctx.tmp());
  std::string points = (tmp / record["sensor_file"].get<std::string>()).string();
  if (raster) {
    const std::string archive = points + ".zip";
    utils::zip_file(points, archive);
    points = archive;
  }
  utils::store_cache(ctx, keys.points, points, &report.cache_buf);
  utils::store_cache(ctx, keys.description, (tmp / record["sensor_file_json"].get<std::string>()).string(),
                     &report.cache_buf);
}

// Meshes (or rasters) the surface, writes its files, and stores them when the cache is on.
void make_surface_files(utils::Report& report, utils::Ctx& ctx, Json& surface_dic,
                        const std::optional<SensorCacheKeys>& keys, bool raster) {
  Surface surface(ctx, surface_dic);
  run(surface);
  report.value = report_value(surface);
  report.info_extend(ctx.at("log_text"));
  ctx.info_clear();
  if (!core::truthy(ctx.at("caching_sensors"))) return;
  if (!keys) throw core::ValueError("the sensor cache is on but the look-up gave no cache keys");
  store_sensor_files(report, ctx, *keys, raster);
}

// One surface per call. A failing look-up flags the task as failed; a surface that cannot be
// built, written or stored drops out with a warning and no record.
utils::Report sensor_task(utils::Ctx& ctx, const Json& surface, bool raster) {
  utils::Report report;
  try {
    Json surface_dic = surface;  // the surface keeps a reference to its record
    const SensorCacheLookup lookup = raster ? check_cached_sensors_file_ill(report, ctx, surface_dic)
                                            : check_cached_sensors_file(report, ctx, surface_dic);
    if (lookup.found) return report;
    try {
      make_surface_files(report, ctx, surface_dic, lookup.keys, raster);
    } catch (...) {
      const Json name = surface_dic.is_object() ? surface_dic.value("name", Json()) : Json();
      report.value = nullptr;  // the warning says the surface is skipped: it is
      report.info(core::str(name) + ": Warning: problem with sensors", "generation, surface will be skipped");
      report.info_trace();
    }
  } catch (...) {
    report.error = true;
    report.info_trace();
  }
  return report;
}

}  // namespace

utils::Report make_one_surface(utils::Ctx& ctx, const core::Json& surface) { return sensor_task(ctx, surface, false); }

utils::Report make_one_surface_ill(utils::Ctx& ctx, const core::Json& surface) {
  return sensor_task(ctx, surface, true);
}

utils::Report make_one_sensor_ratio(utils::Ctx& ctx, const core::Json& sensor_file_json) {
  utils::Report report;
  try {
    if (!sensor_file_json.is_string())
      throw core::TypeError("the area shares need the path of a description file, got " + core::repr(sensor_file_json));
    make_sensor_ratio(ctx, sensor_file_json.get<std::string>());
    report.info_extend(ctx.at("log_text"));
    report.value = true;
  } catch (...) {
    report.error = true;
    report.info_trace();
  }
  return report;
}

}  // namespace karvo::gensensors
