// The texture settings checked before the run (see input_checks.hpp).
#include <algorithm>
#include <cstdint>

#include "karvo/core/jsonwrite.hpp"
#include "karvo/genimages/huemap.hpp"
#include "karvo/launcher/input_checks.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/launcher/textures.hpp"

namespace karvo::launcher {

using core::Json;

// Tests only the settings that are present and throws BadInput at the first bad one; an absent
// setting passes.
void check_texture_settings(const Json& description) {
  // A named null for the references below to bind to: an absent pref, or one that is no object,
  // makes each pref.is_object() test false.
  const Json none;
  const Json& project = description.contains("project") ? description["project"] : none;
  if (project.is_object() && project.contains("interval")) {
    const Json& interval = project["interval"];
    // The contains() tests have to come before operator[], because a const Json must not be asked
    // for an absent key.
    if (!interval.is_object() || !interval.contains("maxi") || !interval.contains("mini") ||
        !interval["maxi"].is_number() || !interval["mini"].is_number())
      throw BadInput(
          "project.interval must be {\"maxi\": number, \"mini\": number}, the values shown at the top "
          "and the bottom of the false-colour scale, not " +
          core::dump_key_json(interval) + ".");
  }
  const Json& pref = description.contains("pref") && description["pref"].is_object() ? description["pref"] : none;
  if (pref.is_object() && pref.contains("px_meter") &&
      !(pref["px_meter"].is_number() && pref["px_meter"].get<double>() > 0))
    throw BadInput("pref.px_meter must be a positive number of texture pixels per metre, not " +
                   core::dump_key_json(pref["px_meter"]) + ".");
  // is_number_integer refuses 10.0 as well as 10.5, whereas px_meter may be a fraction. Here 0 is
  // allowed.
  if (pref.is_object() && pref.contains("rbf_max_sensors") &&
      !(pref["rbf_max_sensors"].is_number_integer() && pref["rbf_max_sensors"].get<std::int64_t>() >= 0))
    throw BadInput(
        "pref.rbf_max_sensors must be a whole number of sensors, 0 or more (above it a texture is "
        "interpolated linearly), not " +
        core::dump_key_json(pref["rbf_max_sensors"]) + ".");
  if (pref.is_object() && pref.contains("smoothing")) {
    const Json& smoothing = pref["smoothing"];
    if (!smoothing.is_array() || smoothing.size() != 3 ||
        !std::all_of(smoothing.begin(), smoothing.end(), [](const Json& v) { return v.is_number(); }))
      throw BadInput("pref.smoothing must be three numbers [mode, blur, median] (1 or less: no filter), not " +
                     core::dump_key_json(smoothing) + ".");
  }
  // For ILL the format is not tested. A missing calculation_code gives null, which differs from
  // "ILL", so the format is tested then.
  if (pref.is_object() && pref.contains("image_format") && description.value("calculation_code", Json()) != "ILL" &&
      !genimages::is_texture_format(pref["image_format"]))
    throw BadInput("pref.image_format must be png, jpg, jpeg, gif, bmp, tif, tiff or webp, not " +
                   core::dump_key_json(pref["image_format"]) + ".");
  if (description.contains("palette")) {
    // pil_palette is called only for the errors it throws; its result is dropped. The KeyError
    // handler stands first because the first matching handler wins, and its text goes into the
    // message as the name of the lacking key.
    try {
      pil_palette(description["palette"], 1, 0);
    } catch (const core::KeyError& e) {
      throw BadInput(std::string("Bad palette: an entry of palette.palette lacks \"") + e.what() + "\".");
    } catch (const core::Error& e) {
      throw BadInput(std::string("Bad palette: ") + e.what());
    }
  }
}

}  // namespace karvo::launcher
