// The child-process runner: starts one program, or a pipeline of programs joined by pipes,
// from an argument list (never through a shell) with an explicit environment. Standard input
// comes from a file, from bytes, from a caller's stream made while the programs run or from
// nothing; the last program's standard output goes to a file, is captured, is handed to a
// caller's stream as it arrives, is shared with this process's own or is discarded; every
// program's standard error is captured. The streams are drained together, so no child blocks
// on a full pipe, and every child is reaped, also when a caller's stream raises. Each program
// leads a process group of its own unless `core::own_program_groups()` says otherwise: a stop
// request (karvo/core/stopping.hpp) kills the running programs at once with their groups, so
// with what they started, and what is left of a program's group when it ends is killed; on
// Linux a program is also killed when the process that started it dies.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace karvo::core {

// The separator of a folder list in an environment variable (PATH, RAYPATH).
#ifdef _WIN32
inline constexpr char PATH_LIST_SEPARATOR = ';';
#else
inline constexpr char PATH_LIST_SEPARATOR = ':';
#endif

// Variable name -> value: the whole environment of a child.
using Environment = std::map<std::string, std::string>;

// One program and its arguments. A bare name is looked up on the PATH of the child's
// environment; a name with a folder separator is used as it stands.
struct Command {
  std::string program;
  std::vector<std::string> args;
};

// Where the first program's standard input comes from.
struct NoInput {};  // the null device
struct InputFile {
  std::filesystem::path path;
};
struct InputBytes {
  std::string bytes;
};
// Bytes made while the programs run: `next` is called whenever the pipe to the first program
// can take more and returns the following bytes, which stay valid until its next call; an
// empty view ends the input. Once the program has closed its standard input, `next` is not
// called again. What `next` raises leaves the run: the programs are killed and reaped, and
// the exception goes on to the caller as it is.
struct InputStream {
  std::function<std::string_view()> next;
};
using Input = std::variant<NoInput, InputFile, InputBytes, InputStream>;

// Where the last program's standard output goes.
struct CaptureOutput {};  // into RunResult::out
struct OutputFile {       // created, or truncated when it exists
  std::filesystem::path path;
};
struct DiscardOutput {};  // the null device
// This process's own standard output, shared as it stands (a redirected file is appended to,
// never reopened or truncated); what this process buffered for it is flushed first.
struct StandardOutput {};
// Handed to `take` chunk by chunk as it is read, in order, never copied whole (RunResult::out
// stays empty); what `take` raises leaves the run as for InputStream.
struct OutputStream {
  std::function<void(std::string_view)> take;
};
using Output = std::variant<CaptureOutput, OutputFile, DiscardOutput, StandardOutput, OutputStream>;

// This process's own environment.
Environment current_environment();

struct RunOptions {
  Environment env;            // the child's environment
  bool inherit_env = false;   // start from this process's environment, `env` on top
  std::filesystem::path cwd;  // the child's working folder; empty: this process's own
  Input input = NoInput{};
  Output output = CaptureOutput{};
};

struct RunResult {
  // One per program, in pipeline order: the exit status, or minus the signal number
  // for a program that a signal ended.
  std::vector<int> exit_codes;
  std::string out;               // the last program's standard output, when captured
  // Each program's standard error, in pipeline order. A program keeps SIGXFSZ's default, so that
  // a write past the file-size limit ends it; one that it ended, or one that failed while its
  // output file stands at the limit, gets the line "<name>: File too large: <the file> reached
  // the file-size limit of N bytes" (or "... a file it wrote passed the file-size limit") added.
  std::vector<std::string> err;

  bool ok() const;  // every program exited with 0
};

// Run one program and wait for it. Raises OSError when the program cannot be started
// (the message names it and the path tried) or an input or output file cannot be opened,
// ValueError for a stream without its function.
RunResult run(const Command& command, const RunOptions& options);

// Run the programs at once, each one's standard output feeding the next one's standard
// input, and wait for all of them. Errors as for `run`; no program is left running.
RunResult run_pipeline(const std::vector<Command>& commands, const RunOptions& options);

// Writes each program's captured standard error to `err`, in pipeline order, and flushes it:
// what the programs said reaches the caller's error output as if they had written it there.
void forward_errors(const RunResult& result, std::ostream& err);

// The command line as text for log lines: the program and its arguments joined by blanks;
// the programs of a pipeline joined by " | ".
std::string command_line(const Command& command);
std::string command_line(const std::vector<Command>& commands);

}  // namespace karvo::core
