// The launcher's refusals before the run: sensor-layout sizes and the schedule of the
// schedule kinds, at their boundaries.
#include <gtest/gtest.h>

#include <limits>

#include "karvo/launcher/input_checks.hpp"
#include "karvo/launcher/launcher.hpp"

namespace karvo::launcher {
namespace {

Json with(Json grid, const char* key, const Json& value) {
  grid[key] = value;
  return grid;
}

TEST(InputChecks, GridSizes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Json regular = {{"name", "g"}, {"type", 1}, {"edge", 0.5}, {"gap", 1.0}};
  const Json density = {{"name", "d"}, {"type", 2}, {"edge", 0}, {"density", 4}, {"corner", true}, {"nine", false}};
  const struct {
    const char* what;
    Json grid;
    const char* refused;  // the entry named, or nullptr when the layout passes
  } cases[] = {
      {"regular", regular, nullptr},
      {"density with edge 0", density, nullptr},
      {"norm grid has no sizes", {{"name", "EN 12464-1"}, {"type", 3}}, nullptr},
      {"tiny gap", with(regular, "gap", 1e-3), nullptr},
      {"gap 0", with(regular, "gap", 0), "gap"},
      {"gap as text", with(regular, "gap", "1"), "gap"},
      {"gap true", with(regular, "gap", true), "gap"},
      {"gap NaN", with(regular, "gap", nan), "gap"},
      {"edge below 0", with(regular, "edge", -0.001), "edge"},
      {"edge null", with(density, "edge", nullptr), "edge"},
      {"density negative", with(density, "density", -1), "density"},
  };
  for (const auto& c : cases) {
    try {
      check_grid_sizes(c.grid, "surfaces[3].grid", "roof");
      EXPECT_EQ(c.refused, nullptr) << c.what << ": passed";
    } catch (const BadInput& e) {
      ASSERT_NE(c.refused, nullptr) << c.what << ": " << e.what();
      EXPECT_EQ(
          std::string(e.what()).rfind(std::string("surfaces[3].grid.") + c.refused + " of the surface \"roof\"", 0), 0u)
          << c.what << ": " << e.what();
    }
  }
}

TEST(InputChecks, ScheduleOfTheScheduleKinds) {
  const Json row = {6, 1, 8, 31, 8, 0, 18, 0};
  const struct {
    const char* code;
    Json pref;
    bool refused;
  } cases[] = {
      {"SECOM", {{"complex_period", {row}}}, false},
      {"SECLEARCOM", {{"complex_period", {row, row}}}, false},
      {"SE", Json::object(), false},
      {"SECOM", Json::object(), true},
      {"SECLEARCOM", {{"complex_period", Json::array()}}, true},
      {"WACOM", {{"complex_period", nullptr}}, true},
      {"WRFCOM", {{"complex_period", {{6, 1, 8, 31, 8, 0, 18}}}}, true},
      {"SECOM", {{"complex_period", {{6, 1, 8, 31, 8, 0, 18.0, 0}}}}, true},
      {"SECOM", {{"complex_period", row}}, true},
  };
  for (const auto& c : cases) {
    bool refused = false;
    try {
      check_schedule(c.code, c.pref);
    } catch (const BadInput& e) {
      refused = true;
      EXPECT_NE(std::string(e.what()).find("the preference complex_period must be a list of rows"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(refused, c.refused) << c.code << " " << c.pref.dump();
  }
}

}  // namespace
}  // namespace karvo::launcher
