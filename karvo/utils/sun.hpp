// Sun position: the solar altitude and azimuth for a site (latitude, longitude, time zone) at
// a month, day and hour of a 365-day year, with Radiance's formulas and conventions:
// longitude positive toward the west, angles in radians, azimuth 0 toward south and positive
// toward the west.
#pragma once

namespace karvo::utils {

class Sun {
 public:
  // latitude: degrees, north positive; longitude: degrees, WEST positive (flip the sign of an
  // EPW longitude first); tz: hours east of UTC (+1 for Central European standard time).
  // The constructor converts the latitude with Sun::rad: a derived class's `rad` is not yet
  // in place while the base is being built.
  Sun(double latitude, double longitude, double tz);
  virtual ~Sun() = default;
  Sun(const Sun&) = default;
  Sun& operator=(const Sun&) = default;

  virtual double rad(double x) const;
  virtual double deg(double x) const;
  // Sets jdate, sdec, altitude and azimuth for the moment; `hour` is clock time of the time
  // zone unless `solar_time` is set. True, unless one of its own steps failed.
  virtual bool calculate(int month, int day, double hour, bool solar_time = false);
  // Day number in a 365-day year (29 February counts as 1 March). Months -11 to 0 count from
  // the end of the month table; any other month outside 1 to 12 is reported and gives 0.
  virtual int julian_date(int month, int day);
  // Hours to add to standard time for local solar time, for the stored jdate and shift.
  virtual double solar_time_adj();
  // Declination in radians for the stored jdate.
  virtual double solar_declination();
  // Azimuth and altitude in radians at the solar time angle t (0 at solar midnight, pi at noon).
  virtual double calc_azimuth(double t);
  virtual double calc_altitude(double t);

  double latitude = 0.0;  // radians
  double sdec = 0.0;      // solar declination, radians
  double shift = 0.0;     // longitude / 15 + tz, hours
  double altitude = 0.0;  // radians, above the horizon positive
  double azimuth = 0.0;   // radians in [-pi, pi], 0 south, positive west
  int jdate = 0;          // day number 1 to 365
};

}  // namespace karvo::utils
