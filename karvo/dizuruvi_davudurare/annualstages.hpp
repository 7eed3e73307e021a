// The staged annual worker that the annual calculations (illuminance, irradiance, watt
// reduction factor) are configurations of. Per surface:
//   - the worker frame (`surface_frame`): the report and its exception guard, the two skip
//     rules, the sensor rows file "<surface>_no_comments.txt" (every value "%.18e"), one child
//     environment and the caching switch read once, then the calculation's stages;
//   - the cached stage (`cached_stage`): an output file in ctx.tmp taken from the result cache
//     under its key list (found line, cache mark) or computed, stored and timed (time line);
//     its print (the entry name) enters the next stage's keys, so a changed input misses
//     exactly the stages after it;
//   - three works: `rfluxmtx` (daylight coefficients of the sensors towards the sky receiver),
//     `rmtxop` | `rmtxop` | `rcollate` (the coefficients times the sky matrix, one line of
//     sensor values per time step) and the survey (the weather rows beside one or more such
//     matrices, values cut to whole numbers).
// Contract: a stage whose program exits with an error, whose output is empty or short, or
// whose dimensions disagree fails the surface (KarvoException naming the surface, the file
// and what is wrong, after the command lines and every program's error output are logged)
// and stores nothing. Every answer is checked complete, and as the next step would take it,
// before it is used or stored: the DC matrix and the first rmtxop's product hold exactly the
// finite values their headers promise, the DC's product with the sky matrix stays finite, the
// hourly matrix is T lines of nb_sensors values that the survey takes, each text ended by a
// line break. A stage checks each input that an earlier stage took from the cache as the stage
// that makes it checks its own output, before its program reads it: an input that fails the
// check has its entry removed and the surface is computed again without the cache, in the same
// run; a program that fails on a sound input fails the surface, its inputs' entries kept. The DC and
// hourly matrices are written under temporary names and put in place once checked; the
// survey is written a line at a time into a temporary file that replaces the survey only once
// every count matched, so a failure leaves the earlier files as they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo/core/process.hpp"
#include "karvo/core/pyvalue.hpp"
#include "karvo/utils/ctx.hpp"
#include "karvo/utils/fanout.hpp"

namespace karvo::dizuruvi_davudurare {

using core::Json;

// ---------------------------------------------------------------------------------------------
// Literals of one annual calculation

struct AnnualLiterals {
  std::string dc_suffix;      // daylight-coefficient matrix file, after the surface name
  std::string matrix_suffix;  // hourly matrix file
  std::string survey_suffix;  // survey file
  std::string dc_found;       // found lines of the three stages
  std::string matrix_found;
  std::string survey_found;
  std::string dc_time;  // first words of the two time lines
  std::string matrix_time;
  std::string weights;          // options of the second rmtxop, words separated by blanks
  std::string run_words;        // closing words of the entry's "Calculate" line
  bool total_radiance = false;  // the sky matrix of total solar radiance
};

// Annual illuminance (da) and annual irradiance (watt).
const AnnualLiterals& yearlight_literals();
const AnnualLiterals& yearflux_literals();

// Suffix of the sensor rows file.
inline constexpr const char* ROWS_SUFFIX = "_no_comments.txt";

// ---------------------------------------------------------------------------------------------
// Worker frame

// What the frame forms for one surface and hands to its stages.
struct SurfaceWork {
  SurfaceWork(utils::Ctx& context, utils::Report& surface_report) : ctx(context), report(surface_report) {}

  utils::Ctx& ctx;
  utils::Report& report;
  std::string tmp;             // ctx.tmp
  std::string raybin;          // ctx.raybin
  std::string sensor_file;     // path of the sensor file
  std::string surface_name;    // text of the record's surface_name
  std::string temp_sensors;    // path of the sensor rows file
  std::size_t nb_sensors = 0;  // rows read from the sensor file
  core::Environment env;       // for every child process
  bool caching = false;        // pref caching_nb, read once
  bool lookups = true;         // with the cache: stages look their output up (off when computed again)
  // A stage's output taken from the cache: its path and the entry it was copied from.
  struct Restored {
    std::string file;
    std::string entry;
  };
  // The outputs that the stages took from the cache, in order.
  std::vector<Restored> restored;

  // `tmp` joined with a file name.
  std::string path(const std::string& name) const;
  // The sensor fingerprint: the rows file's bytes as lower-case hexadecimal, read once and
  // shared by every stage that asks.
  const std::string& sensors_print();
  // The sky matrix's (SKY_MATRIX) row peaks (row_peaks), read once.
  const std::vector<double>& sky_peaks();

 private:
  std::optional<std::string> sensors_print_;
  std::optional<std::vector<double>> sky_peaks_;
};

// The stages of one calculation: run in order on the frame's values; they add the result keys
// to work.report.value.
using Stages = std::function<void(SurfaceWork& work)>;

// The worker frame around `stages`: a report whose value is a copy of `item`; "Surface: <name>";
// "Warning: sensors not found, skip" when the sensor file is missing, "Zero sensor for face,
// skip" when num_of_sensors is 0 (both: the record returned without result keys); the sensor
// rows file; the environment; the caching switch; then `stages`. When a stage refuses an input
// that came from the cache, its entry is discarded (with its warning) and `stages` run once more
// on a fresh value without look-ups, the outputs stored again. Every
// error inside is caught: the error flag is set, its trace logged one line at a time, and the
// report returned.
utils::Report surface_frame(utils::Ctx& ctx, const Json& item, const Stages& stages);

// ---------------------------------------------------------------------------------------------
// Cached stage

// A cache look-up: utils::find_cached, or utils::find_cached_extended (the alternate root too).
using Lookup = std::function<std::optional<std::string>(utils::Ctx& ctx, const Json& cache_keys)>;
Lookup plain_lookup();
Lookup extended_lookup();

struct CachedStage {
  std::string output_name;  // bare file name in ctx.tmp; the first key
  // The key list, built only with the cache on (so a key read here is read only then); a key
  // that must be read with the cache off too is read by the caller and captured.
  std::function<Json()> cache_keys;
  std::string found_line;
  std::string time_line;  // first words of the time line; empty: none
  Lookup lookup = plain_lookup();
  // The earlier stages' outputs that `compute` reads, and the check of one as the stage that
  // makes it checks its own output: empty when it is fit, else what is wrong with it.
  std::vector<std::string> inputs = {};
  std::function<std::string(const std::string& input)> input_fault = nullptr;
};

// With the cache on: the look-up; on a hit the found line, the cache mark, the entry copied to
// the output file, and its name returned. Otherwise each input that came from the cache is
// checked (`input_fault`): one that is unfit is refused, its entry discarded
// (utils::discard_cached) and the surface's stages run again without look-ups (surface_frame).
// Then `compute(output path)`, then, with the cache on, the output stored, and the time line
// "<time_line><seconds %.2f> sec" (the store included). Returns the stage's print, nothing with
// the cache off. An error of `compute` stores nothing, logs no time line and fails the surface:
// its inputs were sound, so their entries stay.
std::optional<std::string> cached_stage(SurfaceWork& work, const CachedStage& stage,
                                        const std::function<void(const std::string& output)>& compute);

// ---------------------------------------------------------------------------------------------
// Works

// rfluxmtx -I+ <parameter words> -y <nb_sensors> - <receiver> -i <octree>, the rows file on
// standard input, standard output straight into `output`.
core::Command rfluxmtx_command(const SurfaceWork& work, const std::string& parameters, const std::string& receiver,
                               const std::string& octree);
// Runs it into a temporary that takes the place of `output` once checked. Its error output is
// logged ("command: ...", "error: ..."); KarvoException when it exits with an error, the
// matrix is not NROWS = nb_sensors rows of NCOLS x NCOMP finite values, whole (matrix_fault),
// or its product with the sky matrix (SKY_MATRIX) would not be finite (product_fault); `output`
// is then as it was.
void rfluxmtx_work(SurfaceWork& work, const std::string& parameters, const std::string& receiver,
                   const std::string& octree, const std::string& output);

// The pipeline rmtxop <dc> <sky> | rmtxop <weight words> | rcollate -ho -oc <nb_sensors>.
std::vector<core::Command> matrix_commands(const SurfaceWork& work, const std::string& dc_file,
                                           const std::string& sky_matrix, const std::string& weights);
// Runs the first rmtxop into a temporary file, checks its product (NROWS = nb_sensors, NCOLS
// = T, every value there), then the second rmtxop and rcollate over it into a temporary that
// takes the place of `output` once it is T lines of nb_sensors values that the survey takes
// (survey_refusal; T the sky matrix's NCOLS).
// Before: KarvoException when the DC's NROWS is not nb_sensors or its NCOLS not the sky
// matrix's NROWS. After: the three command lines and an "error: ..." line per program that
// wrote error output; KarvoException when a program exits with an error or an answer is
// incomplete; `output` is then as it was.
void matrix_work(SurfaceWork& work, const std::string& dc_file, const std::string& sky_matrix,
                 const std::string& weights, const std::string& output);

// One survey line, without its line end: "%d %d %.1f %d %d" of month, day, hour, direct,
// diffuse, then " %d" per value.
void append_survey_fields(std::string& out, int month, int day, double hour, std::int64_t direct, std::int64_t diffuse);
// Why the survey refuses a number: empty for a finite one whose whole part is within 32 bits.
std::string survey_refusal(double value);
// A matrix value as the survey writes it: the number cut toward zero. ValueError (naming
// `where`) for text that is no number or a number that survey_refusal refuses.
int survey_value(std::string_view field, const std::string& where);
// The sensor file's header as the survey writes it, its trailing line feeds removed.
std::string survey_header(const SurfaceWork& work);

// Writes the survey at `output`: the sensor file's header (its trailing line feeds removed,
// one line feed after it; nothing when empty), then per weather row of WEAPK the five weather
// fields and the values of each matrix's line, matrices in order. Read and written a line at a
// time into a temporary file beside `output`, renamed over it only when every matrix has one
// line of nb_sensors values per weather row, each ended by a line break. ValueError naming the
// file and line otherwise; `output` is then left as it was.
void survey_work(SurfaceWork& work, const std::vector<std::string>& matrix_files, const std::string& output);

// ---------------------------------------------------------------------------------------------
// Stages and chains

// The daylight-coefficient stage: keys [name, parameters as given, octree print, nb_sensors,
// sensors print, the sky receiver's text]; `octree_print` is called only with the cache on.
std::optional<std::string> dc_stage(SurfaceWork& work, const std::string& name, const Json& parameters,
                                    const std::function<Json()>& octree_print, const std::string& octree,
                                    const std::string& found_line, const std::string& time_line,
                                    const Lookup& lookup = plain_lookup());
// The hourly matrix stage: keys [name, dc print, sky_matrix_file_print, nb_sensors, weights].
std::optional<std::string> matrix_stage(SurfaceWork& work, const std::string& name, const std::string& dc_file,
                                        const std::optional<std::string>& dc_print, const std::string& weights,
                                        const std::string& found_line, const std::string& time_line,
                                        const Lookup& lookup = plain_lookup());
// The survey stage: keys [name, the matrices' prints in order, wdata_print (the weather rows
// it copies), the header it copies]; no time line.
std::optional<std::string> survey_stage(SurfaceWork& work, const std::string& name,
                                        const std::vector<std::string>& matrix_files,
                                        const std::vector<std::optional<std::string>>& matrix_prints,
                                        const std::string& found_line, const Lookup& lookup = plain_lookup());

// The chain of one scene (da, watt): DC of calculation.parameters over OCTREE towards ctx.sky,
// the hourly matrix over SKY_MATRIX, the survey; then the result keys survey, survey_print
// (with the cache) and steps [dc file, matrix file].
void annual_chain(SurfaceWork& work, const AnnualLiterals& literals);

// ---------------------------------------------------------------------------------------------
// Entry

struct AnnualRun {
  const AnnualLiterals* literals = nullptr;
  std::function<void(utils::Ctx&)> builders;  // after the north angle, before the ordering
  utils::Worker worker;
  std::vector<std::string> print_keys;  // removed after the fan-out, a missing one passed over
};

// The settings of the irradiance scene, without a worker: the irradiance literals, the four
// builders (weather record, sky matrix of total radiance, sky receiver, scene octree) and the
// three fingerprints. The annual irradiance and the watt reduction factor add their workers.
AnnualRun irradiance_scene_run();

// The entry of an annual calculation: set_raypath, the north angle, `builders`, the line
// "Calculate <long_name> <run_words>", sort_expo_items, the fan-out one surface per task,
// the print keys removed, ctx.surfaces = target_ok and target_ok null.
void annual_run(utils::Ctx& ctx, const AnnualRun& run, const utils::Progress& progress = nullptr);

}  // namespace karvo::dizuruvi_davudurare
