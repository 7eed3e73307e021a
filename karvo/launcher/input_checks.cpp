#include "karvo/launcher/input_checks.hpp"

#include <cmath>

#include "karvo/core/jsonwrite.hpp"
#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/plugin/constants.hpp"

namespace karvo::launcher {

namespace {

using core::Json;

// A finite JSON number (booleans are none).
bool finite_number(const Json& value) { return value.is_number() && std::isfinite(value.get<double>()); }

}  // namespace

void check_grid_sizes(const Json& grid, const std::string& where, const std::string& surface) {
  const Json& type = grid.value("type", Json());
  if (!type.is_number()) return;
  const auto refuse = [&](const char* key, const std::string& what) {
    throw BadInput(where + "." + key + " of the surface " + core::dump_key_json(surface) + " must be " + what +
                   ", not " + core::dump_key_json(grid[key]) + ".");
  };
  const double kind = type.get<double>();
  if (kind == 1 || kind == 2) {
    if (!finite_number(grid["edge"]) || grid["edge"].get<double>() < 0)
      refuse("edge", "a number of metres from 0 (the distance kept from the surface's edges)");
  }
  if (kind == 1 && !(finite_number(grid["gap"]) && grid["gap"].get<double>() > 0))
    refuse("gap", "a positive number of metres (the distance between sensors)");
  if (kind == 2 && !(finite_number(grid["density"]) && grid["density"].get<double>() > 0))
    refuse("density", "a positive number of sensors per square metre");
}

void check_schedule(const Json& code, const Json& pref) {
  using namespace plugin;
  if (code != SECOM && code != SECLEARCOM && code != WACOM && code != WRFCOM) return;
  const char* key = dizuruvi_davudurare::SCHEDULE_PREF;
  const std::string must = std::string("The calculation ") + code.get<std::string>() +
                           " runs over a schedule: the preference " + key +
                           " must be a list of rows [start month, start day, end month, end day, start hour, "
                           "start minute, end hour, end minute] of whole numbers, e.g. "
                           "{\"pref\": {\"" +
                           key + "\": [[6, 1, 8, 31, 8, 0, 18, 0]]}}";
  const Json& rows = pref.is_object() && pref.contains(key) ? pref[key] : Json();
  if (!rows.is_array() || rows.empty())
    throw BadInput(must + "; it is " + (pref.contains(key) ? core::dump_key_json(rows) : std::string("missing")) + ".");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Json& row = rows[i];
    bool ok = row.is_array() && row.size() >= 8;
    for (std::size_t k = 0; ok && k < 8; ++k) ok = row[k].is_number_integer();
    if (!ok) throw BadInput(must + "; row " + std::to_string(i) + " is " + core::dump_key_json(row) + ".");
  }
}

void check_sky_subdivision(const Json& pref) {
  const char* key = dizuruvi_davudurare::SKY_SUBDIVISION_PREF;
  if (!pref.is_object() || !pref.contains(key) || dizuruvi_davudurare::valid_sky_subdivision(pref[key])) return;
  throw BadInput(std::string("The preference ") + key +
                 " is the Reinhart subdivision of the annual sky: 1 (145 patches), 2 (577, the default) or 4 "
                 "(2305), not " +
                 core::dump_key_json(pref[key]) + ".");
}

}  // namespace karvo::launcher
