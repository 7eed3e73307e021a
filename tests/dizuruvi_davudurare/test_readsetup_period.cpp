// Seasons, end adjustments and the calculation period of the scale section.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "karvo/dizuruvi_davudurare/readsetup.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/misckit.hpp"
#include "support/readsetup_ctx.hpp"

namespace karvo::dizuruvi_davudurare {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using namespace karvo::testing;

// Tests the calculation period from the small helpers up to check_scale_season: season lookup, the
// one-minute end adjustment, the date formatters, then the whole check. The rows of the large
// table pair a code and a scale section with the error text, the entries expected afterwards and
// the log, and the builders period, window, hours, dates and entries assemble both sides. One rule
// runs through the expected values: the end stays stored as an end of its own, and the adjusted
// end goes into a separate "actual" entry, which is what the log shows. ABSENT, a discarded value,
// marks a key that must not exist in the result.
const Json ABSENT = Json(Json::value_t::discarded);

// Two records share the id "summer" with different dates, which shows which one is taken. "winter"
// runs backwards, from December to March of the same year: the lookup hands it out as it is, and
// check_scale_season is the one to refuse it.
const Json SEASONS = Json::parse(R"([
  {"id": "summer", "start": [2017, 6, 1, 10, 0], "end": [2017, 8, 31, 18, 0]},
  {"id": "summer", "start": [2016, 1, 1, 0, 0], "end": [2016, 1, 2, 0, 0]},
  {"id": "winter", "start": [2017, 12, 21, 0, 0], "end": [2017, 3, 20, 23, 59]}
])");

DateTime dt(int y, int mo, int d, int h = 0, int mi = 0) { return DateTime(y, mo, d, h, mi); }

TEST(SeasonLookup, TableOfTheContext) {
  TempDir dir;
  Json table = SEASONS;
  // Placed last, so a lookup that went through the whole table would meet it. The same kind of
  // record placed first raises a TypeError in the malformed tables below.
  table.push_back({{"no id", true}});
  auto ctx = readsetup_ctx(dir, "SE", {{"fixed_period", table}});
  // First record of an id wins; later records are never read.
  EXPECT_EQ(get_start_end_date_from_season(ctx, "summer"), std::pair(dt(2017, 6, 1, 10), dt(2017, 8, 31, 18)));
  // Dates come back as stored, a reversed season included.
  EXPECT_EQ(get_start_end_date_from_season(ctx, "winter"), std::pair(dt(2017, 12, 21), dt(2017, 3, 20, 23, 59)));
}

// Ids are matched exactly, capitals included, and a season that is no text, such as 3, simply
// finds no record. "period" means nothing to the lookup; it is check_scale_season that takes it as
// a request for the section's own dates.
TEST(SeasonLookup, UnknownSeasons) {
  const Json clean = SEASONS;
  const Json only_summer = Json::array({SEASONS[0]});
  const std::pair<Json, Json> cases[] = {
      {clean, "Summer"}, {only_summer, "-"}, {Json::array(), "summer"}, {clean, 3}, {clean, "period"},
  };
  TempDir dir;
  for (const auto& [table, season] : cases) {
    SCOPED_TRACE(season.dump());
    auto ctx = readsetup_ctx(dir, "SE", {{"fixed_period", table}});
    EXPECT_EQ(raised([&] { get_start_end_date_from_season(ctx, season); }),
              "KarvoException: season '" + core::str(season) + "' not supported.");
  }
}

// With no table handed in, the lookup serves the records of plugin::FIXED_PERIOD. The expected
// dates are read from that constant, so its records can change without touching this test.
TEST(SeasonLookup, DefaultTable) {
  TempDir dir;
  auto ctx = readsetup_ctx(dir, "SE");
  const Json table = plugin::FIXED_PERIOD;
  // Stops the test before table[0], because indexing an empty constant Json array is undefined.
  ASSERT_FALSE(table.empty());
  const Json& first = table[0];
  EXPECT_EQ(get_start_end_date_from_season(ctx, first["id"]),
            std::pair(utils::list_to_datetime(first["start"]), utils::list_to_datetime(first["end"])));
  // An empty table of the context rejects the seasons of the default table.
  ctx["fixed_period"] = Json::array();
  EXPECT_THAT(raised([&] { get_start_end_date_from_season(ctx, first["id"]); }),
              StartsWith("KarvoException: season '"));
}

// A broken table is told apart from an unknown season: it raises TypeError, KeyError or
// ValueError, and never the KarvoException of the test above. In the second row the record without
// an id comes before "summer" and is enough to fail the lookup. 30 February and a list of three
// elements both count as unreadable.
TEST(SeasonLookup, MalformedTablesFailWithoutKarvoException) {
  struct Case {
    Json table;
    std::string error_start;
  };
  const Case cases[] = {
      {nullptr, "TypeError: the season table 'fixed_period' must be a list"},
      {Json::parse(R"([{"start": [2017, 1, 1, 0, 0]}, {"id": "summer"}])"), "TypeError: a record of the season table"},
      {Json::parse(R"([{"id": "summer", "start": [2017, 1, 1, 0, 0]}])"),
       "KeyError: season 'summer' of the season table has no 'end' date"},
      {Json::parse(R"([{"id": "summer", "start": [2017, 2, 30, 0, 0], "end": [2017, 3, 1, 0, 0]}])"),
       "ValueError: season 'summer' of the season table has an unreadable 'start' date [2017, 2, 30, 0, 0]: "},
      {Json::parse(R"([{"id": "summer", "start": [2017, 2, 1, 0, 0], "end": [2017, 3, 1]}])"),
       "ValueError: season 'summer' of the season table has an unreadable 'end' date [2017, 3, 1]: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table.dump());
    TempDir dir;
    auto ctx = readsetup_ctx(dir, "SE", {{"fixed_period", c.table}});
    // Only the start is compared, since the messages for unreadable dates go on with a reason
    // after the colon.
    EXPECT_THAT(raised([&] { get_start_end_date_from_season(ctx, "summer"); }), StartsWith(c.error_start));
  }
}

// The end as given and the end expected after adjustment. The tests of both adapt functions share
// this type.
struct EndCase {
  DateTime start, end, actual;
};

TEST(AdaptEndDate, HourlySunExposureCodesMoveTheEndBackOneMinute) {
  // The end moves back one minute unless it is already 23:59 or equals the start. So 18:00 becomes
  // 17:59, midnight of 1 January 2018 becomes 23:59 on 31 December 2017, and 1 March lands on 28
  // or 29 February depending on the year. The order of the two is not tested here: 08:00 to 07:00
  // still gives 06:59.
  const EndCase cases[] = {
      {dt(2017, 6, 1), dt(2017, 6, 30, 18), dt(2017, 6, 30, 17, 59)},
      {dt(2017, 6, 1), dt(2017, 6, 30, 23, 59), dt(2017, 6, 30, 23, 59)},
      {dt(2017, 6, 21, 12), dt(2017, 6, 21, 12), dt(2017, 6, 21, 12)},
      {dt(2017, 1, 1), dt(2018, 1, 1), dt(2017, 12, 31, 23, 59)},
      {dt(2017, 1, 1), dt(2017, 3, 1), dt(2017, 2, 28, 23, 59)},
      {dt(2016, 1, 1), dt(2016, 3, 1), dt(2016, 2, 29, 23, 59)},
      {dt(2017, 6, 1), dt(2017, 6, 30, 22, 59), dt(2017, 6, 30, 22, 58)},
      {dt(2017, 6, 1), dt(2017, 6, 30, 23, 58), dt(2017, 6, 30, 23, 57)},
      {dt(2017, 6, 21), dt(2017, 6, 22), dt(2017, 6, 21, 23, 59)},
      {dt(2017, 6, 21), dt(2017, 6, 21, 23, 59), dt(2017, 6, 21, 23, 59)},
      {dt(2017, 6, 21, 8), dt(2017, 6, 21, 7), dt(2017, 6, 21, 6, 59)},
  };
  TempDir dir;
  for (const char* code : {plugin::SEHR, plugin::SECLEARHR, plugin::S65}) {
    auto ctx = readsetup_ctx(dir, code);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(code) + " " + c.end.iso());
      EXPECT_EQ(adapt_end_date(ctx, c.start, c.end), c.actual);
      // The companion predicate must agree with the adjustment: true exactly when the end really
      // moved.
      EXPECT_EQ(_test_adapt_end_date(ctx, c.start, c.end), !(c.actual == c.end));
    }
  }
  // WAHR and WRFHR belong to hourly calculations as well, but their end is returned untouched, as
  // it is for SE and for a null code. Widening the adjustment to them would shift their periods by
  // a minute.
  for (const Json& code : {Json(plugin::WAHR), Json(plugin::WRFHR), Json(plugin::SE), Json()}) {
    auto ctx = readsetup_ctx(dir, code);
    for (const auto& c : cases) EXPECT_EQ(adapt_end_date(ctx, c.start, c.end), c.end) << code.dump();
  }
}

// The daily window follows the same one-minute rule but without looking at the code: an unrelated
// "DF" and a null code give the same results. A window from 08:00 to 00:00 ends up on the day
// before, 2016-12-31 23:59, which does no harm to the log because only the hour and minute are
// printed.
TEST(AdaptEndHourOccupancy, WindowEndMovesBackOneMinute) {
  const EndCase cases[] = {
      {dt(2017, 1, 1, 8), dt(2017, 1, 1, 18), dt(2017, 1, 1, 17, 59)},
      {dt(2017, 1, 1, 8), dt(2017, 1, 1, 23, 59), dt(2017, 1, 1, 23, 59)},
      {dt(2017, 1, 1), dt(2017, 1, 1), dt(2017, 1, 1)},
      {dt(2017, 1, 1, 8), dt(2017, 1, 1), dt(2016, 12, 31, 23, 59)},
  };
  TempDir dir;
  for (const Json& code : {Json(plugin::SEOCC), Json(plugin::SEHR), Json("DF"), Json()}) {
    auto ctx = readsetup_ctx(dir, code);
    for (const auto& c : cases) {
      EXPECT_EQ(adapt_end_hour_occupancy(ctx, c.start, c.end), c.actual) << code.dump() << " " << c.end.iso();
      EXPECT_EQ(_test_adapt_end_hour_occupancy(ctx, c.start, c.end), !(c.actual == c.end));
    }
  }
}

// The fields are padded to two digits, and none of the forms shows the year, so log lines for the
// same days of different years read alike.
TEST(PeriodFormatters, TwoDigitFields) {
  const DateTime d = dt(2017, 6, 1, 8, 5);
  EXPECT_EQ(mdhm(d), "06-01 08:05");
  EXPECT_EQ(md(d), "06-01");
  EXPECT_EQ(hm(d), "08:05");
  EXPECT_EQ(mdhm(dt(2017, 12, 31, 23, 59)), "12-31 23:59");
}

// The season "period" makes the check read start_date and end_date from the section itself.
// Entries in `more` are laid on top and would replace these keys.
Json period(const Json& start, const Json& end, const Json& more = Json::object()) {
  Json scale = {{"season", "period"}, {"start_date", start}, {"end_date", end}};
  for (const auto& [k, v] : more.items()) scale[k] = v;
  return scale;
}

// Window as a user gives it, without an actual end; `hours` below is its counterpart after the
// check.
Json window(const Json& start, const Json& end) { return {{"start_hour", start}, {"end_hour", end}}; }

Json hours(const Json& start, const Json& end, const Json& actual) {
  return {{"start_hour", start}, {"end_hour", end}, {"actual_end_hour", actual}};
}

// What the check writes when no usable window is given or the code works on whole days. 23:59 is
// not moved back, so the end and the actual end are equal.
const Json FULL_DAY = hours({2017, 1, 1, 0, 0}, {2017, 1, 1, 23, 59}, {2017, 1, 1, 23, 59});

// Expected entries: `base` with `more` on top; a discarded value means the key is absent.
Json entries(const Json& base, const Json& more = Json::object()) {
  Json all = base;
  for (const auto& [k, v] : more.items()) all[k] = v;
  return all;
}

// The actual end is a separate argument because it differs from the end for the adjusted hourly
// codes; for whole days and daily windows the two dates agree.
Json dates(const Json& start, const Json& end, const Json& actual) {
  return {{"start_date", start}, {"end_date", end}, {"actual_end_date", actual}};
}

struct PeriodCase {
  const char* name;
  const char* code;
  Json scale;
  std::string error;
  // Only the keys listed here are looked at, so a row can pass while other entries differ.
  Json written;
  // Compared line by line in order; an empty list demands that nothing was logged.
  std::vector<std::string> log;
};

// The codes fall into three groups. Whole-day codes cut both dates to 00:00 and overwrite the
// window with the full day. Window codes cut the dates too but keep the hours, with an actual end
// one minute earlier. Hourly codes keep the minutes of the dates and neither add nor change window
// entries.
TEST(CheckScaleSeason, PeriodsByCodeGroup) {
  // Also the expected result for the season "summer", whose stored times 10:00 and 18:00 are lost
  // when dates are cut to days.
  const Json june_aug = dates({2017, 6, 1, 0, 0}, {2017, 8, 31, 0, 0}, {2017, 8, 31, 0, 0});
  auto june_aug_with = [](const Json& more) { return period({2017, 6, 1, 0, 0}, {2017, 8, 31, 0, 0}, more); };
  // Hourly codes must not create window keys in a section that had none.
  const Json no_hours = {{"start_hour", ABSENT}, {"end_hour", ABSENT}, {"actual_end_hour", ABSENT}};
  // Length is measured on the adjusted end: from 2017-01-01 to midnight of 2018-01-01, SEHR ends
  // at 23:59 and passes while WAHR, unadjusted, is refused. Whole 2016 is refused because its
  // first and last day lie 365 days apart, against 364 in 2017. Order is tested after cutting, so
  // 10:00 to 08:00 on one day passes for SE and fails for SEHR. Window dates are normalised as
  // well: 2020-05-03 08:00 is stored as 2017-01-01 08:00.
  const PeriodCase cases[] = {
      {"whole days overwrite the window",
       plugin::SE,
       period({2017, 6, 1, 10, 0}, {2017, 8, 31, 18, 30}, window({2020, 5, 3, 8, 30}, {2020, 5, 3, 9, 0})),
       "",
       entries(june_aug, FULL_DAY),
       {"Period: 06-01 - 08-31 / 00:00 - 23:59"}},
      {"whole days from a season",
       plugin::WRF,
       {{"season", "summer"}},
       "",
       entries(june_aug, FULL_DAY),
       {"Period: 06-01 - 08-31 / 00:00 - 23:59"}},
      {"whole year",
       plugin::DA,
       period({2017, 1, 1, 0, 0}, {2017, 12, 31, 0, 0}),
       "",
       entries(dates({2017, 1, 1, 0, 0}, {2017, 12, 31, 0, 0}, {2017, 12, 31, 0, 0}), FULL_DAY),
       {"Period: 01-01 - 12-31 / 00:00 - 23:59"}},
      {"daily window",
       plugin::SEOCC,
       june_aug_with(window({2020, 5, 3, 8, 0}, {2017, 1, 1, 18, 0})),
       "",
       entries(june_aug, hours({2017, 1, 1, 8, 0}, {2017, 1, 1, 18, 0}, {2017, 1, 1, 17, 59})),
       {"Period: 06-01 - 08-31 / 08:00 - 17:59"}},
      {"daily window ending at midnight",
       plugin::WAOCC,
       june_aug_with(window({2017, 1, 1, 8, 0}, {2017, 1, 1, 0, 0})),
       "",
       entries(june_aug, hours({2017, 1, 1, 8, 0}, {2017, 1, 1, 0, 0}, {2016, 12, 31, 23, 59})),
       {"Period: 06-01 - 08-31 / 08:00 - 23:59"}},
      {"daily window to the last minute",
       plugin::WRFOCC,
       june_aug_with(window({2017, 1, 1, 8, 0}, {2017, 1, 1, 23, 59})),
       "",
       entries(june_aug, hours({2017, 1, 1, 8, 0}, {2017, 1, 1, 23, 59}, {2017, 1, 1, 23, 59})),
       {"Period: 06-01 - 08-31 / 08:00 - 23:59"}},
      {"daily window with a season",
       plugin::SECLEAROCC,
       entries({{"season", "summer"}}, window({2017, 1, 1, 9, 30}, {2017, 1, 1, 17, 0})),
       "",
       entries(june_aug, hours({2017, 1, 1, 9, 30}, {2017, 1, 1, 17, 0}, {2017, 1, 1, 16, 59})),
       {"Period: 06-01 - 08-31 / 09:30 - 16:59"}},
      {"daily window defaults",
       plugin::SEOCC,
       period({2017, 6, 1, 0, 0}, {2017, 8, 31, 0, 0}),
       "",
       entries(june_aug, FULL_DAY),
       {"Period: 06-01 - 08-31 / 00:00 - 23:59"}},
      {"daily window with no valid date",
       plugin::SEOCC,
       june_aug_with(window({2017, 0, 1, 8, 0}, {2017, 1, 1, 18, 0})),
       "",
       entries(june_aug, FULL_DAY),
       {"Warning: Wrong start and/or end time format.", "Period: 06-01 - 08-31 / 00:00 - 23:59"}},
      {"daily window too short",
       plugin::SEOCC,
       june_aug_with(window({2017, 1, 1, 8, 0}, {2017, 1, 1, 18})),
       "",
       entries(june_aug, FULL_DAY),
       {"Warning: Wrong start and/or end time format.", "Period: 06-01 - 08-31 / 00:00 - 23:59"}},
      {"hourly",
       plugin::SEHR,
       period({2017, 6, 21, 8, 0}, {2017, 6, 21, 18, 0}),
       "",
       entries(dates({2017, 6, 21, 8, 0}, {2017, 6, 21, 18, 0}, {2017, 6, 21, 17, 59}), no_hours),
       {"Period: 06-21 08:00 - 06-21 17:59"}},
      {"hourly keeps the window entries",
       plugin::S65,
       period({2017, 6, 21, 8, 0}, {2017, 6, 21, 18, 0}, window("any", 1)),
       "",
       entries(dates({2017, 6, 21, 8, 0}, {2017, 6, 21, 18, 0}, {2017, 6, 21, 17, 59}),
               {{"start_hour", "any"}, {"end_hour", 1}, {"actual_end_hour", ABSENT}}),
       {"Period: 06-21 08:00 - 06-21 17:59"}},
      {"hourly from a season",
       plugin::SECLEARHR,
       {{"season", "summer"}},
       "",
       dates({2017, 6, 1, 10, 0}, {2017, 8, 31, 18, 0}, {2017, 8, 31, 17, 59}),
       {"Period: 06-01 10:00 - 08-31 17:59"}},
      {"hourly, a year to the next midnight",
       plugin::SEHR,
       period({2017, 1, 1, 0, 0}, {2018, 1, 1, 0, 0}),
       "",
       dates({2017, 1, 1, 0, 0}, {2018, 1, 1, 0, 0}, {2017, 12, 31, 23, 59}),
       {"Period: 01-01 00:00 - 12-31 23:59"}},
      {"hourly without adjustment, a year to the next midnight",
       plugin::WAHR,
       period({2017, 1, 1, 0, 0}, {2018, 1, 1, 0, 0}),
       "KarvoException: Defined period longer than one year 2017-01-01 00:00:00 - 2018-01-01 00:00:00",
       {{"start_date", {2017, 1, 1, 0, 0}}, {"actual_end_date", ABSENT}},
       {}},
      {"hourly, first equals last",
       plugin::WRFHR,
       period({2017, 6, 21, 12, 0}, {2017, 6, 21, 12, 0}),
       "",
       dates({2017, 6, 21, 12, 0}, {2017, 6, 21, 12, 0}, {2017, 6, 21, 12, 0}),
       {"Period: 06-21 12:00 - 06-21 12:00"}},
      {"whole days, a year and a day",
       plugin::DA,
       period({2017, 1, 1, 0, 0}, {2018, 1, 1, 0, 0}),
       "KarvoException: Defined period longer than one year 2017-01-01 00:00:00 - 2018-01-01 00:00:00",
       entries({{"actual_end_date", ABSENT}}, FULL_DAY),
       {}},
      {"whole leap year",
       plugin::WA,
       period({2016, 1, 1, 0, 0}, {2016, 12, 31, 0, 0}),
       "KarvoException: Defined period longer than one year 2016-01-01 00:00:00 - 2016-12-31 00:00:00",
       {{"actual_end_date", ABSENT}},
       {}},
      {"reversed",
       plugin::SE,
       period({2017, 8, 31, 0, 0}, {2017, 6, 1, 0, 0}),
       "KarvoException: Can't run calculation 'start date' 2017-08-31 00:00:00 is after 'end date' 2017-06-01 "
       "00:00:00.",
       entries({{"start_date", {2017, 8, 31, 0, 0}}, {"actual_end_date", ABSENT}}, FULL_DAY),
       {}},
      {"reversed season",
       plugin::SECLEAR,
       {{"season", "winter"}},
       "KarvoException: Can't run calculation 'start date' 2017-12-21 00:00:00 is after 'end date' 2017-03-20 "
       "00:00:00.",
       {{"start_date", ABSENT}},
       {}},
      {"same day, later hour first, whole days",
       plugin::SE,
       period({2017, 6, 21, 10, 0}, {2017, 6, 21, 8, 0}),
       "",
       dates({2017, 6, 21, 0, 0}, {2017, 6, 21, 0, 0}, {2017, 6, 21, 0, 0}),
       {"Period: 06-21 - 06-21 / 00:00 - 23:59"}},
      {"same day, later hour first, daily window",
       plugin::SEOCC,
       period({2017, 6, 21, 10, 0}, {2017, 6, 21, 8, 0}),
       "",
       dates({2017, 6, 21, 0, 0}, {2017, 6, 21, 0, 0}, {2017, 6, 21, 0, 0}),
       {"Period: 06-21 - 06-21 / 00:00 - 23:59"}},
      {"same day, later hour first, hourly",
       plugin::SEHR,
       period({2017, 6, 21, 10, 0}, {2017, 6, 21, 8, 0}),
       "KarvoException: Can't run calculation 'start date' 2017-06-21 10:00:00 is after 'end date' 2017-06-21 "
       "08:00:00.",
       {{"start_date", {2017, 6, 21, 10, 0}}},
       {}},
      {"start of six elements",
       plugin::SE,
       period({2017, 6, 1, 0, 0, 99}, {2017, 8, 31, 0, 0}),
       "",
       june_aug,
       {"Period: 06-01 - 08-31 / 00:00 - 23:59"}},
      {"no season and no '-' record",
       plugin::SE,
       Json::object(),
       "KarvoException: season '-' not supported.",
       {{"start_date", ABSENT}},
       {}},
      {"a season written in capitals",
       plugin::SE,
       {{"season", "Period"}},
       "KarvoException: season 'Period' not supported.",
       {},
       {}},
      {"a date that is no list",
       plugin::SE,
       period("2017-06-01", {2017, 8, 31, 0, 0}),
       "KarvoException: Wrong 'start_date' value in scale section: '2017-06-01'. Expected a list [year, month, day, "
       "hour, minute] of whole numbers.",
       {{"start_date", "2017-06-01"}},
       {}},
      {"a window entry with a text",
       plugin::SEOCC,
       june_aug_with(window({2017, 1, 1, "8", 0}, {2017, 1, 1, 18, 0})),
       "KarvoException: Wrong 'start_hour' value in scale section: [2017, 1, 1, '8', 0]. Expected a list [year, "
       "month, day, hour, minute] of whole numbers.",
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The table is passed in for each row, so no row depends on the default seasons, and the
    // season "-" is certain to be unknown.
    auto ctx = readsetup_ctx(dir, c.code, {{"scale", c.scale}, {"fixed_period", SEASONS}});
    EXPECT_EQ(raised([&] { check_scale_season(ctx); }), c.error);
    const Json& scale = ctx["scale"];
    // A row with {} holds a null Json here, over which items() runs zero times, so such a row
    // tests only the error and the log.
    for (const auto& [key, expected] : c.written.items()) {
      SCOPED_TRACE(key);
      if (expected.is_discarded()) {
        EXPECT_FALSE(scale.contains(key));
      } else {
        // A missing key yields null and shows up as a mismatch with the expected value instead of
        // ending the test with an exception.
        EXPECT_EQ(scale.value(key, Json()), expected);
      }
    }
    EXPECT_THAT(log_lines(ctx), ElementsAreArray(c.log));
  }
}

// One unreadable date is enough to drop both: a bad start also discards a good end, and the
// default year is used with a warning. Leaving both dates out gives the same year without the
// warning. The expected values come from the plugin constants, so the test follows them if they
// change.
TEST(CheckScaleSeason, UnreadableDatesFallBackToTheYear) {
  const Json start_default = plugin::START_DATE_DEFAULT;
  const Json end_default = plugin::END_DATE_DEFAULT;
  const DateTime first = utils::list_to_datetime(start_default);
  const DateTime last = utils::list_to_datetime(end_default);
  // WA works on whole days, so the defaults are expected with their times cut to 00:00.
  const Json start_day = utils::datetime_to_list(DateTime(first.year(), first.month(), first.day()));
  const Json end_day = utils::datetime_to_list(DateTime(last.year(), last.month(), last.day()));
  const std::string period_line = "Period: " + md(first) + " - " + md(last) + " / 00:00 - 23:59";
  const char* warning = "Warning: Wrong start and/or end date format. Default 'year' period will be used.";

  struct Case {
    const char* name;
    Json scale;
    bool warned;
  };
  // Three ways for a list to be unreadable: a day the calendar lacks, fewer than five elements,
  // and an hour beyond 23.
  const Case cases[] = {
      {"no dates", {{"season", "period"}}, false},
      {"30 February", period({2017, 2, 30, 0, 0}, {2017, 8, 31, 0, 0}), true},
      {"start of four elements", period({2017, 6, 1, 0}, {2017, 8, 31, 0, 0}), true},
      {"end with hour 24", period({2017, 6, 1, 0, 0}, {2017, 8, 31, 24, 0}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto ctx = readsetup_ctx(dir, plugin::WA, {{"scale", c.scale}});
    check_scale_season(ctx);
    EXPECT_EQ(ctx["scale"]["start_date"], start_day);
    EXPECT_EQ(ctx["scale"]["end_date"], end_day);
    EXPECT_EQ(ctx["scale"]["actual_end_date"], end_day);
    if (c.warned) {
      EXPECT_THAT(log_lines(ctx), ElementsAre(warning, period_line));
    } else {
      EXPECT_THAT(log_lines(ctx), ElementsAre(period_line));
    }
  }

  // The hourly form keeps the default moments to the minute.
  TempDir dir;
  // The start has only four elements, so the defaults apply here as well, but an hourly code does
  // not cut them to days and the constants must come back unchanged.
  auto ctx = readsetup_ctx(dir, plugin::WAHR, {{"scale", period({2017, 6, 1, 0}, {2017, 8, 31, 0, 0})}});
  check_scale_season(ctx);
  EXPECT_EQ(ctx["scale"]["start_date"], start_default);
  EXPECT_EQ(ctx["scale"]["end_date"], end_default);
}

// The window is settled before the period. Hour 25 makes it unreadable, so the full day is written
// and the warning logged, and only then does the reversed winter season raise.
TEST(CheckScaleSeason, FailureKeepsTheFallbacksWritten) {
  TempDir dir;
  Json scale = entries({{"season", "winter"}}, window({2017, 1, 1, 25, 0}, {2017, 1, 1, 18, 0}));
  auto ctx = readsetup_ctx(dir, plugin::SEOCC, {{"scale", scale}, {"fixed_period", SEASONS}});
  EXPECT_THAT(raised([&] { check_scale_season(ctx); }), StartsWith("KarvoException: Can't run calculation"));
  // Compares the whole section, which also proves that no dates of the season were written before
  // the failure.
  EXPECT_EQ(ctx["scale"], entries(scale, FULL_DAY));
  EXPECT_THAT(log_lines(ctx), ElementsAre("Warning: Wrong start and/or end time format."));
}

// A section without a season is looked up under the id "-". That works only if the table has such
// a record; the row without one above ends in "not supported".
TEST(CheckScaleSeason, DashSeasonOfTheTable) {
  TempDir dir;
  const Json table = Json::parse(R"([{"id": "-", "start": [2017, 3, 1, 0, 0], "end": [2017, 3, 31, 0, 0]}])");
  auto ctx = readsetup_ctx(dir, plugin::SE, {{"scale", Json::object()}, {"fixed_period", table}});
  check_scale_season(ctx);
  EXPECT_THAT(log_lines(ctx), ElementsAre("Period: 03-01 - 03-31 / 00:00 - 23:59"));
}

// The end stays stored as the section gave it and the adjusted one goes elsewhere, which makes the
// check repeatable. If 17:59 were written back as end_hour, a second run would move it on to
// 17:58.
TEST(CheckScaleSeason, SecondRunWritesTheSame) {
  // One code for each group: daily window, hourly, whole days.
  for (const char* code : {plugin::SEOCC, plugin::SEHR, plugin::DA}) {
    TempDir dir;
    auto ctx = readsetup_ctx(
        dir, code,
        {{"scale", period({2017, 6, 1, 8, 0}, {2017, 8, 31, 18, 0}, window({2017, 1, 1, 8, 0}, {2017, 1, 1, 18, 0}))}});
    check_scale_season(ctx);
    // A copy, not a reference, because the next call writes into the same section.
    const Json once = ctx["scale"];
    check_scale_season(ctx);
    EXPECT_EQ(ctx["scale"], once) << code;
    const auto lines = log_lines(ctx);
    // Must stop the test on failure, as both lines are indexed next.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], lines[1]);
  }
}

// The start date is 30 February, which would bring a warning and the default year in
// check_scale_season. The complex form does not interpret the dates, so the section must come back
// identical with a single line in the log.
TEST(CheckComplexSeason, LogsOnly) {
  TempDir dir;
  const Json scale = period({2017, 2, 30, 0, 0}, {2017, 8, 31, 0, 0});
  auto ctx = readsetup_ctx(dir, plugin::WACOM, {{"scale", scale}});
  check_complex_season(ctx);
  EXPECT_EQ(ctx["scale"], scale);
  EXPECT_THAT(log_lines(ctx), ElementsAre("Period: see preferences for complex period definition"));
}


}  // namespace
}  // namespace karvo::dizuruvi_davudurare
