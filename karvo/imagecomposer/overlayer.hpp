// Image composition: a palette legend, drawn from the project's palette settings, set at the
// left of an input picture and saved as one picture, or saved alone without an input picture.
// The composer options are keys of the run context: `status_file` (required: the status goes
// to "started" first of all), `input_img` (optional; a relative path is taken from the top
// temporary folder), `output_img` (required; its extension chooses the format), `palette_width`
// (200) and `palette_height` (400, without an input picture), `palette` (the palette section:
// entries, `legend` lines, `representation`, `units`, `precision`, `minimalValue`,
// `maximalValue`). `readsetup` checks and completes them in the context; a rejected option
// raises KarvoException with its message. On success the context's `imagecomposer_results`
// names the output's folder and file. A failure to draw the legend raises "Can't create palette
// image\n<kind>: <message>", a failure to paste or save "Can't compose new image\n...". Runs in
// the caller's process, starts no child; Magick++ draws, and the pictures are read and saved
// through core::picture_file, their names taken literally (a write that fails leaves the earlier
// file or none).
#pragma once

// assert.h first: Magick++ includes it inside its own namespace.
// clang-format off
#include <cassert>
#include <Magick++.h>
// clang-format on

#include <array>
#include <set>
#include <string>
#include <utility>

#include "karvo/core/pyvalue.hpp"
#include "karvo/utils/ctx.hpp"

namespace karvo::imagecomposer {

using core::Json;

// The allowed palette representations.
inline const std::set<std::string> REPRESENTATION = {"decimal", "hours", "integer", "text"};

// The TrueType font of the legend ("arial.ttf" of the host) and the built-in default font.
inline constexpr const char* LEGEND_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* DEFAULT_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
inline constexpr double LARGE_FONT_SIZE = 14;
inline constexpr double SMALL_FONT_SIZE = 12;

class Overlayer {
 public:
  // Stores the context; reads nothing.
  explicit Overlayer(utils::Ctx& ctx);

  // One log line through the context.
  template <class... Words>
  void info(const Words&... words) {
    ctx.info(words...);
  }

  // Starts the status file, reads the options, composes or saves the legend alone, and sets
  // `imagecomposer_results`.
  void compose_all();
  // Reads, checks and completes the options in the context and in the fields.
  void readsetup();
  // The input picture with the legend at its left, saved to `output_img`.
  void compose();
  // The legend, `x` by `y` pixels, drawn from `palette`. A font file that cannot be opened or
  // read gives the default font; one that is no font raises "Can't find font for palette".
  // KeyError without `precision`; ValueError for a negative `precision`, and for one of 0.1 or
  // below with the representation "decimal".
  Magick::Image create_palette_image(long x, long y) const;

  // The texts of the legend by the palette's representation: the min and max texts, and an
  // entry's box label. Errors as for create_palette_image.
  std::pair<std::string, std::string> bound_texts() const;
  std::string box_label(const Json& entry) const;
  // `value` in the "%.<n>f" format that `precision` gives (n = ceil(log10(precision)); "%f"
  // when it is 0 or null).
  static std::string decimal_text(const Json& value, const Json& precision);

  // The grey (ig, ig, ig) that stands out from a box of colour `rgb`.
  static std::array<int, 3> inverse_video(const Json& rgb);
  // Hours as "<h>h<mm>": 1.5 gives 1h30, 2.999 gives 3h00, -1.5 gives -1h30, -0.5 gives -0h30.
  static std::string decimal_to_hour(double decimal_value);

  utils::Ctx& ctx;
  Json input_img = "";
  std::string output_img;
  Json palette = Json::object();
  // The font file of the legend; tests replace it.
  std::string font_file = LEGEND_FONT;
};

}  // namespace karvo::imagecomposer
