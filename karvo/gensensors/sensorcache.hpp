// The sensor cache look-up of one surface: the two cache keys of its sensor files (point file
// and description file: a prefixed surface name, the run's sensor cache tag, the surface
// record as compact sorted JSON) and, when an earlier run stored both, their restore into
// ctx.tmp with the sensor record rebuilt from the cached description file. The grid form
// keys on the sensor definition's identifier list; the raster form keys on the record as it
// is and restores the raster point file from its zip archive.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "karvo/utils/ctx.hpp"
#include "karvo/utils/fanout.hpp"

namespace karvo::gensensors {

using core::Json;

// The two keys, each [prefix + name, tag, record text].
struct SensorCacheKeys {
  Json points;
  Json description;
};

// found: both files restored and report.value set. Otherwise `keys` is empty when the sensor
// cache is off, and holds the keys to store under when the look-up was forbidden or missed.
struct SensorCacheLookup {
  bool found = false;
  std::optional<SensorCacheKeys> keys;
};

// Looks the surface record up. The entries found go to report.cache_buf; a hit logs
// "<name>: sensors file found in cache". KeyError without caching_sensors (or, while the tag
// is on, without caching_sensors_ok, or a record without name or grid); ValueError for a
// cached description whose file names would leave ctx.tmp; copy errors pass on.
SensorCacheLookup check_cached_sensors_file(utils::Report& report, utils::Ctx& ctx, const Json& surface_dic);
SensorCacheLookup check_cached_sensors_file_ill(utils::Report& report, utils::Ctx& ctx, const Json& surface_dic);

// The preferences that shape a surface's sensors (Surface and its meshing read them).
inline constexpr std::array<const char*, 9> SENSOR_PREFERENCES = {"one_area",
                                                                  "small_area",
                                                                  "sensors_plane_offset",
                                                                  "sensors_adaptive_plane_offset",
                                                                  "try_center_sensor_grid",
                                                                  "max_texture_length",
                                                                  "en12464_non_square_border",
                                                                  "grid_step_ratio1",
                                                                  "grid_step_ratio2"};

// What of the run context shapes the sensors besides the surface record, for the sensor cache
// tag: " sensors " and the SENSOR_PREFERENCES as the context's `pref` holds them (null when
// unset) as compact sorted JSON, then in a BREEAM run with a calculation section
// " breeam exclude_distance " and the border band (0.0 when unset).
std::string sensor_settings_tag(const Json& context);

// The keys as the raster worker logs them: "(['rad_layer_sensor_ill_x', 'tag', '{...}'], [...])".
std::string display_keys(const SensorCacheKeys& keys);

}  // namespace karvo::gensensors
