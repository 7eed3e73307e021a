// Incidence geometry of the sun-exposure calculation: the sensor file's matrix, the sunlit and
// facing tests, the angles and the ray and key texts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "karvo/core/errors.hpp"
#include "karvo/dizuruvi_davudurare/shadowclock.hpp"
#include "karvo/plugin/vector_utils.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace karvo::dizuruvi_davudurare;
using Eigen::Vector3d;
using karvo::testing::TempDir;
using karvo::testing::write_file;

// Checks the steps from a sensor file to the ray texts: surface_values reads the matrix and
// derives the normal with its altitude and azimuth, incidence sets that normal against the sun's
// direction, and the text functions write rays and the sensor part of a cache key. Sun angles go
// in as radians and incidence angles come out in degrees, hence DEG. Azimuth 0 is south and grows
// towards the west, with x pointing east, y north and z up.
constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180;

// Altitude and azimuth are derived from the normal so that the three agree, as they do after
// reading a file. The sensors are left unset.
SurfaceValues surface_with_normal(const Vector3d& normal) {
  SurfaceValues surface;
  surface.norm_vect = normal;
  std::tie(surface.norm_alti, surface.norm_azi) = karvo::plugin::altitude_azimuth(normal);
  return surface;
}

std::string two_decimals(double value) { return fmt::format("{:.2f}", value); }

// ---------------------------------------------------------------------------------------------
// Horizontal component: one turn off at 360 or more, then the complement of the whole degrees.

TEST(SunGeometry, FoldsTheHorizontalComponent) {
  // The limit of 180 is tested on whole degrees, so 180.99 stays, while 190.7 counts as 190 and
  // becomes 190 - 360 = -170, losing its fraction. 560.5 first drops one turn to 200.5 and then
  // folds to -160, but 540.9 stops at 180.9.
  const struct {
    double raw, folded;
  } cases[] = {
      {179.99, 179.99}, {180.5, 180.5},  {180.99, 180.99}, {181.0, -179.0}, {190.7, -170.0},
      {-190.7, 170.0},  {-181.3, 179.0}, {359.5, -1.0},    {360.0, 0.0},    {365.2, 5.2},
      {-400.4, -40.4},  {540.9, 180.9},  {560.5, -160.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(fold_horizontal(c.raw), c.folded, 1e-9) << "raw " << c.raw;
}

TEST(SunGeometry, SunlitNeedsTheSunUpAndEnoughDirectLight) {
  const struct {
    double alt, direct, threshold;
    bool sunlit;
  } cases[] = {
      {0.0, 900.0, 120.0, false},                              // on the horizon, whatever the irradiance
      {-0.1, 900.0, 120.0, false}, {0.1, 120.0, 120.0, true},  // the threshold itself counts
      {0.1, 119.9, 120.0, false},  {0.1, 150.0, 150.0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sunlit(c.alt, c.direct, c.threshold), c.sunlit) << c.alt << " " << c.direct;
    // The facade faces the sun's azimuth, so the empty results here come from the sunlit test
    // alone.
    EXPECT_EQ(moment_incidence(c.alt, 0.0, c.direct, c.threshold, surface_with_normal({0, -1, 0})).has_value(),
              c.sunlit);
  }
}

TEST(SunGeometry, SunVectorPointsAwayFromTheAzimuth) {
  const Vector3d south = sun_vector(PI / 6, 0.0);
  EXPECT_EQ(south.x(), 0.0);
  // 0.0 and -0.0 compare equal, so the sign needs a check of its own.
  EXPECT_TRUE(std::signbit(south.x()));  // written as -0.000000 in the ray file
  EXPECT_NEAR(south.y(), -0.8660254037844387, 1e-15);
  EXPECT_NEAR(south.z(), 0.5, 1e-15);
  const Vector3d west = sun_vector(0.0, PI / 2);
  EXPECT_NEAR(west.x(), -1.0, 1e-15);
  EXPECT_NEAR(west.y(), 0.0, 1e-15);
}

// Incident angle and facing test, from the normal and the sun at (alt, azi).
TEST(SunGeometry, IncidentAngleAndFacing) {
  // A normal 90.004 degrees away from a sun at altitude 30 degrees in the south.
  const double tilt = PI - 30 * DEG - 90.004 * DEG;
  // Facing is decided before rounding: the normal just behind the plane lies at 90.004 degrees,
  // which prints as 90.00 but does not face the sun. With the components rounded up to 0.707107
  // the dot product is about 1.0000003, and it has to be limited to 1 because acos gives no number
  // beyond that.
  const struct {
    const char* name;
    Vector3d normal;
    double alt, azi;
    const char* angle;
    bool facing;
  } cases[] = {
      {"south facade, sun in the south", {0, -1, 0}, 30 * DEG, 0.0, "30.00", true},
      {"north facade, sun behind", {0, 1, 0}, 30 * DEG, 0.0, "150.00", false},
      {"normal opposite to the sun", {0, std::cos(30 * DEG), -std::sin(30 * DEG)}, 30 * DEG, 0.0, "180.00", false},
      {"grazing sun", {1, 0, 0}, 40 * DEG, 0.0, "90.00", true},
      {"just behind the plane", {0, std::cos(tilt), std::sin(tilt)}, 30 * DEG, 0.0, "90.00", false},
      {"dot product just above 1", {0, -0.707107, 0.707107}, 45 * DEG, 0.0, "0.00", true},
      {"normal that is no number", {NAN, 0, 1}, 45 * DEG, 0.0, "180.00", false},
  };
  for (const auto& c : cases) {
    SurfaceValues surface;
    surface.norm_vect = c.normal;
    const Incidence inc = incidence(c.alt, c.azi, surface);
    EXPECT_EQ(two_decimals(inc.angle), c.angle) << c.name;
    EXPECT_EQ(inc.facing, c.facing) << c.name;
  }
}

// The normal has only an x part and the sun vector's x is zero, so the dot product is exactly 0,
// and this boundary counts as facing.
TEST(SunGeometry, GrazingSunIsExactlyNinetyDegrees) {
  SurfaceValues surface = surface_with_normal({1, 0, 0});
  const Incidence inc = incidence(40 * DEG, 0.0, surface);
  EXPECT_EQ(inc.angle, 90.0);
  EXPECT_TRUE(inc.facing);
}

// Sun and normal swap altitudes and both give 15.00, so this component carries no sign, unlike the
// horizontal one.
TEST(SunGeometry, VerticalComponentIsTheAltitudeDifference) {
  const Vector3d at30(0, -std::cos(30 * DEG), std::sin(30 * DEG));
  const Vector3d at45(0, -std::cos(45 * DEG), std::sin(45 * DEG));
  EXPECT_EQ(two_decimals(incidence(30 * DEG, 0.0, surface_with_normal(at45)).angle_vert), "15.00");
  EXPECT_EQ(two_decimals(incidence(45 * DEG, 0.0, surface_with_normal(at30)).angle_vert), "15.00");
}

TEST(SunGeometry, HorizontalComponentIsTheFoldedAzimuthDifference) {
  // A facade facing south (azimuth 0) and a sun at azimuth 200 degrees: 200 folds to -160.
  const Incidence inc = incidence(10 * DEG, 200 * DEG, surface_with_normal({0, -1, 0}));
  EXPECT_NEAR(inc.angle_horz, -160.0, 1e-9);
  // The same facade and a sun at azimuth -30 degrees.
  EXPECT_NEAR(incidence(10 * DEG, -30 * DEG, surface_with_normal({0, -1, 0})).angle_horz, -30.0, 1e-9);
}

// ---------------------------------------------------------------------------------------------
// Sensor file

TEST(SensorFile, ReadsRowsBelowTheHeader) {
  TempDir dir;
  // Comment lines, blank lines and text behind a '#' are skipped, and CRLF endings are accepted.
  // The count comes from the two rows left, and the normal from the last three columns.
  write_file(dir / "roof_sensors.pts",
             "# corners 0 0 0\r\n"
             "#sensors 2\r\n"
             "\r\n"
             "1.0 2.0 0.5 0.0 -1.0 0.0\r\n"
             "  3 4 0.5 0 -1 0  # trailing comment\r\n");
  const SurfaceValues surface = surface_values((dir / "roof_sensors.pts").string());
  ASSERT_EQ(surface.sensors.rows(), 2);
  ASSERT_EQ(surface.sensors.cols(), 6);
  EXPECT_EQ(surface.number_of_sensors, 2u);
  EXPECT_EQ(surface.sensors(1, 0), 3.0);
  EXPECT_EQ(surface.norm_vect, Vector3d(0, -1, 0));
  EXPECT_NEAR(surface.norm_alti, 0.0, 1e-15);
  EXPECT_NEAR(surface.norm_azi, 0.0, 1e-15);
}

TEST(SensorFile, OneRowIsStillAMatrix) {
  TempDir dir;
  write_file(dir / "s.pts", "0 0 0 0 0 1");
  const SurfaceValues surface = surface_values((dir / "s.pts").string());
  EXPECT_EQ(surface.sensors.rows(), 1);
  EXPECT_EQ(surface.number_of_sensors, 1u);
  EXPECT_NEAR(surface.norm_alti, PI / 2, 1e-15);
}

TEST(SensorFile, RefusesWhatIsNoSensorMatrix) {
  const struct {
    const char* name;
    std::string content;
    const char* message;
  } cases[] = {
      {"a word", "# h\n0 0 0 0 0 1\n0 abc 0 0 0 1\n", "line 3: 'abc' is not a number"},
      {"unequal rows", "0 0 0 0 0 1\n0 0 0 0 1\n", "line 2: 5 values where the rows before hold 6"},
      {"too few columns", "0 0 0\n1 1 1\n", "rows of 3 values"},
      {"header only", "# corners\n# sensors 0\n", "holds no sensor row"},
      {"empty", "", "holds no sensor row"},
      {"not UTF-8", "# caf\xe9\n0 0 0 0 0 1\n", "is not UTF-8 text: byte 0xe9 at offset 5"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "s.pts", c.content);
    try {
      surface_values((dir / "s.pts").string());
      ADD_FAILURE() << c.name << ": no error";
    } catch (const karvo::core::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(SensorFile, MissingFileIsAnOsError) {
  TempDir dir;
  EXPECT_THROW(surface_values((dir / "none.pts").string()), karvo::core::OSError);
}

// ---------------------------------------------------------------------------------------------
// Ray and key texts

TEST(RayText, OriginAndDirectionFormats) {
  // Rounded as the C library rounds the binary value: 0.0105 lies just above the half.
  EXPECT_EQ(ray_origin(1.0, -2.34567, 0.0105), "1.000 -2.346 0.011 ");
  // The origin ends in a space and the direction in a line end, so the two joined make one line.
  EXPECT_EQ(ray_direction(sun_vector(45 * DEG, 0.0)), "-0.000000 -0.707107 0.707107\n");
  // The direction is written as given, not scaled to length 1, and a tiny negative value keeps its
  // sign.
  EXPECT_EQ(ray_direction(Vector3d(0.1234565, 1, -1e-7)), "0.123456 1.000000 -0.000000\n");
}

TEST(RayText, SensorMatrixAsTheCacheKeyHoldsIt) {
  SensorMatrix m(2, 6);
  m << 1.0, -0.5, 0.0, 123.456, 1e-7, 0.0, NAN, -NAN, INFINITY, -INFINITY, 2, 3;
  // Nineteen significant digits keep different doubles apart in the key, so 123.456 shows the
  // digits of its binary value. A NaN loses its sign while an infinity keeps it, so NAN and -NAN
  // give the same text.
  EXPECT_EQ(sensors_content(m),
            "1.000000000000000000e+00 -5.000000000000000000e-01 0.000000000000000000e+00 "
            "1.234560000000000031e+02 9.999999999999999547e-08 0.000000000000000000e+00\n"
            "nan nan inf -inf 2.000000000000000000e+00 3.000000000000000000e+00\n");
}

}  // namespace
