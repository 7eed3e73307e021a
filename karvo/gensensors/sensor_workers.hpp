// The sensor workers that the sensor-generation driver fans out through the process pool,
// one target per task: a surface record for the sensor files (`make_one_surface`, and for the
// illuminance picture the continuous raster, `make_one_surface_ill`), the path of a sensor
// description file for its area shares (`make_one_sensor_ratio`). Each returns the task's
// report; its value is the sensor record, true for the area shares, or null for a surface
// that gets no record.
#pragma once

#include "karvo/utils/fanout.hpp"

namespace karvo::gensensors {

utils::Report make_one_surface(utils::Ctx& ctx, const core::Json& surface);
utils::Report make_one_surface_ill(utils::Ctx& ctx, const core::Json& surface);
utils::Report make_one_sensor_ratio(utils::Ctx& ctx, const core::Json& sensor_file_json);

}  // namespace karvo::gensensors
