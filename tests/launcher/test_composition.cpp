// The launcher's composition step and its daylight-factor calculation: the project's compose
// entry, the legend picture of the run (alone or set beside an input picture) on a status file of
// its own, the palettes that give no legend, a failed composition, and the DF check and report
// values.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "karvo/imagecomposer/overlayer.hpp"
#include "karvo/launcher/calculations.hpp"
#include "karvo/launcher/composition.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "support/ctx.hpp"
#include "support/pictures.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::launcher {
namespace {

using testing::error_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A relative path is joined to the project folder and normalised, so "pics/../in.png" under
// "/project" becomes "/project/in.png". An absolute path passes through unchanged, and an entry
// given as null is dropped from the result, as if it had not been written.
TEST(ComposeEntry, PathsFromTheProjectFolderAndWrongEntries) {
  const Json given = {{"input_img", "pics/../in.png"},
                      {"output_img", "/abs/out.jpg"},
                      {"palette_width", 150},
                      {"palette_height", nullptr}};
  EXPECT_EQ(compose_entry(given, "/project"),
            (Json{{"input_img", "/project/in.png"}, {"output_img", "/abs/out.jpg"}, {"palette_width", 150}}));

  // Each entry breaks one rule. Some of the expected texts stop before the end of the real
  // message, so they are compared as beginnings.
  const struct {
    Json entry;
    const char* message;
  } cases[] = {
      {Json::array(), "compose must be an object with input_img, output_img, palette_width and palette_height, not []"},
      {{{"size", 3}}, "Unknown entry \"size\" in compose; its entries are input_img, output_img"},
      {{{"input_img", 5}}, "compose.input_img must be a path (a non-empty text), not 5."},
      {{{"output_img", ""}}, "compose.output_img must be a path (a non-empty text), not \"\"."},
      {{{"output_img", "out.print"}},
       "compose.output_img \"out.print\" must end in the extension of a picture format: .png, .jpg, .jpeg, .gif, "
       ".bmp, .tif, .tiff, .webp or .tga."},
      {{{"output_img", "legend"}}, "compose.output_img \"legend\" must end in the extension of a picture format"},
      {{{"palette_width", 150.5}}, "compose.palette_width must be a whole number of pixels, not 150.5."},
      {{{"palette_height", 0}}, "compose.palette_height must be at least 1 pixel, not 0."},
  };
  for (const auto& c : cases) {
    const std::string message = error_of<BadInput>([&] { compose_entry(c.entry, "/project"); });
    // rfind with position 0 can match only at index 0, which makes this a "starts with" test.
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  }
}

// GoogleTest builds a new fixture for every test, so each one starts with its own temporary
// folder, an empty log and a valid palette that it may then damage.
class CompositionStep : public ::testing::Test {
 protected:
  CompositionStep() {
    // Magick++ has to be initialised before its first use, and the tests create and open pictures
    // themselves.
    Magick::InitializeMagick(nullptr);
    ctx = utils::Ctx(
        Json{{"prefered_tmp", (dir / "top").string()}, {"status_file", (dir / "top" / "status.json").string()}});
    ctx.tag_info(false);
    ctx.info_clear();
    fs::create_directories(ctx.tmp());
    // A marker text rather than a real status: a later comparison of the whole file shows whether
    // the composition wrote to it.
    write_file(dir / "top" / "status.json", "{\"state\": 3}");
    // A complete palette with two entries, black at 0 and red at 50. The failure tests remove or
    // change single keys of it.
    ctx["palette"] = {{"legend", {"DF"}},
                      {"units", "%"},
                      {"representation", "integer"},
                      {"precision", 1},
                      {"palette", {{{"value", 0}, {"color", {0, 0, 0}}}, {{"value", 50}, {"color", {255, 0, 0}}}}}};
  }

  // Returns the whole log, so that a comparison with an expected list fails on an extra line as
  // well as on a missing one.
  std::vector<std::string> log() const { return ctx.at("log_text").get<std::vector<std::string>>(); }

  TempDir dir;
  utils::Ctx ctx;
};

TEST_F(CompositionStep, LegendAloneInTheRunsFolder) {
  const Composition done = compose_pictures(ctx);
  const fs::path legend = fs::path(ctx.tmp()) / "legend.png";
  // An empty optional never equals a string, so this also covers "no picture". It is an ASSERT
  // because the next step opens the file.
  ASSERT_EQ(done.picture, legend.string());
  EXPECT_TRUE(done.warning.empty());
  Magick::Image picture(legend.string());
  // With no compose section in ctx the legend gets its default size of 200 by 400 pixels.
  EXPECT_EQ(picture.columns(), 200u);
  EXPECT_EQ(picture.rows(), 400u);
  EXPECT_EQ(ctx.at("imagecomposer_results"), (Json{{"directory", ctx.tmp()}, {"files", "legend.png"}}));
  // The composer's own status file; the run's is left as it was.
  EXPECT_EQ(Json::parse(read_file(dir / "top" / "compose_status.json"))["status"], "started");
  EXPECT_EQ(read_file(dir / "top" / "status.json"), "{\"state\": 3}");
  // The step must not leave an input_img key behind in the run's own ctx.
  EXPECT_FALSE(ctx.contains("input_img"));
}

TEST_F(CompositionStep, TheProjectsInputPicture) {
  Magick::Image input(Magick::Geometry(64, 48), Magick::ColorRGB(0, 1, 0));
  input.write((dir / "in.png").string());
  ctx["compose"] = {
      {"input_img", (dir / "in.png").string()}, {"output_img", (dir / "out.png").string()}, {"palette_width", 30}};
  const Composition done = compose_pictures(ctx);
  ASSERT_EQ(done.picture, (dir / "out.png").string());
  Magick::Image out((dir / "out.png").string());
  // The legend stands beside the input: 64 + 30 = 94 pixels wide. The height stays the input's 48,
  // as no palette_height was given.
  EXPECT_EQ(out.columns(), 94u);
  EXPECT_EQ(out.rows(), 48u);
}

// An unusable palette is not an error here: the step returns without a picture and reports the
// reason once, both in the result and in the log.
TEST_F(CompositionStep, PalettesWithoutALegendGiveOneWarning) {
  const struct {
    const char* name;
    std::function<void(Json&)> change;
  } cases[] = {
      {"no entries", [](Json& p) { p.erase("palette"); }},
      {"empty entries", [](Json& p) { p["palette"] = Json::array(); }},
      {"no precision", [](Json& p) { p.erase("precision"); }},
      {"an empty section", [](Json& p) { p = Json::object(); }},
  };
  // This is a copy, so the changes below don't reach it. Each case starts again from the full
  // palette, and from a cleared log, or the warnings would add up.
  const Json given = ctx.at("palette");
  for (const auto& c : cases) {
    ctx.info_clear();
    ctx["palette"] = given;
    c.change(ctx["palette"]);
    const Composition skipped = compose_pictures(ctx);
    EXPECT_FALSE(skipped.picture) << c.name;
    EXPECT_EQ(log(), std::vector<std::string>{skipped.warning}) << c.name;
    EXPECT_EQ(skipped.warning.rfind("Warning: no legend picture", 0), 0u) << c.name;
  }
  // No case may leave a legend or a composer status file behind.
  EXPECT_FALSE(fs::exists(fs::path(ctx.tmp()) / "legend.png"));
  EXPECT_FALSE(fs::exists(dir / "top" / "compose_status.json"));
}

TEST_F(CompositionStep, TheLegendUnderItsOwnNameInItsOwnFolder) {
  // A run folder whose name the raster library reads as a pattern, beside the folder it names.
  const fs::path reached = dir / "1000" / "tmp" / "legend.png";
  // ImageMagick replaces %d in a file name with the scene number, so "100%d" with scene 0 would
  // lead to the folder "1000". This marker text shows whether anything was written there.
  write_file(reached, "another run's legend");
  utils::Ctx odd = ctx;
  odd["prefered_tmp"] = (dir / "100%d").string();
  fs::create_directories(odd.tmp());
  const Composition done = compose_pictures(odd);
  EXPECT_EQ(done.picture, (fs::path(odd.tmp()) / "legend.png").string());
  // The reference is the same legend made in the ordinary folder. Pixels are compared because PNG
  // files of equal pictures can differ in their bytes.
  EXPECT_EQ(testing::picture_pixels(fs::path(odd.tmp()) / "legend.png"),
            testing::picture_pixels(*compose_pictures(ctx).picture));
  EXPECT_EQ(read_file(reached), "another run's legend");

  // A folder in the legend's place is named with the cause, and left as it was.
  fs::remove(fs::path(ctx.tmp()) / "legend.png");
  // The reference run above left a legend.png file here, which has to be removed first: a
  // directory can't be created over a file.
  fs::create_directories(fs::path(ctx.tmp()) / "legend.png");
  const std::string message = error_of<plugin::KarvoException>([&] { compose_pictures(ctx); });
  EXPECT_EQ(message, "Can't create palette image\nOSError: cannot replace " +
                         (fs::path(ctx.tmp()) / "legend.png").string() + ": Is a directory");
  // The folder must still exist and hold nothing, so no partly written picture was moved into it.
  EXPECT_TRUE(fs::is_empty(fs::path(ctx.tmp()) / "legend.png"));
}

// Two bad values with different results: the unknown representation only logs a warning and falls
// back to the default, while the precision of -1 throws. The warning logged before the exception
// must survive it.
TEST_F(CompositionStep, AFailedCompositionKeepsItsLog) {
  ctx["palette"]["representation"] = "percent";
  ctx["palette"]["precision"] = -1;
  const std::string message = error_of<plugin::KarvoException>([&] { compose_pictures(ctx); });
  EXPECT_EQ(message.rfind("Can't create palette image\nValueError: the palette precision must be", 0), 0u) << message;
  EXPECT_EQ(log(), std::vector<std::string>{
                       "Warning: Wrong value for 'palette, representation' optionDefault representation will be used"});
  // The results entry is there only after a composition that succeeded.
  EXPECT_FALSE(ctx.contains("imagecomposer_results"));
}

TEST(DaylightFactorCalculation, CheckAndReportValues) {
  const Calculation* calculation = find_calculation(plugin::DF);
  ASSERT_NE(calculation, nullptr);
  ASSERT_TRUE(calculation->check);
  // An empty object is enough for the DF check; a missing, null or text section is refused with
  // the same message.
  EXPECT_NO_THROW(calculation->check(Json{{"calculation", Json::object()}}));
  for (const Json& description : {Json::object(), Json{{"calculation", nullptr}}, Json{{"calculation", "x"}}}) {
    const std::string message = error_of<BadInput>([&] { calculation->check(description); });
    EXPECT_EQ(message.rfind("No 'calculation' section defined", 0), 0u) << message;
  }

  TempDir dir;
  utils::Ctx ctx(Json{{"prefered_tmp", dir.str()}});
  fs::create_directories(ctx.tmp());
  // The last column is the factor as a fraction, and the report gives it in percent: 0.25 becomes
  // 25 and 0.999143095 becomes 99.9143095. The line starting with # gives no value.
  write_file(fs::path(ctx.tmp()) / "roof_df.txt", "# roof\n0 0 0.80011 0.25\n1 0 0.80011 0.999143095\n");
  const auto values = calculation->report_values(ctx, Json{{"surface_name", "roof"}, {"survey", "roof_df.txt"}});
  ASSERT_TRUE(values);
  EXPECT_EQ(values->values_type, "daylight factor percent");
  ASSERT_EQ(values->values.size(), 2u);
  // EXPECT_DOUBLE_EQ allows a few units in the last place, since a product with 100 need not round
  // to exactly the written decimal.
  EXPECT_DOUBLE_EQ(values->values[0], 25.0);
  EXPECT_DOUBLE_EQ(values->values[1], 99.9143095);
  // A surface record without a survey gives an empty optional rather than an error.
  EXPECT_FALSE(calculation->report_values(ctx, Json{{"surface_name", "roof"}}));
}

}  // namespace
}  // namespace karvo::launcher
