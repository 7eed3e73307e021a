/*
 * Reads a JSON record into a definition whose numeric `type` decides which keys are required and
 * which members are null. The optional members keep two cases apart: a stored null means the type
 * does not use the value, while an empty optional means the type is unknown. The accessors pass
 * through `member`, so `identifier_list_for_cache` raises for an unknown type.
 */
#include "karvo/gensensors/sensordef.hpp"

#include <algorithm>

#include "karvo/core/errors.hpp"
#include "karvo/gensensors/planepoints.hpp"
#include "karvo/gensensors/wordchars.hpp"

namespace karvo::gensensors {

namespace {

// The key is checked first because the const `[]` of the JSON library must not be used with an
// absent key.
const Json& required(const Json& dict, const char* key) {
  if (!dict.is_object() || !dict.contains(key)) throw core::KeyError(key);
  return dict[key];
}

// Numeric equality with an integer, as the original compares types (1.0 and true equal 1).
bool equals_number(const Json& value, int n) {
  if (value.is_boolean()) return static_cast<int>(value.get<bool>()) == n;
  if (value.is_number()) return value.get<double>() == n;
  return false;
}

}  // namespace

const std::set<std::string>& SensorDefinition::COMPLEX() {
  static const std::set<std::string> names{"EN 12464-1"};
  return names;
}

SensorDefinition::SensorDefinition(const Json& sensor_dict) {
  name_ = required(sensor_dict, "name");
  type_ = required(sensor_dict, "type");
  if (equals_number(type_, 1)) {
    edge_ = required(sensor_dict, "edge");
    gap_ = required(sensor_dict, "gap");
    // Assigning nullptr stores a JSON null and leaves the optional engaged, so `member` returns
    // null here and does not raise.
    density_ = corner_ = nine_ = nullptr;
    std_name_ = "";
  } else if (equals_number(type_, 2)) {
    edge_ = required(sensor_dict, "edge");
    gap_ = nullptr;
    density_ = required(sensor_dict, "density");
    std_name_ = "";
    corner_ = required(sensor_dict, "corner");
    nine_ = required(sensor_dict, "nine");
  } else if (equals_number(type_, 3)) {
    edge_ = gap_ = density_ = corner_ = nine_ = nullptr;
    std_name_ = required(sensor_dict, "name");
  }
}

const Json& SensorDefinition::member(const std::optional<Json>& value, const char* what) const {
  if (!value)
    throw core::ValueError("sensor definition " + core::repr(name_) + " of type " + core::repr(type_) + " has no " +
                           what + ": the type must be 1 (regular grid), 2 (density) or 3 (norm)");
  return *value;
}

Json SensorDefinition::identifier_list_for_cache() const {
  return Json::array({type_, edge(), gap(), density(), std_name(), corner(), nine()});
}

bool SensorDefinition::is_grid() const { return equals_number(type_, 1); }

bool SensorDefinition::is_density() const { return equals_number(type_, 2); }

bool SensorDefinition::is_complex() const {
  return equals_number(type_, 3) && name_.is_string() && COMPLEX().count(name_.get<std::string>()) > 0;
}

std::string SensorDefinition::snake_name() const { return word_chars_only(core::str(name_)); }

// The 2 % margin applies up to 0.5 and the fixed 0.01 beyond it: 0.1 gives 0.102, 1.0 gives 1.01,
// and 0 gives the floor 0.002.
double major_th(double th) { return std::max(std::min(th * 1.02, th + 0.01), 0.002); }

Json to_meter_float(const Json& int_points) {
  Json out = Json::array();
  for (const auto& p : int_points)
    out.push_back(Json::array(
        {core::to_float(p.at(0)) / MUNIT, core::to_float(p.at(1)) / MUNIT, core::to_float(p.at(2)) / MUNIT}));
  return out;
}

}  // namespace karvo::gensensors
