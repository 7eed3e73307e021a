/*
 * Computes the sun's altitude and azimuth from closed formulas. calculate runs the steps in a
 * fixed order, since they pass values through members: the day number, the declination taken from
 * it, the time angle, for which clock time needs the day and the stored shift, and last the two
 * angles. A later step called alone uses whatever jdate and sdec were left before.
 */
#include "karvo/utils/sun.hpp"

#include <cmath>
#include <iostream>
#include <numbers>
#include <string>

#include "karvo/core/errors.hpp"

namespace karvo::utils {

namespace {

constexpr double PI = std::numbers::pi;

// Days before the first of each month in a year of 365 days.
constexpr int MONTH_TABLE[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Runs `body`; an error is reported on the error stream as ignored and `fallback` returned,
// so that a computing step never passes an error to its caller.
template <class T, class Body>
T ignoring_errors(const char* operation, T fallback, Body&& body) {
  // The guards nest: an error inside a step ends in that step's own fallback, and the guard around
  // calculate does not see it.
  try {
    return body();
  } catch (const core::Error& e) {
    std::cerr << "Exception ignored in Sun." << operation << ": " << e.kind() << ": " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "Exception ignored in Sun." << operation << ": " << e.what() << "\n";
  }
  return fallback;
}

}  // namespace

// For 9 degrees east in zone +1 the shift is -0.6 + 1 = 0.4, the hours solar time lags the clock
// before the seasonal terms.
Sun::Sun(double latitude_deg, double longitude, double tz) : latitude(rad(latitude_deg)), shift(longitude / 15 + tz) {}

double Sun::rad(double x) const { return x * PI / 180; }

double Sun::deg(double x) const { return x / PI * 180; }

bool Sun::calculate(int month, int day, double hour, bool solar_time) {
  return ignoring_errors("calculate", false, [&] {
    jdate = julian_date(month, day);
    sdec = solar_declination();
    double t = solar_time ? hour * PI / 12 : (solar_time_adj() + hour) * PI / 12;
    altitude = calc_altitude(t);
    azimuth = calc_azimuth(t);
    return true;
  });
}

int Sun::julian_date(int month, int day) {
  return ignoring_errors("julian_date", 0, [&] {
    // Months 0 to -11 read the table from its end.
    int index = month - 1;
    // Month 0 becomes index 11, December, and -11 becomes 0, January; -12 ends at -1 and is
    // refused.
    if (index < 0) index += 12;
    if (index < 0 || index >= 12) {
      throw core::IndexError("month " + std::to_string(month) + " has no entry in the month table (1 to 12)");
    }
    return MONTH_TABLE[index] + day;
  });
}

double Sun::solar_time_adj() {
  return ignoring_errors("solar_time_adj", 0.0, [&] {
    double a = (4 * PI / 373) * (jdate - 80);
    double b = (2 * PI / 355) * (jdate - 8);
    return 0.170 * std::sin(a) - 0.129 * std::sin(b) - shift;
  });
}

double Sun::solar_declination() {
  return ignoring_errors("solar_declination", 0.0, [&] { return 0.4093 * std::sin((2 * PI / 368) * (jdate - 81)); });
}

double Sun::calc_azimuth(double t) {
  return ignoring_errors("calc_azimuth", 0.0, [&] {
    // atan2 keeps the quadrant: at declination 0 and 18 h solar time its arguments are -1 and 0,
    // and the negated result is pi / 2, west.
    return -std::atan2(std::cos(sdec) * std::sin(t),
                       -std::cos(latitude) * std::sin(sdec) - std::sin(latitude) * std::cos(sdec) * std::cos(t));
  });
}

double Sun::calc_altitude(double t) {
  return ignoring_errors("calc_altitude", 0.0, [&] {
    return std::asin(std::sin(latitude) * std::sin(sdec) - std::cos(latitude) * std::cos(sdec) * std::cos(t));
  });
}

}  // namespace karvo::utils
