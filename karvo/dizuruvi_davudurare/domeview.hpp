// The sky view factor: for every sensor of every analysis surface, the share of the sky
// hemisphere in front of the surface that the sensor sees. Per sensor an angular fisheye
// picture (180° × 180°, centred on the surface normal) streams through rpict | pcomb | pvalue |
// total | rcalc, which add up the solid angle of the pixels that leave the scene in front of
// the surface and print it in percent of 2π and in steradians. A pixel leaves the scene when
// its ray reaches the sky glow, which alone is red, directly or through glass and mirrors
// without meeting a lit surface (the ambient light is green and blue, the ground glow white):
// a black surface is no sky. Per surface the worker writes,
// in ctx.tmp, the survey <surface>_svf.txt (the sensor file's header, then one record per
// sensor in sensor-file order) and the view file <surface>_view.vf (the last sensor's view);
// the survey is taken from the result cache when its inputs are unchanged.
//
// A sensor whose pipeline fails (a program exits with an error, or rcalc prints anything but
// one line of two numbers) fails the surface: nothing is stored, so that no survey with
// missing or shifted records reaches the cache or the report texts.
#pragma once

#include <Eigen/Dense>
#include <string>
#include <vector>

#include "karvo/core/process.hpp"
#include "karvo/core/pyvalue.hpp"
#include "karvo/dizuruvi_davudurare/workerkit.hpp"
#include "karvo/utils/ctx.hpp"
#include "karvo/utils/fanout.hpp"

namespace karvo::dizuruvi_davudurare::domeview {

using core::Json;

// The run over ctx.surfaces: ground glow and octree built in ctx.tmp, then calculate_surface
// fanned out over balanced chunks; ctx.surfaces becomes the result records and the cache
// entries used are recorded in the run's index. `progress` is called as reports come back.
void svf(utils::Ctx& ctx, const utils::Progress& progress = nullptr);

// One surface: skips a surface without sensor file ("Warning: sensors not found, skip") or
// without sensors ("Zero sensor for face, skip"); otherwise renders every sensor or takes the
// survey from the cache. The value is a copy of `item` with `survey` (the full path), `steps`
// (the view file's bare name, after a rendering) and `survey_print` (with the cache).
utils::Report calculate_surface(utils::Ctx& ctx, const Json& item);

// The view direction (the normal of row 0) and the view-up of a surface's sensors: the unit
// direction from the first sensor to the second, or, for a single sensor or two at one
// position, the normal crossed with (1, 0, 0) (with (0, 1, 0) for a normal along x).
struct ViewOrientation {
  Eigen::Vector3d norm_vect;
  Eigen::Vector3d view_up;
};
ViewOrientation view_orientation(const SensorMatrix& sensors);

// "-vd %.3f %.3f %.3f -vu %.2f %.2f %.2f -vh 180 -vv 180 -vo 0 -va 0 -vs 0 -vl 0".
std::string rvu_options(const ViewOrientation& view);
// The view file's one line: "rvu -vta -vp %.3f %.3f %.3f " and the options.
std::string view_line(double x, double y, double z, const std::string& rvu_opt);
// pcomb's expression: the solid angle of a pixel that leaves the scene in front of the surface
// (red over 100 times green).
std::string opt_pc(const Eigen::Vector3d& norm_vect);

// The five stages of one sensor's pipeline.
struct PipelineSettings {
  std::string raybin;
  std::vector<std::string> rpict_options;  // the words of svf_rpict_options
  std::string resolution;                  // the text of svf_rpict_resolution
  std::string view_file;
  std::string octree;
  std::string opt_pc;
};
std::vector<core::Command> pipeline_commands(const PipelineSettings& settings);

// The first field of each record of a survey: the sky view factor of each sensor in percent,
// in sensor-file order. ValueError for a record that is no number.
std::vector<double> survey_percentages(const std::string& survey);

}  // namespace karvo::dizuruvi_davudurare::domeview
