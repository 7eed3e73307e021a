#include "karvo/dizuruvi_davudurare/domeview.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iostream>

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

std::string opt_pc(const Eigen::Vector3d& n) {
  return "product=Dx(1)*" + core::float_repr(n.x()) + "+Dy(1)*" + core::float_repr(n.y()) + "+Dz(1)*" +
         core::float_repr(n.z()) + ";lo=if(product+1e-7,if(gi(1),0,S(1)),0)";
}

std::vector<core::Command> pipeline_commands(const PipelineSettings& s) {
  const fs::path bin(s.raybin);
  core::Command rpict{(bin / "rpict").string(), s.rpict_options};
  for (const char* word : {"-av", "1", "1", "1", "-vf"}) rpict.args.emplace_back(word);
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

void write_text(const std::string& path, const std::string& text, std::ios::openmode mode, const char* what) {
  std::ofstream out(path, std::ios::binary | mode);
  out << text;
  out.close();
  if (!out) throw core::OSError(fmt::format("cannot write the {} {}", what, path));
}

// One sensor's record; a failing pipeline fails the surface with every stage's error output
// logged after the five command lines.
std::string sensor_record(const std::vector<core::Command>& commands, const core::RunOptions& options,
                          std::size_t sensor, const std::string& surface_name, Report& report) {
  const core::RunResult completed = core::run_pipeline(commands, options);
  const auto log_commands = [&] {
    for (const core::Command& command : commands) report.info(core::command_line(command));
  };
  if (!completed.ok() || !svf_record(completed.out)) {
    log_commands();
    std::string codes;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const std::string& err = completed.err.at(i);
      if (!err.empty()) report.info("error: " + utils::latin1_text(err));
      codes += fmt::format("{}{} {}", i ? ", " : "", fs::path(commands[i].program).filename().string(),
                           completed.exit_codes.at(i));
    }
    throw plugin::KarvoException(fmt::format(
        "The sky view factor pipeline failed for sensor {} of surface {} (exit codes: {}) and printed {}; see the "
        "command lines and error output above. Nothing is stored for this surface.",
        sensor, surface_name, codes, core::text_repr(completed.out)));
  }
  // The earlier stages' warnings go to this process's error stream, the last stage's to the log.
  for (std::size_t i = 0; i + 1 < commands.size(); ++i) std::cerr << completed.err.at(i);
  const std::string& last_err = completed.err.back();
  if (!last_err.empty()) {
    log_commands();
    report.info("error: " + utils::latin1_text(last_err));
  }
  return completed.out;
}

// Renders every sensor of the surface into the survey and the view file.
void render_survey(Ctx& ctx, const std::string& sensor_file, const std::string& surface_name,
                   const std::string& survey, const std::string& view_file, const Json& resolution,
                   const Json& rpict_options, Report& report) {
  const SensorMatrix sensors = surface_values(sensor_file).sensors;
  const ViewOrientation view = view_orientation(sensors);
  const std::string rvu_opt = rvu_options(view);
  write_text(survey, utils::get_header(sensor_file, "#"), std::ios::trunc, "survey");

  utils::OptionFile view_arg(view_file);
  const std::vector<core::Command> commands =
      pipeline_commands({.raybin = ctx.raybin(),
                         .rpict_options = option_words(rpict_options, "preference svf_rpict_options"),
                         .resolution = core::str(resolution),
                         .view_file = view_arg.arg(),
                         .octree = (fs::path(ctx.tmp()) / plugin::OCTREE).string(),
                         .opt_pc = opt_pc(view.norm_vect)});
  std::ofstream out(survey, std::ios::binary | std::ios::app);
  if (!out) throw core::OSError("cannot open the survey " + survey);
  for (Eigen::Index row = 0; row < sensors.rows(); ++row) {
    write_text(view_arg.path().string(), view_line(sensors(row, 0), sensors(row, 1), sensors(row, 2), rvu_opt),
               std::ios::trunc, "view file");
    core::RunOptions options;
    options.env = utils::process_environment(ctx);
    options.cwd = view_arg.cwd();
    out << sensor_record(commands, options, static_cast<std::size_t>(row), surface_name, report);
    out.flush();
    if (!out) throw core::OSError("cannot write the survey " + survey);
  }
  view_arg.finish();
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
                                core::str(resolution), rpict_options, ctx.at("octree_print")});
      if (const auto cached = utils::find_cached(ctx, cache_keys, &report.cache_buf)) {
        report.info("SVF file found in cache");
        report.cache_used();
        report.value["survey_print"] = entry_name(*cached);
        utils::retrieve_cached(*cached, survey);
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
