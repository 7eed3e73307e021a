// Radiance's own message in what a program wrote on its error output, for the messages that
// name why a surface failed. Radiance words an error in one of three ways:
// - "<program>: fatal - <message>" (also "system", "internal", "consistency", "user"; a
//   "warning - " is no error), from anywhere in a line;
// - a syntax error of a function file or expression, three lines, each behind "<program>: "
//   when the program names itself (rtrace, rpict) and bare otherwise (rcalc, pcomb):
//   "<file>, line <n>:" (left out for an expression given on the command line), the text, and
//   blanks up to "^ <message>" under the fault;
// - "<name>: undefined variable" or "<name>: undefined function", behind "<program>: " as above.
// The scans read each line once: any size and line length is fine.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace karvo::utils {

// Longest message the launcher and the workers' failure messages quote, in characters.
inline constexpr std::size_t MESSAGE_CHARS_MAX = 200;

// The first Radiance message of `error_output` (UTF-8 text): "rtrace: fatal - cannot open
// octree", a syntax error as "rpict: ./wall.cal, line 3: unexpected character" (or, without
// its file and line, "\"$1=$1+;\": unexpected character"), "rtrace: foo`bad: undefined
// variable". Nothing when it holds none.
std::optional<std::string> radiance_message(std::string_view error_output);
// The same over the lines of an error output.
std::optional<std::string> radiance_message(std::span<const std::string_view> lines);

// `text` as a terminal shows it safely and cut to at most `max_chars` characters, with "…" in
// place of the rest: a control character (C0, DEL, C1, those that break or reorder a line) and
// a byte that starts no UTF-8 sequence are written "\xNN" or "\uNNNN", each such escape
// counted by its characters.
std::string cut_text(std::string_view text, std::size_t max_chars = MESSAGE_CHARS_MAX);

// The cause in the text of a program's error output (UTF-8, as `latin1_text` makes it of what
// Radiance writes): its Radiance message, else its first line that is not blank, cut by
// `cut_text`; empty when it holds no such line.
std::string error_output_cause(std::string_view text);

// What a worker's failure message adds for a program's error output, ISO 8859-1 as Radiance
// writes it: " (\"<its Radiance message, cut>\")", or nothing when it holds none.
std::string radiance_message_note(std::string_view error_output);

}  // namespace karvo::utils
