// The continuous raster of the illuminance picture: its size, its pixel lines and its
// description file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "karvo/core/errors.hpp"
#include "karvo/gensensors/raster.hpp"
#include "karvo/gensensors/sensorfiles.hpp"
#include "sensor_fixture.hpp"
#include "support/ctx.hpp"
#include "surface_fixture.hpp"

namespace karvo::gensensors {
namespace {

namespace fs = std::filesystem;
using karvo::testing::read_file;
using testing::Corners;
using testing::file_lines;
using testing::floor_rect;
using testing::folder_names;
using testing::in_tmp;
using testing::record;
using testing::TestRun;

// An illuminance-picture run; 256 pixels along the longer side keep the rasters small.
Json ill_run(int max_texture_length = 1024) {
  // The picture gets a quarter of this setting along its longer side: 1024 gives 256 pixels, and
  // 2048 gives 512.
  return {{"values_to_calculate", "ILL"}, {"pref", {{"max_texture_length", max_texture_length}}}};
}

// The last three numbers of a pixel line are its direction. The leading space belongs to the tail,
// so that a match starts right behind the z coordinate.
const char* const UP = " 0.000000000000000000e+00 0.000000000000000000e+00 1.000000000000000000e+00";
// A pixel off the surface keeps its line but carries a zero direction, so the number of lines
// always equals the number of pixels in these rasters.
const char* const NONE = " 0.000000000000000000e+00 0.000000000000000000e+00 0.000000000000000000e+00";

bool ends_with(const std::string& line, const char* tail) { return line.ends_with(tail); }

TEST(RasterSize, LongerSideGetsTheResolution) {
  struct Case {
    double w, h;
    std::array<std::int64_t, 2> size;
  };
  // The shorter side gets its share of 512, truncated: 512 * 1.3 / 2 = 332.8 becomes 332, and 512
  // / 1000 becomes 0. The function itself accepts that zero; the refusal comes in the run, as the
  // last test shows.
  const Case cases[] = {{2, 1, {512, 256}},     {1, 2, {256, 512}},  {1, 1, {512, 512}},
                        {2, 1.3, {512, 332}},   {1.3, 2, {332, 512}}, {1000, 1, {512, 0}},
                        {1, 1000, {0, 512}}};
  for (const Case& c : cases)
    EXPECT_EQ(raster_size(c.w * MUNIT, c.h * MUNIT, 512), c.size) << c.w << " x " << c.h;
}

TEST(RasterFile, TwoByOneMetresAtTheDefaultSize) {
  TestRun run(Json{{"values_to_calculate", "ILL"}});
  Surface& s = run.surface(record(floor_rect(2, 1), nullptr));
  // Has to exist before the run, so that the line count and the first line also prove that nothing
  // of the old content survives.
  karvo::testing::write_file(in_tmp(run.ctx(), "face_continual.pts"), std::string(200000000 / 1000, 'x'));
  // The local variable `run` hides the function of the same name, which is why the call is
  // qualified.
  gensensors::run(s);
  EXPECT_EQ(s.resolution, (std::vector<std::int64_t>{512, 256}));
  const std::vector<std::string> lines = file_lines(in_tmp(run.ctx(), "face_continual.pts"));
  ASSERT_EQ(lines.size(), 131072u) << "one line per pixel, the earlier file replaced";
  // Pixels are 2 / 512 = 3.90625 mm wide, so the first centre lies 1.953125 mm from the left edge
  // and as far below the top edge. Lines then run to the right and row by row downwards, ending at
  // the bottom right.
  EXPECT_EQ(lines[0], std::string("1.953125000000000000e-03 9.980468750000000000e-01 0.000000000000000000e+00") + UP);
  EXPECT_EQ(lines[1], std::string("5.859375000000000000e-03 9.980468750000000000e-01 0.000000000000000000e+00") + UP);
  EXPECT_EQ(lines.back(),
            std::string("1.998046875000000000e+00 1.953125000000000000e-03 0.000000000000000000e+00") + UP);
  EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), [](const std::string& l) { return ends_with(l, UP); }))
      << "a rectangle that fills its bounding rectangle has every pixel inside";
  // The whole folder is compared, so a leftover temporary file or an ordinary sensor file would
  // fail the test.
  EXPECT_EQ(folder_names(run.ctx().tmp()), (std::vector<std::string>{"face_continual.json", "face_continual.pts"}));
}

TEST(RasterFile, PixelsNeedNotBeSquare) {
  TestRun run(Json{{"values_to_calculate", "ILL"}});
  Surface& s = run.surface(record(floor_rect(2, 1.3), nullptr));
  gensensors::run(s);
  ASSERT_EQ(s.resolution, (std::vector<std::int64_t>{512, 332}));
  const std::vector<std::string> lines = file_lines(in_tmp(run.ctx(), "face_continual.pts"));
  ASSERT_EQ(lines.size(), 512u * 332u);
  auto x_y = [](const std::string& line) {
    // A non-negative number with 18 decimals and a two-digit exponent takes 24 characters, so x
    // fills columns 0 to 23 and y starts at 25. A minus sign would shift both.
    return std::array<double, 2>{std::stod(line.substr(0, 24)), std::stod(line.substr(25, 24))};
  };
  EXPECT_DOUBLE_EQ(x_y(lines[1])[0] - x_y(lines[0])[0], 2.0 / 512) << "3.90625 mm wide";
  EXPECT_NEAR(x_y(lines[0])[1] - x_y(lines[512])[1], 1.3 / 332, 1e-15) << "about 3.9157 mm high";
}

TEST(RasterFile, OnlyCentresOnTheSurfaceCarryTheNormal) {
  // 256 x 128 pixels of 7.8125 mm over 2 m x 1 m: column j is centred at 3906.25 + 7812.5 j
  // micrometres, row 64 at 496093.75; the inside test truncates to whole micrometres.
  struct Case {
    const char* what;
    Corners outer;
    std::vector<Corners> holes;
    std::vector<std::pair<std::size_t, bool>> pixels;  // (line, carries the normal)
  };
  // Column 1 is centred at 11718.75 and column 2 at 19531.25 micrometres. Truncated, they fall
  // exactly on these edges, and a point on an edge counts as part of the surface.
  const double col1 = 11718e-6;
  const double col2 = 19531e-6;
  // Lines are numbered row * 256 + column. Row 64 is the first row below mid-height, so the cases
  // can compare the upper and lower half of a shape.
  const std::size_t row64 = 64 * 256;
  const Case cases[] = {
      {"a hole whose left edge holds column 0's centres",
       floor_rect(2, 1),
       {{{3906e-6, 0.2, 0}, {3906e-6, 0.8, 0}, {0.5, 0.8, 0}, {0.5, 0.2, 0}}},
       {{row64, true}, {row64 + 1, false}, {row64 + 63, false}, {row64 + 64, true}, {0, true}}},
      {"an outer edge through column 2's centres",
       {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {col2, 1, 0}, {col2, 0.5, 0}, {0, 0.5, 0}},
       {},
       {{0, false}, {1, false}, {2, true}, {3, true}, {127 * 256, true}}},
      {"an outer edge that column 1's centres reach only when truncated",
       {{0, 0, 0}, {2, 0, 0}, {2, 0.5, 0}, {col1, 0.5, 0}, {col1, 1, 0}, {0, 1, 0}},
       {},
       {{0, true}, {1, true}, {2, false}, {row64 + 2, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun run(ill_run());
    Surface& s = run.surface(record(c.outer, nullptr, c.holes));
    gensensors::run(s);
    ASSERT_EQ(s.resolution, (std::vector<std::int64_t>{256, 128}));
    const std::vector<std::string> lines = file_lines(in_tmp(run.ctx(), "face_continual.pts"));
    // at() throws on a line number beyond the file, so a short raster fails the test instead of
    // reading out of range.
    for (const auto& [line, inside] : c.pixels) EXPECT_TRUE(ends_with(lines.at(line), inside ? UP : NONE)) << line;
  }
}

TEST(RasterFile, FlippedPlaneBoxStartsAtTheLowEdge) {
  TestRun run(ill_run());
  Surface& s = run.surface(record(floor_rect(2, 1), nullptr));
  // What the plane box stores when it flips: both rectangles in reverse corner order.
  s.b3d->need_flip = true;
  // eval() makes a copy first; assigning a reversed view to the matrix it reads from would
  // overwrite rows still needed.
  s.b3d->bounding_rectangle_xoy_2d = s.b3d->bounding_rectangle_xoy_2d.colwise().reverse().eval();
  s.b3d->rect_3d = s.b3d->rect_3d.colwise().reverse().eval();
  gensensors::run(s);
  const std::vector<std::string> lines = file_lines(in_tmp(run.ctx(), "face_continual.pts"));
  ASSERT_EQ(lines.size(), 256u * 128u);
  // With 7.8125 mm pixels the first centre is now 3.90625 mm above the low edge, and rows climb
  // from there to the last pixel at the top right. x still runs from left to right.
  EXPECT_EQ(lines[0], std::string("3.906250000000000000e-03 3.906250000000000000e-03 0.000000000000000000e+00") + UP);
  EXPECT_EQ(lines.back(),
            std::string("1.996093750000000000e+00 9.960937500000000000e-01 0.000000000000000000e+00") + UP);
  EXPECT_EQ((*s.size_m)[0], 1.0);
  EXPECT_EQ((*s.size_m)[1], 2.0);
}

TEST(RasterDescription, MembersAndLayout) {
  TestRun run(Json{{"values_to_calculate", "ILL"}, {"pref", {{"max_texture_length", 2048}}}});
  Json rec = record(floor_rect(2, 1), nullptr);
  // Has to change before the surface is built from the record; both file names then follow from
  // it, non-ASCII letter included.
  rec["name"] = "Façade";
  Surface& s = run.surface(rec);
  gensensors::run(s);
  const std::string text = read_file(in_tmp(run.ctx(), "Façade_continual.json"));
  // Fixes the text layout, which parsing would hide: four spaces of indent and one array element
  // per line, while an empty array stays on its line.
  EXPECT_NE(text.find("\n    \"resolution\": [\n        512,\n        256\n    ],\n"), std::string::npos);
  EXPECT_NE(text.find("\n    \"holes3d\": [],\n"), std::string::npos);
  EXPECT_NE(text.find("\"name\": \"Façade\""), std::string::npos) << "written unescaped";
  // The file ends at the closing brace, without a final newline.
  EXPECT_EQ(text.back(), '}');
  const Json d = testing::file_json(in_tmp(run.ctx(), "Façade_continual.json"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : d.items()) keys.push_back(key);
  // Comparing the full list also catches an added member, not just a missing one.
  EXPECT_EQ(keys, (std::vector<std::string>{"area", "bound_rect_2d", "bound_rect_3d", "file", "holes3d", "id", "name",
                                            "normal", "outer3d", "poly", "resolution", "sensor_file", "size_m"}));
  EXPECT_EQ(d["file"], "Façade_continual.json");
  EXPECT_EQ(d["sensor_file"], "Façade_continual.pts");
  // Metres, and in the opposite order to `resolution`: the 1 m side comes first here, while 512
  // pixels, the 2 m side, come first there.
  EXPECT_EQ(d["size_m"], Json::array({1.0, 2.0}));
  // The bounding rectangle stays in micrometres, and its third corner is the one opposite the
  // origin.
  EXPECT_EQ(d["bound_rect_2d"][2], Json::array({2000000.0, 1000000.0}));
}

TEST(RasterFile, LongThinSurfaceHasNoPixelAcrossAndIsRefused) {
  TestRun run(Json{{"values_to_calculate", "ILL"}});
  Surface& s = run.surface(record(floor_rect(10, 0.005), nullptr));
  // Makes sure that the surface is not already too small by area, so that the refusal can only
  // come from its shape: 512 * 0.005 / 10 = 0.256, which truncates to no pixel.
  ASSERT_GT(s.area, s.limit_small_area);
  const std::string message = karvo::testing::error_of<core::ValueError>([&] { gensensors::run(s); });
  EXPECT_EQ(message,
            "Warning: surface face: its bounding rectangle of 10.0 m by 0.005 m gives no raster pixel across its short "
            "side at 512 pixels along the long one; a raster needs a short side of at least 1/512 of the long side");
  // The refusal comes before anything is stored or written: the resolution stays empty and no file
  // appears.
  EXPECT_TRUE(s.resolution.empty());
  EXPECT_TRUE(folder_names(run.ctx().tmp()).empty());
}

}  // namespace
}  // namespace karvo::gensensors
