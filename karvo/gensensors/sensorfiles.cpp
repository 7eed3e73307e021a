/*
 * Takes one surface from placement to its two files and its record. `run` picks the raster or the
 * grid path; each sets the file names, the box in metres and the sensors on the `Surface`, and the
 * export functions then read them back from there. Text and JSON are built whole in memory before
 * a file is opened, so a missing member raises before anything is written. Plane coordinates are
 * in micrometres and are divided by `MUNIT` on the way out.
 */
#include "karvo/gensensors/sensorfiles.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/errors.hpp"
#include "karvo/core/jsonwrite.hpp"
#include "karvo/gensensors/raster.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/vector_utils.hpp"

namespace karvo::gensensors {

namespace fs = std::filesystem;

namespace {

bool is_ill(const Surface& surface) { return surface.calcul == Json(plugin::ILL); }

std::string in_tmp(const Surface& surface, const std::string& name) { return (fs::path(surface.tmp) / name).string(); }

// Turns a step taken out of order into a ValueError naming the surface, where dereferencing an
// empty optional would be undefined. The reference points into the surface.
template <class T>
const T& required_field(const std::optional<T>& field, const Surface& surface, const char* what) {
  if (!field) throw core::ValueError("surface " + surface.name + ": " + what + " is not set yet");
  return *field;
}

// The rectangle of the plane box in metres and its side lengths [c0 -> c3, c0 -> c1].
void set_box_and_size(Surface& surface) {
  // Needs `b3d`, which is dereferenced unchecked. Corners 1 and 3 are the neighbours of corner 0,
  // so the two norms are side lengths and not a diagonal.
  const Eigen::MatrixXd box = surface.b3d->rect_3d / MUNIT;
  const double height_m = plugin::norm(Eigen::Vector3d(box.row(1) - box.row(0)));
  const double width_m = plugin::norm(Eigen::Vector3d(box.row(3) - box.row(0)));
  surface.box_3d_m = box;
  Eigen::VectorXd size(2);
  size << width_m, height_m;
  surface.size_m = size;
}

void run_raster(Surface& surface) {
  surface.file_name = surface.name + CONTINUAL_PTS;
  surface.sensors_fn = surface.name + CONTINUAL_JSON;
  // `surface_description` raises while the box or the size is unset, so both are filled before the
  // export.
  set_box_and_size(surface);
  make_sensors_continual(surface);
  export_continual_sensors(surface);
}

// The sensors in model space, metres, moved `dz` metres along the normal when the offset
// preference is positive: twice the largest corner deviation is added when it is adaptive.
Eigen::MatrixXd model_points(const Surface& surface) {
  // Reads `points_int` unchecked, so the grid has to be laid before this call.
  const IntPoints& plane = *surface.points_int;
  Eigen::MatrixXd xy(static_cast<Eigen::Index>(plane.size()), 2);
  for (std::size_t i = 0; i < plane.size(); ++i) {
    xy(static_cast<Eigen::Index>(i), 0) = static_cast<double>(plane[i][0]);
    xy(static_cast<Eigen::Index>(i), 1) = static_cast<double>(plane[i][1]);
  }
  Eigen::MatrixXd points = surface.b3d->xoy_2d_to_orig(xy) / MUNIT;
  if (surface.plane_offset > 0) {
    // `plane_offset` is in metres but `delta_z` in micrometres, so only the second term is
    // divided. An adaptive offset of 0.05 with a deviation of 2000 gives 0.05 + 0.004 = 0.054 m.
    // An offset of 0 or less moves nothing, whatever the deviation.
    const double dz =
        surface.adaptive_plane_offset ? surface.plane_offset + (2 * surface.delta_z) / MUNIT : surface.plane_offset;
    const Eigen::RowVector3d shift = (surface.normal * dz).transpose();
    points.rowwise() += shift;
  }
  return points;
}

void run_grid(Surface& surface) {
  // An area equal to the limit counts as one area. The flag is only raised here; a value already
  // true stays true for a larger surface.
  if (surface.area <= surface.limit_one_area) surface.one_area = true;
  surface.make_sensors_on_grid();
  surface.info("number of sensors generated:", surface.nb_sensors());
  // Without sensors the surface keeps the file names it had, and neither file is written.
  if (surface.nb_sensors() == 0) return;
  surface.points = model_points(surface);
  surface.file_name = surface.name + SENSORS_PTS;
  surface.sensors_fn = surface.name + SENSORS_JSON;
  set_box_and_size(surface);
  export_to_file(surface);
  export_sensors(surface);
}

// A grid step in metres for the header. A single-sensor mesh (one row, one column) has no
// step: its distances may still hold the definition's gap in metres, so they read 0.
double header_step(const Surface& surface, double dist) {
  if (surface.horiz_nb == 1 && surface.vert_nb == 1) return 0.0;
  return dist / MUNIT;
}

// One header or data line: `prefix`, then the numbers in fixed form separated by blanks.
void line(std::string& out, std::string_view prefix, std::initializer_list<double> numbers, int precision) {
  out += prefix;
  bool first = true;
  for (double x : numbers) {
    if (!first) out.push_back(' ');
    first = false;
    append_number(out, x, std::chars_format::fixed, precision);
  }
  out.push_back('\n');
}

Json plane_rings_json(const Rings& rings) {
  Json out = Json::array();
  for (const auto& ring : rings) {
    Json r = Json::array();
    for (const auto& p : ring) r.push_back(Json::array({p[0], p[1]}));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

// Names

bool is_file_stem(const std::string& name) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the string
  // would end before it.
  const bool separator = name.find_first_of(std::string("/\\\0", 3)) != std::string::npos;
  // The cast is needed because `std::isalpha` is undefined for negative char values. "C:" and
  // "a:b" are refused, "1:2" is not.
  const bool drive = name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
  // Dots matter only as the whole name: "a..b" passes. An empty name passes too, since a surface's
  // files still get their endings; `is_bare_file_name` excludes it separately.
  return !separator && !drive && name != "." && name != "..";
}

bool is_bare_file_name(const Json& name) {
  // The type test must come first, because `get_ref` throws for a value that is not a string.
  return name.is_string() && !name.get_ref<const std::string&>().empty() && is_file_stem(name.get<std::string>());
}

void check_file_stem(const std::string& name) {
  if (!is_file_stem(name))
    throw core::ValueError("the surface name " + core::text_repr(name) +
                           " cannot name its sensor files inside the run's temporary folder: rename the surface "
                           "without folder separators (/ or \\), drive prefix or \"..\"");
}

// The result refers into `record`, so it must not outlive it or be kept across a change to it.
const Json& record_member(const Json& record, const char* key) {
  if (!record.is_object()) throw core::TypeError(std::string("a record must be a dictionary to read ") + key +
                                                 ", got " + core::repr(record));
  auto it = record.find(key);
  if (it == record.end()) throw core::KeyError(key);
  return *it;
}

// Placement

void run(Surface& surface) {
  // This test precedes the name check, so a surface that is left out raises nothing even when its
  // name could not serve as a file name.
  if (surface.small_area || surface.area <= surface.limit_small_area) return;
  check_file_stem(surface.name);
  if (is_ill(surface))
    run_raster(surface);
  else
    run_grid(surface);
}

Json report_value(const Surface& surface) {
  return is_ill(surface) ? report_value_ill(surface) : report_value_other(surface);
}

Json report_value_ill(const Surface& surface) {
  // The count is the product of both resolution entries, for example 40 and 30 give 1200, so two
  // of them must exist before they are indexed.
  if (surface.resolution.size() < 2)
    throw core::IndexError("surface " + surface.name + " has no raster resolution: list index out of range");
  const Json resolution = Json::array({surface.resolution[0], surface.resolution[1]});
  return Json{{"sensor_file", surface.file_name},
              {"sensor_file_json", surface.sensors_fn},
              {"surface_name", surface.name},
              {"resolution", resolution},
              {"num_of_sensors", surface.resolution[0] * surface.resolution[1]},
              {"id", record_member(surface.su_3d_i, "id")}};
}

Json report_value_other(const Surface& surface) {
  return Json{{"sensor_file", surface.file_name},
              {"sensor_file_json", surface.sensors_fn},
              {"surface_name", surface.name},
              {"num_of_sensors", surface.nb_sensors()},
              {"id", record_member(surface.su_3d_i, "id")}};
}

// Sensor point file

std::string sensor_point_text(const Surface& surface) {
  const Json& outer = record_member(surface.su_3d_i, "outer");
  const Eigen::MatrixXd& points = required_field(surface.points, surface, "the sensor positions");
  const Eigen::Vector3d& n = surface.normal;
  std::string out;
  // This is only a capacity estimate that avoids repeated growth; longer text still fits because
  // the string grows on demand.
  out.reserve(static_cast<std::size_t>(points.rows()) * 90 + 256);
  out += "#coord " + std::to_string(outer.size()) + "\n";
  for (const Json& c : outer) {
    if (!c.is_array() || c.size() < 3) throw core::ValueError("an outer corner must have three coordinates, got " + core::repr(c));
    line(out, "#", {core::to_float(c[0]) / MUNIT, core::to_float(c[1]) / MUNIT, core::to_float(c[2]) / MUNIT}, 6);
  }
  line(out, "#horiz_distance ", {header_step(surface, surface.horiz_dist)}, 6);
  line(out, "#vert_distance ", {header_step(surface, surface.vert_dist)}, 6);
  line(out, "#normal ", {n[0], n[1], n[2]}, 3);
  line(out, "#area ", {surface.area}, 6);
  out += "#num_sensors " + std::to_string(surface.nb_sensors()) + "\n";
  // Each position is written twice: first as a "#" line with three decimals, then as a data line
  // with six decimals followed by the normal. The point (1.5, 2, 0.75) gives "#1.500 2.000 0.750"
  // and later "1.500000 2.000000 0.750000" plus three normal components. All lines share one
  // normal, since the surface is plane.
  for (Eigen::Index i = 0; i < points.rows(); ++i) line(out, "#", {points(i, 0), points(i, 1), points(i, 2)}, 3);
  for (Eigen::Index i = 0; i < points.rows(); ++i)
    line(out, "", {points(i, 0), points(i, 1), points(i, 2), n[0], n[1], n[2]}, 6);
  return out;
}

void export_to_file(const Surface& surface) { write_text_file(in_tmp(surface, surface.file_name), sensor_point_text(surface)); }

// Description files

Json rows_json(const Eigen::MatrixXd& m) {
  Json out = Json::array();
  for (Eigen::Index i = 0; i < m.rows(); ++i) {
    Json row = Json::array();
    for (Eigen::Index k = 0; k < m.cols(); ++k) row.push_back(m(i, k));
    out.push_back(std::move(row));
  }
  return out;
}

Json vector_json(const Eigen::VectorXd& v) {
  Json out = Json::array();
  for (Eigen::Index k = 0; k < v.size(); ++k) out.push_back(v[k]);
  return out;
}

// Holds for both kinds of run, so it uses nothing that only the grid path sets. The record must
// have `holes`, `id` and `outer`; an absent one raises KeyError.
Json surface_description(const Surface& surface) {
  return Json{{"area", surface.area},
              {"bound_rect_2d", rows_json(surface.b3d->bounding_rectangle_xoy_2d)},
              {"bound_rect_3d", rows_json(required_field(surface.box_3d_m, surface, "the bounding box"))},
              {"file", surface.sensors_fn},
              {"holes3d", record_member(surface.su_3d_i, "holes")},
              {"id", record_member(surface.su_3d_i, "id")},
              {"name", surface.name},
              {"normal", vector_json(surface.normal)},
              {"outer3d", record_member(surface.su_3d_i, "outer")},
              {"poly", plane_rings_json(surface.poly)},
              {"sensor_file", surface.file_name},
              {"size_m", vector_json(required_field(surface.size_m, surface, "the surface size"))}};
}

Json sensor_description(const Surface& surface) {
  Json out = surface_description(surface);
  const std::size_t count = static_cast<std::size_t>(surface.nb_sensors());
  Json plane = Json::array();
  // Absent plane points give an empty list, whereas absent model-space points raise further down.
  if (surface.points_int)
    for (const auto& p : *surface.points_int) plane.push_back(Json::array({p[0], p[1]}));
  Json flags = nullptr;
  if (surface.sensors_breeam_50) {
    const auto& all = *surface.sensors_breeam_50;
    // Surplus flags are cut off and missing ones are refused: with 10 sensors, 12 flags give the
    // first 10, while 8 raise ValueError. Without flags the member is null, which differs from an
    // empty list.
    if (all.size() < count)
      throw core::ValueError("surface " + surface.name + ": " + std::to_string(all.size()) + " border flags for " +
                             std::to_string(count) + " sensors");
    flags = Json(std::vector<int>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count)));
  }
  // Without a definition both members read from it are null. With one, `edge` is also null for a
  // norm grid and raises for an unknown type.
  const SensorDefinition* def = surface.sensor_def ? &*surface.sensor_def : nullptr;
  out["details"] = def ? def->name() : Json();
  out["sensors"] = rows_json(required_field(surface.points, surface, "the sensor positions"));
  out["sensors_2d"] = std::move(plane);
  out["sensors_breeam_50"] = std::move(flags);
  out["theshold"] = def ? def->edge() : Json();
  return out;
}

void export_sensors(const Surface& surface) {
  write_text_file(in_tmp(surface, surface.sensors_fn), core::dump_file_json(sensor_description(surface)));
}

// Files

void append_number(std::string& out, double value, std::chars_format format, int precision) {
  char buffer[400];  // the longest fixed form of a double with six decimals
  // `std::to_chars` ignores the locale, so the decimal sign is a point everywhere. The largest
  // double has 309 integer digits; with sign, point and six decimals that makes 317 characters,
  // which fits. A precision too long for the buffer is reported through `ec` and raises, so no
  // cut-off number is appended.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
  if (result.ec != std::errc()) throw core::ValueError("cannot write the number " + core::float_repr(value));
  out.append(buffer, result.ptr);
}

void write_text_file(const std::string& path, std::string_view text) {
  core::write_file(path, text, {}, core::LineEnds::platform);
}

// The sensor files are remade or taken from the cache by every run: whole for readers, never flushed.
void replace_text_file(const std::string& path, std::string_view text) {
#ifdef _WIN32
  std::string lines;
  // Every "\n" is expanded, including one that already follows "\r", so the text has to come with
  // bare "\n" line ends.
  for (char c : text) lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
  core::replace_file(path, lines, core::FileRole::working);
#else
  core::replace_file(path, text, core::FileRole::working);
#endif
}

}  // namespace karvo::gensensors
