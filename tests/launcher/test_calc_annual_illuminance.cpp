// Daylight autonomy as the launcher computes it from an hourly illuminance survey: occupied time
// steps (months, weekday hours, the year of a period over the year end), the thresholds of the
// three types, the values type, and the refusals before the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/launcher/calculations.hpp"
#include "karvo/launcher/daylight_autonomy.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/plugin/constants.hpp"
#include "support/ctx.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::launcher {
namespace {

using testing::error_of;
using testing::TempDir;
using testing::write_file;

// Weekdays 8 to 18, Saturday 9 to 13, Sunday empty; June and July.
Json calculation(const Json& da_type = "DA", const Json& low = 300, const Json& high = nullptr) {
  Json profile = Json::object();
  for (int i = 1; i <= 5; ++i) profile["day_" + std::to_string(i)] = {{"start_hour", 8}, {"end_hour", 18}};
  profile["day_6"] = {{"start_hour", 9}, {"end_hour", 13}};
  profile["day_7"] = {{"start_hour", 0}, {"end_hour", 0}};
  profile["months"] = {6, 7};
  return {{"da_type", da_type}, {"illum_low", low}, {"illum_high", high}, {"occupancy", {{"profile", profile}}}};
}

Json scale(int year = 2017, int month = 6, int day = 12) { return {{"start_date", {year, month, day, 0, 0}}}; }

TEST(DaylightAutonomy, OccupiedTimeSteps) {
  EXPECT_EQ(iso_weekday(2017, 6, 12), 1);  // a Monday
  EXPECT_EQ(iso_weekday(2017, 6, 18), 7);
  const AutonomySettings june = autonomy_settings(calculation(), scale());
  const struct {
    int month, day;
    double hour;
    bool occupied;
  } cases[] = {
      {6, 12, 8.5, true},    // Monday, the hour from 8 to 9
      {6, 12, 7.5, false},   // before the start
      {6, 12, 17.5, true},   // the last hour
      {6, 12, 18.0, false},  // the end hour is not reached
      {6, 17, 12.5, true},   // Saturday
      {6, 17, 13.5, false},
      {6, 18, 12.5, false},  // Sunday: equal hours, an empty day
      {5, 12, 12.5, false},  // a month outside the profile (a Friday)
      {7, 3, 12.5, true},    // Monday 3 July
  };
  for (const auto& c : cases) EXPECT_EQ(occupied(june, c.month, c.day, c.hour), c.occupied) << c.month << "-" << c.day << " " << c.hour;

  // A period over the year end: rows before its start belong to the next year.
  Json winter_calc = calculation();
  winter_calc["occupancy"]["profile"]["months"] = {12, 1};
  const AutonomySettings winter = autonomy_settings(winter_calc, scale(2017, 12, 1));
  EXPECT_TRUE(occupied(winter, 1, 1, 12.5));    // Monday 1 January 2018 (in 2017 a Sunday)
  EXPECT_FALSE(occupied(winter, 12, 31, 12.5));  // Sunday 31 December 2017
  EXPECT_TRUE(occupied(winter, 12, 29, 12.5));   // Friday 29 December 2017

  // 29 February of a leap-year weather file: its own weekday in a leap year, 1 March's in another.
  const struct {
    int year, month, day, weekday;
  } dates[] = {{2016, 2, 29, 1}, {2020, 2, 29, 6}, {2017, 2, 29, 3}, {2017, 3, 1, 3}, {2018, 2, 29, 4}};
  for (const auto& d : dates) EXPECT_EQ(iso_weekday(d.year, d.month, d.day), d.weekday) << d.year << "-" << d.day;
  EXPECT_THROW(iso_weekday(2017, 2, 30), karvo::core::ValueError);
  EXPECT_THROW(iso_weekday(2016, 4, 31), karvo::core::ValueError);
  Json february = calculation();
  february["occupancy"]["profile"]["months"] = {2};
  const struct {
    int year, month, day;  // the period's start
    bool occupied;         // at 14.5 on 29 February: weekdays to 18, Saturday to 13
  } starts[] = {
      {2017, 1, 1, true},    // 1 March 2017's Wednesday
      {2020, 1, 1, false},   // Saturday 29 February 2020
      {2019, 12, 1, false},  // over the year end: 2020
      {2019, 3, 1, false},   // from March: February of 2020
      {2016, 3, 1, true},    // from March: 2017
  };
  for (const auto& c : starts)
    EXPECT_EQ(occupied(autonomy_settings(february, scale(c.year, c.month, c.day)), 2, 29, 14.5), c.occupied)
        << c.year << "-" << c.month;

  // An end hour of 23 never reaches midnight.
  Json late = calculation();
  late["occupancy"]["profile"]["day_1"] = {{"start_hour", 0}, {"end_hour", 23}};
  const AutonomySettings all_day = autonomy_settings(late, scale());
  EXPECT_TRUE(occupied(all_day, 6, 12, 0.5));
  EXPECT_TRUE(occupied(all_day, 6, 12, 22.5));
  EXPECT_FALSE(occupied(all_day, 6, 12, 23.5));
}

TEST(DaylightAutonomy, ValuesOfTheThreeTypes) {
  TempDir dir;
  const std::string survey = (dir / "court_DA_illu.txt").string();
  // Monday 12 June: four occupied hours and a night hour; Sunday 18 June is not occupied.
  write_file(survey,
             "# court\n# two sensors\n"
             "6 12 7.5 0 0 5000 5000\n"
             "6 12 8.5 100 50 300 299\n"
             "6 12 9.5 300 100 2500 2501\n"
             "6 12 10.5 500 100 100 99\n"
             "6 12 11.5 600 100 3000 0\n"
             "6 18 12.5 800 100 0 0\n");
  const struct {
    Json type, low, high;
    std::string values_type;
    std::vector<double> values;
  } cases[] = {
      {"DA", 300, nullptr, "DA 300 lx", {75.0, 25.0}},
      {"CDA", 300, 2500, "CDA 300-2500 lx", {50.0, 0.0}},
      {"UDI", 100, 2500, "UDI 100-2500 lx", {75.0, 25.0}},
      {"UDI", 100.0, 2501.0, "UDI 100.0-2501.0 lx", {75.0, 50.0}},
  };
  for (const auto& c : cases) {
    const AutonomySettings settings = autonomy_settings(calculation(c.type, c.low, c.high), scale());
    EXPECT_EQ(autonomy_values_type(settings), c.values_type);
    const Autonomy autonomy = daylight_autonomy(settings, survey);
    EXPECT_EQ(autonomy.occupied_steps, 4u);
    EXPECT_EQ(autonomy.values, c.values) << c.values_type;
  }

  // No occupied step: 0 at every sensor.
  Json august = calculation();
  august["occupancy"]["profile"]["months"] = {8};
  const Autonomy none = daylight_autonomy(autonomy_settings(august, scale()), survey);
  EXPECT_EQ(none.occupied_steps, 0u);
  EXPECT_EQ(none.values, (std::vector<double>{0.0, 0.0}));

  write_file(survey, "6 12 8.5 0 0 1 2\n6 12 9.5 0 0 1\n");
  const std::string message =
      error_of<core::ValueError>([&] { daylight_autonomy(autonomy_settings(calculation(), scale()), survey); });
  EXPECT_EQ(message, "survey " + survey + " line 2: 1 values where the rows before hold 2");
}

TEST(DaylightAutonomy, ReportValuesOfASurfaceRecord) {
  TempDir dir;
  utils::Ctx ctx(Json{{"prefered_tmp", (dir / "top").string()}, {"calculation", calculation()}, {"scale", scale()}});
  fs::create_directories(ctx.tmp());
  write_file(fs::path(ctx.tmp()) / "court_DA_illu.txt", "# court\n6 12 8.5 0 0 400 200 300\n");
  const Calculation* da = find_calculation(plugin::DA);
  ASSERT_NE(da, nullptr);
  ASSERT_TRUE(static_cast<bool>(da->report_values));
  const auto values = da->report_values(ctx, Json{{"surface_name", "court"}, {"survey", "court_DA_illu.txt"}});
  ASSERT_TRUE(values);
  EXPECT_EQ(values->values_type, "DA 300 lx");
  EXPECT_EQ(values->values, (std::vector<double>{100.0, 0.0, 100.0}));
  // A surface that the worker skipped has no survey and no report values.
  EXPECT_FALSE(da->report_values(ctx, Json{{"surface_name", "court"}, {"num_of_sensors", 0}}));
}

TEST(DaylightAutonomy, RefusedBeforeTheRun) {
  const Calculation* da = find_calculation(plugin::DA);
  ASSERT_NE(da, nullptr);
  ASSERT_TRUE(static_cast<bool>(da->check));
  for (const Json& fine : {Json{{"calculation", calculation()}}, Json{{"calculation", calculation("CDA", 300, 3000.5)}},
                           Json{{"calculation", calculation("UDI", "x", "y")}},
                           Json{{"calculation", calculation("UDI")}, {"pref", {{"udi_low_th", 50}}}}})
    EXPECT_NO_THROW(da->check(fine)) << fine.dump();
  const struct {
    Json description;
    std::string message;
  } cases[] = {
      {Json::object(), "DA needs a calculation section (an object) with da_type, its thresholds and the occupancy."},
      {{{"calculation", calculation("da")}}, "calculation.da_type must be \"DA\", \"CDA\" or \"UDI\", not \"da\"."},
      {{{"calculation", calculation(nullptr)}}, "calculation.da_type must be \"DA\", \"CDA\" or \"UDI\", not missing."},
      {{{"calculation", calculation("DA", "300")}}, "calculation.illum_low must be an illuminance in lux (a number), not \"300\"."},
      {{{"calculation", calculation("DA", nullptr)}}, "calculation.illum_low must be an illuminance in lux (a number), not missing."},
      {{{"calculation", calculation("CDA", 300, nullptr)}},
       "calculation.illum_high must be an illuminance in lux (a number), not missing."},
      {{{"calculation", calculation("UDI")}, {"pref", {{"udi_high_th", "2500"}}}},
       "pref.udi_high_th must be an illuminance in lux (a number), not \"2500\"."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<BadInput>([&] { da->check(c.description); }), c.message);
}

}  // namespace
}  // namespace karvo::launcher
