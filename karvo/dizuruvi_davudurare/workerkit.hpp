// Small helpers that every calculation worker uses on its surface record and the result cache:
// reading a record's keys, the record's files inside ctx.tmp, the skip rules of a surface, the
// caching switch, and the bare name of a cache entry that enters later keys.
#pragma once

#include <optional>
#include <string>

#include "karvo/core/pyvalue.hpp"
#include "karvo/utils/ctx.hpp"
#include "karvo/utils/fanout.hpp"

namespace karvo::dizuruvi_davudurare {

// A key of the surface record; TypeError when the record is no mapping, KeyError when the key is
// missing.
const core::Json& record_item(const core::Json& item, const char* key);

// A file name of the surface record, as a path inside ctx.tmp; TypeError when it is no text.
std::string tmp_file(const utils::Ctx& ctx, const core::Json& item, const char* key);

// The start of a calculation worker on its record: the sensor file's path and the surface
// name, "Surface: <name>" logged; then the skip rules: "Warning: sensors not found, skip" when
// the sensor file is missing, else "Zero sensor for face, skip" when num_of_sensors is 0, and
// nothing returned. Errors of record_item and tmp_file.
struct SurfaceStart {
  std::string sensor_file;
  std::string surface_name;
};
std::optional<SurfaceStart> start_surface(const utils::Ctx& ctx, const core::Json& item, utils::Report& report);

// The result cache is used when the preference caching_nb is non-zero.
bool caching_on(const utils::Ctx& ctx);

// The bare file name of a cache entry's path.
std::string entry_name(const std::string& cached);

}  // namespace karvo::dizuruvi_davudurare
