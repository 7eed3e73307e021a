// Daylight autonomy from the hourly illuminance survey of a surface, as the launcher computes it
// in place of the host with what project loading checked and left in the `calculation` section:
// per sensor the percentage of the occupied time steps whose illuminance lies at or above
// `illum_low` and, where `illum_high` is not null (CDA, UDI), at or below `illum_high`. A time
// step is occupied when its month is in the profile's `months` and its hour h (the survey's:
// 8.5 for the hour from 8 to 9) has start_hour <= h < end_hour of its weekday (day_1 Monday);
// its date's year is the period's start year, or the next one for a row before the start's
// month and day (a period over the year end); a 29 February in a year without one takes 1 March's
// weekday.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "karvo/core/pyvalue.hpp"

namespace karvo::launcher {

using core::Json;

struct AutonomySettings {
  std::string da_type;
  Json low, high;  // the thresholds as stored; high null for DA
  std::array<int, 7> start_hour{}, end_hour{};  // Monday first
  std::vector<double> months;
  int start_year = 2017, start_month = 1, start_day = 1;
};

// From the completed `calculation` section and the scale section's start_date. ValueError
// naming the entry for what project loading should have refused.
AutonomySettings autonomy_settings(const Json& calculation, const Json& scale);

// "DA 300 lx", "CDA 300-3000 lx", "UDI 100-2500 lx".
std::string autonomy_values_type(const AutonomySettings& settings);

// Monday 1 ... Sunday 7. The 29 February of a leap-year weather file in a year without one
// takes the weekday after 28 February's, which 1 March has too. ValueError for other dates
// outside the calendar.
int iso_weekday(int year, int month, int day);
bool occupied(const AutonomySettings& settings, int month, int day, double hour);

struct Autonomy {
  std::vector<double> values;  // per sensor, percent
  std::size_t occupied_steps = 0;
};

// Reads the survey a row at a time through `for_each_survey_row` (its errors name the file and
// line); the first row gives the sensor count. No occupied step: every value 0.
Autonomy daylight_autonomy(const AutonomySettings& settings, const std::string& survey);

// The refusals before the run (BadInput): a calculation section that is no object, a da_type
// that is none of DA, CDA, UDI, thresholds that are not numbers (under UDI the preferences
// udi_low_th and udi_high_th of `pref`, defaults 100 and 2500).
void check_autonomy(const Json& description);

}  // namespace karvo::launcher
