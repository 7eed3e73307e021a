// The child-process runner, driven against the fake Radiance program and a few system tools
// (cat, head, tr, sh, sleep): pipelines, streams in every direction, environment, working
// folder, failures, and no child left behind.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "karvo/core/errors.hpp"
#include "karvo/core/process.hpp"
#include "support/fake_radiance.hpp"
#include "support/processes.hpp"

// A null-terminated array of "NAME=value" strings, which POSIX leaves to the program to declare.
extern char** environ;

namespace karvo::core {
namespace {

using testing::FakeCall;
using testing::FakeRadiance;
using testing::fixture;
using ::testing::HasSubstr;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::size_t kMiB = 1 << 20;

// No child of this process is left, running or unreaped.
bool no_child_left() {
  // With WNOHANG, waitpid gives 0 while a child still runs and a pid for one that ended unreaped;
  // only -1 with ECHILD means there is none. Finding an ended child also reaps it, so a second
  // call may answer differently.
  int status = 0;
  errno = 0;
  return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// What a new pipe holds before a writer must wait.
std::size_t pipe_capacity() {
  int ends[2];
  if (pipe(ends) != 0) return 0;
  // Asked of the system rather than assumed, since the capacity can differ between machines. A
  // failure gives 0.
  int size = fcntl(ends[1], F_GETPIPE_SZ);
  close(ends[0]);
  close(ends[1]);
  return size > 0 ? static_cast<std::size_t>(size) : 0;
}

// A byte that differs from offset to offset, so that a lost, repeated or misplaced piece shows.
char pattern_byte(std::size_t offset) {
  // The + 1 keeps offset 0 from yielding a plain zero. The product wraps modulo 2^64, which is
  // well defined for unsigned types, and the cast keeps bits 24 to 31 of the mixed value.
  std::uint64_t x = (offset + 1) * 0x9E3779B97F4A7C15ull;
  return static_cast<char>((x ^ (x >> 31)) >> 24);
}

// Input made view by view in one buffer that each call overwrites, in sizes that cycle
// through `sizes`: a view kept past the next call, a dropped rest of a partial write or a
// view asked for too early shows in the bytes.
class PatternSource {
 public:
  // `sizes` must not be empty, because next() takes a remainder by its length, and must hold no 0,
  // because an empty view means the end of the input.
  PatternSource(std::size_t total, std::vector<std::size_t> sizes) : total_(total), sizes_(std::move(sizes)) {}
  std::string_view next() {
    if (ended) ++calls_after_end;
    // The last view is cut to what remains: a total of 10 with sizes 1, 7, 4096 gives views of 1,
    // 7 and 2 bytes, then an empty one. `calls` counts that empty one too.
    std::size_t size = std::min(sizes_[calls++ % sizes_.size()], total_ - made_);
    ended = size == 0;
    buffer_.resize(size);
    for (std::size_t i = 0; i < size; ++i) buffer_[i] = pattern_byte(made_ + i);
    made_ += size;
    // The view points into buffer_ and holds only until the next call, which resizes and
    // overwrites it.
    return buffer_;
  }
  std::size_t made() const { return made_; }

  std::size_t calls = 0;
  bool ended = false;  // an empty view was returned
  std::size_t calls_after_end = 0;

 private:
  std::size_t total_;
  std::vector<std::size_t> sizes_;
  std::size_t made_ = 0;
  std::string buffer_;
};
// As a total this is never used up in a test, so the view size alone decides and no empty view
// comes.
constexpr std::size_t kEndless = std::numeric_limits<std::size_t>::max();

// Output taken chunk by chunk and compared with the pattern, `shift` added to every byte.
struct PatternCheck {
  int shift = 0;
  std::size_t seen = 0;
  std::size_t chunks = 0;
  std::size_t empty_chunks = 0;
  // Only the first difference is kept: after a lost or repeated byte nearly all later ones differ
  // too, and the first offset tells where it happened.
  std::optional<std::size_t> first_wrong;

  void take(std::string_view chunk) {
    ++chunks;
    if (chunk.empty()) ++empty_chunks;
    for (char c : chunk) {
      // The sum is cut back to one byte, so 0xFF with a shift of 1 is expected as 0x00, just as
      // the tr command in the streaming test maps it.
      if (!first_wrong && c != static_cast<char>(pattern_byte(seen) + shift)) first_wrong = seen;
      ++seen;
    }
  }
};

// What a caller's stream raises: it reaches the caller with its type and message.
struct StreamRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Every test ends with no child of this process left, reaped or not; a deadlock ends the
// test binary by the alarm instead of hanging the suite.
class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    // SIGALRM is not handled here, so its default action ends the whole binary after 120 seconds.
    alarm(120);
    // Tests change this one `options` step by step, so a setting made for one run stays in force
    // for the later runs of the same test.
    options.env = fake.environment();
  }
  void TearDown() override {
    alarm(0);
    // The same question as no_child_left, asked in two checks so that a failure shows which half
    // went wrong.
    int status = 0;
    errno = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a child process was left behind";
    EXPECT_EQ(errno, ECHILD);
  }
  Command cmd(const std::string& program, std::vector<std::string> args = {}) const {
    return {fake.program(program).string(), std::move(args)};
  }

  FakeRadiance fake;
  RunOptions options;
};

TEST_F(Process, ThreeProgramPipelinePassesTheBytesAlongAndReturnsEveryExitCode) {
  // More than a pipe holds, so that every stage must stream while the runner feeds the first.
  const std::string input = FakeRadiance::filler(300000) + std::string("\0\xff", 2);
  fake.on("rtrace").any_call().echo().stderr_text("first\n");
  // A failure in the middle must not stop the others: the third program still gets all the input,
  // and the 3 appears at its own place in exit_codes.
  fake.on("rcalc").any_call().echo().stderr_text("second\n").exit_code(3);
  fake.on("total").any_call().echo().stderr_text("third\n");
  options.input = InputBytes{input};

  RunResult result = run_pipeline({cmd("rtrace", {"-h"}), cmd("rcalc", {"-e", "$1=$1"}), cmd("total")}, options);

  EXPECT_EQ(result.out.size(), input.size());
  EXPECT_TRUE(result.out == input);
  EXPECT_EQ(result.exit_codes, (std::vector<int>{0, 3, 0}));
  EXPECT_EQ(result.err, (std::vector<std::string>{"first\n", "second\n", "third\n"}));
  EXPECT_FALSE(result.ok());
  for (const char* program : {"rtrace", "rcalc", "total"}) {
    SCOPED_TRACE(program);
    std::vector<FakeCall> calls = fake.calls(program);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].input == input);
    EXPECT_EQ(calls[0].fds, (std::vector<int>{0, 1, 2})) << "a descriptor leaked into the child";
  }
  EXPECT_EQ(fake.calls("rcalc")[0].args, (std::vector<std::string>{"-e", "$1=$1"}));
}

// A runner that read one stream to its end before the next would hang here: the child blocks on
// the full pipe nobody reads, while the runner waits for the other one. Input, output and standard
// error must therefore be served together.
TEST_F(Process, LargeStreamsFlowAtOnceWithoutDeadlock) {
  struct Case {
    const char* name;
    std::string input;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"1 MiB on standard output and 1 MiB on standard error", "", FakeRadiance::filler(kMiB)},
      {"1 MiB of input echoed while it is fed, then 1 MiB on standard error", FakeRadiance::filler(kMiB),
       FakeRadiance::filler(kMiB)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRadiance local;
    testing::FakeAnswer answer = local.on("rtrace").any_call().stderr_bytes(kMiB);
    // Empty input marks the case where the program makes its own output; otherwise it echoes what
    // it is fed.
    if (c.input.empty()) {
      answer.stdout_bytes(kMiB);
    } else {
      answer.echo();
    }
    RunOptions opts;
    opts.env = local.environment();
    opts.input = InputBytes{c.input};
    RunResult result = run({local.program("rtrace").string(), {}}, opts);
    EXPECT_EQ(result.exit_codes, std::vector<int>{0});
    EXPECT_TRUE(result.out == c.out) << "standard output of " << result.out.size() << " bytes differs";
    ASSERT_EQ(result.err.size(), 1u);
    EXPECT_TRUE(result.err[0] == FakeRadiance::filler(kMiB))
        << "standard error of " << result.err[0].size() << " bytes";
  }
}

TEST_F(Process, EachProgramsStandardErrorIsKeptApartWhileThePipelineRuns) {
  // The first and third programs write far more to standard error than a pipe usually holds, so
  // all three error streams must be drained during the run, each into its own string.
  fake.on("rtrace").any_call().stdout_text("a\n").stderr_bytes(kMiB);
  fake.on("rcalc").any_call().echo().stderr_text("only this\n");
  fake.on("total").any_call().echo().stderr_bytes(200000);
  RunResult result = run_pipeline({cmd("rtrace"), cmd("rcalc"), cmd("total")}, options);
  EXPECT_EQ(result.out, "a\n");
  ASSERT_EQ(result.err.size(), 3u);
  EXPECT_TRUE(result.err[0] == FakeRadiance::filler(kMiB));
  EXPECT_EQ(result.err[1], "only this\n");
  EXPECT_TRUE(result.err[2] == FakeRadiance::filler(200000));
}

TEST_F(Process, ChildSeesExactlyTheEnvironmentGiven) {
  // Set in this process only, so that it would show in the child's environment if anything were
  // inherited. The comparison below is for equality, so an extra variable fails as well as a
  // missing one.
  ASSERT_EQ(setenv("KARVO_PROCESS_TEST_PARENT", "parent only", 1), 0);
  options.env["EMPTY"] = "";
  // The value holds a "=" itself, so a split at any but the first one would damage it.
  options.env["WITH_SIGN"] = "a=b c";
  run(cmd("rtrace"), options);
  ASSERT_EQ(fake.calls("rtrace").size(), 1u);
  EXPECT_EQ(fake.calls("rtrace")[0].env, options.env);

  // Inherited: this process's environment, the given variables on top.
  options.inherit_env = true;
  // This replaces the whole map. PARENT is now set on both sides with different values, which
  // shows that the given one wins.
  options.env = {{"PATH", fake.bin().string()}, {"KARVO_PROCESS_TEST_PARENT", "given"}};
  Environment expected;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    // find stops at the first "=", so the rest of the entry, further signs included, is the value.
    expected[text.substr(0, text.find('='))] = text.substr(text.find('=') + 1);
  }
  expected["PATH"] = fake.bin().string();
  expected["KARVO_PROCESS_TEST_PARENT"] = "given";
  run(cmd("rtrace"), options);
  // Removed before the ASSERT below, which leaves the test on failure and would let the variable
  // reach later tests.
  unsetenv("KARVO_PROCESS_TEST_PARENT");
  ASSERT_EQ(fake.calls("rtrace").size(), 2u);
  EXPECT_EQ(fake.calls("rtrace")[1].env, expected);
}

TEST_F(Process, WorkingFolderIsTheChildsOnly) {
  TempDir work;
  // The current folder belongs to the whole process, so a runner that changed it here, even for a
  // moment, would disturb other threads; this check sees a change that was not undone.
  const std::filesystem::path before = std::filesystem::current_path();
  options.cwd = work.path();
  run_pipeline({cmd("rtrace"), cmd("rcalc")}, options);
  EXPECT_EQ(std::filesystem::current_path(), before);
  for (const char* program : {"rtrace", "rcalc"}) {
    ASSERT_EQ(fake.calls(program).size(), 1u);
    // Both paths are made canonical because a temporary folder may be reached through a symbolic
    // link, while the child reports the resolved name.
    EXPECT_EQ(std::filesystem::canonical(fake.calls(program)[0].cwd), std::filesystem::canonical(work.path()));
  }

  options.cwd = work.path() / "missing";
  try {
    run(cmd("rtrace"), options);
    FAIL() << "expected an OSError";
  } catch (const OSError& error) {
    // The error has to name the folder as well as the program, or a missing folder would look like
    // a missing program.
    EXPECT_THAT(error.what(), HasSubstr("working folder '" + options.cwd.string() + "'"));
    EXPECT_THAT(error.what(), HasSubstr("rtrace"));
  }
}

TEST_F(Process, FailingProgramsReportTheirExitCodeAndStandardError) {
  struct Case {
    const char* name;
    void (*script)(testing::FakeAnswer&&);
    // An ordinary exit gives its code from 0 to 255, an end by a signal the negated signal number:
    // SIGTERM is 15 and gives -15, so the two can't be confused.
    int code;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"exit code 1", [](testing::FakeAnswer&& a) { a.stderr_text("Bad matrix header\n").exit_code(1); }, 1,
       "Bad matrix header\n"},
      {"exit code 255", [](testing::FakeAnswer&& a) { a.exit_code(255); }, 255, ""},
      {"ended by SIGTERM", [](testing::FakeAnswer&& a) { a.stderr_text("dying\n").signal(SIGTERM); }, -SIGTERM,
       "dying\n"},
      {"ended by SIGKILL", [](testing::FakeAnswer&& a) { a.signal(SIGKILL); }, -SIGKILL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own fake, so that no answer scripted for an earlier case can match.
    FakeRadiance local;
    c.script(local.on("rmtxop").any_call());
    RunOptions opts;
    opts.env = local.environment();
    RunResult result = run({local.program("rmtxop").string(), {}}, opts);
    EXPECT_EQ(result.exit_codes, std::vector<int>{c.code});
    EXPECT_EQ(result.err, std::vector<std::string>{c.err});
    EXPECT_FALSE(result.ok());
  }

  // A recorded failure of the real rtrace, played back.
  fake.answer_from_fixture("rtrace", fixture("radiance/sun_rtrace_missing_octree"));
  RunResult result = run(cmd("rtrace", {"-ab", "0", "-w", "-h", "missing.oct"}), options);
  EXPECT_EQ(result.exit_codes, std::vector<int>{2});
  EXPECT_EQ(result.err.at(0), read_file(fixture("radiance/sun_rtrace_missing_octree/stderr")));
  EXPECT_EQ(result.out, "");
}

TEST_F(Process, ProgramThatCannotStartNamesItselfAndThePathTried) {
  // It exists but may not be executed, so the search must pass over it and still list its path
  // among those tried.
  write_file(fake.bin() / "notexec", "not executable\n");  // on the PATH, but without the x bit
  write_file(fake.bin() / "garbage", "\x7f\x01 not a program\n");
  ASSERT_EQ(chmod((fake.bin() / "garbage").c_str(), 0755), 0);
  const std::string bin = fake.bin().string();
  struct Case {
    std::string program;
    std::string path_variable;
    std::vector<std::string> expected;
  };
  // A name without a slash is looked for in each PATH folder, and the message lists the paths
  // tried; a name with a slash is tried as it stands and gets the system's reason. The garbage
  // file has its x bit and fails only when executed: execvp would hand such a file to the shell,
  // but here it must be an error.
  const std::vector<Case> cases = {
      {"nosuch", bin, {"'nosuch'", bin + "/nosuch", "PATH '" + bin + "'"}},
      {"notexec", "/nonexistent:" + bin, {"'notexec'", "/nonexistent/notexec", bin + "/notexec"}},
      {"nosuch", "", {"'nosuch'", "PATH ''"}},
      {bin + "/nosuch", bin, {"'" + bin + "/nosuch'", "No such file or directory"}},
      {bin + "/notexec", bin, {"'" + bin + "/notexec'", "Permission denied"}},
      {bin + "/garbage", bin, {"'" + bin + "/garbage'", "Exec format error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " with PATH " + c.path_variable);
    RunOptions opts;
    // The PATH searched is the one given to the child. This process's own PATH must not help, as
    // the case with the empty value shows.
    opts.env = {{"PATH", c.path_variable}};
    try {
      run({c.program, {"-h"}}, opts);
      ADD_FAILURE() << "expected an OSError";
    } catch (const OSError& error) {
      for (const std::string& part : c.expected) EXPECT_THAT(error.what(), HasSubstr(part));
    }
  }
  EXPECT_TRUE(fake.journal().empty());
}

TEST_F(Process, PipelineWithAMissingProgramStartsNothing) {
  // The missing program stands second, after one that could run. An empty journal therefore means
  // that all names are looked up before the first program starts.
  EXPECT_THROW(run_pipeline({cmd("rtrace"), {"nosuch", {}}, cmd("total")}, options), OSError);
  EXPECT_TRUE(fake.journal().empty());
}

// Unlike a missing name, the garbage file passes the lookup and fails only on execution, when
// rtrace before it may already be running.
TEST_F(Process, ProgramsStartedBeforeOneThatFailsAreStoppedAndReaped) {
  write_file(fake.bin() / "garbage", "\x7f\x01 not a program\n");
  ASSERT_EQ(chmod((fake.bin() / "garbage").c_str(), 0755), 0);
  fake.on("rtrace").any_call().delay(testing::LINGER_SECONDS);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(run_pipeline({cmd("rtrace"), cmd("garbage"), cmd("total")}, options), OSError);
  // rtrace would linger for LINGER_SECONDS, so returning within the limit shows that it was killed
  // and not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, testing::HANG_LIMIT);
  EXPECT_TRUE(fake.journal().empty());
}

TEST_F(Process, StandardInputAndOutputRoutes) {
  TempDir work;
  write_file(work / "rays.txt", "0 0 1 0 0 -1\n");
  // Longer than the new content, so that a file opened without truncation would keep a visible
  // tail.
  write_file(work / "result.txt", "an older and longer content\n");
  fake.on("rtrace").any_call().echo();
  fake.on("rcalc").any_call().echo();

  options.input = InputFile{work / "rays.txt"};
  EXPECT_EQ(run(cmd("rtrace"), options).out, "0 0 1 0 0 -1\n");

  options.input = NoInput{};
  EXPECT_EQ(run(cmd("rtrace"), options).out, "");

  options.input = InputBytes{"1 1 1\n"};
  options.output = OutputFile{work / "result.txt"};
  // The input goes to the first program and the output file belongs to the last; what passes
  // between them is seen in rcalc's recorded input.
  RunResult to_file = run_pipeline({cmd("rtrace"), cmd("rcalc")}, options);
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(read_file(work / "result.txt"), "1 1 1\n");
  EXPECT_EQ(fake.calls("rcalc").at(0).input, "1 1 1\n");

  // Only the output route changes. The input is still "1 1 1\n", which calls[3] confirms below.
  options.output = DiscardOutput{};
  EXPECT_EQ(run(cmd("rtrace"), options).out, "");

  std::vector<FakeCall> calls = fake.calls("rtrace");
  // rtrace ran four times: from the file, with no input, in the pipeline and with its output
  // discarded.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].input, "0 0 1 0 0 -1\n");
  EXPECT_EQ(calls[1].input, "");
  EXPECT_EQ(calls[3].input, "1 1 1\n");
}

// The child writes after what this process printed, into the file its standard output already
// is, which is neither reopened nor truncated.
TEST_F(Process, StandardOutputIsSharedAfterWhatThisProcessPrinted) {
  TempDir work;
  const std::filesystem::path out = work / "out.txt";
  int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file, 0);
  // Flushed before the switch, or text still waiting from earlier would land in the file.
  std::cout.flush();
  // Keeps the real standard output open under another number, so that it can be put back after the
  // run.
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
  fake.on("pcompos").any_call().stdout_text("picture bytes\n");
  // The runner must flush this before the child writes, or the file would begin with "picture
  // bytes".
  std::cout << "pairs line\n";  // buffered, not yet written
  options.output = StandardOutput{};
  RunResult result = run(cmd("pcompos"), options);
  std::cout << "after\n" << std::flush;
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  // The checks come after standard output is restored, so that a failure message goes there and
  // not into the file under test.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(read_file(out), "pairs line\npicture bytes\nafter\n");
}

// The program itself is sound in both cases; only a file cannot be opened. The empty journal shows
// that the files are opened before anything starts.
TEST_F(Process, InputOrOutputFileThatCannotBeOpenedStartsNothing) {
  TempDir work;
  struct Case {
    Input input;
    Output output;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {InputFile{work / "missing.txt"}, CaptureOutput{}, "input file '" + (work / "missing.txt").string() + "'"},
      {NoInput{}, OutputFile{work / "no" / "out.txt"}, "output file '" + (work / "no" / "out.txt").string() + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    options.input = c.input;
    options.output = c.output;
    try {
      run(cmd("rtrace"), options);
      ADD_FAILURE() << "expected an OSError";
    } catch (const OSError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.expected));
    }
  }
  EXPECT_TRUE(fake.journal().empty());
}

TEST_F(Process, InputThatTheChildLeavesUnreadIsDropped) {
  // The program never reads, and 1 MiB is more than the pipe usually takes, so the runner still
  // has bytes to write when the reading end closes.
  fake.on("total").any_call().no_stdin().stdout_text("done\n");
  options.input = InputBytes{FakeRadiance::filler(kMiB)};
  RunResult result = run(cmd("total"), options);
  EXPECT_EQ(result.out, "done\n");
  EXPECT_EQ(result.exit_codes, std::vector<int>{0});

  // The runner's own broken pipe neither ends this process nor stays pending or blocked.
  sigset_t pending, blocked;
  sigpending(&pending);
  // With a null set the first argument is ignored and the call only reads the current mask. A
  // SIGPIPE left pending behind a blocked mask would strike as soon as somebody unblocked it.
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  EXPECT_FALSE(sigismember(&blocked, SIGPIPE));
}

// Views from one byte to more than a pipe holds, so that writes are partial; the output is
// checked as it arrives and must start arriving while the input is still being made.
TEST_F(Process, StreamedInputReachesTheOutputStreamWholeAndInOrderWhileItIsMade) {
  // 65535, 65536 and 65537 lie just below, at and just above the usual pipe size, where an error
  // of one byte in handling partial writes would show.
  const std::vector<std::size_t> sizes = {1, 7, 4096, 65535, 65536, 65537, 300000, kMiB + 3};
  const Command cat{"/bin/cat", {}};
  // tr itself reads the octal escapes, hence the doubled backslashes. 0 becomes 1 and so on, and
  // 255 wraps to 0, matching a shift of 1 in PatternCheck.
  const Command add_one{"/usr/bin/tr", {"\\000-\\377", "\\001-\\377\\000"}};  // every byte plus one
  struct Case {
    const char* name;
    std::vector<Command> commands;
    std::size_t total;
    int shift;
  };
  const std::vector<Case> cases = {
      {"50 MB through cat", {cat}, 50'000'000, 0},
      {"20 MB through cat and tr, the output being tr's", {cat, add_one}, 20'000'000, 1},
      {"an input that ends at once", {cat}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatternSource source(c.total, sizes);
    PatternCheck check;
    check.shift = c.shift;
    std::optional<std::size_t> made_at_first_output;
    // The callbacks refer to locals of this round, while `options` outlives them, so each round
    // must set both anew before it runs.
    options.input = InputStream{[&] { return source.next(); }};
    options.output = OutputStream{[&](std::string_view chunk) {
      if (!made_at_first_output) made_at_first_output = source.made();
      check.take(chunk);
    }};

    RunResult result = run_pipeline(c.commands, options);

    EXPECT_EQ(result.exit_codes, std::vector<int>(c.commands.size(), 0));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(check.seen, c.total);
    EXPECT_FALSE(check.first_wrong.has_value()) << "first wrong byte at " << check.first_wrong.value_or(0);
    EXPECT_EQ(check.empty_chunks, 0u);
    EXPECT_TRUE(source.ended);
    EXPECT_EQ(source.calls_after_end, 0u) << "next was called after it ended the input";
    if (c.total == 0) {
      // The first view is already empty: one call ends the input, and the output stream is never
      // called.
      EXPECT_EQ(source.calls, 1u);
      EXPECT_EQ(check.chunks, 0u);
    } else {
      ASSERT_TRUE(made_at_first_output.has_value());
      // A runner that collected all the input first would have made c.total bytes by the first
      // chunk, so the comparison must be strict.
      EXPECT_LT(*made_at_first_output, c.total) << "no output was taken before the input ended";
    }
  }
}

// The input never ends by itself: the run ends because the program does. A program that
// reads nothing and closes its input late finds the pipe full: `next` has then been called
// for every view the pipe holds and at most one more, which waits, and never after the close.
TEST_F(Process, StreamedInputStopsWhenTheProgramStopsReading) {
  constexpr std::size_t kView = 4096;
  struct Case {
    const char* name;
    Command command;
    std::string out;
    int code;
    // With a pipe of 65536 bytes this is 65536 / 4096 + 1 = 17 calls. It stays unset for head,
    // which does read, so that the number of calls depends on timing.
    std::optional<std::size_t> most_calls;
  };
  std::string first_ten;
  for (std::size_t i = 0; i < 10; ++i) first_ten += pattern_byte(i);
  const std::vector<Case> cases = {
      {"head -c 10", {"/usr/bin/head", {"-c", "10"}}, first_ten, 0, std::nullopt},
      {"sh closing its input unread, then answering and exiting with 3",
       {"/bin/sh", {"-c", "/bin/sleep 0.2; exec 0<&-; /bin/sleep 0.2; printf done; exit 3"}},
       "done",
       3,
       pipe_capacity() / kView + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatternSource source(kEndless, {kView});
    std::string out;
    options.input = InputStream{[&] { return source.next(); }};
    options.output = OutputStream{[&](std::string_view chunk) { out.append(chunk); }};

    RunResult result = run(c.command, options);

    EXPECT_EQ(result.exit_codes, std::vector<int>{c.code});
    EXPECT_EQ(out, c.out);
    // The source has no end, so this bound is what shows that the closed input was noticed soon.
    EXPECT_LT(source.made(), kMiB) << "the input went on after the program stopped reading";
    if (c.most_calls) {
      EXPECT_LE(source.calls, *c.most_calls) << "next was called after the close";
    }
  }
}

// Programs that would run on for long are killed and reaped at once; the exception is the
// stream's own.
TEST_F(Process, WhatAStreamRaisesLeavesTheRunAndNoProgramBehind) {
  enum class Raiser { next, take };
  const Command cat{"/bin/cat", {}};
  struct Case {
    const char* name;
    std::vector<Command> commands;
    Raiser raiser;
    // Differs between cases because a failure on the first call and one in mid-stream leave the
    // programs in different states.
    std::size_t on_call;  // counted from 1
  };
  const std::vector<Case> cases = {
      {"next, while cat waits for more", {cat}, Raiser::next, 3},
      {"next, in a pipeline whose first program reads nothing",
       {{"/bin/sleep", {std::to_string(testing::LINGER_SECONDS)}}, cat},
       Raiser::next,
       3},
      {"take, while the input still streams", {cat}, Raiser::take, 2},
      {"take, from a program that would sleep on",
       {{"/bin/sh", {"-c", "printf x; exec /bin/sleep " + std::to_string(testing::LINGER_SECONDS)}}},
       Raiser::take,
       1},
      {"take, at the end of a pipeline", {cat, cat}, Raiser::take, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatternSource source(kEndless, {4096});
    std::size_t taken = 0;
    const std::string message = "refused at call " + std::to_string(c.on_call);
    options.input = InputStream{[&] {
      // source.calls counts the calls already finished, so for on_call 3 this throws when it is 2,
      // after two views of 4096 bytes were made.
      if (c.raiser == Raiser::next && source.calls + 1 == c.on_call) throw StreamRefused(message);
      return source.next();
    }};
    options.output = OutputStream{[&](std::string_view) {
      // `taken` grows only when `take` is the raiser, because && stops before the increment
      // otherwise.
      if (c.raiser == Raiser::take && ++taken == c.on_call) throw StreamRefused(message);
    }};
    const auto start = std::chrono::steady_clock::now();
    try {
      run_pipeline(c.commands, options);
      ADD_FAILURE() << "expected the stream's exception";
    } catch (const StreamRefused& error) {
      // The message carries the call number, so this also shows that the exception came from the
      // intended call.
      EXPECT_EQ(error.what(), message);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, testing::HANG_LIMIT) << "a program was waited for";
    // Checked in each round, because TearDown looks only once at the end and could not tell which
    // case left the child.
    EXPECT_TRUE(no_child_left()) << "a program was left running or unreaped";
  }
}

TEST_F(Process, DescriptorsOpenedWithoutCloseOnExecDoNotReachTheChild) {
  TempDir work;
  int plain = ::open((work / "open.txt").c_str(), O_WRONLY | O_CREAT, 0644);  // no O_CLOEXEC
  // The number must lie above the three standard streams, or the comparison with 0, 1, 2 below
  // would prove nothing.
  ASSERT_GE(plain, 3);
  run(cmd("rtrace"), options);
  ::close(plain);
  ASSERT_EQ(fake.calls("rtrace").size(), 1u);
  EXPECT_EQ(fake.calls("rtrace")[0].fds, (std::vector<int>{0, 1, 2}));
}

TEST_F(Process, MalformedCommandsAreRefused) {
  EXPECT_THROW(run_pipeline({}, options), ValueError);
  EXPECT_THROW(run({"", {"-h"}}, options), ValueError);
  // A stream without a function to call is refused before the program starts.
  options.input = InputStream{};
  EXPECT_THROW(run(cmd("rtrace"), options), ValueError);
  // Put back to a valid input, so that the next ValueError can come only from the empty output
  // stream.
  options.input = NoInput{};
  options.output = OutputStream{};
  EXPECT_THROW(run(cmd("rtrace"), options), ValueError);
  EXPECT_TRUE(fake.journal().empty());
}

// Arguments are joined without quoting: `$1=$1` appears bare, so the line is for people to read,
// and a shell given it would expand the `$1`.
TEST(CommandLine, JoinsProgramAndArgumentsByBlanksAndPipelineStagesByBars) {
  EXPECT_EQ(command_line(Command{"/r/bin/rtrace", {"-h", "-ab", "0", "se.oct"}}), "/r/bin/rtrace -h -ab 0 se.oct");
  EXPECT_EQ(command_line(Command{"total", {}}), "total");
  EXPECT_EQ(command_line(std::vector<Command>{{"rtrace", {"-h"}}, {"rcalc", {"-e", "$1=$1"}}}),
            "rtrace -h | rcalc -e $1=$1");
}

}  // namespace
}  // namespace karvo::core
