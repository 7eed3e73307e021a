// The image composer: its options and their messages, the legend's boxes, texts and fonts, the
// composition with an input picture, the legend alone, and the failures of drawing and saving.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "karvo/imagecomposer/overlayer.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "support/ctx.hpp"
#include "support/pictures.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::imagecomposer {
namespace {

using testing::error_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using utils::Ctx;
using RGB = std::array<int, 3>;

// Magick++ for the pictures the tests make themselves.
struct MagickEnvironment : ::testing::Environment {
  void SetUp() override { Magick::InitializeMagick(nullptr); }
};
// Runs at static initialisation, before the tests start, which is when GoogleTest wants its
// environments registered. GoogleTest takes ownership, so the object must not be deleted here.
const auto* const magick = ::testing::AddGlobalTestEnvironment(new MagickEnvironment);

// Magick++ gives channels from 0 to 1. Rounding matters: a plain cast could turn a 230 stored as
// slightly less into 229.
RGB rgb_at(const Magick::Image& image, long x, long y) {
  const Magick::ColorRGB c = image.pixelColor(static_cast<ssize_t>(x), static_cast<ssize_t>(y));
  return {static_cast<int>(std::lround(c.red() * 255)), static_cast<int>(std::lround(c.green() * 255)),
          static_cast<int>(std::lround(c.blue() * 255))};
}

// Five entries, bottom box first.
Json five_entries() {
  // Each colour occurs once, so a single pixel tells which entry's box it belongs to.
  return Json::array({{{"value", 0}, {"color", {0, 0, 255}}},
                      {{"value", 2.5}, {"color", {0, 255, 0}}},
                      {{"value", 5}, {"color", {255, 255, 0}}},
                      {{"value", 7.5}, {"color", {255, 0, 0}}},
                      {{"value", 10}, {"color", {255, 255, 255}}}});
}

// Starts every test from a complete, valid set of options, so that a test changes only what it is
// about. Options and results both live in ctx, which the Overlayer works on, so tests read the
// outcome there and not from the Overlayer alone.
class Composer : public ::testing::Test {
 protected:
  Composer() {
    ctx = Ctx(Json{{"prefered_tmp", (dir / "top").string()}, {"status_file", (dir / "status.json").string()}});
    // The option tests compare log lines whole, so the log has to hold the bare messages.
    ctx.tag_info(false);
    ctx.info_clear();
    ctx["output_img"] = (dir / "legend.png").string();
    ctx["palette"] = {{"legend", {"Daylight factor"}},
                      {"palette", five_entries()},
                      {"representation", "decimal"},
                      {"units", "%"},
                      {"precision", 1}};
  }

  std::vector<std::string> log() const { return ctx.at("log_text").get<std::vector<std::string>>(); }

  // Takes a new Overlayer each time, so nothing read from an earlier set of options carries over.
  std::string compose_error() {
    Overlayer overlayer(ctx);
    return error_of<plugin::KarvoException>([&] { overlayer.compose_all(); });
  }

  // A picture of one colour.
  void picture(const fs::path& path, std::size_t width, std::size_t height, const RGB& color) {
    testing::write_plain_picture(path, width, height, color);
  }

  TempDir dir;
  Ctx ctx;
};

TEST(LegendTexts, DecimalToHour) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.5, "1h30"},   {0.125, "0h08"}, {0.375, "0h22"}, {10, "10h00"},     {0, "0h00"},
      {2.999, "3h00"}, {-1.5, "-1h30"}, {-0.5, "-0h30"}, {-2.999, "-3h00"}, {23.99, "23h59"},
  };
  for (const auto& c : cases) EXPECT_EQ(Overlayer::decimal_to_hour(c.value), c.text) << c.value;
  // Not a number has no hours and minutes, so it is refused instead of printed.
  EXPECT_THROW(Overlayer::decimal_to_hour(std::nan("")), core::ValueError);
}

TEST(LegendTexts, InverseVideo) {
  const struct {
    Json rgb;
    int grey;
  } cases[] = {
      {{0, 0, 0}, 128},  {{255, 255, 255}, 128}, {{255, 0, 0}, 204},
      {{0, 255, 0}, 22}, {{0, 0, 255}, 157},     {{127, 127, 127}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Overlayer::inverse_video(c.rgb), (RGB{c.grey, c.grey, c.grey})) << c.rgb;
}

TEST(LegendTexts, NumberFormats) {
  const struct {
    Json precision;
    double value;
    const char* text;
  } cases[] = {
      {1, 2.25, "2"},  {5, 2.25, "2.2"}, {10, 0.5, "0.5"},     {100, 0.5, "0.50"},
      {0.5, 2.7, "3"}, {0.11, 2.7, "3"}, {0, 0.5, "0.500000"}, {nullptr, 0.5, "0.500000"},
  };
  for (const auto& c : cases) EXPECT_EQ(Overlayer::decimal_text(c.value, c.precision), c.text) << c.precision;
  // The logarithm of 0.1 is -1, a negative count of decimals, and a negative precision has no
  // logarithm; both are refused.
  for (const Json& bad : {Json(0.1), Json(0.01), Json(-1), Json(-100)})
    EXPECT_THROW(Overlayer::decimal_text(1.0, bad), core::ValueError) << bad;
}

TEST_F(Composer, TextsPerRepresentation) {
  const struct {
    const char* representation;
    Json precision;
    Json minimal, maximal;
    Json entry;
    const char* min_text;
    const char* max_text;
    const char* label;
  } cases[] = {
      {"decimal", 100, 0.5, 10, {{"value", 2.5}}, "min=0.50", "max=10.00", "2.50"},
      {"decimal", 0, 0.5, 10, {{"value", 2.5}}, "min=0.500000", "max=10.000000", "2.500000"},
      {"integer", 1, 2.5, 3.5, {{"value", 7.5}}, "min=2", "max=4", "8"},
      {"hours", 1, 1.5, 2.999, {{"value", 2.999}}, "1h30", "3h00", "3h00"},
      {"text", 1, 0, 10.0, {{"value", 5}, {"name", "five"}}, "0", "10.0", "five"},
      {"text", 1, 0, 10.0, {{"value", 2.0}}, "0", "10.0", "2.0"},
      {"integer", -1, 0, 1, {{"value", 1}}, nullptr, nullptr, nullptr},  // a negative precision fails anyway
      {"integer", 0.1, 0, 1, {{"value", 1}}, "min=0", "max=1", "1"},     // only decimal texts need the format
  };
  for (const auto& c : cases) {
    Overlayer overlayer(ctx);
    // Set directly, so readsetup is not needed and its completions and warnings stay out of the
    // test.
    overlayer.palette = {{"representation", c.representation},
                         {"precision", c.precision},
                         {"minimalValue", c.minimal},
                         {"maximalValue", c.maximal}};
    // A null label marks the row in which the text must be refused.
    if (!c.label) {
      EXPECT_THROW(overlayer.box_label(c.entry), core::ValueError);
      continue;
    }
    const auto [min_text, max_text] = overlayer.bound_texts();
    EXPECT_EQ(min_text, c.min_text) << c.representation;
    EXPECT_EQ(max_text, c.max_text) << c.representation;
    EXPECT_EQ(overlayer.box_label(c.entry), c.label) << c.representation;
  }
}

TEST_F(Composer, LegendAloneWithItsDefaults) {
  Overlayer(ctx).compose_all();
  EXPECT_TRUE(ctx.at("input_img").is_null());
  // The defaults are written back to ctx, so later readers find the size that was used.
  EXPECT_EQ(ctx.at("palette_width"), 200);
  EXPECT_EQ(ctx.at("palette_height"), 400);
  EXPECT_EQ(ctx.at("imagecomposer_results"), (Json{{"directory", dir.str()}, {"files", "legend.png"}}));
  const Json status = Json::parse(read_file(dir / "status.json"));
  EXPECT_EQ(status["status"], "started");
  EXPECT_EQ(status["state"], 1);

  Magick::Image legend((dir / "legend.png").string());
  EXPECT_EQ(legend.columns(), 200u);
  EXPECT_EQ(legend.rows(), 400u);
  EXPECT_EQ(legend.type(), MagickCore::TrueColorType) << "8-bit RGB, not a palette picture";
  // The top right corner is background, while the bottom left one belongs to the first entry: the
  // list is drawn upwards from the lower edge.
  EXPECT_EQ(rgb_at(legend, 199, 0), (RGB{230, 230, 230}));
  EXPECT_EQ(rgb_at(legend, 0, 399), (RGB{0, 0, 255}));
}

TEST_F(Composer, BoxesFromTheBottomUp) {
  // No legend lines, no min/max line: legend_y = 10, color_size = 79, the top box 74 rows high.
  ctx["palette"]["legend"] = Json::array();
  Overlayer overlayer(ctx);
  // Has to come before create_palette_image when that is called directly; compose_all does both
  // itself.
  overlayer.readsetup();
  const Magick::Image legend = overlayer.create_palette_image(200, 400);
  const struct {
    long top, bottom;
    RGB color;
  } boxes[] = {{321, 399, {0, 0, 255}},
               {242, 320, {0, 255, 0}},
               {163, 241, {255, 255, 0}},
               {84, 162, {255, 0, 0}},
               {10, 83, {255, 255, 255}}};
  for (const auto& box : boxes) {
    // Column 0 is used because the labels sit at the right and could cover the box colour there.
    EXPECT_EQ(rgb_at(legend, 0, box.top), box.color) << box.top;
    EXPECT_EQ(rgb_at(legend, 0, box.bottom), box.color) << box.bottom;
    EXPECT_EQ(rgb_at(legend, 199, box.top), box.color) << box.top;
  }
  EXPECT_EQ(rgb_at(legend, 0, 9), (RGB{230, 230, 230}));
  // Each label ends one pixel left of the right edge, in the box's inverse grey.
  bool labelled = false;
  // The exact shape of the text depends on the font, so it is enough that some pixel in this row
  // is not the box's blue.
  for (long x = 150; x < 199; ++x) labelled = labelled || rgb_at(legend, x, 395) != RGB{0, 0, 255};
  EXPECT_TRUE(labelled);
  EXPECT_EQ(rgb_at(legend, 199, 395), (RGB{0, 0, 255}));
}

TEST_F(Composer, BoxEdgeCases) {
  const struct {
    const char* name;
    std::size_t entries;
    long height;
  } cases[] = {
      {"one entry: from legend_y to the bottom", 1, 400},
      {"more entries than rows", 500, 400},
      {"no higher than its text", 5, 12},
  };
  for (const auto& c : cases) {
    Json entries = Json::array();
    for (std::size_t i = 0; i < c.entries; ++i) entries.push_back({{"value", i}, {"color", {255, 0, 0}}});
    ctx["palette"]["palette"] = entries;
    ctx["palette"]["legend"] = Json::array();
    Overlayer overlayer(ctx);
    overlayer.readsetup();
    const Magick::Image legend = overlayer.create_palette_image(100, c.height);
    EXPECT_EQ(legend.columns(), 100u) << c.name;
    EXPECT_EQ(legend.rows(), static_cast<std::size_t>(c.height)) << c.name;
    if (c.entries == 1) {
      EXPECT_EQ(rgb_at(legend, 0, 10), (RGB{255, 0, 0}));
      EXPECT_EQ(rgb_at(legend, 0, 9), (RGB{230, 230, 230}));
    }
  }
}

TEST_F(Composer, OptionsAreCompletedAndWarnedAbout) {
  const struct {
    const char* name;
    std::function<void(Json&)> change;
    std::vector<std::string> warnings;
    const char* representation;
  } cases[] = {
      {"complete", [](Json&) {}, {}, "decimal"},
      {"legend absent",
       [](Json& p) { p.erase("legend"); },
       {"Warning: option 'palette', legend' not defined"},
       "decimal"},
      {"representation percent",
       [](Json& p) { p["representation"] = "percent"; },
       {"Warning: Wrong value for 'palette, representation' optionDefault representation will be used"},
       "text"},
      {"hours in h/jour", [](Json& p) { p["representation"] = "hours", p["units"] = "h/jour"; }, {}, "hours"},
      {"hours in Hours",
       [](Json& p) { p["representation"] = "hours", p["units"] = "Hours"; },
       {"Warning: Units 'Hours' not compatibile with hours representation. Default decimal representation will be "
        "used"},
       "decimal"},
      {"hours without units",
       [](Json& p) { p["representation"] = "hours", p.erase("units"); },
       {"Warning: Option 'palette, units' not defined in project file",
        "Warning: Units '' not compatibile with hours representation. Default decimal representation will be used"},
       "decimal"},
      {"everything missing",
       [](Json& p) { p.erase("legend"), p.erase("representation"), p.erase("units"); },
       {"Warning: option 'palette', legend' not defined",
        "Warning: Option 'palette, units' not defined in project file"},
       "text"},
      {"a boolean value", [](Json& p) { p["palette"][0]["value"] = true; }, {}, "decimal"},
  };
  // A copy, because readsetup writes its completions into ctx and the next case would otherwise
  // start from them.
  const Json given = ctx.at("palette");
  for (const auto& c : cases) {
    ctx.info_clear();
    ctx["palette"] = given;
    c.change(ctx["palette"]);
    Overlayer overlayer(ctx);
    overlayer.readsetup();
    EXPECT_EQ(log(), c.warnings) << c.name;
    EXPECT_EQ(ctx.at("palette")["representation"], c.representation) << c.name;
    EXPECT_TRUE(ctx.at("palette")["legend"].is_array()) << c.name;
    EXPECT_TRUE(ctx.at("palette").contains("units")) << c.name;
    // The completed options must agree in both places, since drawing reads the Overlayer's palette
    // and callers read ctx.
    EXPECT_EQ(overlayer.palette, ctx.at("palette")) << c.name;
  }
}

TEST_F(Composer, RejectedOptions) {
  const struct {
    const char* name;
    std::function<void(Ctx&)> change;
    const char* message;
  } cases[] = {
      {"no output", [](Ctx& c) { c.erase("output_img"); }, "output file not defined"},
      {"no palette", [](Ctx& c) { c.erase("palette"); }, "Palette options not defined"},
      {"empty entries", [](Ctx& c) { c["palette"]["palette"] = Json::array(); }, "Palette is not defined"},
      {"a map of entries",
       [](Ctx& c) {
         c["palette"]["palette"] = {{"value", 1}};
       },
       "Palette is not defined"},
      {"a value as text", [](Ctx& c) { c["palette"]["palette"][0]["value"] = "5"; },
       "Palette values data type incorrect"},
      {"a colour as text", [](Ctx& c) { c["palette"]["palette"][0]["color"] = "#ff0000"; },
       "Palette colors format incorrect"},
      {"a colour of four",
       [](Ctx& c) {
         c["palette"]["palette"][0]["color"] = {1, 2, 3, 4};
       },
       "Palette colors format incorrect"},
      {"the first fault ends the check",
       [](Ctx& c) {
         // Both the value and the colour of this entry are wrong. Only the value is reported,
         // which shows that values are checked before colours.
         c["palette"]["palette"][1] = {{"value", "5"}, {"color", "#ff0000"}};
       },
       "Palette values data type incorrect"},
  };
  // The whole context is copied, because some cases remove keys outside the palette.
  const Ctx given = ctx;
  for (const auto& c : cases) {
    ctx = given;
    c.change(ctx);
    EXPECT_EQ(compose_error(), c.message) << c.name;
    // The status is written before the options are checked, so even a refused run leaves a status
    // file.
    EXPECT_EQ(Json::parse(read_file(dir / "status.json"))["status"], "started") << c.name;
    EXPECT_FALSE(ctx.contains("imagecomposer_results")) << c.name;
  }
}

TEST_F(Composer, InputPathsAndSizes) {
  fs::create_directories(dir / "top");
  picture(dir / "top" / "in.png", 64, 48, {10, 20, 30});
  const struct {
    Json input;
    Json width;
    Json stored;  // input_img afterwards
    Json stored_width;
  } cases[] = {
      {"pics/../in.png", 150.7, (dir / "top" / "in.png").string(), 150},
      {(dir / "top" / "in.png").string(), "180", (dir / "top" / "in.png").string(), 180},
      {(dir / "top" / "x" / ".." / "in.png").string(), nullptr, (dir / "top" / "x" / ".." / "in.png").string(), 200},
      {"", nullptr, "", 200},
  };
  for (const auto& c : cases) {
    ctx["input_img"] = c.input;
    if (c.width.is_null()) {
      ctx.erase("palette_width");
    } else {
      ctx["palette_width"] = c.width;
    }
    ctx.erase("palette_height");
    // The path through "x/.." is stored unsimplified, so the folder must exist for the file system
    // to find the picture.
    fs::create_directories(dir / "top" / "x");
    Overlayer overlayer(ctx);
    overlayer.readsetup();
    EXPECT_EQ(ctx.at("input_img"), c.stored) << c.input;
    EXPECT_EQ(overlayer.input_img, c.stored) << c.input;
    EXPECT_EQ(ctx.at("palette_width"), c.stored_width) << c.input;
    // The height option is filled in only for a legend alone; with an input picture the picture
    // sets the height.
    EXPECT_EQ(ctx.contains("palette_height"), c.input == "") << c.input;
  }

  ctx["input_img"] = "missing.png";
  ctx["palette_width"] = "7";
  // The input file is checked before the width is converted, so the text "7" is still there after
  // the error.
  EXPECT_EQ(compose_error(),
            "Input file doesn't exist or not defined in project file " + (dir / "top" / "missing.png").string());
  EXPECT_EQ(ctx.at("palette_width"), "7") << "not rewritten yet";
  EXPECT_EQ(Json::parse(read_file(dir / "status.json"))["status"], "started");
}

TEST_F(Composer, LegendAtTheLeftOfTheInput) {
  picture(dir / "in.jpg", 640, 480, {200, 100, 50});
  ctx["input_img"] = (dir / "in.jpg").string();
  ctx["palette_height"] = 999;
  Overlayer(ctx).compose_all();
  EXPECT_EQ(ctx.at("palette_height"), 999) << "neither read nor written";
  Magick::Image out((dir / "legend.png").string());
  // The legend's 200 columns plus the picture's 640, at the picture's height of 480. Column 200 is
  // thus the first of the input.
  EXPECT_EQ(out.columns(), 840u);
  EXPECT_EQ(out.rows(), 480u);
  EXPECT_EQ(rgb_at(out, 0, 479), (RGB{0, 0, 255})) << "the legend's bottom box";
  EXPECT_EQ(rgb_at(out, 199, 479), (RGB{0, 0, 255}));
  const RGB inside = rgb_at(out, 200, 0);
  // JPEG compression may shift a colour slightly, hence the margin of 3. The legend's own pixels
  // never pass through JPEG and are compared exactly.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(inside[k], (RGB{200, 100, 50})[k], 3) << "JPEG input";
  EXPECT_EQ(rgb_at(out, 199, 0), (RGB{230, 230, 230}));
}

TEST_F(Composer, BareOutputNameGoesToTheCurrentFolder) {
  const fs::path before = fs::current_path();
  // The current folder belongs to the whole process, so it is put back before the checks;
  // otherwise the following tests would run in this one's folder.
  fs::current_path(dir.path());
  ctx["output_img"] = "out.png";
  Overlayer(ctx).compose_all();
  fs::current_path(before);
  // A bare name has no folder part, so the directory is reported empty and not as the current
  // folder's path.
  EXPECT_EQ(ctx.at("imagecomposer_results"), (Json{{"directory", ""}, {"files", "out.png"}}));
  EXPECT_TRUE(fs::exists(dir / "out.png"));
}

TEST_F(Composer, FailuresOfDrawingAndSaving) {
  write_file(dir / "nofont.ttf", "this is no font\n");
  picture(dir / "in.png", 20, 30, {1, 2, 3});
  const struct {
    const char* name;
    std::function<void(Ctx&, Overlayer&)> change;
    std::string message_start;
  } cases[] = {
      {"no precision", [](Ctx& c, Overlayer&) { c["palette"].erase("precision"); },
       "Can't create palette image\nKeyError: precision"},
      {"negative precision", [](Ctx& c, Overlayer&) { c["palette"]["precision"] = -1; },
       "Can't create palette image\nValueError: the palette precision must be a positive number"},
      {"precision 0.1 with decimal", [](Ctx& c, Overlayer&) { c["palette"]["precision"] = 0.1; },
       "Can't create palette image\nValueError: the palette precision 0.1 asks for a negative count of decimals"},
      {"a file that is no font", [this](Ctx&, Overlayer& o) { o.font_file = (dir / "nofont.ttf").string(); },
       "Can't create palette image\nKarvoException: Can't find font for palette"},
      {"minimalValue without maximalValue", [](Ctx& c, Overlayer&) { c["palette"]["minimalValue"] = 0; },
       "Can't create palette image\nKeyError: maximalValue"},
      {"legend into a missing folder",
       [this](Ctx& c, Overlayer&) { c["output_img"] = (dir / "no" / "l.png").string(); },
       "Can't create palette image\n"},
      {"composition into a missing folder",
       [this](Ctx& c, Overlayer&) {
         c["input_img"] = (dir / "in.png").string();
         c["output_img"] = (dir / "no" / "l.png").string();
       },
       "Can't compose new image\n"},
      {"legend of a composition",
       [this](Ctx& c, Overlayer&) {
         c["input_img"] = (dir / "in.png").string();
         c["palette"]["precision"] = -5;
       },
       "Can't create palette image\nValueError: "},
      {"legend onto a folder of its name",
       [this](Ctx& c, Overlayer&) {
         // The folder stays on disk for the cases that follow, since only ctx is reset between
         // them.
         fs::create_directories(dir / "folder.png");
         c["output_img"] = (dir / "folder.png").string();
       },
       "Can't create palette image\nOSError: cannot replace " + (dir / "folder.png").string() + ": Is a directory"},
      {"composition onto a folder of its name",
       [this](Ctx& c, Overlayer&) {
         fs::create_directories(dir / "folder.png");
         c["input_img"] = (dir / "in.png").string();
         c["output_img"] = (dir / "folder.png").string();
       },
       "Can't compose new image\nOSError: cannot replace " + (dir / "folder.png").string() + ": Is a directory"},
      {"legend in no picture format", [this](Ctx& c, Overlayer&) { c["output_img"] = (dir / "legend.xyz").string(); },
       "Can't create palette image\nOSError: cannot write the picture '" + (dir / "legend.xyz").string() + "': "},
  };
  const Ctx given = ctx;
  for (const auto& c : cases) {
    ctx = given;
    Overlayer overlayer(ctx);
    // Made after construction, so that a case can swap the font. Changes to ctx still count,
    // because the options are read in compose_all.
    c.change(ctx, overlayer);
    const std::string message = error_of<plugin::KarvoException>([&] { overlayer.compose_all(); });
    // Finding the text at position 0 makes this a prefix test; what follows may be wording of the
    // raster library.
    EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << c.name << ": " << message;
    EXPECT_FALSE(ctx.contains("imagecomposer_results")) << c.name;
  }
  // A failed replacement must neither empty nor fill the folder that has the output's name.
  EXPECT_TRUE(fs::is_empty(dir / "folder.png"));
  EXPECT_EQ(testing::names_in(dir.path()),
            (std::vector<std::string>{"folder.png", "in.png", "nofont.ttf", "status.json", "status.json_1", "top"}))
      << "no picture and no temporary left";
}

TEST_F(Composer, NamesAreTakenLiterally) {
  // Each file beside the one that the raster library's reading of its name as a pattern gives.
  const fs::path odd = dir / "100%d";
  // What "100%d" becomes when %d is replaced by 0. Likewise "in %03d.png" becomes "in 000.png",
  // "out%%.png" becomes "out%.png" and "@sans %d.ttf" becomes "@sans 0.ttf".
  const fs::path reached = dir / "1000";
  const fs::path plain = dir / "plain";
  for (const fs::path& folder : {odd, reached, plain}) fs::create_directories(folder);
  picture(odd / "in %03d.png", 40, 30, {200, 0, 0});
  // Green against the red of the right input, and a serif font against the legend's own: reading
  // the wrong file changes the pixels.
  picture(reached / "in 000.png", 40, 30, {0, 200, 0});
  write_file(reached / "out%.png", "another run's picture");
  fs::copy_file(LEGEND_FONT, odd / "@sans %d.ttf");
  fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", reached / "@sans 0.ttf");
  picture(plain / "in.png", 40, 30, {200, 0, 0});

  const auto composed = [this](const fs::path& input, const fs::path& output, const std::string& font) {
    ctx["input_img"] = input.string();
    ctx["output_img"] = output.string();
    Overlayer overlayer(ctx);
    overlayer.font_file = font;
    overlayer.compose_all();
    return testing::picture_pixels(output);
  };
  // The same picture composed under ordinary names serves as the reference; its width is 200 + 40.
  const testing::Pixels expected = composed(plain / "in.png", plain / "out.png", LEGEND_FONT);
  EXPECT_EQ(expected.width, 240u);
  EXPECT_EQ(composed(odd / "in %03d.png", odd / "out%%.png", (odd / "@sans %d.ttf").string()), expected);
  // A relative font name beginning with "@" is a file too.
  const fs::path before = fs::current_path();
  fs::current_path(odd);
  const testing::Pixels relative = composed(odd / "in %03d.png", odd / "out%%.png", "@sans %d.ttf");
  fs::current_path(before);
  EXPECT_EQ(relative, expected);

  // An output name taken as a pattern would have overwritten this file. The listing below shows
  // that the output landed under its literal name and that nothing else was left beside it.
  EXPECT_EQ(read_file(reached / "out%.png"), "another run's picture");
  EXPECT_EQ(testing::names_in(odd), (std::vector<std::string>{"@sans %d.ttf", "in %03d.png", "out%%.png"}));
}

TEST_F(Composer, UnreadableFontGivesTheDefaultFont) {
  // Both bounds are needed: minimalValue without maximalValue is an error. They add the min/max
  // line to the texts compared below.
  ctx["palette"]["minimalValue"] = 0;
  ctx["palette"]["maximalValue"] = 10;
  Overlayer overlayer(ctx);
  overlayer.readsetup();
  // A font file that does not exist is replaced by the default font, while one that exists but
  // holds no font makes the drawing fail, as the failure table shows. It is set after readsetup so
  // that only the drawing sees it.
  overlayer.font_file = (dir / "missing.ttf").string();
  const Magick::Image fallback = overlayer.create_palette_image(200, 400);
  overlayer.font_file = LEGEND_FONT;
  const Magick::Image wanted = overlayer.create_palette_image(200, 400);
  EXPECT_EQ(fallback.columns(), 200u);
  // The texts differ in the two fonts, the boxes do not.
  bool differs = false;
  // The top 40 rows take in the legend's heading, so the search ends at the first pixel that
  // differs there.
  for (long x = 0; x < 200 && !differs; ++x)
    for (long y = 0; y < 40 && !differs; ++y) differs = rgb_at(fallback, x, y) != rgb_at(wanted, x, y);
  EXPECT_TRUE(differs);
  EXPECT_EQ(rgb_at(fallback, 0, 399), rgb_at(wanted, 0, 399));
}

}  // namespace
}  // namespace karvo::imagecomposer
