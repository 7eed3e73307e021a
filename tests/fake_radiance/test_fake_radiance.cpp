// The fake Radiance program: scripted answers per call, the journal it keeps, and recorded
// answers of the real programs replayed byte for byte.
#include <gtest/gtest.h>

#include <csignal>

#include "karvo/core/process.hpp"
#include "support/fake_radiance.hpp"

namespace karvo::testing {
namespace {

using core::Command;
using core::InputBytes;
using core::RunOptions;
using core::RunResult;

// Starts the fake program as a real child process, alone or in a pipeline, and compares what comes
// out with the script and with the journal it wrote. A test sets answers with on(), runs the
// program, then reads calls() or journal(); the script has to be complete before the run, because
// each call reads it at its start. Script, call counts and journal live in the folder of one
// FakeRadiance, so a new object starts again at call 0. This helper covers the plain case of one
// program in the fake's own environment.
RunResult run_fake(const FakeRadiance& fake, const std::string& program, std::vector<std::string> args = {},
                   const std::string& input = "") {
  RunOptions options;
  options.env = fake.environment();
  options.input = InputBytes{input};
  return core::run({fake.program(program).string(), std::move(args)}, options);
}

TEST(FakeRadiance, AnswersEachCallFromItsScript) {
  FakeRadiance fake;
  // Calls 0 and 2 have their own answers; 1 and 3 fall back to any_call(). An answer is taken
  // whole and not merged with the default, so call 0 exits with 0 although the default exits with
  // 1.
  fake.on("rtrace").call(0).stdout_text("first\n");
  fake.on("rtrace").call(2).stderr_text("rtrace: fatal - bad\n").exit_code(2);
  fake.on("rtrace").any_call().stdout_text("other\n").exit_code(1);

  struct Expected {
    std::string out, err;
    int code;
  };
  const std::vector<Expected> expected = {
      {"first\n", "", 0}, {"other\n", "", 1}, {"", "rtrace: fatal - bad\n", 2}, {"other\n", "", 1}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    RunResult result = run_fake(fake, "rtrace");
    EXPECT_EQ(result.out, expected[i].out);
    EXPECT_EQ(result.err.at(0), expected[i].err);
    EXPECT_EQ(result.exit_codes, std::vector<int>{expected[i].code});
  }
  // Another program keeps its own count and, without a script, answers nothing.
  RunResult other = run_fake(fake, "rcalc");
  EXPECT_EQ(other.out, "");
  EXPECT_EQ(other.exit_codes, std::vector<int>{0});
  EXPECT_EQ(fake.calls("rcalc").at(0).call, 0);
}

TEST(FakeRadiance, GeneratedAnswers) {
  struct Case {
    const char* name;
    void (*script)(FakeAnswer&&);
    std::string input;
    std::string out;
    std::string recorded_input;
  };
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  const std::string binary("a\0\xff\n", 4);
  // With line_per_input, "1\n2\n3" has two line breaks and an open last line, which also counts,
  // so three lines come back; empty input gives none. The filler starts at its own first byte
  // after the text. Input left unread is journaled as empty.
  const std::vector<Case> cases = {
      {"echo", [](FakeAnswer&& a) { a.echo(); }, binary, binary, binary},
      {"line per input line, the last one unterminated", [](FakeAnswer&& a) { a.line_per_input("0 0 0"); }, "1\n2\n3",
       "0 0 0\n0 0 0\n0 0 0\n", "1\n2\n3"},
      {"line per input line, no input", [](FakeAnswer&& a) { a.line_per_input("x"); }, "", "", ""},
      {"filler after the text", [](FakeAnswer&& a) { a.stdout_text("head\n").stdout_bytes(40); }, "in",
       "head\n" + FakeRadiance::filler(40), "in"},
      {"input left unread", [](FakeAnswer&& a) { a.no_stdin().stdout_text("x"); }, "ignored", "x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRadiance fake;
    c.script(fake.on("rcalc").any_call());
    RunResult result = run_fake(fake, "rcalc", {}, c.input);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(fake.calls("rcalc").at(0).input, c.recorded_input);
  }
  // The pattern is 37 bytes long, so 40 bytes are one full round and "012". The case above
  // compares the program with this helper, so the literal is what pins the pattern itself.
  EXPECT_EQ(FakeRadiance::filler(40), "0123456789abcdefghijklmnopqrstuvwxyz\n012");
}

TEST(FakeRadiance, JournalRecordsWhatEachCallWasGiven) {
  FakeRadiance fake;
  TempDir work;
  RunOptions options;
  options.env = fake.environment();
  // One variable is added and one removed, so that the comparison of the whole environment below
  // shows both that extra variables are recorded and that a missing one stays missing.
  options.env["UNRELATED"] = "value";
  options.env.erase("TEMP");
  options.cwd = work.path();
  const std::string input("1 2 3\n\x01\x80\xff", 9);
  options.input = InputBytes{input};
  // Blanks, an empty argument and shell characters must arrive unchanged. The lone byte 0xff is
  // not valid UTF-8 and could not be written as JSON text directly; the fake stores it as the code
  // point U+00FF, bytes C3 BF, and reading the journal has to turn it back.
  const std::vector<std::string> args = {"-ab", "0", "with blank", "caf\xc3\xa9", "\xff", "", "$1=$2;"};
  core::run({fake.program("rtrace").string(), args}, options);

  std::vector<FakeCall> journal = fake.journal();
  ASSERT_EQ(journal.size(), 1u);
  const FakeCall& call = journal[0];
  EXPECT_EQ(call.program, "rtrace");
  EXPECT_EQ(call.call, 0);
  EXPECT_EQ(call.args, args);
  // The fake reports its folder with symbolic links resolved, while the temporary path may still
  // contain some, so both sides are made canonical.
  EXPECT_EQ(std::filesystem::canonical(call.cwd), std::filesystem::canonical(work.path()));
  EXPECT_EQ(call.path, fake.bin().string());
  EXPECT_EQ(call.raypath, fake.lib().string());
  EXPECT_EQ(call.tmp, fake.tmp().string());
  EXPECT_EQ(call.temp, std::nullopt);
  EXPECT_EQ(call.env, options.env);
  EXPECT_EQ(call.input, input);
}

TEST(FakeRadiance, FindsItsFolderOnThePathForABareName) {
  FakeRadiance fake;
  fake.on("rtrace").any_call().stdout_text("found\n");
  TempDir elsewhere;
  RunOptions options;
  // The first entry does not hold the program, so the search has to go on to the second. The
  // journal is then found in the fake's own folder, which shows that the bare name led there.
  options.env = {{"PATH", elsewhere.str() + ":" + fake.bin().string()}};
  RunResult result = core::run({"rtrace", {"-h"}}, options);
  EXPECT_EQ(result.out, "found\n");
  ASSERT_EQ(fake.journal().size(), 1u);
  EXPECT_EQ(fake.journal()[0].args, std::vector<std::string>{"-h"});
}

TEST(FakeRadiance, ReplaysARecordedCallByteForByte) {
  for (const char* name : {"sun_rtrace", "sun_rtrace_missing_octree", "illum_rtrace", "ill_rmtxop1_mismatch"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path folder = fixture(std::string("radiance/") + name);
    // The program is the first word of the recorded command; the rest is not needed, since the
    // fake chooses its answer by program name and call number, not by arguments.
    const std::string program =
        read_file(folder / "command.txt").substr(0, read_file(folder / "command.txt").find(' '));
    FakeRadiance fake;
    fake.answer_from_fixture(program, folder);
    RunResult result = run_fake(fake, program, {}, read_file(folder / "stdin"));
    EXPECT_EQ(result.out, read_file(folder / "stdout"));
    EXPECT_EQ(result.err.at(0), read_file(folder / "stderr"));
    EXPECT_EQ(result.exit_codes, std::vector<int>{std::stoi(read_file(folder / "exit"))});
    EXPECT_EQ(fake.calls(program).at(0).input, read_file(folder / "stdin"));
  }
}

TEST(FakeRadiance, CallsOfOneProgramInOnePipelineAreNumberedApart) {
  FakeRadiance fake;
  // Both stages run at once and either may take number 0, so they share one answer. The lock
  // around the count file keeps them from taking the same number.
  fake.on("rmtxop").any_call().echo();
  RunOptions options;
  options.env = fake.environment();
  options.input = InputBytes{"matrix\n"};
  const std::string rmtxop = fake.program("rmtxop").string();
  RunResult result = core::run_pipeline({{rmtxop, {"dc.dmx", "sky.mtx"}}, {rmtxop, {"-t", "-"}}}, options);
  EXPECT_EQ(result.out, "matrix\n");
  std::vector<FakeCall> calls = fake.calls("rmtxop");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].call, 0);
  EXPECT_EQ(calls[1].call, 1);
}

TEST(FakeRadiance, RecordsItsCallEvenWhenItsReaderWentAway) {
  FakeRadiance fake;
  // 1 MiB is more than a pipe normally holds, so rtrace is still writing when total, which reads
  // nothing, has ended. The fake ignores SIGPIPE while it works: its write fails with EPIPE, it
  // journals the call, and only then ends itself by that signal.
  fake.on("rtrace").any_call().stdout_bytes(1 << 20);
  fake.on("total").any_call().no_stdin();
  RunOptions options;
  options.env = fake.environment();
  RunResult result =
      core::run_pipeline({{fake.program("rtrace").string(), {}}, {fake.program("total").string(), {}}}, options);
  // An end by a signal is reported as the negative signal number.
  EXPECT_EQ(result.exit_codes, (std::vector<int>{-SIGPIPE, 0}));
  EXPECT_EQ(fake.calls("rtrace").size(), 1u);
}

TEST(FakeRadiance, RefusesAScriptWithAnUnknownKey) {
  FakeRadiance fake;
  // The file is written directly to get the misspelt key in. If it were accepted, the call would
  // answer nothing and exit with 0, and a typing error in a test would go unnoticed. The fake
  // refuses it with 97 before it writes a journal record.
  write_file(fake.bin() / "fake_radiance_script.json", R"({"rtrace": {"default": {"stdot": "x"}}})");
  RunResult result = run_fake(fake, "rtrace");
  EXPECT_EQ(result.exit_codes, std::vector<int>{97});
  EXPECT_NE(result.err.at(0).find("unknown answer key 'stdot'"), std::string::npos) << result.err.at(0);
}

}  // namespace
}  // namespace karvo::testing
