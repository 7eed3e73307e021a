// A site of 10 000 sensors (tests/fixtures/large_site: a 100 m x 100 m ground at 1 m, a 3 m wall
// across its middle), sun exposure over one day on 4 worker processes, run end to end with the
// real Radiance programs (KARVO_RADIANCE names the installation): the run stays within its
// memory and ends, the texture is made by the linear step since the radial basis would exceed
// its sensor limit, and the sensors north of the wall get less sun than the open ground. Its
// speed is bench/large_surface.cpp's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/measured_run.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::testing::read_file;
using karvo::testing::TempDir;

namespace {

TEST(LargeSurfaceWithRadiance, TenThousandSensorsWithinTheirMemory) {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";

  TempDir dir;
  const fs::path file = karvo::testing::fixture("large_site/project.json");
  const karvo::testing::MeasuredRun run = karvo::testing::run_measured(
      KARVO_CLI,
      {"run", file.string(), "--radiance", radiance, "--tmp", (dir / "top").string(), "--threads", "4", "--quiet"},
      dir.path());
  ASSERT_EQ(run.exit_code, 0) << read_file(dir / "stdout.txt") << read_file(dir / "stderr.txt");
  std::cout << "10 000 sensors: " << run.seconds << " s, peak " << run.peak_mib << " MiB\n";
  // About 2 s in an optimised build, 7 to 11 s in the sanitized suite: the bound is for a hang
  // or the dense radial basis (47 s optimised at this count, far longer under the sanitizers),
  // whose absence the log lines below show.
  EXPECT_LT(run.seconds, 180.0);
  EXPECT_LT(run.peak_mib, 1024.0);

  const fs::path tmp = dir / "top" / "tmp";
  EXPECT_TRUE(fs::exists(tmp / "textures" / "site.png"));
  const std::string log = read_file(dir / "top" / "log.txt");
  EXPECT_NE(log.find("site : RBF not possible, switching to linear_nn algorithm"), std::string::npos);
  EXPECT_NE(log.find("rbf_max_sensors"), std::string::npos);

  // The open ground gets every hour of the day whose direct normal irradiance in the weather
  // file reaches 120 W/m2 while the sun is up: the hours 6 to 20, 15 hours.
  const auto rows = karvo::testing::number_rows(tmp / "site_report.txt");
  ASSERT_EQ(rows.size(), 10000u);
  double most = 0, corner = -1, north_of_wall = -1;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 5u);
    most = std::max(most, row[4]);
    if (row[1] == 0.5 && row[2] == 0.5) corner = row[4];
    if (row[1] == 50.5 && row[2] == 50.5) north_of_wall = row[4];
  }
  EXPECT_EQ(most, 15);
  EXPECT_EQ(corner, 15);
  EXPECT_GE(north_of_wall, 0);
  EXPECT_LT(north_of_wall, most) << "0.5 m north of a 3 m wall the midday sun is blocked";
}

}  // namespace
