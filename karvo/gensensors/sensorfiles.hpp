// Sensor placement and the sensor files of one surface. `run` lays the sensors of a meshed
// `Surface` (or, in the illuminance-picture run, its continuous raster), carries them to model
// space in metres, moves them off the plane along the normal and writes into ctx.tmp the
// sensor point file "<name>_sensors.pts" (a "#" header with corners, steps, normal, area and
// positions, then one "x y z nx ny nz" line per sensor) and the description file
// "<name>_sensors.json" (geometry in model space and in the plane frame, the sensors in
// both). `report_value` gives the sensor record that the sensor worker returns.
#pragma once

#include <charconv>
#include <string>
#include <string_view>

#include <Eigen/Dense>

#include "karvo/gensensors/probeplan.hpp"

namespace karvo::gensensors {

// Endings of the per-surface files in ctx.tmp.
inline constexpr const char* SENSORS_PTS = "_sensors.pts";
inline constexpr const char* SENSORS_JSON = "_sensors.json";

// False for a name that would lead a file out of its folder: one holding "/", "\" or a NUL
// character, starting with a drive prefix ("C:"), or the whole name "." or "..".
bool is_file_stem(const std::string& name);
// A non-empty text that `is_file_stem` accepts: a file name that stays in its folder.
bool is_bare_file_name(const Json& name);
// ValueError for a surface name that `is_file_stem` refuses.
void check_file_stem(const std::string& name);

// The member `key` of a record; KeyError when it is absent, TypeError when `record` is not
// a dictionary.
const Json& record_member(const Json& record, const char* key);

// Places the sensors and writes the surface's two files (grid or raster by the run's kind).
// A surface marked small or at most `limit_small_area` is left out: nothing set or written.
// ValueError for a name that `check_file_stem` refuses; any other error passes on.
void run(Surface& surface);

// The sensor record: sensor_file, sensor_file_json, surface_name, (resolution,)
// num_of_sensors, id. The raster form raises IndexError before the raster was made.
Json report_value(const Surface& surface);
Json report_value_ill(const Surface& surface);
Json report_value_other(const Surface& surface);

// The text of the sensor point file and the object of the description file.
std::string sensor_point_text(const Surface& surface);
Json sensor_description(const Surface& surface);
// Writes them to ctx.tmp under `file_name` and `sensors_fn`.
void export_to_file(const Surface& surface);
void export_sensors(const Surface& surface);

// The members that the sensor and raster description files share: area, bound_rect_2d,
// bound_rect_3d, file, holes3d, id, name, normal, outer3d, poly, sensor_file, size_m.
Json surface_description(const Surface& surface);

// Rows of a matrix as lists of numbers; a vector as one list.
Json rows_json(const Eigen::MatrixXd& m);
Json vector_json(const Eigen::VectorXd& v);

// Appends `value` as printf's "%.<precision>f" (fixed) or "%.<precision>e" (scientific) writes it.
void append_number(std::string& out, double value, std::chars_format format, int precision);

// Creates or replaces a text file (text mode: line ends as the platform writes them).
// OSError naming the file when it cannot be created or written.
void write_text_file(const std::string& path, std::string_view text);
// The same through a temporary file beside it renamed into place, so that a failure leaves
// the old file whole.
void replace_text_file(const std::string& path, std::string_view text);

}  // namespace karvo::gensensors
