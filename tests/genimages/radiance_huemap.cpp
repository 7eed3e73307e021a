// The picture road with the real Radiance programs (KARVO_RADIANCE names the installation): the
// recorded 4 x 2 illuminance picture becomes a 4 x 2 GIF texture; ra_gif's two quantising forms
// refuse so small a picture ("out of memory"), and their error output is in the log.
#include <gtest/gtest.h>

#include <Magick++.h>

#include <cstdlib>

#include "huemap_fixture.hpp"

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
  EXPECT_EQ(report.infos[0].rfind("command: " + (fs::path(radiance) / "bin" / "ra_gif").string() + " -n 20 ", 0), 0u);
  EXPECT_NE(report.infos[1].find("out of memory"), std::string::npos) << report.infos[1];
  EXPECT_EQ(report.infos[2].rfind("command: " + (fs::path(radiance) / "bin" / "ra_gif").string() + " -n 1 ", 0), 0u);
  EXPECT_EQ(report.infos[4], "Roof : texture done");
}

}  // namespace
}  // namespace karvo::genimages
