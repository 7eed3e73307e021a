// A program that writes past the file-size limit keeps SIGXFSZ's default and ends by it, also
// when this process ignores the signal; its error output then says so and names its output file.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "karvo/core/process.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using namespace karvo::core;
using karvo::testing::TempDir;

namespace {

TEST(ProcessFileSize, AProgramPastTheLimitEndsBySigxfszAndItsErrorOutputSaysSo) {
  TempDir dir;
  const fs::path file = dir / "big.txt";
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &before);
  struct Case {
    const char* script;
    Output output;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"ulimit -f 1; exec head -c 100000 /dev/zero", OutputFile{file},
       "sh: File too large (ended by SIGXFSZ): " + file.string() + "\n"},
      {"ulimit -f 1; exec head -c 100000 /dev/zero > \"$0\"", CaptureOutput{},
       "sh: File too large (ended by SIGXFSZ): a file it wrote passed the file-size limit\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    RunOptions options;
    options.inherit_env = true;
    options.output = c.output;
    const RunResult result = run({"/bin/sh", {"-c", c.script, file.string()}}, options);
    EXPECT_EQ(result.exit_codes, std::vector<int>{-SIGXFSZ});
    EXPECT_EQ(result.err.at(0), c.said);
  }
  ::sigaction(SIGXFSZ, &before, nullptr);
}

}  // namespace
