// The report texts after a calculation: their text, the sun-exposure values, the step over
// every surface record with its failures, and the cached results it refuses, calculated again.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <set>

#include "karvo/core/errors.hpp"
#include "karvo/dizuruvi_davudurare/framework.hpp"
#include "karvo/genimages/probeset.hpp"
#include "karvo/launcher/calculations.hpp"
#include "karvo/launcher/reports.hpp"
#include "karvo/launcher/result_healing.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/status.hpp"
#include "support/ctx.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::genimages::Probeset;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using karvo::testing::write_file;
using namespace karvo::launcher;

namespace {

// Sensor file of three sensors on a wall facing -y, and its survey over four moments: two not
// sunlit, two with marks.
const char* const kSensorFile =
    "#coord 4\n#0 2 0\n#4 2 0\n#4 2 3\n#0 2 3\n#normal 0.000 -1.000 0.000\n#area 12.000000\n#num_sensors 3\n"
    "1.000000 1.999000 0.500000 0.000000 -1.000000 0.000000\n"
    "2.000000 1.999000 0.500000 0.000000 -1.000000 0.000000\n"
    "3.500000 1.999000 2.500000 0.000000 -1.000000 0.000000\n";
// The lines with # of kSensorFile, which a survey repeats at its top and which a report starts
// with. Change the two constants together, or the reports no longer match the expected texts.
const char* const kHeader =
    "#coord 4\n#0 2 0\n#4 2 0\n#4 2 3\n#0 2 3\n#normal 0.000 -1.000 0.000\n#area 12.000000\n#num_sensors 3\n";
// The last three columns are the marks of the three sensors. Over the four moments the first
// sensor has 2 marks, the second 0 and the third 1, and the expected values below are worked out
// from these counts.
const char* const kMoments =
    "6 12 0.500 0 0 -1 -1 -1 0 0 0\n"
    "6 12 10.500 600 80 20.00 30.00 10.00 1 0 1\n"
    "6 12 11.500 620 80 18.00 25.00 9.00 1 0 0\n"
    "6 12 23.500 0 0 -1 -1 -1 0 0 0\n";

// Gives each test a context with its own run folder and helpers that write the files of a surface
// into it. The defaults are the code SE, values in hours and a time step of 60 minutes, so that
// one mark is worth one hour.
class Reports : public ::testing::Test {
 protected:
  Reports() {
    // The run folder is a subfolder of dir, which leaves room beside it for files that a run must
    // not touch.
    ctx = karvo::utils::Ctx(Json{{"prefered_tmp", (dir / "top").string()}, {"pref", Json::object()}});
    // surface() writes straight into this folder, so it is made before any test body runs.
    fs::create_directories(ctx.tmp());
    ctx["values_to_calculate"] = karvo::plugin::SE;
    ctx["scale"] = Json{{"calc_type", "hours"}, {"time_step", 60}};
    ctx["log_text"] = Json::array();
  }
  fs::path in_tmp(const std::string& name) const { return fs::path(ctx.tmp()) / name; }

  // A surface record with its sensor file and survey in ctx.tmp.
  Json surface(const std::string& name, const std::string& moments = kMoments) {
    // Both files are written at the moment of the call. A test that needs a damaged file therefore
    // calls surface() first and overwrites the file afterwards, and a second call with the same
    // name restores both.
    write_file(in_tmp(name + "_sensors.pts"), kSensorFile);
    write_file(in_tmp(name + "_sunexposure.txt"), std::string(kHeader) + moments);
    // The record holds bare file names, which are looked up in ctx.tmp.
    return Json{{"surface_name", name},
                {"sensor_file", name + "_sensors.pts"},
                {"num_of_sensors", 3},
                {"survey", name + "_sunexposure.txt"}};
  }

  // Meant for records with a survey: without one report_values gives an empty optional, which must
  // not be dereferenced. Errors of a damaged survey pass through to the caller.
  std::vector<double> values_of(const Json& record) const {
    return sun_exposure_calculation().report_values(ctx, record)->values;
  }

  // Joins the log lines into one text so that a message can be searched for without knowing its
  // position.
  std::string log() const {
    std::string text;
    for (const auto& line : ctx.data()["log_text"]) text += line.get<std::string>() + "\n";
    return text;
  }

  TempDir dir;
  karvo::utils::Ctx ctx;
};

TEST_F(Reports, TextIsTheHeaderTheNameTheKindAndOneRowPerSensor) {
  // Numbers are written in their shortest form, so 2.0 becomes 2 and 1.5 stays. A row is the
  // sensor's index from 0, its three coordinates and its value.
  SurfaceValues values{"sun exposure hours", {2.0, 0.0, 1.5}};
  EXPECT_EQ(report_text("#coord 1\n#0 0 0\n", "wall", values, {{1, 1.999, 0.5}, {2, 1.999, 0.5}, {3.5, 1.999, 2.5}}),
            "#coord 1\n#0 0 0\n#surface_name wall\n#values_type sun exposure hours\n"
            "0 1 1.999 0.5 2\n1 2 1.999 0.5 0\n2 3.5 1.999 2.5 1.5\n");
  // Three values for one sensor: a count that does not match must throw, since the rows would
  // otherwise pair values with the wrong sensors or with none.
  EXPECT_THROW(report_text("", "wall", values, {{0, 0, 0}}), karvo::core::ValueError);
}

// Sun hours: marks x the time step, or percent of the moment lines.
TEST_F(Reports, SunExposureValuesByCodeAndValueType) {
  struct Case {
    const char* code;
    const char* calc_type;
    int time_step;
    std::string values_type;
    std::vector<double> values;
  };
  // With 2, 0 and 1 marks, a step of 15 minutes gives 2 x 15/60 = 0.5 hours for the first sensor,
  // and one of 30 gives 1. For percent the marks are divided by the 4 moment lines, 2/4 = 50, and
  // the time step has no effect.
  const std::vector<Case> cases = {
      {"SE", "hours", 60, "sun exposure hours", {2, 0, 1}},
      {"SEOCC", "hours", 15, "sun exposure hours", {2, 0, 1}},  // weather moments are hourly
      {"SECLEAR", "hours", 15, "sun exposure hours", {0.5, 0, 0.25}},
      {"S65", "hours", 30, "sun exposure hours", {1, 0, 0.5}},
      {"SE", "percent", 60, "sun exposure percent", {50, 0, 25}},
      {"SECLEARHR", "percent", 10, "sun exposure percent", {50, 0, 25}},
  };
  // The files are written once. The cases change nothing but the code and scale in ctx, so the
  // differing values come from these settings.
  const Json record = surface("wall");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.calc_type);
    ctx["values_to_calculate"] = c.code;
    ctx["scale"] = Json{{"calc_type", c.calc_type}, {"time_step", c.time_step}};
    auto values = sun_exposure_calculation().report_values(ctx, record);
    // Stops the case before the empty optional would be dereferenced.
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(values->values_type, c.values_type);
    EXPECT_EQ(values->values, c.values);
  }
}

TEST_F(Reports, SunExposureValuesOfSurveysWithoutMomentsOrDamaged) {
  // A survey with a header but no moments is a valid result: every sensor gets 0, and the number
  // of values still matches the three sensors.
  EXPECT_EQ(values_of(surface("empty", "")), std::vector<double>(3, 0.0));
  // No survey entry means that there is nothing to report, which is told by an empty optional and
  // not by an error.
  Json skipped = {{"surface_name", "skipped"}, {"sensor_file", "skipped_sensors.pts"}};
  EXPECT_FALSE(sun_exposure_calculation().report_values(ctx, skipped).has_value());
  // The first survey has a mark of 2 where 0 or 1 is expected. The second has four good lines and
  // then one with two marks for three sensors, so a fault at the end must be caught as well.
  for (const std::string& moments : {std::string("6 12 10.500 600 80 20.00 30.00 10.00 1 2 1\n"),
                                     std::string(kMoments) + "6 12 1.500 0 0 -1 -1 -1 0 0\n"}) {
    SCOPED_TRACE(moments);
    const Json record = surface("bad", moments);
    try {
      values_of(record);
      // Reached when nothing was thrown; without it the test would pass although the damaged
      // survey was accepted.
      ADD_FAILURE() << "no error";
    } catch (const karvo::core::ValueError& e) {
      // The message must give the file's full path and go on to the line, so that the user can
      // find the damaged place.
      EXPECT_NE(std::string(e.what()).find(in_tmp("bad_sunexposure.txt").string() + " line"), std::string::npos)
          << e.what();
    }
  }
}

TEST_F(Reports, EachSurfaceGetsItsReportAndSensorListAndFailuresAreLogged) {
  // A stale report and record of an earlier run for the failing surface.
  write_file(in_tmp("bad_report.txt"), "old");
  write_file(in_tmp("bad_report.ssr"), "old");
  // One good surface, one with an unreadable mark x and one that had no sensors. The good one
  // stands first and the bad one in the middle, so a failure must neither undo the one nor stop
  // the step before the other.
  ctx.set_surfaces(Json::array({surface("wall"), surface("bad", "6 12 0.5 0 0 -1 -1 -1 0 x 0\n"),
                                Json{{"surface_name", "skipped"}, {"num_of_sensors", 0}}}));
  const std::vector<FailedReport> failed = write_reports(ctx, sun_exposure_calculation());
  // The surface without a survey is not a failure, so bad is the only entry.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].first, "bad");
  ASSERT_EQ(failed[0].second.size(), 1u);
  // The cause starts with the kind of error, as the log line does further down.
  EXPECT_EQ(failed[0].second[0].rfind("ValueError: survey ", 0), 0u) << failed[0].second[0];

  const Json& wall = ctx.surfaces()[0];
  EXPECT_EQ(wall["report"], "wall_report.txt");
  // The three values are the mark counts 2, 0 and 1, taken as hours at a step of 60 minutes.
  EXPECT_EQ(read_file(in_tmp("wall_report.txt")), std::string(kHeader) +
                                                      "#surface_name wall\n#values_type sun exposure hours\n"
                                                      "0 1 1.999 0.5 2\n1 2 1.999 0.5 0\n2 3.5 1.999 2.5 1\n");
  // The sensor list is asked for by the report's name, and loading it shows that it was written
  // along with the report.
  std::optional<Probeset> list = Probeset::load_by_name(in_tmp("wall_report.txt").string());
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->surface_name, "wall");
  // The list holds the kind of values with underscores where the report has spaces.
  EXPECT_EQ(list->values_type, "sun_exposure_hours");
  EXPECT_EQ(list->sensors_nb(), 3u);
  EXPECT_EQ(list->max_value(), 2.0);
  // The wall runs from x = 0 to x = 4, so its extent along the surface is 4; the tolerance allows
  // for rounding.
  EXPECT_NEAR(list->bound_x, 4.0, 1e-6);

  EXPECT_FALSE(ctx.surfaces()[1].contains("report"));
  // The files left by the earlier run must be gone. If they stayed, old values could be taken for
  // the result of this run.
  EXPECT_FALSE(fs::exists(in_tmp("bad_report.txt")));
  EXPECT_FALSE(fs::exists(in_tmp("bad_report.ssr")));
  EXPECT_FALSE(ctx.surfaces()[2].contains("report"));
  EXPECT_FALSE(fs::exists(in_tmp("skipped_report.txt")));
  EXPECT_NE(log().find("bad : report not made: ValueError: survey "), std::string::npos) << log();
  // A surface without sensors is passed over in silence, as nothing went wrong with it.
  EXPECT_EQ(log().find("skipped"), std::string::npos) << log();
}

TEST_F(Reports, SensorsThatDisagreeWithTheSurveyAreLogged) {
  Json record = surface("odd");
  // Replaces the sensor file after surface() has written it, giving four sensors while the survey
  // still has marks for three.
  write_file(in_tmp("odd_sensors.pts"), std::string(kSensorFile) + "9 9 9 0 -1 0\n");
  ctx.set_surfaces(Json::array({record}));
  write_reports(ctx, sun_exposure_calculation());
  // The record must not name a report that was not made.
  EXPECT_FALSE(ctx.surfaces()[0].contains("report"));
  EXPECT_NE(log().find("odd : report not made: ValueError: the surface odd has 4 sensors but 3 values"),
            std::string::npos)
      << log();
}

// A value that the calculation's arithmetic made infinite or NaN fails the surface's report; the
// other surfaces get theirs.
TEST_F(Reports, AValueThatIsNoFiniteNumberFailsTheReport) {
  for (const double odd : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()}) {
    // A calculation made up of nothing but report_values, which is all that write_reports needs
    // here and which allows values that no survey could give.
    Calculation calculation;
    calculation.report_values = [odd](const karvo::utils::Ctx&, const Json& record) -> std::optional<SurfaceValues> {
      // The odd value stands at index 1, between two good ones. The message calls it sensor 1, so
      // sensors are counted from 0 as in the report's rows.
      return SurfaceValues{"daylight factor percent", {1.0, record["surface_name"] == "odd" ? odd : 2.0, 3.0}};
    };
    // Written anew in each round, so the check below shows that the old report is removed for each
    // of the three values.
    write_file(in_tmp("odd_report.txt"), "old");
    ctx.set_surfaces(Json::array({surface("odd"), surface("next")}));
    const std::vector<FailedReport> failed = write_reports(ctx, calculation);
    ASSERT_EQ(failed.size(), 1u) << odd;
    EXPECT_EQ(failed[0].first, "odd");
    // The odd number is formatted with fmt as well, so infinity, minus infinity and NaN appear in
    // the expected text in the form that fmt gives them.
    EXPECT_EQ(failed[0].second, std::vector<std::string>{fmt::format(
                                    "ValueError: the daylight factor percent of sensor 1 of surface odd is {}, not a "
                                    "finite number; no report is made for this surface, check its result and run the "
                                    "calculation again",
                                    odd)});
    EXPECT_FALSE(fs::exists(in_tmp("odd_report.txt"))) << odd;
    EXPECT_TRUE(fs::exists(in_tmp("next_report.txt"))) << odd;
  }
}

TEST_F(Reports, AReportWhoseSensorListFailsKeepsItsNameAndIsLogged) {
  Json record = surface("odd");
  // The extra \"#area\" line has a word where a number belongs. The values can still be read from
  // this survey, so the report is written; the fault shows later, when the sensor list is made
  // from the report.
  write_file(in_tmp("odd_sunexposure.txt"), std::string(kHeader) + "#area large\n" + kMoments);
  ctx.set_surfaces(Json::array({record, surface("next")}));
  const std::vector<FailedReport> failed = write_reports(ctx, sun_exposure_calculation());
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].first, "odd");
  // The report itself is complete and stays usable, so the record keeps its name although the
  // surface counts as failed.
  EXPECT_EQ(ctx.surfaces()[0]["report"], "odd_report.txt");
  EXPECT_TRUE(fs::exists(in_tmp("odd_report.txt")));
  // No list may be left behind for this report, while the next surface must get its own as usual.
  EXPECT_FALSE(Probeset::load_by_name(in_tmp("odd_report.txt").string()).has_value());
  EXPECT_NE(log().find("odd : report not made: ValueError: report " + in_tmp("odd_report.txt").string()),
            std::string::npos)
      << log();
  EXPECT_TRUE(Probeset::load_by_name(in_tmp("next_report.txt").string()).has_value());
}

// What an earlier run left of the surfaces without a result in this one goes; the files of the
// others, and whatever a name would point at outside the two folders, stay.
TEST_F(Reports, EarlierResultsOfSurfacesWithoutResultsAreRemoved) {
  const fs::path textures = in_tmp("textures");
  // A mix of files that must go and near misses that must stay: names that end differently, go on
  // after the known ending, or belong to a surface that is not in the list of names.
  const std::vector<std::string> earlier = {
      "done_report.txt",         "done_report.ssr",       "textures/done.png",        // a result in this run
      "untextured_report.txt",   "untextured_report.ssr", "textures/untextured.png",  // its texture failed
      "gone_report.txt",         "gone_report.ssr",       "gone_report.hdr",          // no sensors this time
      "textures/gone.png",       "textures/gone.JPG",     "textures/gone.gif",
      "gone_sunexposure.txt",    "textures/gone.txt",     "textures/gone.png.png",  // no report or texture of it
      "gone.png_report.txt.old", "textures/other.png"};
  for (const std::string& file : earlier) write_file(in_tmp(file), "earlier");
  // A folder that bears the name of a report. It must be left alone, because the clean-up removes
  // files.
  fs::create_directories(in_tmp("folder_report.txt"));
  // These two lie one level above the run folder, where \"../outside\" leads from the run folder
  // and \"../../outside\" from textures if the names were joined to a path unchecked.
  write_file(dir / "outside_report.txt", "not the run's");
  write_file(dir / "outside.png", "not the run's");
  // Links of the same names are no files of the run's.
  fs::create_symlink(dir / "outside.png", textures / "gone.webp");
  fs::create_symlink(dir / "outside_report.txt", in_tmp("folder_report.hdr"));
  // untextured has a report but no texture in this run. Having a report is enough for its earlier
  // texture to stay.
  ctx.set_surfaces(Json::array({Json{{"surface_name", "done"}, {"report", "done_report.txt"}, {"texture", "done.png"}},
                                Json{{"surface_name", "untextured"}, {"report", "untextured_report.txt"}},
                                Json{{"surface_name", "skipped"}, {"num_of_sensors", 0}}}));
  // All the surface names of the project: gone and folder have no record in the context, and the
  // last three are no plain file names and must lead to nothing.
  const Json names = {"done", "untextured", "skipped", "gone", "folder", "../outside", "../../outside", ".."};

  // An empty list means that nothing failed to be removed; folders, links and odd names are passed
  // over without being counted as failures.
  EXPECT_EQ(remove_earlier_results(ctx, names), std::vector<FailedReport>{});
  std::vector<std::string> left;
  for (const std::string& file : earlier)
    if (fs::exists(in_tmp(file))) left.push_back(file);
  // gone has lost its reports and its pictures, including the one with the ending in capitals. The
  // order is that of the list above, because the loop goes through it from the start.
  EXPECT_EQ(left, (std::vector<std::string>{"done_report.txt", "done_report.ssr", "textures/done.png",
                                            "untextured_report.txt", "untextured_report.ssr", "gone_sunexposure.txt",
                                            "textures/gone.txt", "textures/gone.png.png", "gone.png_report.txt.old",
                                            "textures/other.png"}));
  EXPECT_TRUE(fs::is_directory(in_tmp("folder_report.txt")));
  // The links must survive as links, and the files they point to are checked just below.
  EXPECT_TRUE(fs::is_symlink(textures / "gone.webp"));
  EXPECT_TRUE(fs::is_symlink(in_tmp("folder_report.hdr")));
  EXPECT_TRUE(fs::exists(dir / "outside_report.txt"));
  EXPECT_TRUE(fs::exists(dir / "outside.png"));
  EXPECT_TRUE(fs::is_directory(textures));
}

// ---------------------------------------------------------------------------------------------
// Results that the report step refuses

// A result that cannot be read or whose values do not fit the sensors is refused; a report that
// fails afterwards (its sensor list) is not. Only the surfaces asked for are reported.
TEST_F(Reports, RefusedResultsAreToldFromOtherFailures) {
  Json odd = surface("odd");
  // Four sensors against three values: the survey can be read but does not fit, which counts as a
  // refusal.
  write_file(in_tmp("odd_sensors.pts"), std::string(kSensorFile) + "9 9 9 0 -1 0\n");
  Json listless = surface("listless");
  // Its values can be read and fit the sensors, so the result itself is accepted; the bad
  // \"#area\" line makes the sensor list fail later.
  write_file(in_tmp("listless_sunexposure.txt"), std::string(kHeader) + "#area large\n" + kMoments);
  Json unreadable = surface("unreadable");
  fs::remove(in_tmp("unreadable_sunexposure.txt"));
  // A folder in place of the survey is there but cannot be read as a file, and this does not
  // depend on the rights of the user who runs the test.
  fs::create_directory(in_tmp("unreadable_sunexposure.txt"));
  ctx.set_surfaces(
      Json::array({surface("wall"), surface("bad", "6 12 0.5 0 0 -1 -1 -1 0 x 0\n"), odd, listless, unreadable}));
  RefusedResults refused;
  const std::vector<FailedReport> failed = write_reports(ctx, sun_exposure_calculation(), &refused);
  std::vector<std::string> names;
  for (const FailedReport& report : failed) names.push_back(report.first);
  // The failures come in the order of the surfaces, and wall is not among them.
  EXPECT_EQ(names, (std::vector<std::string>{"bad", "odd", "listless", "unreadable"}));
  // Three of the four failures are refusals. listless is missing here, since calculating it again
  // would not be an answer to a fault found after its result was accepted.
  EXPECT_EQ(refused, (RefusedResults{"bad", "odd", "unreadable"}));

  // Removed so that its return shows that the second call really reported the surface again.
  fs::remove(in_tmp("wall_report.txt"));
  const std::set<std::string> only{"wall", "odd"};
  RefusedResults again;
  // The last argument limits the step to the two named surfaces; the other failing ones must not
  // turn up again in the result.
  const std::vector<FailedReport> of_two = write_reports(ctx, sun_exposure_calculation(), &again, &only);
  ASSERT_EQ(of_two.size(), 1u);
  EXPECT_EQ(of_two[0].first, "odd");
  EXPECT_EQ(again, RefusedResults{"odd"});
  EXPECT_TRUE(fs::exists(in_tmp("wall_report.txt")));
}

// The calculation and the reports with a calculation that the test scripts: each call gets the
// surface records it is handed and gives the result records of `results` for them.
class Healing : public Reports {
 protected:
  // The surfaces start as launcher records, which have a \"name\", while the results have a
  // \"surface_name\". This difference lets the tests see which kind a repeated calculation is
  // handed.
  Healing() {
    // The cache has to be switched on, as a heal is about results that came out of it.
    ctx["pref"]["caching_nb"] = 1;
    ctx["prefered_tmp_alter"] = (dir / "other run").string();
    ctx.set_surfaces(Json::array({Json{{"name", "wall"}}, Json{{"name", "bad"}}}));
    entry = karvo::utils::cache_path(ctx, std::string(64, 'b'));
    // The entry and the file beside it both exist from the start, so a test can see that they are
    // removed together.
    write_file(entry, "the survey");
    write_file(entry + karvo::utils::CHECK_SUFFIX, "its record");
  }

  // A result record of `name` whose survey holds `moments`, with its cache entry's name.
  Json result(const std::string& name, const std::string& moments = kMoments) {
    Json record = surface(name, moments);
    // Ties the result to its cache entry. Without this name there is no entry to drop, and a
    // refused result is not calculated again.
    record["survey_print"] = fs::path(entry).filename().string();
    return record;
  }

  std::vector<FailedReport> calculate_and_report(std::vector<std::function<Json()>> results) {
    // results is captured by copy and the rest by reference, so each call works on the test's own
    // handed and alter.
    return karvo::launcher::calculate_and_report(ctx, sun_exposure_calculation(), [&, results](karvo::utils::Ctx& c) {
      // Noted before the check below, so that an unexpected extra call is counted too.
      handed.push_back(c.surfaces());
      alter.push_back(c.contains("prefered_tmp_alter"));
      if (handed.size() > results.size()) throw karvo::core::ValueError("calculated once more than scripted");
      // The scripted function runs only now, and it writes the survey files when it runs. Built
      // beforehand, the good survey of the second call would have overwritten the bad one of the
      // first before it was reported.
      c.set_surfaces(results[handed.size() - 1]());
      c["cache_used"] = true;
      // Three per surface handed over, so a repeated calculation of one surface leaves 3 here, and
      // the launcher has to put the total of the whole run back.
      c["total_sensors"] = 3 * static_cast<int>(c.surfaces().size());
    });
  }

  std::string entry;
  std::vector<Json> handed;  // the surface records of each call
  std::vector<bool> alter;   // whether it had the --cache-from folder
};

// The refused surface alone is calculated again, once, from its launcher record and without the
// --cache-from folder; its cached result is removed with a warning; what the run knows of all
// surfaces is as before.
TEST_F(Healing, ARefusedCachedResultIsCalculatedAgainOnce) {
  const std::vector<FailedReport> failed = calculate_and_report({
      [&] {
        return Json::array({result("wall"), result("bad", "6 12 0.5 0 0 -1 -1 -1 0 x 0\n")});
      },
      [&] { return Json::array({result("bad")}); },
  });
  // The first cause is read only when the check fails, and in that case the list is not empty.
  EXPECT_TRUE(failed.empty()) << failed.front().second.front();
  ASSERT_EQ(handed.size(), 2u);
  // The record is the launcher's, with nothing but the name: neither the refused result's entries
  // nor the good surface may be handed over.
  EXPECT_EQ(handed[1], Json::array({Json{{"name", "bad"}}}));
  // The folder was there for the first call and hidden from the second, which could otherwise
  // fetch the same bad result from it again. The next check shows that it is back afterwards.
  EXPECT_EQ(alter, (std::vector<bool>{true, false}));
  EXPECT_EQ(ctx.at("prefered_tmp_alter"), (dir / "other run").string());
  // Two surfaces of 3 sensors each. The second call had set 3, for the one surface it was given.
  EXPECT_EQ(ctx.at("total_sensors"), 6);
  EXPECT_EQ(ctx.surfaces().size(), 2u);
  for (const Json& record : ctx.surfaces()) EXPECT_TRUE(record.contains("report")) << record.dump();
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(fs::exists(entry + karvo::utils::CHECK_SUFFIX));
  EXPECT_NE(log().find("Warning: cache entry " + entry +
                       " was refused by the step that makes bad_report.txt, it is removed and computed again"),
            std::string::npos)
      << log();
}

// The status file's total is that of all the surfaces while the refused one is calculated
// again, as the sensor step of each calculation writes it.
TEST_F(Healing, TheStatusTotalStaysThatOfAllTheSurfaces) {
  const std::string status_file = (dir / "status.json").string();
  ctx["status_file"] = status_file;
  // Gives the status file its first state, which the updates during the calculation then build on.
  karvo::utils::Status(status_file).start(Json{{"status", "started"}});
  const std::vector<std::function<Json()>> results = {
      [&] { return Json::array({result("wall"), result("bad", "6 12 0.5 0 0 -1 -1 -1 0 x 0\n")}); },
      [&] { return Json::array({result("bad")}); }};
  std::size_t calls = 0;
  const karvo::dizuruvi_davudurare::SensorSteps steps{
      [&](karvo::utils::Ctx& c) {
        // Four per surface, so the first calculation has 8 and the repeated one has 4 of its own;
        // this is the number that must not reach the status file.
        c["total_sensors"] = 4 * static_cast<int>(c.surfaces().size());
        c.set_surfaces(results.at(calls++)());
        c["cache_used"] = true;
      },
      [](karvo::utils::Ctx&) {}};
  const std::vector<FailedReport> failed = karvo::launcher::calculate_and_report(
      ctx, sun_exposure_calculation(), [&](karvo::utils::Ctx& c) { karvo::dizuruvi_davudurare::gen_all_sensors(c, steps); });
  EXPECT_TRUE(failed.empty());
  ASSERT_EQ(calls, 2u);
  std::vector<Json> hints;
  // The earlier states are kept in files numbered from 1. Reading goes on to the first number that
  // is missing, and only the states with a hint are of interest.
  for (int state = 1; fs::exists(status_file + "_" + std::to_string(state)); ++state) {
    const Json record = Json::parse(read_file(status_file + "_" + std::to_string(state)));
    if (record.contains("hint")) hints.push_back(record.at("hint"));
  }
  // One hint for each calculation, and both give the total of the two surfaces. Without the
  // correction the second would be 4.
  EXPECT_EQ(hints, (std::vector<Json>{8, 8}));
  EXPECT_EQ(ctx.at("total_sensors"), 8);
  // Past the heal a hint is the caller's again.
  karvo::utils::Status(status_file).update(Json{{"status", "hint"}, {"hint", 3}});
  // The 3 must arrive as given and not be replaced by 8, so the fixed total has to end together
  // with the heal.
  EXPECT_EQ(Json::parse(read_file(status_file)).at("hint"), 3);
}

// Nothing is calculated again for a failure that is no refusal of a cached result, and a
// surface whose result is refused again, or whose second calculation fails, fails as before.
TEST_F(Healing, OnlyACachedRefusedResultIsCalculatedAgainAndNeverTwice) {
  const std::string bad_moments = "6 12 0.5 0 0 -1 -1 -1 0 x 0\n";
  // calls counts the first calculation too, so 2 means one repeat and 1 means none. The letter in
  // the cause tells which calculation is reported: x is the mark of the first and y that of the
  // second.
  const struct {
    const char* name;
    std::vector<std::function<Json()>> results;
    std::size_t calls;
    std::string cause;  // of the failure of bad's report
  } cases[] = {
      {"refused again",
       {[&] {
          return Json::array({result("wall"), result("bad", bad_moments)});
        },
        [&] { return Json::array({result("bad", "6 12 0.5 0 0 -1 -1 -1 0 y 0\n")}); }},
       2,
       "mark 1 is y"},
      {"the second calculation fails",
       {[&] {
          return Json::array({result("wall"), result("bad", bad_moments)});
        },
        []() -> Json { throw karvo::core::OSError("no room"); }},
       2,
       "mark 1 is x"},
      {"a result of no cache entry",
       {[&] {
         // The survey is as bad as in the other cases, but the record names no cache entry, so the
         // fault came from a fresh calculation and a repeat would not help.
         Json bad = result("bad", bad_moments);
         bad.erase("survey_print");
         return Json::array({result("wall"), bad});
       }},
       1,
       "mark 1 is x"},
      {"a report that fails after its result was read",
       {[&] {
         Json bad = result("bad");
         // Overwrites the good survey with one whose values can be read but whose sensor list
         // cannot be made, so the failure comes after the result was accepted.
         write_file(in_tmp("bad_sunexposure.txt"), std::string(kHeader) + "#area large\n" + kMoments);
         return Json::array({result("wall"), bad});
       }},
       1,
       "report " + in_tmp("bad_report.txt").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The script picks its next result by the size of handed, so it has to start from empty in
    // each case.
    handed.clear();
    alter.clear();
    // The case before has left result records in the context, and the next one must begin with the
    // launcher's own again.
    ctx.set_surfaces(Json::array({Json{{"name", "wall"}}, Json{{"name", "bad"}}}));
    const std::vector<FailedReport> failed = calculate_and_report(c.results);
    EXPECT_EQ(handed.size(), c.calls);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].first, "bad");
    EXPECT_NE(failed[0].second.at(0).find(c.cause), std::string::npos) << failed[0].second.at(0);
    // The total and the --cache-from folder must be restored on every way out, including the case
    // in which the second calculation throws.
    EXPECT_EQ(ctx.at("total_sensors"), 6);
    EXPECT_EQ(ctx.at("prefered_tmp_alter"), (dir / "other run").string());
    ASSERT_EQ(ctx.surfaces().size(), 2u);
    // The good surface keeps its report, whatever happens to the other one.
    EXPECT_TRUE(ctx.surfaces()[0].contains("report"));
  }
}

}  // namespace
