/*
 * Checks calendar arithmetic without time zones: which field values are accepted, day of year and
 * weekday, shifts by seconds, differences, and the limits of years 1 to 9999. Most tests walk a
 * table of cases and go on after a mismatch, so one run shows each wrong row. The helpers turn six
 * integers into a DateTime and back, which lets a shifted date be compared field by field with its
 * table row.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "karvo/core/datetime.hpp"
#include "karvo/core/errors.hpp"

// Expected values and messages come from Python's datetime module.

namespace karvo::core {
namespace {

using Fields = std::array<int, 6>;  // year, month, day, hour, minute, second

DateTime make(const Fields& f) { return DateTime(f[0], f[1], f[2], f[3], f[4], f[5]); }

Fields fields(const DateTime& d) { return {d.year(), d.month(), d.day(), d.hour(), d.minute(), d.second()}; }

TEST(DateTime, ValidationNamesTheFirstWrongField) {
  // Fields are checked from the year down and the first wrong one is reported: the last row has a
  // bad month, day and hour, yet the message names the month. The February rows cover a common
  // year, a leap year and 1900, which is divisible by 100 but not by 400.
  const std::vector<std::pair<Fields, std::string>> cases = {
      {{0, 1, 1, 0, 0, 0}, "year 0 is out of range"},
      {{10000, 1, 1, 0, 0, 0}, "year 10000 is out of range"},
      {{2017, 0, 1, 0, 0, 0}, "month must be in 1..12"},
      {{2017, 13, 1, 0, 0, 0}, "month must be in 1..12"},
      {{2017, 2, 29, 0, 0, 0}, "day is out of range for month"},
      {{2016, 2, 30, 0, 0, 0}, "day is out of range for month"},
      {{1900, 2, 29, 0, 0, 0}, "day is out of range for month"},
      {{2017, 4, 31, 0, 0, 0}, "day is out of range for month"},
      {{2017, 1, 0, 0, 0, 0}, "day is out of range for month"},
      {{2017, 1, 1, 24, 0, 0}, "hour must be in 0..23"},
      {{2017, 1, 1, -1, 0, 0}, "hour must be in 0..23"},
      {{2017, 1, 1, 0, 60, 0}, "minute must be in 0..59"},
      {{2017, 1, 1, 0, 0, 60}, "second must be in 0..59"},
      {{2017, 13, 32, 25, 0, 0}, "month must be in 1..12"},
  };
  for (const auto& [f, message] : cases) {
    try {
      make(f);
      ADD_FAILURE() << "accepted " << f[0] << "-" << f[1] << "-" << f[2] << " " << f[3] << ":" << f[4] << ":" << f[5];
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  EXPECT_NO_THROW(DateTime(2016, 2, 29, 23, 59, 59));
  // 2000 is divisible by 400, so it has a 29 February although 1900 has none.
  EXPECT_NO_THROW(DateTime(2000, 2, 29));
}

TEST(DateTime, DayOfYearAndWeekday) {
  struct Case {
    std::array<int, 3> date;
    int day_of_year;
    int weekday;  // Monday 0
  };
  // The days around the end of February show the leap shift: 1 March is day 31 + 28 + 1 = 60 in
  // 2017 and day 61 in 2016. The first and last dates of the calendar are included.
  const std::vector<Case> cases = {
      {{2017, 1, 1}, 1, 6},  {{2017, 12, 31}, 365, 6}, {{2016, 12, 31}, 366, 5}, {{2016, 2, 29}, 60, 0},
      {{2016, 3, 1}, 61, 1}, {{2017, 3, 1}, 60, 2},    {{2000, 12, 31}, 366, 6}, {{1900, 12, 31}, 365, 0},
      {{1, 1, 1}, 1, 0},     {{9999, 12, 31}, 365, 4}, {{2017, 6, 21}, 172, 2},  {{2024, 7, 14}, 196, 6},
  };
  for (const Case& c : cases) {
    const DateTime d(c.date[0], c.date[1], c.date[2]);
    EXPECT_EQ(d.day_of_year(), c.day_of_year) << d.iso();
    EXPECT_EQ(d.weekday(), c.weekday) << d.iso();
  }
}

TEST(DateTime, ShiftsAcrossMonthYearEndsAndLeapDays) {
  struct Case {
    Fields start;
    std::int64_t seconds;
    Fields expected;
  };
  // The large steps are whole days or just short of them: 2419200 s is 28 days, 31622400 s the 366
  // days of 2016, and 31535940 s is 365 days less one minute. One day after 28 February 2100 is 1
  // March, as 2100 is no leap year.
  const std::vector<Case> cases = {
      {{2017, 12, 31, 23, 59, 0}, 60, {2018, 1, 1, 0, 0, 0}},
      {{2017, 1, 1, 0, 0, 0}, -60, {2016, 12, 31, 23, 59, 0}},
      {{2016, 2, 28, 23, 59, 0}, 60, {2016, 2, 29, 0, 0, 0}},
      {{2016, 3, 1, 0, 0, 0}, -60, {2016, 2, 29, 23, 59, 0}},
      {{2017, 3, 1, 0, 0, 0}, -60, {2017, 2, 28, 23, 59, 0}},
      {{2016, 2, 28, 12, 0, 0}, 86400, {2016, 2, 29, 12, 0, 0}},
      {{2000, 2, 28, 0, 0, 0}, 86400, {2000, 2, 29, 0, 0, 0}},
      {{2100, 2, 28, 0, 0, 0}, 86400, {2100, 3, 1, 0, 0, 0}},
      {{2017, 1, 31, 0, 0, 0}, 2419200, {2017, 2, 28, 0, 0, 0}},
      {{2017, 6, 30, 18, 0, 0}, -60, {2017, 6, 30, 17, 59, 0}},
      {{2016, 1, 1, 0, 0, 0}, 31622400, {2017, 1, 1, 0, 0, 0}},
      {{2017, 1, 1, 0, 0, 0}, 31535940, {2017, 12, 31, 23, 59, 0}},
      {{2020, 12, 31, 23, 59, 59}, 1, {2021, 1, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const DateTime start = make(c.start);
    EXPECT_EQ(fields(start + TimeDelta{c.seconds}), c.expected) << start.iso() << " + " << c.seconds;
    // Each row is also run backwards, so subtraction is covered too, with negative amounts among
    // them.
    EXPECT_EQ(fields(make(c.expected) - TimeDelta{c.seconds}), c.start) << start.iso() << " + " << c.seconds;
  }
}

TEST(DateTime, DifferencesAndWholeDaysRoundDown) {
  struct Case {
    Fields a, b;
    std::int64_t seconds;
    std::int64_t days;
  };
  // Whole days round towards minus infinity: -60 s is -1 day, where plain integer division would
  // give 0. One minute short of 366 days counts as 365.
  const std::vector<Case> cases = {
      {{2018, 1, 1, 0, 0, 0}, {2017, 1, 1, 0, 0, 0}, 31536000, 365},
      {{2017, 12, 31, 23, 0, 0}, {2017, 1, 1, 0, 0, 0}, 31532400, 364},
      {{2017, 1, 1, 0, 0, 0}, {2017, 1, 1, 0, 1, 0}, -60, -1},
      {{2017, 1, 1, 0, 0, 0}, {2016, 1, 1, 0, 0, 0}, 31622400, 366},
      {{2016, 12, 31, 23, 59, 0}, {2016, 1, 1, 0, 0, 0}, 31622340, 365},
  };
  for (const Case& c : cases) {
    const TimeDelta d = make(c.a) - make(c.b);
    EXPECT_EQ(d.seconds, c.seconds) << make(c.a).iso() << " - " << make(c.b).iso();
    EXPECT_EQ(d.days(), c.days) << make(c.a).iso() << " - " << make(c.b).iso();
  }
  // 86400 + 7200 - 180 = 93420 seconds.
  EXPECT_EQ(TimeDelta::from_days(1) + TimeDelta::from_hours(2) - TimeDelta::from_minutes(3), TimeDelta{93420});
}

TEST(DateTime, ComparisonReplaceYearAndText) {
  EXPECT_LT(DateTime(2017, 6, 21, 8, 0), DateTime(2017, 6, 21, 8, 1));
  EXPECT_EQ(DateTime(2017, 6, 21), DateTime(2017, 6, 21, 0, 0, 0));
  EXPECT_EQ(DateTime(2020, 5, 3, 8, 30).replace_year(2017), DateTime(2017, 5, 3, 8, 30));
  // 29 February has no counterpart in 2017, and the call throws instead of moving to a
  // neighbouring day.
  EXPECT_THROW(DateTime(2016, 2, 29).replace_year(2017), ValueError);
  EXPECT_EQ(DateTime(2017, 6, 21, 8, 5, 3).iso(), "2017-06-21 08:05:03");
  EXPECT_EQ(DateTime(7, 6, 21).iso(), "0007-06-21 00:00:00");
}

TEST(DateTime, ShiftsBeyondTheCalendarOverflow) {
  EXPECT_THROW(DateTime(9999, 12, 31, 23, 59) + TimeDelta::from_minutes(1), OverflowError);
  EXPECT_THROW(DateTime(1, 1, 1) - TimeDelta::from_minutes(1), OverflowError);
  // The last minute of the calendar can still be reached, so the overflow check must not fire one
  // step early.
  EXPECT_EQ(fields(DateTime(9999, 12, 31, 23, 58) + TimeDelta::from_minutes(1)), (Fields{9999, 12, 31, 23, 59, 0}));
}

}  // namespace
}  // namespace karvo::core
