#include "karvo/gensensors/sensors_generation/sensors_generation.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "karvo/gensensors/sensor_workers.hpp"
#include "karvo/gensensors/sensorratio.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/caching.hpp"

namespace karvo::gensensors {

using core::Json;
using utils::Ctx;

namespace {

std::int64_t total_sensors(const Json& records) {
  std::int64_t total = 0;
  for (const Json& record : records)
    if (record.is_object() && record.contains("num_of_sensors")) total += core::to_int(record["num_of_sensors"]);
  return total;
}

// The pool's results are taken over: the cache entries go to the run's index once, and the
// list of values is not left behind for the next reader.
void record_cache_entries(Ctx& ctx) {
  utils::store_buffer_cache(ctx, ctx.get("cache_buffer", Json::array()));
  ctx["cache_buffer"] = nullptr;
  ctx["target_ok"] = nullptr;
}

}  // namespace

utils::Worker sensor_worker(const Ctx& ctx) {
  if (ctx.calcul() == Json(plugin::ILL)) return {"make_one_surface_ill", make_one_surface_ill};
  return {"make_one_surface", make_one_surface};
}

utils::Worker sensor_ratio_worker() { return {"make_one_sensor_ratio", make_one_sensor_ratio}; }

void generate_sensors(Ctx& ctx) { generate_sensors(ctx, sensor_worker(ctx)); }

void compute_sensors_ratio(Ctx& ctx) { compute_sensors_ratio(ctx, sensor_ratio_worker()); }

void generate_sensors(Ctx& ctx, const utils::Worker& worker) {
  Json targets = ctx.surfaces();
  utils::pool_function(ctx, worker, targets, 1);
  Json records = ctx.at("target_ok");
  ctx["total_sensors"] = total_sensors(records);
  ctx.set_surfaces(std::move(records));
  record_cache_entries(ctx);
}

void compute_sensors_ratio(Ctx& ctx, const utils::Worker& worker) {
  // A file whose area shares are in the cache is taken from there; the others go to the pool,
  // and what it rewrote goes to the cache under the key of the bytes it was given.
  Json targets = Json::array();
  std::vector<Json> keys;  // of each target; null without the cache
  utils::CacheBuffer entries;
  for (const Json& record : ctx.surfaces()) {
    if (!record.is_object() || !core::truthy(record.value("sensor_file_json", Json()))) continue;
    const std::string path = (std::filesystem::path(ctx.tmp()) / core::str(record["sensor_file_json"])).string();
    const std::optional<Json> key = sensor_ratio_keys(ctx, path);
    if (key && restore_sensor_ratio(ctx, *key, path, entries)) continue;
    targets.push_back(path);
    keys.push_back(key ? *key : Json());
  }
  if (!targets.empty()) {
    utils::pool_function(ctx, worker, targets, 1);
    for (std::size_t k = 0; k < keys.size(); ++k)
      if (!keys[k].is_null()) utils::store_cache(ctx, keys[k], targets[k].get<std::string>(), &entries);
    Json buffer = ctx.get("cache_buffer", Json::array());
    if (!buffer.is_array()) buffer = Json::array();
    for (const std::string& name : entries) buffer.push_back(name);
    ctx["cache_buffer"] = std::move(buffer);
    record_cache_entries(ctx);
  } else if (!entries.empty()) {
    utils::store_buffer_cache(ctx, Json(entries));
  }
}

}  // namespace karvo::gensensors
