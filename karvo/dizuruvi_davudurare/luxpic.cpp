/*
 * Prepares what all surfaces share, then makes one picture per surface by rendering it or fetching
 * it from the cache. `illum` fills the context and ctx.tmp first, because the workers running
 * `calculate_surface` read the octree and `illum_param` from there. Rendered and cached pictures
 * end up under the same file name and pass the same `picture_fault` check. `rtrace_command` builds
 * both the command that runs and the text in the cache key, so a changed option there also changes
 * the key.
 */
#include "karvo/dizuruvi_davudurare/luxpic.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/errors.hpp"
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

namespace karvo::dizuruvi_davudurare::luxpic {

namespace fs = std::filesystem;
using utils::Ctx;
using utils::Report;

namespace {

// The raster's pixel counts, width then height.
std::pair<std::int64_t, std::int64_t> pixel_counts(const Json& resolution) {
  // The size is tested before the elements are read. Entries after the second are ignored: [640,
  // 480, 3] gives 640 and 480.
  if (!resolution.is_array() || resolution.size() < 2 || !resolution[0].is_number_integer() ||
      !resolution[1].is_number_integer()) {
    throw core::ValueError("the surface record's resolution is the raster's width and height in pixels, not " +
                           core::repr(resolution));
  }
  return {resolution[0].get<std::int64_t>(), resolution[1].get<std::int64_t>()};
}

// Renders the picture; a failing rtrace fails the surface before anything is stored.
void render(Ctx& ctx, const Json& item, const std::string& raster, const std::string& hdr_file, const std::string& name,
            Report& report) {
  const Json& resolution = record_item(item, "resolution");
  const std::string amb_file = (fs::path(ctx.short_tmp()) / (name + "_ambient.amb")).string();
  // rtrace reuses the values it finds in an existing -af file, so a leftover one would carry light
  // from an earlier scene into this picture.
  if (fs::exists(amb_file)) fs::remove(amb_file);
  utils::OptionFile amb_arg(amb_file);
  const std::string octree = (fs::path(ctx.tmp()) / plugin::OCTREE).string();
  const core::Command command = rtrace_command(ctx.raybin(), ctx.at("illum_param"), amb_arg.arg(), resolution, octree);

  // The picture takes the place of an earlier one only once it is whole.
  core::ChildOutput picture(hdr_file, core::FileRole::result);
  core::RunOptions options;
  options.env = utils::process_environment(ctx);
  options.input = core::InputFile{raster};
  options.output = core::OutputFile{picture.path()};
  const core::RunResult completed = core::run(command, options);
  amb_arg.finish();
  const std::string& error_output = completed.err.at(0);
  const auto log_error_output = [&] {
    report.info("command: " + core::command_line(command));
    if (!error_output.empty()) report.info("error: " + utils::program_text(error_output));
  };

  const int exit_code = completed.exit_codes.at(0);
  const auto [width, height] = pixel_counts(resolution);
  // The exit code decides first; the picture is examined only after exit code 0. The two texts fit
  // the message below differently: code 1 reads "is incomplete: rtrace exited with code 1", while
  // a picture fault follows the file name directly.
  const std::string fault =
      exit_code != 0 ? fmt::format("exited with code {}{}", exit_code, utils::radiance_message_note(error_output))
                     : picture_fault(picture.path().string(), width, height);
  if (!fault.empty()) {
    log_error_output();
    throw plugin::KarvoException(fmt::format(
        "rtrace failed for surface {}: the picture {} {} ({} x {} rays); see the command and its error output "
        "above. Nothing is stored for this surface.",
        name, hdr_file, exit_code != 0 ? "is incomplete: rtrace " + fault : fault, width, height));
  }
  // A successful rtrace may still have written messages. They are logged before the next call, so
  // that the command and its output are in the report if that call throws; the commit comes last,
  // so a throw leaves an earlier picture in place.
  if (!error_output.empty()) log_error_output();
  refuse_failed_scene_command("rtrace", name, error_output);
  picture.commit();
  report.value["steps"] = Json::array({amb_file});
}

}  // namespace

core::Command rtrace_command(const std::string& raybin, const Json& illum_param, const std::string& amb_file,
                             const Json& resolution, const std::string& octree) {
  // The words of `illum_param` come first: rtrace lets a later option override an earlier one, so
  // the fixed options below win over the same ones in `illum_param`. The octree has to be the last
  // argument. A resolution of [640, 480] gives "-x 640 -y 480", that is 307200 rays.
  core::Command command{(fs::path(raybin) / "rtrace").string(), option_words(illum_param, "context's illum_param")};
  const auto [width, height] = pixel_counts(resolution);
  command.args.insert(command.args.end(), {"-af", amb_file, "-h+", "-I+", "-ov", "-fac", "-x", std::to_string(width),
                                           "-y", std::to_string(height), octree});
  return command;
}

Report calculate_surface(Ctx& ctx, const Json& item) {
  return guarded_report(item, [&](Report& report) {
    const std::string tmp = ctx.tmp();
    const std::string name = core::str(record_item(item, "surface_name"));
    report.info("Surface:", name);
    const std::string hdr_name = name + "_report.hdr";
    const std::string hdr_file = (fs::path(tmp) / hdr_name).string();
    const std::string raster = tmp_file(ctx, item, "sensor_file");
    const std::string sensor_file_zip = raster + ".zip";
    if (!fs::exists(raster)) throw plugin::KarvoException("Missing sensor file: " + raster);

    // The zip twin keys the cache only while the sensor step keeps it beside the raster.
    bool caching = caching_on(ctx);
    // A missing `caching_sensors` counts as off. Clearing `caching` skips the look-up and also the
    // store after the rendering.
    if (caching && !core::truthy(ctx.get("caching_sensors", Json()))) {
      report.info(
          "Sensor cache off: the raster has no zip twin to key the result cache, the picture is rendered "
          "and not stored");
      caching = false;
    }
    std::optional<std::string> cached;
    Json cache_keys;
    // The empty program folder and the role names keep run-specific paths out of the key, so the
    // same inputs match in another folder. The picture's name is part of it: two surfaces with
    // identical rasters still have separate entries.
    if (caching) {
      // The last part: rtrace's command line, the program by name, the ambient file and the
      // octree by their roles.
      cache_keys = Json::array({hdr_name, hex_text(file_bytes(sensor_file_zip, "zip twin of the raster")),
                                ctx.at("illum_param"), ctx.at("octree_print"),
                                core::command_line(rtrace_command("", ctx.at("illum_param"), "<ambient file>",
                                                                  record_item(item, "resolution"), "<octree>"))});
      cached = utils::find_cached(ctx, cache_keys, &report.cache_buf);
      if (cached && !utils::retrieve_cached(*cached, hdr_file)) cached.reset();  // gone meanwhile: a miss
      // A picture that is not whole, though its entry matches its record, is refused and rendered.
      if (cached) {
        const auto [width, height] = pixel_counts(record_item(item, "resolution"));
        // The retrieved file already lies at `hdr_file` and is checked there. Resetting `cached`
        // leads to the rendering below, whose commit replaces that file and whose result is stored
        // under the same keys.
        if (const std::string fault = picture_fault(hdr_file, width, height); !fault.empty()) {
          utils::discard_cached(ctx, *cached, fmt::format("is no picture of {} x {} rays ({})", width, height, fault));
          cached.reset();
        }
      }
      if (cached) {
        report.info("HDR file found in cache");
        report.cache_used();
        report.value["report_print"] = entry_name(*cached);
      }
    }
    // Reached with caching off, after a miss and after a refused entry. `render` throws on
    // failure, so the store sees only a committed picture.
    if (!cached) {
      render(ctx, item, raster, hdr_file, name, report);
      if (caching) report.value["report_print"] = utils::store_cache(ctx, cache_keys, hdr_file, &report.cache_buf);
    }
    report.value["report"] = hdr_name;
    // Only a surface that succeeded gets here; after a failure the raster stays. Calling the
    // worker again for a finished surface needs a new raster, else it ends in "Missing sensor
    // file".
    fs::remove(raster);
  });
}

void illum(Ctx& ctx, const utils::Progress& progress) {
  ctx.set_raypath();
  // The order matters: the angle is recorded before the sky that is turned by it, and the sky is
  // built before the octree that includes it.
  record_north_angle(ctx);
  create_illu_sky(ctx);
  octree_with(ctx, "sky");
  compute_df_illum_parameters(ctx);
  fan_out_chunks(ctx, utils::Worker{"calculate_surface", calculate_surface}, progress);
}

}  // namespace karvo::dizuruvi_davudurare::luxpic
