/*
 * Turns each surface's sensor rows into a yearly survey by a chain of three cached stages:
 * daylight coefficients from rfluxmtx, an hourly matrix from rmtxop and rcollate, and a text file
 * joining that matrix with the weather rows. `annual_run` lets the builders prepare sky, weather
 * and octree, then hands the surfaces to a pool; `surface_frame` sets up the SurfaceWork that one
 * surface's stages share. The print a stage returns enters the key of the next, so a change
 * upstream also changes the keys downstream. When a stage refuses an input restored from the
 * cache, the chain runs once more without look-ups.
 */
#include "karvo/dizuruvi_davudurare/annualstages.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/errors.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"
#include "karvo/dizuruvi_davudurare/framework.hpp"
#include "karvo/dizuruvi_davudurare/radiance_answers.hpp"
#include "karvo/dizuruvi_davudurare/workerkit.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/climafile.hpp"
#include "karvo/utils/misckit.hpp"
#include "karvo/utils/option_file.hpp"
#include "karvo/utils/radiance_message.hpp"

namespace karvo::dizuruvi_davudurare {

namespace fs = std::filesystem;
using plugin::KarvoException;
using utils::Ctx;
using utils::Report;

// The suffixes name the files in the run's tmp folder and, with the surface name before them, are
// the first element of each stage's cache key: renaming one leaves earlier entries unfound. The
// three weights fold the colour channels into one value: a 1 in each channel gives 47.4 + 119.9 +
// 11.6 = 178.9.
const AnnualLiterals& yearlight_literals() {
  static const AnnualLiterals literals{
      .dc_suffix = "_DA_DC.dmx",
      .matrix_suffix = "_DA_illu.dat",
      .survey_suffix = "_DA_illu.txt",
      .dc_found = "dc_matrix found in cache",
      .matrix_found = "Illuminance matrix found in cache",
      .survey_found = "Illuminance survey found in cache",
      .dc_time = "DC matrix calculation time ",
      .matrix_time = "Illuminance matrix calculation time ",
      .weights = "-fa -c 47.4 119.9 11.6 -t -",
      .run_words = "illuminance for surfaces",
      .total_radiance = false,
  };
  return literals;
}

// The suffixes differ from those of `yearlight_literals`, so both results of one surface can lie
// in the same folder and have keys of their own. The weights take the mean: channels of 3, 6 and 9
// give 6.
const AnnualLiterals& yearflux_literals() {
  static const AnnualLiterals literals{
      .dc_suffix = "_watt_DC.dmx",
      .matrix_suffix = "_watt_irr.dat",
      .survey_suffix = "_watt_irr.txt",
      .dc_found = "DC matrix found in cache",
      .matrix_found = "Irradiance matrix found in cache",
      .survey_found = "Irradiance survey found in cache",
      .dc_time = "DC matrix calculation time ",
      .matrix_time = "Irradiance matrix calculation time ",
      .weights = "-fa -c 0.333333333333 0.333333333333 0.333333333333 -t -",  // the channels' mean
      .run_words = "irradiance for surfaces",
      .total_radiance = true,
  };
  return literals;
}

namespace {

// The words of a text split at runs of white space, line ends included.
std::vector<std::string> split_words(std::string_view text) {
  // Each field is copied into a string of its own, so the words outlive `text`. "-ab 2", a line
  // end and "-ad 1000" give four words; a blank text gives none.
  std::vector<std::string> words;
  for (std::string_view line : core::split_lines(text))
    for (std::string_view field : core::split_fields(line)) words.emplace_back(field);
  return words;
}

// Radiance's text output is ASCII: read without a UTF-8 check.
class LineReader : public core::LineReader {
 public:
  explicit LineReader(const std::string& path) : core::LineReader(path, path, unchecked()), path_(path) {}
  std::size_t number() const { return lines(); }
  const std::string& path() const { return path_; }

 private:
  // Static because it runs while the base class is being built, before `path_` exists.
  static Options unchecked() {
    Options options;
    options.utf8 = Utf8Check::none;
    return options;
  }
  std::string path_;
};

// A positive code is the program's own, a negative one a signal with its sign turned: 2 gives
// "exited with code 2", -9 "was ended by signal 9". Zero has no text here; `check_exits` passes
// over it before calling.
std::string exit_text(int code) {
  return code > 0 ? fmt::format("exited with code {}", code) : fmt::format("was ended by signal {}", -code);
}

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so setting the system time during a long run cannot bend the
// result or make it negative.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Worker frame

std::string SurfaceWork::path(const std::string& name) const { return (fs::path(tmp) / name).string(); }

// The rows file is read at the first call and its text kept for later ones. The file must
// therefore be written before any key is built, and must not change while the surface is worked
// on; `surface_frame` writes it before it starts the stages.
const std::string& SurfaceWork::sensors_print() {
  if (!sensors_print_) {
    std::ifstream in(temp_sensors, std::ios::binary);
    if (!in) throw core::OSError(fmt::format("cannot open the sensor rows file {}", temp_sensors));
    std::string hex;
    char chunk[65536];
    // The last read usually falls short and counts as failed, so `gcount` decides whether bytes
    // are left to take. A file of 70000 bytes gives 65536, then 4464 from a failed read, then 0,
    // which ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
      hex += core::hex_text(std::string_view(chunk, static_cast<std::size_t>(in.gcount())));
    // The loop ends alike at the end of the file and at a read error; only `bad` tells them apart.
    // Without this test the print of half a file could become a cache key.
    if (in.bad()) throw core::OSError(fmt::format("cannot read the sensor rows file {}", temp_sensors));
    // Set only once the whole file is read: after an exception the member is still empty and the
    // next call reads again.
    sensors_print_ = std::move(hex);
  }
  return *sensors_print_;
}

// Kept for the whole surface because `dc_fault` needs the peaks both for a fresh matrix and for a
// restored one. The sky matrix must be in place before the first call and stay as it is.
const std::vector<double>& SurfaceWork::sky_peaks() {
  if (!sky_peaks_) sky_peaks_ = row_peaks(path(plugin::SKY_MATRIX), "sky matrix");
  return *sky_peaks_;
}

namespace {

// `stages`, and once more on a fresh value without look-ups when they refused a restored input.
void run_stages(SurfaceWork& work, const Json& item, const Stages& stages) {
  // Only look-ups are switched off in the second attempt; `caching` stays as it was, so keys are
  // still built and the new results stored. `restored` is emptied because its files are now made
  // anew and must not be held against the old entries.
  calculate_again_once(work.report, item, "the surface is computed again without the cache", [&](bool again) {
    if (again) {
      work.lookups = false;
      work.restored.clear();
    }
    stages(work);
  });
}

}  // namespace

// An exception from the set-up or a stage ends in the report as an error with its trace, not in
// the caller, so one failing surface does not throw into the pool. The report's value begins as
// the item itself, and the chain adds its results to it.
Report surface_frame(Ctx& ctx, const Json& item, const Stages& stages) {
  Report report;
  try {
    report.value = item;
    const std::string tmp = ctx.tmp();
    const std::optional<SurfaceStart> start = start_surface(ctx, item, report);
    // No start means there is nothing to compute: the report goes back as `start_surface` left it,
    // without the error flag being set here.
    if (!start) return report;
    SurfaceWork work(ctx, report);
    work.tmp = tmp;
    work.raybin = ctx.raybin();
    work.sensor_file = start->sensor_file;
    work.surface_name = start->surface_name;
    work.temp_sensors = work.path(start->surface_name + ROWS_SUFFIX);
    const SensorMatrix sensors = surface_values(work.sensor_file).sensors;
    // The one count that later steps are measured against: the rows rfluxmtx is told to expect,
    // the columns rcollate writes, the shape of both matrices and the number of values in a survey
    // row.
    work.nb_sensors = static_cast<std::size_t>(sensors.rows());
    // Must come before `run_stages`: this file is the input of rfluxmtx and the source of
    // `sensors_print`.
    core::replace_file(work.temp_sensors, sensors_content(sensors), core::FileRole::working);
    work.env = utils::process_environment(ctx);
    work.caching = caching_on(ctx);
    run_stages(work, item, stages);
  } catch (...) {
    report.error = true;
    report.info_trace();
  }
  return report;
}

// ---------------------------------------------------------------------------------------------
// Cached stage

Lookup plain_lookup() {
  // Wrapped as a value so that a chain can choose its kind of search per stage. `cached_stage`
  // calls it only while caching and look-ups are both on.
  return [](Ctx& ctx, const Json& keys) { return utils::find_cached(ctx, keys); };
}

Lookup extended_lookup() {
  return [](Ctx& ctx, const Json& keys) { return utils::find_cached_extended(ctx, keys); };
}

namespace {

// A stage refused an input that came from the cache: that entry is removed, and the stages run
// again without the cache. The other entries are not at fault and stay.
// The inputs of `stage` that came from the cache, each checked before the stage's program reads it.
void check_restored_inputs(SurfaceWork& work, const CachedStage& stage) {
  // Only files that this attempt took from the cache are examined; those it computed were checked
  // when they were made.
  for (const std::string& input : stage.inputs)
    for (const SurfaceWork::Restored& restored : work.restored) {
      // Compared as text, so a stage must spell its inputs just as `cached_stage` records them, by
      // `work.path(name)`. Another spelling of the same file would pass unchecked.
      if (restored.file != input) continue;
      // Called only after a match, so a stage without inputs, such as that of `dc_stage`, may
      // leave `input_fault` unset.
      const std::string fault = stage.input_fault(input);
      if (!fault.empty()) refuse_restored(work.ctx, restored.entry, stage.output_name, input + " " + fault);
    }
}

}  // namespace

// Gives the print of the result, taken from the cache or newly stored, for the next stage's key;
// none when caching is off. `compute` must leave a complete file at `output` or throw.
std::optional<std::string> cached_stage(SurfaceWork& work, const CachedStage& stage,
                                        const std::function<void(const std::string& output)>& compute) {
  const std::string output = work.path(stage.output_name);
  Json keys;
  if (work.caching) {
    // Built even when look-ups are off, since storing the new result needs the same keys.
    keys = stage.cache_keys();
    const std::optional<std::string> cached = work.lookups ? stage.lookup(work.ctx, keys) : std::nullopt;
    if (cached && utils::retrieve_cached(*cached, output)) {  // one gone meanwhile is a miss
      work.report.info(stage.found_line);
      work.report.cache_used();
      // Remembered so that a later stage reading this file checks it first and, if it is refused,
      // knows which entry to name.
      work.restored.push_back({output, *cached});
      return entry_name(*cached);
    }
  }
  // Comes after the look-up on purpose: when the output itself is found, no program reads the
  // inputs and checking them would be wasted work.
  check_restored_inputs(work, stage);
  const Clock::time_point t0 = Clock::now();
  compute(output);
  std::optional<std::string> print;
  // Reached only when `compute` returned without throwing, so a failed or refused result never
  // enters the cache.
  if (work.caching) print = utils::store_cache(work.ctx, keys, output);
  // The time covers the computation and the storing, but not the look-up or the check of inputs:
  // 12.346 seconds are told as "12.35 sec". An empty `time_line`, as the survey has, gives no
  // line.
  if (!stage.time_line.empty()) work.report.info(fmt::format("{}{:.2f} sec", stage.time_line, seconds_since(t0)));
  return print;
}

// ---------------------------------------------------------------------------------------------
// Daylight coefficients

core::Command rfluxmtx_command(const SurfaceWork& work, const std::string& parameters, const std::string& receiver,
                               const std::string& octree) {
  // The "-" in the sender's place makes rfluxmtx read its rays from standard input, where
  // `rfluxmtx_work` puts the sensor rows; "-y" tells it how many rows to expect. With 120 sensors
  // and the parameters "-ab 5" the arguments are: -I+ -ab 5 -y 120 - receiver -i octree.
  core::Command command{(fs::path(work.raybin) / "rfluxmtx").string(), {"-I+"}};
  for (std::string& word : split_words(parameters)) command.args.push_back(std::move(word));
  command.args.insert(command.args.end(), {"-y", std::to_string(work.nb_sensors), "-", receiver, "-i", octree});
  return command;
}

namespace {

// What keeps a daylight-coefficient matrix from being nb_sensors rows (of `patches` columns when
// given), complete as its header describes it, whose product with the sky matrix stays finite;
// empty when nothing does.
std::string dc_fault(SurfaceWork& work, const std::string& path, std::int64_t patches = -1) {
  // With `patches` at -1 the number of columns is left open, as for a matrix just computed;
  // `matrix_stage` gives the sky matrix's rows for a restored one. Only a matrix found whole goes
  // on to the product test below.
  std::string fault = matrix_fault(path, static_cast<std::int64_t>(work.nb_sensors), patches);
  // The hourly matrix is this matrix times the sky matrix: that product must stay finite.
  if (fault.empty()) fault = product_fault(path, work.sky_peaks(), "the sky matrix " + work.path(plugin::SKY_MATRIX));
  return fault;
}

// dc_fault as a failure of rfluxmtx; the message names `target`, the file it is meant for.
void check_dc(SurfaceWork& work, const std::string& path, const std::string& target) {
  // Runs while the matrix still lies under its working name. The message gives `target` instead,
  // because the working file is not kept after a failure.
  const std::string fault = dc_fault(work, path);
  if (fault.empty()) return;
  throw KarvoException(
      fmt::format("rfluxmtx gave no usable matrix for surface {}: {} {}; check the scene and the "
                  "calculation parameters and run again",
                  work.surface_name, target, fault));
}

void log_commands(Report& report, const std::vector<core::Command>& commands, const core::RunResult& completed,
                  const char* prefix) {
  for (const core::Command& command : commands) report.info(prefix + core::command_line(command));
  for (const std::string& err : completed.err) {
    if (!err.empty()) report.info("error: " + utils::program_text(err));
  }
}

// KarvoException for the first program of `commands` that exited with an error.
void check_exits(const SurfaceWork& work, const std::vector<core::Command>& commands,
                 const core::RunResult& completed) {
  // In a pipeline one failure often brings on others further along, so the earliest is told: codes
  // 0, 1, 1 name the second program. `at` demands one exit code and one error text per command,
  // which is why `matrix_work` fills up its lists.
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const int code = completed.exit_codes.at(i);
    if (code == 0) continue;
    throw KarvoException(fmt::format("{} failed for surface {}: it {}{}; see its error output above",
                                     fs::path(commands[i].program).filename().string(), work.surface_name,
                                     exit_text(code), utils::radiance_message_note(completed.err.at(i))));
  }
}

// A program that exits with 0 may still have written warnings, and those are worth logging too.
bool any_error_output(const core::RunResult& completed) {
  for (const std::string& err : completed.err)
    if (!err.empty()) return true;
  return false;
}

// The command lines and the error output are logged when a program wrote some or the run
// failed: a program's exit status, then `check` of its output.
void checked_run(SurfaceWork& work, const std::vector<core::Command>& commands, const core::RunResult& completed,
                 const char* prefix, const std::function<void()>& check) {
  // Remembers whether the log is already written, so that a silent run whose output fails its
  // check is logged in the handler below, and no run is logged twice.
  bool logged = any_error_output(completed) || !completed.ok();
  if (logged) log_commands(work.report, commands, completed, prefix);
  try {
    // Exit codes come before `check`: the output of a program that failed is likely cut, and
    // judging it first would hide the real cause behind a complaint about the file.
    check_exits(work, commands, completed);
    check();
  } catch (...) {
    if (!logged) log_commands(work.report, commands, completed, prefix);
    throw;
  }
}

}  // namespace

void rfluxmtx_work(SurfaceWork& work, const std::string& parameters, const std::string& receiver,
                   const std::string& octree, const std::string& output) {
  // rfluxmtx hands both names on to a shell: names it takes, relative to this folder if need be.
  const auto name = [](const std::string& file) {
    return utils::program_name_or_refuse(file, utils::NameRule::shell, "rfluxmtx");
  };
  const std::vector<core::Command> commands{rfluxmtx_command(work, parameters, name(receiver), name(octree))};
  core::RunOptions options;
  options.env = work.env;
  options.input = core::InputFile{work.temp_sensors};
  // rfluxmtx writes under a working name beside `output`. The file takes its final name only at
  // `commit`, after exit code and content have passed, so a failed run never leaves a partial
  // matrix there.
  core::ChildOutput dc(output, core::FileRole::working);
  options.output = core::OutputFile{dc.path()};
  const core::RunResult completed = core::run(commands.front(), options);
  checked_run(work, commands, completed, "command: ", [&] { check_dc(work, dc.path().string(), output); });
  dc.commit();
}

// ---------------------------------------------------------------------------------------------
// Hourly matrix

std::vector<core::Command> matrix_commands(const SurfaceWork& work, const std::string& dc_file,
                                           const std::string& sky_matrix, const std::string& weights) {
  // The first command is run alone, the other two as a pipeline: the weights end in "-", so the
  // second reads standard input. For 120 sensors and 8760 time steps the product is 120 x 8760;
  // "-t" turns it into 8760 x 120, and rcollate drops the header and writes 120 values to a line,
  // one line per time step.
  const std::string rmtxop = (fs::path(work.raybin) / "rmtxop").string();
  return {{rmtxop, {dc_file, sky_matrix}},
          {rmtxop, split_words(weights)},
          {(fs::path(work.raybin) / "rcollate").string(), {"-ho", "-oc", std::to_string(work.nb_sensors)}}};
}

namespace {
void check_matrix(const SurfaceWork& work, const std::string& path, const std::string& target, std::int64_t steps);
}  // namespace

void matrix_work(SurfaceWork& work, const std::string& dc_file, const std::string& sky_matrix,
                 const std::string& weights, const std::string& output) {
  // Both headers are read before any program starts, so a mismatch is told with the files' names
  // and sizes. The product needs as many coefficient columns as the sky has patches: 120 x 146
  // times 146 x 8760 fits and gives 120 x 8760.
  const MatrixHeader dc = matrix_header(dc_file, "daylight-coefficient matrix");
  const MatrixHeader sky = matrix_header(sky_matrix, "sky matrix");
  if (dc.nrows != static_cast<std::int64_t>(work.nb_sensors) || dc.ncols != sky.nrows) {
    throw KarvoException(fmt::format(
        "the matrices of surface {} do not fit: the daylight coefficients {} are NROWS={} x NCOLS={} for {} sensors "
        "and the sky matrix {} has NROWS={} patches; run the calculation again",
        work.surface_name, dc_file, dc.nrows, dc.ncols, work.nb_sensors, sky_matrix, sky.nrows));
  }
  const std::vector<core::Command> commands = matrix_commands(work, dc_file, sky_matrix, weights);
  // The product of the first rmtxop goes to a file of its own and is checked whole before the
  // second reads it: rmtxop reads a value cut at the end as it stands.
  core::ChildOutput product(output, core::FileRole::working);
  // Both working files are named after the same `output`, but the count in a working name keeps
  // them apart. Only `matrix` is committed; `product` never takes the final name.
  core::ChildOutput matrix(output, core::FileRole::working);
  core::RunOptions options;
  options.env = work.env;
  options.output = core::OutputFile{product.path()};
  core::RunResult completed = core::run(commands[0], options);
  // After a failed run the product is not examined, so the exit code is what gets reported.
  std::string fault = completed.ok() ? matrix_fault(product.path().string(), dc.nrows, sky.ncols) : "";
  // Filled up to one entry per command, because `check_exits` walks all three. Programs that were
  // never started count as 0 with no error output.
  completed.exit_codes.resize(commands.size(), 0);
  completed.err.resize(commands.size());
  if (completed.ok() && fault.empty()) {
    options.input = core::InputFile{product.path()};
    options.output = core::OutputFile{matrix.path()};
    core::RunResult rest = core::run_pipeline({commands[1], commands[2]}, options);
    // The pipeline counts from its own first program: its entries 0 and 1 belong to commands 1 and
    // 2.
    for (std::size_t i = 0; i < rest.exit_codes.size(); ++i) {
      completed.exit_codes[1 + i] = rest.exit_codes[i];
      completed.err[1 + i] = std::move(rest.err[i]);
    }
  }
  checked_run(work, commands, completed, "", [&] {
    // Tested before `check_matrix`: with a faulty product the pipeline never ran, and an empty
    // matrix would wrongly be blamed on rcollate.
    if (!fault.empty()) {
      throw KarvoException(
          fmt::format("rmtxop gave an incomplete answer for surface {}: its product of {} and {} {}; "
                      "nothing is stored for this surface, run the calculation again",
                      work.surface_name, dc_file, sky_matrix, fault));
    }
    check_matrix(work, matrix.path().string(), output, sky.ncols);
  });
  matrix.commit();
}

namespace {

// What keeps an hourly matrix from being `steps` lines of nb_sensors values that the survey
// takes, the last ended by a line break; empty when nothing does.
std::string hourly_fault(const SurfaceWork& work, const std::string& path, std::int64_t steps) {
  // Uses the survey's own test of a value, so a matrix accepted here, fresh or restored, holds
  // nothing that `survey_value` would refuse later for its size.
  return text_file_fault(path, static_cast<std::size_t>(steps), work.nb_sensors, survey_refusal);
}

// hourly_fault as a failure of rcollate; the message names `target`.
void check_matrix(const SurfaceWork& work, const std::string& path, const std::string& target, std::int64_t steps) {
  const std::string fault = hourly_fault(work, path, steps);
  if (fault.empty()) return;
  throw KarvoException(
      fmt::format("rcollate gave no usable matrix for surface {}: {} {} (the sky matrix's {} time "
                  "steps of {} sensors, values that the survey takes)",
                  work.surface_name, target, fault, steps, work.nb_sensors));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Survey

void append_survey_fields(std::string& out, int month, int day, double hour, std::int64_t direct,
                          std::int64_t diffuse) {
  // Adds neither a leading blank nor a line end; `survey_work` puts a blank before each value and
  // ends the row. Month 6, day 21, hour 12.5, direct 640 and diffuse 110 give "6 21 12.5 640 110".
  fmt::format_to(std::back_inserter(out), "{} {} {:.1f} {} {}", month, day, hour, direct, diffuse);
}

std::string survey_refusal(double value) {
  // The bounds are held against the cut value, since that is what the survey stores: 2147483647.9
  // is cut to 2147483647 and accepted, 2147483648 is refused. An empty answer means accepted.
  const double cut = std::trunc(value);
  if (std::isfinite(value) && cut >= std::numeric_limits<std::int32_t>::min() &&
      cut <= std::numeric_limits<std::int32_t>::max())
    return "";
  return "no value of a survey (a finite number within 32 bits)";
}

int survey_value(std::string_view field, const std::string& where) {
  // `from_chars` must use up the whole field; where it does not, as at a leading "+" or in
  // "12.5x", `core::parse_number` has the last word before the field is refused.
  double value = 0.0;
  const char* end = field.data() + field.size();
  const auto [ptr, ec] = std::from_chars(field.data(), end, value);
  if ((ec != std::errc() || ptr != end) && !core::parse_number(field, value)) {
    throw core::ValueError(fmt::format("{}: {} is not a number", where, core::text_repr(field)));
  }
  if (const std::string refusal = survey_refusal(value); !refusal.empty())
    throw core::ValueError(fmt::format("{}: {} is {}", where, core::text_repr(field), refusal));
  // Cut toward zero, not rounded: 153.9 gives 153 and -0.4 gives 0. The refusal above must stay
  // before this cast, which is undefined for a value that an int cannot hold.
  return static_cast<int>(std::trunc(value));
}

std::string survey_header(const SurfaceWork& work) {
  // Line ends at the back are taken off so that `survey_work` can add exactly one. The same text
  // goes into the survey's key, so an edited header makes a new survey.
  std::string header = utils::get_header(work.sensor_file, "#");
  while (!header.empty() && header.back() == '\n') header.pop_back();
  return header;
}

// Rows are joined by position alone: the first line of values in each matrix belongs to the first
// weather row, and so on. Nothing in a matrix line tells its time, so too few or too many lines
// must be an error, or values would stand beside the wrong hour.
void survey_work(SurfaceWork& work, const std::vector<std::string>& matrix_files, const std::string& output) {
  const std::string weather_file = work.path(plugin::WEAPK);
  const std::vector<utils::FullLine> weather = utils::load_full_climate(weather_file);
  if (weather.empty()) throw core::ValueError(fmt::format("the weather rows file {} holds no row", weather_file));
  std::string header = survey_header(work);

  std::vector<std::unique_ptr<LineReader>> matrices;
  for (const std::string& file : matrix_files) matrices.push_back(std::make_unique<LineReader>(file));
  // The next line that holds values.
  const auto data_line = [](LineReader& reader, std::string_view& line) {
    // Text after "#" is cut off and a line with no field left is passed over, so comments and
    // blank lines do not count as time steps. False means the file has ended.
    while (reader.next(line)) {
      line = line.substr(0, line.find('#'));
      std::size_t pos = 0;
      if (!core::next_field(line, pos).empty()) return true;
    }
    return false;
  };

  core::AtomicFile survey(output, core::FileRole::working);  // remade or taken from the cache by every run
  if (!header.empty()) {
    header.push_back('\n');
    survey.write(header);
  }
  std::string out;
  std::string_view line;
  std::size_t row = 0;
  for (const utils::FullLine& w : weather) {
    out.clear();
    append_survey_fields(out, w.month, w.day, w.hour, w.direct, w.diffuse);
    for (const auto& reader : matrices) {
      // `row` counts the weather rows already written, which is also the number of value lines
      // this file turned out to hold.
      if (!data_line(*reader, line)) {
        throw core::ValueError(fmt::format("the matrix file {} holds {} lines of values for the {} weather rows of {}",
                                           reader->path(), row, weather.size(), weather_file));
      }
      const std::string where = fmt::format("{} line {}", reader->path(), reader->number());
      // A last line without its line end may have lost digits and still read as a number, 1537 as
      // 153, so it is refused even if the count of values is right.
      if (!reader->line_ended()) throw core::ValueError(where + " is cut short (no line end)");
      std::size_t pos = 0, count = 0;
      // Wide enough for any 32-bit value: the longest, -2147483648, has 11 characters, so
      // `to_chars` cannot run out of room.
      char digits[16];
      for (std::string_view field = core::next_field(line, pos); !field.empty();
           field = core::next_field(line, pos), ++count) {
        const int value = survey_value(field, where);
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        out.push_back(' ');
        out.append(digits, result.ptr);
      }
      // Counted per file, since each matrix adds its own block of columns: two matrices of 120
      // sensors give rows of 5 + 240 fields.
      if (count != work.nb_sensors) {
        throw core::ValueError(
            fmt::format("{}: {} values for the surface's {} sensors", where, count, work.nb_sensors));
      }
    }
    out.push_back('\n');
    survey.write(out);
    ++row;
  }
  // With every weather row served, a further line of values means that the matrix and the weather
  // do not belong together.
  for (const auto& reader : matrices) {
    if (data_line(*reader, line)) {
      throw core::ValueError(fmt::format("the matrix file {} holds more lines of values than the {} weather rows of {}",
                                         reader->path(), weather.size(), weather_file));
    }
  }
  // The survey takes its final name only here, so an error in any row above leaves no half-written
  // survey under `output`.
  survey.commit();
}

// ---------------------------------------------------------------------------------------------
// Stages and chains

namespace {

std::string parameters_text(const Json& parameters) {
  if (!parameters.is_string()) {
    throw core::TypeError("the calculation parameters are Radiance options in a text, not " + core::repr(parameters));
  }
  return parameters.get<std::string>();
}

std::string sky_receiver(const SurfaceWork& work) {
  const Json& sky = work.ctx.at("sky");
  if (!sky.is_string()) throw core::TypeError("the sky builder left no file name under sky: " + core::repr(sky));
  return work.path(sky.get<std::string>());
}

// A missing print becomes null and keeps its place, so the elements after it do not move up in the
// key.
Json print_key(const std::optional<std::string>& print) { return print ? Json(*print) : Json(); }

MatrixHeader sky_header(const SurfaceWork& work) { return matrix_header(work.path(plugin::SKY_MATRIX), "sky matrix"); }

}  // namespace

std::optional<std::string> dc_stage(SurfaceWork& work, const std::string& name, const Json& parameters,
                                    const std::function<Json()>& octree_print, const std::string& octree,
                                    const std::string& found_line, const std::string& time_line, const Lookup& lookup) {
  // The key holds nothing of the weather or the sky matrix, so a new climate with the same
  // receiver, scene and sensors still finds these coefficients and only the later stages are
  // redone. `octree_print` is a function so that it is asked only when a key is built.
  const CachedStage stage{
      .output_name = name,
      // The receiver's patches are the matrix's columns: a receiver of another sky subdivision
      // must not find coefficients that the sky matrix no longer fits.
      .cache_keys =
          [&] {
            return Json::array({name, parameters, octree_print(), work.nb_sensors, work.sensors_print(),
                                file_bytes(sky_receiver(work), "sky receiver")});
          },
      .found_line = found_line,
      .time_line = time_line,
      .lookup = lookup};
  return cached_stage(work, stage, [&](const std::string& output) {
    const std::string params = parameters_text(parameters);
    rfluxmtx_work(work, params, sky_receiver(work), octree, output);
  });
}

std::optional<std::string> matrix_stage(SurfaceWork& work, const std::string& name, const std::string& dc_file,
                                        const std::optional<std::string>& dc_print, const std::string& weights,
                                        const std::string& found_line, const std::string& time_line,
                                        const Lookup& lookup) {
  // The coefficients enter the key by their print, not their content. A restored matrix is also
  // held to the sky matrix's number of patches: one that does not fit is refused and computed
  // again, where `matrix_work` would fail the surface.
  const CachedStage stage{
      .output_name = name,
      .cache_keys =
          [&] {
            return Json::array(
                {name, print_key(dc_print), work.ctx.at("sky_matrix_file_print"), work.nb_sensors, weights});
          },
      .found_line = found_line,
      .time_line = time_line,
      .lookup = lookup,
      .inputs = {dc_file},
      .input_fault = [&](const std::string& dc) { return dc_fault(work, dc, sky_header(work).nrows); }};
  return cached_stage(work, stage, [&](const std::string& output) {
    matrix_work(work, dc_file, work.path(plugin::SKY_MATRIX), weights, output);
  });
}

std::optional<std::string> survey_stage(SurfaceWork& work, const std::string& name,
                                        const std::vector<std::string>& matrix_files,
                                        const std::vector<std::optional<std::string>>& matrix_prints,
                                        const std::string& found_line, const Lookup& lookup) {
  // `matrix_prints` must follow the order of `matrix_files`, because that order is also the order
  // of the survey's column blocks. Restored matrices must have one line for each column, or time
  // step, of the sky matrix.
  const CachedStage stage{
      .output_name = name,
      .cache_keys =
          [&] {
            Json keys = Json::array({name});
            for (const auto& print : matrix_prints) keys.push_back(print_key(print));
            keys.push_back(work.ctx.at("wdata_print"));
            keys.push_back(survey_header(work));
            return keys;
          },
      .found_line = found_line,
      .time_line = "",
      .lookup = lookup,
      .inputs = matrix_files,
      .input_fault = [&](const std::string& matrix) { return hourly_fault(work, matrix, sky_header(work).ncols); }};
  return cached_stage(work, stage, [&](const std::string& output) { survey_work(work, matrix_files, output); });
}

// Each stage finds the file of the one before under the same name in the tmp folder, and takes its
// print for its own key. The results are recorded only after all three stages have succeeded;
// "survey_print" appears only with caching on.
void annual_chain(SurfaceWork& work, const AnnualLiterals& literals) {
  const std::string dc_name = work.surface_name + literals.dc_suffix;
  const std::string matrix_name = work.surface_name + literals.matrix_suffix;
  const std::string survey_name = work.surface_name + literals.survey_suffix;
  const Json& calculation = work.ctx.at("calculation");
  const Json parameters = record_item(calculation, "parameters");
  const std::optional<std::string> dc_print = dc_stage(
      work, dc_name, parameters, [&] { return work.ctx.at("octree_print"); }, work.path(plugin::OCTREE),
      literals.dc_found, literals.dc_time);
  const std::optional<std::string> matrix_print = matrix_stage(
      work, matrix_name, work.path(dc_name), dc_print, literals.weights, literals.matrix_found, literals.matrix_time);
  const std::optional<std::string> survey_print =
      survey_stage(work, survey_name, {work.path(matrix_name)}, {matrix_print}, literals.survey_found);
  Json& value = work.report.value;
  value["survey"] = survey_name;
  if (work.caching) value["survey_print"] = print_key(survey_print);
  value["steps"] = Json::array({dc_name, matrix_name});
}

// ---------------------------------------------------------------------------------------------
// Entry

AnnualRun irradiance_scene_run() {
  AnnualRun run;
  run.literals = &yearflux_literals();
  run.builders = [](Ctx& c) {
    epw_to_wea_replace_location(c);
    create_sky_matrix(c, /*total_radiance=*/true);
    create_sky_glow(c);
    create_octree_mat(c);
  };
  // The chain reads these context entries for its keys: the octree's in the first stage, the sky
  // matrix's in the second, the weather's in the third. `annual_run` may therefore erase them only
  // after the pool is done.
  run.print_keys = {"sky_matrix_file_print", "wdata_print", "octree_print"};
  return run;
}

// The order matters: the builders must finish before the pool starts, because the workers read the
// sky matrix, the receiver name, the weather rows and the octree that all surfaces share.
void annual_run(Ctx& ctx, const AnnualRun& run, const utils::Progress& progress) {
  ctx.set_raypath();
  record_north_angle(ctx);
  run.builders(ctx);
  ctx.info("Calculate", ctx.at("long_name"), run.literals->run_words);
  sort_expo_items(ctx);
  // A copy: the pool writes into the context while it walks the targets.
  const Json targets = ctx.surfaces();
  utils::pool_function(ctx, run.worker, targets, 1, progress);
  for (const std::string& key : run.print_keys) {
    if (ctx.contains(key)) ctx.erase(key);
  }
  // From here on the context's surfaces are those the pool left in `target_ok`; the entry is then
  // set to null, so the list is not held twice.
  ctx.set_surfaces(ctx.at("target_ok"));
  ctx["target_ok"] = nullptr;
}

}  // namespace karvo::dizuruvi_davudurare
