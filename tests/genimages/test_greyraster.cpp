// Raster steps of the textures: the filters and resizes against Pillow 9.4 on the same small
// pictures (mode, median and nearest exactly, bilinear and blur within 2 levels), the grey
// levels of values, the palette, polygon filling and saving.
#include <gtest/gtest.h>

#include <Magick++.h>

#include <filesystem>

#include "karvo/core/picture_file.hpp"
#include "karvo/genimages/greyraster.hpp"
#include "support/tempdir.hpp"

namespace karvo::genimages {
namespace {

// The pixels are row by row from the top, so pixel (x, y) is px[y * w + x]. The move replaces the
// buffer as it is and checks no count: px must hold exactly w * h values, or width and height no
// longer describe it.
GreyPicture picture(std::size_t w, std::size_t h, std::vector<std::uint8_t> px) {
  GreyPicture p(w, h);
  p.pixels = std::move(px);
  return p;
}

// 9 x 7 of few levels, and a 9 x 7 gradient of many.
const GreyPicture LEVELS = picture(
    9, 7, {50, 0,   120, 255, 0,   0,  255, 50,  50,  50, 255, 255, 200, 0,  50, 0,  200, 0,  0,  0,  0,
           50, 0,   50,  255, 200, 200, 200, 255, 0,   120, 0,  0,   0,   255, 50, 50, 200, 50, 200, 200, 120,
           200, 50, 120, 0,   50,  0,  120, 0,   50,  50,  50, 0,   0,   255, 255, 0,  120, 0,  200, 0,  0});
// The mode and median cases read LEVELS, whose five levels repeat often enough for a window to
// have a real majority; interpolation reads GRADIENT, where neighbours differ and a misplaced
// sample shows.
const GreyPicture GRADIENT = picture(
    9, 7, {0,   15, 63,  143, 255, 127, 31,  239, 207, 15,  31,  79, 159, 0,   143, 47,  255, 223, 31,  47,  95,
           175, 15, 159, 63,  0,   239, 47,  63,  111, 191, 31,  175, 79, 15,  255, 63,  79,  127, 207, 47,  191,
           95,  31, 0,   79,  95,  143, 223, 63,  207, 111, 47,  15,  95, 111, 159, 239, 79,  223, 127, 63,  31});

// Fails once per picture, with the largest difference found; `levels` 0 demands equality. The size
// check comes first because the loop indexes `want` by the positions of `got`. A failed ASSERT
// leaves only this helper, so the calling test goes on to its next picture.
void expect_within(const std::vector<std::uint8_t>& got, const std::vector<int>& want, int levels, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  int worst = 0;
  for (std::size_t k = 0; k < got.size(); ++k) worst = std::max(worst, std::abs(int(got[k]) - want[k]));
  EXPECT_LE(worst, levels) << what;
}

TEST(GreyRaster, FiltersAndResizesMatchPillow) {
  struct Case {
    const char* what;
    std::function<GreyPicture()> run;
    std::vector<int> pillow;
    int levels;
  };
  // The mode tables show that a level replaces a pixel only when it occurs more than twice in the
  // window, which is clipped at the border. In "mode 3", pixel (2, 0) sees 0, 120, 255, 255, 255,
  // 200 and turns from 120 to 255, while pixel (1, 0) sees 50 and 255 twice each and keeps its 0.
  // The median repeats the border pixels instead: (2, 0) counts 0, 120, 255 twice and 255, 255,
  // 200 once, and the fifth of those nine in order is 200.
  const std::vector<Case> cases = {
      {"mode 3", [] { return mode_filter(LEVELS, 3); },
       {50, 0, 255, 255, 0, 0, 255, 50, 50, 0, 0, 0, 0, 0, 0, 50, 200, 200, 0, 0, 0, 0, 0, 0, 0, 0, 200, 200, 0, 0, 0, 0,
        0, 0, 200, 50, 50, 0, 50, 0, 0, 0, 50, 50, 50, 0, 0, 0, 0, 0, 200, 50, 0, 0, 0, 0, 255, 0, 0, 0, 50, 0, 0},
       0},
      {"mode 5", [] { return mode_filter(LEVELS, 5); },
       {0, 0, 0, 0, 0, 0, 0, 50, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 50, 50, 0, 0, 0, 0, 0,
        0, 0, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       0},
      {"median 3", [] { return median_filter(LEVELS, 3); },
       {50, 50, 200, 120, 0, 0, 50, 50, 50, 50, 50, 120, 50, 50, 0, 50, 200, 50, 50, 50, 120,
        0, 50, 0, 50, 200, 200, 50, 50, 50, 50, 50, 50, 120, 200, 120, 50, 50, 120, 50, 120, 50,
        50, 50, 50, 50, 50, 120, 120, 120, 120, 50, 50, 0, 0, 50, 120, 120, 0, 50, 50, 0, 0},
       0},
      {"median 5", [] { return median_filter(LEVELS, 5); },
       {50, 50, 50, 0, 50, 50, 50, 50, 50, 50, 50, 50, 0, 50, 50, 50, 50, 50, 50, 50, 50,
        50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 0, 50, 50, 50, 50, 50,
        50, 50, 50, 50, 50, 120, 120, 50, 50, 50, 50, 50, 0, 50, 120, 120, 120, 50, 50, 0, 0},
       0},
      {"bilinear down", [] { return resize(GRADIENT, 4, 3, Resample::bilinear); },
       {33, 112, 109, 175, 67, 125, 107, 94, 101, 159, 140, 50},
       2},
  };
  for (const auto& c : cases) {
    const GreyPicture out = c.run();
    expect_within(out.pixels, c.pillow, c.levels, c.what);
  }
}

TEST(GreyRaster, BlurMatchesPillowOnACheckerboard) {
  // 40 x 30 squares of 8 x 6 pixels, blurred with radius 2: Pillow's rows 0 and 14.
  GreyPicture checker(40, 30);
  // Five squares across and five down, the first of them black. Rows 0 and 14 both begin in a
  // black square, since 0 / 6 and 14 / 6 are even, but row 14 has white only 3 rows above and 4
  // below. That is why its darkest level is 38 where row 0 reaches 0.
  for (std::size_t y = 0; y < 30; ++y)
    for (std::size_t x = 0; x < 40; ++x) checker.at(x, y) = (x / 8 + y / 6) % 2 ? 255 : 0;
  const GreyPicture out = gaussian_blur(checker, 2);
  const std::vector<int> row0 = {0,   0,   0,   2,   10,  28,  59,  103, 152, 196, 227, 243, 243, 227,
                                 196, 152, 103, 59,  28,  12,  12,  28,  59,  103, 152, 196, 227, 243,
                                 243, 227, 196, 152, 103, 59,  28,  10,  2,   0,   0,   0};
  const std::vector<int> row14 = {38,  38,  38,  38,  44,  57,  79,  110, 145, 176, 198, 209, 209, 198,
                                  176, 145, 110, 79,  57,  46,  46,  57,  79,  110, 145, 176, 198, 209,
                                  209, 198, 176, 145, 110, 79,  57,  44,  38,  38,  38,  38};
  expect_within({out.pixels.begin(), out.pixels.begin() + 40}, row0, 2, "row 0");
  expect_within({out.pixels.begin() + 14 * 40, out.pixels.begin() + 15 * 40}, row14, 2, "row 14");
}

TEST(GreyRaster, BilinearAndNearestUpscale) {
  // Neither 20 / 9 nor 15 / 7 is whole, so the samples fall at changing distances between the
  // source pixels. Pixel centres are what is mapped: output column 2 lies at 2.5 x 9 / 20 - 0.5 =
  // 0.625, between the levels 0 and 15, which gives 9.4 and the 9 in the table.
  const GreyPicture up = resize(GRADIENT, 20, 15, Resample::bilinear);
  ASSERT_EQ(up.width, 20u);
  ASSERT_EQ(up.height, 15u);
  // Pillow's first row and last row of the same resize.
  const std::vector<int> first = {0, 3, 9, 19, 40, 62, 97, 133, 179, 230, 226, 169, 115, 72, 36, 130, 223, 227, 213, 207};
  const std::vector<int> last = {95, 98, 105, 115, 136, 158, 193, 229, 187, 115, 111, 176, 211, 168, 125, 97, 68, 51, 37, 31};
  expect_within({up.pixels.begin(), up.pixels.begin() + 20}, first, 2, "first row");
  expect_within({up.pixels.end() - 20, up.pixels.end()}, last, 2, "last row");
  // Nearest to twice the size: every pixel becomes a 2 x 2 block.
  const GreyPicture doubled = resize(GRADIENT, 18, 14, Resample::nearest);
  for (std::size_t r = 0; r < 14; ++r)
    for (std::size_t c = 0; c < 18; ++c) ASSERT_EQ(doubled.at(c, r), GRADIENT.at(c / 2, r / 2)) << c << "," << r;
}

// The library's point-filter resize of 8-bit pixels (`map` "I" or "RGB").
std::vector<std::uint8_t> library_nearest(const std::vector<std::uint8_t>& pixels, std::size_t width,
                                          std::size_t height, const std::string& map, std::size_t to_width,
                                          std::size_t to_height) {
  // Magick++ must be initialised before its first object is made, so this stays ahead of the
  // image.
  core::start_picture_library();
  Magick::Image image(width, height, map, Magick::CharPixel, pixels.data());
  image.filterType(Magick::PointFilter);
  Magick::Geometry size(to_width, to_height);
  // Takes the size exactly. Without this flag the geometry is a box that the picture is fitted
  // into with its proportions kept.
  size.aspect(true);
  image.resize(size);
  // One byte for each letter of `map`: 1 per pixel for "I", 3 for "RGB". The write below fills the
  // buffer without knowing its length, so this size has to be right.
  std::vector<std::uint8_t> out(to_width * to_height * map.size());
  image.write(0, 0, to_width, to_height, map, Magick::CharPixel, out.data());
  return out;
}

// Enlargements by a whole factor are made without the library: the same pixels as its own.
TEST(GreyRaster, NearestEnlargementsByAWholeFactorAreTheLibrarys) {
  std::uint32_t seed = 12345;
  const auto random_bytes = [&](std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    // The unsigned product wraps at 2^32 by definition, and the fixed seed makes the same pictures
    // in each run. The shift takes bits 23 to 30, because the low bits of such a generator repeat
    // after short periods.
    for (auto& b : bytes) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 23);
    return bytes;
  };
  // Single pixels, rows and columns are included, and factor 1 must give back the picture
  // unchanged.
  for (const auto& [w, h] :
       std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}, {1, 5}, {7, 1}, {9, 7}, {32, 17}, {80, 100}})
    for (std::size_t factor = 1; factor <= 3; ++factor) {
      GreyPicture grey(w, h);
      grey.pixels = random_bytes(w * h);
      EXPECT_EQ(resize(grey, factor * w, factor * h, Resample::nearest).pixels,
                library_nearest(grey.pixels, w, h, "I", factor * w, factor * h))
          << w << " x " << h << " times " << factor;
      const RgbPicture rgb{w, h, random_bytes(3 * w * h)};
      const RgbPicture enlarged = resize(rgb, factor * w, factor * h, Resample::nearest);
      EXPECT_EQ(enlarged.width, factor * w);
      EXPECT_EQ(enlarged.height, factor * h);
      EXPECT_EQ(enlarged.rgb, library_nearest(rgb.rgb, w, h, "RGB", factor * w, factor * h))
          << w << " x " << h << " times " << factor;
    }
}

TEST(GreyRaster, FilterSizesThatAreRefused) {
  // The size is a double, so 2.5 can be refused and not silently cut to 2. A median window needs a
  // middle pixel, hence odd whole sizes only.
  for (double size : {2.0, 4.0, 2.5, 0.0, -3.0})
    EXPECT_THROW(median_filter(LEVELS, size), core::ValueError) << "median " << size;
  EXPECT_THROW(mode_filter(LEVELS, 2.5), core::ValueError);
  EXPECT_NO_THROW(mode_filter(LEVELS, 4));  // Pillow's even mode window: x - 2 .. x + 2
}

TEST(GreyRaster, GreyLevels) {
  // `floor` and `round` are the levels expected of the two functions. Halves go to the even level:
  // 253 in 0..510 gives 126.5 and rounds to 126, while 255 gives 127.5 and rounds to 128.
  struct Case {
    double value, mini, maxi;
    int floor, round;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // The factor is computed first and then multiplied, which shows in 0..100: 2.55 is stored
  // slightly low, so 100 gives just under 255 (floor 254) and 50 just under 127.5 (round 127). A
  // reversed range runs backwards: 25 from 100 to 0 is -75 x -2.55 = 191.25. An empty range gives
  // 0 even for infinity, and so does NaN.
  const std::vector<Case> cases = {
      {0, 0, 510, 0, 0},        {510, 0, 510, 255, 255}, {255, 0, 510, 127, 128}, {253, 0, 510, 126, 126},
      {3, 0, 510, 1, 2},        {-5, 0, 510, 0, 0},      {600, 0, 510, 255, 255}, {100, 0, 100, 254, 255},
      {50, 0, 100, 127, 127},   {25, 100, 0, 191, 191},  {7, 5, 5, 0, 0},         {nan, 0, 100, 0, 0},
      {inf, 0, 100, 255, 255},  {-inf, 0, 100, 0, 0},    {inf, 5, 5, 0, 0},
  };
  for (const auto& c : cases) {
    // The maximum goes first here, unlike in the table and in the level functions, which take the
    // minimum.
    const double f = grey_factor(c.maxi, c.mini);
    EXPECT_EQ(floor_level(c.value, c.mini, f), c.floor) << c.value << " in " << c.mini << ".." << c.maxi;
    EXPECT_EQ(round_level(c.value, c.mini, f), c.round) << c.value << " in " << c.mini << ".." << c.maxi;
  }
}

TEST(GreyRaster, PaletteGivesEachLevelItsColour) {
  core::Json palette = core::Json::array();
  // The palette is one flat list, three entries per level, so level 200 reads entries 600 to 602:
  // 200, 55, 100.
  for (int g = 0; g < 256; ++g) palette.insert(palette.end(), {g, 255 - g, g / 2});
  const RgbPicture rgb = with_palette(picture(2, 1, {0, 200}), palette);
  EXPECT_EQ(rgb.rgb, (std::vector<std::uint8_t>{0, 255, 0, 200, 55, 100}));
  // Levels beyond a short palette are black; entries must be bytes.
  EXPECT_EQ(with_palette(picture(1, 1, {9}), core::Json::array({1, 2, 3})).rgb, (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_THROW(with_palette(picture(1, 1, {0}), core::Json::array({256, 0, 0})), core::ValueError);
  EXPECT_THROW(with_palette(picture(1, 1, {0}), core::Json::array({1.5, 0, 0})), core::ValueError);
}

TEST(GreyRaster, PolygonsCoverTheirBordersAndLeaveNoGaps) {
  // Two triangles sharing a diagonal cover the 6 x 5 box completely, its last row and column
  // included; the later fill wins on the diagonal.
  GreyPicture p(6, 5);
  // Corners are pixel positions and belong to the polygon, so x = 5 and y = 4 are the last column
  // and row. This outline repeats its first point at the end and the next one does not; both forms
  // are accepted.
  fill_polygon(p, {{0, 0}, {5, 0}, {5, 4}, {0, 0}}, 100);
  fill_polygon(p, {{0, 0}, {5, 4}, {0, 4}}, 200);
  for (std::size_t r = 0; r < 5; ++r)
    for (std::size_t c = 0; c < 6; ++c) EXPECT_NE(p.at(c, r), 0) << c << "," << r;
  // The corner (5, 4) lies on the shared diagonal and shows the later fill; the next two corners
  // belong to one triangle each.
  EXPECT_EQ(p.at(5, 4), 200);
  EXPECT_EQ(p.at(5, 0), 100);
  EXPECT_EQ(p.at(0, 4), 200);
  // A polygon of two points is its segment; one reaching beyond the picture is cut.
  GreyPicture q(4, 4);
  fill_polygon(q, {{0, 1}, {3, 1}}, 9);
  // Only columns 2 and 3 of rows 2 and 3 lie within the 4 x 4 picture.
  fill_polygon(q, {{2, 2}, {10, 2}, {10, 10}, {2, 10}}, 7);
  EXPECT_EQ(q.pixels, (std::vector<std::uint8_t>{0, 0, 0, 0, 9, 9, 9, 9, 0, 0, 7, 7, 0, 0, 7, 7}));
}

TEST(GreyRaster, SavesInTheFormatOfTheExtension) {
  testing::TempDir dir;
  RgbPicture rgb{3, 2, std::vector<std::uint8_t>(18, 0)};
  rgb.rgb[0] = 255;
  for (const char* name : {"a.png", "a.jpg", "a.gif"}) {
    const std::string path = (dir.path() / name).string();
    save_picture(rgb, path);
    Magick::Image back(path);
    EXPECT_EQ(back.columns(), 3u) << name;
    EXPECT_EQ(back.rows(), 2u) << name;
    // substr(2) drops "a." and leaves the extension. Only size and format are compared, not
    // pixels, since JPEG does not keep them exactly.
    EXPECT_EQ(back.magick(), std::string(name).substr(2) == "jpg" ? "JPEG" : (std::string(name).substr(2) == "png" ? "PNG" : "GIF"));
  }
  // A folder that does not exist is an error for the caller; saving does not create it.
  EXPECT_THROW(save_picture(rgb, (dir.path() / "missing" / "a.png").string()), core::OSError);
}

}  // namespace
}  // namespace karvo::genimages
