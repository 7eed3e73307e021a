// The daylight-factor worker and run against the fake Radiance: the rtrace | rcalc pipe and its
// argument lists, the DF file, the skip rules, the logging of error outputs, the failures that
// fail the surface and cache nothing, the result cache and its key, and `df` over the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "karvo/dizuruvi_davudurare/overcaster.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/caching.hpp"
#include "support/ctx.hpp"
#include "support/fake_radiance.hpp"
#include "support/leftovers.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::dizuruvi_davudurare {
namespace {

using core::Json;
using overcaster::calculate_surface;
using testing::FakeAnswer;
using testing::FakeRadiance;
using testing::fixture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using utils::Ctx;
using utils::Report;

// Spacing matters here: rtrace_line() pastes this text unchanged into the expected log line, while
// the argument list holds its words one by one. The cache key holds it unchanged too.
constexpr const char* PARAMS = "-ab 5 -av 0 0 0 -ad 1024 -as 512 -aa 0.1 -lw 2e-3";
// Both lines are comments, so they have to reach the DF file but never the input of rtrace. The
// tests therefore compare rtrace's input with ROWS alone and the DF file with HEADER + RCALC_OUT.
constexpr const char* HEADER = "# surface roof\n# sensors 3\n";
// The recorded sensors: open, north of the wall, open and facing north.
const std::string ROWS = read_file(fixture("radiance/df_rtrace/stdin"));
// Read during static initialisation, before any test body runs. Three rows, matching the three
// sensors of ROWS; the fourth column of RCALC_OUT is 0.999143095, 0.747392662 and 0.636281276.
const std::string RTRACE_OUT = read_file(fixture("radiance/df_rtrace/stdout"));
const std::string RCALC_OUT = read_file(fixture("radiance/df_rcalc/stdout"));

// Runs calculate_surface on one surface, with a temporary folder and fake programs made anew for
// each test. Tests plan the answers on `fake`, call run(), then compare the report, the files in
// the context's temporary folder and the recorded calls.
class DaylightWorker : public ::testing::Test {
 protected:
  // `pref` starts empty, which leaves caching off; tests about the cache set caching_nb
  // themselves. The context already carries illum_param and octree_print, which the worker needs
  // and does not make.
  DaylightWorker() {
    ctx = Ctx(Json{{"prefered_tmp", (dir / "top").string()},
                   {"env_raybin", fake.bin().string()},
                   {"env_raylib", fake.lib().string()},
                   {"illum_param", PARAMS},
                   {"octree_print", "octree-1"},
                   {"project", {{"sky", {{"diffuse_horizontal_illuminance", 10000}}}}},
                   {"pref", Json::object()}});
    fs::create_directories(ctx.tmp());
    // Needed before entries() and run_index(), which read cache_idx from the context; the literal
    // above has no such key.
    utils::set_cache_index(ctx);
    write_file(in_tmp("roof_sensors.pts"), HEADER + ROWS);
  }

  // Items and reports hold bare file names such as roof_df.txt; this turns one into the full path
  // the programs and the file checks use.
  std::string in_tmp(const std::string& name) const { return (fs::path(ctx.tmp()) / name).string(); }

  // The recorded answers of both programs.
  void recorded() {
    // any_call answers however often the program starts, so the call counts have to be checked
    // through fake.calls().
    fake.on("rtrace").any_call().stdout_text(RTRACE_OUT);
    fake.on("rcalc").any_call().stdout_text(RCALC_OUT);
  }

  // The worker gets a copy of the context, so nothing it writes there can carry over into a second
  // run of the same test. What links two runs is on disk: the temporary folder and the cache.
  Report run() {
    Ctx copy = ctx;
    return calculate_surface(copy, item);
  }

  // Lists the results in the cache: bookkeeping files (.check files, the run index and CACHE_FILE)
  // are left out, so an empty list means no result was stored. The iterator throws when top/cache
  // does not exist, so emptiness is never reported for a missing folder.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    const fs::path cache = dir / "top" / "cache";
    for (const auto& e : fs::recursive_directory_iterator(cache))
      if (e.is_regular_file() && e.path().extension() != ".check" &&
          e.path().filename().string() != fs::path(ctx.at("cache_idx")).filename().string() &&
          e.path().filename().string() != utils::CACHE_FILE)
        names.push_back(e.path().filename().string());
    return names;
  }

  // The hashes recorded in this run's index, hits as well as new results. An index file that does
  // not exist yet counts as empty.
  std::vector<std::string> run_index() const {
    const std::string index = ctx.at("cache_idx").get<std::string>();
    if (!fs::exists(index)) return {};
    return utils::loads(read_file(index));
  }

public:
  // The command as the log shows it, words joined by one space and without quotes. It is public
  // because the lambdas of ErrorOutputsAreLogged reach it through a DaylightWorker reference, and
  // a derived test class may not use protected members of its base that way.
  std::string rtrace_line() const {
    return (fake.bin() / "rtrace").string() + " -h- -I+ -oov " + PARAMS + " -af " + in_tmp("roof_ambient.amb") + " " +
           in_tmp(plugin::OCTREE);
  }
  std::string rcalc_line() const {
    return (fake.bin() / "rcalc").string() + " -e " + overcaster::df_expression(10000);
  }

 protected:
  // The order of the members matters: dir and fake must exist before the constructor body builds
  // ctx from their paths, and they are destroyed after ctx.
  TempDir dir;
  FakeRadiance fake;
  Ctx ctx;
  // `id` plays no part in the calculation; it is here so that comparing report.value with item
  // shows that foreign fields pass through unchanged.
  Json item = {{"surface_name", "roof"}, {"sensor_file", "roof_sensors.pts"}, {"num_of_sensors", 3}, {"id", 7}};
};

TEST(DaylightCommands, ExpressionAndArgumentLists) {
  // The three weights add up to 1, so an equal triple such as 10 10 10 stays 10 and gives
  // 10*179/10000 = 0.179. The illuminance is printed with six decimals, whether it is whole or
  // not.
  EXPECT_EQ(overcaster::df_expression(10000), "$1=$1;$2=$2;$3=$3;$4=($4*0.265+$5*0.670+$6*0.065)*179/10000.000000");
  EXPECT_EQ(overcaster::df_expression(12345.6789),
            "$1=$1;$2=$2;$3=$3;$4=($4*0.265+$5*0.670+$6*0.065)*179/12345.678900");
  // The expression is one argument without shell quotes, although it holds $, ; and brackets.
  EXPECT_EQ(overcaster::rcalc_command("/r/bin", 10000).args,
            (std::vector<std::string>{"-e", overcaster::df_expression(10000)}));

  // The parameter text is split at any run of blanks, tabs or line ends, and leading or trailing
  // ones give no empty argument. Paths are not split: "/t/a b.amb" stays one argument despite its
  // blank.
  const struct {
    const char* illum_param;
    std::vector<std::string> args;
  } cases[] = {
      {"  -ab  5 -aa 0.1 ", {"-h-", "-I+", "-oov", "-ab", "5", "-aa", "0.1", "-af", "/t/a b.amb", "/t/o.oct"}},
      {"", {"-h-", "-I+", "-oov", "-af", "/t/a b.amb", "/t/o.oct"}},
      {"-lw\t2e-3\n", {"-h-", "-I+", "-oov", "-lw", "2e-3", "-af", "/t/a b.amb", "/t/o.oct"}},
  };
  for (const auto& c : cases) {
    const core::Command command = overcaster::rtrace_command("/r/bin", c.illum_param, "/t/a b.amb", "/t/o.oct");
    EXPECT_EQ(command.program, "/r/bin/rtrace");
    EXPECT_EQ(command.args, c.args) << c.illum_param;
  }
}

TEST(DaylightCommands, AnswerCheck) {
  const struct {
    const char* answer;
    std::size_t rows;
    // Only a fragment of the message; the loop checks the common beginning separately.
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"0\t-20\t0.80011\t0.999143095\n1 2 0.8 0.179\n", 2, nullptr},
      {"", 0, nullptr},
      {"", 2, "stops after 0 lines (line 1 of 2"},
      {"1 2 0.8 0.179\n", 2, "stops after 1 lines (line 2 of 2"},
      {"1 2 0.8 0.179\n1 2 0.8 0.0", 2, "ends in a cut line (line 2 of 2"},
      {"1 2 0.8 0.179\n1 2 0.8\n", 2, "holds 3 values on a line, not 4 (line 2"},
      {"1 2 0.8 0.179 5\n", 1, "holds 5 values on a line, not 4 (line 1"},
      {"1 2 0.8 x\n", 1, "holds 'x', which is no finite number (line 1"},
      {"1 2 0.8 0.1\n1 nan 0.8 0.1\n", 2, "holds 'nan', which is no finite number (line 2"},
      {"1 2 0.8 -inf\n", 1, "holds '-inf', which is no finite number (line 1"},
      {"1 2 0.8 1e306\n", 1, nullptr},
      {"1 2 0.8 1e308\n", 1, "holds the daylight factor '1e308', whose percent is no finite number (line 1"},
      {"1 2 0.8 -1e308\n", 1, "holds the daylight factor '-1e308', whose percent is no finite number (line 1"},
      {"1 2 0.8 0.179\n1 2 0.8 0.179\n", 1, "holds more lines than sensor rows (line 2 of 1"},
  };
  // The cut line "1 2 0.8 0.0" has four readable values and is refused all the same, since without
  // a line end the last number may have lost digits. For the size limit, 1e306 passes because its
  // percent, 1e308, is still a finite double, while 1e308 would become 1e310 and overflow.
  for (const auto& c : cases) {
    if (!c.refusal) {
      EXPECT_NO_THROW(overcaster::check_df_answer(c.answer, c.rows, "roof", "roof_df.txt")) << c.answer;
      continue;
    }
    const std::string message = testing::error_of<plugin::KarvoException>(
        [&] { overcaster::check_df_answer(c.answer, c.rows, "roof", "roof_df.txt"); });
    EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
    // rfind with position 0 only matches at the start, so this tests the beginning of the message.
    EXPECT_EQ(message.rfind("rcalc gave an incomplete answer for surface roof: its answer for roof_df.txt ", 0), 0u)
        << message;
  }
  // Blank lines and lines of spaces are no rows, but a last line without a line end is one: the
  // rows here are "1 2 3", "4 5 6" and "7".
  EXPECT_EQ(overcaster::data_rows("1 2 3\n\n  \n4 5 6\n7"), 3u);
}

TEST(DaylightCommands, ValuesOfADfFile) {
  TempDir dir;
  // RCALC_OUT already ends its last line, so the added line end makes a blank line. It has to be
  // skipped like the comments, and the \r of the last row must not become part of 0.25.
  write_file(dir / "a_df.txt", "# header\r\n# more\n" + RCALC_OUT + "\n1 2 0.8 0.25\r\n");
  EXPECT_EQ(overcaster::df_values((dir / "a_df.txt").string()),
            (std::vector<double>{0.999143095, 0.747392662, 0.636281276, 0.25}));
  write_file(dir / "b_df.txt", "# header\n1 2 0.8 0.25\n1 2 0.8\n");
  const std::string message =
      testing::error_of<core::ValueError>([&] { overcaster::df_values((dir / "b_df.txt").string()); });
  EXPECT_NE(message.find("b_df.txt line 3 holds 3 values on a line, not 4"), std::string::npos) << message;
  // A missing file is an OSError, apart from the ValueError of bad contents.
  EXPECT_THROW(overcaster::df_values((dir / "none.txt").string()), core::OSError);
}

TEST_F(DaylightWorker, PipeOfTheRecordedAnswersGivesTheDfFile) {
  recorded();
  // rtrace takes up the values of an ambient file that already exists under the -af name, so one
  // left from another scene would leak into the new result. The worker has to remove it before
  // rtrace starts.
  write_file(in_tmp("roof_ambient.amb"), "left by an earlier run");
  const Report report = run();
  ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);
  EXPECT_EQ(report.infos, std::vector<std::string>{"Surface: roof"});

  // The whole value is compared, so a field added by mistake fails too. `steps` names the ambient
  // file even though the fake rtrace never writes one.
  Json want = item;
  want["steps"] = Json::array({"roof_ambient.amb"});
  want["survey"] = "roof_df.txt";
  EXPECT_EQ(report.value, want);
  // The header comes from the sensor file and the rows from rcalc; rcalc itself never sees the
  // header.
  EXPECT_EQ(read_file(in_tmp("roof_df.txt")), HEADER + RCALC_OUT);
  EXPECT_FALSE(fs::exists(in_tmp("roof_sensors.tmp"))) << "the sensor rows rtrace read go with the surface";
  EXPECT_FALSE(fs::exists(in_tmp("roof_ambient.amb"))) << "the earlier ambient file is removed";

  const auto rtrace = fake.calls("rtrace");
  const auto rcalc = fake.calls("rcalc");
  ASSERT_EQ(rtrace.size(), 1u);
  ASSERT_EQ(rcalc.size(), 1u);
  // The exact list matters: -af and its file follow the user's parameters, and the octree is the
  // last argument.
  EXPECT_EQ(rtrace[0].args, (std::vector<std::string>{"-h-", "-I+", "-oov", "-ab", "5", "-av", "0", "0", "0", "-ad",
                                                      "1024", "-as", "512", "-aa", "0.1", "-lw", "2e-3", "-af",
                                                      in_tmp("roof_ambient.amb"), in_tmp(plugin::OCTREE)}));
  EXPECT_EQ(rtrace[0].input, ROWS);
  EXPECT_EQ(rcalc[0].args,
            (std::vector<std::string>{"-e", "$1=$1;$2=$2;$3=$3;$4=($4*0.265+$5*0.670+$6*0.065)*179/10000.000000"}));
  // rcalc must receive rtrace's answer byte for byte, tabs and line ends included.
  EXPECT_EQ(rcalc[0].input, RTRACE_OUT);
  // Both programs need the same surroundings: the search path, the Radiance library path and the
  // temporary folder of the context.
  for (const auto& call : {rtrace[0], rcalc[0]}) {
    EXPECT_EQ(call.path, fake.search_path());
    EXPECT_EQ(call.raypath, fake.library_path());
    EXPECT_EQ(call.tmp, ctx.tmp());
  }
}

TEST_F(DaylightWorker, HeaderAndCommentLines) {
  // No leading comment: an empty header; a comment between the rows is dropped from the copy.
  write_file(in_tmp("roof_sensors.pts"), "1 2 0.8 0 0 1\n# between\n3 2 0.8 0 0 1\n");
  // The new sensor file has two data rows, so the item's count of 3 has to follow.
  item["num_of_sensors"] = 2;
  // One answer line for each input line keeps the number of rows right without a recorded answer.
  // An input of 10 10 10 corresponds to the 0.179 that the fake rcalc prints.
  fake.on("rtrace").any_call().line_per_input("1 2 0.8 10 10 10");
  fake.on("rcalc").any_call().line_per_input("1\t2\t0.8\t0.179");
  const Report report = run();
  ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);
  EXPECT_EQ(fake.calls("rtrace")[0].input, "1 2 0.8 0 0 1\n3 2 0.8 0 0 1\n");
  // Without leading comments the DF file starts directly with its first row, and the comment
  // between the rows is not moved into it.
  EXPECT_EQ(read_file(in_tmp("roof_df.txt")), "1\t2\t0.8\t0.179\n1\t2\t0.8\t0.179\n");
}

TEST_F(DaylightWorker, SkipsWithoutSensorFileOrSensors) {
  // The last case fails both conditions at once and fixes the order of the checks: the missing
  // file is reported, not the zero count.
  const struct {
    const char* name;
    const char* sensor_file;
    int count;
    const char* line;
  } cases[] = {
      {"no sensor file", "missing.pts", 3, "Warning: sensors not found, skip"},
      {"no sensors", "roof_sensors.pts", 0, "Zero sensor for face, skip"},
      {"missing file and no sensors: the file comes first", "missing.pts", 0, "Warning: sensors not found, skip"},
  };
  for (const auto& c : cases) {
    item["sensor_file"] = c.sensor_file;
    item["num_of_sensors"] = c.count;
    const Report report = run();
    // A skip is no failure: the run goes on, and the item comes back without `survey` or `steps`,
    // which is how a skipped surface can be told from a calculated one.
    EXPECT_FALSE(report.error) << c.name;
    EXPECT_EQ(report.infos, (std::vector<std::string>{"Surface: roof", c.line})) << c.name;
    EXPECT_EQ(report.value, item) << c.name;
  }
  // Checked after the loop, so it covers every case: neither rtrace nor rcalc was started.
  EXPECT_TRUE(fake.journal().empty());
}

TEST_F(DaylightWorker, ErrorOutputsAreLogged) {
  const struct {
    const char* name;
    const char* rtrace_err;
    const char* rcalc_err;
    // A function rather than a fixed list, because the logged command lines hold paths of a
    // temporary folder that is only known once the fixture exists.
    std::function<std::vector<std::string>(const DaylightWorker&)> lines;
  } cases[] = {
      {"rcalc only", "", "rcalc: warning caf\xe9\n",
       [](const DaylightWorker& t) {
         // The byte 0xe9 alone is not valid UTF-8, so the log shows it as the four characters \xe9
         // instead of the raw byte.
         return std::vector<std::string>{t.rtrace_line(), t.rcalc_line(), "error: rcalc: warning caf\\xe9\n"};
       }},
      {"rtrace only", "rtrace: warning - no light sources found\n", "",
       [](const DaylightWorker& t) {
         // When only rtrace wrote errors, its command line is logged without that of rcalc.
         return std::vector<std::string>{t.rtrace_line(), "error: rtrace: warning - no light sources found\n"};
       }},
      {"both", "rtrace: warning\n", "rcalc: warning\n",
       [](const DaylightWorker& t) {
         // Both command lines come first, then the error outputs in reverse order of the pipe:
         // rcalc's before rtrace's.
         return std::vector<std::string>{t.rtrace_line(), t.rcalc_line(), "error: rcalc: warning\n",
                                         "error: rtrace: warning\n"};
       }},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    write_file(dir / "rtrace.err", c.rtrace_err);
    write_file(dir / "rcalc.err", c.rcalc_err);
    // call(i) plans the answer for the i-th start of a program, counted from 0. This fits the loop
    // because caching is off and every case starts each program exactly once.
    fake.on("rtrace").call(static_cast<int>(i)).stdout_text(RTRACE_OUT).stderr_file(dir / "rtrace.err");
    fake.on("rcalc").call(static_cast<int>(i)).stdout_text(RCALC_OUT).stderr_file(dir / "rcalc.err");
    const Report report = run();
    EXPECT_FALSE(report.error) << c.name;
    std::vector<std::string> want{"Surface: roof"};
    for (const std::string& line : c.lines(*this)) want.push_back(line);
    EXPECT_EQ(report.infos, want) << c.name;
    // Text on the error output with exit code 0 leaves the result valid; it is only logged.
    EXPECT_EQ(report.value["survey"], "roof_df.txt") << c.name;
    EXPECT_EQ(read_file(in_tmp("roof_df.txt")), HEADER + RCALC_OUT) << c.name;
  }
}

TEST_F(DaylightWorker, FailedProgramsFailTheSurfaceAndCacheNothing) {
  const std::string missing_octree = "rtrace: system - cannot open octree file \"O\": No such file or directory\n";
  // Drops the last row but keeps whole lines. Searching from size - 2 steps over the final line
  // end: in "a\nb\nc\n" the search starts at 4, finds the line end at 3, and substr(0, 4) gives
  // "a\nb\n".
  const std::string two_lines = RCALC_OUT.substr(0, RCALC_OUT.rfind('\n', RCALC_OUT.size() - 2) + 1);
  const struct {
    const char* name;
    std::function<void(FakeAnswer)> rtrace;
    std::function<void(FakeAnswer)> rcalc;
    // A fragment that has to appear in the last logged line, so that each case fails for its own
    // reason and not for some other one.
    const char* reason;
  } cases[] = {
      {"no octree: exit 2, no output", [&](FakeAnswer a) { a.stderr_text(missing_octree).exit_code(2); },
       [](FakeAnswer a) { a.stdout_text(""); }, "rtrace exited with code 2"},
      {"rtrace ended by TERM: exit 3 after whole lines",
       [](FakeAnswer a) { a.stdout_text(RTRACE_OUT).stderr_text("rtrace: signal - Terminate\n").exit_code(3); },
       [](FakeAnswer a) { a.stdout_text(RCALC_OUT); }, "rtrace exited with code 3"},
      {"rtrace killed", [](FakeAnswer a) { a.stdout_text(RTRACE_OUT.substr(0, 40)).signal(9); },
       [&](FakeAnswer a) { a.stdout_text(two_lines); }, "rtrace was ended by signal 9"},
      {"short answer", [](FakeAnswer a) { a.stdout_text(RTRACE_OUT); }, [&](FakeAnswer a) { a.stdout_text(two_lines); },
       "stops after 2 lines"},
      {"cut answer", [](FakeAnswer a) { a.stdout_text(RTRACE_OUT); },
       [&](FakeAnswer a) { a.stdout_text(RCALC_OUT.substr(0, RCALC_OUT.size() - 3)); }, "ends in a cut line"},
      {"rcalc exit 1", [](FakeAnswer a) { a.stdout_text(RTRACE_OUT); },
       [](FakeAnswer a) { a.stderr_text("rcalc: divide by zero constant\n").exit_code(1); },
       "rcalc exited with code 1"},
      // rcalc reads the values missing from a cut line as 0 and prints a whole line: rtrace's
      // answer is checked before rcalc sees it.
      {"rtrace's answer cut inside its last value, exit 0",
       [](FakeAnswer a) { a.stdout_text(RTRACE_OUT.substr(0, RTRACE_OUT.size() - 8)); },
       [&](FakeAnswer a) { a.stdout_text(RCALC_OUT); }, "ends in row 3 cut short (no line end)"},
      {"half of rtrace's answer, exit 0",
       [](FakeAnswer a) { a.stdout_text(RTRACE_OUT.substr(0, RTRACE_OUT.size() / 2)); },
       [&](FakeAnswer a) { a.stdout_text(RCALC_OUT); },
       "rtrace gave an incomplete answer for surface roof: its answer for "},
      // rtrace reads the scene files of the octree again and only warns when a command of theirs fails.
      {"a scene command failed, exit 0",
       [](FakeAnswer a) {
         // The answer is complete and the exit code is 0, so the warning text is the only sign
         // that part of the scene is missing.
         a.stdout_text(RTRACE_OUT).stderr_text("rtrace: warning - bad status from \"!cat part.rad\"\n");
       },
       [&](FakeAnswer a) { a.stdout_text(RCALC_OUT); }, "the scene command \"!cat part.rad\" failed"},
  };
  // Caching has to be on here; with it off, the checks for an empty cache and an empty index would
  // pass whatever the worker did.
  ctx["pref"]["caching_nb"] = 1;
  // Stands in for a good file of a former run. It must survive every failure, so a new answer may
  // only take this name once it has been checked.
  write_file(in_tmp("roof_df.txt"), "an earlier result");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // A new fake for each case keeps call(0) right for both programs. With a shared one their
    // counters would drift apart, since rcalc is not started in the cases where rtrace fails.
    FakeRadiance f;  // rcalc runs only after a good answer of rtrace
    ctx["env_raybin"] = f.bin().string();
    c.rtrace(f.on("rtrace").call(0));
    c.rcalc(f.on("rcalc").call(0));
    const Report report = run();
    EXPECT_TRUE(report.error) << c.name;
    // ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(report.infos.empty());
    const std::string& last = report.infos.back();
    // Four beginnings are allowed because the message depends on what failed: a program's exit or
    // signal, a scene command, or an incomplete answer from either of the two programs. The
    // incomplete ones also name the DF file.
    EXPECT_TRUE(last.starts_with("KarvoException: Daylight factor failed for surface roof: ") ||
                last.starts_with("KarvoException: rtrace failed for surface roof: ") ||
                last.starts_with("KarvoException: rtrace gave an incomplete answer for surface roof: its answer for " +
                                 in_tmp("roof_df.txt")) ||
                last.starts_with("KarvoException: rcalc gave an incomplete answer for surface roof: its answer for " +
                                 in_tmp("roof_df.txt")))
        << last;
    EXPECT_NE(last.find(c.reason), std::string::npos) << c.name << ": " << last;
    EXPECT_FALSE(report.value.contains("survey")) << c.name;
    EXPECT_FALSE(report.value.contains("survey_print")) << c.name;
    EXPECT_EQ(read_file(in_tmp("roof_df.txt")), "an earlier result") << c.name;
    // The copy of the sensor rows and any partly written answer must be gone after a failure as
    // well.
    EXPECT_EQ(testing::temporaries_in(ctx.tmp()), std::vector<std::string>{}) << c.name;
    EXPECT_TRUE(entries().empty()) << c.name;
    EXPECT_TRUE(run_index().empty()) << c.name;
    // The four lines are the surface name, rtrace's command line, its error output and the
    // exception.
    if (i == 0) {
      // rtrace's error output, after its command line, before the failure.
      ASSERT_EQ(report.infos.size(), 4u) << ::testing::PrintToString(report.infos);
      EXPECT_EQ(report.infos[1].rfind((f.bin() / "rtrace").string() + " -h- -I+ -oov ", 0), 0u) << report.infos[1];
      EXPECT_EQ(report.infos[2], "error: " + missing_octree);
    }
  }
}

TEST_F(DaylightWorker, CacheStoresFindsAndMisses) {
  recorded();
  // Any key change below has to cause a new calculation, so caching stays on for the whole test.
  ctx["pref"]["caching_nb"] = 2;
  const Report first = run();
  ASSERT_FALSE(first.error) << ::testing::PrintToString(first.infos);
  EXPECT_FALSE(first.cache);
  // The key holds the illuminance as the project gives it, and the chain's command lines.
  const Json key = Json::array(
      {"roof_df.txt", "", 10000, PARAMS, "octree-1",
       "rtrace -h- -I+ -oov -ab 5 -av 0 0 0 -ad 1024 -as 512 -aa 0.1 -lw 2e-3 -af <ambient file> <octree> | rcalc -e "
       "$1=$1;$2=$2;$3=$3;$4=($4*0.265+$5*0.670+$6*0.065)*179/10000.000000"});
  // The second element of the key is the whole sensor file, header included, as two lower-case hex
  // digits a byte: '#' gives 23. unsigned char keeps bytes above 0x7f from being widened to
  // negative numbers.
  std::string hex;
  for (const unsigned char c : HEADER + ROWS) hex += fmt::format("{:02x}", c);
  Json full_key = key;
  full_key[1] = hex;
  // The key has the placeholders <ambient file> and <octree> and no program folder, so the hash
  // does not depend on where the temporary files or Radiance lie.
  EXPECT_EQ(first.value["survey_print"], utils::shasum(full_key));
  EXPECT_EQ(run_index(), std::vector<std::string>{utils::shasum(full_key)});
  EXPECT_TRUE(first.cache_buf.empty());
  // With the result gone, only the cache can bring it back in the second run.
  fs::remove(in_tmp("roof_df.txt"));

  const Report second = run();
  ASSERT_FALSE(second.error) << ::testing::PrintToString(second.infos);
  EXPECT_TRUE(second.cache);
  EXPECT_EQ(second.infos, (std::vector<std::string>{"Surface: roof", "DF file found in cache"}));
  // Built from item and not from first.value, because a hit must not report `steps`: no ambient
  // file belongs to it.
  Json want = item;
  want["survey"] = "roof_df.txt";
  want["survey_print"] = first.value["survey_print"];
  EXPECT_EQ(second.value, want) << "no steps from the cache";
  EXPECT_EQ(read_file(in_tmp("roof_df.txt")), HEADER + RCALC_OUT);
  EXPECT_EQ(fake.calls("rtrace").size(), 1u) << "no program started";
  EXPECT_EQ(fake.calls("rcalc").size(), 1u);
  EXPECT_EQ(run_index().size(), 2u) << "the hit is recorded too";

  const struct {
    const char* name;
    std::function<void(Ctx&)> change;
  } changes[] = {
      {"illum_param", [](Ctx& c) { c["illum_param"] = "-ab 4"; }},
      {"sky illuminance", [](Ctx& c) { c["project"]["sky"]["diffuse_horizontal_illuminance"] = 10000.0; }},
      {"octree", [](Ctx& c) { c["octree_print"] = "octree-2"; }},
      {"one byte of the sensors", [this](Ctx&) { write_file(in_tmp("roof_sensors.pts"), HEADER + ROWS + " "); }},
  };
  // Each change goes to a copy of the context, so the cases do not add up. The sensor case is
  // different: it rewrites the file on disk for good and therefore comes last. Its extra blank
  // adds no data row, so only the bytes of the key differ.
  for (const auto& c : changes) {
    Ctx copy = ctx;
    c.change(copy);
    const Report report = calculate_surface(copy, item);
    EXPECT_FALSE(report.cache) << c.name;
    EXPECT_NE(report.value["survey_print"], first.value["survey_print"]) << c.name;
  }
  // One start for the first run and one for each of the four changes; the hit in between adds
  // none.
  EXPECT_EQ(fake.calls("rtrace").size(), 1u + std::size(changes));
}

TEST_F(DaylightWorker, CachingOffAndBadInputs) {
  recorded();
  // With no caching_nb in `pref` the surface is calculated as usual, but it gets no survey_print
  // and nothing is stored.
  const Report plain = run();
  ASSERT_FALSE(plain.error);
  EXPECT_FALSE(plain.value.contains("survey_print"));
  EXPECT_TRUE(entries().empty());

  const struct {
    const char* name;
    std::function<void(Ctx&)> change;
    const char* line;
  } cases[] = {
      {"no sky illuminance", [](Ctx& c) { c["project"]["sky"].erase("diffuse_horizontal_illuminance"); },
       "KeyError: diffuse_horizontal_illuminance"},
      {"illuminance no number", [](Ctx& c) { c["project"]["sky"]["diffuse_horizontal_illuminance"] = "much"; },
       "ValueError"},
      {"no illum_param", [](Ctx& c) { c.erase("illum_param"); }, "KeyError: illum_param"},
      {"no rtrace", [this](Ctx&) { fs::remove(fake.program("rtrace")); }, "OSError"},
  };
  // The context is copied for each case, but "no rtrace" deletes the program of the shared fake.
  // It has to stay last, or the cases after it would fail for want of rtrace.
  for (const auto& c : cases) {
    Ctx copy = ctx;
    c.change(copy);
    const Report report = calculate_surface(copy, item);
    EXPECT_TRUE(report.error) << c.name;
    // Errors met before or while starting a program end up in the report, as the type name and the
    // message, instead of escaping from calculate_surface.
    EXPECT_EQ(report.infos.back().rfind(c.line, 0), 0u) << c.name << ": " << report.infos.back();
    EXPECT_FALSE(report.value.contains("survey")) << c.name;
    EXPECT_FALSE(report.value.contains("steps")) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// The run

class DaylightRun : public ::testing::Test {
 protected:
  // Unlike the worker's fixture, this context has no octree_print or illum_param: it gives a
  // project, a sky and calculation parameters, and df has to derive the rest before it hands
  // surfaces to the pool.
  DaylightRun() {
    ctx = Ctx(Json{{"prefered_tmp", (dir / "top").string()},
                   {"env_raybin", fake.bin().string()},
                   {"env_raylib", fake.lib().string()},
                   {"long_name", "Daylight factor"},
                   {"values_to_calculate", plugin::DF},
                   {"project",
                    {{"latitude", 55.866},
                     {"longitude", -4.25},
                     {"tz", 0},
                     {"sky",
                      {{"date", {2017, 6, 21, 12, 0}},
                       {"sky_type", "overcast"},
                       {"diffuse_horizontal_illuminance", 10000}}},
                     {"scene_files", Json::array({(dir / "scene.rad").string()})}}},
                   {"calculation", {{"parameters", PARAMS}}},
                   {"pref", {{"num_threads", 2}, {"caching_nb", 1}}}});
    ctx.info_clear();
    fs::create_directories(ctx.tmp());
    write_file(dir / "scene.rad", "void plastic grey 0 0 5 .5 .5 .5 0 0\n");
    write_file(fs::path(ctx.tmp()) / "small_sensors.pts", "# small\n0 0 0.8 0 0 1\n");
    write_file(fs::path(ctx.tmp()) / "large_sensors.pts", "# large\n0 0 0.8 0 0 1\n1 0 0.8 0 0 1\n");
    // The order is neither sorted nor free of empty surfaces on purpose: df has to drop "none" and
    // put "large" before "small".
    ctx.set_surfaces(Json::array({record("small", 1), record("none", 0), record("large", 2)}));
    fake.on("gensky").any_call().stdout_text("# sky\n");
    fake.on("oconv").any_call().stdout_text("octree\n");
    // Answering by input line suits surfaces of one and of two rows, in whichever order the two
    // threads start them. 55.87*179/10000 is about 1.0, the value the fake rcalc prints.
    fake.on("rtrace").any_call().line_per_input("0 0 0.8 55.87 55.87 55.87");
    fake.on("rcalc").any_call().line_per_input("0\t0\t0.8\t1.0");
    utils::set_cache_index(ctx);
  }

  // The sensor file name follows from the surface name: "small" gives small_sensors.pts. No such
  // file is written for "none".
  static Json record(const std::string& name, int count) {
    return {{"surface_name", name}, {"sensor_file", name + "_sensors.pts"}, {"num_of_sensors", count}};
  }

  std::vector<std::string> log() const { return ctx.at("log_text").get<std::vector<std::string>>(); }

  TempDir dir;
  FakeRadiance fake;
  Ctx ctx;
};

TEST_F(DaylightRun, SurfacesGetTheirDfFilesLargestFirst) {
  std::vector<std::size_t> progress;
  // push_back runs without a lock, so the test counts on df reporting progress from one thread at
  // a time.
  df(ctx, [&](std::size_t done, std::size_t) { progress.push_back(done); });
  const Json& surfaces = ctx.surfaces();
  // "none" has no sensors and is gone from the list; the two others come back with the largest
  // sensor count first.
  ASSERT_EQ(surfaces.size(), 2u);
  EXPECT_EQ(surfaces[0]["surface_name"], "large");
  EXPECT_EQ(surfaces[1]["surface_name"], "small");
  for (const Json& s : surfaces) {
    EXPECT_EQ(s["survey"], s["surface_name"].get<std::string>() + "_df.txt");
    EXPECT_TRUE(s.contains("survey_print"));
  }
  EXPECT_EQ(read_file(fs::path(ctx.tmp()) / "large_df.txt"), "# large\n0\t0\t0.8\t1.0\n0\t0\t0.8\t1.0\n");
  // One step for each calculated surface; the dropped one is not counted.
  EXPECT_EQ(progress, (std::vector<std::size_t>{1, 2}));
  // After a good run the octree's print is removed from the context. A failed run leaves it there,
  // as OneFailedSurfaceFailsTheRun shows.
  EXPECT_FALSE(ctx.contains("octree_print"));
  EXPECT_TRUE(ctx.at("target_ok").is_null());
  EXPECT_EQ(ctx.at("cache_buffer"), Json::array());
  // Taken over unchanged from calculation.parameters.
  EXPECT_EQ(ctx.at("illum_param"), PARAMS);
  EXPECT_TRUE(ctx.at("sky").is_string());
  const auto lines = log();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("Calculate Daylight factor illuminance for surfaces") != std::string::npos;
  }));
  // The octree holds the scene and the sky.
  EXPECT_EQ(fake.calls("oconv")[0].args.back(), (fs::path(ctx.tmp()) / ctx.at("sky").get<std::string>()).string());

  // A second run finds every DF file in the cache and starts neither rtrace nor rcalc.
  ctx.set_surfaces(Json::array({record("small", 1), record("large", 2)}));
  // Reset so that the true at the end can only come from the second run. The surfaces are set anew
  // as well, because the first run added its results to them.
  ctx["cache_used"] = false;
  df(ctx);
  // Still the two starts of the first run, one for each surface.
  EXPECT_EQ(fake.calls("rtrace").size(), 2u);
  EXPECT_EQ(fake.calls("rcalc").size(), 2u);
  EXPECT_TRUE(ctx.at("cache_used").get<bool>());
}

TEST_F(DaylightRun, OneFailedSurfaceFailsTheRun) {
  // The plan for one call goes before any_call, so the second start of rtrace fails. Which surface
  // that hits depends on the threads, so the test does not name it.
  fake.on("rtrace").call(1).exit_code(2);
  EXPECT_THROW(
      {
        try {
          // The message is checked inside and the exception is thrown on, so that EXPECT_THROW
          // still sees its type. It names the pool's worker only; the reason of the failure stands
          // in the log.
          df(ctx);
        } catch (const plugin::KarvoException& e) {
          EXPECT_STREQ(e.what(), "Error in pool_function (calculate_surface), see log for trace.");
          throw;
        }
      },
      plugin::KarvoException);
  EXPECT_TRUE(ctx.contains("octree_print"));
  EXPECT_TRUE(ctx.at("target_ok").is_null());
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
