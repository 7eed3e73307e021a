// The launcher's refusals before the run: sensor-layout sizes, the schedule of the schedule
// kinds, the scale's dates and time step, the time zone and surface names, at their boundaries.
#include <gtest/gtest.h>

#include <limits>

#include "karvo/launcher/input_checks.hpp"
#include "karvo/launcher/launcher.hpp"

namespace karvo::launcher {
namespace {

// The grid is taken by value, so the change lands in a copy and the shared layouts in the test
// stay valid for the cases that follow. An existing key is overwritten, an unknown one added.
Json with(Json grid, const char* key, const Json& value) {
  grid[key] = value;
  return grid;
}

// The sizes read depend on the type: edge and gap for type 1, edge and density for type 2, none
// for type 3. A gap must be above 0, whereas the edge of a density layout may be exactly 0. Texts,
// booleans and null are refused even where they could be converted to a number.
TEST(InputChecks, GridSizes) {
  // NaN compares false with every number, so a check written as "refuse if gap <= 0" would let it
  // through; the case below keeps the check from being simplified to that.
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
      // Reached only when nothing was thrown, so a case that names an entry fails here.
      EXPECT_EQ(c.refused, nullptr) << c.what << ": passed";
    } catch (const BadInput& e) {
      // The assertion has to end the test when the layout should have passed, because the next
      // statement appends c.refused to a string and a null pointer is not allowed there.
      ASSERT_NE(c.refused, nullptr) << c.what << ": " << e.what();
      // rfind with position 0 can match only at the start, so a result of 0 means the message
      // begins with this text, for example surfaces[3].grid.gap of the surface "roof". What
      // follows it is left open.
      EXPECT_EQ(
          std::string(e.what()).rfind(std::string("surfaces[3].grid.") + c.refused + " of the surface \"roof\"", 0), 0u)
          << c.what << ": " << e.what();
    }
  }
}

// Only the codes ending in COM need the schedule here; SE passes without one. It must be a
// non-empty list of rows of 8 integers each. The refused cases lack the key, hold an empty list or
// null, have 7 numbers in a row, a real 18.0 among the integers, or a single row not wrapped in a
// list.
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
    // The flag is reset for each case and compared after the try block, so one assertion covers
    // both a refusal that did not come and one that was not expected.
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

// The values at the edges of the checks of the scale's dates, the clear-sky time step, the time
// zone and the surface names: what a real project holds passes.
TEST(InputChecks, DatesTimeStepsTimeZonesAndNamesAtTheirEdges) {
  // The base description is meant to pass, and one entry is replaced or added per case, so a
  // refusal can be traced to that entry. Surfaces are a list, so there the key goes into the first
  // element. The section is turned into a string for the comparison because == on two char
  // pointers would compare addresses.
  const auto project = [](const char* code, const char* section, const char* key, const Json& value) {
    Json d = {{"calculation_code", code},
              {"project", {{"tz", 60}}},
              {"scale", {{"season", "period"}}},
              {"surfaces", {{{"name", "floor"}}}}};
    if (std::string(section) == "surfaces")
      d["surfaces"][0][key] = value;
    else
      d[section][key] = value;
    return d;
  };
  // Dates are five integers: year, month, day, hour, minute. They are checked against the
  // calendar, so 29 February passes in 2020 and not in 2017. A time step is laxer: "15" and 30.0
  // pass, 45 does not. Time zones are whole minutes, 5 * 60 + 45 = 345 and -(3 * 60 + 30) = -210.
  // Several accepted cases hold odd values in entries the code does not read, so the checks must
  // stay tied to the code. For names, the neighbours U+00A0 and U+2027 mark where the refused
  // characters end.
  const struct {
    const char* what;
    Json description;
    bool refused;
  } cases[] = {
      {"29 February of a leap year", project("SE", "scale", "start_date", {2020, 2, 29, 0, 0}), false},
      {"29 February of 2017", project("SE", "scale", "end_date", {2017, 2, 29, 0, 0}), true},
      {"23:59", project("SEHR", "scale", "end_date", {2017, 6, 1, 23, 59}), false},
      {"minute 60", project("SEHR", "scale", "end_date", {2017, 6, 1, 23, 60}), true},
      {"year 0", project("DA", "scale", "start_date", {0, 6, 1, 0, 0}), true},
      {"a real element", project("SE", "scale", "start_date", {2017, 2, 3.0, 0, 0}), true},
      {"six numbers", project("SE", "scale", "start_date", {2017, 6, 1, 0, 0, 0}), true},
      {"four numbers", project("SE", "scale", "start_date", {2017, 6, 1, 0}), true},
      {"an entry of another kind, left to loading", project("SE", "scale", "start_date", "June"), false},
      {"a season's dates are not read", project("SE", "scale", "season", "summer"), false},
      {"a window of a whole-day code is not read", project("SE", "scale", "start_hour", {2017, 1, 1, 25, 0}), false},
      {"a window's date part", project("WAOCC", "scale", "end_hour", {2017, 2, 30, 18, 0}), true},
      {"time step 15 as a text", project("SECLEAR", "scale", "time_step", "15"), false},
      {"time step 30.0", project("SECLEARHR", "scale", "time_step", 30.0), false},
      {"time step 45", project("SECLEARCOM", "scale", "time_step", 45), true},
      {"time step null", project("SECLEAROCC", "scale", "time_step", nullptr), true},
      {"a time step that sun exposure on weather does not read", project("SE", "scale", "time_step", 7), false},
      {"time zone UTC+5:45", project("SE", "project", "tz", 345), false},
      {"time zone UTC-3:30", project("SE", "project", "tz", -210), false},
      {"time zone 0", project("DF", "project", "tz", 0), false},
      {"time zone false", project("SE", "project", "tz", false), true},
      {"time zone null", project("SE", "project", "tz", nullptr), true},
      {"time zone a text", project("SE", "project", "tz", "60"), true},
      {"time zone null in the sky view factor", project("SVF", "project", "tz", nullptr), false},
      {"time zone true", project("SE", "project", "tz", true), true},
      {"time zone 90.5", project("ILL", "project", "tz", 90.5), true},
      {"the sky view factor reads no time zone", project("SVF", "project", "tz", 1), false},
      {"letters beyond ASCII", project("SE", "surfaces", "name", "façade sud–est"), false},
      {"DEL", project("SE", "surfaces", "name", "a\x7f"), true},
      {"next line U+0085", project("SE", "surfaces", "name", "a\u0085b"), true},
      {"U+009F", project("SE", "surfaces", "name", "a\u009f"), true},
      {"U+00A0", project("SE", "surfaces", "name", "a\u00a0b"), false},
      {"paragraph separator", project("SE", "surfaces", "name", "a\u2029"), true},
      {"U+2027", project("SE", "surfaces", "name", "a\u2027b"), false},
  };
  for (const auto& c : cases) {
    try {
      check_project_entries(c.description);
      // A BadInput thrown by the check skips this line, so each case meets exactly one of the two
      // expectations.
      EXPECT_FALSE(c.refused) << c.what << ": passed";
    } catch (const BadInput& e) {
      EXPECT_TRUE(c.refused) << c.what << ": " << e.what();
    }
  }
  // Names made only of dots and blanks name a folder or no file of their own.
  for (const char* name : {".", "..", " . . ", " "})
    EXPECT_THROW(check_project_entries(project("SE", "surfaces", "name", name)), BadInput) << name;
  // A single letter beside the dots and blanks is enough for a name to pass, wherever it stands.
  for (const char* name : {".a", "a..", ". a"})
    EXPECT_NO_THROW(check_project_entries(project("SE", "surfaces", "name", name))) << name;
}

// Surfaces are refused only when two of their files, as the code's calculation names them in
// tmp, would be one file; a name that merely begins another's is none.
TEST(InputChecks, SurfacesWhoseFilesWouldBeOne) {
  // The names are Json values and not strings so that a case can also pass null or a number.
  const auto project = [](const char* code, const std::vector<Json>& names) {
    Json d = {{"calculation_code", code}, {"surfaces", Json::array()}};
    for (const Json& name : names) d["surfaces"].push_back({{"name", name}});
    return d;
  };
  // ILL writes both <name>.hdr and <name>_report.hdr, so "g" and "g_report" meet in g_report.hdr.
  // The message lists the surfaces in the order of their indexes, which is why the two patterns
  // change places when the longer name comes first. The surface "x" between the two shows that
  // pairs are compared beyond direct neighbours.
  const struct {
    const char* what;
    Json description;
    const char* refusal;  // a part of the message; nullptr: accepted
  } cases[] = {
      {"ILL: a name and the name with _report", project("ILL", {"courtyard_ground", "courtyard_ground_report"}),
       "surfaces[0].name \"courtyard_ground\" and surfaces[1].name \"courtyard_ground_report\" name the same file: "
       "ILL calculates into tmp/courtyard_ground_report.hdr, which is \"<name>_report.hdr\" of the one and "
       "\"<name>.hdr\" of the other"},
      {"ILL: the longer name first", project("ILL", {"a b_report", "x", "a b"}),
       "surfaces[0].name \"a b_report\" and surfaces[2].name \"a b\" name the same file: ILL calculates into "
       "tmp/a b_report.hdr, which is \"<name>.hdr\" of the one and \"<name>_report.hdr\" of the other"},
      {"ILL: a mere prefix", project("ILL", {"courtyard_ground", "courtyard_ground_repor", "courtyard_ground_reports"}),
       nullptr},
      {"SE writes no <name>.hdr", project("SE", {"courtyard_ground", "courtyard_ground_report"}), nullptr},
      {"DF, SVF, DA, WA and WRF alike", project("WRF", {"g", "g_report", "g_watt", "g_watt_irr", "g_DC"}), nullptr},
      {"a name twice is left to the surface records", project("ILL", {"g", "g"}), nullptr},
      {"names that are no texts are left to the surface records", project("ILL", {Json(), 3, "g_report"}), nullptr},
      {"no calculation of the code", project("XYZ", {"g", "g_report"}), nullptr},
  };
  for (const auto& c : cases) {
    // An empty message stands for "accepted", as only the handler below fills it.
    std::string message;
    try {
      check_surface_file_collisions(c.description);
    } catch (const BadInput& e) {
      message = e.what();
    }
    if (c.refusal == nullptr)
      EXPECT_EQ(message, "") << c.what;
    else
      EXPECT_NE(message.find(c.refusal), std::string::npos) << c.what << "\n" << message;
  }
}

TEST(TextureSettings, RefusedBeforeTheRun) {
  // Each description is meant to break one rule: an interval needs both ends as numbers, px_meter
  // must be above 0, rbf_max_sensors must be a whole number from 0 up, smoothing takes three
  // numbers, and a palette entry needs more than its value. The image format is refused here for
  // SE because of its path.
  const std::vector<Json> bad = {
      {{"project", {{"interval", {{"maxi", 10}}}}}},
      {{"project", {{"interval", {{"maxi", "10"}, {"mini", 0}}}}}},
      {{"pref", {{"px_meter", 0}}}},
      {{"pref", {{"rbf_max_sensors", "4000"}}}},
      {{"pref", {{"rbf_max_sensors", -1}}}},
      {{"pref", {{"rbf_max_sensors", 2.5}}}},
      {{"pref", {{"smoothing", {1, 1}}}}},
      {{"pref", {{"smoothing", {1, "x", 1}}}}},
      {{"palette", {{"palette", {{{"value", 1}}}}}}},
      {{"calculation_code", "SE"}, {"pref", {{"image_format", "../x"}}}},
  };
  for (const Json& description : bad) EXPECT_THROW(check_texture_settings(description), BadInput) << description.dump();
  // The counterpart of the list above, with values that pass: 0 is allowed for rbf_max_sensors,
  // and a palette section may be empty.
  EXPECT_NO_THROW(
      check_texture_settings(Json{{"project", {{"interval", {{"maxi", 10}, {"mini", 0}}}}},
                                  {"pref", {{"px_meter", 5}, {"smoothing", {3, 2, 5}}, {"rbf_max_sensors", 0}}},
                                  {"palette", Json::object()}}));
  // The same image format that SE is refused for passes with ILL, so this check depends on the
  // code. The description has no project or palette section, which shows that both may be left
  // out.
  EXPECT_NO_THROW(check_texture_settings(Json{{"calculation_code", "ILL"}, {"pref", {{"image_format", "../x"}}}}));
}

}  // namespace
}  // namespace karvo::launcher
