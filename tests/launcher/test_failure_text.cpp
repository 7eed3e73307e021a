// The cause shown for a failed task: the line picked from the log lines its worker reported,
// in one pass whatever the lines' length.
#include <gtest/gtest.h>

#include "karvo/launcher/failure_text.hpp"
#include "karvo/utils/pool_failure.hpp"

namespace {

using karvo::core::Json;
using karvo::launcher::cause_lines;
using karvo::launcher::first_error_line;
using karvo::launcher::run_failure_lines;
using karvo::utils::FailedTarget;
using karvo::utils::PoolFailure;

// Times 0 gives an empty text. With the 9 bytes of ": fatal-x" and 1 << 19 rounds the result is
// 4718592 bytes, long enough that a search which starts over at each near match would show in the
// run time.
std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The table fixes an order of preference. A program's own message, marked by "fatal -" or "system
// -" or shaped as a syntax error, wins over an exception line that follows it. An exception line
// comes next and loses its kind, so "ValueError: the sky matrix has 0 rows" keeps only the part
// after the colon. Failing both, the last line that is not empty is taken, and an empty list gives
// a fixed text.
TEST(FailureText, FirstErrorLineOfAFailedTask) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string cause;
  };
  // A syntax error is spread over several lines of one entry: the place, the quoted source and the
  // caret with its reason. The expected cause joins the first and the last and drops the source
  // between them. Where the first line is an expression instead of a place, it is put in quotes.
  // The caret counts only in that layout, so "x ^ 2 is odd" falls through to the exception.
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
      // Radiance's syntax errors of function files, as rpict and rcalc print them.
      {"a syntax error of a function file",
       {"/r/bin/rpict -w -vf v.vf scene.oct",
        "error: rpict: ./wall.cal, line 3:\nrpict: bad = 2 + @ 3;\nrpict:           ^ unexpected character\n"
        "rpict: 1609 rays, 0.00% after 0.000u 0.000s 0.000r hours on vm (PID 1)\n",
        "error: <stdin>: read error\n", "error: pvalue: read error\n",
        "KarvoException: The sky view factor pipeline failed for sensor 0 of surface wall"},
       "rpict: ./wall.cal, line 3: unexpected character"},
      {"a syntax error of a program that does not name itself",
       {"error: ./wall.cal, line 12:\nbad = 2 + @ 3;\n          ^ unexpected character\n",
        "KarvoException: rcalc failed"},
       "./wall.cal, line 12: unexpected character"},
      {"a syntax error of an expression",
       {"error: $1=$1+;\n      ^ unexpected character\n", "KarvoException: rcalc failed"},
       "\"$1=$1+;\": unexpected character"},
      {"an undefined name of a function file",
       {"error: rtrace: foo`bad: undefined variable\n", "KarvoException: rtrace failed"},
       "rtrace: foo`bad: undefined variable"},
      {"a caret in other text is no syntax error",
       {"error: rtrace: x ^ 2 is odd\n", "KarvoException: rtrace failed"},
       "rtrace failed"},
      {"a fatal without its dash is no message", {"rtrace: fatal error", "RuntimeError: boom"}, "boom"},
      // Lines of megabytes, as a worker's message that quotes a picture's values can be.
      {"a message after a long line",
       {std::string(4 << 20, '1') + " rtrace: fatal - cannot open octree", "KarvoException: rtrace failed"},
       "rtrace: fatal - cannot open octree"},
      {"a long line of colons and kinds", {": fatal -" + repeated(": fatal-x", 1 << 19), "KarvoException: x"}, "x"},
      {"a long trace line", {"KarvoException: " + std::string(4 << 20, 'v')}, std::string(4 << 20, 'v')},
      {"a long line that matches nothing", {std::string(4 << 20, '-')}, std::string(4 << 20, '-')},
  };
  // The results are compared whole, so the cases of 4 << 20 characters also show that nothing is
  // cut at this stage; shortening belongs to cause_lines.
  for (const Case& c : cases) EXPECT_EQ(first_error_line(c.lines), c.cause) << c.name;
}

// The terminal's lines: the cause of a failed surface cut to a readable length, whole
// characters kept; the rest counted.
TEST(FailureText, CauseLinesAreCut) {
  // The 199 letters and "é" make 200 characters but 201 bytes. A cut after 200 bytes would leave
  // half of the "é", so this text tells a limit in characters from one in bytes. The kind before
  // the colon is removed first and does not use up any of the 200.
  const std::string long_cause = "KarvoException: " + std::string(199, 'a') + "é" + std::string(4 << 20, 'b');
  std::vector<std::pair<std::string, std::vector<std::string>>> failures = {
      {"wall", {long_cause}}, {"roof", {"error: rtrace: fatal - cannot open octree"}}};
  // Ten more surfaces make 12 failures. Ten get a line of their own and the last line counts the
  // rest, 12 - 10 = 2, which gives the 11 lines expected below.
  for (int i = 0; i < 10; ++i) failures.push_back({"s" + std::to_string(i), {"Error: boom"}});
  const std::vector<std::string> lines = cause_lines(failures);
  // This has to stop the test on a mismatch, since lines[10] below would otherwise read past the
  // end of a shorter list.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "  wall: " + std::string(199, 'a') + "é…");
  EXPECT_EQ(lines[1], "  roof: rtrace: fatal - cannot open octree");
  EXPECT_EQ(lines[10], "  … and 2 more");
}

// What a terminal would act on is shown as text: control characters, C1 controls, the marks
// that reorder a line and bytes that are no UTF-8; the escapes count towards the length.
TEST(FailureText, CausesArePrintable) {
  // The literal is split before the "d" because a hexadecimal escape takes in all hex digits that
  // follow, and "\xaed" would be read as one escape. The bytes c2 9b are the UTF-8 form of U+009B
  // and e2 80 ae that of U+202E, while ff and fe occur in no UTF-8 text.
  std::vector<std::pair<std::string, std::vector<std::string>>> failures = {
      {"wall",
       {"KarvoException: a\x1b[2Jb\tc\x7f\xc2\x9b\xe2\x80\xae"
        "d\xff\xfeé"}},
      {"roof", {"KarvoException: " + std::string(4 << 20, '\x01')}}};
  const std::vector<std::string> lines = cause_lines(failures);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "  wall: a\\x1b[2Jb\\x09c\\x7f\\x9b\\u202ed\\xff\\xfeé");
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "\\x01";
  EXPECT_EQ(lines[1], "  roof: " + fifty + "…");
}

// The first line of a failed fan-out says which step failed for which surface and why; the
// other failed surfaces follow with their causes.
TEST(FailureText, AFailedFanOutInPlainWords) {
  // The surface's name sits under "surface_name" here, as a target of calculate_surface carries
  // it. The cases below also use a target with "name" and one that is a bare path, and the name
  // has to be found in each form. The cause ends in a line break, which must not reach the shown
  // line.
  const auto surface = [](std::size_t index, const std::string& name, const std::string& cause) {
    return FailedTarget{index, Json{{"surface_name", name}}, {"Surface: " + name, "error: " + cause + "\n"}};
  };
  struct Case {
    const char* name;
    PoolFailure failure;
    std::vector<std::string> lines;
  };
  // This general message appears in none of the expected lines; the words come from the function
  // name, the failed targets and, when no target reported, the pool's own text.
  const std::string message = "Error in pool_function (calculate_surface), see log for trace.";
  // With one failed target the first line names it. With several it gives their number and the
  // first one's cause, and only the others follow, indented, so the first is not repeated.
  const std::vector<Case> cases = {
      {"one surface of the calculation",
       PoolFailure(message, "calculate_surface", {surface(1, "terrace", "rtrace: fatal - cannot open octree")}, {}),
       {"Run failed: Daylight factor failed for surface terrace: rtrace: fatal - cannot open octree"}},
      {"several surfaces",
       PoolFailure(message, "calculate_surface",
                   {surface(0, "wall", "rtrace: fatal - out of memory"), surface(2, "roof", "rcalc: fatal - bad"),
                    surface(3, "yard", "rtrace: system - cannot read")},
                   {}),
       {"Run failed: Daylight factor failed for 3 surfaces, first for surface wall: rtrace: fatal - out of memory",
        "  roof: rcalc: fatal - bad", "  yard: rtrace: system - cannot read"}},
      {"the sensors of a surface",
       PoolFailure(message, "make_one_surface", {FailedTarget{0, Json{{"name", "yard"}}, {"ValueError: no ring"}}}, {}),
       {"Run failed: Sensor generation failed for surface yard: no ring"}},
      {"the area shares of a sensor file",
       PoolFailure(message, "make_one_sensor_ratio",
                   {FailedTarget{0, Json("/run/tmp/yard_sensors.json"), {"QhullError: flat"}}}, {}),
       {"Run failed: The sensors' area shares failed for /run/tmp/yard_sensors.json: flat"}},
      {"a pool that ended before its targets reported",
       PoolFailure(message, "calculate_surface", {}, "the pool process was killed by signal 9"),
       {"Run failed: Daylight factor failed: the pool process was killed by signal 9"}},
  };
  // The title "Daylight factor" is used only for calculate_surface. The sensor and area-share
  // steps have wording of their own, although the same title is passed in.
  for (const Case& c : cases) EXPECT_EQ(run_failure_lines(c.failure, "Daylight factor"), c.lines) << c.name;
  // An error that is no PoolFailure keeps its kind, "OSError", unlike the causes above. The line
  // break in its message splits the result into two lines, while the escape character within the
  // first is shown as \x1b; splitting therefore has to come before escaping.
  EXPECT_EQ(run_failure_lines(karvo::core::OSError("cannot create 'x\x1b'\nsecond"), "Daylight factor"),
            (std::vector<std::string>{"Run failed: OSError: cannot create 'x\\x1b'", "second"}));
}

}  // namespace
