// What the terminal shows of a failed run: the cause of each failed surface (the first error
// line its worker logged), a run left without sensors, and the reasons a surface has none. The
// log keeps every line as it was; these only pick from it.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/core/pyvalue.hpp"
#include "karvo/utils/ctx.hpp"

namespace karvo::launcher {

// No surface of the run has a sensor after the sensors were generated (exit code 1); the
// message is "No surface has sensors: " and each surface's reason.
class NoSensors : public core::Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "NoSensors"; }
};

// Failed targets listed under the "Run failed" line; the rest are counted.
inline constexpr std::size_t FAILED_LINES_MAX = 10;

// The line that names the cause among a failed task's log lines: the Radiance program's own
// error message where there is one (`utils::radiance_message`: "rtrace: fatal - …", a syntax
// error of a function file with its file and line), else the message of the exception that
// ended it (its kind left out), else its last line. Lines of any length and number are read
// in one pass each.
std::string first_error_line(const std::vector<std::string>& lines);

// "<what>: <first error line>" per failure, the cause cut to utils::MESSAGE_CHARS_MAX
// characters, at most FAILED_LINES_MAX of them, then "… and N more"; each line indented by
// two blanks.
std::vector<std::string> cause_lines(const std::vector<std::pair<std::string, std::vector<std::string>>>& failures);

// Longest line the terminal shows of a failure, in characters. The causes a message quotes are
// cut to utils::MESSAGE_CHARS_MAX where it is made; this bounds the rest (paths, names).
inline constexpr std::size_t FAILURE_LINE_CHARS_MAX = 1000;
// Longest line the terminal shows of a refusal of the input, in characters: its own words
// around a few whole paths, which may each be as long as the system takes.
inline constexpr std::size_t INPUT_LINE_CHARS_MAX = 16384;

// The text of a caught failure for the log and the terminal: a KarvoException's message as it
// is, another error's "<kind>: <message>".
std::string failure_text(const std::exception& error);

// `text` as terminal lines: each of its lines printable and cut (utils::cut_text) to `limit`
// characters.
std::vector<std::string> terminal_lines(const std::string& text, std::size_t limit = FAILURE_LINE_CHARS_MAX);

// The terminal's lines of a run that failed with `error`, from "Run failed: " on, in plain
// words. A fan-out's failure (utils::PoolFailure) names the step (`calculation`, the run's
// long name, for the calculation's workers; the sensors; their area shares), the first failed
// target and its cause; then each other failed target with its cause (`cause_lines`). A pool
// that ended before its targets reported gives its reason. Any other error: "Run failed: "
// and its failure_text.
std::vector<std::string> run_failure_lines(const std::exception& error, const std::string& calculation);

// The line under "Run failed" for a legend picture that failed with `error`: the cause among
// the log lines from index `from` on (those of the composition), when it is more than the
// error's message, which the "Run failed" line shows; nothing otherwise.
std::vector<std::string> composition_cause_lines(const utils::Ctx& ctx, std::size_t from, const std::exception& error);

// After the sensor step: NoSensors when none of `generated` (the surface records handed to
// it, in their order) has a sensor in ctx.surfaces(), with the reason its lines in the log
// give for each.
void check_some_sensors(const utils::Ctx& ctx, const core::Json& generated);

}  // namespace karvo::launcher
