/*
 * Draws a palette legend with Magick++ and saves it alone or pasted at the left of an input
 * picture. `compose_all` drives the run: `readsetup` has to come first, because it fills the
 * fields `input_img`, `output_img` and `palette` and puts the completed options back into the
 * context, where the later steps read them. `create_palette_image` then lays the legend out from
 * the `palette` field alone, with `Labels` turning values into texts by representation and `Pen`
 * measuring and drawing them. Drawing, pasting and saving errors are turned into KarvoException
 * with a message for the stage that failed.
 */
#include "karvo/imagecomposer/overlayer.hpp"

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <filesystem>
#include <optional>

#include "karvo/core/errors.hpp"
#include "karvo/core/picture_file.hpp"
#include "karvo/core/tracetext.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/status.hpp"

namespace karvo::imagecomposer {

namespace fs = std::filesystem;
using plugin::KarvoException;

namespace {

// Units that may go with the hours representation. The match is exact, letter case included, so
// "Hours" is not found and `readsetup` changes to decimal.
const std::set<std::string>& hour_units() {
  static const std::set<std::string> units = {"hours", "hours/day", "heures/jour", "heures", "h", "h/day", "h/jour"};
  return units;
}

// A dictionary key; KeyError naming it when missing, TypeError when `map` is no dictionary.
const Json& item_of(const Json& map, const char* key) {
  // The result refers into `map`, so `map` must outlive it. The key is tested before the lookup
  // because a const object cannot add a missing one.
  if (!map.is_object())
    throw core::TypeError(std::string("'") + core::type_name(map) + "' object is not subscriptable");
  if (!map.contains(key)) throw core::KeyError(key);
  return map[key];
}

// Returns a copy, as callers pass temporaries such as `Json::array()` for the fallback and a
// reference to one would dangle. A key that is present with null gives null, not the fallback.
Json get_or(const Json& map, const char* key, const Json& fallback) {
  if (!map.is_object())
    throw core::TypeError(std::string("'") + core::type_name(map) + "' object has no attribute 'get'");
  return map.contains(key) ? map[key] : fallback;
}

// Booleans pass as numbers, so `readsetup` accepts an entry whose value is true.
bool is_number(const Json& value) { return value.is_number() || value.is_boolean(); }

// Magick++ takes components from 0 to 1, hence the division: 230 becomes about 0.902.
Magick::ColorRGB color_of(int r, int g, int b) { return Magick::ColorRGB(r / 255.0, g / 255.0, b / 255.0); }

// The first three components of an entry's colour.
Magick::ColorRGB entry_color(const Json& color) {
  // `readsetup` demands exactly three components, but `palette` is a public field and can be set
  // without it, so the length is tested again before indexing.
  if (!color.is_array() || color.size() < 3)
    throw core::TypeError("a palette colour is a list [red, green, blue], not " + core::repr(color));
  return color_of(static_cast<int>(core::to_int(color[0])), static_cast<int>(core::to_int(color[1])),
                  static_cast<int>(core::to_int(color[2])));
}

// A font file that FreeType opens and reads as a font.
enum class FontCheck { ok, unreadable, no_font };

FontCheck check_font(const std::string& path) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) throw core::OSError("FreeType cannot start");
  FT_Face face = nullptr;
  const FT_Error error = FT_New_Face(library, path.c_str(), 0, &face);
  // The face is released before its library, since FT_Done_FreeType also destroys the faces that
  // still belong to it. The error code is kept apart, so both are freed whatever the outcome.
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(library);
  if (error == 0) return FontCheck::ok;
  // Opening and reading failures of the file itself, as against a file that is no font.
  const bool io_error = error == FT_Err_Cannot_Open_Resource || error == FT_Err_Cannot_Open_Stream ||
                        error == FT_Err_Invalid_Stream_Handle || error == FT_Err_Invalid_Stream_Operation ||
                        error == FT_Err_Invalid_Stream_Seek || error == FT_Err_Invalid_Stream_Skip ||
                        error == FT_Err_Invalid_Stream_Read || error == FT_Err_Invalid_Frame_Operation ||
                        error == FT_Err_Invalid_Frame_Read;
  return io_error ? FontCheck::unreadable : FontCheck::no_font;
}

// The legend's font file: `wanted`, or the default font when it cannot be opened or read.
std::string legend_font(const std::string& wanted) {
  switch (check_font(wanted)) {
    case FontCheck::ok:
      return wanted;
    case FontCheck::no_font:
      throw KarvoException("Can't find font for palette");
    case FontCheck::unreadable:
      break;
  }
  // Reached only when the wanted file was unreadable; a file that is no font has already thrown.
  // The default is probed too, so that its absence is reported here and not in the middle of
  // drawing.
  if (check_font(DEFAULT_FONT) != FontCheck::ok)
    throw core::OSError(std::string("cannot open the default font ") + DEFAULT_FONT +
                        "; install the package fonts-dejavu-core");
  return DEFAULT_FONT;
}

// Text drawing and measures in one font of the legend.
class Pen {
 public:
  Pen(std::string file, double size) : file_(std::move(file)), size_(size) {}

  std::pair<long, long> measure(Magick::Image& image, const std::string& text) const {
    // An empty text has no height, so an empty legend line takes up no room.
    if (text.empty()) return {0, 0};
    select(image);
    Magick::TypeMetric metric;
    image.fontTypeMetrics(text, &metric);
    return {std::lround(metric.textWidth()), std::lround(metric.textHeight())};
  }

  // The text with its measured box's top-left corner at (x, y).
  void draw(Magick::Image& image, const std::string& text, long x, long y, const Magick::Color& color) const {
    if (text.empty()) return;
    select(image);
    image.fillColor(color);
    image.strokeColor(Magick::Color());
    // With north-west gravity the offset is the top-left corner of the text. Without it y would be
    // the baseline, and the text would sit too high for the layout made from `measure`.
    image.annotate(text, Magick::Geometry(0, 0, x, y), MagickCore::NorthWestGravity);
  }

 private:
  // Font and size are state of the image, and the large and the small pen share one image. Setting
  // both before each measure or draw keeps one pen from using the other's size.
  void select(Magick::Image& image) const {
    image.font(file_);
    image.fontPointsize(size_);
  }
  std::string file_;
  double size_;
};

// Fills the rectangle from (x0, y0) to (x1, y1), right and bottom edges excluded; nothing when
// it is empty.
void fill_rectangle(Magick::Image& image, long x0, long y0, long x1, long y1, const Magick::Color& color) {
  // The library paints both corner pixels, hence the minus one below: x from 0 to 200 fills
  // columns 0 to 199. An empty range has to leave here, or its corners would swap and still paint
  // something.
  if (x1 <= x0 || y1 <= y0) return;
  image.fillColor(color);
  image.strokeColor(Magick::Color());
  image.draw(Magick::DrawableRectangle(static_cast<double>(x0), static_cast<double>(y0), static_cast<double>(x1 - 1),
                                       static_cast<double>(y1 - 1)));
}

// The "%.<n>f" format of decimal texts, by the precision; nothing gives "%f".
struct NumberFormat {
  std::optional<long> decimals;  // nothing: no valid format (precision 0.1 or below)

  std::string text(const Json& value, const Json& precision) const {
    // The missing format is reported only when a decimal text is wanted, so a palette with
    // integer, hours or text labels can still be drawn with a precision of 0.1.
    if (!decimals)
      throw core::ValueError(fmt::format(
          "the palette precision {} asks for a negative count of decimals; give a precision above 0.1 (1 for whole "
          "numbers, 0 for six decimals)",
          core::repr(precision)));
    return fmt::format("{:.{}f}", core::to_float(value), *decimals);
  }
};

NumberFormat number_format(const Json& precision) {
  if (!core::truthy(precision)) return {6};
  const double p = core::to_float(precision);
  // Written as a negated comparison so that NaN is refused along with zero and negative numbers.
  if (!(p > 0))
    throw core::ValueError(fmt::format(
        "the palette precision must be a positive number (or 0 for six decimals), not {}", core::repr(precision)));
  const double n = std::ceil(std::log10(p));
  if (n < 0) return {std::nullopt};
  return {static_cast<long>(n)};
}

std::int64_t rounded(const Json& value) {
  const double v = core::to_float(value);
  // Refused before the cast, because converting NaN or an infinity to an integer is undefined.
  if (!std::isfinite(v)) throw core::ValueError("cannot round " + core::repr(value) + " to an integer");
  return static_cast<std::int64_t>(core::round_half_even(v));
}

// The min/max texts and the box labels of a representation.
struct Labels {
  std::string representation;
  NumberFormat format;
  Json precision;

  // The prefix goes with decimal and integer texts only: an hours bound of 1.5 reads "1h30", and a
  // text bound is the bare value.
  std::string bound(const char* prefix, const Json& value) const {
    if (representation == "decimal") return prefix + format.text(value, precision);
    if (representation == "integer") return fmt::format("{}{}", prefix, rounded(value));
    if (representation == "hours") return Overlayer::decimal_to_hour(core::to_float(value));
    return core::str(value);
  }

  // `value` is required in every representation, even where a text label then shows the entry's
  // `name` instead.
  std::string label(const Json& entry) const {
    const Json& value = item_of(entry, "value");
    if (representation == "decimal") return format.text(value, precision);
    if (representation == "integer") return std::to_string(rounded(value));
    if (representation == "hours") return Overlayer::decimal_to_hour(core::to_float(value));
    return core::str(entry.contains("name") ? entry["name"] : value);
  }
};

// The number format is worked out whatever the representation is, so a missing or negative
// precision stops a text legend as well.
Labels labels_of(const Json& palette) {
  const Json& precision = item_of(palette, "precision");
  return Labels{core::str(get_or(palette, "representation", "text")), number_format(precision), precision};
}

// "<folder>/<name>" normalised: doubled separators, a trailing one and "." parts dropped, each
// ".." part dropped with the part before it.
std::string normalised(const fs::path& path) {
  // Works on the text alone and does not look at the disk, so links are not resolved. Normalising
  // keeps the slash of "a/b/", which the loop removes; the length test saves the root "/".
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

Overlayer::Overlayer(utils::Ctx& context) : ctx(context) {}

void Overlayer::compose_all() {
  utils::Status(ctx.at("status_file").get<std::string>()).start(Json{{"status", "started"}});
  readsetup();
  // `readsetup` stores `input_img` in the context even when it is null, so this lookup finds the
  // key.
  if (core::truthy(ctx.at("input_img"))) {
    compose();
  } else {
    try {
      Magick::Image legend =
          create_palette_image(core::to_int(ctx.at("palette_width")), core::to_int(ctx.at("palette_height")));
      legend.quality(100);
      core::write_picture(legend, output_img, core::FileRole::result);
    } catch (...) {
      // Covers the saving as well as the drawing. The text is fetched inside the handler, while
      // the exception is still the current one.
      throw KarvoException("Can't create palette image\n" + core::error_text());
    }
  }
  const fs::path output(output_img);
  // Set only after the picture is written, since every failure above leaves by an exception. An
  // output name without a folder gives an empty directory.
  ctx["imagecomposer_results"] =
      Json{{"directory", output.parent_path().string()}, {"files", output.filename().string()}};
}

void Overlayer::readsetup() {
  Json input = ctx.get("input_img", nullptr);
  if (!core::truthy(input)) {
    // The height option counts only without an input picture; otherwise `compose` gives the legend
    // the height of the picture.
    ctx["palette_height"] = core::to_int(ctx.get("palette_height", 400));
  } else {
    if (!input.is_string()) throw core::TypeError("input_img must be a path, not " + core::repr(input));
    fs::path path(input.get<std::string>());
    if (path.is_relative()) input = normalised(fs::path(ctx.top_tmp()) / path);
    std::error_code ec;
    // The overload with an error code does not throw, so a path that cannot be examined is
    // reported like a missing file.
    if (!fs::exists(fs::path(input.get<std::string>()), ec))
      throw KarvoException("Input file doesn't exist or not defined in project file " + input.get<std::string>());
  }
  ctx["palette_width"] = core::to_int(ctx.get("palette_width", 200));
  input_img = input;
  ctx["input_img"] = input;

  const Json output = ctx.get("output_img", nullptr);
  if (!core::truthy(output)) throw KarvoException("output file not defined");
  output_img = core::str(output);

  // This is a copy, used for the test only. `section` below refers to the context's own palette,
  // so what is completed there is seen by later users of the context.
  const Json& options = ctx.contains("palette") ? ctx.at("palette") : Json();
  if (!core::truthy(options)) throw KarvoException("Palette options not defined");
  Json& section = ctx.at("palette");
  const Json legend = get_or(section, "legend", Json::array());
  if (!core::truthy(legend)) info("Warning: option 'palette', legend' not defined");
  const Json entries = get_or(section, "palette", nullptr);
  if (!entries.is_array() || entries.empty()) throw KarvoException("Palette is not defined");
  Json representation = get_or(section, "representation", "text");
  if (!representation.is_string() || !REPRESENTATION.contains(representation.get<std::string>())) {
    info("Warning: Wrong value for 'palette, representation' optionDefault representation will be used");
    representation = "text";
  }
  const Json units = get_or(section, "units", "");
  if (!core::truthy(units)) info("Warning: Option 'palette, units' not defined in project file");
  // Comes after the representation has been replaced where it was invalid. Hours with units such
  // as "lux" turn into decimal, and drawing then needs a precision above 0.1 (or 0).
  if (representation == "hours" && !(units.is_string() && hour_units().contains(units.get<std::string>()))) {
    info(
        fmt::format("Warning: Units '{}' not compatibile with hours representation. Default decimal representation "
                    "will be used",
                    units.is_null() ? std::string("None") : core::str(units)));
    representation = "decimal";
  }
  // Written back before the entries are checked: a bad entry leaves the context's section
  // completed but the `palette` field unchanged.
  section["legend"] = legend;
  section["units"] = units;
  section["representation"] = representation;
  for (const Json& entry : entries) {
    const Json& value = item_of(entry, "value");
    const Json& color = item_of(entry, "color");
    if (!is_number(value)) throw KarvoException("Palette values data type incorrect");
    if (!color.is_array() || color.size() != 3) throw KarvoException("Palette colors format incorrect");
  }
  palette = section;
}

void Overlayer::compose() {
  // Read outside both try blocks, so a reading error keeps its own type and message.
  Magick::Image input = core::read_picture(input_img.get<std::string>());
  const long width = static_cast<long>(input.columns());
  const long height = static_cast<long>(input.rows());
  const long palette_width = core::to_int(ctx.at("palette_width"));
  Magick::Image legend;
  try {
    legend = create_palette_image(palette_width, height);
  } catch (...) {
    throw KarvoException("Can't create palette image\n" + core::error_text());
  }
  // The canvas is as wide as both parts together: a picture of 800 by 600 with a legend of 200
  // gives 1000 by 600, the picture starting at column 200. The two parts cover it fully, so the
  // blue does not show.
  Magick::Image canvas(
      Magick::Geometry(static_cast<std::size_t>(width + palette_width), static_cast<std::size_t>(height)),
      color_of(0, 0, 255));
  canvas.type(MagickCore::TrueColorType);
  try {
    canvas.composite(legend, 0, 0, MagickCore::CopyCompositeOp);
    // Transparency is switched off before pasting, so the picture's pixels arrive with their full
    // colour.
    input.matte(false);
    canvas.composite(input, palette_width, 0, MagickCore::CopyCompositeOp);
    canvas.matte(false);
    canvas.quality(100);
    // Colour type 2 is RGB in the PNG standard. It keeps the encoder from choosing a grey or
    // indexed file when the picture has few colours.
    canvas.defineValue("png", "color-type", "2");
    canvas.defineValue("png", "bit-depth", "8");
    core::write_picture(canvas, output_img, core::FileRole::result);
  } catch (...) {
    throw KarvoException("Can't compose new image\n" + core::error_text());
  }
}

Magick::Image Overlayer::create_palette_image(long x, long y) const {
  // The library must be started before the first image is made.
  core::start_picture_library();
  Magick::Image image(Magick::Geometry(static_cast<std::size_t>(x), static_cast<std::size_t>(y)),
                      color_of(230, 230, 230));
  image.type(MagickCore::TrueColorType);
  image.defineValue("png", "color-type", "2");
  image.defineValue("png", "bit-depth", "8");
  image.strokeAntiAlias(false);

  // An absolute name: the library reads a relative one beginning with "@", "-" or "^" as no file.
  const std::string font = fs::absolute(legend_font(font_file)).string();
  const Pen large(font, LARGE_FONT_SIZE);
  const Pen small(font, SMALL_FONT_SIZE);
  const Labels labels = labels_of(palette);
  const Magick::ColorRGB black = color_of(0, 0, 0);

  // Legend lines, one under the other.
  long py = 0;
  const Json& legend = item_of(palette, "legend");
  if (!legend.is_array()) throw core::TypeError("the palette legend is a list of lines, not " + core::repr(legend));
  for (const Json& line : legend) {
    const std::string text = core::str(line);
    large.draw(image, text, 1, py, black);
    py += large.measure(image, text).second;
  }

  // Min/max line.
  long mty = 0;
  // `minimalValue` alone decides whether the line is drawn; once it is there, a missing
  // `maximalValue` raises KeyError. The height of the max text stands for the whole line.
  if (palette.contains("minimalValue") && !palette["minimalValue"].is_null()) {
    const std::string min_text = labels.bound("min=", palette["minimalValue"]);
    const std::string max_text = labels.bound("max=", item_of(palette, "maximalValue"));
    const auto [mtx, height] = small.measure(image, max_text);
    mty = height;
    small.draw(image, min_text, 0, py + 10, black);
    small.draw(image, max_text, x - mtx, py + 10, black);
  }

  // Boxes from the bottom up, each labelled at its lower right.
  const long legend_y = py + mty + 10;
  const Json& entries = item_of(palette, "palette");
  const auto n = static_cast<long>(entries.size());
  // `readsetup` refuses an empty palette, but the field can be set directly, and the next line
  // divides by the count.
  if (n == 0) throw core::ZeroDivisionError("the palette has no entries");
  // Rounded down plus one, so that the boxes reach the top without a gap. With y 400, `legend_y`
  // 50 and 4 entries, 87.5 becomes 88: the boxes start at 312, 224 and 136, and the last is cut at
  // 50, 86 pixels high.
  const long color_size = static_cast<long>(static_cast<double>(y - legend_y) / static_cast<double>(n)) + 1;
  for (long i = 0; i < n; ++i) {
    const Json& entry = entries[static_cast<std::size_t>(i)];
    const Json& color = item_of(entry, "color");
    const long y1 = y - i * color_size;
    const long y0 = i == n - 1 ? legend_y : y - (i + 1) * color_size;
    fill_rectangle(image, 0, y0, x, y1, entry_color(color));
    const std::string label = labels.label(entry);
    const auto [sx, sy] = large.measure(image, label);
    const auto grey = inverse_video(color);
    large.draw(image, label, x - sx - 1, y1 - sy, color_of(grey[0], grey[1], grey[2]));
  }
  return image;
}

// Both bounds are required here and a missing one raises KeyError, whereas the drawing just leaves
// the line out without `minimalValue`.
std::pair<std::string, std::string> Overlayer::bound_texts() const {
  const Labels labels = labels_of(palette);
  return {labels.bound("min=", item_of(palette, "minimalValue")),
          labels.bound("max=", item_of(palette, "maximalValue"))};
}

std::string Overlayer::box_label(const Json& entry) const { return labels_of(palette).label(entry); }

std::string Overlayer::decimal_text(const Json& value, const Json& precision) {
  return number_format(precision).text(value, precision);
}

// Weighs the components into a brightness, then moves it by 128 around a circle of 255, so dark
// boxes get a lighter text and bright ones a darker. Black gives 128; yellow (255, 255, 0) gives
// 225.93, then 353, then 98.
std::array<int, 3> Overlayer::inverse_video(const Json& rgb) {
  const double grey = core::to_float(rgb.at(0)) * 299 / 1000 + core::to_float(rgb.at(1)) * 587 / 1000 +
                      core::to_float(rgb.at(2)) * 114 / 1000;
  const double shifted = std::trunc(grey + 128);
  if (!std::isfinite(shifted)) throw core::ValueError("no grey for the colour " + core::repr(rgb));
  const int ig = static_cast<int>(core::floor_mod(static_cast<std::int64_t>(shifted), std::int64_t{255}));
  return {ig, ig, ig};
}

std::string Overlayer::decimal_to_hour(double decimal_value) {
  if (!std::isfinite(decimal_value))
    throw core::ValueError(fmt::format("no hours and minutes for {}", core::float_repr(decimal_value)));
  // The sign is set aside so that hours and minutes are cut and rounded on the magnitude.
  const double magnitude = std::fabs(decimal_value);
  auto hour = static_cast<std::int64_t>(std::trunc(magnitude));
  auto mn = static_cast<std::int64_t>(core::round_half_even((magnitude - static_cast<double>(hour)) * 60));
  // Rounding can fill the hour: 2.999 has 59.94 minutes, which become 60 and carry over to 3h00.
  if (mn == 60) {
    ++hour;
    mn = 0;
  }
  // The minus stays only if something other than zero is left: -0.001 gives 0h00, not -0h00.
  const bool negative = decimal_value < 0 && (hour != 0 || mn != 0);
  return fmt::format("{}{}h{:02d}", negative ? "-" : "", hour, mn);
}

}  // namespace karvo::imagecomposer
