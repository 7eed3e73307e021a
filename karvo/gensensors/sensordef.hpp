// The sensor layout chosen for one analysis surface (regular grid, density grid or the grid of
// a lighting norm), read from the `grid` entry of a surface record, with the list of values
// that identifies it in the sensor-file cache key.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "karvo/core/pyvalue.hpp"

namespace karvo::gensensors {

using core::Json;

class SensorDefinition {
 public:
  // The norm names for which a norm grid exists.
  static const std::set<std::string>& COMPLEX();

  // Reads `name`, `type`, then the keys of the type (1: edge, gap; 2: edge, density, corner,
  // nine; 3: name); the first missing key raises KeyError naming it. Values stay unchanged.
  explicit SensorDefinition(const Json& sensor_dict);

  const Json& name() const { return name_; }
  const Json& type() const { return type_; }
  // The members of the definition's type; null where the type does not use one. For a type
  // other than 1, 2 or 3 they are absent and reading one raises ValueError.
  const Json& edge() const { return member(edge_, "edge"); }
  const Json& gap() const { return member(gap_, "gap"); }
  const Json& density() const { return member(density_, "density"); }
  const Json& std_name() const { return member(std_name_, "std_name"); }
  const Json& corner() const { return member(corner_, "corner"); }
  const Json& nine() const { return member(nine_, "nine"); }

  // [type, edge, gap, density, std_name, corner, nine]: part of the sensor-file cache key.
  Json identifier_list_for_cache() const;
  bool is_grid() const;
  bool is_density() const;
  bool is_complex() const;
  // The name with blanks as underscores and every character that is neither a letter, a digit
  // nor an underscore dropped.
  std::string snake_name() const;

 private:
  const Json& member(const std::optional<Json>& value, const char* what) const;

  Json name_;
  Json type_;
  std::optional<Json> edge_, gap_, density_, std_name_, corner_, nine_;
};

// A margin slightly above the edge distance `th`: min(th x 1.02, th + 0.01), at least 0.002.
double major_th(double th);

// Points in micrometres (at least three coordinates each) as triples of metres.
Json to_meter_float(const Json& int_points);

}  // namespace karvo::gensensors
