#include "karvo/dizuruvi_davudurare/domeview.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/errors.hpp"
#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"
#include "karvo/dizuruvi_davudurare/radiance_answers.hpp"
#include "karvo/dizuruvi_davudurare/workerkit.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/plugin/vector_utils.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/misckit.hpp"
#include "karvo/utils/option_file.hpp"
#include "karvo/utils/radiance_message.hpp"

namespace karvo::dizuruvi_davudurare::domeview {

namespace fs = std::filesystem;
using utils::Ctx;
using utils::Report;

ViewOrientation view_orientation(const SensorMatrix& sensors) {
  ViewOrientation view;
  view.norm_vect = Eigen::Vector3d(sensors(0, 3), sensors(0, 4), sensors(0, 5));
  if (sensors.rows() > 1) {
    const Eigen::Vector3d step = sensors.block<1, 3>(1, 0).transpose() - sensors.block<1, 3>(0, 0).transpose();
    // Two sensors at one position give no direction: the single-sensor rule then holds.
    if (step != Eigen::Vector3d::Zero()) {
      view.view_up = plugin::normalize(step);
      return view;
    }
  }
  const Eigen::Vector3d& n = view.norm_vect;
  const Eigen::Vector3d temp = (n.y() != 0 || n.z() != 0) ? Eigen::Vector3d(1, 0, 0) : Eigen::Vector3d(0, 1, 0);
  view.view_up = plugin::normalize(n.cross(temp));
  return view;
}

std::string rvu_options(const ViewOrientation& view) {
  const Eigen::Vector3d& n = view.norm_vect;
  const Eigen::Vector3d& up = view.view_up;
  return fmt::format("-vd {:.3f} {:.3f} {:.3f} -vu {:.2f} {:.2f} {:.2f} -vh 180 -vv 180 -vo 0 -va 0 -vs 0 -vl 0",
                     n.x(), n.y(), n.z(), up.x(), up.y(), up.z());
}

std::string view_line(double x, double y, double z, const std::string& rvu_opt) {
  return fmt::format("rvu -vta -vp {:.3f} {:.3f} {:.3f} {}", x, y, z, rvu_opt);
}

// A pixel is open when its red, which only the sky's mark gives, is over 100 times its green,
// which the ground and the ambient light of a surface give: a picture's channel of mantissa 0
// reads as half a step of the pixel's largest channel, so "green is 0" is no test.
std::string opt_pc(const Eigen::Vector3d& n) {
  return "product=Dx(1)*" + core::float_repr(n.x()) + "+Dy(1)*" + core::float_repr(n.y()) + "+Dz(1)*" +
         core::float_repr(n.z()) + ";lo=if(product+1e-7,if(ri(1)-100*gi(1),S(1),0),0)";
}

std::vector<core::Command> pipeline_commands(const PipelineSettings& s) {
  const fs::path bin(s.raybin);
  core::Command rpict{(bin / "rpict").string(), s.rpict_options};
  // Ambient light in green and blue only: the red channel stays the sky mark's.
  for (const char* word : {"-av", "0", "1", "1", "-vf"}) rpict.args.emplace_back(word);
  rpict.args.insert(rpict.args.end(), {s.view_file, "-x", s.resolution, "-y", s.resolution, s.octree});
  return {
      rpict,
      {(bin / "pcomb").string(), {"-e", s.opt_pc, "-"}},
      {(bin / "pvalue").string(), {"-h", "-H", "-pG", "-d"}},
      {(bin / "total").string(), {}},
      {(bin / "rcalc").string(), {"-e", "$1=100*$1/2/PI;$2=$1"}},
  };
}

std::vector<double> survey_percentages(const std::string& survey) { return survey_first_fields(survey); }

namespace {

// What the stages of one sensor did, in pipeline order; a stage that did not run is 0 with no
// error output.
struct StageRuns {
  std::vector<int> exit_codes = std::vector<int>(5, 0);
  std::vector<std::string> err = std::vector<std::string>(5);
  std::string out;  // the answer of the last stage that ran

  // Takes the run of the stages from `first` on; whether every one exited with 0.
  bool take(core::RunResult&& run, std::size_t first) {
    for (std::size_t i = 0; i < run.exit_codes.size(); ++i) {
      exit_codes.at(first + i) = run.exit_codes[i];
      err.at(first + i) = std::move(run.err.at(i));
    }
    out = std::move(run.out);
    return run.ok();
  }
};

// One sensor's record. The chain runs as rpict | pcomb | pvalue, then total over pvalue's
// answer, then rcalc over total's: a cut picture fails pcomb or pvalue, and each text answer
// is checked whole before it goes on (pvalue one value per pixel, total one sum, rcalc one
// record), so that a cut anywhere fails the surface. A failing stage fails the surface with
// every stage's error output logged after the five command lines.
std::string sensor_record(const std::vector<core::Command>& commands, const core::RunOptions& options,
                          std::size_t pixels, std::size_t sensor, const std::string& surface_name,
                          const std::string& survey, Report& report) {
  StageRuns runs;
  core::RunOptions next = options;
  std::string fault, program;
  const auto checked = [&](const char* name, std::size_t rows, std::size_t fields) {
    program = name;
    fault = text_fault(runs.out, rows, fields);
    next.input = core::InputBytes{runs.out};
    return fault.empty();
  };
  bool ok = runs.take(core::run_pipeline({commands[0], commands[1], commands[2]}, options), 0) &&
            checked("pvalue", pixels, 1) && runs.take(core::run(commands[3], next), 3) && checked("total", 1, 1) &&
            runs.take(core::run(commands[4], next), 4) && checked("rcalc", 1, 2);
  const auto log_commands = [&] {
    for (const core::Command& command : commands) report.info(core::command_line(command));
  };
  if (!ok || !svf_record(runs.out)) {
    log_commands();
    std::string codes, message;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const std::string& err = runs.err.at(i);
      if (!err.empty()) report.info("error: " + utils::program_text(err));
      const std::string stage = fs::path(commands[i].program).filename().string();
      codes += fmt::format("{}{} {}", i ? ", " : "", stage, runs.exit_codes.at(i));
      // The first stage's own message that the error output holds.
      if (message.empty())
        if (const auto found = utils::radiance_message(utils::program_text(err)))
          message = fmt::format(" with {}'s message \"{}\"", stage, utils::cut_text(*found));
    }
    if (!fault.empty()) refuse_answer(program, surface_name, survey, fmt::format("{} (sensor {})", fault, sensor));
    // What the last stage printed, its start only: a picture's worth of values is no message.
    constexpr std::size_t printed_max = 80;
    const std::string printed =
        runs.out.size() <= printed_max
            ? core::text_repr(runs.out)
            : fmt::format("{}… ({} bytes)", core::text_repr(std::string_view(runs.out).substr(0, printed_max)),
                          runs.out.size());
    throw plugin::KarvoException(fmt::format(
        "The sky view factor pipeline failed for sensor {} of surface {} (exit codes: {}){} and printed {}; see the "
        "command lines and error output above. Nothing is stored for this surface.",
        sensor, surface_name, codes, message, printed));
  }
  // The earlier stages' warnings go to this process's error stream, the last stage's to the log.
  for (std::size_t i = 0; i + 1 < commands.size(); ++i) std::cerr << runs.err.at(i);
  const std::string& last_err = runs.err.back();
  if (!last_err.empty()) {
    log_commands();
    report.info("error: " + utils::program_text(last_err));
  }
  return runs.out;
}

// Renders every sensor of the surface into the survey, which takes the place of an earlier
// one once every record is in, and the view file.
void render_survey(Ctx& ctx, const std::string& sensor_file, const std::string& surface_name,
                   const std::string& survey, const std::string& view_file, const Json& resolution,
                   const Json& rpict_options, Report& report) {
  const SensorMatrix sensors = surface_values(sensor_file).sensors;
  const ViewOrientation view = view_orientation(sensors);
  const std::string rvu_opt = rvu_options(view);
  core::AtomicFile out(survey, core::FileRole::working);  // remade or taken from the cache by every run
  out.write(utils::get_header(sensor_file, "#"));

  utils::OptionFile view_arg(view_file);
  const std::vector<core::Command> commands =
      pipeline_commands({.raybin = ctx.raybin(),
                         .rpict_options = option_words(rpict_options, "preference svf_rpict_options"),
                         .resolution = core::str(resolution),
                         .view_file = view_arg.arg(),
                         .octree = (fs::path(ctx.tmp()) / plugin::OCTREE).string(),
                         .opt_pc = opt_pc(view.norm_vect)});
  const auto side = static_cast<std::size_t>(std::max<std::int64_t>(core::to_int(resolution), 0));
  for (Eigen::Index row = 0; row < sensors.rows(); ++row) {
    core::write_file(view_arg.path(), view_line(sensors(row, 0), sensors(row, 1), sensors(row, 2), rvu_opt),
                     "view file");
    core::RunOptions options;
    options.env = utils::process_environment(ctx);
    out.write(sensor_record(commands, options, side * side, static_cast<std::size_t>(row), surface_name, survey,
                            report));
  }
  view_arg.finish();
  out.commit();
}

// The chain that makes a surface's records, as its cache key holds it: the command lines of the
// five stages with the programs by name and the view file and the octree by their roles, then a
// sensor's view line with the position at 0 0 0 (the sensor file gives it).
std::string chain_text(const std::string& sensor_file, const Json& resolution, const Json& rpict_options) {
  const ViewOrientation view = view_orientation(surface_values(sensor_file).sensors);
  const std::vector<core::Command> commands =
      pipeline_commands({.raybin = "",
                         .rpict_options = option_words(rpict_options, "preference svf_rpict_options"),
                         .resolution = core::str(resolution),
                         .view_file = "<view file>",
                         .octree = "<octree>",
                         .opt_pc = opt_pc(view.norm_vect)});
  return core::command_line(commands) + "; " + view_line(0, 0, 0, rvu_options(view));
}

}  // namespace

Report calculate_surface(Ctx& ctx, const Json& item) {
  return guarded_report(item, [&](Report& report) {
    const std::optional<SurfaceStart> start = start_surface(ctx, item, report);
    if (!start) return;
    const std::string& surface_name = start->surface_name;
    const std::string survey_name = surface_name + "_svf.txt";
    const std::string survey = (fs::path(ctx.tmp()) / survey_name).string();
    const Json resolution = ctx.pref("svf_rpict_resolution", 200);
    const Json rpict_options = ctx.pref("svf_rpict_options", "-w");
    const bool caching = caching_on(ctx);

    Json cache_keys;
    if (caching) {
      cache_keys = Json::array({survey_name, hex_text(file_bytes(start->sensor_file, "sensor file")),
                                core::str(resolution), rpict_options, ctx.at("octree_print"),
                                chain_text(start->sensor_file, resolution, rpict_options)});
      const auto cached = utils::find_cached(ctx, cache_keys, &report.cache_buf);
      if (cached && utils::retrieve_cached(*cached, survey)) {  // one gone meanwhile is a miss
        report.info("SVF file found in cache");
        report.cache_used();
        report.value["survey_print"] = entry_name(*cached);
        report.value["survey"] = survey;
        return;
      }
    }
    const std::string view_file_name = surface_name + "_view.vf";
    render_survey(ctx, start->sensor_file, surface_name, survey, (fs::path(ctx.tmp()) / view_file_name).string(),
                  resolution, rpict_options, report);
    if (caching) report.value["survey_print"] = utils::store_cache(ctx, cache_keys, survey, &report.cache_buf);
    std::error_code ec;
    if (fs::exists(survey, ec)) report.value["steps"] = Json::array({view_file_name});
    report.value["survey"] = survey;
  });
}

void svf(Ctx& ctx, const utils::Progress& progress) {
  ctx.set_raypath();
  create_ground_glow(ctx);
  octree_with(ctx, "glow_file");
  fan_out_chunks(ctx, utils::Worker{"calculate_surface", calculate_surface}, progress);
}

}  // namespace karvo::dizuruvi_davudurare::domeview
