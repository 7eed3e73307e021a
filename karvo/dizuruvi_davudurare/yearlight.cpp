/*
 * Runs the same annual chain as yearflux with the yearlight literals, but lists its builders and
 * print keys itself; da hands them to annual_run, which gets calculate_surface as its worker.
 */
#include "karvo/dizuruvi_davudurare/yearlight.hpp"

#include "karvo/core/pyvalue.hpp"
#include "karvo/dizuruvi_davudurare/annualstages.hpp"
#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"

namespace karvo::dizuruvi_davudurare::yearlight {

utils::Report calculate_surface(utils::Ctx& ctx, const core::Json& item) {
  return surface_frame(ctx, item, [](SurfaceWork& work) { annual_chain(work, yearlight_literals()); });
}

void da(utils::Ctx& ctx, const utils::Progress& progress) {
  const AnnualRun run{
      .literals = &yearlight_literals(),
      .builders =
          [](utils::Ctx& c) {
            epw_to_wea_replace_location(c);
            create_sky_matrix(c, yearlight_literals().total_radiance);
            create_sky_glow(c);
            create_octree_mat(c);
            // Merging comes last and only for a truthy setting; otherwise the space types stay as
            // they are.
            if (core::truthy(c.is_breeam())) merge_space_types(c);
          },
      .worker = {"calculate_surface", calculate_surface},
      .print_keys = {"sky_matrix_file_print", "wdata_print", "octree_print"},
  };
  annual_run(ctx, run, progress);
}

}  // namespace karvo::dizuruvi_davudurare::yearlight
