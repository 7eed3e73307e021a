// Illuminance pictures: for every analysis surface, a Radiance picture over the surface's
// continual raster (one ray per pixel, written by the sensor step), each pixel holding the
// irradiance rtrace computes at that sensor facing its direction. Per surface the worker writes,
// in ctx.tmp, the picture <surface>_report.hdr (rtrace's standard output, the raster its
// standard input) and leaves rtrace's ambient file <surface>_ambient.amb; it deletes the raster
// at the end. The picture is taken from the result cache when the raster's zip twin, the rtrace
// options and the octree are unchanged.
//
// The zip twin (the raster's file name with ".zip") keys the cache: it lies beside the raster
// exactly while the sensor cache is on (ctx['caching_sensors']). Without it the worker renders
// without looking up or storing, so that a twin left by an earlier run never serves another
// raster's picture. An rtrace that exits with an error or writes fewer (or more) pixels than the
// raster holds fails the surface, and nothing is stored.
#pragma once

#include <string>
#include <vector>

#include "karvo/core/process.hpp"
#include "karvo/core/pyvalue.hpp"
#include "karvo/utils/ctx.hpp"
#include "karvo/utils/fanout.hpp"

namespace karvo::dizuruvi_davudurare::luxpic {

using core::Json;

// The run over ctx.surfaces: the north angle (record_north_angle), the illuminance sky turned
// by it, octree with the sky and the rtrace options in ctx.tmp and the context, then
// calculate_surface fanned out over balanced chunks; ctx.surfaces becomes the result records and
// the cache entries used are recorded in the run's index.
void illum(utils::Ctx& ctx, const utils::Progress& progress = nullptr);

// One surface. KarvoException "Missing sensor file: <path>" (caught: the error flag) for a
// missing raster, cache or no cache. The value is a copy of `item` with `report` (the picture's
// bare name), `steps` (the ambient file, after a rendering) and `report_print` (its cache entry,
// while the picture goes through the cache).
utils::Report calculate_surface(utils::Ctx& ctx, const Json& item);

// rtrace <illum_param words> -af <amb_file> -h+ -I+ -ov -fac -x <width> -y <height> <octree>.
// TypeError for options that are no text; ValueError for a resolution that is not two numbers.
core::Command rtrace_command(const std::string& raybin, const Json& illum_param, const std::string& amb_file,
                             const Json& resolution, const std::string& octree);

}  // namespace karvo::dizuruvi_davudurare::luxpic
