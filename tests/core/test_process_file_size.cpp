// A program that writes past the file-size limit: it keeps SIGXFSZ's default and ends by it, also
// when this process ignores the signal, or it gives up on the failed write by itself; either way
// its error output says so and names the output file that reached the limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "karvo/core/process.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using namespace karvo::core;
using karvo::testing::TempDir;

namespace {

TEST(ProcessFileSize, AProgramPastTheLimitSaysFileTooLargeAndNamesItsOutput) {
  TempDir dir;
  const fs::path file = dir / "big.txt";
  const std::string reached = file.string() + " reached the file-size limit of 65536 bytes\n";
  struct Case {
    const char* script;
    Output output;
    int code;
    std::string last_line;
  };
  const std::vector<Case> cases = {
      {"exec head -c 100000 /dev/zero", OutputFile{file}, -SIGXFSZ, "sh: File too large: " + reached},
      {"exec head -c 100000 /dev/zero > \"$0\"", CaptureOutput{}, -SIGXFSZ,
       "sh: File too large: a file it wrote passed the file-size limit (ended by SIGXFSZ)\n"},
      {"trap '' XFSZ; exec head -c 100000 /dev/zero", OutputFile{file}, 1, "sh: File too large: " + reached},
      {"exec head -c 1000 /dev/zero", OutputFile{file}, 0, ""},
  };
  struct sigaction ignore {
  }, before_signal{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &before_signal);
  struct rlimit before_limit {};
  ::getrlimit(RLIMIT_FSIZE, &before_limit);
  struct rlimit limit = before_limit;
  limit.rlim_cur = 65536;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    RunOptions options;
    options.inherit_env = true;
    options.output = c.output;
    const RunResult result = run({"/bin/sh", {"-c", c.script, file.string()}}, options);
    EXPECT_EQ(result.exit_codes, std::vector<int>{c.code});
    EXPECT_TRUE(result.err.at(0).ends_with(c.last_line)) << result.err.at(0);
    if (c.last_line.empty()) {
      EXPECT_EQ(result.err.at(0), "");
    }
  }
  ::setrlimit(RLIMIT_FSIZE, &before_limit);
  ::sigaction(SIGXFSZ, &before_signal, nullptr);
}

}  // namespace
