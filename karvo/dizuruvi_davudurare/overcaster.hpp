// Daylight factor: for every sensor of every analysis surface, the illuminance under the
// project's overcast sky divided by the sky's diffuse horizontal illuminance (a ratio, 1.0 for
// a sensor that receives the whole horizontal sky). Inputs: the sensor files, the sky scene file
// (`sky`), the scene octree (OCTREE) and the rtrace options (`illum_param`) in ctx.tmp, the
// project sky's `diffuse_horizontal_illuminance`. Per surface the sensors (comment-free copy
// <sensor stem>.tmp) go through `rtrace | rcalc`, with the ambient file
// <surface>_ambient.amb, into the DF file <surface>_df.txt: the sensor file's header, then one
// line "x y z df" per sensor. The DF file goes through the result cache when caching is on.
// A surface fails (error flag, so the pool raises) when rtrace or rcalc exits with an error or
// is ended by a signal, or rcalc's answer is not one line of four numbers per sensor row; its
// error outputs are logged, nothing is cached and no DF file is left behind.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "karvo/core/process.hpp"
#include "karvo/core/pyvalue.hpp"
#include "karvo/utils/ctx.hpp"
#include "karvo/utils/fanout.hpp"

namespace karvo::dizuruvi_davudurare {

// The daylight-factor run over ctx.surfaces: the overcast sky, the octree with the sky and
// `illum_param` built in ctx.tmp, the surfaces ordered largest first and fanned out one per task
// to overcaster::calculate_surface; ctx.surfaces becomes the result records. `progress` is
// called in this process as the surfaces' reports come back.
void df(utils::Ctx& ctx, const utils::Progress& progress = nullptr);

namespace overcaster {

// One surface: skips a surface without sensor file or sensors; otherwise takes the DF file from
// the cache or computes it. The report's value is a copy of `item` with `survey`, `survey_print`
// (with the cache) and `steps` (the ambient file, when computed).
utils::Report calculate_surface(utils::Ctx& ctx, const core::Json& item);

// The rcalc expression for the sky's diffuse horizontal illuminance, "%f" of it as divisor.
std::string df_expression(double illuminance);

// rtrace -h- -I+ -oov <illum_param words> -af <ambient> <octree>; TypeError for an illum_param
// that is no text.
core::Command rtrace_command(const std::string& raybin, const core::Json& illum_param, const std::string& ambient,
                             const std::string& octree);
// rcalc -e <df_expression>.
core::Command rcalc_command(const std::string& raybin, double illuminance);

// The non-blank lines of a text: the sensor rows that rtrace is given.
std::size_t data_rows(std::string_view text);

// Checks rcalc's answer for `df_file`: `rows` lines, each of four finite numbers separated by
// blanks or tabs and ended by "\n", the fourth's percent finite too. KarvoException of
// refuse_answer (rcalc, the surface, the file and the first line that is not so).
void check_df_answer(std::string_view answer, std::size_t rows, const std::string& surface_name,
                     const std::string& df_file);

// The daylight factors (ratios) of a DF file, in sensor order: the fourth number of each line
// that is neither a "#" line nor blank. ValueError naming the file and line for a line that is
// not four finite numbers (the fourth's percent finite too); OSError when it cannot be read.
std::vector<double> df_values(const std::string& df_file);

}  // namespace overcaster
}  // namespace karvo::dizuruvi_davudurare
