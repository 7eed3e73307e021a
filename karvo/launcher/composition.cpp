/*
 * Checks the project's compose settings and later draws the palette legend with them.
 * compose_entry turns the raw entry into clean keys and absolute paths; compose_pictures reads
 * such keys from the context's `compose`, lays them over a copy of the context and hands that copy
 * to the composer. The log and results are then carried back by hand, since the composer's writes
 * land in the copy.
 */
#include "karvo/launcher/composition.hpp"

#include <set>

#include "karvo/core/jsonwrite.hpp"
#include "karvo/core/picture_file.hpp"
#include "karvo/imagecomposer/overlayer.hpp"
#include "karvo/launcher/launcher.hpp"

namespace fs = std::filesystem;

namespace karvo::launcher {

using core::Json;

Json compose_entry(const Json& entry, const fs::path& folder) {
  if (!entry.is_object())
    throw BadInput("compose must be an object with input_img, output_img, palette_width and palette_height, not " +
                   core::dump_key_json(entry) + ".");
  static const std::set<std::string> keys = {"input_img", "output_img", "palette_width", "palette_height"};
  Json result = Json::object();
  for (const auto& [key, value] : entry.items()) {
    if (!keys.contains(key))
      throw BadInput("Unknown entry \"" + key +
                     "\" in compose; its entries are input_img, output_img, palette_width and palette_height.");
    // Null counts as absent, so a null output_img leaves the default picture in force; an unknown
    // key is refused even when null.
    if (value.is_null()) continue;
    if (key == "input_img" || key == "output_img") {
      if (!value.is_string() || value.get<std::string>().empty())
        throw BadInput("compose." + key + " must be a path (a non-empty text), not " + core::dump_key_json(value) +
                       ".");
      fs::path path(value.get<std::string>());
      if (path.is_relative()) path = folder / path;
      // Normalising works on the text alone: folder /p/run with "../a.png" gives /p/a.png, whether
      // or not the file exists.
      result[key] = fs::absolute(path).lexically_normal().string();
      if (key == "output_img" && core::picture_format(path).empty())
        throw BadInput("compose.output_img " + core::dump_key_json(value) +
                       " must end in the extension of a picture format: " + core::PICTURE_EXTENSIONS + ".");
    } else {
      if (!value.is_number_integer() && !value.is_number_unsigned())
        throw BadInput("compose." + key + " must be a whole number of pixels, not " + core::dump_key_json(value) + ".");
      if (value.get<std::int64_t>() < 1)
        throw BadInput("compose." + key + " must be at least 1 pixel, not " + core::dump_key_json(value) + ".");
      result[key] = value;
    }
  }
  return result;
}

Composition compose_pictures(utils::Ctx& ctx) {
  const Json palette = ctx.get("palette", Json::object());
  // A palette that fails this test is no error: the warning is logged and returned, and `picture`
  // stays empty.
  const bool ready = palette.is_object() && palette.contains("palette") && palette["palette"].is_array() &&
                     !palette["palette"].empty() && palette.contains("precision");
  if (!ready) {
    Composition skipped;
    skipped.warning =
        "Warning: no legend picture: the palette section needs its entries (palette) and precision for a legend";
    ctx.info(skipped.warning);
    return skipped;
  }

  utils::Ctx copy = ctx;
  copy["status_file"] = (fs::path(ctx.top_tmp()) / COMPOSE_STATUS_FILE).string();
  // Clears values the run's context may already hold under these names; a leftover output_img
  // would otherwise suppress the default set below.
  for (const char* key : {"input_img", "output_img", "palette_width", "palette_height"}) copy.erase(key);
  const Json options = ctx.get("compose", Json::object());
  for (const auto& [key, value] : options.items()) copy[key] = value;
  if (!copy.contains("output_img")) copy["output_img"] = (fs::path(ctx.tmp()) / LEGEND_PICTURE).string();

  imagecomposer::Overlayer overlayer(copy);
  try {
    overlayer.compose_all();
  } catch (...) {
    // Saves the composer's lines before rethrowing, because composition_cause_lines looks for the
    // cause in the run's own log.
    ctx["log_text"] = copy.get("log_text", Json::array());
    throw;
  }
  ctx["log_text"] = copy.get("log_text", Json::array());
  ctx["imagecomposer_results"] = copy.at("imagecomposer_results");
  return {copy.at("output_img").get<std::string>(), ""};
}

}  // namespace karvo::launcher
