/*
 * Checks and completes the project data of one calculation in place. The driver, readsetup, picks
 * the checks by calculation code; each check reads its section of the shared context, fills in
 * defaults, stores values in the form that later steps read, and throws where no default will do.
 * The order matters: the presence of the main sections is tested first because the checks look
 * them up without asking, and check_da_section runs before check_occupancy for the same reason.
 * Logging can add an entry to the context, so a reference into it should not be held across a log
 * call.
 */
#include "karvo/dizuruvi_davudurare/readsetup.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <initializer_list>
#include <optional>
#include <tuple>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/degree_parser.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/misckit.hpp"

namespace karvo::dizuruvi_davudurare {

namespace {

namespace pl = plugin;
using core::str;
using core::truthy;
using core::type_name;
using plugin::KarvoException;

// Equality as the project values compare: booleans count as the integers 0 and 1.
bool py_equal(const Json& a, const Json& b) {
  // Compared directly, a boolean and a number are different JSON types and would not be equal.
  // Taken as reals, true equals both 1 and 1.0.
  if ((a.is_boolean() && b.is_number()) || (a.is_number() && b.is_boolean()) || (a.is_boolean() && b.is_boolean()))
    return core::to_float(a) == core::to_float(b);
  return a == b;
}

bool code_in(const Json& code, std::initializer_list<Json> codes) {
  for (const Json& c : codes)
    if (py_equal(code, c)) return true;
  return false;
}

// Membership in a collection of allowed values: a list's elements or a dictionary's keys.
bool member_of(const Json& value, const Json& collection) {
  // The keys of an object are strings, so a value of another type is simply no member and no
  // conversion is tried.
  if (collection.is_object()) return value.is_string() && collection.contains(value.get<std::string>());
  if (!collection.is_array()) throw core::TypeError("argument of type '" + type_name(collection) + "' is not iterable");
  for (const Json& item : collection)
    if (py_equal(value, item)) return true;
  return false;
}

// The value of `key` in a section, or `fallback` when the section lacks it.
Json value_or(const Json& section, const char* key, const Json& fallback) {
  // Returns a copy, so the section may be changed afterwards. A key that is present with null
  // gives null and not the fallback; callers that want both treated alike pass null as the
  // fallback or test with truthy.
  return section.is_object() && section.contains(key) ? section[key] : fallback;
}

// The entry under `key`, or a missing-key error naming it.
const Json& entry(const Json& section, const char* key) {
  // Tested before the lookup, because indexing a const JSON object with an absent key is not
  // allowed. The result refers into the section and holds only as long as that entry stays in
  // place.
  if (!section.is_object() || !section.contains(key)) throw core::KeyError(key);
  return section[key];
}

// An integer of the project: an integer, or a boolean counting as 0 or 1 (a real never is one).
bool is_whole_number(const Json& v) { return v.is_number_integer() || v.is_boolean(); }

// To be called after is_whole_number has agreed: a real would be cut to its integer part here
// without notice.
std::int64_t whole_value(const Json& v) { return v.is_boolean() ? (v.get<bool>() ? 1 : 0) : v.get<std::int64_t>(); }

// The codes whose calculation takes its weather from the project's weather file.
bool uses_weather_file(const Json& code) {
  // DF, ILL, S65 and the codes starting with SECLEAR are not in this list, so readsetup asks no
  // weather file of them.
  return code_in(code, {pl::DA, pl::SE, pl::SEHR, pl::SEOCC, pl::SECOM, pl::WA, pl::WAHR, pl::WAOCC, pl::WACOM, pl::WRF,
                        pl::WRFHR, pl::WRFOCC, pl::WRFCOM});
}

// This and the next two tests choose the branch in check_scale_season. No code is named in two of
// them, and together they name the same codes for which readsetup calls that function; a code
// added there needs a place in one of them, or it ends in the ValueError.
bool is_daily_window_code(const Json& code) {
  return code_in(code, {pl::SEOCC, pl::SECLEAROCC, pl::WAOCC, pl::WRFOCC});
}
bool is_whole_day_code(const Json& code) { return code_in(code, {pl::SE, pl::SECLEAR, pl::WA, pl::WRF, pl::DA}); }
bool is_hourly_code(const Json& code) { return code_in(code, {pl::SEHR, pl::SECLEARHR, pl::S65, pl::WAHR, pl::WRFHR}); }

// A date list of the scale section as a date-time; a value of no list shape stops the load
// with a message naming the entry (value and index errors pass, the callers fall back on them).
DateTime scale_datetime(const char* key, const Json& value) {
  try {
    return utils::list_to_datetime(value);
  } catch (const core::TypeError&) {
    throw KarvoException("Wrong '" + std::string(key) + "' value in scale section: " + core::repr(value) +
                         ". Expected a list [year, month, day, hour, minute] of whole numbers.");
  }
}

// The pair of date lists under two keys of the scale section (defaults for absent keys). When
// either is unreadable, logs `warning`, stores both defaults and reads them again.
// (The first log line adds an entry to the context, so sections are looked up after it.)
std::pair<DateTime, DateTime> read_scale_pair(Ctx& ctx, const char* start_key, const char* end_key,
                                              const Json& start_default, const Json& end_default, const char* warning) {
  // The empty handlers only end the attempt. Both entries are then replaced even if one of them
  // was readable, so a given start is not paired with a default end.
  try {
    const Json& scale = ctx.at("scale");
    DateTime start = scale_datetime(start_key, value_or(scale, start_key, start_default));
    DateTime end = scale_datetime(end_key, value_or(scale, end_key, end_default));
    return {start, end};
  } catch (const core::ValueError&) {
  } catch (const core::IndexError&) {
  }
  ctx.info(warning);
  Json& scale = ctx.at("scale");
  scale[start_key] = start_default;
  scale[end_key] = end_default;
  DateTime start = scale_datetime(start_key, scale[start_key]);
  DateTime end = scale_datetime(end_key, scale[end_key]);
  return {start, end};
}

DateTime day_start(const DateTime& dt) { return DateTime(dt.year(), dt.month(), dt.day()); }
// Puts a time of day on one fixed date, so that two times compare by the clock alone: 2017-03-05
// 08:30 becomes 2017-01-01 08:30.
DateTime on_reference_day(const DateTime& dt) { return DateTime(2017, 1, 1, dt.hour(), dt.minute()); }
bool is_last_minute(const DateTime& dt) { return dt.hour() == 23 && dt.minute() == 59; }

// A season record's date list, with the season and the entry named when it does not read.
DateTime season_datetime(const Json& record, const char* key, const Json& season) {
  // Expects `record` to be an object, which get_start_end_date_from_season tests before it calls
  // here.
  if (!record.contains(key))
    throw core::KeyError("season '" + str(season) + "' of the season table has no '" + key + "' date");
  try {
    // A reading error of any core type is passed on as a ValueError, with the season, the key and
    // the offending value in its text.
    return utils::list_to_datetime(record[key]);
  } catch (const core::Error& e) {
    throw core::ValueError("season '" + str(season) + "' of the season table has an unreadable '" + key + "' date " +
                           core::repr(record[key]) + ": " + e.what());
  }
}

// Sets `parameters` of the calculation section to `fallback` when absent; the section must exist.
void complete_parameters(Ctx& ctx, const char* fallback) {
  if (!ctx.contains("calculation") || !ctx.at("calculation").is_object())
    throw KarvoException("No 'calculation' section defined");
  Json& calc = ctx.at("calculation");
  // A value that is present is kept as it stands, an empty string included.
  calc["parameters"] = value_or(calc, "parameters", fallback);
}

// Under the one- and two-threshold types: 0 for a false value, else int() of it.
std::int64_t threshold_int(const Json& calc, const char* key) {
  // The key has to exist, though its value may be null or empty: a missing threshold is a
  // KeyError, an empty one counts as 0.
  const Json& value = entry(calc, key);
  return truthy(value) ? core::to_int(value) : 0;
}

}  // namespace

// ---- location and time zone

void check_location(Ctx& ctx) {
  Json& project = ctx.project();
  project["location"] = value_or(project, "location", "no_name");

  for (const char* key : {"latitude", "longitude"}) {
    const Json given = value_or(project, key, nullptr);
    if (given.is_null()) throw KarvoException(std::string(key) + " coordinates not defined.");
    // The parser signals unreadable input with null, which is tested before the value is taken as
    // a double.
    const Json degrees = pl::degree_parser(given);
    if (degrees.is_null())
      throw KarvoException("Location " + std::string(key) + " has wrong format or value: " + str(given));
    const double value = degrees.get<double>();
    if (std::string(key) == "latitude" && (value < -90 || value > 90))
      throw KarvoException(fmt::format("Location latitude {:.2f} is outside of valid range [-90,90] degrees.", value));
    if (std::string(key) == "longitude" && (value < -180 || value > 180))
      throw KarvoException(
          fmt::format("Location longitude {:.2f} is outside of valid range [-180,180] degrees.", value));
    // The parsed number replaces what the project gave, so later readers, such as the log line
    // below, can rely on a number.
    project[key] = degrees;
  }

  // The entry must exist, but null, an empty string or false is stored as 0, which means UTC.
  Json tz = entry(project, "tz");
  if (!truthy(tz)) tz = 0;
  project["tz"] = tz;
  if (!tz.is_number() && !tz.is_boolean())
    throw core::TypeError("unsupported operand type(s) for /: '" + type_name(tz) + "' and 'float'");
  const double minutes = core::to_float(tz);
  // The project gives the zone in minutes, so the permitted range is -720 to 840; 330 is 5.5
  // hours.
  const double hours = minutes / 60.0;
  if (hours < -12.0 || hours > 14.0) throw KarvoException("Wrong time zone " + core::float_repr(hours));

  const std::string coordinates = fmt::format("Location coordinates: {:.2f} N  {:.2f} E",
                                              project["latitude"].get<double>(), project["longitude"].get<double>());
  // The parts are taken from the magnitude and the sign is printed apart from them: -210 becomes 3
  // and 30 and is shown as UTC-3:30. For -30 the whole hours are 0, which could not carry a sign
  // of their own.
  const double magnitude = std::fabs(minutes);
  const auto whole_hours = static_cast<std::int64_t>(magnitude / 60.0);
  const auto rest_minutes = static_cast<std::int64_t>(magnitude - 60.0 * static_cast<double>(whole_hours));
  ctx.info(coordinates);
  ctx.info(fmt::format("Time zone: UTC{}{}:{:02d}", minutes < 0 ? '-' : '+', whole_hours, rest_minutes));
}

// ---- single values

void check_weather_file(Ctx& ctx) {
  // Only asks for a value that is not empty; the file itself is not opened here.
  if (!truthy(value_or(ctx.project(), "weather_file", nullptr))) throw KarvoException("Weather file not defined.");
}

void check_ground_albedo(Ctx& ctx) {
  Json& project = ctx.project();
  const Json given = value_or(project, "ground_albedo", nullptr);
  std::optional<double> value;
  // Text is accepted when it reads as a number. Text that does not leaves `value` unset and leads
  // to the preference instead of an error.
  if (given.is_string()) {
    try {
      value = core::to_float(std::string_view(given.get_ref<const std::string&>()));
    } catch (const core::ValueError&) {
    }
  } else if (!given.is_null()) {
    value = core::to_float(given);
  }
  // Both bounds are excluded: "0.3" is stored as the number 0.3, while 0, 1, 20 or an absent entry
  // is replaced by the preference.
  project["ground_albedo"] = value && 0 < *value && *value < 1 ? Json(*value) : ctx.pref("default_ground_albedo", 0.2);
}

void check_palette_type(Ctx& ctx) {
  Json& palette = ctx.at("palette");
  palette["palette_type"] = value_or(palette, "palette_type", "auto");
}

void check_time_step(Ctx& ctx) {
  Json& scale = ctx.at("scale");
  std::int64_t step = pl::TIME_STEP_DEFAULT;
  // For the other codes a time step given in the project is overwritten with the default. For the
  // listed ones it is kept only if it is among TIME_STEPS, and replaced without a message
  // otherwise.
  if (code_in(ctx.calcul(), {pl::SECLEAR, pl::SECLEAROCC, pl::SECLEARHR, pl::SECLEARCOM, pl::S65})) {
    step = core::to_int(value_or(scale, "time_step", pl::TIME_STEP_DEFAULT));
    bool allowed = false;
    for (std::int64_t ok : pl::TIME_STEPS) allowed = allowed || step == ok;
    if (!allowed) step = pl::TIME_STEP_DEFAULT;
  }
  scale["time_step"] = step;
}

void check_fc_calc_type(Ctx& ctx) {
  // Held as a copy because it is used again after the log call, whereas `scale_ok` is only needed
  // before it. The scale section is looked up afresh at the end for the same reason.
  const Json scale_def = ctx.get_constant("scale_def");
  const Json& scale_ok = ctx.get_constant("scale_ok");
  Json calc_type = value_or(ctx.at("scale"), "calc_type", scale_def);
  if (!member_of(calc_type, scale_ok)) {
    ctx.info("Warning: Wrong 'calc values' given in project file.Default " + str(scale_def) +
             " calc values will be used.");
    calc_type = scale_def;
  }
  ctx.at("scale")["calc_type"] = calc_type;
}

// ---- calculation section

void check_da_section(Ctx& ctx) {
  if (!ctx.contains("calculation") || !ctx.at("calculation").is_object())
    throw KarvoException("No 'calculation' section defined.");
  Json& calc = ctx.at("calculation");
  const Json da_type = value_or(calc, "da_type", "");
  // The type decides which thresholds are kept. A type that matches none of the three leaves
  // illum_low and illum_high as the project gave them.
  if (py_equal(da_type, pl::DAT_DA)) {
    calc["illum_low"] = threshold_int(calc, "illum_low");
    calc["illum_high"] = nullptr;
  }
  if (py_equal(da_type, pl::DAT_CDA)) {
    calc["illum_low"] = threshold_int(calc, "illum_low");
    calc["illum_high"] = threshold_int(calc, "illum_high");
  }
  if (py_equal(da_type, pl::DAT_UDI)) {
    // Here the thresholds come from the preferences and replace those of the project.
    calc["illum_low"] = ctx.pref("udi_low_th", 100);
    calc["illum_high"] = ctx.pref("udi_high_th", 2500);
  }
  for (const char* key : {"diffuse", "direct"}) calc[key] = value_or(calc, key, true);
  calc["parameters"] = value_or(calc, "parameters", "-ab 10 -ad 65536 -lw 1.52e-5");
}

void check_df_parameters(Ctx& ctx) { complete_parameters(ctx, "-ab 5 -av 0 0 0 -ad 1024 -as 512 -aa 0.1 -lw 2e-3"); }

void check_ill_parameters(Ctx& ctx) { complete_parameters(ctx, "-w -ab 0"); }

// ---- skies

void define_df_cie_sky(Ctx& ctx) {
  // Any sky the project brings along is replaced as a whole, so DF needs no check like
  // check_custom_hour_sky.
  ctx.info("Dizuruvi Factor calculated for CIE overcast sky.");
  Json sky = Json::object();
  sky["date"] = Json::array({2017, 6, 21, 12, 0});
  sky["sky_type"] = "overcast";
  sky["direct_horizontal_illuminance"] = nullptr;
  sky["diffuse_horizontal_illuminance"] = 10000;
  sky["solar_time"] = false;
  ctx.project()["sky"] = std::move(sky);
}

// Only text is forgiven: text that is no integer becomes 0, which as a month or day lies below the
// range and is refused by check_custom_hour_sky. Errors for values of other types pass on to the
// caller.
std::int64_t secure_int(const Json& x) {
  if (x.is_string()) {
    try {
      return core::to_int(std::string_view(x.get_ref<const std::string&>()));
    } catch (const core::ValueError&) {
      return 0;
    }
  }
  return core::to_int(x);
}

void check_custom_hour_sky(Ctx& ctx) {
  Json& project = ctx.project();
  if (!project.contains("sky") || !project["sky"].is_object())
    throw KarvoException("No \"sky\" section defined in project file");
  Json& sky = project["sky"];

  const Json& date = entry(sky, "date");
  if (!date.is_array())
    throw KarvoException("Wrong date for sky definition: " + core::repr(date) +
                         ". Expected a list [year, month, day, hour, minute].");
  std::vector<std::int64_t> converted;
  // The converted numbers serve the range test and the message; the date in the sky section is
  // left as it was given.
  for (const Json& element : date) converted.push_back(secure_int(element));
  const std::string shown = "[" + fmt::format("{}", fmt::join(converted, ", ")) + "]";
  // The ranges stand for month, day, hour and minute, matched with elements 1 to 4. The year in
  // element 0 has no range, and elements after the fifth are not looked at.
  const std::pair<std::int64_t, std::int64_t> ranges[] = {{1, 12}, {1, 31}, {0, 23}, {0, 59}};
  for (std::size_t i = 0; i < 4; ++i) {
    // The length is tested one element at a time, so a bad value is reported before a missing one:
    // [2017, 13] fails for its month, and [2017, 6] for its length.
    if (i + 1 >= converted.size()) throw core::IndexError("list index out of range");
    const std::int64_t v = converted[i + 1];
    if (v < ranges[i].first || v > ranges[i].second) throw KarvoException("Wrong date for sky definition: " + shown);
  }

  // An absent type becomes null, which is not in the list, so it meets the same error as an
  // unknown one.
  const Json sky_type = value_or(sky, "sky_type", nullptr);
  if (!member_of(sky_type, Json::array({"clear", "overcast", "sunny", "cloudy", "intermediate", "uniform"})))
    throw KarvoException("Sky type not defined or not supported");

  sky["solar_time"] = truthy(value_or(sky, "solar_time", false));

  for (const char* key : {"direct_horizontal_illuminance", "diffuse_horizontal_illuminance"}) {
    const Json value = value_or(sky, key, nullptr);
    // An illuminance that is absent, null or 0 is accepted without a test.
    if (!truthy(value)) continue;
    try {
      // Called only to see whether it throws; the result is dropped and the entry keeps the form
      // it was given in.
      core::to_float(value);
    } catch (const core::Error&) {
      throw KarvoException("Wrong " + std::string(key) + " value for sky definition");
    }
  }
}

// ---- occupancy

void check_occupancy(Ctx& ctx) {
  // Relies on the calculation section being there, which check_da_section has tested just before
  // in readsetup.
  const Json& calc = ctx.at("calculation");
  const Json occupancy = value_or(calc, "occupancy", nullptr);
  if (!occupancy.is_object()) throw KarvoException("No 'occupancy' section defined.");
  const Json profile = value_or(occupancy, "profile", nullptr);
  if (!profile.is_object()) throw KarvoException("Occupancy: profile section not defined.");

  // All seven days must be present, each with its own hours; the first one that fails stops the
  // load.
  for (int i = 1; i <= 7; ++i) {
    const std::string day_key = "day_" + std::to_string(i);
    const Json day = value_or(profile, day_key.c_str(), nullptr);
    if (!day.is_object()) throw KarvoException("Occupancy: missing day " + std::to_string(i));
    const Json start = value_or(day, "start_hour", nullptr);
    const Json end = value_or(day, "end_hour", nullptr);
    // Accepts whole numbers from 0 to 23, so 24 and 8.5 are both refused.
    auto valid_hour = [](const Json& h) { return is_whole_number(h) && whole_value(h) >= 0 && whole_value(h) < 24; };
    if (!valid_hour(start)) throw KarvoException("Occupancy: start hour value not valid.");
    if (!valid_hour(end)) throw KarvoException("Occupancy: end hour value not valid.");
    // Equal hours pass; only a start later than the end is refused, so a span over midnight such
    // as 22 to 6 cannot be given.
    if (whole_value(start) > whole_value(end)) throw KarvoException("Occupancy: start_hour > end_hour");
  }

  const Json months = value_or(profile, "months", nullptr);
  if (!months.is_array()) throw KarvoException("Occupancy: profile for months not defined.");
  // An empty list of months passes, since there is no element to refuse.
  for (const Json& month : months) {
    if (!month.is_number() && !month.is_boolean())
      throw core::TypeError("'<=' not supported between instances of 'int' and '" + type_name(month) + "'");
    const double m = core::to_float(month);
    if (!(1 <= m && m <= 12)) throw KarvoException("Occupancy: wrong month");
  }
}

// ---- seasons and end adjustments

std::pair<DateTime, DateTime> get_start_end_date_from_season(const Ctx& ctx, const Json& season) {
  // A table in the context takes the place of the built-in one completely; the two are not merged.
  const Json table = ctx.contains("fixed_period") ? ctx.at("fixed_period") : Json(pl::FIXED_PERIOD);
  if (!table.is_array())
    throw core::TypeError("the season table 'fixed_period' must be a list of season records, not '" + type_name(table) +
                          "'");
  for (const Json& record : table) {
    if (!record.is_object() || !record.contains("id"))
      throw core::TypeError("a record of the season table has no 'id': " + core::repr(record));
    // The first record with the id decides. Records after it are not examined, so a malformed one
    // there goes unnoticed, while one before it stops the load.
    if (!py_equal(record["id"], season)) continue;
    DateTime start = season_datetime(record, "start", season);
    DateTime end = season_datetime(record, "end", season);
    return {start, end};
  }
  throw KarvoException("season '" + str(season) + "' not supported.");
}

bool _test_adapt_end_date(const Ctx& ctx, const DateTime& start_date, const DateTime& end_date) {
  // An end at 23:59 already closes its day. If start and end are equal, taking a minute off would
  // put the end before the start.
  return code_in(ctx.calcul(), {pl::SEHR, pl::SECLEARHR, pl::S65}) && !is_last_minute(end_date) &&
         !(start_date == end_date);
}

DateTime adapt_end_date(const Ctx& ctx, const DateTime& start_date, const DateTime& end_date) {
  // An end of 18:00 becomes 17:59, and an end at 00:00 becomes 23:59 of the day before. For codes
  // not named in the test above, WAHR and WRFHR among them, the end stays as it is.
  return _test_adapt_end_date(ctx, start_date, end_date) ? end_date - core::TimeDelta::from_minutes(1) : end_date;
}

bool _test_adapt_end_hour_occupancy(const Ctx&, const DateTime& start_h, const DateTime& end_h) {
  return !is_last_minute(end_h) && !(start_h == end_h);
}

// The same step for the daily window, without regard to the code: 08:00 to 17:00 ends at 16:59.
DateTime adapt_end_hour_occupancy(const Ctx& ctx, const DateTime& start_h, const DateTime& end_h) {
  return _test_adapt_end_hour_occupancy(ctx, start_h, end_h) ? end_h - core::TimeDelta::from_minutes(1) : end_h;
}

// ---- period

std::string mdhm(const DateTime& dt) {
  return fmt::format("{:02d}-{:02d} {:02d}:{:02d}", dt.month(), dt.day(), dt.hour(), dt.minute());
}
std::string md(const DateTime& dt) { return fmt::format("{:02d}-{:02d}", dt.month(), dt.day()); }
std::string hm(const DateTime& dt) { return fmt::format("{:02d}:{:02d}", dt.hour(), dt.minute()); }

void check_scale_season(Ctx& ctx) {
  const Json code = ctx.calcul();
  // An absent season becomes "-", which is looked up like any other name and stops the load unless
  // the season table has a record with that id.
  const Json season = value_or(ctx.at("scale"), "season", "-");

  DateTime first, last;
  if (season.is_string() && season.get<std::string>() == "period") {
    std::tie(first, last) =
        read_scale_pair(ctx, "start_date", "end_date", Json(pl::START_DATE_DEFAULT), Json(pl::END_DATE_DEFAULT),
                        "Warning: Wrong start and/or end date format. Default 'year' period will be used.");
  } else {
    std::tie(first, last) = get_start_end_date_from_season(ctx, season);
  }

  DateTime window_start, window_end;
  // Only these codes read start_hour and end_hour from the project; if they are unreadable, the
  // window becomes the whole day from 00:00 to 23:59.
  if (is_daily_window_code(code)) {
    std::tie(window_start, window_end) =
        read_scale_pair(ctx, "start_hour", "end_hour", Json::array({2017, 1, 1, 0, 0}),
                        Json::array({2017, 1, 1, 23, 59}), "Warning: Wrong start and/or end time format.");
  }

  // Taken only now, because the calls of read_scale_pair above may log, and that can move the
  // section.
  Json& scale = ctx.at("scale");
  DateTime actual_end, actual_end_hour;
  const bool whole_days = is_daily_window_code(code) || is_whole_day_code(code);
  if (is_daily_window_code(code)) {
    // The dates lose their time of day and the hours lose their date, so the period and the daily
    // window are compared and stored independently of each other.
    first = day_start(first);
    last = day_start(last);
    window_start = on_reference_day(window_start);
    window_end = on_reference_day(window_end);
    actual_end_hour = adapt_end_hour_occupancy(ctx, window_start, window_end);
    // The shortened end goes under a key of its own, and end_hour keeps the hour the user gave.
    scale["actual_end_hour"] = utils::datetime_to_list(actual_end_hour);
    scale["start_hour"] = utils::datetime_to_list(window_start);
    scale["end_hour"] = utils::datetime_to_list(window_end);
    actual_end = last;
  } else if (is_whole_day_code(code)) {
    first = day_start(first);
    last = day_start(last);
    // Any start_hour and end_hour in the project are overwritten with the full day. 23:59 is the
    // last minute already, so nothing is taken off.
    window_start = DateTime(2017, 1, 1, 0, 0);
    window_end = DateTime(2017, 1, 1, 23, 59);
    actual_end_hour = window_end;
    scale["start_hour"] = utils::datetime_to_list(window_start);
    scale["end_hour"] = utils::datetime_to_list(window_end);
    scale["actual_end_hour"] = utils::datetime_to_list(actual_end_hour);
    actual_end = last;
  } else if (is_hourly_code(code)) {
    // The time of day stays part of both dates here. The window variables are not filled and are
    // not used later, as `whole_days` is false.
    actual_end = adapt_end_date(ctx, first, last);
  } else {
    throw core::ValueError("check_scale_season: calculation code " + core::repr(code) +
                           " has no period of days or hours");
  }

  if (first > last)
    throw KarvoException("Can't run calculation 'start date' " + first.iso() + " is after 'end date' " + last.iso() +
                         ".");
  // Adding 1 counts both the first and the last day: 1 January to 31 December 2017 is 364 + 1 =
  // 365 and passes. The shortened end is used so that an SEHR period up to 1 January 2018 00:00,
  // which really ends at 23:59 the day before, passes too.
  if ((actual_end - first).days() + 1 > 365)
    throw KarvoException("Defined period longer than one year " + first.iso() + " - " + last.iso());

  // Stored only after both tests, and before the log call at the end, after which `scale` should
  // no longer be used.
  scale["start_date"] = utils::datetime_to_list(first);
  scale["end_date"] = utils::datetime_to_list(last);
  scale["actual_end_date"] = utils::datetime_to_list(actual_end);

  // Whole-day and window codes print dates and hours apart, such as "06-01 - 08-31 / 08:00 -
  // 16:59"; hourly codes print the two moments with their times.
  const std::string period =
      whole_days ? md(first) + " - " + md(actual_end) + " / " + hm(window_start) + " - " + hm(actual_end_hour)
                 : mdhm(first) + " - " + mdhm(actual_end);
  ctx.info("Period:", period);
}

void check_complex_season(Ctx& ctx) { ctx.info("Period:", "see preferences for complex period definition"); }

// ---- driver

void readsetup(Ctx& ctx) {
  const Json long_name = ctx.get_constant("long_name");
  ctx["long_name"] = long_name;

  // The checks below take these three sections for granted. The calculation section is not asked
  // for here, because only DA, DF and ILL need it and their own checks test for it.
  for (const char* name : {"project", "scale", "palette"}) {
    if (!ctx.contains(name) || !ctx.at(name).is_object())
      throw KarvoException("Missing " + std::string(name) + " section.");
  }

  const Json code = ctx.calcul();
  ctx.check_radiance();

  if (uses_weather_file(code)) check_weather_file(ctx);
  if (code_in(code, {pl::DA,         pl::DF,    pl::ILL,   pl::S65,   pl::SE,         pl::SECLEAR, pl::SECLEARHR,
                     pl::SECLEAROCC, pl::SEHR,  pl::SEOCC, pl::SECOM, pl::SECLEARCOM, pl::WA,      pl::WAHR,
                     pl::WAOCC,      pl::WACOM, pl::WRF,   pl::WRFHR, pl::WRFOCC,     pl::WRFCOM}))
    check_location(ctx);
  if (code_in(code, {pl::DA, pl::DF, pl::ILL, pl::WA, pl::WAHR, pl::WAOCC, pl::WACOM, pl::WRF, pl::WRFHR, pl::WRFOCC,
                     pl::WRFCOM}))
    check_ground_albedo(ctx);
  // DF gets a fixed sky and ILL must bring its own. Neither of them has a period, so both are
  // missing from the two season lists below.
  if (code_in(code, {pl::DF})) define_df_cie_sky(ctx);
  if (code_in(code, {pl::ILL})) check_custom_hour_sky(ctx);
  // This check and the next two run for each code, so palette_type, calc_type and time_step are
  // set whatever is calculated.
  check_fc_calc_type(ctx);
  check_palette_type(ctx);
  check_time_step(ctx);
  if (code_in(code, {pl::DA, pl::S65, pl::SE, pl::SECLEAR, pl::SECLEARHR, pl::SECLEAROCC, pl::SEHR, pl::SEOCC, pl::WA,
                     pl::WAHR, pl::WAOCC, pl::WRF, pl::WRFHR, pl::WRFOCC}))
    check_scale_season(ctx);
  if (code_in(code, {pl::SECOM, pl::SECLEARCOM, pl::WACOM, pl::WRFCOM})) check_complex_season(ctx);
  if (code_in(code, {pl::DA})) {
    check_da_section(ctx);
    check_occupancy(ctx);
  }
  // Both calls fill the same `parameters` entry, each with its own default, and throw when the
  // calculation section is absent.
  if (code_in(code, {pl::DF})) check_df_parameters(ctx);
  if (code_in(code, {pl::ILL})) check_ill_parameters(ctx);

  // Set before the dump, which comes last so that it sees the completed sections; a check that
  // throws ends the setup before this point.
  ctx["cache_used"] = false;
  ctx.dump(false);
}

}  // namespace karvo::dizuruvi_davudurare
