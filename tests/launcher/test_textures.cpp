// The launcher's texture step: the palette of the grey levels, the keys it sets, the checks
// before the run, and the step over the surface records with a failing one among them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "genimages/huemap_fixture.hpp"
#include "karvo/core/picture_file.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/launcher/textures.hpp"
#include "support/pictures.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::SensorAt;
using karvo::testing::write_rectangle_report;
using namespace karvo::launcher;

namespace {

std::array<std::int64_t, 3> level(const Json& palette, int g) {
  return {palette[3 * g].get<std::int64_t>(), palette[3 * g + 1].get<std::int64_t>(),
          palette[3 * g + 2].get<std::int64_t>()};
}

TEST(TexturePalette, LevelsTakeTheColourOfTheirValuesClass) {
  const Json section = {{"palette",
                         {{{"value", 20}, {"color", {0, 0, 255}}},
                          {{"value", 50}, {"color", {0, 255, 0}}},
                          {{"value", 80}, {"color", {255, 0, 0}}}}}};
  // Interval 0 to 255: level g shows the value g.
  const Json p = pil_palette(section, 255, 0);
  ASSERT_EQ(p.size(), 768u);
  struct Case {
    int g;
    std::array<std::int64_t, 3> rgb;
  };
  for (const Case& c : std::vector<Case>{{0, {0, 0, 255}},   // below the first value: the first colour
                                         {20, {0, 0, 255}},  // from the first value
                                         {49, {0, 0, 255}},
                                         {50, {0, 255, 0}},  // the next class from its value on
                                         {79, {0, 255, 0}},
                                         {80, {255, 0, 0}},  // the last colour beyond
                                         {255, {255, 0, 0}}})
    EXPECT_EQ(level(p, c.g), c.rgb) << "level " << c.g;
  // Interval 0 to 510: level 25 shows 50.
  EXPECT_EQ(level(pil_palette(section, 510, 0), 25), (std::array<std::int64_t, 3>{0, 255, 0}));
  // Without entries: the ramp from blue through green to red.
  const Json ramp = pil_palette(Json::object(), 1, 0);
  EXPECT_EQ(level(ramp, 0), (std::array<std::int64_t, 3>{0, 0, 255}));
  EXPECT_EQ(level(ramp, 96), (std::array<std::int64_t, 3>{1, 254, 0}));  // v = 0.3765: green at its top
  EXPECT_EQ(level(ramp, 255), (std::array<std::int64_t, 3>{255, 0, 0}));
  EXPECT_THROW(pil_palette(Json{{"palette", {{{"color", {0, 0, 0}}}}}}, 1, 0), karvo::core::KeyError);
  EXPECT_THROW(pil_palette(Json{{"palette", {{{"value", 1}, {"color", {0, 300, 0}}}}}}, 1, 0), karvo::core::ValueError);
}

class TextureStep : public ::testing::Test {
 protected:
  TextureStep() {
    run.ctx.erase("pil_palette");
    run.ctx.erase("px_meter");
    run.ctx.erase("smoothing");
    run.ctx["project"] = Json::object();
    run.ctx["log_text"] = Json::array();
    fs::remove(run.dir / "textures");  // the step makes it
  }
  Json record(const std::string& surface, const std::vector<SensorAt>& sensors) {
    return Json{{"surface_name", surface},
                {"num_of_sensors", sensors.size()},
                {"report", write_rectangle_report(run.dir.path(), surface, 12.5, 4.25, sensors)}};
  }
  karvo::testing::TextureRun run;
};

TEST_F(TextureStep, SetsItsKeysFromThePreferencesAndTheValues) {
  run.ctx["pref"] = Json{{"smoothing", {3, 2, 5}}};
  run.ctx.set_surfaces(Json::array({record("a", {{1, 1, 5}, {9, 3, 40}}), record("b", {{2, 2, 65}, {8, 1, 7}})}));
  set_texture_keys(run.ctx);
  EXPECT_EQ(run.ctx["project"]["interval"], (Json{{"maxi", 65.0}, {"mini", 0.0}}));
  EXPECT_EQ(run.ctx["px_meter"], 20.0);
  EXPECT_EQ(run.ctx["smoothing"], Json::array({3, 2, 5}));
  EXPECT_EQ(run.ctx["pil_palette"].size(), 768u);
  // The project's own interval stays.
  run.ctx["project"]["interval"] = Json{{"maxi", 10}, {"mini", 2}};
  set_texture_keys(run.ctx);
  EXPECT_EQ(run.ctx["project"]["interval"], (Json{{"maxi", 10}, {"mini", 2}}));
}

TEST_F(TextureStep, EverySurfaceGetsItsTextureAndAFailureStopsNoOther) {
  Json broken = record("broken", {{1, 1, 5}, {9, 3, 40}});
  // A sensor list whose record ends early cannot be restored.
  const fs::path list = run.dir / "broken_report.ssr";
  fs::resize_file(list, fs::file_size(list) / 2);
  Json no_report = {{"surface_name", "no_report"}, {"num_of_sensors", 0}};
  run.ctx.set_surfaces(
      Json::array({record("a", {{1, 1, 5}, {9, 3, 40}}), broken, no_report, record("c", {{2, 2, 9}})}));
  const std::vector<std::string> failed = make_textures(run.ctx);
  EXPECT_EQ(failed, (std::vector<std::string>{"broken"}));
  const Json& records = run.ctx.surfaces();
  EXPECT_EQ(records[0].value("texture", Json()), "a.png");
  EXPECT_FALSE(records[1].contains("texture"));
  EXPECT_FALSE(records[2].contains("texture"));
  EXPECT_EQ(records[3].value("texture", Json()), "c.png");
  EXPECT_TRUE(fs::exists(run.texture("a.png")));
  EXPECT_TRUE(fs::exists(run.texture("c.png")));
  std::string log;
  for (const auto& line : run.ctx["log_text"]) log += line.get<std::string>() + "\n";
  EXPECT_NE(log.find("a : texture done\n"), std::string::npos) << log;
  EXPECT_NE(log.find("broken : texture not made\nValueError: "), std::string::npos) << log;
  EXPECT_NE(log.find("c : only one sensor, single color texture generated\nc : texture done\n"), std::string::npos)
      << log;
}

// A texture in another format replaces the earlier run's textures of its surface in every
// texture format and letter case; links, folders and every other name stay.
TEST_F(TextureStep, ATextureReplacesItsSurfacesTexturesOfOtherFormats) {
  const fs::path textures = run.dir / "textures";
  fs::create_directories(textures);
  const std::vector<std::string> earlier = {"a.png", "a.JPG", "a.Png", "a.jpeg", "a.TIFF", "a.webp", "b.bmp"};
  const std::vector<std::string> kept = {"a.png.txt", "notes.png.txt", "other.png", "A.png",
                                         "a",         "a.tga",         "a.",        "ab.png"};
  for (const std::string& name : earlier) karvo::testing::write_file(textures / name, "earlier");
  for (const std::string& name : kept) karvo::testing::write_file(textures / name, "user's");
  fs::create_directory(textures / "a.bmp");
  const fs::path outside = run.dir / "outside.png";
  karvo::testing::write_file(outside, "user's");
  fs::create_symlink(outside, textures / "a.gif");
  fs::create_symlink(run.dir / "nowhere", textures / "a.tif");

  // A surface skipped now (its sensor list is gone) keeps no texture of an earlier record here.
  for (const char* name : {"skipped.png", "skipped.jpg"}) karvo::testing::write_file(textures / name, "earlier");
  const Json skipped = {{"surface_name", "skipped"}, {"report", "skipped_report.txt"}, {"texture", "skipped.png"}};

  run.ctx["pref"] = Json{{"image_format", "jpg"}};
  run.ctx.set_surfaces(Json::array({record("a", {{1, 1, 5}, {9, 3, 40}}), record("b", {{2, 2, 9}}), skipped}));
  EXPECT_EQ(make_textures(run.ctx), std::vector<std::string>{});
  EXPECT_FALSE(run.ctx.surfaces()[2].contains("texture"));

  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(textures)) left.insert(entry.path().filename().string());
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert({"a.jpg", "b.jpg", "a.bmp", "a.gif", "a.tif", "skipped.png", "skipped.jpg"});
  EXPECT_EQ(left, expected);
  for (const std::string& name : kept) EXPECT_EQ(karvo::testing::read_file(textures / name), "user's") << name;
  EXPECT_EQ(karvo::testing::read_file(outside), "user's");
  EXPECT_EQ(karvo::core::picture_format(textures / "a.jpg"), "JPG");
  EXPECT_EQ(karvo::testing::picture_pixels(textures / "b.jpg").width, 16u);

  // Written again in the same format, with another letter case: the new name alone.
  run.ctx["pref"] = Json{{"image_format", "JPG"}};
  EXPECT_EQ(make_textures(run.ctx), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(textures / "a.JPG"));
  EXPECT_FALSE(fs::exists(textures / "a.jpg"));
}

TEST_F(TextureStep, EveryTextureUnderItsOwnName) {
  // Names that the raster library reads as patterns, each with its own values, beside the name
  // that the pattern gives, and the same values under plain names.
  const std::vector<std::string> names = {"pct 50%d", "pct 500", "a%%b", "a%b", "n%03d", "n000", "s[0]",
                                          "s",        "png:s",   "~s",   "@s",  "*",     "?"};
  Json records = Json::array();
  for (std::size_t k = 0; k < names.size(); ++k) {
    const double low = 5.0 * static_cast<double>(k);
    records.push_back(record(names[k], {{1, 1, low}, {9, 3, low + 30}}));
    records.push_back(record("plain " + std::to_string(k), {{1, 1, low}, {9, 3, low + 30}}));
  }
  run.ctx.set_surfaces(records);
  EXPECT_EQ(make_textures(run.ctx), std::vector<std::string>{});
  std::set<std::string> expected, made;
  for (std::size_t k = 0; k < names.size(); ++k) {
    expected.insert(names[k] + ".png");
    expected.insert("plain " + std::to_string(k) + ".png");
    EXPECT_EQ(karvo::testing::picture_pixels(run.texture(names[k] + ".png")),
              karvo::testing::picture_pixels(run.texture("plain " + std::to_string(k) + ".png")))
        << names[k];
  }
  for (const auto& entry : fs::directory_iterator(run.dir / "textures")) made.insert(entry.path().filename().string());
  EXPECT_EQ(made, expected);
  EXPECT_NE(karvo::testing::picture_pixels(run.texture("pct 50%d.png")),
            karvo::testing::picture_pixels(run.texture("pct 500.png")));
}

}  // namespace
