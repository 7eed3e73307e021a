// Annual irradiance: the hourly solar irradiance (W/m2) at every sensor of every analysis
// surface over the run's period, a configuration of the staged annual worker (annualstages).
// Inputs, built once in ctx.tmp before the fan-out: the weather record (WEAPK), the sky matrix
// of total solar radiance (SKY_MATRIX), the sky receiver (ctx['sky']) and the scene octree
// (OCTREE). Per surface, in ctx.tmp: the daylight coefficients <surface>_watt_DC.dmx
// (rfluxmtx with calculation.parameters), the irradiance matrix <surface>_watt_irr.dat (the
// coefficients times the sky matrix, colours weighted 1/3 each (their mean), one line per time step) and
// the survey <surface>_watt_irr.txt (the sensor file's header, then per time step month, day,
// hour, direct and diffuse irradiance and one whole W/m2 per sensor). Each of the three goes
// through the result cache under keys chained from the one before; the first two are the very
// entries of the watt reduction factor's main scene (trimrate), so either run finds the other's.
#pragma once

#include "karvo/core/pyvalue.hpp"
#include "karvo/dizuruvi_davudurare/annualstages.hpp"
#include "karvo/utils/ctx.hpp"
#include "karvo/utils/fanout.hpp"

namespace karvo::dizuruvi_davudurare::yearflux {

// The run over ctx.surfaces: north angle, weather record, sky matrix of total radiance, sky
// receiver and scene octree; the line "Calculate <long_name> irradiance for surfaces"; the
// surfaces largest first, one per task, to calculate_surface; the fingerprints
// sky_matrix_file_print, wdata_print and octree_print removed; ctx.surfaces = the results.
// `progress` is called in this process as the reports come back. A failed surface makes the
// fan-out raise KarvoException; the fingerprints then stay.
void watt(utils::Ctx& ctx, const utils::Progress& progress = nullptr);

// The settings of that run: irradiance_scene_run with this worker.
AnnualRun irradiance_run();

// One surface (the pool's worker "calculate_surface"): the report's value is a copy of `item`
// with `survey`, `survey_print` (with the cache) and `steps` ([DC file, irradiance matrix]).
utils::Report calculate_surface(utils::Ctx& ctx, const core::Json& item);

}  // namespace karvo::dizuruvi_davudurare::yearflux
