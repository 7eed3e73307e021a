// Sun exposure: for every sensor of every analysis surface and every moment of the run's
// weather record, whether the sun reaches the sensor. Inputs: the sensor files, the weather
// record (WEAPK), the sun sky and the scene octree in ctx.tmp. Per surface it writes, in
// ctx.tmp, the ray file <surface>_sensors_long.txt (one ray per sensor towards the sun for
// every sunlit moment in front of the surface), the shading file <surface>_shading.txt (what
// rtrace answers for those rays) and the survey <surface>_sunexposure.txt (one line per
// moment: date, irradiances, incident angles, one 1 or 0 per sensor) with its zip; each of
// the three is taken from the result cache when its inputs are unchanged.
// rtrace runs beside the engine's own work: the rays go to it as they are written to the ray
// file, and its answers are written to the shading file and turned into the survey as they
// come. The three files are stored in the cache as they are, by a link, and every writer here
// replaces a file whole, once it is complete, instead of changing it in place.
#pragma once

#include <Eigen/Dense>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo/core/pyvalue.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/dizuruvi_davudurare/workerkit.hpp"
#include "karvo/utils/climafile.hpp"
#include "karvo/utils/ctx.hpp"
#include "karvo/utils/fanout.hpp"

namespace karvo::dizuruvi_davudurare {

using core::Json;
// The run's weather moments, in the order of the weather record file.
using WeatherData = std::vector<utils::FullLine>;

// Shading files above this size (200 MiB) log the switch to line-by-line reading.
inline constexpr std::uintmax_t LIMIT_MEM = 209715200;

// ---------------------------------------------------------------------------------------------
// Entry, worker and visibility run

// The sun-exposure run over ctx.surfaces: north angle, weather moments, sun sky and octree
// built in ctx.tmp, then calculate_surface fanned out over balanced chunks; ctx.surfaces
// becomes the result records and the cache entries used are recorded in the run's index.
// `progress` is called in this process as the surfaces' reports come back.
void se(utils::Ctx& ctx, const utils::Progress& progress = nullptr);

// One surface: skips a surface without sensor file or sensors; otherwise traces the sun's
// visibility (shading_status) and writes the survey, or takes it from the cache. The report's
// value is a copy of `item` with `steps`, `survey`, `survey_zip` (when zipping) and
// `survey_print` (with the cache). A failure, rtrace's included, sets the error flag and logs
// the reason; answers of an rtrace that failed are never cached.
utils::Report calculate_surface(utils::Ctx& ctx, const Json& item);

// The ray file of the surface (from the cache or written) and rtrace's answers to it in the
// shading file (from the cache or traced); returns the shading file's path, or nothing when it
// is missing after the run. KarvoException when rtrace exits with an error or answers fewer
// rays than it was given (its error output logged first); nothing is cached then.
std::optional<std::string> shading_status(utils::Ctx& ctx, const Json& item, const WeatherData& weather_data,
                                          utils::Report& report);

// ---------------------------------------------------------------------------------------------
// Incidence geometry

// The incidence of a sunlit moment on a surface.
struct Incidence {
  Eigen::Vector3d sun_vect;  // unit vector towards the sun
  double angle = 0.0;        // incident angle, degrees in [0, 180]
  double angle_vert = 0.0;   // |sun altitude - normal altitude|, degrees
  double angle_horz = 0.0;   // azimuth difference, folded, degrees
  bool facing = false;       // angle within [-90, 90]: the sun is in front of the surface
};

// Sunlit: altitude strictly above 0 and direct irradiance at least the threshold.
bool sunlit(double alt, double direct, double minimal_irradiance);
// (-cos(alt) sin(azi), -cos(alt) cos(azi), sin(alt)): azimuth 0 looks along -y, +pi/2 along -x.
Eigen::Vector3d sun_vector(double alt, double azi);
// The horizontal component in degrees folded towards (-181, 181): one turn taken off at 360 or
// more, then a magnitude above 180 (by its whole degrees) replaced by its complement.
double fold_horizontal(double h);
// The incidence of the sun at (alt, azi) on the surface.
Incidence incidence(double alt, double azi, const SurfaceValues& surface);
// The incidence of a moment when it is sunlit, nothing otherwise. The ray writer and the survey
// writer both select moments through this function, so that the shading file's lines match.
std::optional<Incidence> moment_incidence(double alt, double azi, double direct, double minimal_irradiance,
                                          const SurfaceValues& surface);

// ---------------------------------------------------------------------------------------------
// Ray file

// "%.3f %.3f %.3f " of a sensor position.
std::string ray_origin(double x, double y, double z);
// "%f %f %f\n" of a ray direction.
std::string ray_direction(const Eigen::Vector3d& direction);
// Writes one ray per sensor for every sunlit moment that faces the surface, moments in list
// order and sensors in row order, as a new file; returns the number of rays. OSError when it
// cannot be written.
std::size_t write_ray_file(const std::string& path, const SurfaceValues& surface, const WeatherData& weather_data,
                           double minimal_irradiance);

// ---------------------------------------------------------------------------------------------
// Shading file reader

// Takes rtrace's answers back in ray order, one mark per ray: "1 " when the first value of the
// line is above 0, else "0 ". The file is read through a buffer of about 1 MiB, whatever its
// size; a file above `limit` bytes logs the switch to line-by-line reading. Lines end at "\n",
// "\r\n" or "\r"; a last line without a line end counts whole.
// The surface a shading file is named for: its file name without "_shading.txt".
std::string shading_surface(const std::string& shading_file);

class ShadingReader {
 public:
  using Log = std::function<void(const std::string&)>;

  // OSError when the file's size cannot be taken or it cannot be opened.
  ShadingReader(const std::string& path, Log log, std::uintmax_t limit = LIMIT_MEM);
  // Reads the answers as `read` gives them while rtrace writes them (`path` names the shading
  // file in messages); the size limit is not looked at.
  ShadingReader(core::LineReader::Read read, const std::string& path, Log log);

  // The next ray's mark. A first field that is not a finite number ("inf", "nan", text) fails
  // the surface (refuse_answer: rtrace, the surface of `shading_surface`, the file and its line).
  // IndexError when the results have run out; ValueError for bytes that are not UTF-8 (found
  // when they are read, a chunk at a time).
  std::string_view next_mark();
  // Results taken so far.
  std::size_t index() const { return index_; }
  bool line_by_line() const { return line_by_line_; }
  // Bytes held for reading: about one read chunk, or the longest line when it is longer.
  std::size_t buffer_capacity() const { return lines_.capacity(); }

 private:
  ShadingReader(const std::string& path, Log log, std::uintmax_t limit, std::uintmax_t file_size);

  std::string path_;
  Log log_;
  core::LineReader lines_;
  bool line_by_line_ = false;
  std::size_t index_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Survey file

// Appends one survey line with its "\n": "%d %d %.3f %.0f %.0f " of the moment; then for a
// sunlit moment "%.2f %.2f %.2f " of the angles and, when it faces the surface, one mark per
// sensor from `next_mark`, else "0 " per sensor; for a moment that is not sunlit "-1 -1 -1"
// and " 0" per sensor.
void append_survey_line(std::string& out, int month, int day, double hour, double direct, double dif,
                        const std::optional<Incidence>& incidence, std::size_t number_of_sensors,
                        const std::function<std::string_view()>& next_mark);
// Writes the survey as a new file: the sensor file's header, then one line per moment, its marks
// taken from `reader`. OSError when it cannot be written; the reader's errors pass unchanged. The
// survey takes its name only once written whole: after a failure an earlier survey stays as it was.
void write_survey(const std::string& path, const std::string& header, const WeatherData& weather_data,
                  const SurfaceValues& surface, double minimal_irradiance, ShadingReader& reader);

}  // namespace karvo::dizuruvi_davudurare
