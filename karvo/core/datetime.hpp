// Civil date-times and durations with the behaviour of the original's datetime values:
// validated construction, comparison, differences and shifts by durations.
#pragma once

#include <cstdint>
#include <string>

namespace karvo::core {

// A duration in whole seconds (the system never needs finer steps).
struct TimeDelta {
  std::int64_t seconds = 0;

  static TimeDelta from_minutes(std::int64_t m) { return {m * 60}; }
  static TimeDelta from_hours(std::int64_t h) { return {h * 3600}; }
  static TimeDelta from_days(std::int64_t d) { return {d * 86400}; }
  double total_seconds() const { return static_cast<double>(seconds); }
  std::int64_t days() const;  // whole days, rounded towards minus infinity

  auto operator<=>(const TimeDelta&) const = default;
  TimeDelta operator+(TimeDelta o) const { return {seconds + o.seconds}; }
  TimeDelta operator-(TimeDelta o) const { return {seconds - o.seconds}; }
  TimeDelta operator*(std::int64_t k) const { return {seconds * k}; }
};

// A date and time of day without a time zone. Construction validates like the original:
// a year outside 1..9999, a month outside 1..12, a day the month lacks, an hour outside
// 0..23, a minute or second outside 0..59 raise ValueError.
class DateTime {
public:
  DateTime() = default;
  DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

  int year() const { return year_; }
  int month() const { return month_; }
  int day() const { return day_; }
  int hour() const { return hour_; }
  int minute() const { return minute_; }
  int second() const { return second_; }

  // Day of the year, 1 for 1 January.
  int day_of_year() const;
  // Monday 0 … Sunday 6.
  int weekday() const;
  // The same moment with other fields (ValueError when the result is no valid date).
  DateTime replace_year(int year) const;
  // "YYYY-MM-DD HH:MM:SS"
  std::string iso() const;
  // Seconds since 0001-01-01 00:00:00.
  std::int64_t ordinal_seconds() const;
  static DateTime from_ordinal_seconds(std::int64_t s);

  auto operator<=>(const DateTime& o) const { return ordinal_seconds() <=> o.ordinal_seconds(); }
  bool operator==(const DateTime& o) const { return ordinal_seconds() == o.ordinal_seconds(); }
  DateTime operator+(TimeDelta d) const { return from_ordinal_seconds(ordinal_seconds() + d.seconds); }
  DateTime operator-(TimeDelta d) const { return from_ordinal_seconds(ordinal_seconds() - d.seconds); }
  TimeDelta operator-(const DateTime& o) const { return {ordinal_seconds() - o.ordinal_seconds()}; }

private:
  int year_ = 1, month_ = 1, day_ = 1, hour_ = 0, minute_ = 0, second_ = 0;
};

bool is_leap_year(int year);
int days_in_month(int year, int month);

}  // namespace karvo::core
