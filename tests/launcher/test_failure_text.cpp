// The cause shown for a failed task: the line picked from the log lines its worker reported.
#include <gtest/gtest.h>

#include "karvo/launcher/failure_text.hpp"

namespace {

using karvo::launcher::first_error_line;

TEST(FailureText, FirstErrorLineOfAFailedTask) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"the program's message before the exception's",
       {"Surface: terrace", "/r/bin/rtrace -h- -I+ -af t.amb scene.oct", "error: rtrace: fatal - cannot open octree\n",
        "KarvoException: Daylight factor failed for surface terrace: rtrace exited with code 1"},
       "rtrace: fatal - cannot open octree"},
      {"a program's warning is no cause",
       {"error: gendaymtx: warning - sun below horizon", "ValueError: the sky matrix has 0 rows"},
       "the sky matrix has 0 rows"},
      {"a log line with its time",
       {"12:00:01 - pcompos: system - cannot open picture"},
       "pcompos: system - cannot open picture"},
      {"a worker process that ended",
       {"Error: target 2 failed: its worker process was killed by signal 9 (Killed) before it reported"},
       "target 2 failed: its worker process was killed by signal 9 (Killed) before it reported"},
      {"an exception of the library", {"std::bad_alloc: std::bad_alloc"}, "std::bad_alloc"},
      {"a message of several lines", {"KarvoException: rcalc failed\nits input was empty"}, "rcalc failed"},
      {"no error line", {"Surface: a", "done part", ""}, "done part"},
      {"no line at all", {}, "no log line (see the log)"},
  };
  for (const Case& c : cases) EXPECT_EQ(first_error_line(c.lines), c.cause) << c.name;
}

}  // namespace
