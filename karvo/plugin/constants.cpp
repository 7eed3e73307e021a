/*
 * Builds the plug-in's fixed tables as Json values, with small helpers that give the records of a
 * table the same keys. The calculation table is made on the first params() call, whereas the date
 * lists and the season table are built during static initialisation, in the order they stand.
 * Everything is const, and one copy serves the whole program.
 */
#include "karvo/plugin/constants.hpp"

namespace karvo::plugin {

namespace {

// `scale_def` has to be one of the values in `scale_ok`, as it is in each row below.
Json entry(const char* long_name, const char* scale_def, Json scale_ok) {
  return Json{{"long_name", long_name}, {"scale_def", scale_def}, {"scale_ok", std::move(scale_ok)}};
}

// Value types of the scale: hours of sun or share of the period for sun exposure; percent
// for the factors and the autonomy; lux for pictures; kWh/m2 or mean W/m2 for irradiation.
Json sun_entry(const char* long_name) { return entry(long_name, "hours", Json::array({"hours", "percent"})); }
Json irradiation_entry(const char* long_name) { return entry(long_name, "kwh", Json::array({"kwh", "watt"})); }
Json percent_entry(const char* long_name) { return entry(long_name, "percent", Json::array({"percent"})); }

Json season(const char* id, Json start, Json end) {
  return Json{{"id", id}, {"start", std::move(start)}, {"end", std::move(end)}};
}

}  // namespace

const Json& params() {
  // Each row is a pair that starts with a text, so the braces make an object keyed by code, not a
  // list. A local static is built once, even when threads race to the first call.
  static const Json table = {
      {DA, percent_entry("Daylight autonomy")},
      {DF, percent_entry("Daylight factor")},
      {ILL, entry("Illuminance", "lux", Json::array({"lux"}))},
      {SE, sun_entry("Sun exposure")},
      {SEHR, sun_entry("Sun exposure, hourly period")},
      {SEOCC, sun_entry("Sun exposure, occupancy hours")},
      {SECOM, sun_entry("Sun exposure, complex period")},
      {SECLEAR, sun_entry("Sun exposure, clear sky")},
      {SECLEARHR, sun_entry("Sun exposure, clear sky, hourly period")},
      {SECLEAROCC, sun_entry("Sun exposure, clear sky, occupancy hours")},
      {SECLEARCOM, sun_entry("Sun exposure, clear sky, complex period")},
      {S65, sun_entry("Sun exposure S65, clear sky, hourly period")},
      {WA, irradiation_entry("Solar irradiation")},
      {WAHR, irradiation_entry("Solar irradiation, hourly period")},
      {WAOCC, irradiation_entry("Solar irradiation, occupancy hours")},
      {WACOM, irradiation_entry("Solar irradiation, complex period")},
      {WRF, percent_entry("Watt reduction factor")},
      {WRFHR, percent_entry("Watt reduction factor, hourly period")},
      {WRFOCC, percent_entry("Watt reduction factor, occupancy hours")},
      {WRFCOM, percent_entry("Watt reduction factor, complex period")},
      {SVF, percent_entry("Sky view factor")},
  };
  return table;
}

const Json START_DATE_DEFAULT = Json::array({2017, 1, 1, 0, 0});
const Json END_DATE_DEFAULT = Json::array({2017, 12, 31, 23, 59});

// Must stay below the two date lists it copies: objects of one source file are initialised from
// top to bottom. The four seasons join without a gap, as spring ends on 20 June at 23:59 and
// summer starts on 21 June at 0:00. Winter crosses the new year, so its end lies in 2018.
const Json FIXED_PERIOD = Json::array({
    season("-", START_DATE_DEFAULT, END_DATE_DEFAULT),
    season("year", START_DATE_DEFAULT, END_DATE_DEFAULT),
    season("spring", {2017, 3, 20, 0, 0}, {2017, 6, 20, 23, 59}),
    season("summer", {2017, 6, 21, 0, 0}, {2017, 9, 21, 23, 59}),
    season("autumn", {2017, 9, 22, 0, 0}, {2017, 12, 20, 23, 59}),
    season("winter", {2017, 12, 21, 0, 0}, {2018, 3, 19, 23, 59}),
    season("equinox", {2017, 3, 20, 0, 0}, {2017, 3, 20, 23, 59}),
    season("summer_solstice", {2017, 6, 21, 0, 0}, {2017, 6, 21, 23, 59}),
    season("winter_solstice", {2017, 12, 21, 0, 0}, {2017, 12, 21, 23, 59}),
});

// Compares the text, not the pointers; a `code` that is no string, such as null, matches nothing.
bool is_one_of(const Json& code, std::initializer_list<const char*> codes) {
  for (const char* c : codes)
    if (code == c) return true;
  return false;
}

}  // namespace karvo::plugin
