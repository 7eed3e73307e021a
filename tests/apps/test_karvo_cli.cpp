// The karvo executable as a user runs it: arguments, exit codes and messages of `karvo run`,
// and whole runs of a small project with the fake Radiance.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "karvo/core/jsonwrite.hpp"
#include "karvo/core/process.hpp"
#include "support/fake_radiance.hpp"
#include "support/launcher_project.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::TempDir;

namespace {

// Runs the built karvo executable as a child process and checks exit code, output, errors and the
// files it leaves. A test writes a changed tiny project, tells a fake Radiance what its programs
// answer, starts the run through run_cli and then reads the reports, the log and the fake's record
// of calls. Two runs with the same run folder share what the first one left there, which the tests
// of the cache and of stale results rely on. The exit codes expected are 0 for a finished run, 1
// for a failed one, 2 for refused input and 3 for no Radiance.
struct CliResult {
  int code = -1;
  std::string out, err;
};

// PATH is replaced by `path_env` while the rest of the environment is inherited, so a Radiance
// installed on the machine cannot slip into a test. The command is a single program, hence the
// exit code and error text at index 0.
CliResult run_cli(const std::vector<std::string>& args, const std::string& path_env) {
  karvo::core::RunOptions options;
  options.inherit_env = true;
  options.env["PATH"] = path_env;
  karvo::core::RunResult result = karvo::core::run({KARVO_CLI, args}, options);
  return {result.exit_codes.at(0), result.out, result.err.at(0)};
}

// Drops the header lines that start with # and keeps the data lines in order. Serves the report
// file as well, whose rows follow the same kind of header.
std::vector<std::string> survey_lines(const fs::path& survey) {
  std::vector<std::string> lines;
  std::istringstream in(karvo::testing::read_file(survey));
  for (std::string line; std::getline(in, line);)
    if (!line.starts_with("#")) lines.push_back(line);
  return lines;
}

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// googletest builds a new fixture for each test, so folders, scripted answers and recorded calls
// do not carry over from one test to the next.
class KarvoRun : public ::testing::Test {
 protected:
  // An existing but empty folder as PATH means no rtrace is found there; a run then needs
  // --radiance, or a PATH that the test extends.
  void SetUp() override {
    fs::create_directories(dir / "empty");
    no_radiance_path = (dir / "empty").string();
  }
  // The tiny project, changed, written into its own folder under `name`.
  fs::path project(const std::function<void(Json&)>& change = nullptr, const std::string& name = "project") {
    // Starts from a fresh description each time; without a change the tiny project is written as
    // it is. A test with several projects passes different names to keep their folders apart.
    Json description = karvo::testing::tiny_project();
    if (change) change(description);
    fs::create_directories(dir / name);
    return karvo::testing::write_project(dir / name, description);
  }
  // Equal calls give equal arguments, run folder included, so a repeated run finds the files of
  // the run before under `top`.
  std::vector<std::string> with_fake(const fs::path& file) const {
    return {"run", file.string(), "--radiance", fake.root().string(), "--tmp", top.string(), "--threads", "2"};
  }

  // Declared before `top`, whose initializer uses it: members are initialized in the order of
  // declaration.
  TempDir dir;
  karvo::testing::FakeRadiance fake;
  fs::path top = dir / "top";
  std::string no_radiance_path;
};

TEST_F(KarvoRun, UsageAndInputErrors) {
  fs::path good = project();
  karvo::testing::write_file(dir / "broken.json", "{\"calculation_code\": ");
  fs::path wa = project([](Json& d) { d["calculation_code"] = "WA"; }, "wa");
  fs::path da = project(
      [](Json& d) {
        d["calculation_code"] = "DA";
        d["calculation"] = {{"da_type", "DAX"}};
      },
      "da");
  fs::path no_latitude = project([](Json& d) { d["project"].erase("latitude"); }, "no_latitude");
  fs::path no_scale = project([](Json& d) { d.erase("scale"); }, "no_scale");
  // Sensor layouts that would mesh for minutes or not at all, and a schedule kind without its
  // schedule: refused before the run.
  fs::path gap_zero = project([](Json& d) { d["surfaces"][0]["grid"]["gap"] = 0; }, "gap_zero");
  fs::path density_negative = project(
      [](Json& d) {
        d["surfaces"][0]["grid"] = {{"name", "d"}, {"type", 2}, {"edge", 0.5}, {"density", -1},
                                    {"corner", false}, {"nine", false}};
      },
      "density_negative");
  fs::path edge_negative = project([](Json& d) { d["surfaces"][0]["grid"]["edge"] = -0.5; }, "edge_negative");
  fs::path secom = project([](Json& d) { d["calculation_code"] = "SECOM"; }, "secom");
  fs::path secom_bad_row = project(
      [](Json& d) {
        d["calculation_code"] = "SECOM";
        // Seven numbers where a row needs eight: the start is 8:00, the end hour is 18 and the end
        // minute is absent.
        d["pref"] = {{"complex_period", {{6, 1, 8, 31, 8, 0, 18}}}};
      },
      "secom_bad_row");

  // Cases with wrong content name the fake's root, so that a Radiance not found cannot be the
  // reason for the refusal.
  const std::string fake_root = fake.root().string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string err;  // the start of standard error
  };
  // The message of a case is matched from its start, so an entry may stop early: "project is
  // required" leaves open what follows it. Code 2 is for wrong arguments and projects, code 3 for
  // the one good project whose run has neither --radiance nor a Radiance on PATH.
  const std::vector<Case> cases = {
      {"no project", {"run"}, 2, "project is required"},
      {"unknown option", {"run", good.string(), "--fast"}, 2, "The following argument was not expected: --fast"},
      {"no threads",
       {"run", good.string(), "--threads", "0"},
       2,
       "--threads: the number of worker processes must be a whole number from 1, not 0\n"},
      {"missing file",
       {"run", (dir / "nowhere.json").string()},
       2,
       "Project file not found: '" + (dir / "nowhere.json").string() + "'.\n"},
      {"bad JSON",
       {"run", (dir / "broken.json").string()},
       2,
       "Bad project file: " + (dir / "broken.json").string() + ": not valid JSON"},
      {"no Radiance options",
       {"run", wa.string(), "--radiance", fake_root},
       2,
       "The irradiance calculations need calculation.parameters, the Radiance options of the scene's daylight "
       "coefficients as one text such as \"-ab 3 -ad 4096 -lw 1e-4\"; the project has no calculation section.\n"},
      {"refused before the run",
       {"run", da.string(), "--radiance", fake_root},
       2,
       "calculation.da_type must be \"DA\", \"CDA\" or \"UDI\", not \"DAX\".\n"},
      {"project loading's message",
       {"run", no_latitude.string(), "--radiance", fake_root},
       2,
       "latitude coordinates not defined.\n"},
      {"missing section", {"run", no_scale.string(), "--radiance", fake_root}, 2, "Missing scale section.\n"},
      {"gap 0",
       {"run", gap_zero.string(), "--radiance", fake_root},
       2,
       "surfaces[0].grid.gap of the surface \"floor\" must be a positive number of metres (the distance between "
       "sensors), not 0.\n"},
      {"density -1",
       {"run", density_negative.string(), "--radiance", fake_root},
       2,
       "surfaces[0].grid.density of the surface \"floor\" must be a positive number of sensors per square metre, "
       "not -1.\n"},
      {"edge -0.5",
       {"run", edge_negative.string(), "--radiance", fake_root},
       2,
       "surfaces[0].grid.edge of the surface \"floor\" must be a number of metres from 0 (the distance kept from "
       "the surface's edges), not -0.5.\n"},
      {"SECOM without complex_period",
       {"run", secom.string(), "--radiance", fake_root},
       2,
       "The calculation SECOM runs over a schedule: the preference complex_period must be a list of rows [start "
       "month, start day, end month, end day, start hour, start minute, end hour, end minute] of whole numbers, "
       "e.g. {\"pref\": {\"complex_period\": [[6, 1, 8, 31, 8, 0, 18, 0]]}}; it is missing.\n"},
      {"SECOM with a short row",
       {"run", secom_bad_row.string(), "--radiance", fake_root},
       2,
       "The calculation SECOM runs over a schedule"},
      {"no Radiance",
       {"run", good.string()},
       3,
       "Radiance not found: no program rtrace in the folders of PATH, no --radiance DIR and no \"radiance\" entry in "
       "the project. Install Radiance and put its bin folder on PATH, or name its installation folder (the one that "
       "holds bin and lib) with --radiance DIR or the project's \"radiance\" entry.\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // Appended even to the bare "run", so each case names the same run folder and none depends on
    // a default.
    args.insert(args.end(), {"--tmp", top.string()});
    CliResult result = run_cli(args, no_radiance_path);
    EXPECT_EQ(result.code, c.code) << c.name << "\n" << result.err;
    // rfind from position 0 can match at index 0 and nowhere else, which makes it a test for the
    // start of the text.
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << c.name << "\n" << result.err;
    EXPECT_EQ(result.err.find("Traceback"), std::string::npos) << c.name;
  }
  EXPECT_TRUE(fake.calls("rtrace").empty());
}

TEST_F(KarvoRun, NoSubcommandPrintsTheHelpAsAUsageError) {
  CliResult result = run_cli({}, no_radiance_path);
  EXPECT_EQ(result.code, 2);
  EXPECT_NE(result.err.find("Subcommands:"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("run"), std::string::npos) << result.err;
}

// A value type that sun exposure has not runs with its default: the log's warning reaches the
// standard error, also with --quiet, and the summary counts it.
TEST_F(KarvoRun, WarningsOfTheLogReachTheStandardError) {
  fake.on("oconv").any_call().stdout_text("fake octree\n");
  // One answer line for each line of input, so the fake fits any number of rays without the test
  // knowing it.
  fake.on("rtrace").any_call().line_per_input("1\t1\t1\t");
  fs::path file = project([](Json& d) { d["scale"]["calc_type"] = "lux"; });
  const std::string warning =
      "Warning: Wrong 'calc values' given in project file.Default hours calc values will be used.";
  CliResult result = run_cli(with_fake(file), no_radiance_path);
  ASSERT_EQ(result.code, 0) << result.err;
  // The count heads the lines on the standard error and ends the summary.
  const std::size_t header = result.err.find(" in the log " + (top / "log.txt").string() + ":\n");
  ASSERT_NE(header, std::string::npos) << result.err;
  // The text up to the first blank is the count. For "2 warnings in the log ..." it is "2",
  // `header` is 10, and the 9 characters between them are " warnings"; with "1" the word must be
  // singular.
  const std::string count = result.err.substr(0, result.err.find(' '));
  EXPECT_EQ(result.err.substr(count.size(), header - count.size()), count == "1" ? " warning" : " warnings");
  EXPECT_NE(result.err.find(warning + "\n"), std::string::npos) << result.err;
  // The summary has to give the same number, whatever it is, so a further warning in the log does
  // not break the test.
  EXPECT_NE(result.out.find("\nWarnings: " + count + "\n"), std::string::npos) << result.out;

  // Same project and run folder as before, so this run may take its results from the cache; the
  // warning has to appear all the same, while the output stays empty.
  std::vector<std::string> quiet = with_fake(file);
  quiet.push_back("--quiet");
  result = run_cli(quiet, no_radiance_path);
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(warning + "\n"), std::string::npos) << result.err;
}

// `cmake --install` of this build into a fresh prefix gives a karvo that runs, and its documents.
TEST(KarvoInstall, InstallsTheExecutableAndItsDocuments) {
  TempDir prefix;
  karvo::core::RunOptions options;
  options.inherit_env = true;
  karvo::core::RunResult install =
      karvo::core::run({KARVO_CMAKE, {"--install", KARVO_BUILD_DIR, "--prefix", prefix.str()}}, options);
  ASSERT_TRUE(install.ok()) << install.out << install.err.at(0);
  EXPECT_TRUE(fs::exists(prefix / "share/doc/karvo/README.md"));
  EXPECT_TRUE(fs::exists(prefix / "share/doc/karvo/PROJECT_FORMAT.md"));
  // Starts the installed program itself; run_cli would start the one in KARVO_CLI.
  karvo::core::RunResult version = karvo::core::run({(prefix / "bin/karvo").string(), {"--version"}}, options);
  EXPECT_TRUE(version.ok()) << version.err.at(0);
  EXPECT_EQ(version.out.rfind("karvo ", 0), 0u) << version.out;
}

// The search has to go on past the empty first folder of PATH to the fake's bin folder. The
// project lacks its latitude, so the run names the Radiance it found and then stops with code 2,
// and no program needs a scripted answer.
TEST_F(KarvoRun, RadianceIsFoundOnPath) {
  fs::path file = project([](Json& d) { d["project"].erase("latitude"); });
  CliResult result =
      run_cli({"run", file.string(), "--tmp", top.string()}, no_radiance_path + ":" + fake.bin().string());
  EXPECT_EQ(result.code, 2) << result.err;
  EXPECT_EQ(result.err, "latitude coordinates not defined.\n");
  EXPECT_NE(result.out.find("Radiance: " + fake.bin().string() + "\n"), std::string::npos) << result.out;
}

// Follows one run through its output, survey, rays, report and status file, then repeats it with
// the same arguments. Later checks build on `sunlit`, the number of hours with sun counted from
// the survey, so no exact length of the day is written into the test.
TEST_F(KarvoRun, SunExposureOfASmallProjectThenFromTheCache) {
  fake.on("oconv").any_call().stdout_text("fake octree\n");
  fake.on("rtrace").any_call().line_per_input("1\t1\t1\t");
  fs::path file = project([](Json& d) {
    Json tiny = d["surfaces"][0];
    tiny["name"] = "tiny";
    tiny["outer"] = Json::array({{0, 0, 0}, {50000, 0, 0}, {50000, 50000, 0}, {0, 50000, 0}});
    d["surfaces"].push_back(tiny);
  });

  CliResult first = run_cli(with_fake(file), no_radiance_path);
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  // The surface left without sensors is named on the standard error.
  EXPECT_NE(first.err.find("  Warning: the surface tiny has no sensors and is left out of the calculation (its lines "
                           "in the log say why)\n"),
            std::string::npos)
      << first.err;
  fs::path tmp = top / "tmp";
  // Both runs must print this block. It counts the surface without sensors (2 surfaces), whereas
  // the progress line counts the surfaces that are calculated (1 of 1).
  const std::string summary =
      "Done: Sun exposure, 2 surfaces, 4 sensors\n"
      "  floor: 4 sensors\n"
      "      " +
      (tmp / "floor_sunexposure.txt").string() + "\n" + "      " + (tmp / "floor_sunexposure.zip").string() + "\n" +
      "      " + (tmp / "floor_report.txt").string() + "\n" + "      " + (tmp / "floor_report.ssr").string() + "\n" +
      "      " + (tmp / "textures" / "floor.png").string() + "\n" + "  tiny: no sensors (see the log)\n";
  // Progress as the sun-exposure reports come back (one line each, the output being no terminal).
  EXPECT_NE(first.out.find("Calculating: Sun exposure\nsurfaces done: 1 of 1\nWarning: no legend picture: the palette section "
                           "needs its entries (palette) and precision for a legend\nDone: "),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find(summary + "Cache used: no\nContext: " + (top / "ctx.json").string() +
                           "\nLog: " + (top / "log.txt").string() + "\n"),
            std::string::npos)
      << first.out;

  // The survey: one line per hour of 18 June; the fake lets every ray through, so every
  // sunlit moment shows the four sensors lit, and the others show -1 -1 -1 and zeros.
  std::vector<std::string> lines = survey_lines(tmp / "floor_sunexposure.txt");
  ASSERT_EQ(lines.size(), 24u);
  std::size_t sunlit = 0;
  for (const auto& line : lines) {
    std::vector<std::string> fields = fields_of(line);
    // Eight leading fields and one mark for each of the four sensors. Field 5 is the first of the
    // three that read -1 when there is no sun; the marks are fields 8 to 11, joined to "1111" or
    // "0000".
    ASSERT_EQ(fields.size(), 12u) << line;
    EXPECT_EQ(fields[0] + " " + fields[1], "6 18") << line;
    std::string marks = fields[8] + fields[9] + fields[10] + fields[11];
    if (fields[5] == "-1") {
      EXPECT_EQ(marks, "0000") << line;
    } else {
      EXPECT_EQ(marks, "1111") << line;
      ++sunlit;
    }
  }
  // Keeps the checks that compare with `sunlit` from being met by 0 on both sides.
  EXPECT_GT(sunlit, 8u);
  ASSERT_EQ(fake.calls("rtrace").size(), 1u);
  std::string rays = fake.calls("rtrace")[0].input;
  // One line per ray, four sensors for each hour with sun and none for the other hours: 12 such
  // hours would give 48 lines.
  EXPECT_EQ(static_cast<std::size_t>(std::count(rays.begin(), rays.end(), '\n')), 4 * sunlit);

  // The report: every sensor sunlit at every sunlit hour.
  std::vector<std::string> rows = survey_lines(tmp / "floor_report.txt");
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::string> fields = fields_of(rows[i]);
    ASSERT_EQ(fields.size(), 5u) << rows[i];
    EXPECT_EQ(fields[0], std::to_string(i));
    EXPECT_EQ(fields[4], std::to_string(sunlit)) << rows[i];
  }
  EXPECT_NE(karvo::testing::read_file(tmp / "floor_report.txt").find("\n#surface_name floor\n#values_type sun exposure hours\n"),
            std::string::npos);

  Json status = karvo::core::parse_json(karvo::testing::read_file(top / "status.json"));
  EXPECT_EQ(status["status"], "hint");
  EXPECT_EQ(status["hint"], 4);
  EXPECT_TRUE(fs::exists(top / "log.txt"));

  // Taken before the second run, which has the same path for its survey.
  std::string survey = karvo::testing::read_file(tmp / "floor_sunexposure.txt");
  CliResult second = run_cli(with_fake(file), no_radiance_path);
  ASSERT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_NE(second.out.find(summary + "Cache used: yes\n"), std::string::npos) << second.out;
  // The fake's record covers both runs, so still one call means that the second run traced
  // nothing.
  EXPECT_EQ(fake.calls("rtrace").size(), 1u);
  EXPECT_EQ(karvo::testing::read_file(tmp / "floor_sunexposure.txt"), survey);
}

// A surface that the second run leaves without sensors (its area now under small_area) keeps no
// report, sensor list or texture of the first run in tmp; the other surface's are the second's.
TEST_F(KarvoRun, ASurfaceWithoutSensorsKeepsNoResultOfTheRunBefore) {
  fake.on("oconv").any_call().stdout_text("fake octree\n");
  fake.on("rtrace").any_call().line_per_input("1\t1\t1\t");
  // Returns the change for project(). The inner lambda copies `small_area`, as it is called after
  // the outer one has returned and a reference would then point to a dead parameter.
  auto two_surfaces = [](double small_area) {
    return [small_area](Json& d) {
      Json patch = d["surfaces"][0];
      patch["name"] = "patch";
      patch["outer"] = Json::array({{3000000, 0, 0}, {4500000, 0, 0}, {4500000, 1500000, 0}, {3000000, 1500000, 0}});
      d["surfaces"].push_back(patch);
      // The patch is the same square in both projects; this limit alone decides whether it gets
      // sensors, 0.01 letting it through and 3 not.
      d["pref"] = {{"small_area", small_area}};
    };
  };
  const fs::path tmp = top / "tmp";
  const std::vector<fs::path> patch_files = {tmp / "patch_report.txt", tmp / "patch_report.ssr",
                                             tmp / "textures" / "patch.png"};
  // The projects lie in different folders, but with_fake gives both runs the same `top`, so the
  // second one meets the files of the first.
  CliResult first = run_cli(with_fake(project(two_surfaces(0.01), "first")), no_radiance_path);
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  // Had the first run not written them, their absence after the second would prove nothing.
  for (const fs::path& file : patch_files) ASSERT_TRUE(fs::exists(file)) << file;

  CliResult second = run_cli(with_fake(project(two_surfaces(3), "second")), no_radiance_path);
  ASSERT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_NE(second.out.find("  patch: no sensors (see the log)\n"), std::string::npos) << second.out;
  for (const fs::path& file : patch_files) EXPECT_FALSE(fs::exists(file)) << file;
  for (const fs::path& file : {tmp / "floor_report.txt", tmp / "floor_report.ssr", tmp / "textures" / "floor.png"})
    EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_NE(karvo::testing::read_file(tmp / "floor_report.txt").find("#surface_name floor\n"), std::string::npos);
}

TEST_F(KarvoRun, QuietPrintsNothingAndAFailedRunNamesItsLog) {
  fake.on("oconv").any_call().stdout_text("fake octree\n");
  fake.on("rtrace").any_call().exit_code(1).stderr_text("rtrace: fatal - cannot open octree\n");
  fs::path file = project();
  std::vector<std::string> args = with_fake(file);
  args.push_back("--quiet");
  CliResult result = run_cli(args, no_radiance_path);
  EXPECT_EQ(result.code, 1) << result.err;
  EXPECT_EQ(result.out, "");
  // --quiet silences the output but not the reason for a failure or the place of the log.
  EXPECT_EQ(result.err,
            "Run failed: Sun exposure failed for surface floor: rtrace: fatal - cannot open octree\n"
            "The log is in " +
                (top / "log.txt").string() + "\n");
  EXPECT_NE(karvo::testing::read_file(top / "log.txt").find("cannot open octree"), std::string::npos);
}

// A program of the sky-view-factor chain that fails after it wrote its answer, or is killed half
// way, fails the run with exit code 1 and the program named on the standard error, cut to a
// readable length however much pvalue printed; the log keeps the error output.
TEST_F(KarvoRun, AFailingSkyViewFactorProgramFailsTheRunWithoutACrash) {
  const fs::path svf = fs::path(KARVO_TEST_FIXTURES) / "radiance";
  // 4 times 1048576, so 4194304 bytes: far more than a message may quote.
  const std::size_t megabytes = 4 << 20;  // pvalue's answer, one value per pixel
  struct Case {
    const char* name;
    std::function<void(karvo::testing::FakeRadiance&)> script;
    std::string cause;  // the start of the surface's cause
  };
  const std::string pipeline = "The sky view factor pipeline failed for sensor 0 of surface floor ";
  const std::vector<Case> cases = {
      {"rpict writes its picture and exits 1",
       [&](karvo::testing::FakeRadiance& f) {
         f.on("rpict").any_call().exit_code(1);
         f.on("pvalue").any_call().stdout_bytes(megabytes);
       },
       pipeline + "(exit codes: rpict 1, pcomb 0, pvalue 0, total 0, rcalc 0) and printed '"},
      {"pvalue writes its answer and exits 1",
       [&](karvo::testing::FakeRadiance& f) { f.on("pvalue").any_call().stdout_bytes(megabytes).exit_code(1); },
       pipeline + "(exit codes: rpict 0, pcomb 0, pvalue 1, total 0, rcalc 0) and printed '"},
      {"rpict killed half way",
       [&](karvo::testing::FakeRadiance& f) {
         // A picture header for 200 by 200 pixels with no pixels after it. The signal shows up as
         // exit code -9, and pvalue's own read error does not head the cause: the list of exit
         // codes does.
         f.on("rpict").any_call().stdout_text("#?RADIANCE\n\n-Y 200 +X 200\n").signal(9);
         f.on("pvalue").any_call().stdout_bytes(megabytes).exit_code(1).stderr_text("pvalue: read error\n");
       },
       pipeline + "(exit codes: rpict -9, pcomb 0, pvalue 1, total 0, rcalc 0) and printed '"},
      {"rpict's own message",
       [&](karvo::testing::FakeRadiance& f) {
         // When rpict itself says what is wrong, its message takes the place of the list of exit
         // codes as the start of the cause.
         f.on("rpict").any_call().exit_code(1).stderr_text("rpict: fatal - cannot open octree\n");
         f.on("pvalue").any_call().stdout_bytes(megabytes);
       },
       "rpict: fatal - cannot open octree\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case in place of the fixture's, so the failures scripted for one case
    // cannot reach the next.
    karvo::testing::FakeRadiance fresh;
    fresh.on("oconv").any_call().stdout_text("fake octree\n");
    for (const char* stage : {"rpict", "pcomb", "pvalue", "total", "rcalc"})
      fresh.answer_from_fixture(stage, svf / (std::string("svf_") + stage));
    // Comes after the normal answers; a stage the case leaves alone keeps its fixture and ends
    // with 0.
    c.script(fresh);
    const fs::path file = project([](Json& d) { d["calculation_code"] = "SVF"; }, c.name);
    // The case's name, blanks and apostrophe included, is the folder of project and run. A
    // separate run folder keeps each log.txt to its own case.
    const fs::path run_top = dir / c.name / "top";
    const CliResult result = run_cli({"run", file.string(), "--radiance", fresh.root().string(), "--tmp",
                                      run_top.string(), "--threads", "2", "--quiet"},
                                     no_radiance_path);
    // Cut, since a failed check could otherwise print the megabytes of pvalue.
    EXPECT_EQ(result.code, 1) << result.err.substr(0, 2000);
    EXPECT_EQ(result.err.rfind("Run failed: Sky view factor failed for surface floor: " + c.cause, 0), 0u)
        << result.err.substr(0, 2000);
    std::istringstream lines(result.err);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 400u) << line.substr(0, 400);
    // Holds for the case of rpict's own message too: the log has the exit codes even where the
    // standard error starts with something else.
    EXPECT_NE(karvo::testing::read_file(run_top / "log.txt").find("exit codes: rpict"), std::string::npos);
  }
}

}  // namespace
