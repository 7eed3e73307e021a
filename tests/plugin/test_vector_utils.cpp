/*
 * Tests the plugin's vector functions on small cases worked out by hand: lengths, unit vectors,
 * polygon normals, signs and the two angles of a direction. Most checks allow only rounding error,
 * and integer vectors are used beside real ones where lengths are taken. The last test feeds
 * directions built from known angles back through altitude_azimuth, which ties its convention to
 * the one used for the sun.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/plugin/vector_utils.hpp"

namespace karvo::plugin {
namespace {

using Eigen::MatrixX3d;
using Eigen::Vector2d;
using Eigen::Vector3d;
using Vector2i64 = Eigen::Matrix<std::int64_t, 2, 1>;
constexpr double kPi = std::numbers::pi;

// Gives one corner per row, in the order of the list, since that order decides which way a normal
// points.
MatrixX3d corners(const std::vector<Vector3d>& rows) {
  MatrixX3d m(static_cast<Eigen::Index>(rows.size()), 3);
  for (std::size_t i = 0; i < rows.size(); ++i) m.row(static_cast<Eigen::Index>(i)) = rows[i].transpose();
  return m;
}

TEST(VectorUtils, NormAndDistanceOfRealAndIntegerVectors) {
  EXPECT_DOUBLE_EQ(norm(Vector2d(3, 4)), 5.0);
  EXPECT_DOUBLE_EQ(norm(Vector3d(1, 2, -2)), 3.0);
  // The squares, 9e12 and 1.6e13, need 64-bit integers; 32 bits would overflow.
  EXPECT_DOUBLE_EQ(norm(Vector2i64(3000000, -4000000)), 5000000.0);
  EXPECT_DOUBLE_EQ(distance(Vector2d(1, 1), Vector2d(4, 5)), 5.0);
  EXPECT_DOUBLE_EQ(get_distance(Vector2i64(0, 0), Vector2i64(3000000, 4000000)) / 1000000, 5.0);
}

TEST(VectorUtils, NormalizeKeepsDimensionAndArgument) {
  const Vector2i64 w(3000000, 4000000);
  // An integer vector gives a real unit vector: held as integers, 0.6 and 0.8 would both become 0.
  const Vector2d unit = normalize(w);
  EXPECT_DOUBLE_EQ(unit.x(), 0.6);
  EXPECT_DOUBLE_EQ(unit.y(), 0.8);
  EXPECT_EQ(w, Vector2i64(3000000, 4000000));

  const Vector3d v(0, 0, -2);
  EXPECT_EQ(normalize(v), Vector3d(0, 0, -1));
  EXPECT_EQ(v, Vector3d(0, 0, -2));
  // The zero vector (two equal consecutive corners) has no direction and stays zero.
  EXPECT_EQ(normalize(Vector2d(0, 0)), Vector2d(0, 0));
}

// The normal follows the right-hand rule: corners that run counter-clockwise for a viewer have
// their normal pointing at that viewer, and reversing the order flips it.
TEST(VectorUtils, NormalFollowsTheCornerOrder) {
  struct Case {
    const char* name;
    MatrixX3d points;
    Vector3d expected;
  };
  // The concave ring catches a normal taken at one corner alone: at its first corner the ring
  // turns clockwise, which would give (0, 0, -1), though the ring as a whole runs
  // counter-clockwise. The roof rises 3e6 over a depth of 3e6, a slope of 45 degrees, so its
  // normal has two parts of size sqrt(0.5).
  const std::vector<Case> cases = {
      {"counter-clockwise seen from above", corners({{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}}), {0, 0, 1}},
      {"clockwise seen from above", corners({{0, 0, 0}, {0, 3, 0}, {4, 3, 0}, {4, 0, 0}}), {0, 0, -1}},
      {"vertical wall facing south", corners({{2, 5, 1}, {6, 5, 1}, {6, 5, 4}, {2, 5, 4}}), {0, -1, 0}},
      {"concave ring whose first corner is a reflex corner",
       corners({{2, 2, 0}, {2, 4, 0}, {0, 4, 0}, {0, 0, 0}, {4, 0, 0}, {4, 2, 0}}),
       {0, 0, 1}},
      {"outer ring joined to its hole",
       corners({{3.266661, 0.415941, 0.11},
                {3.266661, 2.345941, 0.11},
                {0.346661, 2.345941, 0.11},
                {0.346661, 0.415941, 0.11},
                {1.070665, 0.940253, 0.11},
                {2.440665, 0.940253, 0.11},
                {2.440665, 1.530253, 0.11},
                {1.070665, 1.530253, 0.11},
                {1.070665, 0.940253, 0.11},
                {0.346661, 0.415941, 0.11}}),
       {0, 0, 1}},
      {"tilted roof in micrometres far from the origin",
       corners({{1e10, 2e10, 3e9},
                {1e10 + 4e6, 2e10, 3e9},
                {1e10 + 4e6, 2e10 + 3e6, 3e9 + 3e6},
                {1e10, 2e10 + 3e6, 3e9 + 3e6}}),
       {0, -std::sqrt(0.5), std::sqrt(0.5)}},
  };
  for (const Case& c : cases) {
    const Vector3d n = get_normal(c.points);
    // The length of the difference covers all three components in one check.
    EXPECT_NEAR((n - c.expected).norm(), 0.0, 1e-12) << c.name << ": " << n.transpose();
  }
}

// Two corners, corners on one line and equal corners span no plane. They raise an error, whereas
// normalize returns a zero vector for zero input.
TEST(VectorUtils, NormalRefusesDegenerateCorners) {
  EXPECT_THROW(normal(corners({{0, 0, 0}, {1, 0, 0}})), core::ValueError);
  EXPECT_THROW(normal(corners({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}})), core::ValueError);
  EXPECT_THROW(normal(corners({{1, 2, 3}, {1, 2, 3}, {1, 2, 3}})), core::ValueError);
}

// The values of size 1e-300 show that no band around zero counts as zero.
TEST(VectorUtils, Sign) {
  const std::vector<std::pair<double, double>> cases = {{-2.5, -1.0},  {-1e-300, -1.0}, {3.0, 1.0},
                                                        {1e-300, 1.0}, {0.0, 0.0},      {-0.0, 0.0}};
  for (const auto& [x, expected] : cases) EXPECT_EQ(sign(x), expected) << x;
}

// Azimuth is 0 at south, positive towards west and negative towards east. For (1, -1, sqrt(2)) the
// horizontal length is sqrt(2), equal to the height, so the altitude is pi/4; the direction lies
// halfway from south to east, so the azimuth is -pi/4.
TEST(VectorUtils, AltitudeAzimuthOfPrincipalDirections) {
  struct Case {
    Vector3d v;
    double altitude;
    double azimuth;
  };
  const std::vector<Case> cases = {
      {{0, -1, 0}, 0.0, 0.0},                        // south
      {{0, -2, 0}, 0.0, 0.0},                        // any length
      {{-1, 0, 0}, 0.0, kPi / 2},                    // west
      {{1, 0, 0}, 0.0, -kPi / 2},                    // east
      {{1, -1, std::sqrt(2.0)}, kPi / 4, -kPi / 4},  // up towards south-east
      {{0, 0, 3}, kPi / 2, 0.0},                     // zenith: azimuth 0
      {{0, 0, -1}, -kPi / 2, 0.0},                   // nadir
  };
  for (const Case& c : cases) {
    // The altitude comes first in the pair, the azimuth second.
    const auto [altitude, azimuth] = altitude_azimuth(c.v);
    EXPECT_NEAR(altitude, c.altitude, 1e-15) << c.v.transpose();
    EXPECT_NEAR(azimuth, c.azimuth, 1e-15) << c.v.transpose();
  }
  // North is at the end of the azimuth range.
  EXPECT_NEAR(std::abs(altitude_azimuth(Vector3d(0, 1, 0)).second), kPi, 1e-15);
  // Without a length there is no direction to measure, so the zero vector is refused; straight up
  // and straight down are accepted with azimuth 0.
  EXPECT_THROW(altitude_azimuth(Vector3d(0, 0, 0)), core::ValueError);
}

TEST(VectorUtils, AltitudeAzimuthInvertsTheSunVector) {
  // The sun-exposure geometry turns a sun position into the direction
  // (-cos(alt) sin(azi), -cos(alt) cos(azi), sin(alt)); a surface normal must come back in
  // the same convention so that the two angles can be subtracted.
  for (const double alt : {-1.2, -0.3, 0.0, 0.4, 1.1, 1.5}) {
    // The angles stay inside -pi/2 to pi/2 for altitude and -pi to pi for azimuth, because beyond
    // these the same direction has another pair of angles and would not come back unchanged.
    for (const double azi : {-3.0, -kPi / 2, -0.7, 0.0, 0.2, kPi / 2, 2.9}) {
      // With altitude 0 and azimuth pi/2 this gives (-1, 0, 0), the west of the table above.
      const Vector3d v(-std::cos(alt) * std::sin(azi), -std::cos(alt) * std::cos(azi), std::sin(alt));
      const auto [altitude, azimuth] = altitude_azimuth(v);
      EXPECT_NEAR(altitude, alt, 1e-14) << alt << " " << azi;
      EXPECT_NEAR(azimuth, azi, 1e-14) << alt << " " << azi;
    }
  }
}

}  // namespace
}  // namespace karvo::plugin
