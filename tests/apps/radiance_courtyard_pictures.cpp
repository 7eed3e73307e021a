// The courtyard's sky-view-factor and illuminance examples run end to end with the real
// Radiance programs (KARVO_RADIANCE names the installation), twice: the results are checked
// against the geometry and the sun and with the figures the example's README quotes, the
// illuminance textures hold only the palette's colours, and the second run takes every result
// from the cache.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "karvo/core/process.hpp"
#include "karvo/dizuruvi_davudurare/domeview.hpp"
#include "karvo/dizuruvi_davudurare/radiance_answers.hpp"
#include "karvo/utils/sun.hpp"
#include "support/examples.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::testing::read_file;
using karvo::testing::TempDir;

namespace {

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const char* radiance_or_skip() {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  return radiance && *radiance ? radiance : nullptr;
}

TEST(CourtyardPicturesWithRadiance, SkyViewFactorOfTheCourtyard) {
  const char* radiance = radiance_or_skip();
  if (!radiance) GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  TempDir dir;
  const auto first = karvo::testing::run_example("courtyard/sky_view_factor.json", dir.path(), radiance);
  ASSERT_TRUE(karvo::testing::ran_clean(first));
  EXPECT_NE(first.out.find("Cache used: no"), std::string::npos);
  karvo::testing::expect_quoted_figures("courtyard/sky_view_factor.json", dir / "tmp");

  for (const char* surface : {"courtyard_ground", "north_facade", "east_facade"}) {
    const fs::path survey = dir / "tmp" / (std::string(surface) + "_svf.txt");
    const std::vector<double> percent = karvo::dizuruvi_davudurare::domeview::survey_percentages(survey.string());
    const std::string sensors = read_file(dir / "tmp" / (std::string(surface) + "_sensors.pts"));
    ASSERT_EQ(percent.size(), count(sensors, "\n") - count(sensors, "#")) << surface;
    for (const double p : percent) {
      // Blocks of 6 to 12 m around a 20 m courtyard hide much of the sky; a facade sees at
      // most half the sky, and less with the ground and the blocks in front of it.
      EXPECT_GT(p, 15.0) << surface;
      EXPECT_LT(p, std::string(surface) == "courtyard_ground" ? 70.0 : 50.0) << surface;
    }
  }

  for (const char* surface : {"courtyard_ground", "north_facade", "east_facade"}) {
    EXPECT_TRUE(fs::exists(dir / "tmp" / (std::string(surface) + "_report.txt"))) << surface;
    EXPECT_TRUE(fs::exists(dir / "tmp" / "textures" / (std::string(surface) + ".png"))) << surface;
  }
  EXPECT_TRUE(fs::exists(dir / "tmp" / "legend.png"));

  const auto second = karvo::testing::run_example("courtyard/sky_view_factor.json", dir.path(), radiance);
  ASSERT_TRUE(karvo::testing::ran_clean(second));
  EXPECT_NE(second.out.find("Cache used: yes"), std::string::npos);
  EXPECT_EQ(count(read_file(dir / "log.txt"), "SVF file found in cache"), 3u);
}

TEST(CourtyardPicturesWithRadiance, IlluminanceOfTheCourtyardUnderTheNoonSun) {
  const char* radiance = radiance_or_skip();
  if (!radiance) GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  TempDir dir;
  const auto first = karvo::testing::run_example("courtyard/illuminance.json", dir.path(), radiance);
  ASSERT_TRUE(karvo::testing::ran_clean(first));
  karvo::testing::expect_quoted_figures("courtyard/illuminance.json", dir / "tmp");
  // Every pixel of a texture has one of the palette's colours, as the legend shows them.
  const auto colours = karvo::testing::palette_colours(
      karvo::core::Json::parse(read_file(karvo::testing::example_file("courtyard/illuminance.json"))).at("palette"));
  for (const char* surface : {"courtyard_ground", "north_facade", "east_facade"}) {
    const fs::path gif = dir / "tmp" / "textures" / (std::string(surface) + ".gif");
    ASSERT_TRUE(fs::exists(gif)) << surface;
    EXPECT_EQ(karvo::testing::off_palette_pixels(gif, colours, 8), "") << surface;
  }
  EXPECT_TRUE(fs::exists(dir / "tmp" / "legend.png"));

  const fs::path ground = dir / "tmp" / "courtyard_ground_report.hdr";
  const fs::path facade = dir / "tmp" / "north_facade_report.hdr";
  EXPECT_EQ(karvo::dizuruvi_davudurare::picture_fault(ground.string(), 512, 512), "");
  EXPECT_EQ(karvo::dizuruvi_davudurare::picture_fault(facade.string(), 512, 230), "");
  EXPECT_FALSE(fs::exists(dir / "tmp" / "courtyard_ground_continual.pts"));

  // With "-w -ab 0" only the sun counts: a sunlit pixel gets E sin(altitude) on the ground and
  // E cos(altitude) cos(azimuth) on the south-facing facade; shaded ones and the hole get 0.
  const std::vector<double> g = karvo::testing::picture_values(ground);
  const std::vector<double> f = karvo::testing::picture_values(facade);
  ASSERT_EQ(g.size(), 512u * 512u);
  const double lit = g[512 * 100 + 100];  // 16 m north, 4 m east: in the sun
  const double hole = g[512 * 256 + 256];
  const double south_edge = g[512 * 511 + 256];  // beside the south block, in its shadow
  EXPECT_GT(lit, 100.0);
  EXPECT_EQ(hole, 0.0);
  EXPECT_EQ(south_edge, 0.0);
  karvo::utils::Sun sun(49.52, -8.55, 1);
  sun.calculate(6, 21, 12.0);
  const double ratio = std::tan(sun.altitude) / std::cos(sun.azimuth);
  EXPECT_NEAR(lit / f[512 * 100 + 256], ratio, 0.03 * ratio);

  const auto second = karvo::testing::run_example("courtyard/illuminance.json", dir.path(), radiance);
  ASSERT_TRUE(karvo::testing::ran_clean(second));
  EXPECT_NE(second.out.find("Cache used: yes"), std::string::npos);
  EXPECT_EQ(count(read_file(dir / "log.txt"), "HDR file found in cache"), 3u);
  EXPECT_EQ(karvo::testing::picture_values(ground), g);
}

}  // namespace
