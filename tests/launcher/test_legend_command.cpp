// `karvo legend`: the pairs it reads and prints, its messages and exit codes, and the legend it
// composes with the Radiance found on PATH (the fake one here).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "karvo/core/process.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/launcher/legend_command.hpp"
#include "support/ctx.hpp"
#include "support/fake_radiance.hpp"
#include "support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;
using karvo::testing::FakeRadiance;
using karvo::testing::ScopedEnv;
using karvo::testing::TempDir;
using namespace karvo::launcher;

// Words are taken two by two, whatever they look like. A last word without a partner is dropped,
// so \"-p\" alone gives an empty list, and \"-cl -cb x\" pairs -cl with -cb and loses x.
TEST(LegendCommand, PairsAndTheirLine) {
  struct Case {
    std::vector<std::string> words;
    std::string line;
  };
  // Texts are quoted the way Python prints them: in single quotes, or in double quotes when the
  // text itself holds a single one.
  const std::vector<Case> cases = {
      {{"-p"}, "[]"},
      {{"-p", "a.hdr", "-x", "3", "-m"}, "[('-p', 'a.hdr'), ('-x', '3')]"},
      {{"-l", "it's", "-t", "say \"hi\""}, "[('-l', \"it's\"), ('-t', 'say \"hi\"')]"},
      {{"-cl", "-cb", "x"}, "[('-cl', '-cb')]"},
  };
  for (const Case& c : cases) EXPECT_EQ(pairs_line(option_pairs(c.words)), c.line);
}

struct Outcome {
  int code;
  std::string out, err;
};

// Runs the command inside the test process with text streams in place of the standard ones, so
// output and error text can be compared apart.
Outcome legend(const std::vector<std::string>& words) {
  std::ostringstream out, err;
  int code = legend_main(words, out, err);
  // The streams are read after legend_main has returned; the code is taken first for that reason.
  return {code, out.str(), err.str()};
}

// All these cases end with code 1 before Radiance is needed. The line of pairs is already on the
// output when an option value is refused, and the complaint goes to the error stream.
TEST(LegendCommand, MessagesAndExitCodesBeforeAnyProgram) {
  struct Case {
    std::vector<std::string> words;
    Outcome outcome;
  };
  // A value that is no whole number and one outside the range get different wording: \"2.5\" lacks
  // the \"from 1\" that \"0\" gets. 99999999999 does not fit a 32-bit integer and must be reported
  // as out of range, not cut down to some other number.
  const std::vector<Case> cases = {
      {{}, {1, "legend: Missing arguments\n", ""}},
      {{"-p"}, {1, "[]\nInput image not defined\n", ""}},
      // Option values that the tool cannot use: the message names the option and the value.
      {{"-m", "high", "-p", "a"}, {1, "[('-m', 'high'), ('-p', 'a')]\n", "-m needs a number, not \"high\"\n"}},
      {{"-p", "a", "-n", "2.5"},
       {1, "[('-p', 'a'), ('-n', '2.5')]\n", "-n needs a whole number (the divisions of the scale), not \"2.5\"\n"}},
      {{"-log", "x", "-p", "a"},
       {1, "[('-log', 'x'), ('-p', 'a')]\n",
        "-log needs a whole number (the decades of a logarithmic scale, 0 for a linear one), not \"x\"\n"}},
      {{"-p", "a", "-n", "0"},
       {1, "[('-p', 'a'), ('-n', '0')]\n", "-n needs a whole number from 1 (the divisions of the scale), not \"0\"\n"}},
      {{"-p", "a", "-n", "99999999999"},
       {1, "[('-p', 'a'), ('-n', '99999999999')]\n",
        "-n needs a whole number from 1 (the divisions of the scale), not \"99999999999\"\n"}},
      {{"-p", "a", "-log", "99999999999"},
       {1, "[('-p', 'a'), ('-log', '99999999999')]\n",
        "-log needs a whole number in range (the decades of a logarithmic scale, 0 for a linear one), not "
        "\"99999999999\"\n"}},
  };
  for (const Case& c : cases) {
    Outcome got = legend(c.words);
    EXPECT_EQ(got.code, c.outcome.code) << c.outcome.out;
    EXPECT_EQ(got.out, c.outcome.out);
    EXPECT_EQ(got.err, c.outcome.err);
  }
}

TEST(LegendCommand, WithoutRadianceOnPathItEndsAsKarvoRunDoes) {
  TempDir dir;
  // PATH is narrowed to an empty folder, so a Radiance installed on the machine cannot be found.
  ScopedEnv path("PATH", dir.str());
  Outcome got = legend({"-p", "a.hdr"});
  EXPECT_EQ(got.code, EXIT_NO_RADIANCE);
  std::string expected;
  // The expected text comes from find_radiance itself, which ties the two commands to the same
  // message. If it did not throw, expected would stay empty and the comparison below would fail.
  try {
    find_radiance("", "", dir.str());
  } catch (const RadianceNotFound& e) {
    expected = e.what();
  }
  EXPECT_EQ(got.err, expected + "\n");
}

// The tool as a user starts it: the words reach it untouched, the line of pairs comes first on
// the standard output and the composed picture after it; Radiance comes from PATH and RAYPATH,
// when unset, from its library folder.
TEST(LegendCommand, ComposesWithTheRadianceOnPath) {
  FakeRadiance fake;
  TempDir work;
  // The fake pcompos writes this text in place of a picture, which makes it visible that the
  // output of the last program reaches the user unchanged.
  fake.on("pcompos").any_call().stdout_text("composed picture\n");
  karvo::core::RunOptions options;
  options.env = karvo::core::current_environment();
  // With RAYPATH gone from the copied environment, the value that psign is seen to get further
  // down must have been set by the tool.
  options.env.erase("RAYPATH");
  options.env["PATH"] = fake.bin().string();
  options.env["TMP"] = work.str();
  const std::vector<std::string> words = {"legend", "-p", "pic.hdr", "-log", "2", "-m", "100", "-cl", "1",
                                          "-cb", "1", "-n", "4", "-t", "total", "-l", "sun"};
  // Starts the real command-line program as a process of its own, so the handling of its arguments
  // and environment is tested too.
  karvo::core::RunResult run = karvo::core::run({KARVO_CLI, words}, options);
  ASSERT_EQ(run.exit_codes.at(0), 0) << run.err.at(0);
  EXPECT_EQ(run.out,
            "[('-p', 'pic.hdr'), ('-log', '2'), ('-m', '100'), ('-cl', '1'), ('-cb', '1'), ('-n', '4'), "
            "('-t', 'total'), ('-l', 'sun')]\ncomposed picture\n");
  const auto pcomb = fake.calls("pcomb").at(0);
  EXPECT_EQ(pcomb.args.at(2), "-e");
  EXPECT_EQ(pcomb.args.at(3), "in=iscontb");  // -cb after -cl
  const auto psign = fake.calls("psign").at(0);
  // The label and the title come first, then the scale from the top. Two decades in 4 divisions
  // make each step a factor of 10^(2/4), about 3.16: 100, 31.6, 10, 3.16, with the fractions cut
  // off.
  EXPECT_EQ(psign.input, "sun\ntotal\n\n100\n31\n10\n3\n");
  EXPECT_EQ(psign.args.back(), "49");  // 200 / 4 + 0.5 rounds to 50, 1 less with contours
  EXPECT_EQ(psign.raypath, fake.lib().string());
  EXPECT_EQ(psign.tmp, work.str());
  const auto pcompos = fake.calls("pcompos").at(0);
  EXPECT_EQ(pcompos.args.at(7), "12");  // the offset of contour bands less 1 on the standard output
  EXPECT_EQ(pcompos.args.at(8), "pic.hdr");
}

TEST(LegendCommand, AFailingProgramShowsItsOwnMessageThenTheCommand) {
  FakeRadiance fake;
  TempDir work;
  // Makes psign fail with a recorded answer about a missing font.
  fake.answer_from_fixture("psign", karvo::testing::fixture("radiance/legend_psign_no_font"));
  karvo::core::RunOptions options;
  // Here the environment is inherited and the two entries below are set on top of it, while the
  // test above hands over a complete one.
  options.inherit_env = true;
  options.env["PATH"] = fake.bin().string();
  options.env["TMP"] = work.str();
  karvo::core::RunResult run = karvo::core::run({KARVO_CLI, {"legend", "-p", "pic.hdr"}}, options);
  EXPECT_EQ(run.exit_codes.at(0), 1);
  // The pairs are printed before any program starts, so they appear even though no picture
  // follows.
  EXPECT_EQ(run.out, "[('-p', 'pic.hdr')]\n");
  // The failed program's own words come first, then the command with its full path. Only the start
  // is compared, as more arguments follow.
  EXPECT_TRUE(run.err.at(0).starts_with("cannot find font file \"helvet.fnt\"\nError in: " +
                                        fake.program("psign").string() + " -s -.15"))
      << run.err.at(0);
}

}  // namespace
