// The sensor list of one surface, read from its result report text: the sensors (position and
// value, in the order of the report's data rows), the surface's header data (name, corners,
// grid steps and counts, normal, value kind, area) and its bounding rectangle in the surface's
// own plane frame (Planebox). `parse_dump` reads a report and stores the list as a record
// beside it (the report's name with ".ssr"); `load_by_name` restores the list from that record.
//
// The record is data only, in this module's own format: a CBOR sequence of the record map (name
// and version checked, every field's kind checked when read) and one byte string holding the
// elements of its numeric arrays, which carry their element width (32 or 64 bits) and shape; the
// sensors are stored column-wise and a missing value stays null. `parse_dump` removes the earlier record before it
// reads the report and writes the new one through a temporary file renamed into place, so a
// failed parse never leaves an old result behind.
#pragma once

#include <Eigen/Dense>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace karvo::genimages {

// Three reals with their element width: a new list's normal is three 32-bit zeros, a "normal"
// header line gives three 64-bit reals.
struct Normal {
  std::array<double, 3> xyz{0.0, 0.0, 0.0};
  int bits = 32;
  bool operator==(const Normal&) const = default;
};

struct Sensor {
  Sensor(const std::array<double, 3>& coord, const Normal& normal) : coord(coord), normal(normal) {}
  std::array<double, 3> coord;
  Normal normal;
  double value = 0.0;
  bool operator==(const Sensor&) const = default;
};

// Corner rows x, y, z held at 32-bit precision.
using CornerPoints = Eigen::Matrix<float, Eigen::Dynamic, 3, Eigen::RowMajor>;

class Probeset {
 public:
  Probeset();

  // Fills the list from the report text at `report_file`, computes the bounding rectangle and
  // writes the record beside the report. The earlier record is removed first. Errors: OSError
  // for a report that cannot be read or a record that cannot be written; ValueError (naming the
  // file and line) for a header word or data field that is no number, a data row of fewer than
  // five fields or a negative "coord" count; IndexError for a key or corner line with too few
  // words. No record is written then; the fields set before the failure keep their values.
  void parse_dump(const std::string& report_file);
  // bound_x, bound_y, vect_x, vect_y and bound_rect_0 from corner_points; never fails (a
  // rectangle that cannot be computed gives bound_x = bound_y = 0.0, the vectors unchanged).
  void compute_boundaries();
  void append(const Sensor& sensor) { sensors.push_back(sensor); }

  std::size_t sensors_nb() const { return sensors.size(); }
  Eigen::MatrixX3d all_coords() const;  // one row x, y, z per sensor
  Eigen::VectorXd all_values() const;
  // The extremes of the values; NaN when a value is NaN. ValueError on an empty list.
  double max_value() const;
  double min_value() const;

  // The list stored beside `report_file`; nothing when the report is missing, the record
  // cannot be opened or read, or it is no record of this format and version (another format,
  // a field of the wrong kind or shape). ValueError naming the file for a record that ends
  // before it is complete.
  static std::optional<Probeset> load_by_name(const std::string& report_file);

  // Fields, in the order of the record.
  std::vector<Sensor> sensors;
  std::string surface_name;
  std::int64_t num_corners = 0;
  CornerPoints corner_points;  // one row of zeros until a "coord" line
  double horiz_dist = 0.0;
  double vert_dist = 0.0;
  std::int64_t horiz_nb = 0;
  std::int64_t vert_nb = 0;
  Normal normal;
  std::string values_type;
  double bound_x = 0.0;
  double bound_y = 0.0;
  std::optional<Eigen::Vector2d> vect_x;
  std::optional<Eigen::Vector2d> vect_y;
  std::optional<Eigen::Vector2d> bound_rect_0;
  double area = 0.0;
};

// The same as Probeset::load_by_name.
std::optional<Probeset> sensors_load_by_name(const std::string& report_file);

// The record's path: the report's with its extension (the last "." of the file name and what
// follows, leading dots not counting) replaced by ".ssr", or ".ssr" appended without one.
std::string record_path(const std::string& report_file);

}  // namespace karvo::genimages
