/*
 * Maps civil dates to a count of days or seconds since 0001-01-01 and back. The header's
 * comparisons and shifts work on that count, so month lengths and leap years matter only in the
 * two conversions. A shifted date is rebuilt through the validating constructor.
 */
#include "karvo/core/datetime.hpp"

#include <cstdio>

#include "karvo/core/errors.hpp"
#include "karvo/core/pyvalue.hpp"

namespace karvo::core {

namespace {

// Days since 0001-01-01 for a valid civil date (proleptic Gregorian calendar).
std::int64_t days_before(int year, int month, int day) {
  static const int before_month[] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // Whole years before this one give 365 days each plus their leap days. For 2024-03-01, 2023
  // years give 738885 days, and January to February 60 with the leap day, so the result is 738945.
  std::int64_t y = year - 1;
  std::int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  days += before_month[month] + (month > 2 && is_leap_year(year) ? 1 : 0);
  return days + day - 1;
}

}  // namespace

// Plain division would round towards zero: -1 second must give -1 day, not 0.
std::int64_t TimeDelta::days() const { return floor_div(seconds, std::int64_t{86400}); }

bool is_leap_year(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int days_in_month(int year, int month) {
  static const int lengths[] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : lengths[month];
}

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second)
    : year_(year), month_(month), day_(day), hour_(hour), minute_(minute), second_(second) {
  if (year < 1 || year > 9999) throw ValueError("year " + std::to_string(year) + " is out of range");
  if (month < 1 || month > 12) throw ValueError("month must be in 1..12");
  // The month is checked before this line because `days_in_month` uses it as an unchecked table
  // index.
  if (day < 1 || day > days_in_month(year, month)) throw ValueError("day is out of range for month");
  if (hour < 0 || hour > 23) throw ValueError("hour must be in 0..23");
  if (minute < 0 || minute > 59) throw ValueError("minute must be in 0..59");
  if (second < 0 || second > 59) throw ValueError("second must be in 0..59");
}

int DateTime::day_of_year() const {
  return static_cast<int>(days_before(year_, month_, day_) - days_before(year_, 1, 1)) + 1;
}

// Day 0, 0001-01-01, is a Monday, so the remainder needs no shift.
int DateTime::weekday() const { return static_cast<int>(days_before(year_, month_, day_) % 7); }

// 29 February moved to a common year throws ValueError; the day is not adjusted.
DateTime DateTime::replace_year(int year) const { return DateTime(year, month_, day_, hour_, minute_, second_); }

std::string DateTime::iso() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year_, month_, day_, hour_, minute_, second_);
  return buf;
}

std::int64_t DateTime::ordinal_seconds() const {
  return days_before(year_, month_, day_) * 86400 + hour_ * 3600 + minute_ * 60 + second_;
}

DateTime DateTime::from_ordinal_seconds(std::int64_t s) {
  if (s < 0) throw OverflowError("date value out of range");
  std::int64_t days = s / 86400;
  std::int64_t rest = s % 86400;
  // Civil date from a day count (after Howard Hinnant's algorithm, shifted to 0001-01-01).
  std::int64_t z = days + 306;  // 0001-01-01 is day 306 after 0000-03-01
  // Years are counted from 1 March here, which puts the leap day last; 146097 days make 400 years.
  // Day 738945 gives z = 739251, era 5, doe 8766, yoe 24 and doy 0: 1 March 2024.
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  // The last term keeps the final day of an era, doe 146096, in year 399 instead of 400.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // March to July, like August to December, has 153 days, hence the 153/5 slope; `mp` is 0 for
  // March.
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year but belong to the next civil one.
  if (m <= 2) ++y;
  // Tested before the casts to int below, which a huge count would not fit.
  if (y > 9999) throw OverflowError("date value out of range");
  return DateTime(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d), static_cast<int>(rest / 3600),
                  static_cast<int>(rest % 3600 / 60), static_cast<int>(rest % 60));
}

}  // namespace karvo::core
