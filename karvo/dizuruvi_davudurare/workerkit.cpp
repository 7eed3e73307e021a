#include "karvo/dizuruvi_davudurare/workerkit.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "karvo/core/errors.hpp"

namespace karvo::dizuruvi_davudurare {

namespace fs = std::filesystem;
using core::Json;

const Json& record_item(const Json& item, const char* key) {
  if (!item.is_object()) {
    throw core::TypeError(
        fmt::format("a surface record is a mapping, not {}: {}", core::type_name(item), core::repr(item)));
  }
  const auto it = item.find(key);
  if (it == item.end()) throw core::KeyError(key);
  return *it;
}

std::string tmp_file(const utils::Ctx& ctx, const Json& item, const char* key) {
  const Json& name = record_item(item, key);
  if (!name.is_string()) {
    throw core::TypeError(fmt::format("the surface record's {} is a file name, not {}", key, core::repr(name)));
  }
  return (fs::path(ctx.tmp()) / name.get<std::string>()).string();
}

namespace {

// Python's `count == 0` for the record's sensor count.
bool is_zero(const Json& count) { return (count.is_number() || count.is_boolean()) && core::to_float(count) == 0.0; }

}  // namespace

std::optional<SurfaceStart> start_surface(const utils::Ctx& ctx, const Json& item, utils::Report& report) {
  SurfaceStart start{tmp_file(ctx, item, "sensor_file"), core::str(record_item(item, "surface_name"))};
  const Json& number_of_sensors = record_item(item, "num_of_sensors");
  report.info("Surface:", start.surface_name);
  std::error_code ec;
  if (!fs::exists(start.sensor_file, ec)) {
    report.info("Warning: sensors not found, skip");
    return std::nullopt;
  }
  if (is_zero(number_of_sensors)) {
    report.info("Zero sensor for face, skip");
    return std::nullopt;
  }
  return start;
}

bool caching_on(const utils::Ctx& ctx) { return core::truthy(ctx.pref("caching_nb", 0)); }

std::string entry_name(const std::string& cached) { return fs::path(cached).filename().string(); }

}  // namespace karvo::dizuruvi_davudurare
