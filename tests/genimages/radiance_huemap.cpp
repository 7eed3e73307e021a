// The picture road with the real Radiance programs (KARVO_RADIANCE names the installation): the
// recorded 4 x 2 illuminance picture becomes a 4 x 2 GIF texture; ra_gif's two quantising forms
// refuse so small a picture ("out of memory"), and their error output is in the log. Whichever
// form makes the GIF, its pixels keep the palette's colours.
#include <gtest/gtest.h>

#include <Magick++.h>

#include <array>
#include <cstdlib>

#include "huemap_fixture.hpp"
#include "support/examples.hpp"

namespace karvo::genimages {
namespace {

namespace fs = std::filesystem;
using core::Json;

TEST(HuemapWithRadiance, IlluminancePictureBecomesAGifOfItsSize) {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  testing::TextureRun run(Json::object(), (fs::path(radiance) / "bin").string());
  run.ctx["env_raylib"] = (fs::path(radiance) / "lib").string();
  run.ctx["values_to_calculate"] = "ILL";
  run.ctx["palette"] = Json{{"palette",
                             {{{"value", 0}, {"color", {0, 0, 255}}},
                              {{"value", 500}, {"color", {0, 255, 0}}},
                              {{"value", 1000}, {"color", {255, 0, 0}}}}}};
  fs::copy_file(testing::fixture("radiance/illum_rtrace/stdout"), run.dir / "Roof_report.hdr");
  utils::Report report = testing::surface_report("Roof", "Roof_report.hdr");
  Huemap(run.ctx, report).create_image();

  ASSERT_EQ(report.value.value("texture", Json()), "Roof.gif");
  Magick::Image gif(run.texture("Roof.gif").string());
  EXPECT_EQ(gif.magick(), "GIF");
  EXPECT_EQ(gif.columns(), 4u);
  EXPECT_EQ(gif.rows(), 2u);
  EXPECT_GT(fs::file_size(run.dir / "Roof.pic"), 0u);
  EXPECT_GT(fs::file_size(run.dir / "Roof.hdr"), 0u);
  // Two refused forms, each with its command line and error output, then the texture.
  ASSERT_EQ(report.infos.size(), 5u) << report.infos[0];
  const std::string ra_gif = "command: " + (fs::path(radiance) / "bin" / "ra_gif").string();
  EXPECT_EQ(report.infos[0].rfind(ra_gif + " -g 1 -d -n 20 ", 0), 0u) << report.infos[0];
  EXPECT_NE(report.infos[1].find("out of memory"), std::string::npos) << report.infos[1];
  EXPECT_EQ(report.infos[2].rfind(ra_gif + " -g 1 -d -n 1 ", 0), 0u) << report.infos[2];
  EXPECT_EQ(report.infos[4], "Roof : texture done");
}

// Four bands of an illuminance picture, one per class of a palette whose values are in hundreds
// of lux (W/m2 x 179 / 100): each band's GIF pixels take its class's colour, in each of the
// three forms of ra_gif (a picture of 160 x 80 pixels is the first form's, 64 x 40 the
// second's, 4 x 2 the third's).
TEST(HuemapWithRadiance, GifTexturesKeepThePaletteColours) {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  const fs::path bin = fs::path(radiance) / "bin";
  const std::vector<std::array<int, 3>> colours = {
      {0, 0, 128}, {0, 200, 100}, {255, 128, 0}, {255, 230, 0}, {255, 255, 255}};
  Json entries = Json::array();
  for (std::size_t k = 0; k < colours.size(); ++k)
    entries.push_back({{"value", 100 * k}, {"color", {colours[k][0], colours[k][1], colours[k][2]}}});
  struct Case {
    int width, height;
    std::size_t refused;  // forms that fail before the one that makes the GIF
  };
  for (const Case c : {Case{160, 80, 0}, Case{64, 40, 1}, Case{4, 2, 2}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    testing::TextureRun run(Json::object(), bin.string());
    run.ctx["env_raylib"] = (fs::path(radiance) / "lib").string();
    run.ctx["values_to_calculate"] = "ILL";
    run.ctx["palette"] = Json{{"palette", entries}};
    // Band k holds (100 k + 50) x 100 / 179 W/m2: the middle of class k.
    core::RunOptions options;
    options.output = core::OutputFile{(run.dir / "Roof_report.hdr").string()};
    const core::RunResult made = core::run(
        {(bin / "pcomb").string(),
         {"-x", std::to_string(c.width), "-y", std::to_string(c.height), "-e", "lo=(100*floor(4*x/xres)+50)*100/179"}},
        options);
    ASSERT_TRUE(made.ok()) << made.err.at(0);
    utils::Report report = testing::surface_report("Roof", "Roof_report.hdr");
    Huemap(run.ctx, report).create_image();
    ASSERT_EQ(report.value.value("texture", Json()), "Roof.gif");
    EXPECT_EQ(report.infos.size(), 2 * c.refused + 1) << report.infos[0];

    Magick::Image gif(run.texture("Roof.gif").string());
    ASSERT_EQ(gif.columns(), static_cast<std::size_t>(c.width));
    for (int band = 0; band < 4; ++band) {
      Magick::Image part = gif;
      part.crop(Magick::Geometry(static_cast<std::size_t>(c.width / 4), static_cast<std::size_t>(c.height),
                                 band * c.width / 4, 0));
      EXPECT_EQ(testing::off_palette_pixels(part, {colours[static_cast<std::size_t>(band)]}, 8), "") << "band " << band;
    }
  }
}

}  // namespace
}  // namespace karvo::genimages
