// Placeholder definitions until the sensor workers land: every surface fails its task.
#include "karvo/gensensors/sensor_workers.hpp"

namespace karvo::gensensors {

namespace {

utils::Report not_built(const char* name) {
  utils::Report report;
  report.info(std::string(name) + ": the sensor workers are not built yet");
  report.error = true;
  return report;
}

}  // namespace

utils::Report make_one_surface(utils::Ctx&, const core::Json&) { return not_built("make_one_surface"); }
utils::Report make_one_surface_ill(utils::Ctx&, const core::Json&) { return not_built("make_one_surface_ill"); }
utils::Report make_one_sensor_ratio(utils::Ctx&, const core::Json&) { return not_built("make_one_sensor_ratio"); }

}  // namespace karvo::gensensors
