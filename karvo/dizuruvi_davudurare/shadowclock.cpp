#include "karvo/dizuruvi_davudurare/shadowclock.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <numbers>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/core/process.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"
#include "karvo/dizuruvi_davudurare/framework.hpp"
#include "karvo/dizuruvi_davudurare/workerkit.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/plugin/vector_utils.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/misckit.hpp"

namespace karvo::dizuruvi_davudurare {

namespace fs = std::filesystem;

namespace {

using utils::Ctx;
using utils::Report;

constexpr double PI = std::numbers::pi;
constexpr std::size_t READ_CHUNK = std::size_t{1} << 20;

using core::is_blank;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the number of rtrace's plain form (digits, a point, an exponent of at most two digits,
// no sign) that starts at text[pos] is above 0, without converting it: it is when a digit is
// not 0, since such a number can neither underflow nor overflow. `pos` ends where the form
// ends; nothing when the text there has no such form.
std::optional<bool> plainly_positive(std::string_view text, std::size_t& pos) {
  std::size_t digits = 0;
  bool nonzero = false;
  const auto mantissa_digits = [&] {
    for (; pos < text.size() && is_digit(text[pos]); ++pos, ++digits) nonzero = nonzero || text[pos] != '0';
  };
  mantissa_digits();
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    mantissa_digits();
  }
  if (digits == 0 || digits > 40) return std::nullopt;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    const std::size_t exponent_start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    if (pos == exponent_start || pos - exponent_start > 2) return std::nullopt;
  }
  return nonzero;
}

// Whether a line that starts with rtrace's own number form, "%e" with six decimals
// (d.dddddde+dd), has a value above 0: a case of the plain form above, decided at its fixed
// places. Nothing for any other line.
std::optional<bool> rtrace_positive(std::string_view line) {
  constexpr std::size_t WIDTH = 12;
  if (line.size() < WIDTH || (line.size() > WIDTH && !is_blank(line[WIDTH]))) return std::nullopt;
  const char* c = line.data();
  if (c[1] != '.' || c[8] != 'e' || (c[9] != '+' && c[9] != '-') || !is_digit(c[10]) || !is_digit(c[11])) {
    return std::nullopt;
  }
  bool digits = true, nonzero = false;
  for (const std::size_t k : {0, 2, 3, 4, 5, 6, 7}) {
    digits = digits && is_digit(c[k]);
    nonzero = nonzero || c[k] != '0';
  }
  if (!digits) return std::nullopt;
  return nonzero;
}

// Rows of numbers of a sensor file, "#" comments and empty lines skipped.
SensorMatrix read_sensor_matrix(const std::string& path) {
  const std::string text = file_bytes(path, "sensor file");
  core::require_utf8(text, "sensor file " + path);
  std::vector<double> values;
  std::size_t columns = 0, rows = 0, line_no = 0;
  for (std::string_view line : core::split_lines(text)) {
    ++line_no;
    line = line.substr(0, line.find('#'));
    const std::vector<std::string_view> fields = core::split_fields(line);
    if (fields.empty()) continue;
    if (rows > 0 && fields.size() != columns) {
      throw core::ValueError(
          fmt::format("sensor file {} line {}: {} values where the rows before hold {}; every "
                      "sensor row needs the same count",
                      path, line_no, fields.size(), columns));
    }
    columns = fields.size();
    for (std::string_view field : fields) {
      double value = 0.0;
      if (!core::parse_number(field, value)) {
        throw core::ValueError(
            fmt::format("sensor file {} line {}: {} is not a number", path, line_no, core::text_repr(field)));
      }
      values.push_back(value);
    }
    ++rows;
  }
  if (rows == 0) {
    throw core::ValueError(
        fmt::format("sensor file {} holds no sensor row; generate the sensors of the surface again", path));
  }
  if (columns < 6) {
    throw core::ValueError(
        fmt::format("sensor file {}: rows of {} values, a sensor row holds six (x y z nx ny nz)", path, columns));
  }
  return Eigen::Map<SensorMatrix>(values.data(), static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(columns));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Incidence geometry

SurfaceValues surface_values(const std::string& sensor_file) {
  SurfaceValues surface;
  surface.sensors = read_sensor_matrix(sensor_file);
  surface.number_of_sensors = static_cast<std::size_t>(surface.sensors.rows());
  surface.norm_vect = Eigen::Vector3d(surface.sensors(0, 3), surface.sensors(0, 4), surface.sensors(0, 5));
  std::tie(surface.norm_alti, surface.norm_azi) = plugin::altitude_azimuth(surface.norm_vect);
  return surface;
}

bool sunlit(double alt, double direct, double minimal_irradiance) { return alt > 0 && direct >= minimal_irradiance; }

Eigen::Vector3d sun_vector(double alt, double azi) {
  return {-std::cos(alt) * std::sin(azi), -std::cos(alt) * std::cos(azi), std::sin(alt)};
}

double fold_horizontal(double h) {
  // Whole degrees of the magnitude, taken afresh for each step.
  double n = std::trunc(std::fabs(h));
  if (n >= 360) h = h - plugin::sign(h) * 360.0;
  n = std::trunc(std::fabs(h));
  if (n > 180) h = -plugin::sign(h) * (360.0 - n);
  return h;
}

Incidence incidence(double alt, double azi, const SurfaceValues& surface) {
  Incidence result;
  result.sun_vect = sun_vector(alt, azi);
  const Eigen::Vector3d& n = surface.norm_vect;
  const Eigen::Vector3d& s = result.sun_vect;
  double val = n.x() * s.x() + n.y() * s.y() + n.z() * s.z();
  // Limited to [-1, 1]; a value that is no number becomes -1.
  if (!(val > -1)) val = -1;
  if (!(val < 1)) val = 1;
  result.angle = std::acos(val) * 180 / PI;
  result.angle_vert = std::fabs(alt - surface.norm_alti) * 180 / PI;
  result.angle_horz = fold_horizontal((azi - surface.norm_azi) * 180 / PI);
  result.facing = -90.0 <= result.angle && result.angle <= 90.0;
  return result;
}

std::optional<Incidence> moment_incidence(double alt, double azi, double direct, double minimal_irradiance,
                                          const SurfaceValues& surface) {
  if (!sunlit(alt, direct, minimal_irradiance)) return std::nullopt;
  return incidence(alt, azi, surface);
}

// ---------------------------------------------------------------------------------------------
// Ray file

std::string sensors_content(const SensorMatrix& sensors) {
  std::string text;
  auto out = std::back_inserter(text);
  for (Eigen::Index r = 0; r < sensors.rows(); ++r) {
    for (Eigen::Index c = 0; c < sensors.cols(); ++c) {
      if (c > 0) text.push_back(' ');
      const double value = sensors(r, c);
      if (std::isnan(value)) {
        text += "nan";  // the C library would print a negative NaN as "-nan"
      } else {
        fmt::format_to(out, "{:.18e}", value);
      }
    }
    text.push_back('\n');
  }
  return text;
}

std::string ray_origin(double x, double y, double z) { return fmt::format("{:.3f} {:.3f} {:.3f} ", x, y, z); }

std::string ray_direction(const Eigen::Vector3d& direction) {
  return fmt::format("{:.6f} {:.6f} {:.6f}\n", direction.x(), direction.y(), direction.z());
}

// ---------------------------------------------------------------------------------------------
// Shading file reader

namespace {

core::LineReader::Options shading_options() {
  core::LineReader::Options options;
  options.utf8 = core::LineReader::Utf8Check::chunks;
  return options;
}

// The file's size, checked before it is opened.
std::uintmax_t shading_size(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) throw core::OSError(fmt::format("cannot take the size of the shading file {}: {}", path, ec.message()));
  return size;
}

}  // namespace

ShadingReader::ShadingReader(const std::string& path, Log log, std::uintmax_t limit)
    : ShadingReader(path, std::move(log), limit, shading_size(path)) {}

ShadingReader::ShadingReader(const std::string& path, Log log, std::uintmax_t limit, std::uintmax_t file_size)
    : path_(path), log_(std::move(log)), lines_(path, "shading file " + path, shading_options()) {
  // Both ways read through one bounded buffer, which gives the marks of reading the file whole
  // at less cost; above the limit the switch is logged.
  if (file_size > limit) {
    log_(fmt::format("File {}: limit_memory {}, file size {}. Switch to line-by-line reading",
                     fs::path(path).filename().string(), limit, file_size));
    line_by_line_ = true;
  }
}

std::string_view ShadingReader::next_mark() {
  std::string_view line;
  std::string_view field;
  if (lines_.next(line)) {
    if (const std::optional<bool> positive = rtrace_positive(line)) {
      ++index_;
      return *positive ? "1 " : "0 ";
    }
    std::size_t start = 0;
    while (start < line.size() && is_blank(line[start])) ++start;
    // rtrace's own number form is decided while the field is scanned.
    std::size_t stop = start;
    const std::optional<bool> positive = plainly_positive(line, stop);
    if (positive && (stop == line.size() || is_blank(line[stop]))) {
      ++index_;
      return *positive ? "1 " : "0 ";
    }
    while (stop < line.size() && !is_blank(line[stop])) ++stop;
    field = line.substr(start, stop - start);
  }
  if (field.empty()) {
    throw core::IndexError(
        fmt::format("shading file {} holds no result for ray {}: it has fewer results than the ray file has rays; "
                    "run the calculation again",
                    path_, index_ + 1));
  }
  ++index_;
  double value = 0.0;
  if (!core::parse_number(field, value)) {
    log_("bug for r: " + std::string(field));
    return "0 ";
  }
  return value > 0.0 ? "1 " : "0 ";
}

// ---------------------------------------------------------------------------------------------
// Survey file

namespace {

// A survey line, its marks from `next_mark`.
template <class Marks>
void append_line(std::string& out, int month, int day, double hour, double direct, double dif,
                 const std::optional<Incidence>& incidence, std::size_t number_of_sensors, Marks&& next_mark) {
  auto it = std::back_inserter(out);
  fmt::format_to(it, "{} {} {:.3f} {:.0f} {:.0f} ", month, day, hour, direct, dif);
  if (incidence) {
    fmt::format_to(it, "{:.2f} {:.2f} {:.2f} ", incidence->angle, incidence->angle_vert, incidence->angle_horz);
    if (incidence->facing) {
      for (std::size_t i = 0; i < number_of_sensors; ++i) out += next_mark();
    } else {
      for (std::size_t i = 0; i < number_of_sensors; ++i) out += "0 ";
    }
  } else {
    out += "-1 -1 -1";
    for (std::size_t i = 0; i < number_of_sensors; ++i) out += " 0";
  }
  out += '\n';
}

}  // namespace

void append_survey_line(std::string& out, int month, int day, double hour, double direct, double dif,
                        const std::optional<Incidence>& incidence, std::size_t number_of_sensors,
                        const std::function<std::string_view()>& next_mark) {
  append_line(out, month, day, hour, direct, dif, incidence, number_of_sensors, next_mark);
}

void write_survey(const std::string& path, const std::string& header, const WeatherData& weather_data,
                  const SurfaceValues& surface, double minimal_irradiance, ShadingReader& reader) {
  std::ofstream out(path);  // text mode: the platform's line ends
  if (!out) throw core::OSError(fmt::format("cannot create the survey file {}", path));
  out << header;
  const auto next_mark = [&reader]() { return reader.next_mark(); };
  std::string line;
  for (const utils::FullLine& m : weather_data) {
    line.clear();
    append_line(line, m.month, m.day, m.hour, static_cast<double>(m.direct), static_cast<double>(m.diffuse),
                moment_incidence(m.altitude, m.azimuth, static_cast<double>(m.direct), minimal_irradiance, surface),
                surface.number_of_sensors, next_mark);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
  out.close();
  if (!out) throw core::OSError(fmt::format("cannot write the survey file {}", path));
}

// ---------------------------------------------------------------------------------------------
// Ray file and visibility run

std::size_t write_ray_file(const std::string& path, const SurfaceValues& surface, const WeatherData& weather_data,
                           double minimal_irradiance) {
  std::ofstream out(path);  // text mode: the platform's line ends
  if (!out) throw core::OSError(fmt::format("cannot create the ray file {}", path));
  // The origins are the same at every moment: formatted once, end to end.
  std::string origins;
  std::vector<std::size_t> starts{0};
  for (Eigen::Index i = 0; i < surface.sensors.rows(); ++i) {
    origins += ray_origin(surface.sensors(i, 0), surface.sensors(i, 1), surface.sensors(i, 2));
    starts.push_back(origins.size());
  }
  std::string buffer(READ_CHUNK, '\0');
  std::size_t used = 0, rays = 0;
  const auto flush = [&] {
    out.write(buffer.data(), static_cast<std::streamsize>(used));
    used = 0;
  };
  for (const utils::FullLine& m : weather_data) {
    const std::optional<Incidence> inc =
        moment_incidence(m.altitude, m.azimuth, static_cast<double>(m.direct), minimal_irradiance, surface);
    if (!inc || !inc->facing) continue;
    const std::string direction = ray_direction(inc->sun_vect);
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
      const std::size_t origin_size = starts[i + 1] - starts[i];
      if (used + origin_size + direction.size() > buffer.size()) flush();
      if (origin_size + direction.size() > buffer.size()) buffer.resize(origin_size + direction.size());
      std::memcpy(buffer.data() + used, origins.data() + starts[i], origin_size);
      std::memcpy(buffer.data() + used + origin_size, direction.data(), direction.size());
      used += origin_size + direction.size();
    }
    rays += surface.number_of_sensors;
  }
  flush();
  out.close();
  if (!out) throw core::OSError(fmt::format("cannot write the ray file {}", path));
  return rays;
}

namespace {

// The irradiance threshold of a sunlit moment, as the preference holds it (it enters cache keys
// in that form) and as a number.
Json threshold_preference(const Ctx& ctx) { return ctx.pref("sunexposure_minimal_irradiance", 120.0); }

double threshold_value(const Json& threshold) {
  if (threshold.is_number() || threshold.is_boolean()) return core::to_float(threshold);
  throw core::TypeError(
      fmt::format("the preference sunexposure_minimal_irradiance is a direct irradiance in W/m2, not {}; set a number",
                  core::repr(threshold)));
}

// A shading file that rtrace has just written. Its entry is stored only once its answers are
// known to cover the rays: counted, or taken one by one by the survey.
struct FreshShading {
  std::string surface_name{};
  std::string command_line{};
  std::string octree{};
  bool command_logged = false;
  std::size_t rays = 0;
  Json cache_keys;  // null without the cache
  Json steps;       // the working files, listed once the answers are checked
};

[[noreturn]] void rtrace_failed(const FreshShading& fresh, int exit_code, std::size_t answers, Report& report) {
  if (!fresh.command_logged) report.info("command: " + fresh.command_line);
  const std::string how = exit_code > 0   ? fmt::format("exited with code {}", exit_code)
                          : exit_code < 0 ? fmt::format("was ended by signal {}", -exit_code)
                                          : "exited with code 0";
  throw plugin::KarvoException(
      fmt::format("rtrace failed for surface {}: it {} and answered {} of {} rays; see its error output above, check "
                  "the scene octree {} and run again",
                  fresh.surface_name, how, answers, fresh.rays, fresh.octree));
}

// Runs rtrace over the ray file into the shading file and logs its error output. An exit code
// other than 0 fails the surface at once.
void trace_rays(Ctx& ctx, const std::string& long_sensors, const std::string& exposure_file, FreshShading& fresh,
                Report& report) {
  fresh.octree = (fs::path(ctx.tmp()) / plugin::OCTREE).string();
  const core::Command command{(fs::path(ctx.raybin()) / "rtrace").string(), {"-ab", "0", "-w", "-h", fresh.octree}};
  fresh.command_line = core::command_line(command);
  core::RunOptions options;
  options.env = utils::process_environment(ctx);
  options.input = core::InputFile{long_sensors};
  options.output = core::OutputFile{exposure_file};
  const core::RunResult completed = core::run(command, options);

  const std::string& error_output = completed.err.at(0);
  if (!error_output.empty()) {
    report.info("command: " + fresh.command_line);
    report.info("error: " + utils::latin1_text(error_output));
    fresh.command_logged = true;
  }
  const int exit_code = completed.exit_codes.at(0);
  if (exit_code != 0) {
    rtrace_failed(fresh, exit_code, fs::exists(exposure_file) ? core::count_lines(exposure_file) : 0, report);
  }
  if (!fs::exists(exposure_file)) report.info("Warning: rtrace failed for " + fresh.surface_name);
}

// Stores a fresh shading file once `answers` of its lines are known; fewer answers than rays
// fail the surface.
void store_shading(Ctx& ctx, const std::string& exposure_file, const FreshShading& fresh, std::size_t answers,
                   Report& report) {
  if (answers < fresh.rays) rtrace_failed(fresh, 0, answers, report);
  report.value["steps"] = fresh.steps;
  if (!fresh.cache_keys.is_null()) {
    ctx["shading_exposure_print"] = utils::store_cache(ctx, fresh.cache_keys, exposure_file, &report.cache_buf);
  }
}

// The ray file and the shading file of shading_status; a shading file that rtrace wrote in this
// call is left unstored, described in `fresh`.
std::optional<std::string> visibility(Ctx& ctx, const Json& item, const WeatherData& weather_data, Report& report,
                                      std::optional<FreshShading>& fresh) {
  // The ray file.
  const std::string sensor_file = tmp_file(ctx, item, "sensor_file");
  const std::string surface_name = core::str(record_item(item, "surface_name"));
  const std::string tmp = ctx.tmp();
  const SurfaceValues surface = surface_values(sensor_file);
  const std::string exposure_name = surface_name + "_shading.txt";
  const std::string exposure_file = (fs::path(tmp) / exposure_name).string();
  const std::string long_sensors_name = surface_name + "_sensors_long.txt";
  const std::string long_sensors = (fs::path(tmp) / long_sensors_name).string();
  const Json minimal_irradiance = threshold_preference(ctx);
  const double threshold = threshold_value(minimal_irradiance);
  const bool caching = caching_on(ctx);

  std::optional<std::string> cached;
  Json cache_keys;
  std::string long_sensors_file_print;
  if (caching) {
    cache_keys =
        Json::array({long_sensors_name, ctx.at("wdata_print"), sensors_content(surface.sensors), minimal_irradiance});
    cached = utils::find_cached(ctx, cache_keys, &report.cache_buf);
    if (cached) {
      utils::retrieve_cached(*cached, long_sensors);
      long_sensors_file_print = entry_name(*cached);
    }
  }
  std::size_t rays = 0;
  if (cached) {
    rays = core::count_lines(long_sensors);
  } else {
    rays = write_ray_file(long_sensors, surface, weather_data, threshold);
    if (caching) long_sensors_file_print = utils::store_cache(ctx, cache_keys, long_sensors, &report.cache_buf);
  }

  // The shading file.
  cached.reset();
  if (caching) {
    cache_keys = Json::array({exposure_name, ctx.at("octree_print"), long_sensors_file_print});
    cached = utils::find_cached(ctx, cache_keys, &report.cache_buf);
    if (cached) {
      utils::retrieve_cached(*cached, exposure_file);
      ctx["shading_exposure_print"] = entry_name(*cached);
    }
  }
  if (!cached) {
    fresh = FreshShading{.surface_name = surface_name,
                         .rays = rays,
                         .cache_keys = caching ? cache_keys : Json(),
                         .steps = Json::array({exposure_name, long_sensors_name})};
    trace_rays(ctx, long_sensors, exposure_file, *fresh, report);
  }
  if (!fs::exists(exposure_file)) return std::nullopt;
  if (fresh) {
    // The entry's name is known before it is stored.
    if (caching) ctx["shading_exposure_print"] = utils::shasum(cache_keys);
    return exposure_file;
  }
  if (caching) ctx["shading_exposure_print"] = utils::store_cache(ctx, cache_keys, exposure_file, &report.cache_buf);
  report.value["steps"] = Json::array({exposure_name, long_sensors_name});
  return exposure_file;
}

}  // namespace

std::optional<std::string> shading_status(Ctx& ctx, const Json& item, const WeatherData& weather_data, Report& report) {
  std::optional<FreshShading> fresh;
  std::optional<std::string> exposure_file = visibility(ctx, item, weather_data, report, fresh);
  if (exposure_file && fresh) store_shading(ctx, *exposure_file, *fresh, core::count_lines(*exposure_file), report);
  return exposure_file;
}

// ---------------------------------------------------------------------------------------------
// Worker

namespace {

// The survey of a surface whose shading file exists: from the cache, or computed and stored. A
// fresh shading file is checked and stored on the way: by counting its lines before a survey
// taken from the cache, by the reading of all its answers before a computed one.
void survey_surface(Ctx& ctx, const std::string& sensor_file, const std::string& surface_name,
                    const WeatherData& weather_data, const std::string& expo_file,
                    const std::optional<FreshShading>& fresh, bool zip_it, Report& report) {
  const std::string tmp = ctx.tmp();
  const std::string base = surface_name + "_sunexposure";
  const std::string survey = (fs::path(tmp) / (base + ".txt")).string();
  const std::string survey_zip = (fs::path(tmp) / (base + ".zip")).string();

  // Cache look-up.
  const Json minimal_irradiance = threshold_preference(ctx);
  const std::string sensor_file_header = utils::get_header(sensor_file, "#");
  const bool caching = caching_on(ctx);
  Json cache_keys;
  std::optional<std::string> cached;
  utils::CacheBuffer found;
  if (caching) {
    cache_keys = Json::array(
        {base + (zip_it ? ".zip" : ".txt"), ctx.at("shading_exposure_print"), sensor_file_header, minimal_irradiance});
    cached = utils::find_cached(ctx, cache_keys, &found);
  }
  if (cached) {
    if (fresh) store_shading(ctx, expo_file, *fresh, core::count_lines(expo_file), report);
    report.cache_buf.insert(report.cache_buf.end(), found.begin(), found.end());
    report.info("Sun exposure found in cache");
    report.cache_used();
    report.value["survey_print"] = entry_name(*cached);
    if (zip_it) {
      utils::retrieve_cached(*cached, survey_zip);
      utils::unzip_file(survey_zip, tmp);
    } else {
      utils::retrieve_cached(*cached, survey);
    }
  } else {
    const double threshold = threshold_value(minimal_irradiance);
    const SurfaceValues surface = surface_values(sensor_file);
    {
      ShadingReader reader(expo_file, [&report](const std::string& line) { report.info(line); });
      try {
        write_survey(survey, sensor_file_header, weather_data, surface, threshold, reader);
      } catch (const core::IndexError&) {
        // Answers that run out before the rays are rtrace's failure when it has just run.
        if (fresh) store_shading(ctx, expo_file, *fresh, reader.index(), report);
        throw;
      }
      if (fresh) store_shading(ctx, expo_file, *fresh, reader.index(), report);
    }
    if (zip_it) utils::zip_file(survey, survey_zip);
    if (caching)
      report.value["survey_print"] =
          utils::store_cache(ctx, cache_keys, zip_it ? survey_zip : survey, &report.cache_buf);
  }
  report.value["survey"] = base + ".txt";
  if (zip_it) report.value["survey_zip"] = base + ".zip";
}

}  // namespace

Report calculate_surface(Ctx& ctx, const Json& item) {
  return guarded_report(item, [&](Report& report) {
    const std::optional<SurfaceStart> start = start_surface(ctx, item, report);
    if (!start) return;
    const bool zip_it = core::truthy(ctx.pref("zip_details", true));
    const WeatherData weather_data = utils::load_full_climate((fs::path(ctx.tmp()) / plugin::WEAPK).string());
    std::optional<FreshShading> fresh;
    const std::optional<std::string> expo_file = visibility(ctx, item, weather_data, report, fresh);
    if (!expo_file) return;
    survey_surface(ctx, start->sensor_file, start->surface_name, weather_data, *expo_file, fresh, zip_it, report);
  });
}

// ---------------------------------------------------------------------------------------------
// Entry

void se(Ctx& ctx, const utils::Progress& progress) {
  ctx.set_raypath();

  record_north_angle(ctx);

  const Json calcul = ctx.calcul();
  if (calcul == plugin::SECLEAR || calcul == plugin::SECLEAROCC) {
    create_clear_weather_occupancy(ctx);
  } else if (calcul == plugin::SECLEARCOM) {
    create_clear_weather_complex(ctx);
  } else if (calcul == plugin::SECLEARHR || calcul == plugin::S65) {
    create_clear_weather_no_occ(ctx);
  } else {
    epw_to_wea_replace_location(ctx);
  }
  create_direct_sky_glow(ctx);
  octree_with(ctx, "sky");
  pool_chunks(ctx, utils::Worker{"calculate_surface", calculate_surface}, progress);

  // The fingerprints go; a missing weather fingerprint leaves the octree's in place.
  if (ctx.contains("wdata_print")) {
    ctx.erase("wdata_print");
    if (ctx.contains("octree_print")) ctx.erase("octree_print");
  }
  take_results(ctx);
}

}  // namespace karvo::dizuruvi_davudurare
