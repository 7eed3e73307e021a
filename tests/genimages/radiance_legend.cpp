// The legend module with the real Radiance programs (KARVO_RADIANCE names the installation), on
// the recorded illuminance picture of 4 x 2 pixels: each false-colour pixel takes the colour of
// the palette division that its grey value falls in, the automatic maximum follows the
// picture's brightest pixel, and the legend widens the picture by the 100 pixels of its scale.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "karvo/core/process.hpp"
#include "karvo/genimages/legend.hpp"
#include "support/ctx.hpp"
#include "support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::fixture;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using namespace karvo::genimages;

struct Picture {
  int width = 0, height = 0;
  std::vector<std::array<double, 3>> pixels;  // rows top first
};

// A Radiance picture of flat RGBE scanlines (any picture narrower than 8 pixels) or, with
// `header_only`, just its size.
Picture read_picture(const std::string& bytes, bool header_only = false) {
  std::size_t end = bytes.find("\n\n");
  EXPECT_NE(end, std::string::npos) << "no picture header";
  std::size_t line_end = bytes.find('\n', end + 2);
  std::istringstream size(bytes.substr(end + 2, line_end - end - 2));
  std::string y, x;
  Picture picture;
  size >> y >> picture.height >> x >> picture.width;
  EXPECT_EQ(y + x, "-Y+X");
  if (header_only) return picture;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + line_end + 1);
  EXPECT_EQ(bytes.size() - line_end - 1, static_cast<std::size_t>(4 * picture.width * picture.height));
  for (int i = 0; i < picture.width * picture.height; ++i, p += 4) {
    double f = p[3] == 0 ? 0.0 : std::ldexp(1.0, p[3] - 136);
    picture.pixels.push_back({(p[0] + 0.5) * f, (p[1] + 0.5) * f, (p[2] + 0.5) * f});
  }
  return picture;
}

double luminance(const std::array<double, 3>& c) { return 0.265 * c[0] + 0.670 * c[1] + 0.065 * c[2]; }

class LegendWithRadiance : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* radiance = std::getenv("KARVO_RADIANCE");
    if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
    root = radiance;
    raypath.emplace("RAYPATH", (root / "lib").string());
    fs::copy_file(fixture("radiance/illum_rtrace/stdout"), grey);
  }

  fs::path root;
  std::optional<karvo::testing::ScopedEnv> raypath;
  TempDir dir;
  std::string grey = (dir / "grey.hdr").string();
};

TEST_F(LegendWithRadiance, EachPixelTakesTheColourOfItsDivision) {
  Picture input = read_picture(read_file(grey));
  ASSERT_EQ(input.pixels.size(), 8u);
  double top = 0;
  for (const auto& c : input.pixels) top = std::max(top, luminance(c));
  ASSERT_GT(top, 0);
  // Three divisions over the picture's values (about 0, 39 and 56): blue from 0, green from
  // half the top, red from 85 %.
  const std::vector<double> bounds = {0, top * 0.5, top * 0.85};
  const std::vector<std::array<double, 3>> colours = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
  Json palette = Json::array();
  for (std::size_t k = 0; k < 3; ++k)
    palette.push_back({{"value", bounds[k]}, {"color", {colours[k][0] * 255, colours[k][1] * 255, colours[k][2] * 255}}});

  FalseColourOptions options;
  options.palette = palette;
  options.output_image = (dir / "colour.hdr").string();
  options.tmp_dir = dir.str();
  options.radiance_path = (root / "bin").string();
  grey_hdr_to_fc(grey, top, options);

  Picture output = read_picture(read_file(options.output_image));
  ASSERT_EQ(output.width, 4);
  ASSERT_EQ(output.height, 2);
  std::set<std::size_t> seen;
  for (std::size_t i = 0; i < 8; ++i) {
    const double value = luminance(input.pixels[i]);
    // Values within 1 % of a bound may fall either side through the pictures' 8-bit mantissas.
    bool near_bound = false;
    for (double b : {bounds[1], bounds[2]}) near_bound = near_bound || std::fabs(value - b) < 0.01 * top;
    if (near_bound) continue;
    const std::size_t k = value >= bounds[2] ? 2 : value >= bounds[1] ? 1 : 0;
    seen.insert(k);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(output.pixels[i][c], colours[k][c], 0.01) << "pixel " << i << " " << value;
  }
  EXPECT_EQ(seen.size(), 3u) << "the picture's values fall in too few divisions to show anything";
}

TEST_F(LegendWithRadiance, TheAutomaticMaximumFollowsTheBrightestPixel) {
  Picture input = read_picture(read_file(grey));
  double top = 0;
  for (const auto& c : input.pixels) top = std::max(top, luminance(c));
  std::size_t brightest = 0;
  for (std::size_t i = 0; i < input.pixels.size(); ++i)
    if (luminance(input.pixels[i]) == top) brightest = i;
  FalseColourOptions options;  // the colour ramp, whose colours tell where a value lies on the scale
  options.output_image = (dir / "colour.hdr").string();
  options.tmp_dir = dir.str();
  options.radiance_path = (root / "bin").string();
  grey_hdr_to_fc(grey, "auto", options);
  // A top at 1.02 (+-0.02) of the brightest pixel puts it at v = 0.98 of the ramp: red 1.6 v - 0.6,
  // green 1.6 - 1.6 v, no blue.
  const Picture output = read_picture(read_file(dir / "colour.hdr"));
  EXPECT_NEAR(output.pixels.at(brightest)[0], 0.97, 0.04);
  EXPECT_NEAR(output.pixels.at(brightest)[1], 0.03, 0.04);
  EXPECT_NEAR(output.pixels.at(brightest)[2], 0.0, 0.01);
  EXPECT_TRUE(fs::exists(grey + "_histo.txt"));
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("pc")) << "a calculation file left";
}

TEST_F(LegendWithRadiance, TheLegendStandsLeftOfThePicture) {
  LegendOptions options;
  options.legend_name = "year";
  options.output_image = (dir / "legend.hdr").string();
  options.tmp_dir = dir.str();
  options.radiance_path = (root / "bin").string();
  // As high as the labels: 13 lines of 20, or of 19 lifted by 12 or 13 with contours.
  for (const auto& [docont, height] : std::vector<std::pair<std::string, int>>{{"", 260}, {"a", 259}, {"b", 260}}) {
    SCOPED_TRACE(docont);
    options.docont = docont;
    ASSERT_TRUE(OverlayerWithLegend(grey, 16, options));
    Picture legend = read_picture(read_file(options.output_image), true);
    EXPECT_EQ(legend.width, 100 + 4);
    EXPECT_EQ(legend.height, height);
  }
}

TEST_F(LegendWithRadiance, CommandLineWritesThePairsThenThePicture) {
  karvo::core::RunOptions options;
  options.inherit_env = true;
  options.env["PATH"] = (root / "bin").string() + ":/usr/bin:/bin";
  options.env["TMP"] = dir.str();
  karvo::core::RunResult run = karvo::core::run({KARVO_CLI, {"legend", "-p", grey, "-n", "8"}}, options);
  ASSERT_EQ(run.exit_codes.at(0), 0) << run.err.at(0);
  const std::string first = "[('-p', '" + grey + "'), ('-n', '8')]\n";
  ASSERT_EQ(run.out.substr(0, first.size()), first);
  Picture legend = read_picture(run.out.substr(first.size()), true);
  EXPECT_EQ(legend.width, 100 + 4);
  EXPECT_EQ(legend.height, 11 * 26 - 1);  // 11 lines of 26, one row below the frame
  EXPECT_EQ(run.err.at(0), "");

  // Without RAYPATH the tool gives psign the installation's own lib folder.
  options.env.erase("RAYPATH");
  karvo::core::RunOptions without = options;
  without.inherit_env = false;
  without.env = karvo::core::current_environment();
  without.env.erase("RAYPATH");
  without.env["PATH"] = options.env["PATH"];
  without.env["TMP"] = dir.str();
  run = karvo::core::run({KARVO_CLI, {"legend", "-p", grey}}, without);
  EXPECT_EQ(run.exit_codes.at(0), 0) << run.err.at(0);
}

}  // namespace
