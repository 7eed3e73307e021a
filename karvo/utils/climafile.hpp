// The weather record of a run: the site and one row per time step, filled from an EPW
// weather file (whole, or kept to a period, a daily window or a schedule) or with synthetic
// clear-sky moments; written as a WEA weather file (ISO 8859-1) and as the full climate
// record (each moment with the sun's altitude and azimuth) that the calculations read back.
#pragma once

#include <cstdint>
#include <functional>
#include <iostream>
#include <ranges>
#include <string>
#include <vector>

#include "karvo/core/datetime.hpp"
#include "karvo/core/pyvalue.hpp"

namespace karvo::utils {

using core::Json;

// An angle in radians folded into [-pi, pi]; pi and -pi stay as they are.
double pi_range(double alpha);

// One moment of the full climate record.
struct FullLine {
  int month = 0;
  int day = 0;
  double hour = 0.0;         // decimal hour, standard time
  double altitude = 0.0;     // radians
  double azimuth = 0.0;      // radians in [-pi, pi], turned by the north angle
  std::int64_t direct = 0;   // direct normal irradiance, W/m2
  std::int64_t diffuse = 0;  // diffuse horizontal irradiance, W/m2
  bool operator==(const FullLine&) const = default;
};

// One weather row: a moment with its irradiances and, once computed, the sun's angles.
struct WLine {
  WLine(int month, int day, double hour, std::int64_t direct, std::int64_t diffuse)
      : month(month), day(day), hour(hour), direct(direct), diffuse(diffuse) {}

  // "month day hour direct diffuse\n", the hour with three decimals.
  std::string wea_str() const;
  FullLine full_line() const { return {month, day, hour, altitude, azimuth, direct, diffuse}; }

  int month;
  int day;
  double hour;  // EPW: end of the hour (1 to 24); WEA and clear sky: the moment itself
  std::int64_t direct;
  std::int64_t diffuse;
  double altitude = 0.0;
  double azimuth = 0.0;
};

// Predicate of the EPW readers on (month, day, EPW hour).
using EpwFilter = std::function<bool(int month, int day, double hour)>;

// The EPW mark of a missing value in the radiation fields.
inline constexpr std::int64_t EPW_MISSING = 9999;
// The most that reaches the ground, W/m2: the sun's normal irradiance above the atmosphere at
// its nearest (1412, rounded up) for the direct normal radiation, and the physically possible
// limits of the diffuse (0.95 S + 50) and global (1.5 S + 100) horizontal radiation with the
// sun at the zenith, S = 1420.
inline constexpr std::int64_t MAX_DIRECT_NORMAL = 1420;
inline constexpr std::int64_t MAX_DIFFUSE_HORIZONTAL = 1399;
inline constexpr std::int64_t MAX_GLOBAL_HORIZONTAL = 2230;

class Weather {
 public:
  // --- record and WEA file ---

  // Longitude to west positive and every hour to the middle of its hour (EPW -> WEA).
  void convert_to_wea();
  // "45.72 N  -5.08 W  TZ -15.00 W"
  std::string location_string() const;
  // The six header lines of a WEA file.
  std::string wea_header() const;
  // The WEA data lines of the rows, in row order, made one at a time.
  auto wea_str() const {
    return lines | std::views::transform([](const WLine& line) { return line.wea_str(); });
  }
  // Writes the WEA file in ISO 8859-1 ("?" for characters it cannot hold). OSError on failure.
  void dump_wea(const std::string& path) const;

  // --- full climate record ---

  std::vector<FullLine> full_lines() const;
  // Computes the sun's angles of every row for this site (longitude west positive, tz in
  // hours east), turns the azimuths by the north angle and stores the rows at `path`.
  void dump_full_climate(const std::string& path, double north_angle_deg = 0.0);

  // --- EPW reading ---

  // Site from the LOCATION line (after a UTF-8 byte-order mark, when the file has one); one row
  // per data line that does not repeat the time of the line before it and that `filter`
  // accepts. The header is the lines before the first data line (one whose field 0 is a year);
  // blank lines after the first line, and lines of nothing but commas and white space (the empty
  // rows of a spreadsheet's used range), are skipped wherever they stand; a DOS end-of-file byte
  // (0x1A) that ends a line is read past when only such lines follow it (ValueError, naming the
  // line, for one that does not). Rows are appended. KarvoException for a
  // missing file or one that does not start with a LOCATION line. ValueError, naming the file,
  // line and field, for a line after the header that is no data line (no year, fewer than 16
  // fields), a month, day, hour or radiation that is no finite number, a month, day or hour
  // (whole, 1 to 24) that is no moment of the calendar (29 February counts as one), and, in the
  // rows kept, a radiation below 0, above what reaches the ground or the mark EPW_MISSING
  // (the global radiation, which no calculation reads, may be missing or no number).
  void parse_epw(const std::string& path, const EpwFilter& filter = nullptr);
  // The period readers below add to `reading_warnings` a line for the hours of their period
  // that the file lacks, holds twice or holds out of the calendar's order.

  // Hours from the moment `start` to the moment `end` (date lists; the year is not read);
  // an end before the start in the calendar is a period over the year end.
  void parse_epw_filtering_no_occ(const std::string& path, const Json& start, const Json& end);
  // Hours of the days from `start` to `end` within the daily window from `start_h` to `end_h`.
  void parse_epw_filtering_occ(const std::string& path, const Json& start, const Json& end, const Json& start_h,
                               const Json& end_h);
  // One daily-window reading per schedule row [m0, d0, m1, d1, h0, min0, h1, min1].
  void parse_epw_filtering_complex(const std::string& path, const Json& schedule);
  // Summary of the record, for developers.
  void print_check(std::ostream& out = std::cout) const;
  // Reads the EPW file into a new record and prints the reading time and the summary.
  static void info_test(const std::string& path, std::ostream& out = std::cout);

  // --- clear-sky moments (rows of 200 W/m2 direct and diffuse, in WEA form) ---

  // Every day from day0 to day1 within the daily window hour0 to hour1, one row per step.
  void gen_clear_sky_occupancy(double time_step, const Json& day0, const Json& day1, const Json& hour0,
                               const Json& hour1);
  // gen_clear_sky_occupancy once per schedule row (days taken in 2017), all into `lines`.
  void gen_clear_sky_occupancy_complex(double time_step, const Json& schedule);
  // Every step from the moment `start` to the moment `end`.
  void gen_clear_sky_no_occ(double time_step, const Json& start, const Json& end);

  std::string location;    // site name (UTF-8)
  double latitude = 0.0;   // degrees, north positive
  double longitude = 0.0;  // degrees; east positive as read, west positive after convert_to_wea
  // Hours east of UTC: a number, the integer 0 until a file sets it. The WEA texts keep the
  // difference: an integer 0 prints as 0.00, a real 0.0 as -0.00 once multiplied by -15.
  Json tz = 0;
  std::vector<WLine> lines;
  // What the filtered readings found amiss in the hours of their period, one text each.
  std::vector<std::string> reading_warnings;

 private:
  void append_moments(const core::DateTime& base, std::int64_t nb_moments, double time_step);
  void append_occupancy_days(double time_step, const Json& day0, const Json& day1, const Json& hour0,
                             const Json& hour1);
};

// Reads back a file written by dump_full_climate. ValueError when the file is not a weather
// record of this version or its length does not match its row count; OSError when unreadable.
std::vector<FullLine> load_full_climate(const std::string& path);

}  // namespace karvo::utils
