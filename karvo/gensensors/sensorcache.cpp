/*
 * Tries to serve a surface's sensor files from the cache instead of meshing it again. Both public
 * look-ups run the same steps, with a Variant choosing key prefixes and file form: build the keys,
 * find both entries, parse the description, rebuild the record, copy the files into ctx.tmp. The
 * record is checked before the copying because its file names decide where the copies land.
 * report.value is set last, so a miss leaves it untouched and hands back the keys for the worker
 * to store under. sensor_settings_tag separately supplies text for the cache tag.
 */
#include "karvo/gensensors/sensorcache.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "karvo/core/errors.hpp"
#include "karvo/core/jsonwrite.hpp"
#include "karvo/gensensors/sensordef.hpp"
#include "karvo/gensensors/sensorfiles.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/misckit.hpp"

namespace karvo::gensensors {

namespace fs = std::filesystem;

namespace {

// The same surface looked up in both forms gets separate entries: for the name "desk" the point
// keys begin with "rad_layer_sensor_desk" and "rad_layer_sensor_ill_desk".
struct Variant {
  const char* point_prefix;
  const char* description_prefix;
  bool raster;
};

const Variant GRID{"rad_layer_sensor_", "json_rad_layer_sensor_", false};
const Variant RASTER{"rad_layer_sensor_ill_", "json_rad_layer_sensor_ill_", true};

// The record as one line of sorted ASCII JSON; the grid form carries the definition's
// identifier list in place of its grid, so that only those values enter the key.
std::string record_text(const Json& surface_dic, bool raster) {
  if (raster) return core::dump_key_json(surface_dic);
  // Works on a copy, so the caller's record keeps its real grid for the meshing that follows a
  // miss.
  Json record = surface_dic;
  record["grid"] = SensorDefinition(record_member(surface_dic, "grid")).identifier_list_for_cache();
  return core::dump_key_json(record);
}

// The parsed description entry, or nothing when it cannot be read or is no JSON text.
std::optional<Json> read_description(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  try {
    // Text that does not parse becomes a miss and the files are made anew, whereas a parsed
    // description of the wrong shape throws later and fails the task.
    return core::parse_json(text, path);
  } catch (const core::ValueError&) {
    return std::nullopt;
  }
}

// Returns a reference into `description`, which must outlive it.
const Json& file_name_member(const Json& description, const char* key, const std::string& entry) {
  const Json& name = record_member(description, key);
  if (!is_bare_file_name(name))
    throw core::ValueError("the cached sensor description " + core::text_repr(entry) + " gives " + key + " " +
                           core::repr(name) +
                           ", which is no file name inside the run's temporary folder; the entry is damaged: "
                           "clean the cache or change the sensor cache tag");
  return name;
}

Json raster_count(const Json& resolution) {
  if (!resolution.is_array() || resolution.size() < 2 || !resolution[0].is_number() || !resolution[1].is_number())
    throw core::TypeError("the cached raster resolution must hold two numbers, got " + core::repr(resolution));
  // Two integers keep the count an integer, so [200, 150] gives 30000; one floating-point member
  // makes the product a double.
  if (resolution[0].is_number_integer() && resolution[1].is_number_integer())
    return resolution[0].get<std::int64_t>() * resolution[1].get<std::int64_t>();
  return resolution[0].get<double>() * resolution[1].get<double>();
}

// The sensor record of the cached description, checked whole before it is used.
Json rebuilt_record(const Json& description, bool raster, const std::string& entry) {
  if (!description.is_object())
    throw core::TypeError("the cached sensor description " + core::text_repr(entry) + " is not a dictionary");
  Json count;
  if (raster) count = raster_count(record_member(description, "resolution"));
  const Json& sensor_file = file_name_member(description, "sensor_file", entry);
  const Json& file = file_name_member(description, "file", entry);
  const Json& name = record_member(description, "name");
  if (!raster) {
    const Json& sensors = record_member(description, "sensors_2d");
    if (!sensors.is_array())
      throw core::TypeError("the cached sensors_2d must be a list, got " + core::type_name(sensors));
    count = sensors.size();
  }
  Json record = {{"sensor_file", sensor_file}, {"sensor_file_json", file}, {"surface_name", name}};
  // The subscript on a const object needs the key to exist; record_member has already looked it up
  // for the count.
  if (raster) record["resolution"] = description["resolution"];
  record["num_of_sensors"] = count;
  record["id"] = record_member(description, "id");
  return record;
}

// False when an entry is gone since its look-up: a miss.
bool restore_files(const utils::Ctx& ctx, const Json& record, const std::string& point_entry,
                   const std::string& description_entry, bool raster) {
  // A false result can come after the point file has already been placed in tmp, when only the
  // description entry has vanished.
  const fs::path tmp(ctx.tmp());
  const std::string sensor_file = record["sensor_file"];
  if (raster) {
    const std::string archive = (tmp / (sensor_file + ".zip")).string();
    if (!utils::retrieve_cached(point_entry, archive)) return false;
    utils::unzip_file(archive, tmp.string());
  } else if (!utils::retrieve_cached(point_entry, (tmp / sensor_file).string())) {
    return false;
  }
  return utils::retrieve_cached(description_entry, (tmp / record["sensor_file_json"].get<std::string>()).string());
}

SensorCacheLookup check_cached(utils::Report& report, utils::Ctx& ctx, const Json& surface_dic, const Variant& v) {
  const Json tag = ctx.at("caching_sensors");
  if (!core::truthy(tag)) return {};
  const std::string name = core::str(record_member(surface_dic, "name"));
  const std::string text = record_text(surface_dic, v.raster);
  SensorCacheKeys keys{Json::array({v.point_prefix + name, tag, text}),
                       Json::array({v.description_prefix + name, tag, text})};
  // The keys still go back when reading is forbidden, since the worker needs them to store the new
  // files while the tag is on.
  if (!core::truthy(ctx.at("caching_sensors_ok"))) return {false, keys};

  // Both look-ups run before either result is tested, so an entry found without its partner still
  // reaches cache_buf.
  const auto point_entry = utils::find_cached(ctx, keys.points, &report.cache_buf);
  const auto description_entry = utils::find_cached(ctx, keys.description, &report.cache_buf);
  if (!point_entry || !description_entry) return {false, keys};
  const std::optional<Json> description = read_description(*description_entry);
  if (!description) return {false, keys};

  Json record = rebuilt_record(*description, v.raster, *description_entry);
  if (!restore_files(ctx, record, *point_entry, *description_entry, v.raster)) return {false, keys};
  report.value = std::move(record);
  // The record has been moved from, so the name is read from the description, where rebuilt_record
  // has already required it.
  report.info(core::str((*description)["name"]) + ": sensors file found in cache");
  return {true, std::nullopt};
}

}  // namespace

SensorCacheLookup check_cached_sensors_file(utils::Report& report, utils::Ctx& ctx, const Json& surface_dic) {
  return check_cached(report, ctx, surface_dic, GRID);
}

SensorCacheLookup check_cached_sensors_file_ill(utils::Report& report, utils::Ctx& ctx, const Json& surface_dic) {
  return check_cached(report, ctx, surface_dic, RASTER);
}

std::string sensor_settings_tag(const Json& context) {
  const Json& pref = context.value("pref", Json());
  Json values = Json::object();
  // An unset preference is written as null instead of being left out, so unset and explicit null
  // give the same tag, while a changed value gives another.
  for (const char* key : SENSOR_PREFERENCES) values[key] = pref.is_object() && pref.contains(key) ? pref[key] : Json();
  std::string tag = " sensors " + core::dump_key_json(values);
  const Json& calculation = context.value("calculation", Json());
  // An empty calculation section counts as none and adds nothing, but one that merely lacks
  // exclude_distance still adds the suffix with 0.0.
  if (!core::truthy(context.value("breeam", Json(false))) || !calculation.is_object() || calculation.empty())
    return tag;
  return tag + " breeam exclude_distance " + core::str(calculation.value("exclude_distance", Json(0.0)));
}

std::string display_keys(const SensorCacheKeys& keys) {
  std::string line = "(";
  line.append(core::repr(keys.points));
  line.append(", ");
  line.append(core::repr(keys.description));
  line.append(")");
  return line;
}

}  // namespace karvo::gensensors
