// The sensor count that a surface's layout gives about, from its area in three dimensions less
// its holes, and the preference that bounds it.
#include <gtest/gtest.h>

#include "karvo/launcher/input_checks.hpp"
#include "karvo/launcher/launcher.hpp"

namespace karvo::launcher {
namespace {

// Corners are whole micrometres, while gaps and densities are given in metres, so the estimate has
// to convert.
constexpr std::int64_t M = 1000000;  // micrometres

Json record(Json outer, Json grid, Json holes = Json::array()) {
  return Json{{"name", "s"}, {"outer", std::move(outer)}, {"holes", std::move(holes)}, {"grid", std::move(grid)}};
}

// The square lies flat at height 0 and starts at `x0` in both directions: `square(M / 2, M)` runs
// from 0.5 m to 1.5 m.
Json square(std::int64_t x0, std::int64_t side) {
  return Json::array({{x0, x0, 0}, {x0 + side, x0, 0}, {x0 + side, x0 + side, 0}, {x0, x0 + side, 0}});
}

TEST(SensorEstimate, FromAreaAndSpacing) {
  const Json gap_half = {{"name", "g"}, {"type", 1}, {"edge", 0}, {"gap", 0.5}};
  const Json gap_one = {{"name", "g"}, {"type", 1}, {"edge", 0}, {"gap", 1.0}};
  // Every corner has the same second coordinate, so the area seen from above is zero; only an area
  // taken in three dimensions gives 12 m².
  const Json wall = Json::array({{0, 5 * M, 0}, {4 * M, 5 * M, 0}, {4 * M, 5 * M, 3 * M}, {0, 5 * M, 3 * M}});
  struct Case {
    const char* name;
    Json record;
    double sensors;
  };
  // With a gap the count is the area over the gap squared: 4 m² / 0.25 m² = 16. With a density it
  // is a product: 4 × 2.5 = 10. The hole leaves 4 − 1 = 3 m².
  const std::vector<Case> cases = {
      {"ground, gap 0.5 m", record(square(0, 2 * M), gap_half), 16},
      {"wall of 4 m x 3 m", record(wall, gap_one), 12},
      {"a hole of 1 m² left out", record(square(0, 2 * M), gap_one, Json::array({square(M / 2, M)})), 3},
      {"density 2.5 per m²", record(square(0, 2 * M), {{"name", "d"}, {"type", 2}, {"edge", 0}, {"density", 2.5}}), 10},
      {"EN 12464-1 on 10 m x 10 m: 1 m steps", record(square(0, 10 * M), {{"name", "EN 12464-1"}, {"type", 3}}), 100},
  };
  for (const Case& c : cases) EXPECT_NEAR(estimated_sensors(c.record), c.sensors, 1e-9) << c.name;
}

TEST(SensorEstimate, ThePreferenceBoundsEachSurface) {
  // This surface is estimated at 16 sensors, so 16 is the highest refusable count that still
  // passes and 15 the first limit that refuses it.
  const Json records = Json::array({record(square(0, 2 * M), {{"name", "g"}, {"type", 1}, {"edge", 0}, {"gap", 0.5}})});
  EXPECT_NO_THROW(check_sensor_estimates(records, Json{{"max_surface_sensors", 16}}));
  EXPECT_THROW(check_sensor_estimates(records, Json{{"max_surface_sensors", 15}}), BadInput);
  // Without the preference there is nothing to refuse; a preference that is present but null is an
  // error below.
  EXPECT_NO_THROW(check_sensor_estimates(records, Json::object()));
  for (const Json& limit : {Json(0), Json(-1), Json("many"), Json(nullptr), Json(true)})
    EXPECT_THROW(check_sensor_estimates(records, Json{{"max_surface_sensors", limit}}), BadInput) << limit.dump();
}

}  // namespace
}  // namespace karvo::launcher
