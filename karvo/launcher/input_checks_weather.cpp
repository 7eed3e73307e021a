// The weather rows of the run's period checked before the run (see input_checks.hpp).
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <filesystem>

#include "karvo/core/jsonwrite.hpp"
#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"
#include "karvo/dizuruvi_davudurare/readsetup.hpp"
#include "karvo/launcher/daylight_autonomy.hpp"
#include "karvo/launcher/input_checks.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/climafile.hpp"
#include "karvo/utils/misckit.hpp"

namespace karvo::launcher {

using core::Json;

// ---- weather rows

namespace {

// The run's period as the scale section or the schedule gives it, for the messages.
std::string period_text(const utils::Ctx& ctx) {
  using namespace plugin;
  const Json code = ctx.calcul();
  if (plugin::is_one_of(code, {SECOM, WACOM, WRFCOM}))
    return std::string("the schedule of the preference ") + dizuruvi_davudurare::SCHEDULE_PREF;
  const Json& scale = ctx.at("scale");
  const auto at = [&](const char* key) { return utils::list_to_datetime(scale.at(key)); };
  if (plugin::is_one_of(code, {SEHR, WAHR, WRFHR}))
    return "the period of the scale section, " + dizuruvi_davudurare::mdhm(at("start_date")) + " - " +
           dizuruvi_davudurare::mdhm(at("actual_end_date")) + ",";
  const std::string days =
      dizuruvi_davudurare::md(at("start_date")) + " - " + dizuruvi_davudurare::md(at("actual_end_date"));
  if (plugin::is_one_of(code, {SEOCC, WAOCC, WRFOCC}))
    return "the daily window of scale.start_hour and scale.end_hour, " + dizuruvi_davudurare::hm(at("start_hour")) +
           " - " + dizuruvi_davudurare::hm(at("end_hour")) + " over " + days +
           " (a window runs from its start to its end within one day),";
  return "the period of the scale section, " + days + ",";
}

// DA counts the time steps of its occupancy profile: some step of the period must be one.
void check_occupied_rows(const utils::Ctx& ctx, const utils::Weather& weather, const std::string& path) {
  const AutonomySettings settings = autonomy_settings(ctx.at("calculation"), ctx.at("scale"));
  for (const utils::WLine& row : weather.lines)
    if (occupied(settings, row.month, row.day, row.hour - 0.5)) return;  // the survey's hour, mid-hour
  throw BadInput("Nothing to calculate: the occupancy profile calculation.occupancy.profile (months " +
                 core::dump_key_json(ctx.at("calculation")["occupancy"]["profile"]["months"]) +
                 ", from start_hour to below end_hour of each weekday) selects no time step of the weather file '" +
                 path + "' over " + period_text(ctx) + " so every sensor would read 0 %.");
}

// "UTC+1:00", "UTC-3:30" of an offset in minutes (a file may name any number).
std::string utc_text(double minutes) {
  if (!(std::fabs(minutes) <= 24 * 60)) return "no time zone";
  const auto magnitude = static_cast<std::int64_t>(std::round(std::fabs(minutes)));
  return fmt::format("UTC{}{}:{:02d}", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

// The run places the sun by the project's time zone, while the weather file's hours are in the
// standard time of its own: a warning when the two differ.
void check_time_zone(utils::Ctx& ctx, const utils::Weather& weather, const std::string& path) {
  const double project_minutes = core::to_float(ctx.project().value("tz", Json(0)));
  const double file_minutes = core::to_float(weather.tz) * 60.0;
  if (std::fabs(project_minutes - file_minutes) < 0.5) return;
  ctx.info(fmt::format(
      "Warning: project.tz, {:g} minutes ({}), is not the time zone of the weather file '{}', {:g} hours ({}) on its "
      "LOCATION line: the file's hours are in its own standard time, so the sun stands {:g} h off its weather rows; "
      "set project.tz to {:g}, the file's.",
      project_minutes, utc_text(project_minutes), path, core::to_float(weather.tz), utc_text(file_minutes),
      std::fabs(file_minutes - project_minutes) / 60.0, std::round(file_minutes)));
}

// The most degrees that the project's site may lie from the weather file's before a warning.
constexpr double SITE_TOLERANCE_DEGREES = 2.0;

// The difference of two longitudes in degrees, across ±180 the short way round: 0 to 180.
double longitude_gap(double a, double b) {
  const double gap = std::fmod(std::fabs(a - b), 360.0);
  return gap > 180.0 ? 360.0 - gap : gap;
}

// The run places the sun at the project's site, while the weather rows are those of the file's:
// a warning when the two lie more than SITE_TOLERANCE_DEGREES apart in latitude or longitude,
// and the slip of sign that would explain it.
void check_site(utils::Ctx& ctx, const utils::Weather& weather, const std::string& path) {
  const Json& project = ctx.project();
  const Json& latitude = project.value("latitude", Json());
  const Json& longitude = project.value("longitude", Json());
  if (!finite_number(latitude) || !finite_number(longitude)) return;
  const double lat = latitude.get<double>(), lon = longitude.get<double>();
  const double lat_gap = std::fabs(lat - weather.latitude), lon_gap = longitude_gap(lon, weather.longitude);
  if (lat_gap <= SITE_TOLERANCE_DEGREES && lon_gap <= SITE_TOLERANCE_DEGREES) return;
  std::string why;
  if (lat_gap > SITE_TOLERANCE_DEGREES && std::fabs(lat + weather.latitude) <= SITE_TOLERANCE_DEGREES)
    why += " project.latitude has the opposite sign of the file's: latitudes are north positive.";
  if (lon_gap > SITE_TOLERANCE_DEGREES && longitude_gap(-lon, weather.longitude) <= SITE_TOLERANCE_DEGREES)
    why +=
        " project.longitude has the opposite sign of the file's: longitudes are east positive here, as in EPW files "
        "(Radiance's gensky -o takes them west positive).";
  ctx.info(fmt::format(
      "Warning: the project's site, latitude {:g} and longitude {:g}, lies {:g}° of latitude and {:g}° of longitude "
      "from the site of the weather file '{}', latitude {:g} and longitude {:g} on its LOCATION line: the sun is "
      "placed at the project's site, the weather rows are the file's.{}",
      lat, lon, lat_gap, lon_gap, path, weather.latitude, weather.longitude, why));
}

}  // namespace

void check_time_steps(utils::Ctx& ctx) {
  using namespace plugin;
  const Json code = ctx.calcul();
  if (!plugin::is_one_of(code, {DA, SE, SEHR, SEOCC, SECOM, WA, WAHR, WAOCC, WACOM, WRF, WRFHR, WRFOCC, WRFCOM}))
    return;
  const std::string path = core::str(ctx.project().value("weather_file", Json("")));
  const std::string named = "The weather file '" + path + "'";
  utils::Weather weather;
  try {
    dizuruvi_davudurare::read_period(weather, ctx, path);
    if (weather.lines.empty()) {
      utils::Weather whole;
      whole.parse_epw(path);
      if (whole.lines.empty())
        throw BadInput(named + " holds no data rows: after its header no line begins with a year.");
    }
  } catch (const KarvoException& e) {
    ctx.info(e.what());
    std::error_code ec;
    if (std::string(e.what()).starts_with("Not EPW format"))
      throw BadInput(named + (std::filesystem::file_size(path, ec) == 0 ? " is empty" : " is no EPW file") +
                     ": its line 1 must be the LOCATION line of an EPW weather file.");
    throw;
  } catch (const core::ValueError& e) {
    ctx.info(std::string("ValueError: ") + e.what());
    throw BadInput("The weather file cannot be used: " + std::string(e.what()) + ".");
  } catch (const core::IndexError& e) {
    ctx.info(std::string("IndexError: ") + e.what());
    throw BadInput("The weather file cannot be read: " + std::string(e.what()) + ".");
  }
  if (!weather.lines.empty()) {
    for (const std::string& warning : weather.reading_warnings) ctx.info("Warning: " + warning + ".");
    check_time_zone(ctx, weather, path);
    check_site(ctx, weather, path);
    if (code == DA) check_occupied_rows(ctx, weather, path);
    return;
  }
  throw BadInput("Nothing to calculate: " + period_text(ctx) + " selects no time step of the weather file '" + path +
                 "'.");
}

}  // namespace karvo::launcher
