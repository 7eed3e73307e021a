/*
 * Computes the irradiance of each surface in two scenes and joins both in one survey. wrf starts
 * from the settings that yearflux also uses, adds the second octree to their builders, puts its
 * own worker in place and leaves the run to annual_run. In the worker, the print that a stage
 * returns is handed to the stage that reads its output, so prints follow the data from
 * coefficients to irradiance to survey. The scenes share the weights of the matrix step and meet
 * in the last stage.
 */
#include "karvo/dizuruvi_davudurare/trimrate.hpp"

#include "karvo/dizuruvi_davudurare/annualstages.hpp"
#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"
#include "karvo/dizuruvi_davudurare/workerkit.hpp"
#include "karvo/plugin/constants.hpp"

namespace karvo::dizuruvi_davudurare::trimrate {

namespace {

// One scene's chain up to its irradiance matrix: file names and prints.
struct SceneFiles {
  // Names are bare and become paths through work.path; a print stays empty until its stage has
  // returned.
  std::string dc_name, irr_name;
  std::optional<std::string> dc_print{}, irr_print{};
};

void dual_scene_stages(SurfaceWork& work) {
  const AnnualLiterals& watt = yearflux_literals();
  const Lookup lookup = extended_lookup();
  utils::Ctx& ctx = work.ctx;
  SceneFiles main{work.surface_name + watt.dc_suffix, work.surface_name + watt.matrix_suffix};
  SceneFiles base{work.surface_name + "_watt_DC_base.dmx", work.surface_name + "_watt_irr_base.dat"};

  // Stage 1: the main scene's coefficients, keyed as yearflux keys them.
  const Json main_parameters = record_item(ctx.at("calculation"), "parameters");
  // The octree print goes in as a function, so the context key is looked up only if the stage
  // calls it.
  main.dc_print = dc_stage(
      work, main.dc_name, main_parameters, [&ctx] { return ctx.at("octree_print"); }, work.path(plugin::OCTREE),
      "Main DC matrix found in cache", "Main DC matrix calculation time ", lookup);

  // Stage 2: the base scene's options and octree print are read whether the cache is on or not.
  const Json base_parameters = ctx.pref("parameters_dir", PARAMETERS_DIR_DEFAULT);
  // Copied before the stage starts: the lambda below returns this copy and does not go back to the
  // context.
  const Json base_octree_print = ctx.at("wrf_base_octree_print");
  base.dc_print = dc_stage(
      work, base.dc_name, base_parameters, [base_octree_print] { return base_octree_print; },
      work.path(plugin::OCTREE_BASE), "Base DC matrix found in cache", "Base DC matrix calculation time ", lookup);

  // Stages 3 and 4: both coefficient matrices times the one sky matrix.
  main.irr_print =
      matrix_stage(work, main.irr_name, work.path(main.dc_name), main.dc_print, watt.weights,
                   "Main irradiance matrix found in cache", "Main irradiance matrix calculation time ", lookup);
  base.irr_print =
      matrix_stage(work, base.irr_name, work.path(base.dc_name), base.dc_print, watt.weights,
                   "Base irradiance matrix found in cache", "Base irradiance matrix calculation time ", lookup);

  // Stage 5: the survey of both blocks, main first.
  const std::string survey_name = work.surface_name + "_wrf_irr.txt";
  // Both lists keep the same scene order, so that each matrix path stands beside the print of that
  // same matrix.
  const std::optional<std::string> survey_print =
      survey_stage(work, survey_name, {work.path(main.irr_name), work.path(base.irr_name)},
                   {main.irr_print, base.irr_print}, "WRF irradiance survey found in cache", lookup);

  Json& value = work.report.value;
  value["survey"] = survey_name;
  // The optional is dereferenced only with the cache on; otherwise this function adds no such key.
  if (work.caching) value["survey_print"] = *survey_print;
  value["steps"] = Json::array({main.dc_name, base.dc_name, main.irr_name, base.irr_name});
}

}  // namespace

utils::Report calculate_surface(utils::Ctx& ctx, const core::Json& item) {
  return surface_frame(ctx, item, dual_scene_stages);
}

void wrf(utils::Ctx& ctx, const utils::Progress& progress) {
  AnnualRun run = irradiance_scene_run();
  // The capture copies the old builders before the assignment replaces them; a reference to
  // run.builders would make the new function call itself without end.
  run.builders = [scene_builders = run.builders](utils::Ctx& c) {
    scene_builders(c);
    create_octree_mat_wrf_base(c);
  };
  run.worker = utils::Worker{"calculate_surface", calculate_surface};
  run.print_keys.push_back("wrf_base_octree_print");
  annual_run(ctx, run, progress);
}

}  // namespace karvo::dizuruvi_davudurare::trimrate
