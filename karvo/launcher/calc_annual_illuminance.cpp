// Annual illuminance: the code DA through `da`, with daylight autonomy as the report value.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "karvo/core/datetime.hpp"
#include "karvo/core/errors.hpp"
#include "karvo/core/jsonwrite.hpp"
#include "karvo/dizuruvi_davudurare/yearlight.hpp"
#include "karvo/launcher/calculations.hpp"
#include "karvo/launcher/daylight_autonomy.hpp"
#include "karvo/launcher/input_checks.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/launcher/survey_rows.hpp"
#include "karvo/plugin/constants.hpp"

namespace karvo::launcher {

namespace fs = std::filesystem;

namespace {

// The result refers into `section`, so calls can be nested to walk down the description. `where`
// serves only to name the section in the error.
const Json& entry(const Json& section, const char* key, const char* where) {
  if (!section.is_object() || !section.contains(key))
    throw core::ValueError(fmt::format("the {} section has no {}", where, key));
  return section[key];
}

// The stored type decides, not the value: 8.0 is refused just like 8.5, while booleans are let
// through.
int whole(const Json& value, const std::string& what) {
  if (!value.is_number_integer() && !value.is_boolean())
    throw core::ValueError(fmt::format("{} is no whole number: {}", what, core::repr(value)));
  return static_cast<int>(core::to_float(value));
}

// Booleans are refused for thresholds, unlike in `whole` and in the list of months.
bool is_number(const Json& value) { return value.is_number(); }

}  // namespace

// Gathers what `occupied` and `daylight_autonomy` need and throws ValueError at the first missing
// or mistyped entry. The thresholds stay Json, so that a null `high` can mean "no upper limit" and
// the report can print them as they were given.
AutonomySettings autonomy_settings(const Json& calculation, const Json& scale) {
  AutonomySettings settings;
  const Json& type = entry(calculation, "da_type", "calculation");
  settings.da_type = type.is_string() ? type.get<std::string>() : core::str(type);
  settings.low = entry(calculation, "illum_low", "calculation");
  settings.high = calculation.value("illum_high", Json());
  if (!is_number(settings.low) || !(settings.high.is_null() || is_number(settings.high)))
    throw core::ValueError("the thresholds illum_low and illum_high are no numbers: " + core::repr(settings.low) +
                           ", " + core::repr(settings.high));
  const Json& profile = entry(entry(calculation, "occupancy", "calculation"), "profile", "occupancy");
  // day_1 goes to index 0, the slot that `occupied` reads for weekday 1.
  for (int i = 0; i < 7; ++i) {
    const std::string day = "day_" + std::to_string(i + 1);
    const Json& hours = entry(profile, day.c_str(), "occupancy profile");
    settings.start_hour[i] = whole(entry(hours, "start_hour", day.c_str()), day + ".start_hour");
    settings.end_hour[i] = whole(entry(hours, "end_hour", day.c_str()), day + ".end_hour");
  }
  // Months are kept as doubles and compared for equality later, so 3.5 matches no month, and an
  // empty list leaves every step unoccupied.
  for (const Json& month : entry(profile, "months", "occupancy profile")) {
    if (!month.is_number() && !month.is_boolean()) throw core::ValueError("a month is no number: " + core::repr(month));
    settings.months.push_back(core::to_float(month));
  }
  const Json& start = entry(scale, "start_date", "scale");
  if (!start.is_array() || start.size() < 3) throw core::ValueError("scale.start_date is no date list");
  settings.start_year = whole(start[0], "scale.start_date's year");
  settings.start_month = whole(start[1], "scale.start_date's month");
  settings.start_day = whole(start[2], "scale.start_date's day");
  return settings;
}

// With the thresholds 100 and 2500 the text ends in "100-2500 lx"; without an upper one it shows
// the lower alone.
std::string autonomy_values_type(const AutonomySettings& settings) {
  if (settings.high.is_null()) return fmt::format("{} {} lx", settings.da_type, core::str(settings.low));
  return fmt::format("{} {}-{} lx", settings.da_type, core::str(settings.low), core::str(settings.high));
}

// A 29 February in a year without one takes the weekday of 1 March, as no date could be built from
// it.
int iso_weekday(int year, int month, int day) {
  if (month == 2 && day == 29 && !core::is_leap_year(year)) {
    month = 3;
    day = 1;
  }
  return core::DateTime(year, month, day).weekday() + 1;
}

bool occupied(const AutonomySettings& settings, int month, int day, double hour) {
  if (std::find(settings.months.begin(), settings.months.end(), static_cast<double>(month)) == settings.months.end())
    return false;
  // The survey gives month and day without a year, so dates before the start date are placed in
  // the following year. With a start of 15 October 2023, 20 October falls in 2023 and 3 January in
  // 2024.
  const bool before_start =
      month < settings.start_month || (month == settings.start_month && day < settings.start_day);
  const int weekday = iso_weekday(settings.start_year + (before_start ? 1 : 0), month, day);
  // The end hour is excluded: 8 to 18 takes in 8.0 and 17.5 but not 18.0. Equal start and end
  // hours make the day unoccupied.
  return settings.start_hour[weekday - 1] <= hour && hour < settings.end_hour[weekday - 1];
}

// Gives each sensor the percentage of occupied steps whose value lies within the thresholds, both
// limits included.
Autonomy daylight_autonomy(const AutonomySettings& settings, const std::string& survey) {
  const double low = core::to_float(settings.low);
  const bool bounded = !settings.high.is_null();
  const double high = bounded ? core::to_float(settings.high) : 0.0;
  Autonomy autonomy;
  std::vector<std::size_t> hits;
  for_each_survey_row(survey, [&](const SurveyRow& row) {
    // Sized from the first row before the occupancy test, so a survey without occupied steps still
    // gives one value per sensor. Later rows must be as long as the first.
    if (hits.empty()) hits.assign(row.values.size(), 0);
    if (!occupied(settings, row.month, row.day, row.hour)) return;
    ++autonomy.occupied_steps;
    for (std::size_t s = 0; s < row.values.size(); ++s)
      if (row.values[s] >= low && (!bounded || row.values[s] <= high)) ++hits[s];
  });
  // Values start at zero and stay there when no step was occupied, which also avoids a division by
  // zero. Otherwise 3 hits in 4 occupied steps give 75.
  autonomy.values.resize(hits.size(), 0.0);
  if (autonomy.occupied_steps > 0)
    for (std::size_t s = 0; s < hits.size(); ++s)
      autonomy.values[s] = 100.0 * static_cast<double>(hits[s]) / static_cast<double>(autonomy.occupied_steps);
  return autonomy;
}

// Refuses bad input with BadInput before the run starts. Which thresholds are looked at depends on
// `da_type`, so the type is checked first.
void check_autonomy(const Json& description) {
  const Json calculation = description.value("calculation", Json());
  if (!calculation.is_object())
    throw BadInput("DA needs a calculation section (an object) with da_type, its thresholds and the occupancy.");
  const Json type = calculation.value("da_type", Json());
  const auto is = [&](const char* code) { return type.is_string() && type.get<std::string>() == code; };
  if (!is(plugin::DAT_DA) && !is(plugin::DAT_CDA) && !is(plugin::DAT_UDI))
    throw BadInput(fmt::format("calculation.da_type must be \"{}\", \"{}\" or \"{}\", not {}.", plugin::DAT_DA,
                               plugin::DAT_CDA, plugin::DAT_UDI,
                               type.is_null() ? std::string("missing") : core::dump_key_json(type)));
  // The fallback replaces an absent key only. A key set to null is not replaced and is reported as
  // "missing".
  const auto number_at = [](const Json& section, const char* key, const Json& fallback, const std::string& name) {
    const Json value = section.is_object() && section.contains(key) ? section[key] : fallback;
    if (!value.is_number())
      throw BadInput(fmt::format("{} must be an illuminance in lux (a number), not {}.", name,
                                 value.is_null() ? std::string("missing") : core::dump_key_json(value)));
  };
  // UDI takes its thresholds from `pref`, where 100 and 2500 stand in for absent keys. The other
  // types read them from `calculation` without a default, and `illum_high` is demanded only for
  // DAT_CDA.
  if (is(plugin::DAT_UDI)) {
    const Json pref = description.value("pref", Json::object());
    number_at(pref, "udi_low_th", 100, "pref.udi_low_th");
    number_at(pref, "udi_high_th", 2500, "pref.udi_high_th");
  } else {
    number_at(calculation, "illum_low", Json(), "calculation.illum_low");
    if (is(plugin::DAT_CDA)) number_at(calculation, "illum_high", Json(), "calculation.illum_high");
  }
  // Comes last, when the thresholds demanded for the type are known to be numbers.
  check_threshold_order(description);
}

Calculation annual_illuminance_calculation() {
  Calculation calculation;
  calculation.codes = {plugin::DA};
  // A profile that occupies no time step of the period is refused before the run (input_checks).
  calculation.run = [](utils::Ctx& ctx, const utils::Progress& progress) {
    dizuruvi_davudurare::yearlight::da(ctx, progress);
  };
  calculation.check = check_autonomy;
  // Called with one surface record at a time: the settings are read from the context again for
  // each, and the values are computed from the survey file in the run's temporary folder. A record
  // without a survey name gives no values rather than an error.
  calculation.report_values = [](const utils::Ctx& ctx, const Json& record) -> std::optional<SurfaceValues> {
    if (!record.contains("survey") || !record["survey"].is_string()) return std::nullopt;
    const AutonomySettings settings = autonomy_settings(ctx.at("calculation"), ctx.at("scale"));
    const std::string survey = (fs::path(ctx.tmp()) / record["survey"].get<std::string>()).string();
    return SurfaceValues{autonomy_values_type(settings), daylight_autonomy(settings, survey).values};
  };
  return calculation;
}

}  // namespace karvo::launcher
