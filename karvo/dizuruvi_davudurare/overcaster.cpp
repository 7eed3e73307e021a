#include "karvo/dizuruvi_davudurare/overcaster.hpp"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <iterator>
#include <optional>
#include <vector>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/errors.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/core/unique_file.hpp"
#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"
#include "karvo/dizuruvi_davudurare/framework.hpp"
#include "karvo/dizuruvi_davudurare/radiance_answers.hpp"
#include "karvo/dizuruvi_davudurare/workerkit.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/misckit.hpp"
#include "karvo/utils/option_file.hpp"
#include "karvo/utils/radiance_message.hpp"

namespace karvo::dizuruvi_davudurare {

namespace fs = std::filesystem;
using core::Json;
using utils::Ctx;
using utils::Report;

namespace overcaster {

namespace {

using core::is_blank;

// The project sky's diffuse horizontal illuminance, as the project holds it.
const Json& sky_illuminance(const Ctx& ctx) {
  return record_item(record_item(ctx.project(), "sky"), "diffuse_horizontal_illuminance");
}

// The chain that makes a DF file, as its cache key holds it: rtrace's and rcalc's command lines
// with the programs by name and the ambient file and the octree by their roles.
std::string chain_text(const Ctx& ctx) {
  return core::command_line(
      std::vector<core::Command>{rtrace_command("", ctx.at("illum_param"), "<ambient file>", "<octree>"),
                                 rcalc_command("", core::to_float(sky_illuminance(ctx)))});
}

std::string exit_text(int code) {
  return code > 0 ? fmt::format("exited with code {}", code) : fmt::format("was ended by signal {}", -code);
}

// The DF file of a surface, computed: rtrace over the comment-free copy of the sensor file,
// then rcalc over rtrace's answer, each answer checked complete (one line per sensor row of
// six values for rtrace, of four for rcalc), then the header and rcalc's answer put in place
// of the DF file. Both answers are seen: a cut inside rtrace's last line would otherwise reach
// rcalc, which reads missing values as 0 and prints a whole line.
void compute_df_file(Ctx& ctx, const std::string& sensor_file, const std::string& surface_name,
                     const std::string& df_file, Report& report) {
  const std::string tmp = ctx.tmp();
  const std::string raybin = ctx.raybin();
  const std::string uncommented = utils::uncommented_file(sensor_file, tmp);
  core::WorkingFiles working;
  working.add(uncommented);
  const fs::path ambient = fs::path(ctx.short_tmp()) / (surface_name + "_ambient.amb");
  fs::remove(ambient);
  utils::OptionFile ambient_arg(ambient);
  const std::string octree = (fs::path(tmp) / plugin::OCTREE).string();
  const std::string header = utils::get_header(sensor_file, "#");
  const double illuminance = core::to_float(sky_illuminance(ctx));
  const std::vector<core::Command> pipe = {rtrace_command(raybin, ctx.at("illum_param"), ambient_arg.arg(), octree),
                                           rcalc_command(raybin, illuminance)};
  const std::size_t rows = data_rows(file_bytes(uncommented, "comment-free sensor file"));
  core::RunOptions options;
  options.env = utils::process_environment(ctx);
  options.input = core::InputFile{uncommented};
  options.output = core::CaptureOutput{};
  const core::RunResult traced = core::run(pipe[0], options);
  const std::string rtrace_fault = traced.ok() ? text_fault(traced.out, rows, 6) : "";
  core::RunResult calculated{{0}, "", {""}};
  if (traced.ok() && rtrace_fault.empty()) {
    options.input = core::InputBytes{traced.out};
    calculated = core::run(pipe[1], options);
  }
  ambient_arg.finish();

  const std::string& rtrace_err = traced.err.at(0);
  const std::string& rcalc_err = calculated.err.at(0);
  if (!rcalc_err.empty()) {
    report.info(core::command_line(pipe[0]));
    report.info(core::command_line(pipe[1]));
    report.info("error: " + utils::program_text(rcalc_err));
  } else if (!rtrace_err.empty() || !rtrace_fault.empty()) {
    report.info(core::command_line(pipe[0]));
  }
  if (!rtrace_err.empty()) report.info("error: " + utils::program_text(rtrace_err));

  const int codes[] = {traced.exit_codes.at(0), calculated.exit_codes.at(0)};
  for (std::size_t i = 0; i < pipe.size(); ++i) {
    if (codes[i] != 0) {
      throw plugin::KarvoException(fmt::format(
          "Daylight factor failed for surface {}: {} {}{}; see its error output above, check the scene octree {} and "
          "the Radiance parameters, and run again",
          surface_name, i == 0 ? "rtrace" : "rcalc", exit_text(codes[i]),
          utils::radiance_message_note(i == 0 ? rtrace_err : rcalc_err), octree));
    }
  }
  refuse_failed_scene_command("rtrace", surface_name, rtrace_err);
  if (!rtrace_fault.empty()) refuse_answer("rtrace", surface_name, df_file, rtrace_fault);
  check_df_answer(calculated.out, rows, surface_name, df_file);

  // The header in the platform's line ends, as a text stream writes it; the answer as it is.
  std::string text = header;
#ifdef _WIN32
  text.clear();
  for (const char c : header) {
    if (c == '\n') text += '\r';
    text += c;
  }
#endif
  core::AtomicFile file(df_file, core::FileRole::working);  // remade or taken from the cache by every run
  file.write(text);
  file.write(calculated.out);
  file.commit();
  report.value["steps"] = Json::array({surface_name + "_ambient.amb"});
}

}  // namespace

std::string df_expression(double illuminance) {
  return fmt::format("$1=$1;$2=$2;$3=$3;$4=($4*0.265+$5*0.670+$6*0.065)*179/{:f}", illuminance);
}

core::Command rtrace_command(const std::string& raybin, const Json& illum_param, const std::string& ambient,
                             const std::string& octree) {
  core::Command command{(fs::path(raybin) / "rtrace").string(), {"-h-", "-I+", "-oov"}};
  for (std::string& word : option_words(illum_param, "illum_param")) command.args.push_back(std::move(word));
  command.args.insert(command.args.end(), {"-af", ambient, octree});
  return command;
}

core::Command rcalc_command(const std::string& raybin, double illuminance) {
  return {(fs::path(raybin) / "rcalc").string(), {"-e", df_expression(illuminance)}};
}

std::size_t data_rows(std::string_view text) {
  std::size_t rows = 0;
  bool filled = false;
  for (const char c : text) {
    if (c == '\n') {
      rows += filled ? 1 : 0;
      filled = false;
    } else if (!is_blank(c) && c != '\r') {
      filled = true;
    }
  }
  return rows + (filled ? 1 : 0);
}

namespace {

// The one place where a DF line is read: four numbers separated by blanks or tabs, the
// daylight factor's percent (the report's value) a finite number too. Gives the reason when the
// line is not so.
std::optional<std::string> read_df_line(std::string_view line, double (&values)[4]) {
  std::size_t fields = 0, pos = 0;
  for (std::string_view field = core::next_field(line, pos); !field.empty(); field = core::next_field(line, pos)) {
    double value = 0;
    if (!core::parse_number(field, value) || !std::isfinite(value))
      return fmt::format("holds {}, which is no finite number", core::text_repr(field));
    if (fields == 3 && !std::isfinite(100 * value))
      return fmt::format("holds the daylight factor {}, whose percent is no finite number", core::text_repr(field));
    if (fields < 4) values[fields] = value;
    ++fields;
  }
  if (fields != 4) return fmt::format("holds {} values on a line, not 4", fields);
  return std::nullopt;
}

}  // namespace

void check_df_answer(std::string_view answer, std::size_t rows, const std::string& surface_name,
                     const std::string& df_file) {
  const auto refuse = [&](std::size_t line_no, const std::string& why) {
    refuse_answer("rcalc", surface_name, df_file, fmt::format("{} (line {} of {} expected)", why, line_no, rows));
  };
  std::size_t pos = 0, line_no = 0;
  double values[4];
  while (pos < answer.size()) {
    const std::size_t end = answer.find('\n', pos);
    ++line_no;
    if (line_no > rows) refuse(line_no, "holds more lines than sensor rows");
    if (end == std::string_view::npos) refuse(line_no, "ends in a cut line");
    if (const auto why = read_df_line(answer.substr(pos, end - pos), values)) refuse(line_no, *why);
    pos = end + 1;
  }
  if (line_no < rows) refuse(line_no + 1, fmt::format("stops after {} lines", line_no));
}

std::vector<double> df_values(const std::string& df_file) {
  core::LineReader lines(df_file, "DF file " + df_file);
  std::vector<double> ratios;
  double values[4];
  for (std::string_view line; lines.next(line);) {
    if (line.starts_with('#') || data_rows(line) == 0) continue;
    if (const auto why = read_df_line(line, values))
      throw core::ValueError(
          fmt::format("DF file {} line {} {}; run the calculation again", df_file, lines.lines(), *why));
    ratios.push_back(values[3]);
  }
  return ratios;
}

Report calculate_surface(Ctx& ctx, const Json& item) {
  Report report;
  try {
    report.value = item;
    const std::optional<SurfaceStart> start = start_surface(ctx, item, report);
    if (!start) return report;
    const std::string& surface_name = start->surface_name;
    const std::string& sensor_file = start->sensor_file;
    const std::string df_name = surface_name + "_df.txt";
    const std::string df_file = (fs::path(ctx.tmp()) / df_name).string();
    const bool caching = caching_on(ctx);
    Json cache_keys;
    std::optional<std::string> cached;
    if (caching) {
      cache_keys = Json::array({df_name, hex_text(file_bytes(sensor_file, "sensor file")), sky_illuminance(ctx),
                                ctx.at("illum_param"), ctx.at("octree_print"), chain_text(ctx)});
      cached = utils::find_cached(ctx, cache_keys);
      if (cached && !utils::retrieve_cached(*cached, df_file)) cached.reset();  // gone meanwhile: a miss
    }
    std::string survey_print;
    if (cached) {
      report.info("DF file found in cache");
      report.cache_used();
      survey_print = entry_name(*cached);
    } else {
      compute_df_file(ctx, sensor_file, surface_name, df_file, report);
      if (caching) survey_print = utils::store_cache(ctx, cache_keys, df_file);
    }
    report.value["survey"] = df_name;
    if (caching) report.value["survey_print"] = survey_print;
  } catch (...) {
    report.error = true;
    report.info_trace();
  }
  return report;
}

}  // namespace overcaster

void df(Ctx& ctx, const utils::Progress& progress) {
  ctx.set_raypath();
  create_illu_sky(ctx);
  const Json& sky = ctx.at("sky");
  if (!sky.is_string()) throw core::TypeError("the sky builder left no file name under sky: " + core::repr(sky));
  create_octree_mat(ctx, {(fs::path(ctx.tmp()) / sky.get<std::string>()).string()});
  compute_df_illum_parameters(ctx);
  if (core::truthy(ctx.is_breeam())) merge_space_types(ctx);
  ctx.info("Calculate", ctx.at("long_name"), "illuminance for surfaces");
  sort_expo_items(ctx);
  // A copy: the pool writes into the context while it walks the targets.
  const Json targets = ctx.surfaces();
  utils::pool_function(ctx, utils::Worker{"calculate_surface", overcaster::calculate_surface}, targets, 1, progress);
  if (ctx.contains("octree_print")) ctx.erase("octree_print");
  ctx.set_surfaces(ctx.at("target_ok"));
  ctx["target_ok"] = nullptr;
}

}  // namespace karvo::dizuruvi_davudurare
