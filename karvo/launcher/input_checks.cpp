#include "karvo/launcher/input_checks.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <vector>

#include "karvo/core/datetime.hpp"
#include "karvo/core/jsonwrite.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"
#include "karvo/dizuruvi_davudurare/readsetup.hpp"
#include "karvo/gensensors/probegrids.hpp"
#include "karvo/launcher/daylight_autonomy.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/climafile.hpp"
#include "karvo/utils/misckit.hpp"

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

void check_breeam(const Json& description) {
  if (description.contains("breeam") && !description["breeam"].is_boolean())
    throw BadInput("breeam must be true or false (whether the run follows BREEAM), not " +
                   core::dump_key_json(description["breeam"]) + ".");
  const Json& calculation = description.value("calculation", Json());
  if (!calculation.is_object() || !calculation.contains("exclude_distance")) return;
  if (!finite_number(calculation["exclude_distance"]))
    throw BadInput(
        "calculation.exclude_distance must be a number of metres (the border band of the EN 12464-1 "
        "grids whose sensors BREEAM leaves out), not " +
        core::dump_key_json(calculation["exclude_distance"]) + ".");
}

// ---- sections and single entries

const Json& member(const Json& section, const char* key) {
  static const Json none;
  return section.is_object() && section.contains(key) ? section[key] : none;
}

void check_sections(const Json& description) {
  for (const char* name : {"project", "scale", "palette", "calculation"})
    if (description.contains(name) && !description[name].is_object())
      throw BadInput(std::string("The ") + name +
                     " section must be an object of entries ({\"entry\": value, …}), not " +
                     core::dump_key_json(description[name]) + ".");
}

void check_project_entries(const Json& description) {
  check_sections(description);
  check_ground_albedo_entry(description);
  check_ill_palette(description);
  check_scale_dates(description);
  check_clear_sky_time_step(description);
  check_time_zone_minutes(description);
  check_surface_names(description);
}

void check_ground_albedo_entry(const Json& description) {
  using namespace plugin;
  if (!plugin::is_one_of(description.value("calculation_code", Json()),
                         {DA, DF, ILL, WA, WAHR, WAOCC, WACOM, WRF, WRFHR, WRFOCC, WRFCOM}))
    return;
  const Json given = member(description.value("project", Json()), "ground_albedo");
  if (given.is_null()) return;
  std::optional<double> value;
  if (given.is_number()) value = given.get<double>();
  if (given.is_string()) try {
      value = core::to_float(std::string_view(given.get_ref<const std::string&>()));
    } catch (const core::ValueError&) {
    }
  if (value && *value >= 0 && *value <= 1) return;
  throw BadInput(
      "project.ground_albedo must be a number from 0 to 1 (the share of light that the ground reflects), "
      "not " +
      core::dump_key_json(given) + ".");
}

void check_ill_palette(const Json& description) {
  if (description.value("calculation_code", Json()) != plugin::ILL) return;
  const Json entries = member(description.value("palette", Json()), "palette");
  if (entries.is_array() && !entries.empty()) return;
  throw BadInput(
      "ILL colours its pictures by the palette's entries: palette.palette must list at least one entry {\"value\": "
      "number, \"color\": [r, g, b]}, not " +
      (entries.is_null() ? std::string("be missing") : core::dump_key_json(entries)) + ".");
}

namespace {

// Why the date list `value` is no moment of the calendar; nothing when it is one, and for a list
// whose first five elements are not all whole numbers (project loading names those).
std::optional<std::string> calendar_fault(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  if (value.size() < 5) return fmt::format("it holds {} of the five numbers", value.size());
  for (std::size_t k = 0; k < 5; ++k)
    if (!value[k].is_number_integer()) return std::nullopt;
  struct Field {
    const char* name;
    std::int64_t low, high;  // a day's high is that of its month
  };
  static const Field fields[] = {
      {"year", 1, 9999}, {"month", 1, 12}, {"day", 1, 31}, {"hour", 0, 23}, {"minute", 0, 59}};
  for (std::size_t k = 0; k < 5; ++k) {
    const std::int64_t v = value[k].get<std::int64_t>();
    // The year and the month are in range once the day is reached.
    const std::int64_t high = k == 2 ? core::days_in_month(static_cast<int>(value[0].get<std::int64_t>()),
                                                           static_cast<int>(value[1].get<std::int64_t>()))
                                     : fields[k].high;
    if (v < fields[k].low || v > high)
      return fmt::format("the {} {} is out of range ({} to {})", fields[k].name, v, fields[k].low, high);
  }
  return std::nullopt;
}

// The first control character (C0, DEL, C1) or Unicode line separator of the UTF-8 text `text`.
std::optional<char32_t> control_character(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = core::next_code_point(text, i);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029) return c;
  }
  return std::nullopt;
}

}  // namespace

void check_scale_dates(const Json& description) {
  using namespace plugin;
  const Json& code = member(description, "calculation_code");
  if (!plugin::is_one_of(
          code, {DA, S65, SE, SECLEAR, SECLEARHR, SECLEAROCC, SEHR, SEOCC, WA, WAHR, WAOCC, WRF, WRFHR, WRFOCC}))
    return;
  const Json& scale = member(description, "scale");
  std::vector<const char*> keys;
  if (member(scale, "season") == "period") keys = {"start_date", "end_date"};
  if (plugin::is_one_of(code, {SEOCC, SECLEAROCC, WAOCC, WRFOCC})) {
    keys.push_back("start_hour");
    keys.push_back("end_hour");
  }
  for (const char* key : keys)
    if (const auto fault = calendar_fault(member(scale, key)))
      throw BadInput(std::string("scale.") + key + " " + core::dump_key_json(scale[key]) +
                     " is no moment of the calendar [year, month, day, hour, minute]: " + *fault + ".");
}

void check_clear_sky_time_step(const Json& description) {
  using namespace plugin;
  if (!plugin::is_one_of(member(description, "calculation_code"), {SECLEAR, SECLEAROCC, SECLEARHR, SECLEARCOM, S65}))
    return;
  const Json& scale = member(description, "scale");
  if (!scale.is_object() || !scale.contains("time_step")) return;
  const Json& step = scale["time_step"];
  std::optional<double> minutes;
  if (step.is_number()) minutes = step.get<double>();
  if (step.is_string()) try {
      minutes = static_cast<double>(core::to_int(std::string_view(step.get_ref<const std::string&>())));
    } catch (const core::ValueError&) {
    }
  for (const int allowed : plugin::TIME_STEPS)
    if (minutes == allowed) return;
  throw BadInput("scale.time_step must be a whole number of minutes (5, 6, 10, 12, 15, 20, 30 or 60), not " +
                 core::dump_key_json(step) + ".");
}

void check_time_zone_minutes(const Json& description) {
  if (member(description, "calculation_code") == plugin::SVF) return;
  const Json& tz = member(member(description, "project"), "tz");
  if (!tz.is_number() && tz != Json(true)) return;
  const double minutes = tz.is_boolean() ? 1.0 : tz.get<double>();
  if (std::isfinite(minutes) && std::fmod(minutes, 15.0) == 0) return;
  throw BadInput(
      "project.tz must be the time zone in minutes east of UTC, a whole multiple of 15 (60 for UTC+1, 330 for "
      "UTC+5:30, -210 for UTC-3:30), not " +
      core::dump_key_json(tz) + ".");
}

void check_surface_names(const Json& description) {
  const Json& surfaces = member(description, "surfaces");
  if (!surfaces.is_array()) return;
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    const Json& name = member(surfaces[i], "name");
    if (!name.is_string()) continue;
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

void check_compose_input(const Json& compose) {
  const Json& input = member(compose, "input_img");
  if (!input.is_string()) return;
  const std::string path = input.get<std::string>();
  const std::string named = "The input picture '" + path + "' (compose.input_img)";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    throw BadInput("Input picture not found: '" + path +
                   "' (compose.input_img); relative paths are taken from the project file's folder.");
  if (std::filesystem::is_directory(path, ec)) throw BadInput(named + " is a folder, not a picture.");
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw BadInput(named + " cannot be read: " + std::strerror(errno) + ".");
  errno = 0;
  const int first = std::fgetc(file);
  const int code = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(file);
  if (code != 0) throw BadInput(named + " cannot be read: " + std::strerror(code) + ".");
  if (first == EOF) throw BadInput(named + " is empty.");
}

void check_threshold_order(const Json& description) {
  const Json calculation = description.value("calculation", Json());
  const Json type = member(calculation, "da_type");
  std::string low_name = "calculation.illum_low", high_name = "calculation.illum_high";
  Json low = member(calculation, "illum_low"), high = member(calculation, "illum_high");
  if (type == plugin::DAT_UDI) {
    const Json pref = description.value("pref", Json::object());
    low_name = "pref.udi_low_th";
    high_name = "pref.udi_high_th";
    low = pref.is_object() ? pref.value("udi_low_th", Json(100)) : Json(100);
    high = pref.is_object() ? pref.value("udi_high_th", Json(2500)) : Json(2500);
  } else if (type != plugin::DAT_CDA) {
    return;
  }
  if (!finite_number(low) || !finite_number(high) || low.get<double>() <= high.get<double>()) return;
  throw BadInput(
      fmt::format("{} {} is above {} {}: no illuminance lies from the one to the other, so every sensor "
                  "would read 0 %.",
                  low_name, core::dump_key_json(low), high_name, core::dump_key_json(high)));
}

void check_schedule_values(const Json& code, const Json& pref) {
  using namespace plugin;
  if (code != SECOM && code != SECLEARCOM && code != WACOM && code != WRFCOM) return;
  const Json& rows = pref[dizuruvi_davudurare::SCHEDULE_PREF];
  struct Field {
    const char* name;
    std::int64_t low, high;  // a day's high is that of its month
  };
  static const Field fields[] = {{"start month", 1, 12}, {"start day", 1, 31},  {"end month", 1, 12},
                                 {"end day", 1, 31},     {"start hour", 0, 23}, {"start minute", 0, 59},
                                 {"end hour", 0, 23},    {"end minute", 0, 59}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Json& row = rows[i];
    for (std::size_t k = 0; k < 8; ++k) {
      const std::int64_t v = row[k].get<std::int64_t>();
      const std::int64_t high = k == 1 || k == 3
                                    ? core::days_in_month(2017, static_cast<int>(row[k - 1].get<std::int64_t>()))
                                    : fields[k].high;
      if (v < fields[k].low || v > high)
        throw BadInput(fmt::format("pref.{} row {} {}: the {} {} is out of range ({} to {}).",
                                   dizuruvi_davudurare::SCHEDULE_PREF, i, core::dump_key_json(row), fields[k].name, v,
                                   fields[k].low, high));
    }
  }
}

// ---- sensor counts

namespace {

// The area in square metres of a ring of integer-micrometre corners (Newell's normal).
double ring_area(const Json& ring) {
  double nx = 0, ny = 0, nz = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Json& a = ring[i];
    const Json& b = ring[(i + 1) % ring.size()];
    const double ax = a[0].get<double>(), ay = a[1].get<double>(), az = a[2].get<double>();
    const double bx = b[0].get<double>(), by = b[1].get<double>(), bz = b[2].get<double>();
    nx += (ay - by) * (az + bz);
    ny += (az - bz) * (ax + bx);
    nz += (ax - bx) * (ay + by);
  }
  return 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz) * 1e-12;
}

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
  if (type == 3 && area > 0) {
    const double side = std::sqrt(area) * 1e6;
    const double step = gensensors::en_12464_cell_size(side, side);
    return area / (step * step);
  }
  return 0;
}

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

// ---- weather rows

namespace {

// The run's period as the scale section or the schedule gives it, for the messages.
std::string period_text(const utils::Ctx& ctx) {
  using namespace plugin;
  const Json code = ctx.calcul();
  if (plugin::is_one_of(code, {SECOM, WACOM, WRFCOM}))
    return std::string("the schedule of the preference ") + dizuruvi_davudurare::SCHEDULE_PREF;
  const Json& scale = ctx.at("scale");
  const auto at = [&](const char* key) { return utils::list_to_datetime(scale.at(key)); };
  if (plugin::is_one_of(code, {SEHR, WAHR, WRFHR}))
    return "the period of the scale section, " + dizuruvi_davudurare::mdhm(at("start_date")) + " - " +
           dizuruvi_davudurare::mdhm(at("actual_end_date")) + ",";
  const std::string days =
      dizuruvi_davudurare::md(at("start_date")) + " - " + dizuruvi_davudurare::md(at("actual_end_date"));
  if (plugin::is_one_of(code, {SEOCC, WAOCC, WRFOCC}))
    return "the daily window of scale.start_hour and scale.end_hour, " + dizuruvi_davudurare::hm(at("start_hour")) +
           " - " + dizuruvi_davudurare::hm(at("end_hour")) + " over " + days +
           " (a window runs from its start to its end within one day),";
  return "the period of the scale section, " + days + ",";
}

// DA counts the time steps of its occupancy profile: some step of the period must be one.
void check_occupied_rows(const utils::Ctx& ctx, const utils::Weather& weather, const std::string& path) {
  const AutonomySettings settings = autonomy_settings(ctx.at("calculation"), ctx.at("scale"));
  for (const utils::WLine& row : weather.lines)
    if (occupied(settings, row.month, row.day, row.hour - 0.5)) return;  // the survey's hour, mid-hour
  throw BadInput("Nothing to calculate: the occupancy profile calculation.occupancy.profile (months " +
                 core::dump_key_json(ctx.at("calculation")["occupancy"]["profile"]["months"]) +
                 ", from start_hour to below end_hour of each weekday) selects no time step of the weather file '" +
                 path + "' over " + period_text(ctx) + " so every sensor would read 0 %.");
}

}  // namespace

void check_time_steps(utils::Ctx& ctx) {
  using namespace plugin;
  const Json code = ctx.calcul();
  if (!plugin::is_one_of(code, {DA, SE, SEHR, SEOCC, SECOM, WA, WAHR, WAOCC, WACOM, WRF, WRFHR, WRFOCC, WRFCOM}))
    return;
  const std::string path = core::str(ctx.project().value("weather_file", Json("")));
  const std::string named = "The weather file '" + path + "'";
  utils::Weather weather;
  try {
    dizuruvi_davudurare::read_period(weather, ctx, path);
    if (weather.lines.empty()) {
      utils::Weather whole;
      whole.parse_epw(path);
      if (whole.lines.empty())
        throw BadInput(named + " holds no data rows: after its header no line begins with a year.");
    }
  } catch (const KarvoException& e) {
    ctx.info(e.what());
    std::error_code ec;
    if (std::string(e.what()).starts_with("Not EPW format"))
      throw BadInput(named + (std::filesystem::file_size(path, ec) == 0 ? " is empty" : " is no EPW file") +
                     ": its line 1 must be the LOCATION line of an EPW weather file.");
    throw;
  } catch (const core::ValueError& e) {
    ctx.info(std::string("ValueError: ") + e.what());
    throw BadInput("The weather file cannot be used: " + std::string(e.what()) + ".");
  } catch (const core::IndexError& e) {
    ctx.info(std::string("IndexError: ") + e.what());
    throw BadInput("The weather file cannot be read: " + std::string(e.what()) + ".");
  }
  if (!weather.lines.empty()) {
    for (const std::string& warning : weather.reading_warnings) ctx.info("Warning: " + warning + ".");
    if (code == DA) check_occupied_rows(ctx, weather, path);
    return;
  }
  throw BadInput("Nothing to calculate: " + period_text(ctx) + " selects no time step of the weather file '" + path +
                 "'.");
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
