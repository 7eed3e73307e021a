#include "karvo/dizuruvi_davudurare/yearflux.hpp"

#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"

namespace karvo::dizuruvi_davudurare::yearflux {

utils::Report calculate_surface(utils::Ctx& ctx, const core::Json& item) {
  return surface_frame(ctx, item, [](SurfaceWork& work) { annual_chain(work, yearflux_literals()); });
}

AnnualRun irradiance_run() {
  AnnualRun run;
  run.literals = &yearflux_literals();
  run.builders = [](utils::Ctx& c) {
    epw_to_wea_replace_location(c);
    create_sky_matrix(c, /*total_radiance=*/true);
    create_sky_glow(c);
    create_octree_mat(c);
  };
  run.worker = utils::Worker{"calculate_surface", calculate_surface};
  run.print_keys = {"sky_matrix_file_print", "wdata_print", "octree_print"};
  return run;
}

void watt(utils::Ctx& ctx, const utils::Progress& progress) { annual_run(ctx, irradiance_run(), progress); }

}  // namespace karvo::dizuruvi_davudurare::yearflux
