// Watt reduction factor: the hourly solar irradiance (W/m2) at every sensor of every analysis
// surface in two scenes, side by side: the main scene (the project's, OCTREE) and the base
// scene (the same in full transparency, OCTREE_BASE, built by create_octree_mat_wrf_base).
// The annual irradiance run (yearflux) with one more builder and a dual-scene worker of five
// cached stages on the staged annual worker (annualstages), every look-up also in the
// read-only alternate cache root:
//   1. main DC  <surface>_watt_DC.dmx       rfluxmtx, calculation.parameters, OCTREE
//   2. base DC  <surface>_watt_DC_base.dmx  rfluxmtx, pref parameters_dir, OCTREE_BASE
//   3. main irradiance <surface>_watt_irr.dat       from 1 and SKY_MATRIX
//   4. base irradiance <surface>_watt_irr_base.dat  from 2 and SKY_MATRIX
//   5. survey <surface>_wrf_irr.txt: per time step month, day, hour, direct and diffuse
//      irradiance, the main scene's value of every sensor, then the base scene's.
// Stages 1 and 3 have the names and keys of yearflux's first two stages, so a watt run and a
// wrf run share those entries. The factor itself (main / base) is the survey reader's.
#pragma once

#include "karvo/core/pyvalue.hpp"
#include "karvo/utils/ctx.hpp"
#include "karvo/utils/fanout.hpp"

namespace karvo::dizuruvi_davudurare::trimrate {

// The base scene's rfluxmtx options, the preference parameters_dir when it is absent.
inline constexpr const char* PARAMETERS_DIR_DEFAULT = "-ab 1 -ad 65536 -lw 1.52e-5";

// The run of yearflux::watt with the base-scene octree built after the scene's, this module's
// calculate_surface in the pool, and wrf_base_octree_print removed after the other three.
void wrf(utils::Ctx& ctx, const utils::Progress& progress = nullptr);

// One surface (the pool's worker "calculate_surface"): the five stages; the report's value is
// a copy of `item` with `survey`, `survey_print` (with the cache) and `steps` (main DC, base DC,
// main irradiance, base irradiance). The base stage reads parameters_dir and
// wrf_base_octree_print with the cache off too: a context without the latter fails the surface.
utils::Report calculate_surface(utils::Ctx& ctx, const core::Json& item);

}  // namespace karvo::dizuruvi_davudurare::trimrate
