/*
 * Runs the single-scene annual chain with the yearflux literals: watt passes the settings of
 * irradiance_run to annual_run, whose worker wraps annual_chain in the common surface frame.
 */
#include "karvo/dizuruvi_davudurare/yearflux.hpp"

namespace karvo::dizuruvi_davudurare::yearflux {

utils::Report calculate_surface(utils::Ctx& ctx, const core::Json& item) {
  return surface_frame(ctx, item, [](SurfaceWork& work) { annual_chain(work, yearflux_literals()); });
}

AnnualRun irradiance_run() {
  AnnualRun run = irradiance_scene_run();
  run.worker = utils::Worker{"calculate_surface", calculate_surface};
  return run;
}

void watt(utils::Ctx& ctx, const utils::Progress& progress) { annual_run(ctx, irradiance_run(), progress); }

}  // namespace karvo::dizuruvi_davudurare::yearflux
