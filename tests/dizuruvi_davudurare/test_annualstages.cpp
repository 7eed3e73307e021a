// The staged annual worker, configured as the annual illuminance worker, against the fake
// Radiance answering with recorded outputs: the frame and its skip rules, the three works and
// their argument lists, the survey's format, the chain of cache entries, and the failures of
// the programs, which fail the surface and store nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/core/sha256.hpp"
#include "karvo/dizuruvi_davudurare/annualstages.hpp"
#include "karvo/dizuruvi_davudurare/yearlight.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/climafile.hpp"
#include "support/ctx.hpp"
#include "support/fake_radiance.hpp"
#include "support/leftovers.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::dizuruvi_davudurare {
namespace {

using testing::error_of;
using testing::FakeRadiance;
using testing::fixture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using utils::Ctx;
using utils::Report;
using utils::WLine;

// The three sensors of the recorded rfluxmtx answer, below a header of two comment lines.
constexpr const char* SENSORS =
    "# surface court\n"
    "# sensors 3\n"
    "0 -20 0.8 0 0 1\n"
    "0 5.5 0.8 0 0 1\n"
    "0 6.5 0.8 0 0 1\n";

// The recorded survey of those sensors over the three rows of the recorded weather.
constexpr const char* SURVEY =
    "# surface court\n"
    "# sensors 3\n"
    "6 21 10.5 650 180 76907 20811 68521\n"
    "6 21 12.5 800 150 94485 12418 83655\n"
    "6 21 14.5 300 250 54087 20800 49242\n";

// The words reach rfluxmtx in this order, between "-I+" and "-y". The coefficients' cache key
// follows the text itself: the same words with one more blank between them miss the cache, as the
// case "the blanks of the options" expects.
const std::string PARAMETERS = "-ab 3 -ad 4096 -lw 1e-4";

// `answer` with its first value (after the header, when it has one) replaced by `value`.
std::string first_value(std::string answer, const std::string& value) {
  // A Radiance header ends at the first empty line, so the search for a value starts two
  // characters after "\n\n". Without a header, as in the hourly matrix, it starts at 0: " 12\t
  // 3\n" with "nan" becomes " nan\t 3\n". The answer must hold at least one value, since replace()
  // throws when the start is npos.
  const std::size_t end = answer.find("\n\n");
  const std::size_t start = answer.find_first_not_of(" \t\n", end == std::string::npos ? 0 : end + 2);
  return answer.replace(start, answer.find_first_of(" \t\n", start) - start, value);
}

// The standard output kept for one program run. It serves both as the answer that the fake gives
// and as the text that the worker's files are compared with.
std::string recorded(const std::string& name) { return read_file(fixture("radiance/" + name + "/stdout")); }

// One surface, "court", with all that the annual worker reads prepared in a temporary folder and
// good answers set for all three programs. A test changes what it is about and calls run(). The
// members are public because the tables of cases hold lambdas that take an AnnualWorker&, and a
// test's own class could not reach protected members through such a reference.
class AnnualWorker : public ::testing::Test {
 public:
  // The context has to be filled first, since tmp() and in_tmp() ask it for the working folder and
  // all later steps write there. Caching stays off, as "pref" is empty, until a test calls
  // caching().
  AnnualWorker() {
    ctx = Ctx(Json{{"prefered_tmp", (dir / "top").string()},
                   {"env_raybin", fake.bin().string()},
                   {"env_raylib", fake.lib().string()},
                   {"calculation", {{"parameters", PARAMETERS}}},
                   {"sky", "sky_receiver.rad"},
                   {"octree_print", "octree-1"},
                   {"sky_matrix_file_print", "sky-1"},
                   {"wdata_print", "weather-1"},
                   {"pref", Json::object()}});
    fs::create_directories(tmp());
    ctx["cache_idx"] = (dir / "top" / "run.idx").string();
    write_file(in_tmp("court_sensors.pts"), SENSORS);
    // The context's "sky" entry gives the bare name, while the arguments expected of rfluxmtx
    // carry the path in the working folder. The file's content counts as well: other text in it
    // makes the coefficients miss the cache.
    write_file(in_tmp("sky_receiver.rad"), read_file(fixture("radiance/sky_receiver.rad")));
    // The worker compares this matrix's header with the coefficients: its 146 rows must meet their
    // 146 columns, and its 3 time steps give the number of rows of the hourly matrix.
    write_file(in_tmp(plugin::SKY_MATRIX), recorded("sky_matrix"));
    // One row for each of the sky matrix's three time steps. The survey pairs weather rows with
    // matrix lines by position, so another count makes it fail.
    weather({WLine(6, 21, 10.5, 650, 180), WLine(6, 21, 12.5, 800, 150), WLine(6, 21, 14.5, 300, 250)});
    answer_recorded();
  }

  // Nothing is stored here, so a test that points the context at another folder has the later
  // calls of tmp() and in_tmp() ask the changed context.
  std::string tmp() const { return ctx.tmp(); }
  std::string in_tmp(const std::string& name) const { return (fs::path(tmp()) / name).string(); }

  // Writes the weather record that the survey takes its first five columns from; a later call
  // replaces it. The context's "wdata_print", which stands for the weather in the cache key, is
  // not changed by this.
  void weather(const std::vector<WLine>& rows) {
    utils::Weather record;
    record.latitude = 49.52;
    record.longitude = -8.55;
    record.tz = 1;
    record.lines = rows;
    record.dump_full_climate(in_tmp(plugin::WEAPK));
  }

  // Every program answers as the real ones did on the recorded scene; the two rmtxop calls
  // of each of several runs alike.
  void answer_recorded() {
    fake.answer_from_fixture("rfluxmtx", fixture("radiance/dc_rfluxmtx"));
    // Even calls are the product of coefficients and sky matrix, odd calls the weighting of the
    // channels that reads it. The 32 answers serve 16 computed hourly matrices; a run that finds
    // the matrix in the cache uses up none.
    for (int call = 0; call < 32; call += 2) {
      fake.answer_from_fixture("rmtxop", fixture("radiance/ill_rmtxop1"), call);
      fake.answer_from_fixture("rmtxop", fixture("radiance/ill_rmtxop2"), call + 1);
    }
    fake.answer_from_fixture("rcollate", fixture("radiance/ill_rcollate"));
  }

  void caching() { ctx["pref"]["caching_nb"] = 1; }

  // The worker on a fresh copy of the context, as the pool gives it.
  Report run() {
    Ctx copy = ctx;
    return yearlight::calculate_surface(copy, item);
  }

  // The names of the cached products, without the check record that lies beside each. It looks
  // below `dir` and not where the context points, so a test that moves the cache elsewhere has to
  // count by itself.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    const fs::path cache = dir / "top" / "cache";
    // The folder is not there until something has been stored, and the iterator would throw on it.
    if (!fs::exists(cache)) return names;
    for (const auto& e : fs::recursive_directory_iterator(cache))
      if (e.is_regular_file() && e.path().extension() != ".check") names.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, and one test looks a name up with binary_search,
    // which needs the names sorted.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The log lines of a report that name a stage's result: found and time lines.
  static std::vector<std::string> stage_lines(const Report& report) {
    std::vector<std::string> lines;
    for (const std::string& line : report.infos) {
      if (line.find("found in cache") != std::string::npos) lines.push_back(line);
      // The time differs from run to run, so it is cut off and the blank before it kept. The
      // search for that blank starts at the fifth character from the end and so passes over one
      // before a short unit: "DC matrix calculation time 12 sec" would give "DC matrix calculation
      // time ".
      if (line.find("calculation time") != std::string::npos)
        lines.push_back(line.substr(0, line.rfind(' ', line.size() - 5) + 1));
    }
    return lines;
  }

  TempDir dir;
  FakeRadiance fake;
  Ctx ctx;
  // The surface's record as the pool hands it out. The count agrees with the three rows of
  // SENSORS; the tests change it to show that the frame looks at it for zero only and that the
  // stages count the rows they read.
  Json item = {{"surface_name", "court"}, {"sensor_file", "court_sensors.pts"}, {"num_of_sensors", 3}};
};

// ---------------------------------------------------------------------------------------------
// The chain computed

TEST_F(AnnualWorker, ComputesTheRecordedSurveyThroughTheThreePrograms) {
  // With the cache off, this follows one surface through coefficients, hourly matrix and survey,
  // and compares each program's arguments and standard input as well as the files left behind.
  const Report report = run();
  ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);
  EXPECT_EQ(read_file(in_tmp("court_DA_illu.txt")), SURVEY);
  EXPECT_EQ(read_file(in_tmp("court_DA_DC.dmx")), recorded("dc_rfluxmtx"));
  EXPECT_EQ(read_file(in_tmp("court_DA_illu.dat")), recorded("ill_rcollate"));

  // The record comes back with the two new entries alone, as bare file names in the working
  // folder. The comparison of the whole record also shows that no "survey_print" is added while
  // the cache is off.
  Json expected = item;
  expected["survey"] = "court_DA_illu.txt";
  expected["steps"] = {"court_DA_DC.dmx", "court_DA_illu.dat"};
  EXPECT_EQ(report.value, expected);
  EXPECT_FALSE(report.cache);
  EXPECT_EQ(report.infos.front(), "Surface: court");
  EXPECT_EQ(stage_lines(report),
            (std::vector<std::string>{"DC matrix calculation time ", "Illuminance matrix calculation time "}));

  // The rows file is rfluxmtx's standard input, in the form recorded with the real program.
  const std::string rows = read_file(in_tmp("court_no_comments.txt"));
  EXPECT_EQ(rows, read_file(fixture("radiance/dc_rfluxmtx/stdin")));
  const auto rflux = fake.calls("rfluxmtx");
  ASSERT_EQ(rflux.size(), 1u);
  EXPECT_EQ(rflux[0].input, rows);
  // "-y" carries the number of sensor rows and "-" makes rfluxmtx read the rays from standard
  // input. The receiver and the octree are given with their full paths.
  EXPECT_EQ(rflux[0].args, (std::vector<std::string>{"-I+", "-ab", "3", "-ad", "4096", "-lw", "1e-4", "-y", "3", "-",
                                                     in_tmp("sky_receiver.rad"), "-i", in_tmp(plugin::OCTREE)}));
  EXPECT_EQ(rflux[0].path, fake.search_path());
  const auto rmtxop = fake.calls("rmtxop");
  ASSERT_EQ(rmtxop.size(), 2u);
  EXPECT_EQ(rmtxop[0].args, (std::vector<std::string>{in_tmp("court_DA_DC.dmx"), in_tmp(plugin::SKY_MATRIX)}));
  EXPECT_EQ(rmtxop[1].args, (std::vector<std::string>{"-fa", "-c", "47.4", "119.9", "11.6", "-t", "-"}));
  // The second rmtxop reads exactly what the first one wrote, and rcollate below reads what the
  // second one wrote: the three form one chain, with only the last output kept as
  // court_DA_illu.dat.
  EXPECT_EQ(rmtxop[1].input, recorded("ill_rmtxop1"));
  const auto rcollate = fake.calls("rcollate");
  ASSERT_EQ(rcollate.size(), 1u);
  // Three columns, one for each sensor, and no header, so a line of the result holds the values of
  // one time step and can be set beside one weather row.
  EXPECT_EQ(rcollate[0].args, (std::vector<std::string>{"-ho", "-oc", "3"}));
  EXPECT_EQ(rcollate[0].input, recorded("ill_rmtxop2"));
  EXPECT_TRUE(entries().empty());
}

TEST_F(AnnualWorker, RfluxmtxArgumentsOfTheOptionString) {
  // The command is built without running the frame, so the test itself sets the two fields that it
  // needs, the program folder and the number of sensors.
  Report report;
  SurfaceWork work(ctx, report);
  work.raybin = "/rad/bin";
  work.nb_sensors = 12;
  const struct {
    std::string parameters;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {" -ab  2\t-ad 512 ", {"-ab", "2", "-ad", "512"}},
  };
  // Runs of blanks and tabs separate the options, and a blank string adds none: " -ab  2\t-ad 512
  // " gives four words and eleven arguments in all. The receiver's path holds a blank and must
  // still arrive as one argument, so the words are split before the paths are added.
  for (const auto& c : cases) {
    std::vector<std::string> expected{"-I+"};
    expected.insert(expected.end(), c.words.begin(), c.words.end());
    expected.insert(expected.end(), {"-y", "12", "-", "/t/sky rec.rad", "-i", "/t/scene.oct"});
    const core::Command command = rfluxmtx_command(work, c.parameters, "/t/sky rec.rad", "/t/scene.oct");
    EXPECT_EQ(command.program, "/rad/bin/rfluxmtx");
    EXPECT_EQ(command.args, expected) << c.parameters;
  }
}

TEST_F(AnnualWorker, ProgramWarningsAreLoggedAndTheSurfaceGoesOn) {
  // The lone byte \xe9 is not valid UTF-8. It is expected in the log as the four characters \xe9,
  // so that a program's odd output cannot spoil the text of the report.
  write_file(dir / "warning", "rcontrib: warning - no light sources found\n\xe9");
  // An answer set for call 0 takes the place of the one from the constructor. The output is the
  // good one and the exit code is left alone, so text on standard error by itself must not fail
  // the surface.
  fake.on("rfluxmtx").call(0).stdout_file(fixture("radiance/dc_rfluxmtx/stdout")).stderr_file(dir / "warning");
  fake.on("rcollate").call(0).stdout_file(fixture("radiance/ill_rcollate/stdout")).stderr_text("rcollate: note\n");
  const Report report = run();
  ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);
  const auto& infos = report.infos;
  const auto at = std::find(infos.begin(), infos.end(), "error: rcontrib: warning - no light sources found\n\\xe9");
  ASSERT_NE(at, infos.end()) << ::testing::PrintToString(infos);
  // A program's message stands directly below its command line and above the stage's time line, so
  // the log tells which program complained.
  EXPECT_TRUE(at[-1].starts_with("command: " + fake.program("rfluxmtx").string() + " -I+ -ab 3"));
  EXPECT_TRUE(at[1].starts_with("DC matrix calculation time "));
  const auto pipe = std::find(infos.begin(), infos.end(), "error: rcollate: note\n");
  ASSERT_NE(pipe, infos.end());
  // For the chain of three, every program has its own command line in the order of the data: the
  // first rmtxop three lines above the message, the second two above, rcollate one above.
  EXPECT_EQ(pipe[-1], fake.program("rcollate").string() + " -ho -oc 3");
  EXPECT_EQ(pipe[-3],
            fake.program("rmtxop").string() + " " + in_tmp("court_DA_DC.dmx") + " " + in_tmp(plugin::SKY_MATRIX));
  EXPECT_TRUE(pipe[1].starts_with("Illuminance matrix calculation time "));
}

// ---------------------------------------------------------------------------------------------
// Frame

TEST_F(AnnualWorker, SkipRules) {
  // The file is looked for before the count, so a surface with neither reports the sensors as not
  // found. A count may be a whole or a real number; 0.0 is zero too.
  const struct {
    bool file;
    Json count;
    std::string line;
  } cases[] = {
      {false, 3, "Warning: sensors not found, skip"},
      {false, 0, "Warning: sensors not found, skip"},
      {true, 0, "Zero sensor for face, skip"},
      {true, 0.0, "Zero sensor for face, skip"},
  };
  for (const auto& c : cases) {
    if (!c.file) fs::remove(in_tmp("court_sensors.pts"));
    if (c.file) write_file(in_tmp("court_sensors.pts"), SENSORS);
    item["num_of_sensors"] = c.count;
    const Report report = run();
    EXPECT_FALSE(report.error);
    EXPECT_EQ(report.infos, (std::vector<std::string>{"Surface: court", c.line}));
    // A skip is no error: the record comes back unchanged, without a survey, and the frame ends
    // before it writes the rows file or starts a program.
    EXPECT_EQ(report.value, item);
    EXPECT_FALSE(fs::exists(in_tmp("court_no_comments.txt")));
    EXPECT_TRUE(fake.journal().empty());
  }
}

TEST_F(AnnualWorker, TheStagesCountTheRowsReadAndASingleRowStillMakesAMatrix) {
  write_file(in_tmp("court_sensors.pts"), "# one\n1 2 3 0 0 1\n");
  // The record claims five sensors while the file has one row. The row count must win, because
  // rfluxmtx is told with "-y" how many rows to expect on its input.
  item["num_of_sensors"] = 5;
  fake.on("rfluxmtx").any_call().stdout_text("#?RADIANCE\nNROWS=1\nNCOLS=1\nNCOMP=3\nFORMAT=ascii\n\n1 1 1\t\n");
  // The outcome is not looked at: the answer's single column does not fit the sky matrix of 146
  // rows. What matters is what reached rfluxmtx before that.
  run();
  EXPECT_EQ(read_file(in_tmp("court_no_comments.txt")),
            "1.000000000000000000e+00 2.000000000000000000e+00 3.000000000000000000e+00 "
            "0.000000000000000000e+00 0.000000000000000000e+00 1.000000000000000000e+00\n");
  const auto rflux = fake.calls("rfluxmtx");
  ASSERT_EQ(rflux.size(), 1u);
  // After "-I+", the six words of PARAMETERS and "-y" at index 7, index 8 is the number of rows.
  EXPECT_EQ(rflux[0].args[8], "1");
}

TEST_F(AnnualWorker, AFailureKeepsTheRecordAndLogsTheTrace) {
  // Without its name the record cannot even be announced. The exception stays inside the worker,
  // which returns the record as it was given, with the exception's type and key as the last log
  // line.
  item.erase("surface_name");
  const Report report = run();
  EXPECT_TRUE(report.error);
  EXPECT_EQ(report.value, item);
  ASSERT_FALSE(report.infos.empty());
  EXPECT_EQ(report.infos.back(), "KeyError: surface_name");
}

// ---------------------------------------------------------------------------------------------
// Survey

TEST(AnnualSurvey, FieldsAndValues) {
  std::string line;
  // The hour is written with a decimal point even when it is whole (7 becomes "7.0"), the
  // radiation values without one. Values are cut and not rounded: 534.98 gives 534.
  append_survey_fields(line, 6, 21, 12.5, 745, 112);
  for (const char* v : {"534.98", "820", "4.02e+02"}) line += " " + std::to_string(survey_value(v, "m line 1"));
  EXPECT_EQ(line, "6 21 12.5 745 112 534 820 402");
  line.clear();
  append_survey_fields(line, 1, 2, 7, 0, 0);
  EXPECT_EQ(line, "1 2 7.0 0 0");

  // Cutting goes towards zero, so -0.4 gives 0 and -1.7 gives -1. The limits apply after the cut:
  // 2147483647.9 still fits into 32 bits and 2147483648 does not.
  const struct {
    const char* field;
    int value;
  } values[] = {{"-0.4", 0},
                {"-1.7", -1},
                {"2.6999999e+02", 269},
                {"1.2e+02", 120},
                {"+5", 5},
                {"2147483647.9", 2147483647},
                {"-2147483648", -2147483648}};
  for (const auto& v : values) EXPECT_EQ(survey_value(v.field, "m"), v.value) << v.field;
  // Converting such a value to int would be undefined in C++, so it has to be refused first. The
  // message begins with the place that the caller passed in, which lets a user find the bad line.
  for (const char* bad : {"nan", "inf", "-inf", "2147483648", "-2147483649", "1e300", "x1", ""}) {
    const std::string message = error_of<core::ValueError>([&] { survey_value(bad, "court_DA_illu.dat line 7"); });
    EXPECT_TRUE(message.starts_with("court_DA_illu.dat line 7: ")) << bad << ": " << message;
  }
}

TEST_F(AnnualWorker, SurveyOfTwoMatricesSideBySide) {
  // One weather row, as each matrix has one line. The survey's line takes the weather fields, then
  // all values of the first matrix, then those of the second: 456 399 from main.dat, 310 20 from
  // base.dat.
  weather({WLine(6, 21, 12.5, 640, 110)});
  write_file(in_tmp("main.dat"), " 4.5678912e+02\t 3.9999999e+02\t\n");
  write_file(in_tmp("base.dat"), "3.1e+02 2.0e+01\n");
  write_file(in_tmp("court_sensors.pts"), "0 0 0 0 0 1\n1 0 0 0 0 1\n");
  Report report;
  SurfaceWork work(ctx, report);
  // survey_work is called without the frame, which would otherwise fill in these fields.
  work.tmp = tmp();
  work.sensor_file = in_tmp("court_sensors.pts");
  work.nb_sensors = 2;
  survey_work(work, {in_tmp("main.dat"), in_tmp("base.dat")}, in_tmp("wrf.txt"));
  // No header line when the sensor file starts with a row.
  EXPECT_EQ(read_file(in_tmp("wrf.txt")), "6 21 12.5 640 110 456 399 310 20\n");
}

// A survey that cannot be made leaves the earlier one as it was and no temporary file beside it.
TEST_F(AnnualWorker, ASurveyThatCannotBeMadeLeavesTheEarlierOne) {
  const std::string matrix = recorded("ill_rcollate");
  // Each case breaks one rule: as many matrix lines as weather rows, as many finite values in a
  // line as sensors, and a line end after the last line. In the last case "4 5 6" has the right
  // count, but without the line end the 6 may be the beginning of a longer number.
  const struct {
    std::string name;
    std::vector<WLine> weather;
    std::string matrix;
    std::string message;
  } cases[] = {
      {"one weather row more",
       {WLine(1, 1, 1, 0, 0), WLine(1, 1, 2, 0, 0), WLine(1, 1, 3, 0, 0), WLine(1, 1, 4, 0, 0)},
       matrix,
       "holds 3 lines of values for the 4 weather rows"},
      {"one weather row fewer", {WLine(1, 1, 1, 0, 0), WLine(1, 1, 2, 0, 0)}, matrix, "holds more lines of values"},
      {"an empty matrix", {WLine(1, 1, 1, 0, 0)}, "", "holds 0 lines of values"},
      {"a value that is no number",
       {WLine(1, 1, 1, 0, 0), WLine(1, 1, 2, 0, 0)},
       "1 2 3\n4 nan 6\n",
       "m.dat line 2: 'nan' is no value"},
      {"a short line", {WLine(1, 1, 1, 0, 0), WLine(1, 1, 2, 0, 0)}, "1 2 3\n4 5\n", "m.dat line 2: 2 values"},
      {"a last line cut inside its last value",
       {WLine(1, 1, 1, 0, 0), WLine(1, 1, 2, 0, 0)},
       "1 2 3\n4 5 6",
       "m.dat line 2 is cut short (no line end)"},
  };
  for (const auto& c : cases) {
    weather(c.weather);
    write_file(in_tmp("m.dat"), c.matrix);
    write_file(in_tmp("s.txt"), "earlier survey\n");
    Report report;
    SurfaceWork work(ctx, report);
    work.tmp = tmp();
    work.sensor_file = in_tmp("court_sensors.pts");
    work.nb_sensors = 3;
    const std::string message =
        error_of<core::ValueError>([&] { survey_work(work, {in_tmp("m.dat")}, in_tmp("s.txt")); });
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(read_file(in_tmp("s.txt")), "earlier survey\n") << c.name;
    // Counts all files whose names begin with the survey's own. Only the survey itself may remain,
    // so a temporary file named after it with something added would make two.
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(tmp())) files += e.path().filename().string().starts_with("s.txt");
    EXPECT_EQ(files, 1u) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Cache chain

TEST_F(AnnualWorker, ASecondRunFindsTheThreeStagesAndStartsNoProgram) {
  caching();
  const Report first = run();
  ASSERT_FALSE(first.error) << ::testing::PrintToString(first.infos);
  EXPECT_EQ(stage_lines(first),
            (std::vector<std::string>{"DC matrix calculation time ", "Illuminance matrix calculation time "}));
  // One entry for each stage: the coefficients, the hourly matrix and the survey.
  EXPECT_EQ(entries().size(), 3u);
  const std::size_t calls = fake.journal().size();
  // With the files of the first run gone, the survey compared below can only have come from the
  // cache.
  fs::remove(in_tmp("court_DA_illu.txt"));
  fs::remove(in_tmp("court_DA_illu.dat"));

  const Report second = run();
  ASSERT_FALSE(second.error) << ::testing::PrintToString(second.infos);
  EXPECT_EQ(stage_lines(second),
            (std::vector<std::string>{"dc_matrix found in cache", "Illuminance matrix found in cache",
                                      "Illuminance survey found in cache"}));
  EXPECT_TRUE(second.cache);
  EXPECT_EQ(fake.journal().size(), calls);
  EXPECT_EQ(read_file(in_tmp("court_DA_illu.txt")), SURVEY);
  // The print stays the same for the same inputs, and it is also the name of the survey's entry in
  // the cache, as the last line of the test shows.
  EXPECT_EQ(second.value.at("survey_print"), first.value.at("survey_print"));
  EXPECT_EQ(second.value.at("steps"), (Json{"court_DA_DC.dmx", "court_DA_illu.dat"}));
  const auto names = entries();
  EXPECT_TRUE(std::binary_search(names.begin(), names.end(), first.value.at("survey_print").get<std::string>()));
}

// The entry of `path` in the cache made to hold `bytes`, its check record written to match, as an
// entry stored by an engine without the checks of today would be.
void forge_entry(const std::string& path, const std::string& bytes) {
  write_file(path, bytes);
  // Size and digest are taken from the forged bytes, so the entry agrees with its check record and
  // it is left to the step that reads the values to refuse them.
  write_file(path + utils::CHECK_SUFFIX, "karvo cache entry check 1\nsize " + std::to_string(bytes.size()) +
                                             "\nsha256 " + core::hex_text(core::sha256(bytes)) + "\n");
}

// With the coefficients in the cache and the later entries gone, the hourly matrix stage reads
// the cached coefficients. Coefficients that its check refuses (a value that is no finite
// number) have their entry removed, and the surface is computed again in the same run without
// the cache and stored, so that the next run finds it. A program that fails on sound
// coefficients (rmtxop's product holding nan, rmtxop out of memory) fails the surface as it
// does without the cache: the coefficients' entry stays and rfluxmtx does not run.
TEST_F(AnnualWorker, OnlyARefusedCachedInputIsRemovedAndComputedAgain) {
  const struct {
    const char* name;
    bool forged_dc;                                      // the cached coefficients hold nan
    std::function<void(testing::FakeAnswer)> on_cached;  // rmtxop's answer on the cached coefficients
  } cases[] = {
      {"refused coefficients", true,
       [](testing::FakeAnswer a) { a.stdout_file(fixture("radiance/ill_rmtxop1/stdout")); }},
      {"rmtxop's product of nan", false,
       [](testing::FakeAnswer a) { a.stdout_text(first_value(recorded("ill_rmtxop1"), "nan")); }},
      {"rmtxop out of memory", false,
       [](testing::FakeAnswer a) { a.stderr_text("rmtxop: out of memory\n").exit_code(1); }},
  };
  caching();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new set of programs in each case starts the call numbers at 0 again and keeps the counts
    // of rfluxmtx runs apart. The cache is emptied for the same reason.
    FakeRadiance f;
    ctx["env_raybin"] = f.bin().string();
    fs::remove_all(dir / "top" / "cache");
    f.answer_from_fixture("rfluxmtx", fixture("radiance/dc_rfluxmtx"));
    f.answer_from_fixture("rmtxop", fixture("radiance/ill_rmtxop1"), 0);
    f.answer_from_fixture("rmtxop", fixture("radiance/ill_rmtxop2"), 1);
    // Calls 0 and 1 belong to the first run. Call 2 is the next product to be asked for, after the
    // hourly matrix has been removed from the cache, and gets the case's own answer.
    c.on_cached(f.on("rmtxop").call(2));
    f.answer_from_fixture("rmtxop", fixture("radiance/ill_rmtxop2"), 3);
    f.answer_from_fixture("rcollate", fixture("radiance/ill_rcollate"));
    const Report first = run();
    ASSERT_FALSE(first.error) << ::testing::PrintToString(first.infos);
    // Entry names do not tell their stage, so the coefficients are recognised by their bytes,
    // which equal the working folder's court_DA_DC.dmx. The hourly matrix and the survey are
    // removed, which makes the next run read the cached coefficients.
    for (const std::string& name : entries()) {
      const std::string path = utils::cache_path(ctx, name);
      if (read_file(path) != read_file(in_tmp("court_DA_DC.dmx"))) fs::remove(path);
    }
    ASSERT_EQ(entries().size(), 1u);
    const std::string dc = utils::cache_path(ctx, entries().front());
    const std::string sound_dc = read_file(dc);
    if (c.forged_dc) forge_entry(dc, first_value(sound_dc, "nan"));

    utils::CacheWarnings warnings;
    const Report again = run();
    // Here the coefficients are sound and rmtxop is at fault. Computing them again would not help,
    // so their entry must survive unchanged, no warning is given, and rfluxmtx has run only once,
    // in the first run.
    if (!c.forged_dc) {
      EXPECT_TRUE(again.error);
      EXPECT_TRUE(warnings.lines.empty()) << ::testing::PrintToString(warnings.lines);
      EXPECT_EQ(stage_lines(again), std::vector<std::string>{"dc_matrix found in cache"});
      EXPECT_EQ(f.calls("rfluxmtx").size(), 1u);
      EXPECT_EQ(read_file(dc), sound_dc);
      EXPECT_EQ(entries().size(), 1u);
      continue;
    }
    ASSERT_FALSE(again.error) << ::testing::PrintToString(again.infos);
    EXPECT_FALSE(again.cache);
    EXPECT_TRUE(std::any_of(again.infos.begin(), again.infos.end(), [&](const std::string& line) {
      return line.starts_with("Warning: the step that makes court_DA_illu.dat refused what it read (" +
                              in_tmp("court_DA_DC.dmx") + " row 1 value 1 is 'nan', not a finite number)") &&
             line.ends_with("; the surface is computed again without the cache");
    })) << ::testing::PrintToString(again.infos);
    EXPECT_EQ(warnings.lines, std::vector<std::string>{"Warning: cache entry " + dc +
                                                       " was refused by the step that makes court_DA_illu.dat, it is "
                                                       "removed and computed again"});
    // The first line comes from the attempt that met the refused entry, the two time lines from
    // the computation that followed in the same run.
    EXPECT_EQ(stage_lines(again), (std::vector<std::string>{"dc_matrix found in cache", "DC matrix calculation time ",
                                                            "Illuminance matrix calculation time "}));
    EXPECT_EQ(f.calls("rfluxmtx").size(), 2u);
    EXPECT_EQ(read_file(in_tmp("court_DA_illu.txt")), SURVEY);
    // The recomputed coefficients take the refused entry's place with the sound bytes, and the two
    // later stages are stored again beside them.
    EXPECT_EQ(entries().size(), 3u);
    EXPECT_EQ(read_file(dc), sound_dc);
    EXPECT_EQ(again.value.at("survey_print"), first.value.at("survey_print"));

    const Report cached = run();
    ASSERT_FALSE(cached.error) << ::testing::PrintToString(cached.infos);
    EXPECT_EQ(stage_lines(cached),
              (std::vector<std::string>{"dc_matrix found in cache", "Illuminance matrix found in cache",
                                        "Illuminance survey found in cache"}));
  }
}

// A change of one input misses exactly the stages after it.
TEST_F(AnnualWorker, AChangedInputMissesTheStagesAfterIt) {
  caching();
  const std::string dc = "DC matrix calculation time ", matrix = "Illuminance matrix calculation time ";
  const std::string dc_found = "dc_matrix found in cache", matrix_found = "Illuminance matrix found in cache",
                    survey_found = "Illuminance survey found in cache";
  // The survey logs no time of its own. Two "found" lines without the survey's therefore mean that
  // only the survey was made again, as for the weather rows and the sensor file's header.
  const struct {
    std::string change;
    std::function<void(AnnualWorker&)> apply;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing", [](AnnualWorker&) {}, {dc_found, matrix_found, survey_found}},
      // Another receiver (another sky subdivision): the old coefficients would not fit the sky.
      {"the sky receiver only",
       [](AnnualWorker& t) { write_file(t.in_tmp("sky_receiver.rad"), "# another\n"); },
       {dc, matrix}},
      {"the blanks of the options",
       [](AnnualWorker& t) { t.ctx["calculation"]["parameters"] = "-ab 3  -ad 4096 -lw 1e-4"; },
       {dc, matrix}},
      {"the octree", [](AnnualWorker& t) { t.ctx["octree_print"] = "octree-2"; }, {dc, matrix}},
      {"a sensor row",
       [](AnnualWorker& t) {
         // Only the first "0.8" is replaced, the height in the first sensor row; the two comment
         // lines and the other rows stay as they were.
         std::string text = SENSORS;
         text.replace(text.find("0.8"), 3, "0.9");
         write_file(t.in_tmp("court_sensors.pts"), text);
       },
       {dc, matrix}},
      {"the surface's name", [](AnnualWorker& t) { t.item["surface_name"] = "court2"; }, {dc, matrix}},
      {"the sky matrix", [](AnnualWorker& t) { t.ctx["sky_matrix_file_print"] = "sky-2"; }, {dc_found, matrix}},
      // The weather rows and the header that the survey copies, alone.
      {"the weather rows", [](AnnualWorker& t) { t.ctx["wdata_print"] = "weather-2"; }, {dc_found, matrix_found}},
      {"the sensor file's header",
       [](AnnualWorker& t) {
         write_file(t.in_tmp("court_sensors.pts"), "# another\n" + read_file(t.in_tmp("court_sensors.pts")));
       },
       {dc_found, matrix_found}},
  };
  for (const auto& c : cases) {
    // Changes add up from case to case, apart from the name, which is put back at the end of the
    // loop. This run stores entries for the inputs as they now stand, so the next run differs from
    // it by one change alone.
    ASSERT_FALSE(run().error);  // the entries of the unchanged inputs
    c.apply(*this);
    const Report report = run();
    ASSERT_FALSE(report.error) << c.change << ::testing::PrintToString(report.infos);
    EXPECT_EQ(stage_lines(report), c.lines) << c.change;
    item["surface_name"] = "court";
  }
}

// Other channel weights give other hourly values: the coefficients are found, the hourly
// matrix and the survey are made again.
TEST_F(AnnualWorker, OtherChannelWeightsMissTheHourlyMatrix) {
  caching();
  ASSERT_FALSE(run().error);
  // A copy, so the literals that the illuminance worker itself uses keep their weights.
  AnnualLiterals weighted = yearlight_literals();
  weighted.weights = "-fa -c 1 1 1 -t -";
  Ctx copy = ctx;
  // calculate_surface has no parameter for other literals, so the test runs the chain in the frame
  // itself. The new weights enter the key of the hourly matrix but not that of the coefficients,
  // which are found.
  const Report report = surface_frame(copy, item, [&](SurfaceWork& work) { annual_chain(work, weighted); });
  ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);
  EXPECT_EQ(stage_lines(report),
            (std::vector<std::string>{"dc_matrix found in cache", "Illuminance matrix calculation time "}));
  EXPECT_EQ(fake.calls("rmtxop").back().args, (std::vector<std::string>{"-fa", "-c", "1", "1", "1", "-t", "-"}));
}

TEST_F(AnnualWorker, WithTheCacheOffNoKeyIsRead) {
  // The prints serve only to build cache keys. With the cache on, the coefficients' key is built
  // first, so the octree's print is the first one whose absence is noticed.
  ctx.erase("octree_print");
  ctx.erase("sky_matrix_file_print");
  const Report report = run();
  EXPECT_FALSE(report.error) << ::testing::PrintToString(report.infos);
  caching();
  const Report cached = run();
  EXPECT_TRUE(cached.error);
  EXPECT_EQ(cached.infos.back(), "KeyError: octree_print");
}

// ---------------------------------------------------------------------------------------------
// Failures of the programs: the surface fails and nothing is stored

TEST_F(AnnualWorker, FailingProgramsFailTheSurfaceAndStoreNothing) {
  const std::string header = "#?RADIANCE\nNCOMP=3\nNROWS=3\nNCOLS=146\nFORMAT=ascii\n\n";
  std::string row;
  // A row of the matrix holds 438 numbers: NCOLS=146 patches times NCOMP=3 channels.
  for (int i = 0; i < 438; ++i) row += "1.0\t";
  row += "\n";
  // `stored` is 0 when the coefficients themselves are refused and 1 when they were stored and the
  // hourly matrix failed after them. `programs` names a program once for each run, so "rmtxop"
  // stands twice when the whole chain started.
  const struct {
    std::string name;
    std::function<void(FakeRadiance&, AnnualWorker&)> answer;
    std::string message;
    std::vector<std::string> programs;  // that ran, sorted
    std::size_t stored;                 // entries of the stages before the failing one
  } cases[] = {
      {"rfluxmtx without octree",
       [](FakeRadiance& f, AnnualWorker&) {
         f.on("rfluxmtx").call(0).stdout_text("").stderr_text("rfluxmtx: cannot open octree\n").exit_code(1);
       },
       "rfluxmtx failed for surface court: it exited with code 1",
       {"rfluxmtx"},
       0},
      {"a short DC that exits 0",
       [&](FakeRadiance& f, AnnualWorker&) { f.on("rfluxmtx").call(0).stdout_text(header + row + row); },
       "court_DA_DC.dmx holds 2 of 3 rows",
       {"rfluxmtx"},
       0},
      {"a DC row cut short",
       [&](FakeRadiance& f, AnnualWorker&) { f.on("rfluxmtx").call(0).stdout_text(header + row + row + "1.0\t1.0\n"); },
       "court_DA_DC.dmx row 3 holds 2 values where 438 belong",
       {"rfluxmtx"},
       0},
      {"a DC of other sensors",
       [&](FakeRadiance& f, AnnualWorker&) {
         // Header and rows agree with each other here, two of each, so only the comparison with
         // the number of sensors can find the fault.
         std::string two = header;
         two.replace(two.find("NROWS=3"), 7, "NROWS=2");
         f.on("rfluxmtx").call(0).stdout_text(two + row + row);
       },
       "court_DA_DC.dmx has NROWS=2 where 3 rows belong",
       {"rfluxmtx"},
       0},
      {"an empty DC",
       [](FakeRadiance& f, AnnualWorker&) { f.on("rfluxmtx").call(0).stdout_text(""); },
       "holds no Radiance matrix header",
       {"rfluxmtx"},
       0},
      {"a sky matrix of other patches",
       [](FakeRadiance&, AnnualWorker& t) {
         // The sky matrix says 145 rows against the coefficients' 146 columns. The headers are
         // compared before rmtxop starts, so rfluxmtx is the only program that ran.
         std::string sky = recorded("sky_matrix");
         sky.replace(sky.find("NROWS=146"), 9, "NROWS=145");
         write_file(t.in_tmp(plugin::SKY_MATRIX), sky);
       },
       "NROWS=3 x NCOLS=146 for 3 sensors and the sky matrix",
       {"rfluxmtx"},
       1},
      {"rmtxop refusing its input, rcollate silent",
       [](FakeRadiance& f, AnnualWorker&) {
         f.answer_from_fixture("rmtxop", fixture("radiance/ill_rmtxop1_mismatch"), 0);
         f.on("rcollate").call(0).stdout_text("");
       },
       "rmtxop failed for surface court: it exited with code 1",
       {"rfluxmtx", "rmtxop"},
       1},
      // Cut answers that exit 0: the last value of a text cut, a binary matrix short of bytes.
      {"a DC cut inside its last value",
       [&](FakeRadiance& f, AnnualWorker&) {
         // Eight bytes less leave the right number of rows, and what remains of the last value can
         // still look like a number. The absent line end is what gives the cut away.
         const std::string dc = recorded("dc_rfluxmtx");
         f.on("rfluxmtx").call(0).stdout_text(dc.substr(0, dc.size() - 8));
       },
       "court_DA_DC.dmx ends in row 3 cut short (no line end)",
       {"rfluxmtx"},
       0},
      {"a float DC short of 8 bytes",
       [&](FakeRadiance& f, AnnualWorker&) {
         // Calling the format float makes the size countable: 3 rows of 438 numbers with 4 bytes
         // each are 5256 bytes, and the answer has 8 fewer.
         std::string dc = header;
         dc.replace(dc.find("ascii"), 5, "float");
         f.on("rfluxmtx").call(0).stdout_text(dc + std::string(3 * 438 * 4 - 8, '\0'));
       },
       "holds 5248 bytes of values where NROWS=3 x NCOLS=146 x NCOMP=3 float numbers make 5256",
       {"rfluxmtx"},
       0},
      {"the first rmtxop's product cut inside its last value",
       [&](FakeRadiance& f, AnnualWorker&) {
         // The product is checked before it is passed on: the second rmtxop and rcollate do not
         // start, although the first rmtxop exited with 0.
         const std::string product = recorded("ill_rmtxop1");
         f.on("rmtxop").call(0).stdout_text(product.substr(0, product.size() - 8));
       },
       "rmtxop gave an incomplete answer for surface court: its product of",
       {"rfluxmtx", "rmtxop"},
       1},
      {"an hourly matrix cut inside its last value",
       [&](FakeRadiance& f, AnnualWorker&) {
         const std::string hourly = recorded("ill_rcollate");
         f.on("rcollate").call(0).stdout_text(hourly.substr(0, hourly.size() - 8));
       },
       "court_DA_illu.dat ends in row 3 cut short (no line end)",
       {"rcollate", "rfluxmtx", "rmtxop", "rmtxop"},
       1},
      {"a reshaped matrix",
       [](FakeRadiance& f, AnnualWorker&) { f.on("rcollate").call(0).stdout_text(" 1\t 2\t\n 3\t 4\t\n 5\t 6\t\n"); },
       "court_DA_illu.dat row 1 holds 2 values where 3 belong",
       {"rcollate", "rfluxmtx", "rmtxop", "rmtxop"},
       1},
      {"a matrix of fewer time steps",
       [](FakeRadiance& f, AnnualWorker&) { f.on("rcollate").call(0).stdout_text(" 1\t 2\t 3\t\n"); },
       "court_DA_illu.dat holds 1 of 3 rows (the sky matrix's 3 time steps of 3 sensors",
       {"rcollate", "rfluxmtx", "rmtxop", "rmtxop"},
       1},
      // Finite answers that a later step could not take: nothing is stored for them either.
      {"a DC value whose product with the sky matrix is no finite number",
       [](FakeRadiance& f, AnnualWorker&) {
         // 1e308 is still a finite double, so a test of the value alone would let it pass. The
         // coefficients are therefore also tried against the sky matrix before they are stored.
         f.on("rfluxmtx").call(0).stdout_text(first_value(recorded("dc_rfluxmtx"), "1e308"));
       },
       "court_DA_DC.dmx row 1 component 1: its values times the sky matrix ",
       {"rfluxmtx"},
       0},
      {"an hourly value beyond the survey's whole numbers",
       [](FakeRadiance& f, AnnualWorker&) {
         // The matrix stage already refuses what the survey could not write as a 32-bit whole
         // number. Otherwise the hourly matrix would be in the cache and fail the survey on each
         // later run.
         f.on("rcollate").call(0).stdout_text(first_value(recorded("ill_rcollate"), "1e308"));
       },
       "court_DA_illu.dat row 1 value 1 is '1e308', no value of a survey (a finite number within 32 bits)",
       {"rcollate", "rfluxmtx", "rmtxop", "rmtxop"},
       1},
      {"rcollate exiting with an error",
       [](FakeRadiance& f, AnnualWorker&) {
         f.on("rcollate").call(0).stderr_text("Number of input and output records disagree\n").exit_code(1);
       },
       "rcollate failed for surface court: it exited with code 1",
       {"rcollate", "rfluxmtx", "rmtxop", "rmtxop"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir_of_case;
    FakeRadiance f;
    // The context is shared by all cases, so the programs, the cache index and the working folder
    // are moved to the case's own folders before anything is written through tmp().
    ctx["env_raybin"] = f.bin().string();
    ctx["prefered_tmp"] = (dir_of_case / "top").string();
    ctx["cache_idx"] = (dir_of_case / "top" / "run.idx").string();
    ctx["tmp_dir"] = (dir_of_case / "top" / "tmp").string();
    fs::create_directories(tmp());
    write_file(in_tmp("court_sensors.pts"), SENSORS);
    write_file(in_tmp("sky_receiver.rad"), "");
    write_file(in_tmp(plugin::SKY_MATRIX), recorded("sky_matrix"));
    // An older result in the place of the new one: a failing surface must leave it as it is and
    // name no survey in its record.
    write_file(in_tmp("court_DA_illu.txt"), "earlier survey\n");
    weather({WLine(6, 21, 10.5, 650, 180), WLine(6, 21, 12.5, 800, 150), WLine(6, 21, 14.5, 300, 250)});
    f.answer_from_fixture("rfluxmtx", fixture("radiance/dc_rfluxmtx"));
    f.answer_from_fixture("rmtxop", fixture("radiance/ill_rmtxop1"), 0);
    f.answer_from_fixture("rmtxop", fixture("radiance/ill_rmtxop2"), 1);
    f.answer_from_fixture("rcollate", fixture("radiance/ill_rcollate"));
    // The good answers are set first and the case then replaces the one it is about. It must come
    // after the files too, since one case rewrites the sky matrix.
    c.answer(f, *this);
    // With the cache on, a product stored by a failing stage would show in the count below.
    caching();

    const Report report = run();
    EXPECT_TRUE(report.error);
    const std::string trace = report.infos.back();
    EXPECT_TRUE(trace.starts_with("KarvoException: ")) << trace;
    EXPECT_NE(trace.find(c.message), std::string::npos) << trace;
    EXPECT_FALSE(report.value.contains("survey"));
    EXPECT_EQ(read_file(in_tmp("court_DA_illu.txt")), "earlier survey\n");
    EXPECT_EQ(testing::temporaries_in(tmp()), std::vector<std::string>{}) << c.name;
    std::vector<std::string> ran;
    for (const auto& call : f.journal()) ran.push_back(call.program);
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, c.programs);
    // Nothing stored by the failing stage.
    std::size_t stored = 0;
    if (fs::exists(dir_of_case / "top" / "cache"))
      for (const auto& e : fs::recursive_directory_iterator(dir_of_case / "top" / "cache"))
        stored += e.is_regular_file() && e.path().extension() != ".check";
    EXPECT_EQ(stored, c.stored);
    // The command lines of the programs that ran come before the trace.
    const std::string first = c.programs.size() == 1 ? "command: " + f.program("rfluxmtx").string()
                                                     : f.program("rmtxop").string() + " " + in_tmp("court_DA_DC.dmx");
    // A single program means that the coefficients failed, and its command line is looked for;
    // otherwise it is that of the first rmtxop.
    const bool logged = std::any_of(report.infos.begin(), report.infos.end(),
                                    [&](const std::string& line) { return line.starts_with(first); });
    // In the one exception rfluxmtx succeeded without a message and the refusal came before
    // rmtxop, so there is no failed command to show.
    EXPECT_EQ(logged, c.name != "a sky matrix of other patches") << ::testing::PrintToString(report.infos);
  }
}

// ---------------------------------------------------------------------------------------------
// Entry

TEST(AnnualRun, OrdersFansOutAndCleansUp) {
  TempDir dir;
  // The surfaces test the order of the work: "b" has no sensors and drops out, "c" with 5 goes
  // first, and "a" and "d" with 2 each keep their given order. The north angle is 30 but switched
  // off, so the builders must see 0.0.
  Ctx ctx(Json{{"prefered_tmp", (dir / "top").string()},
               {"env_raybin", (dir / "bin").string()},
               {"env_raylib", ""},
               {"pref", {{"num_threads", 2}, {"use_north_angle", false}}},
               {"north_angle", 30.0},
               {"long_name", "Court DA"},
               {"surfaces",
                {{{"surface_name", "a"}, {"sensor_file", "a.pts"}, {"num_of_sensors", 2}},
                 {{"surface_name", "b"}, {"sensor_file", "b.pts"}, {"num_of_sensors", 0}},
                 {{"surface_name", "c"}, {"sensor_file", "c.pts"}, {"num_of_sensors", 5}},
                 {{"surface_name", "d"}, {"sensor_file", "d.pts"}, {"num_of_sensors", 2}}}}});
  std::vector<std::string> built;
  const AnnualRun run{.literals = &yearlight_literals(),
                      .builders =
                          [&](Ctx& c) {
                            built.push_back(core::str(c.at("used_north_angle")));
                            c["wdata_print"] = "w";
                            c["octree_print"] = "o";
                          },
                      .worker = {"calculate_surface",
                                 [](Ctx&, const Json& target) {
                                   Report report;
                                   report.value = target;
                                   // The mark made of the name shows below which records came back
                                   // and in what order, although two threads share the work.
                                   report.value["survey"] = target.at("surface_name").get<std::string>() + ".txt";
                                   return report;
                                 }},
                      .print_keys = {"sky_matrix_file_print", "wdata_print", "octree_print"}};
  annual_run(ctx, run);
  EXPECT_EQ(built, (std::vector<std::string>{"0.0"}));
  Json names = Json::array();
  for (const Json& s : ctx.surfaces()) names.push_back(s.at("survey"));
  EXPECT_EQ(names, (Json{"c.txt", "a.txt", "d.txt"}));
  // The entry is present and null after the run. The prints set by the builders are gone again,
  // and "sky_matrix_file_print", which was listed but never set, does no harm.
  EXPECT_TRUE(ctx.at("target_ok").is_null());
  EXPECT_FALSE(ctx.contains("wdata_print"));
  EXPECT_FALSE(ctx.contains("octree_print"));
  const std::string log = ctx.at("log_text").dump();
  EXPECT_NE(log.find("North angle for Y axis not used"), std::string::npos);
  EXPECT_NE(log.find("Calculate Court DA illuminance for surfaces"), std::string::npos);
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
