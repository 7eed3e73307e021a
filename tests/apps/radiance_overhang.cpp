// The overhang example run end to end with the real Radiance programs (KARVO_RADIANCE names the
// installation): an open ground receives the whole overcast sky (a daylight factor of 1.0); a
// terrace under a 3 m deep overhang sees only the sky below the overhang's edge, less of it the
// deeper a sensor stands; the run leaves its report texts, textures and legend picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "karvo/core/process.hpp"
#include "support/examples.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::testing::TempDir;

namespace {

// The rows of numbers of a text file, "#" lines skipped.
std::vector<std::vector<double>> df_rows(const fs::path& file) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(karvo::testing::read_file(file));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<double> row;
    for (double value; fields >> value;) row.push_back(value);
    rows.push_back(row);
  }
  return rows;
}

TEST(OverhangWithRadiance, OpenGroundSeesTheWholeSkyTheTerraceLess) {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";

  TempDir dir;
  const karvo::core::RunResult run = karvo::testing::run_example("overhang/project.json", dir.path(), radiance);
  ASSERT_TRUE(karvo::testing::ran_clean(run));
  const fs::path tmp = dir / "tmp";
  karvo::testing::expect_quoted_figures("overhang/project.json", tmp);

  const auto open = df_rows(tmp / "open_ground_df.txt");
  ASSERT_EQ(open.size(), 16u);
  for (const auto& row : open) {
    ASSERT_EQ(row.size(), 4u);
    EXPECT_NEAR(row[3], 1.0, 0.03) << "open sensor at " << row[0] << " " << row[1];
  }

  // Rows of the terrace by their distance from the overhang's edge (y = 7).
  std::map<double, std::vector<double>> by_row;
  for (const auto& row : df_rows(tmp / "terrace_df.txt")) {
    ASSERT_EQ(row.size(), 4u);
    EXPECT_LT(row[3], 0.5) << "under the overhang at " << row[0] << " " << row[1];
    EXPECT_GT(row[3], 0.05) << "the sky below the edge is seen at " << row[0] << " " << row[1];
    by_row[row[1]].push_back(row[3]);
  }
  ASSERT_EQ(by_row.size(), 2u);
  const auto& outer = by_row.begin()->second;  // y = 8.5
  const auto& inner = by_row.rbegin()->second;  // y = 9.5
  for (const double v : inner)
    for (const double w : outer) EXPECT_LT(v, w) << "deeper under the overhang, less sky";

  // The report texts: the values in percent at the sensors' own positions, in the same order.
  for (const char* surface : {"open_ground", "terrace"}) {
    const auto df = df_rows(tmp / (std::string(surface) + "_df.txt"));
    const auto report = df_rows(tmp / (std::string(surface) + "_report.txt"));
    const auto sensors = df_rows(tmp / (std::string(surface) + "_sensors.pts"));
    ASSERT_EQ(report.size(), df.size()) << surface;
    for (std::size_t i = 0; i < report.size(); ++i) {
      ASSERT_EQ(report[i].size(), 5u) << surface;
      EXPECT_EQ(report[i][0], static_cast<double>(i));
      EXPECT_DOUBLE_EQ(report[i][3], sensors[i][2]) << "z of the sensor file, not rtrace's moved point";
      EXPECT_NEAR(report[i][4], 100 * df[i][3], 1e-6) << surface;
    }
    EXPECT_TRUE(fs::exists(tmp / "textures" / (std::string(surface) + ".png"))) << surface;
  }
  EXPECT_TRUE(fs::exists(tmp / "legend.png"));
  EXPECT_NE(run.out.find("Legend picture: " + (tmp / "legend.png").string()), std::string::npos) << run.out;
}

}  // namespace
