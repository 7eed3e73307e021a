// The sensor-generation driver of the run frame's sensor step. `generate_sensors` fans the
// surface records of `ctx.surfaces` out to the sensor worker of the run's kind, one surface
// per task, and makes `ctx.surfaces` the sensor records that the workers return (in surface
// order; a surface without a record drops out), `total_sensors` their sensor count, and
// records the sensor cache entries that the workers stored in the run's cache index.
// `compute_sensors_ratio` fans the description file (in ctx.tmp) of every sensor record that
// names one out to the area-share worker, which adds the sensor areas to the file; while the
// sensor cache is on, a file whose bytes are unchanged since a run stored its area shares is
// taken from the cache instead, and the files the worker rewrote are stored.
#pragma once

#include "karvo/utils/ctx.hpp"
#include "karvo/utils/fanout.hpp"

namespace karvo::gensensors {

// make_one_surface_ill for the illuminance picture (ILL), make_one_surface otherwise.
utils::Worker sensor_worker(const utils::Ctx& ctx);
// make_one_sensor_ratio.
utils::Worker sensor_ratio_worker();

void generate_sensors(utils::Ctx& ctx);
void compute_sensors_ratio(utils::Ctx& ctx);

// The same with the worker given.
void generate_sensors(utils::Ctx& ctx, const utils::Worker& worker);
void compute_sensors_ratio(utils::Ctx& ctx, const utils::Worker& worker);

}  // namespace karvo::gensensors
