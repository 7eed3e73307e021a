/*
 * Draws a texture for the surfaces' stored results and clears away their older ones.
 * `make_textures` first has `set_texture_keys` put the value interval and the palette into the
 * context that each Huemap is given, so the surfaces share one colour scale. It then draws record
 * by record, stores the records back and removes earlier textures of the surfaces drawn anew. A
 * surface that fails to draw is logged and listed without stopping the others.
 */
#include "karvo/launcher/textures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>

#include "karvo/core/jsonwrite.hpp"
#include "karvo/genimages/huemap.hpp"
#include "karvo/genimages/probeset.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/launcher/reports.hpp"
#include "karvo/utils/fanout.hpp"

namespace fs = std::filesystem;

namespace karvo::launcher {

namespace {

// Throws KeyError for a record that is no object as well as for a missing key. The result refers
// into `record`, which must outlive it.
const Json& member(const Json& record, const std::string& key) {
  if (!record.is_object() || !record.contains(key)) throw core::KeyError(key);
  return record[key];
}

std::array<double, 3> colour_of(const Json& entry) {
  const Json& colour = member(entry, "color");
  if (!colour.is_array() || colour.size() != 3)
    throw core::ValueError("a palette colour must be [red, green, blue], got " + core::repr(colour));
  std::array<double, 3> rgb{};
  for (std::size_t k = 0; k < 3; ++k) {
    rgb[k] = core::to_float(colour[k]);
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(rgb[k] >= 0 && rgb[k] <= 255))
      throw core::ValueError("a palette colour's components run from 0 to 255, got " + core::repr(colour));
  }
  return rgb;
}

double clip01(double x) { return x > 1 ? 1 : (x > 0 ? x : 0); }

// The run's largest sensor value over the surfaces' stored sensor lists that can be read;
// nothing without any.
std::optional<double> largest_value(const utils::Ctx& ctx) {
  // Kept optional rather than started at 0, so that a run with only negative values reports its
  // true largest one.
  std::optional<double> largest;
  for (const Json& record : ctx.surfaces()) {
    if (!record.is_object() || !record.contains("report") || !record["report"].is_string()) continue;
    std::optional<genimages::Probeset> sensors;
    try {
      sensors = genimages::Probeset::load_by_name((fs::path(ctx.tmp()) / record["report"].get<std::string>()).string());
    } catch (const core::Error&) {
      continue;  // its texture fails and is logged later
    }
    if (!sensors || sensors->sensors_nb() == 0) continue;
    const double top = sensors->max_value();
    if (!largest || top > *largest) largest = top;
  }
  return largest;
}

// Removes from `folder` what an earlier run left of each surface of `made` (surface -> the
// texture this run wrote) in the other texture formats and letter cases: regular files named
// <surface>.<texture format> but the new one, no link followed. Returns the files that could not
// be removed, per surface; OSError when the folder cannot be listed.
std::map<std::string, std::vector<std::string>> remove_other_textures(const fs::path& folder,
                                                                      const std::map<std::string, std::string>& made) {
  std::map<std::string, std::vector<std::string>> failures;
  if (made.empty()) return failures;
  const auto earlier = [&](const fs::path& file) -> std::optional<std::string> {
    const std::optional<std::string> surface = genimages::texture_surface(file.string());
    const auto texture = surface ? made.find(*surface) : made.end();
    // Surfaces that are not in `made` keep their old pictures, including one whose drawing failed
    // in this run.
    if (texture == made.end() || file == texture->second) return std::nullopt;
    // Where letter cases are one name, this is the new texture itself.
    std::error_code status;
    // If the comparison itself fails, the file is kept, since it might be the new texture.
    if (fs::equivalent(folder / file, folder / texture->second, status) || status) return std::nullopt;
    return surface;
  };
  remove_surface_files(folder, earlier, "texture", failures);
  return failures;
}

}  // namespace

// Returns a flat list of 768 integers, red, green and blue for each grey level from 0 to 255.
// Level 0 stands for `mini` and level 255 for `maxi`. Without palette entries a built-in colour
// ramp is used.
Json pil_palette(const Json& palette_section, double maxi, double mini) {
  const Json entries = palette_section.is_object() && palette_section.contains("palette")
                           ? palette_section["palette"]
                           : Json::array();
  if (!entries.is_array()) throw core::TypeError("palette.palette must be a list of entries, got " + core::repr(entries));
  std::vector<double> bounds;
  std::vector<std::array<double, 3>> colours;
  for (const Json& entry : entries) {
    bounds.push_back(core::to_float(member(entry, "value")));
    colours.push_back(colour_of(entry));
  }
  const double span = maxi - mini;
  // pcomb compares places on the scale; 1e-10 of it keeps a class from reaching the next bound.
  const double slack = 1e-10 * (span != 0 ? std::abs(span) : 1.0);
  Json out = Json::array();
  for (int g = 0; g < 256; ++g) {
    std::array<double, 3> rgb{};
    if (colours.empty()) {
      // The ramp runs from blue over green to red: level 0 gives (0, 0, 255), level 51 (v = 0.2)
      // gives (0, 136, 119) and level 255 gives (255, 0, 0). The two green branches meet at v =
      // 0.375, where both give 1.
      const double v = g / 255.0;
      rgb = {clip01(1.6 * v - .6), clip01(v - .375 > 0 ? 1.6 - 1.6 * v : 8.0 / 3 * v), clip01(1 - 8.0 / 3 * v)};
      for (double& c : rgb) c = core::round_half_even(c * 255);
    } else {
      const double value = mini + g * span / 255;
      // Colour k covers the values from bound k up to the next bound, and the last colour those
      // from the last bound on. With bounds 0, 300 and 500 on a scale from 0 to 1000, level 51 is
      // 200 and takes colour 0, level 102 is 400 and takes colour 1, and level 255 takes colour 2.
      std::size_t index = colours.size() - 1;
      if (value < bounds[0]) {
        index = 0;
      } else {
        for (std::size_t k = 0; k + 1 < bounds.size(); ++k)
          if (value >= bounds[k] && value <= bounds[k + 1] - slack) {
            index = k;
            break;
          }
      }
      rgb = colours[index];
    }
    // Rounds fractional palette colours, 12.5 to 13; the ramp's values are whole by now and stay
    // as they are.
    for (double c : rgb) out.push_back(static_cast<std::int64_t>(std::lround(c)));
  }
  return out;
}

void set_texture_keys(utils::Ctx& ctx) {
  Json& project = ctx["project"];
  if (!project.is_object()) project = Json::object();
  // An interval object already in the project is kept, and the results are not searched. Otherwise
  // the scale runs from 0 to the largest value found, or to 0 when there is none, and is stored in
  // the project.
  if (!project.contains("interval") || !project["interval"].is_object()) {
    project["interval"] = Json{{"maxi", largest_value(ctx).value_or(0.0)}, {"mini", 0.0}};
  }
  const Json& interval = project["interval"];
  ctx["pil_palette"] = pil_palette(ctx.get("palette", Json::object()), core::to_float(member(interval, "maxi")),
                                   core::to_float(member(interval, "mini")));
  ctx["px_meter"] = ctx.pref("px_meter", PX_METER_DEFAULT);
  ctx["smoothing"] = ctx.pref("smoothing", Json::array({1, 1, 1}));
}

std::vector<std::string> make_textures(utils::Ctx& ctx, std::vector<std::vector<std::string>>* failure_lines) {
  fs::create_directories(fs::path(ctx.tmp()) / "textures");
  set_texture_keys(ctx);
  std::vector<std::string> failed;
  std::map<std::string, std::string> made;  // surface -> its texture
  // A copy is edited, so the context keeps the old records until `set_surfaces` below.
  Json records = ctx.surfaces();
  for (Json& record : records) {
    if (!record.is_object() || !record.contains("report")) continue;
    utils::Report report;
    report.value = record;
    report.value.erase("texture");  // only one made now stands
    const std::string name = core::str(record.value("surface_name", Json("")));
    try {
      genimages::Huemap(ctx, report).create_image();
      if (report.value.contains("texture") && report.value["texture"].is_string())
        made[name] = report.value["texture"].get<std::string>();
    } catch (const std::exception&) {
      report.info(name + " : texture not made");
      report.info_trace(std::current_exception());
      // `failed` and `failure_lines` grow together, so that entry k of one belongs to entry k of
      // the other; the clean-up loop below keeps to this as well.
      failed.push_back(name);
      if (failure_lines) failure_lines->push_back(report.infos);
    }
    for (const auto& line : report.infos) ctx.info(line);
    // Done after a failure too, so the record no longer names a texture from an earlier run.
    record = std::move(report.value);
  }
  ctx.set_surfaces(std::move(records));
  // Comes after the records are stored: if the folder cannot be listed, the error leaves the
  // context with the new records. A surface whose old file cannot be removed is listed as failed
  // although its new texture was made.
  for (auto& [name, lines] : remove_other_textures(fs::path(ctx.tmp()) / "textures", made)) {
    for (const auto& line : lines) ctx.info(name + " : " + line);
    failed.push_back(name);
    if (failure_lines) failure_lines->push_back(std::move(lines));
  }
  return failed;
}

}  // namespace karvo::launcher
