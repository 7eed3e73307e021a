// The surface records' checks before the run (see input_checks.hpp).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "karvo/core/jsonwrite.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/core/working_names.hpp"
#include "karvo/dizuruvi_davudurare/annualstages.hpp"
#include "karvo/genimages/probeset.hpp"
#include "karvo/gensensors/probegrids.hpp"
#include "karvo/gensensors/raster.hpp"
#include "karvo/gensensors/sensorfiles.hpp"
#include "karvo/launcher/input_checks.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/launcher/reports.hpp"
#include "karvo/plugin/constants.hpp"

namespace karvo::launcher {

using core::Json;

namespace {

// True for an array of exactly three JSON integers. A coordinate written 1.0 is stored as a float
// and fails, although its value is whole.
bool is_integer_point(const Json& point) {
  if (!point.is_array() || point.size() != 3) return false;
  for (const auto& c : point)
    if (!c.is_number_integer() && !c.is_number_unsigned()) return false;
  return true;
}

}  // namespace

// Throws BadInput at the first wrong corner and puts its index in the message. ring_area reads
// three numbers from each corner without a test of its own, so a ring has to pass here before its
// area is taken.
void check_ring(const Json& ring, const std::string& where) {
  if (!ring.is_array() || ring.size() < 3)
    throw BadInput(where + " must be a list of at least three corners [x, y, z], not " + core::dump_key_json(ring) +
                   ".");
  for (std::size_t i = 0; i < ring.size(); ++i)
    if (!is_integer_point(ring[i]))
      throw BadInput(where + "[" + std::to_string(i) +
                     "] must be a corner [x, y, z] in integer micrometres (1 m = 1000000), not " +
                     core::dump_key_json(ring[i]) + ".");
}

// Tests only that the type is known and that the keys of that type are present; their values are
// left to check_grid_sizes. Keys beyond the listed ones are ignored.
void check_grid(const Json& grid, const std::string& where) {
  struct Layout {
    int type;
    const char* what;
    std::vector<const char*> keys;
  };
  static const std::vector<Layout> layouts = {
      {1, "a regular grid (type 1)", {"name", "edge", "gap"}},
      {2, "a density grid (type 2)", {"name", "edge", "density", "corner", "nine"}},
      {3, "the grid of the lighting norm (type 3)", {"name"}},
  };
  const Json& type = grid.contains("type") ? grid["type"] : Json();
  for (const auto& layout : layouts) {
    // The type is compared as a double: 1.0 counts as type 1, while 1.5, like a missing type,
    // matches no layout and reaches the throw at the end.
    if (!type.is_number() || type.get<double>() != layout.type) continue;
    for (const char* key : layout.keys)
      if (!grid.contains(key)) throw BadInput(where + " lacks \"" + key + "\", which " + layout.what + " needs.");
    return;
  }
  throw BadInput(where + ".type must be 1 (regular grid), 2 (density grid) or 3 (grid of the lighting norm), not " +
                 (grid.contains("type") ? core::dump_key_json(type) : std::string("missing")) + ".");
}

// Tests the values that check_grid only looks for, and has to come after it: operator[] of a const
// Json must not be given an absent key. A type that is no number returns without a message here,
// as check_grid refuses it.
void check_grid_sizes(const Json& grid, const std::string& where, const std::string& surface) {
  const Json& type = grid.value("type", Json());
  if (!type.is_number()) return;
  const auto refuse = [&](const char* key, const std::string& what) {
    throw BadInput(where + "." + key + " of the surface " + core::dump_key_json(surface) + " must be " + what +
                   ", not " + core::dump_key_json(grid[key]) + ".");
  };
  const double kind = type.get<double>();
  // Type 3 is left out because check_grid asks it for no edge, so the key may be absent. An edge
  // of 0 passes.
  if (kind == 1 || kind == 2) {
    if (!finite_number(grid["edge"]) || grid["edge"].get<double>() < 0)
      refuse("edge", "a number of metres from 0 (the distance kept from the surface's edges)");
  }
  // The gap must be above 0 because estimated_sensors divides by its square. finite_number stands
  // first so that get<double>() is not reached when the value fails it.
  if (kind == 1 && !(finite_number(grid["gap"]) && grid["gap"].get<double>() > 0))
    refuse("gap", "a positive number of metres (the distance between sensors)");
  if (kind == 2 && !(finite_number(grid["density"]) && grid["density"].get<double>() > 0))
    refuse("density", "a positive number of sensors per square metre");
}

namespace {

// The first control character (C0, DEL, C1) or Unicode line separator of the UTF-8 text `text`.
std::optional<char32_t> control_character(const std::string& text) {
  // The loop has no increment: next_code_point has to move i past the character it reads. Testing
  // code points instead of bytes keeps ordinary letters from being taken for C1 controls, such as
  // "À", whose second UTF-8 byte is 0x80.
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = core::next_code_point(text, i);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029) return c;
  }
  return std::nullopt;
}

}  // namespace

void check_surface_names(const Json& description) {
  const Json& surfaces = member(description, "surfaces");
  if (!surfaces.is_array()) return;
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    const Json& name = member(surfaces[i], "name");
    if (!name.is_string()) continue;
    const std::string& text = name.get_ref<const std::string&>();
    // Names such as ".." or ". ." are refused, while "a." passes. find_first_not_of also returns
    // npos for an empty text, so the empty() test keeps an empty name out of this message.
    if (!text.empty() && text.find_first_not_of(". ") == std::string::npos)
      throw BadInput(fmt::format(
          "surfaces[{}].name {} names the surface's files: a name made only of dots and blanks names a folder or no "
          "file of its own, so it must hold another character.",
          i, core::dump_key_json(name)));
    const auto c = control_character(name.get_ref<const std::string&>());
    if (!c) continue;
    const bool line_break = *c == '\n' || *c == '\r' || *c == 0x85 || *c == 0x2028 || *c == 0x2029;
    throw BadInput(fmt::format(
        "surfaces[{}].name {} holds {}: the surface's files, the lines of its report and the summary are made from "
        "its name, so it must hold no control character.",
        i, core::dump_key_json(name),
        line_break ? std::string("a line break")
                   : fmt::format("the control character U+{:04X}", static_cast<unsigned>(*c))));
  }
}

// ---- file names made from surface names

namespace {

// The longest names that the calculations give the files of a surface, as endings of its name:
// the zip twin of the illuminance picture's raster and WRF's base irradiance matrix.
constexpr std::string_view LONGEST_ENDING = "_continual.pts.zip";
// Both endings are 18 bytes long, so one length covers them; the build fails if an edit makes them
// differ.
static_assert(LONGEST_ENDING.size() == std::string_view("_watt_irr_base.dat").size());
// A file is written under a working name beside it, and libzip writes a zip under its own beside that.
constexpr std::size_t WORKING_NAME_BYTES = core::LONGEST_WORKING_ENDING;

// The longest file name that the file system of `folder`, or of the nearest folder above it that
// exists, takes.
std::size_t longest_file_name(const std::filesystem::path& folder) {
#ifdef _WIN32
  (void)folder;
  return 255;
#else
  std::filesystem::path existing = folder;
  // With an error code exists() returns false instead of throwing, so a folder that cannot be
  // looked at is climbed past like an absent one. A relative path with no existing part ends as an
  // empty path.
  std::error_code ec;
  while (!std::filesystem::exists(existing, ec) && existing.has_relative_path()) existing = existing.parent_path();
  const long longest = ::pathconf(existing.c_str(), _PC_NAME_MAX);
  // pathconf returns -1 when there is no limit or the call fails, as for an empty path; 255 is
  // then assumed.
  return longest > 0 ? static_cast<std::size_t>(longest) : 255;
#endif
}

}  // namespace

std::size_t surface_name_limit(const std::filesystem::path& folder) {
  const std::size_t longest = longest_file_name(folder);
  const std::size_t ending = LONGEST_ENDING.size() + WORKING_NAME_BYTES;
  // The sizes are unsigned, so without the test a short limit would wrap round to a huge one. With
  // 0, check_surface_file_names refuses any name that is not empty.
  return longest > ending ? longest - ending : 0;
}

void check_surface_file_names(const Json& surfaces, const std::filesystem::path& folder) {
  if (!surfaces.is_array()) return;
  const std::size_t limit = surface_name_limit(folder);
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    const Json& name = member(surfaces[i], "name");
    // size() counts bytes, as the limit does: "é" takes two in UTF-8. A name of exactly limit
    // bytes passes.
    if (!name.is_string() || name.get_ref<const std::string&>().size() <= limit) continue;
    throw BadInput(fmt::format(
        "surfaces[{}].name {} has {} bytes: the run names the surface's files after it, the longest \"<name>{}\" "
        "under a working name of {} bytes more, and the file system of the run folder {} takes file names of at "
        "most {} bytes, so a surface's name may have at most {} bytes there. Choose a shorter name.",
        i, core::dump_key_json(name), name.get_ref<const std::string&>().size(), LONGEST_ENDING, WORKING_NAME_BYTES,
        folder.string(), longest_file_name(folder), limit));
  }
}

// ---- files of two surfaces that would be one

namespace {

// The endings that the calculation `code` gives the files of a surface in the run's tmp folder,
// from the sensor step to the reports; empty for a code of no calculation. (The textures folder
// holds one file per surface, "<name>.<format>", which cannot be another surface's.)
std::vector<std::string> surface_file_endings(const std::string& code) {
  using namespace plugin;
  namespace dd = dizuruvi_davudurare;
  const std::vector<std::string> sensors = {gensensors::SENSORS_PTS, gensensors::SENSORS_JSON};
  const std::vector<std::string> reports = {REPORT_ENDING, genimages::record_path(REPORT_ENDING)};
  const auto annual = [](const dd::AnnualLiterals& literals) {
    return std::vector<std::string>{dd::ROWS_SUFFIX, literals.dc_suffix, literals.matrix_suffix};
  };
  std::vector<std::string> own;
  // ILL returns its whole list here, so the sensor and report endings added at the end do not
  // apply to it.
  if (code == ILL)
    return {gensensors::CONTINUAL_PTS,
            gensensors::CONTINUAL_JSON,
            std::string(gensensors::CONTINUAL_PTS) + ".zip",
            "_ambient.amb",
            "_report.hdr",
            ".pic",
            ".hdr"};
  if (code == DF) own = {"_ambient.amb", "_df.txt"};
  if (code == SVF) own = {"_svf.txt", "_view.vf"};
  if (plugin::is_one_of(Json(code), {SE, SEHR, SEOCC, SECOM, SECLEAR, SECLEARHR, SECLEAROCC, SECLEARCOM, S65}))
    own = {"_shading.txt", "_sensors_long.txt", "_sunexposure.txt", "_sunexposure.zip"};
  if (code == DA) {
    own = annual(dd::yearlight_literals());
    own.push_back(dd::yearlight_literals().survey_suffix);
  }
  if (plugin::is_one_of(Json(code), {WA, WAHR, WAOCC, WACOM})) {
    own = annual(dd::yearflux_literals());
    own.push_back(dd::yearflux_literals().survey_suffix);
  }
  // These codes take the same three yearflux endings as the WA group but not survey_suffix, and
  // add three of their own.
  if (plugin::is_one_of(Json(code), {WRF, WRFHR, WRFOCC, WRFCOM})) {
    own = annual(dd::yearflux_literals());
    own.insert(own.end(), {"_watt_DC_base.dmx", "_watt_irr_base.dat", "_wrf_irr.txt"});
  }
  // An unknown code has to stay empty: with the shared endings added,
  // check_surface_file_collisions would report clashes for a run that calculates nothing.
  if (own.empty()) return own;
  own.insert(own.end(), sensors.begin(), sensors.end());
  own.insert(own.end(), reports.begin(), reports.end());
  return own;
}

}  // namespace

// Puts each "<name><ending>" into one map and throws when a surface of another name makes a key
// that is already there. For ILL the surfaces "A" and "A_report" clash: "A" + "_report.hdr" and
// "A_report" + ".hdr" are both "A_report.hdr". With no endings the check passes.
void check_surface_file_collisions(const Json& description) {
  const Json& code = member(description, "calculation_code");
  const Json& surfaces = member(description, "surfaces");
  if (!code.is_string() || !surfaces.is_array()) return;
  const std::vector<std::string> endings = surface_file_endings(code.get<std::string>());
  struct Owner {
    std::size_t surface, ending;
  };
  std::unordered_map<std::string, Owner> files;
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    const Json& name = member(surfaces[i], "name");
    if (!name.is_string()) continue;
    for (std::size_t k = 0; k < endings.size(); ++k) {
      // emplace leaves an existing entry as it is, so at then points to the surface that claimed
      // the file first and the ending it used, both of which the message shows.
      const auto [at, fresh] = files.emplace(name.get_ref<const std::string&>() + endings[k], Owner{i, k});
      // Two records of one name are refused with the surface records.
      if (fresh || member(surfaces[at->second.surface], "name") == name) continue;
      const Owner& first = at->second;
      throw BadInput(fmt::format(
          "surfaces[{}].name {} and surfaces[{}].name {} name the same file: {} calculates into tmp/{}, which is "
          "\"<name>{}\" of the one and \"<name>{}\" of the other, so one surface's file would take the place of the "
          "other's. Give one of them another name.",
          first.surface, core::dump_key_json(surfaces[first.surface]["name"]), i, core::dump_key_json(name),
          code.get<std::string>(), at->first, endings[first.ending], endings[k]));
    }
  }
}

// ---- sensor counts

namespace {

// The area in square metres of a ring of integer-micrometre corners (Newell's normal).
double ring_area(const Json& ring) {
  // Sums over the ring's edges give a normal whose length is twice the area, for a flat ring
  // facing any way. A square of 1000000 by 1000000 µm in the xy plane gives nz = 2e12; half of
  // that is 1e12 µm², and 1e-12 turns it into 1 m².
  double nx = 0, ny = 0, nz = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Json& a = ring[i];
    // The modulo joins the last corner to the first, so the ring need not repeat its first corner.
    const Json& b = ring[(i + 1) % ring.size()];
    const double ax = a[0].get<double>(), ay = a[1].get<double>(), az = a[2].get<double>();
    const double bx = b[0].get<double>(), by = b[1].get<double>(), bz = b[2].get<double>();
    nx += (ay - by) * (az + bz);
    ny += (az - bz) * (ax + bx);
    nz += (ax - bx) * (ay + by);
  }
  return 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz) * 1e-12;
}

// Each hole is subtracted at its full area; if the holes add up to more than the outline, the
// result is 0.
double surface_area(const Json& record) {
  double area = ring_area(record["outer"]);
  for (const Json& hole : record.value("holes", Json::array())) area -= ring_area(hole);
  return std::max(area, 0.0);
}

// The spacing as the message shows it.
std::string spacing_text(const Json& grid, double area) {
  const double type = grid["type"].get<double>();
  if (type == 1) return "gap " + core::dump_key_json(grid["gap"]) + " m";
  if (type == 2) return "density " + core::dump_key_json(grid["density"]) + " per m²";
  return fmt::format("the EN 12464-1 step {:g} m",
                     gensensors::en_12464_cell_size(std::sqrt(area) * 1e6, std::sqrt(area) * 1e6));
}

}  // namespace

double estimated_sensors(const Json& record) {
  const Json& grid = record["grid"];
  const double type = grid["type"].get<double>();
  const double area = surface_area(record);
  if (type == 1) return area / (grid["gap"].get<double>() * grid["gap"].get<double>());
  if (type == 2) return area * grid["density"].get<double>();
  // The outline is replaced by a square of the same area, its side in micrometres: 4 m² gives
  // 2000000. The step comes back in metres. An area of 0 skips the call and gives 0.
  if (type == 3 && area > 0) {
    const double side = std::sqrt(area) * 1e6;
    const double step = gensensors::en_12464_cell_size(side, side);
    return area / (step * step);
  }
  return 0;
}

// An object without the key takes MAX_SENSORS_DEFAULT, but a pref that is no object gives null and
// is refused as a bad limit. An estimate equal to the limit passes.
void check_sensor_estimates(const Json& records, const Json& pref) {
  const Json limit = pref.is_object() ? pref.value(MAX_SENSORS_PREF, Json(MAX_SENSORS_DEFAULT)) : Json();
  if (!finite_number(limit) || limit.get<double>() < 1)
    throw BadInput(std::string("pref.") + MAX_SENSORS_PREF +
                   " must be a number of sensors from 1 (the most that one surface may get), not " +
                   core::dump_key_json(limit) + ".");
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Json& record = records[i];
    const double estimate = estimated_sensors(record);
    if (estimate <= limit.get<double>()) continue;
    const double area = surface_area(record);
    throw BadInput(fmt::format(
        "surfaces[{}] {}: about {:.0f} sensors (area {:g} m², {}), more than the preference {} allows ({}); widen "
        "the grid's spacing or raise the preference.",
        i, core::dump_key_json(record["name"]), estimate, area, spacing_text(record["grid"], area), MAX_SENSORS_PREF,
        core::dump_key_json(limit)));
  }
}

}  // namespace karvo::launcher
