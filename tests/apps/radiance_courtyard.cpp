// The courtyard example run end to end with the real Radiance programs (KARVO_RADIANCE names
// the installation). Every mark of every survey is checked against the geometry of the four
// blocks: a sensor is sunlit at a moment exactly when the ray from it towards the sun misses
// every block.
#include <gtest/gtest.h>

#include <Magick++.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>

#include "karvo/core/process.hpp"
#include "karvo/genimages/probeset.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/climafile.hpp"
#include "support/examples.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::testing::TempDir;

namespace {

using Vec = std::array<double, 3>;

struct Box {
  const char* name;
  Vec lo, hi;
};

// The blocks of examples/courtyard/blocks.rad, metres.
const std::vector<Box> BLOCKS = {
    {"north", {0, 22, 0}, {20, 30, 9}},
    {"south", {0, -10, 0}, {20, -2, 6}},
    {"west", {-10, 0, 0}, {-2, 20, 12}},
    {"east", {22, 0, 0}, {30, 20, 8}},
};

// Whether the ray from `from` along `dir` meets the box grown by `margin` on every side
// (shrunk for a negative margin).
bool ray_meets(const Box& box, const Vec& from, const Vec& dir, double margin) {
  double enter = 0.0;
  double leave = std::numeric_limits<double>::infinity();
  for (int axis = 0; axis < 3; ++axis) {
    double lo = box.lo[axis] - margin;
    double hi = box.hi[axis] + margin;
    if (std::fabs(dir[axis]) < 1e-12) {
      if (from[axis] < lo || from[axis] > hi) return false;
      continue;
    }
    double t0 = (lo - from[axis]) / dir[axis];
    double t1 = (hi - from[axis]) / dir[axis];
    if (t0 > t1) std::swap(t0, t1);
    enter = std::max(enter, t0);
    leave = std::min(leave, t1);
  }
  return enter <= leave;
}

// The sun direction of a moment: azimuth from south, positive towards west; x east, y north.
Vec towards_sun(double altitude, double azimuth) {
  return {-std::cos(altitude) * std::sin(azimuth), -std::cos(altitude) * std::cos(azimuth), std::sin(altitude)};
}

std::vector<std::vector<std::string>> survey_of(const fs::path& file) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(karvo::testing::read_file(file));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#")) continue;
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string field; fields >> field;) row.push_back(field);
    lines.push_back(row);
  }
  return lines;
}

TEST(CourtyardWithRadiance, EverySensorIsSunlitExactlyWhenTheRayMissesTheBlocks) {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";

  TempDir dir;
  const karvo::core::RunResult run = karvo::testing::run_example("courtyard/project.json", dir.path(), radiance);
  ASSERT_TRUE(karvo::testing::ran_clean(run));
  karvo::testing::expect_quoted_figures("courtyard/project.json", dir / "tmp");

  fs::path tmp = dir / "tmp";
  std::vector<karvo::utils::FullLine> moments = karvo::utils::load_full_climate((tmp / karvo::plugin::WEAPK).string());
  ASSERT_EQ(moments.size(), 7u * 24u);

  // A surface on a block's face is not tested against that block: its rays leave the face.
  const std::vector<std::pair<std::string, std::string>> surfaces = {
      {"courtyard_ground", ""}, {"north_facade", "north"}, {"east_facade", "east"}};
  const double margin = 0.05;  // rays this close to a block's edge are not judged
  for (const auto& [surface, own_block] : surfaces) {
    std::vector<std::vector<double>> sensors = karvo::testing::number_rows(tmp / (surface + "_sensors.pts"));
    std::vector<std::vector<std::string>> survey = survey_of(tmp / (surface + "_sunexposure.txt"));
    ASSERT_FALSE(sensors.empty()) << surface;
    ASSERT_EQ(survey.size(), moments.size()) << surface;
    std::size_t lit = 0, shaded = 0, unjudged = 0, mismatches = 0;
    for (std::size_t m = 0; m < moments.size(); ++m) {
      const auto& line = survey[m];
      ASSERT_EQ(line.size(), 8 + sensors.size()) << surface << " moment " << m;
      if (line[5] == "-1" || std::stod(line[5]) > 90.0) continue;
      Vec sun = towards_sun(moments[m].altitude, moments[m].azimuth);
      for (std::size_t s = 0; s < sensors.size(); ++s) {
        Vec from = {sensors[s][0], sensors[s][1], sensors[s][2]};
        bool surely_blocked = false, maybe_blocked = false;
        for (const Box& box : BLOCKS) {
          if (own_block == box.name) continue;
          surely_blocked = surely_blocked || ray_meets(box, from, sun, -margin);
          maybe_blocked = maybe_blocked || ray_meets(box, from, sun, margin);
        }
        if (surely_blocked != maybe_blocked) {
          ++unjudged;
          continue;
        }
        const std::string expected = surely_blocked ? "0" : "1";
        if (line[8 + s] != expected && ++mismatches <= 5)
          ADD_FAILURE() << surface << ": sensor " << s << " at (" << from[0] << ", " << from[1] << ", " << from[2]
                        << ") reads " << line[8 + s] << " at " << moments[m].month << "-" << moments[m].day << " "
                        << moments[m].hour << ", the geometry gives " << expected;
        (surely_blocked ? shaded : lit) += 1;
      }
    }
    EXPECT_EQ(mismatches, 0u) << surface << ": marks that differ from the geometry";
    EXPECT_GT(lit, 0u) << surface;
    EXPECT_LT(unjudged, (lit + shaded) / 4) << surface;
    // The ground north of the south block lies in its shadow around noon.
    if (surface == "courtyard_ground") {
      EXPECT_GT(shaded, 0u);
    }

    // The report: per sensor its hours of sun, the survey's marks of its column, and the
    // sensor list restored from its record; the summary lists both files.
    const fs::path report = tmp / (surface + "_report.txt");
    std::vector<std::vector<double>> rows = karvo::testing::number_rows(report);
    ASSERT_EQ(rows.size(), sensors.size()) << surface;
    for (std::size_t s = 0; s < sensors.size(); ++s) {
      double hours = 0;
      for (const auto& line : survey) hours += line[8 + s] == "1" ? 1 : 0;
      EXPECT_EQ(rows[s], (std::vector<double>{static_cast<double>(s), sensors[s][0], sensors[s][1], sensors[s][2], hours}))
          << surface << " sensor " << s;
    }
    std::optional<karvo::genimages::Probeset> list = karvo::genimages::Probeset::load_by_name(report.string());
    ASSERT_TRUE(list.has_value()) << surface;
    EXPECT_EQ(list->sensors_nb(), sensors.size());
    EXPECT_EQ(list->surface_name, surface);
    if (surface == "courtyard_ground") {
      EXPECT_EQ(list->min_value(), 28.0);
      EXPECT_EQ(list->max_value(), 77.0);
      EXPECT_NEAR(list->bound_x * list->bound_y, 400.0, 1e-3);
    }
    EXPECT_NE(run.out.find("      " + report.string() + "\n      " + (tmp / (surface + "_report.ssr")).string() + "\n"),
              std::string::npos)
        << run.out;

    // The texture: 20 pixels per metre, its width along the bounding rectangle's y side, listed
    // after the sensor list.
    const fs::path texture = tmp / "textures" / (surface + ".png");
    Magick::Image png(texture.string());
    EXPECT_EQ(png.columns(), static_cast<std::size_t>(std::ceil(list->bound_y * 20))) << surface;
    EXPECT_EQ(png.rows(), static_cast<std::size_t>(std::ceil(list->bound_x * 20))) << surface;
    EXPECT_NE(run.out.find((tmp / (surface + "_report.ssr")).string() + "\n      " + texture.string() + "\n"),
              std::string::npos)
        << run.out;
  }
}

}  // namespace
