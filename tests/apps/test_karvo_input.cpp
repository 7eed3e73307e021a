// What `karvo run` tells a person at the terminal: input refused before any work (exit code 2,
// the line names the entry and its value), the cause of each failed surface under
// "Run failed", a run left without sensors and one that cannot write its own files (exit code 1).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "karvo/core/process.hpp"
#include "support/fake_radiance.hpp"
#include "support/launcher_project.hpp"
#include "support/processes.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;

namespace {

// Exit code, standard error and the seconds the run took.
struct Outcome {
  // No exit status of a program is negative, so an Outcome that was never filled in cannot pass
  // for a finished run.
  int code = -1;
  std::string err;
  double seconds = 0;
};

// The first `count` lines of the fixture weather file, then `extra`.
std::string weather_head(std::size_t count, const std::string& extra = "") {
  std::istringstream in(karvo::testing::read_file(karvo::testing::fixture("weather/mannheim.epw")));
  std::string text;
  std::string line;
  for (std::size_t i = 0; i < count && std::getline(in, line); ++i) text += line + "\n";
  return text + extra;
}

// The fixture weather file with its lines changed: `change` gets the lines (line n at n - 1).
std::string weather_with(const std::function<void(std::vector<std::string>&)>& change) {
  std::istringstream in(karvo::testing::read_file(karvo::testing::fixture("weather/mannheim.epw")));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The vector is changed in place and joined afterwards, so `change` may replace, insert, erase
  // or swap lines; each line gets its line break back here and must not bring one.
  change(lines);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The line of 18 June at `hour` in the fixture weather file.
constexpr std::size_t JUNE_18 = 8 + 168 * 24;
std::size_t june_18(int hour) { return JUNE_18 + static_cast<std::size_t>(hour); }

// The fixture weather file with field `field` of line `number` (18 June, 12 h) set to `text`.
std::string weather_field(std::size_t field, const std::string& text, std::size_t number = june_18(12)) {
  // The field, text and number are captured by value; the lines come by reference, so the edit of
  // `line` below reaches the vector that weather_with joins.
  return weather_with([=](std::vector<std::string>& lines) {
    std::string& line = lines.at(number - 1);
    std::vector<std::string> fields;
    // The stream holds a copy of the line, which is why `line` can be cleared and rebuilt further
    // down.
    std::stringstream row(line);
    for (std::string f; std::getline(row, f, ',');) fields.push_back(f);
    // Fields count from 0, as in the messages the tests expect: 2 is the day, 3 the hour, 14 the
    // direct and 15 the diffuse radiation. A field the row does not have throws here instead of
    // leaving the row unchanged.
    fields.at(field) = text;
    line.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + fields[i];
  });
}

// A square ground surface of `side` micrometres with a regular grid of `gap` metres.
Json ground(const std::string& name, std::int64_t side, double gap = 1.0) {
  // The two lengths have different units: side 2000000 is 2 m, so the surface has 4 m² and a gap
  // of 1.0 m gives about 4 sensors. The corners start at the origin and go round counterclockwise
  // at height 0.
  return Json{{"name", name},
              {"outer", Json::array({{0, 0, 0}, {side, 0, 0}, {side, side, 0}, {0, side, 0}})},
              {"grid", {{"name", "grid"}, {"type", 1}, {"edge", 0.5}, {"gap", gap}}}};
}

// Shared set-up of the tests that start the launcher as a real process. GoogleTest makes a new
// object for each test, so the folder and the fake Radiance with its recorded calls are fresh per
// test, while the cases of a table inside one test share both. A case therefore takes a project
// folder of its own through project(), and run() or karvo() hands back what a person at the
// terminal would see.
class KarvoInput : public ::testing::Test {
 protected:
  // The tiny project, changed, in a folder of its own; `weather` replaces its weather file.
  fs::path project(const std::string& name, const std::function<void(Json&)>& change,
                   const std::optional<std::string>& weather = std::nullopt) {
    // The change starts from a newly made tiny project, so nothing one case sets reaches the next.
    Json description = karvo::testing::tiny_project();
    change(description);
    fs::create_directories(dir / name);
    fs::path file = karvo::testing::write_project(dir / name, description);
    // This comes after write_project so that the given text is what remains in weather.epw. The
    // test is for presence, not content: an empty string still replaces the file, which the case
    // of the empty weather file relies on.
    if (weather) karvo::testing::write_file(dir / name / "weather.epw", *weather);
    return file;
  }

  // Runs the launcher to its end and returns what it left. Arguments are passed as a list, so a
  // path with blanks needs no quoting.
  Outcome karvo(std::vector<std::string> args) const {
    karvo::core::RunOptions options;
    options.inherit_env = true;
    // The search path is the fake's program folder alone, so a Radiance installed on the machine
    // is not picked up by name.
    options.env["PATH"] = fake.bin().string();
    // The steady clock does not jump when the system time is set, so the duration stays usable for
    // the bound on a hanging run.
    const auto start = std::chrono::steady_clock::now();
    karvo::core::RunResult result = karvo::core::run({KARVO_CLI, std::move(args)}, options);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // One command was given, so its exit code and standard error are the entries at index 0.
    return {result.exit_codes.at(0), result.err.at(0), took.count()};
  }

  // All runs of one test use the same top folder, where the tests then look for log.txt and the
  // reports. What an earlier run of the test left there is still present for the next.
  Outcome run(const fs::path& file) const {
    return karvo({"run", file.string(), "--radiance", fake.root().string(), "--tmp", (dir / "top").string(),
                  "--threads", "2", "--quiet"});
  }

  karvo::testing::TempDir dir;
  karvo::testing::FakeRadiance fake;
};

// Each row changes the tiny project or its weather file in one respect and expects exit code 2
// with a message that names the entry. The rows share one fake, whose journal is checked once
// after the loop.
TEST_F(KarvoInput, RefusedBeforeTheRunWithTheEntryNamed) {
  // The programs get usable answers although none may be called: an input accepted by mistake then
  // runs on and shows by its exit code and in the journal, rather than failing for lack of an
  // answer.
  fake.on("oconv").any_call().stdout_text("fake octree\n");
  fake.on("rtrace").any_call().line_per_input("1\t1\t1\t");
  // These helpers return the change for a row. They keep the character pointer itself, which is
  // sound for the string literals passed here since literals live as long as the program.
  const auto code = [](const char* c) { return [c](Json& d) { d["calculation_code"] = c; }; };
  const auto autonomy = [](const char* type, Json pref) {
    return [type, pref](Json& d) {
      d["calculation_code"] = "DA";
      // The pair 3000 over 300 is set for UDI as well, yet that row expects the message about the
      // preferences 2500 and 100: the thresholds that count depend on da_type.
      d["calculation"] = {{"da_type", type}, {"illum_low", 3000}, {"illum_high", 300}};
      d["pref"] = pref;
    };
  };
  const auto albedo = [](Json value) {
    return [value](Json& d) {
      d["calculation_code"] = "DF";
      d["project"]["ground_albedo"] = value;
    };
  };
  const auto schedule = [](Json rows) {
    return [rows](Json& d) {
      d["calculation_code"] = "SECOM";
      // A row holds start month and day, end month and day, then start hour and minute, end hour
      // and minute. [6, 1, 8, 31, 17, 0, 8, 0] is 1 June to 31 August from 17:00 to 08:00: its
      // numbers are in range, but it selects no time step.
      d["pref"] = {{"complex_period", rows}};
    };
  };
  const auto scale = [](const char* code, const char* key, Json value) {
    return [code, key, value](Json& d) {
      d["calculation_code"] = code;
      // One entry of the scale section is set and the others stay as the tiny project has them, so
      // the message can be about this entry alone.
      d["scale"][key] = value;
    };
  };
  const auto picture = [](Json path) { return [path](Json& d) { d["compose"] = {{"input_img", path}}; }; };
  // The change is made to the first surface, hence the index in surfaces[0].name of the expected
  // messages.
  const auto surface_name = [](const char* name) { return [name](Json& d) { d["surfaces"][0]["name"] = name; }; };
  // The file lies beside the case folders, not in one, so its row passes the full path instead of
  // a name relative to the project file.
  karvo::testing::write_file(dir / "empty.png", "");
  // The last two members have defaults, so a row that keeps the fixture's weather and expects a
  // refusal gives just the name, the change and the message.
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string err;  // a part of the standard error
    std::optional<std::string> weather = std::nullopt;
    int code = 2;
  };
  // The expected texts are parts of the output. Those about files begin in the middle of a path,
  // as at "weather.epw'", because the folder before it differs from run to run. A row's place in
  // the list gives its folder name, so adding a row in the middle renumbers the folders after it.
  const std::vector<Case> cases = {
      {"CDA thresholds reversed", autonomy("CDA", Json::object()),
       "calculation.illum_low 3000 is above calculation.illum_high 300"},
      {"UDI thresholds reversed", autonomy("UDI", {{"udi_low_th", 2500}, {"udi_high_th", 100}}),
       "pref.udi_low_th 2500 is above pref.udi_high_th 100"},
      {"ground_albedo a text", albedo("x"), "project.ground_albedo must be a number from 0 to 1"},
      {"ground_albedo negative", albedo(-5),
       "project.ground_albedo must be a number from 0 to 1 (the share of light "
       "that the ground reflects), not -5."},
      {"schedule month 13", schedule({{13, 1, 8, 31, 8, 0, 18, 0}}),
       "pref.complex_period row 0 [13, 1, 8, 31, 8, 0, 18, 0]: the start month 13 is out of range (1 to 12)."},
      {"schedule 31 June", schedule({{6, 1, 8, 31, 8, 0, 18, 0}, {6, 1, 6, 31, 8, 0, 18, 0}}),
       "pref.complex_period row 1 [6, 1, 6, 31, 8, 0, 18, 0]: the end day 31 is out of range (1 to 30)."},
      {"schedule minute 60", schedule({{6, 1, 8, 31, 8, 60, 18, 0}}), "the start minute 60 is out of range (0 to 59)."},
      {"schedule that selects nothing", schedule({{6, 1, 8, 31, 17, 0, 8, 0}}),
       "the schedule of the preference complex_period selects no time step of the weather file"},
      {"daily window 17:00 to 08:00",
       [](Json& d) {
         d["calculation_code"] = "SEOCC";
         // The message takes 17:00 and 08:00 from these two entries and the days 06-18 from the
         // project's period, so the 1 January written in them plays no part in it.
         d["scale"]["start_hour"] = {2017, 1, 1, 17, 0};
         d["scale"]["end_hour"] = {2017, 1, 1, 8, 0};
       },
       "the daily window of scale.start_hour and scale.end_hour, 17:00 - 08:00 over 06-18 - 06-18"},
      {"occupancy outside the period",
       [](Json& d) {
         // All seven weekdays are occupied from 8 to 18, so it is the month alone that empties the
         // selection: January against a period on 18 June.
         Json profile = {{"months", {1}}};
         for (int day = 1; day <= 7; ++day)
           profile["day_" + std::to_string(day)] = {{"start_hour", 8}, {"end_hour", 18}};
         d["calculation_code"] = "DA";
         d["calculation"] = {{"da_type", "DA"}, {"illum_low", 300}, {"occupancy", {{"profile", profile}}}};
       },
       "the occupancy profile calculation.occupancy.profile (months [1], from start_hour to below end_hour of each "
       "weekday) selects no time step of the weather file"},
      {"period outside the weather file", code("SE"),
       "the period of the scale section, 06-18 - 06-18, selects no time step of the weather file",
       weather_head(8 + 24)},
      {"empty weather file", code("SE"), "weather.epw' is empty: its line 1 must be the LOCATION line", ""},
      {"weather file without data rows", code("SE"), "weather.epw' holds no data rows", weather_head(8)},
      {"unreadable weather row", code("SE"), "weather.epw line 10 field 3 (hour): 'noon' is no number",
       weather_head(9, "2005,1,1,noon,0,x,5.7,3.4,85,100220,0,0,323,0,0,0,0,0\n")},
      {"ILL palette without entries",
       [](Json& d) {
         d["calculation_code"] = "ILL";
         // The section and its list are present but empty, which is a different input from a
         // project without a palette.
         d["palette"] = {{"palette", Json::array()}};
       },
       "palette.palette must list at least one entry"},
      {"project section a list", [](Json& d) { d["project"] = Json::array({1}); },
       "The project section must be an object of entries"},
      {"scale section a text", [](Json& d) { d["scale"] = "year"; }, "The scale section must be an object"},
      {"no time zone", [](Json& d) { d["project"].erase("tz"); },
       "the project has no \"tz\" entry (time zone in minutes east of UTC"},
      {"time zone a text", [](Json& d) { d["project"]["tz"] = "CET"; },
       "project.tz must be the time zone in minutes east of UTC (a number such as 60), not \"CET\"."},
      {"clear-sky time step a text",
       [](Json& d) {
         d["calculation_code"] = "SECLEAR";
         // A text takes the place of the number here; the rows further down give numbers that are
         // refused, 7 and 7.5.
         d["scale"]["time_step"] = "often";
       },
       "scale.time_step must be a whole number of minutes"},
      {"sensor limit a text",
       [](Json& d) {
         d["pref"] = {{"max_surface_sensors", "many"}};
       },
       "pref.max_surface_sensors must be a number of sensors from 1"},
      {"no calendar date", scale("SE", "start_date", {2017, 2, 30, 0, 0}),
       "scale.start_date [2017, 2, 30, 0, 0] is no moment of the calendar [year, month, day, hour, minute]: the day "
       "30 is out of range (1 to 28)."},
      {"end date of two numbers", scale("WA", "end_date", {2017, 6}),
       "scale.end_date [2017, 6] is no moment of the calendar [year, month, day, hour, minute]: it holds 2 numbers, "
       "not five."},
      {"daily window from 25:00", scale("SEOCC", "start_hour", {2017, 1, 1, 25, 0}),
       "scale.start_hour [2017, 1, 1, 25, 0] is no moment of the calendar [year, month, day, hour, minute]: the hour "
       "25 is out of range (0 to 23)."},
      {"clear-sky time step 7", scale("SECLEAR", "time_step", 7),
       "scale.time_step must be a whole number of minutes (5, 6, 10, 12, 15, 20, 30 or 60), not 7."},
      {"clear-sky time step 7.5", scale("S65", "time_step", 7.5), "scale.time_step must be a whole number of minutes"},
      {"time zone in hours", [](Json& d) { d["project"]["tz"] = 1; },
       "project.tz must be the time zone in minutes east of UTC, a whole multiple of 15 (60 for UTC+1, 330 for "
       "UTC+5:30, -210 for UTC-3:30), not 1."},
      {"compose picture missing", picture("plan.png"),
       "plan.png' (compose.input_img); relative paths are taken from the project file's folder."},
      {"compose picture a folder", picture("."), "' (compose.input_img) is a folder, not a picture."},
      {"compose picture empty", picture((dir / "empty.png").string()),
       "The input picture '" + (dir / "empty.png").string() + "' (compose.input_img) is empty."},
      {"surface name with a line break", surface_name("floor\nnorth"),
       "surfaces[0].name \"floor\\nnorth\" holds a line break: the surface's files, the lines of its report and the "
       "summary are made from its name, so it must hold no control character."},
      {"surface name with a line separator", surface_name("floor\u2028north"), "holds a line break"},
      {"surface name with a tab", surface_name("floor\tnorth"), "holds the control character U+0009"},
      {"time zone null", [](Json& d) { d["project"]["tz"] = nullptr; },
       "project.tz must be the time zone in minutes east of UTC (a number such as 60), not null."},
      {"start date of six numbers", scale("SE", "start_date", {2017, 6, 18, 0, 0, 0}),
       "scale.start_date [2017, 6, 18, 0, 0, 0] is no moment of the calendar [year, month, day, hour, minute]: it "
       "holds 6 numbers, not five."},
      {"end date with a real day", scale("SE", "end_date", {2017, 6, 18.5, 0, 0}),
       "scale.end_date [2017, 6, 18.5, 0, 0] is no moment of the calendar [year, month, day, hour, minute]: its "
       "element 2 18.5 is no whole number."},
      {"sky date of six numbers",
       [](Json& d) {
         d["calculation_code"] = "ILL";
         // The palette has an entry because ILL with an empty one is refused for that reason, and
         // the message would then not be about the date.
         d["palette"] = {{"palette", {{{"value", 0}, {"color", {0, 0, 255}}}}}};
         // Six numbers with the seconds at the end: the first five alone would be a real moment,
         // so it is the count that is refused.
         d["project"]["sky"] = {{"sky_type", "clear"}, {"date", {2017, 6, 21, 12, 0, 0}}};
       },
       "project.sky.date [2017, 6, 21, 12, 0, 0] is no moment of the calendar [year, month, day, hour, minute]: it "
       "holds 6 numbers, not five."},
      {"surface named .", surface_name("."),
       "surfaces[0].name \".\" names the surface's files: a name made only of dots and blanks names a folder or no "
       "file of its own, so it must hold another character."},
      {"surface named ..", surface_name(".."), "surfaces[0].name \"..\" names the surface's files"},
      {"surface named of dots and blanks", surface_name(" . "), "surfaces[0].name \" . \" names the surface's files"},
      {"work folder under a file", [](Json& d) { d["project"]["work_dir"] = "materials.rad/work"; },
       "materials.rad/work' (project.work_dir) cannot be made: '"},
      {"more sensors than the preference allows",
       [](Json& d) {
         // The floor of 4 m² at a gap of 1.0 m is estimated at 4 sensors, so 3 is the highest
         // limit that refuses it.
         d["pref"] = {{"max_surface_sensors", 3}};
       },
       "surfaces[0] \"floor\": about 4 sensors (area 4 m², gap 1.0 m), more than the preference "
       "max_surface_sensors allows (3)"},
  };
  for (const Case& c : cases) {
    // The index is the distance of the element from the start of the vector. It needs `c` to be a
    // reference: a copy would have an address outside the vector.
    const std::string folder = "case" + std::to_string(&c - cases.data());
    const Outcome outcome = run(project(folder, c.change, c.weather));
    // These checks do not end the test, so one failing row still lets the others run; the row's
    // name and the whole error output identify it.
    EXPECT_EQ(outcome.code, c.code) << c.name << "\n" << outcome.err;
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << c.name << "\n" << outcome.err;
    // These are names of Python exceptions. A refusal has to be a sentence about the input, so
    // none of them may appear in it.
    for (const char* python : {"KeyError", "TypeError", "ValueError", "IndexError"})
      EXPECT_EQ(outcome.err.find(python), std::string::npos) << c.name << "\n" << outcome.err;
  }
  // The journal covers the whole table: no refused input got as far as calling a Radiance program.
  EXPECT_TRUE(fake.journal().empty());
}

// Weather files changed by a line (most of them in the run's period, 18 June): a line that no
// result can be right with is refused before any work with the line and field named (exit code
// 2); hours lacking, doubled or disordered, and a time zone other than the project's, run with a
// warning; a blank line between data lines runs as the plain file does.
TEST_F(KarvoInput, WeatherRowsRefusedWithTheirLineOrRunWithAWarning) {
  // The rows with a warning run to the end with exit code 0 and need these answers.
  fake.on("oconv").any_call().stdout_text("fake octree\n");
  fake.on("rtrace").any_call().line_per_input("1\t1\t1\t");
  const std::string line = "weather.epw line " + std::to_string(june_18(12)) + " field ";
  // An empty `err` means that the weather file may not be mentioned at all; code 0 marks the rows
  // that must run.
  struct Case {
    const char* name;
    std::string weather;
    std::string err;  // a part of the standard error
    int code = 2;
  };
  const std::vector<Case> cases = {
      {"31 June", weather_field(2, "31"), line + "2 (day): 31 is no day of month 6 (1 to 30)."},
      {"hour 25", weather_field(3, "25"), line + "3 (hour): 25.0 is no EPW hour (a whole hour from 1 to 24"},
      {"direct -100", weather_field(14, "-100"), line + "14 (direct normal radiation): -100.0 W/m² is below 0."},
      {"diffuse -50", weather_field(15, "-50"), line + "15 (diffuse horizontal radiation): -50.0 W/m² is below 0."},
      {"direct 1000000", weather_field(14, "1000000"),
       line + "14 (direct normal radiation): 1000000.0 W/m² is more than reaches the ground (at most 1420 W/m²)."},
      {"diffuse 1500", weather_field(15, "1500"), line + "15 (diffuse horizontal radiation): 1500.0 W/m² is more"},
      {"direct missing", weather_field(14, "9999"),
       line + "14 (direct normal radiation): 9999 is the EPW mark of a missing value"},
      {"diffuse missing", weather_field(15, "9999"), line + "15 (diffuse horizontal radiation): 9999 is the EPW mark"},
      {"direct nan", weather_field(14, "nan"), line + "14 (direct normal radiation): 'nan' is no number."},
      {"diffuse inf", weather_field(15, "inf"), line + "15 (diffuse horizontal radiation): 'inf' is no number."},
      {"direct nan outside the period", weather_field(14, "nan", june_18(12) + 24),
       "weather.epw line " + std::to_string(june_18(12) + 24) +
           " field 14 (direct normal radiation): 'nan' is no number."},
      {"a row of words", weather_with([](std::vector<std::string>& l) { l[june_18(12) - 1] = "hello world"; }),
       line + "0 (year): 'hello world' is no year: after the header every line that is not blank is a data line"},
      {"an empty year", weather_field(0, ""), line + "0 (year): '' is no year"},
      {"too few fields", weather_with([](std::vector<std::string>& l) {
         std::string& row = l[june_18(12) - 1];
         std::size_t end = 0;
         // Each pass moves `end` just behind the next comma, so after eight passes it stands
         // behind the eighth. The row must have that many commas: a failed search gives npos, and
         // npos + 1 wraps to 0, the start of the row.
         for (int field = 0; field < 8; ++field) end = row.find(',', end) + 1;
         // Cutting one character before `end` drops the eighth comma too. With it, the row would
         // end in an empty ninth field; without it, exactly fields 0 to 7 remain.
         row.resize(end - 1);
       }),
       "weather.epw line " + std::to_string(june_18(12)) + ": 8 fields, a data line has at least 16"},
      {"a blank line inside the data",
       weather_with([](std::vector<std::string>& l) { l.insert(l.begin() + static_cast<long>(june_18(12) - 1), ""); }),
       "", 0},
      {"a time zone other than the project's",
       weather_with([](std::vector<std::string>& l) { l[0].replace(l[0].find(",1.0,"), 5, ",-6.0,"); }),
       "Warning: project.tz, 60 minutes (UTC+1:00), is not the time zone of the weather file '{file}', -6 hours "
       "(UTC-6:00) on its LOCATION line: the file's hours are in its own standard time, so the sun stands 7 h off its "
       "weather rows; set project.tz to -360, the file's.",
       0},
      {"a missing hour",
       weather_with([](std::vector<std::string>& l) { l.erase(l.begin() + static_cast<long>(june_18(12) - 1)); }),
       "lacks 1 hour of the run's period, the first month 6 day 18 hour 12 (after line " + std::to_string(june_18(11)) +
           "): the results leave them out.",
       0},
      {"a repeated hour", weather_with([](std::vector<std::string>& l) {
         l.insert(l.begin() + static_cast<long>(june_18(12)), l[june_18(10) - 1]);
       }),
       "holds 1 hour of the run's period twice, the first month 6 day 18 hour 10 at line " +
           std::to_string(june_18(13)) + ", first at line " + std::to_string(june_18(10)) +
           ": the results count them twice.",
       0},
      {"two hours swapped",
       weather_with([](std::vector<std::string>& l) { std::swap(l[june_18(12) - 1], l[june_18(13) - 1]); }),
       "holds 1 hour of the run's period out of the calendar's order, the first month 6 day 18 hour 12 at line " +
           std::to_string(june_18(13)),
       0},
  };
  for (const Case& c : cases) {
    const std::string folder = "weather" + std::to_string(&c - cases.data());
    // The project is left as it is, so a difference in the outcome comes from the weather file.
    const Outcome outcome = run(project(
        folder, [](Json&) {}, c.weather));
    EXPECT_EQ(outcome.code, c.code) << c.name << "\n" << outcome.err;
    std::string err = c.err;
    // The path of the weather file is known only once the row has its folder, so the expected text
    // carries {file}, six characters, and gets the path here.
    if (const std::size_t at = err.find("{file}"); at != std::string::npos)
      err.replace(at, 6, (dir / folder / "weather.epw").string());
    // An empty text is found in any string, so for the blank line row this check says nothing and
    // the next one does the work.
    EXPECT_NE(outcome.err.find(err), std::string::npos) << c.name << "\n" << outcome.err;
    if (err.empty()) {
      EXPECT_EQ(outcome.err.find("weather.epw"), std::string::npos) << c.name << "\n" << outcome.err;
    }
    // A refused file gives its refusal alone: warnings about the same file would hide the one line
    // that has to be acted on.
    if (c.code == 2) {
      EXPECT_EQ(outcome.err.find("Warning"), std::string::npos) << c.name << "\n" << outcome.err;
    }
  }
}

// A gap of 0.1 mm would lay hundreds of millions of sensors: refused from the estimate, before
// any sensor is laid (which would take far longer than the bound).
// The sun stands where the project places it and the weather rows are the file's: a site more
// than 2° of latitude or longitude from the file's LOCATION line runs with one warning, which
// names a slip of sign when one explains the gap; longitudes are compared the short way round.
TEST_F(KarvoInput, ASiteFarFromItsWeatherFileRunsWithOneWarning) {
  fake.on("oconv").any_call().stdout_text("fake octree\n");
  fake.on("rtrace").any_call().line_per_input("1\t1\t1\t");
  // The file's coordinates are texts because they go into the LOCATION line as written. The
  // messages show them as numbers, so "49.52000" is expected back as 49.52.
  struct Case {
    const char* name;
    double latitude, longitude;            // the project's
    const char* file_latitude;             // the LOCATION line's
    const char* file_longitude;
    std::vector<std::string> said;         // in the one warning; none: no warning
  };
  const std::string sign = "project.longitude has the opposite sign of the file's: longitudes are east positive";
  const std::vector<Case> cases = {
      {"the file's site", 49.52, 8.55, "49.52000", "8.55000", {}},
      {"within 2 degrees", 48.0, 10.5, "49.52000", "8.55000", {}},
      {"across the date line, near", 35.0, 179.5, "35.0", "-179.5", {}},
      {"longitude west positive", 49.52, -8.55, "49.52000", "8.55000",
       {"latitude 49.52 and longitude -8.55, lies 0° of latitude and 17.1° of longitude",
        "latitude 49.52 and longitude 8.55 on its LOCATION line", sign}},
      {"Tokyo west positive", 35.68, -139.765, "35.68", "139.77",
       {"longitude -139.765, lies 0° of latitude and 80.465° of longitude", "longitude 139.77 on its", sign}},
      {"latitude south for north", -49.52, 8.55, "49.52000", "8.55000",
       {"lies 99.04° of latitude and 0° of longitude",
        "project.latitude has the opposite sign of the file's: latitudes are north positive"}},
      {"another town", 53.55, 9.99, "49.52000", "8.55000", {"lies 4.03° of latitude and 1.44° of longitude"}},
  };
  for (const Case& c : cases) {
    const std::string folder = "site" + std::to_string(&c - cases.data());
    const std::string weather = weather_with([&](std::vector<std::string>& lines) {
      // The whole line is replaced, with a time zone of 1.0 that agrees with the project's 60
      // minutes, so no time zone warning mixes with the one under test.
      lines[0] = std::string("LOCATION,Somewhere,BW,DEU,BBSR,107290,") + c.file_latitude + "," + c.file_longitude +
                 ",1.0,96.0";
    });
    const Outcome outcome = run(project(
        folder,
        [&](Json& d) {
          d["project"]["latitude"] = c.latitude;
          d["project"]["longitude"] = c.longitude;
        },
        weather));
    // A distant site is no error, so the run succeeds with the warning as well as without it.
    EXPECT_EQ(outcome.code, 0) << c.name << "\n" << outcome.err;
    const std::string warning = "Warning: the project's site";
    const std::size_t at = outcome.err.find(warning);
    if (c.said.empty()) {
      EXPECT_EQ(at, std::string::npos) << c.name << "\n" << outcome.err;
      continue;
    }
    // This one ends the test on failure, because substr below would throw for a position that was
    // not found.
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << outcome.err;
    // The search starts one character further on, so it can find a second warning but not the
    // first again.
    EXPECT_EQ(outcome.err.find(warning, at + 1), std::string::npos) << c.name << "\n" << outcome.err;
    // The parts are looked for in the warning's own line, so text elsewhere in the output cannot
    // satisfy them.
    const std::string line = outcome.err.substr(at, outcome.err.find('\n', at) - at);
    for (const std::string& part : c.said) EXPECT_NE(line.find(part), std::string::npos) << c.name << "\n" << line;
    // Neither coordinate here is the file's with its sign reversed, so the hint about signs must
    // be left out.
    if (std::string(c.name) == "another town") {
      EXPECT_EQ(line.find("opposite sign"), std::string::npos) << line;
    }
  }
}

TEST_F(KarvoInput, AGridFarTooFineIsRefusedFromItsEstimate) {
  // The estimate is area over gap squared: 4 m² / (0.0001 m)² = 400000000 sensors, 200 times the
  // allowed 2000000.
  const Outcome outcome = run(project("fine", [](Json& d) { d["surfaces"][0]["grid"]["gap"] = 1e-4; }));
  EXPECT_EQ(outcome.code, 2) << outcome.err;
  // The whole error output is compared, so a further line, such as a warning, fails the test too.
  EXPECT_EQ(outcome.err,
            "surfaces[0] \"floor\": about 400000000 sensors (area 4 m², gap 0.0001 m), more than the preference "
            "max_surface_sensors allows (2000000); widen the grid's spacing or raise the preference.\n");
  EXPECT_LT(std::chrono::duration<double>(outcome.seconds), karvo::testing::HANG_LIMIT);
}

TEST_F(KarvoInput, ARunWithoutAnySensorFails) {
  const Outcome outcome = run(project("small", [](Json& d) {
    // The sides are 5 cm, 6 cm and 2 micrometres. The last is what a corner given in metres comes
    // to: (0.000002 m)² = 4e-12 m², and this surface alone gets the remark about the unit.
    d["surfaces"] = Json::array({ground("patch", 50000), ground("strip", 60000), ground("metres", 2)});
  }));
  // The entries are valid in themselves, so this is a failed run with exit code 1, not a refused
  // input with 2.
  EXPECT_EQ(outcome.code, 1) << outcome.err;
  EXPECT_NE(outcome.err.find("No surface has sensors: patch: surface too small; strip: surface too small; metres: "
                             "surface too small: its area is 4e-12 m², since its corners are read in micrometres (1 "
                             "m = 1000000).\n"),
            std::string::npos)
      << outcome.err;
  EXPECT_TRUE(fake.calls("rtrace").empty());
}

// Each failed surface is named with the message of the Radiance program; past ten they are counted.
TEST_F(KarvoInput, AFailedRunNamesEachSurfaceAndItsCause) {
  fake.on("oconv").any_call().stdout_text("fake octree\n");
  // oconv succeeds and rtrace fails, so the cause to be reported is this text, word for word.
  fake.on("rtrace").any_call().exit_code(1).stderr_text("rtrace: fatal - command line error at '-af'\n");
  const auto surfaces = [](std::size_t count) {
    return [count](Json& d) {
      // The tiny project's own floor is dropped, so the number of surfaces is exactly `count`,
      // named s0, s1 and so on.
      d["surfaces"] = Json::array();
      for (std::size_t i = 0; i < count; ++i) d["surfaces"].push_back(ground("s" + std::to_string(i), 2000000));
    };
  };
  Outcome one = run(project("one", surfaces(1)));
  EXPECT_EQ(one.code, 1);
  // With one surface the cause stands in the first line and no list follows.
  EXPECT_EQ(one.err,
            "Run failed: Sun exposure failed for surface s0: rtrace: fatal - command line error at '-af'\n"
            "The log is in " +
                (dir / "top" / "log.txt").string() + "\n");
  EXPECT_NE(karvo::testing::read_file(dir / "top" / "log.txt").find("command line error at '-af'"), std::string::npos);

  Outcome many = run(project("many", surfaces(12)));
  EXPECT_EQ(many.code, 1);
  std::size_t named = 0;
  // Each comparison adds 0 or 1. The two blanks before the name and the colon behind it keep s1
  // from matching the lines of s10 and s11, and the first line of the output from being counted.
  for (std::size_t i = 0; i < 12; ++i)
    named += many.err.find("  s" + std::to_string(i) + ": rtrace: fatal - command line error at '-af'\n") !=
             std::string::npos;
  // A backward search from position 0 can match at the start alone, so this tests how the output
  // begins. The text stops before the surface's number, since with two threads another surface
  // than s0 may be the first to fail.
  EXPECT_EQ(many.err.rfind("Run failed: Sun exposure failed for 12 surfaces, first for surface s", 0), 0u) << many.err;
  EXPECT_EQ(named, 10u) << many.err;  // the first's cause in the first line, ten more, the last counted
  // 12 surfaces less the one in the first line and the ten listed leave 1.
  EXPECT_NE(many.err.find("\n  … and 1 more\nThe log is in "), std::string::npos) << many.err;
}

// The run's own files that cannot be written fail it (exit 1) with the file named, at whichever
// step it stops: loading's save of the context past a file-size limit, the status file or the log
// a folder (also when the input is refused as well).
TEST_F(KarvoInput, OwnFilesThatCannotBeWrittenFailTheRun) {
  fake.on("oconv").any_call().stdout_text("fake octree\n");
  fake.on("rtrace").any_call().line_per_input("1\t1\t1\t");
  struct Case {
    const char* name;
    // RLIM_INFINITY is no limit; the row with 1024 is the one where the size of the file stops the
    // write.
    rlim_t limit;
    // A folder under the file's name makes opening it for writing fail for root too, whom file
    // permissions would not stop. A null pointer puts nothing in the way.
    const char* folder;  // made in the top folder in the file's place
    std::function<void(Json&)> change;
    std::string said;  // a part of the output, the top folder's path before it
  };
  const auto same = [](Json&) {};
  // The last row has two faults at once: the latitude alone would be a refusal with exit code 2,
  // but the log that cannot be opened decides, and the code is 1.
  const std::vector<Case> cases = {
      {"context past the limit", 1024, nullptr, same, "/ctx.json': cannot write "},
      {"status file a folder", RLIM_INFINITY, "status.json", same, "/status.json: Is a directory"},
      {"log a folder", RLIM_INFINITY, "log.txt", same, "/log.txt': cannot open "},
      {"log a folder and a bad latitude", RLIM_INFINITY, "log.txt", [](Json& d) { d["project"]["latitude"] = 100; },
       "/log.txt': cannot open "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir / ("own" + std::to_string(&c - cases.data()));
    // project() puts the fixture's folder in front, so it gets the last part of the path and not
    // the whole.
    const fs::path file = project(folder.filename().string(), c.change);
    // Each row has a top folder inside its own folder, unlike run(), so the folder left in a
    // file's place does not block the rows after it.
    if (c.folder) fs::create_directories(folder / "top" / c.folder);
    const int status = karvo::testing::karvo_under_limit(
        {"run", file.string(), "--radiance", fake.root().string(), "--tmp", (folder / "top").string(), "--quiet"},
        c.limit, folder / "output.txt");
    const std::string said = karvo::testing::read_file(folder / "output.txt");
    // The helper returns the raw status of wait. A write past the limit raises SIGXFSZ, which ends
    // a process by default; the launcher has to exit by itself, and the exit code below is
    // meaningful only if it did.
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), 1) << said;
    EXPECT_NE(said.find((folder / "top").string() + c.said), std::string::npos) << said;
  }
}

// A surface whose report cannot be made fails the run, named with the cause, after the rest.
TEST_F(KarvoInput, AReportThatCannotBeMadeFailsTheRun) {
  fake.on("oconv").any_call().stdout_text("fake octree\n");
  fake.on("rtrace").any_call().line_per_input("1\t1\t1\t");
  const fs::path blocked = dir / "top" / "tmp" / "patch_report.txt";
  // Writing a file below the report's path makes that path a folder with content, which a plain
  // removal refuses.
  karvo::testing::write_file(blocked / "kept", "a folder in the report's place");
  const Outcome outcome = run(project("blocked", [](Json& d) {
    // The second surface has nothing in its way and shows that one blocked report does not hold up
    // the others.
    d["surfaces"] = Json::array({ground("patch", 2000000), ground("strip", 2000000)});
  }));
  EXPECT_EQ(outcome.code, 1) << outcome.err;
  // The list of surfaces ends at the colon after patch, so strip may not be counted among the
  // failed ones.
  EXPECT_NE(outcome.err.find("Run failed: reports could not be made for patch:\n  patch: cannot remove the earlier "
                             "report " +
                             blocked.string() + ": "),
            std::string::npos)
      << outcome.err;
  EXPECT_TRUE(outcome.err.ends_with("\nThe log is in " + (dir / "top" / "log.txt").string() + "\n")) << outcome.err;
  // The report and the picture of the other surface exist although the run as a whole has failed.
  EXPECT_TRUE(fs::exists(dir / "top" / "tmp" / "strip_report.txt"));
  EXPECT_TRUE(fs::exists(dir / "top" / "tmp" / "textures" / "strip.png"));
}

TEST_F(KarvoInput, LegendOptionsInWords) {
  // No a.hdr is made for this test, so the value of -m has to be refused before a missing picture
  // is complained of. The command takes no project, hence karvo() directly and not run().
  Outcome outcome = karvo({"legend", "-p", "a.hdr", "-m", "abc"});
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.err, "-m needs a number, not \"abc\"\n");
}

}  // namespace
