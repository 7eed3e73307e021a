// A scene or sky builder's program that fails through `karvo run`, with the fake Radiance: the
// terminal shows the cause short and printable, the log holds the whole error output.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "karvo/core/pyvalue.hpp"
#include "karvo/utils/radiance_message.hpp"
#include "support/examples.hpp"
#include "support/fake_radiance.hpp"
#include "support/launcher_project.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;

namespace {

// Whether `text` holds a byte that a terminal acts on, besides the line breaks, or a C1 control.
bool has_control_bytes(const std::string& text) {
  // The bytes are read as unsigned: as a signed char, 0xC3 would be -61, below 0x20, and any
  // accented letter would count as a control byte.
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
  // In UTF-8 the C1 controls are the pairs C2 80 to C2 9F. The pair is searched for, not the
  // second byte alone, since that byte also ends ordinary letters: Ä is C3 84.
  for (unsigned char c = 0x80; c < 0xA0; ++c)
    if (text.find(std::string("\xC2") + static_cast<char>(c)) != std::string::npos) return true;
  return false;
}

TEST(BuilderFailures, MegabytesOfBinaryErrorOutputAreCutOnTheTerminalAndWholeInTheLog) {
  karvo::testing::TempDir dir;
  // Six megabytes in one line: every byte but the line breaks, control bytes and invalid UTF-8.
  std::string binary(6 << 20, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i % 256);
  // Without line feeds and carriage returns the output is one line: 6291456 bytes are 24576 rounds
  // of 256 values, and two go from each round, which leaves 6242304. Only cutting can bring such a
  // line under the limit checked below.
  std::erase_if(binary, [](char c) { return c == '\n' || c == '\r'; });
  const std::string logged = karvo::utils::program_text(binary);
  struct Case {
    const char* name;
    const char* code;
    const char* program;
    std::function<void(karvo::testing::FakeAnswer)> answer;
    std::string first_line;  // its start
  };
  // The middle case sets no exit code: its failure must be found in the warning about the bad
  // status. In the other two the exit code is reported although the same warning is there. Their
  // \\x00 is a backslash and text, the escaped form of the first bytes of `binary`.
  const std::vector<Case> cases = {
      {"oconv exits 1", "SE", "oconv", [](karvo::testing::FakeAnswer a) { a.exit_code(1); },
       "Run failed: oconv failed with exit code 1 while making the scene octree: \\x00\\x01\\x02"},
      {"a scene command of oconv fails", "SE", "oconv", [](karvo::testing::FakeAnswer a) { a.stdout_text("octree"); },
       "Run failed: oconv could not run the scene command \"!make_part\" while making the scene octree (a program "
       "not found or a non-zero exit; it runs in "},
      {"gendaymtx exits 2", "WA", "gendaymtx", [](karvo::testing::FakeAnswer a) { a.exit_code(2); },
       "Run failed: gendaymtx failed with exit code 2 while making the sky matrix: \\x00\\x01\\x02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir / c.code / c.program;
    fs::create_directories(folder);
    // The warning starts on a line of its own after the binary one, and the command it quotes is
    // the one that the second case expects on the terminal.
    karvo::testing::write_file(folder / "error_output", binary + "\noconv: warning - bad status from \"!make_part\"\n");
    karvo::testing::FakeRadiance fake;
    c.answer(fake.on(c.program).any_call().stderr_file(folder / "error_output"));
    Json description = karvo::testing::tiny_project();
    description["calculation_code"] = c.code;
    description["calculation"] = {{"parameters", "-ab 1"}};
    const fs::path project = karvo::testing::write_project(folder, description);
    const karvo::core::RunResult run =
        karvo::testing::run_project(project, folder / "top", fake.root().string(), {"--quiet"});
    const std::string& err = run.err.at(0);
    EXPECT_EQ(run.exit_codes.at(0), 1) << err.substr(0, 2000);
    // rfind from position 0 can match only at the start, so this asks whether the text begins with
    // `first_line`. The failure messages show at most 2000 bytes, in case the output was not cut.
    EXPECT_EQ(err.rfind(c.first_line, 0), 0u) << err.substr(0, 2000);
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 400u) << line.substr(0, 400);
    EXPECT_FALSE(has_control_bytes(err)) << err.substr(0, 2000);
    EXPECT_TRUE(err.ends_with("The log is in " + (folder / "top" / "log.txt").string() + "\n"));
    const std::string log = karvo::testing::read_file(folder / "top" / "log.txt");
    // The match runs from the error label over the whole converted output into the warning line,
    // so a log that dropped anything between them fails. The log is not printed on failure because
    // it is megabytes long.
    EXPECT_NE(log.find(" - error: " + logged + "\noconv: warning - bad status"), std::string::npos);
    // Position 12 skips "Run failed: ", and 40 characters stop before the escaped bytes: the first
    // case looks for "oconv failed with exit code 1 while maki".
    EXPECT_NE(log.find(" - Run failed: " + c.first_line.substr(12, 40)), std::string::npos);
  }
}

// Whatever step fails the run, the log that the terminal names holds its cause, and the
// terminal's first line says what failed.
TEST(BuilderFailures, EveryFailedStepLeavesItsCauseInTheLog) {
  karvo::testing::TempDir dir;
  // `change` edits the project before it is written, and `script` sets the fake programs' answers.
  // The terminal and the log are checked against separate texts because they word the same failure
  // differently.
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::function<void(karvo::testing::FakeRadiance&)> script;
    std::string first_line;  // its start
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"no surface has sensors",
       [](Json& d) {
         d["surfaces"][0]["outer"] = Json::array({{0, 0, 0}, {9, 0, 0}, {9, 9, 0}, {0, 9, 0}});
       },
       [](karvo::testing::FakeRadiance&) {}, "No surface has sensors: floor: surface too small",
       " - Run failed: NoSensors: No surface has sensors: floor: surface too small"},
      {"a worker's program", [](Json&) {},
       [](karvo::testing::FakeRadiance& f) {
         // The terminal must show what rtrace itself said, while the line looked for in the log
         // names the worker function that failed.
         f.on("rtrace").any_call().exit_code(1).stderr_text("rtrace: fatal - out of memory\n");
       },
       "Run failed: Sun exposure failed for surface floor: rtrace: fatal - out of memory",
       " - Run failed: Error in pool_function (calculate_surface), see log for trace."},
      {"the legend picture",
       [](Json& d) {
         // rtrace gets a working answer in this case, one line per input, so that the run fails at
         // the legend and not in a worker.
         d["palette"] = {{"palette", Json::array({{{"value", 0}, {"color", {0, 0, 128}}}})},
                         {"representation", "percent"},
                         {"precision", -1}};
       },
       [](karvo::testing::FakeRadiance& f) { f.on("rtrace").any_call().line_per_input("1\t1\t1\t"); },
       "Run failed: Can't create palette image", " - Run failed: Can't create palette image\nValueError: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir / c.name;
    fs::create_directories(folder);
    // A new fake for each case keeps the answers of one case, such as the failing rtrace, out of
    // the next.
    karvo::testing::FakeRadiance fake;
    // Set for every case, so that making the scene octree is not the step that fails.
    fake.on("oconv").any_call().stdout_text("fake octree\n");
    c.script(fake);
    Json description = karvo::testing::tiny_project();
    c.change(description);
    const fs::path project = karvo::testing::write_project(folder, description);
    const karvo::core::RunResult run =
        karvo::testing::run_project(project, folder / "top", fake.root().string(), {"--quiet"});
    const std::string& err = run.err.at(0);
    EXPECT_EQ(run.exit_codes.at(0), 1) << err;
    EXPECT_EQ(err.rfind(c.first_line, 0), 0u) << err;
    EXPECT_TRUE(err.ends_with("The log is in " + (folder / "top" / "log.txt").string() + "\n")) << err;
    // This is the same path that the terminal's last line has just been checked to name.
    const std::string log = karvo::testing::read_file(folder / "top" / "log.txt");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
}

}  // namespace
