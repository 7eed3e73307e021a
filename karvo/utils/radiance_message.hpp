// Radiance's own message in what a program wrote on its error output, for the messages that
// name why a surface failed. Radiance words an error in one of three ways:
// - "<program>: fatal - <message>" (also "system", "internal", "consistency", "user"; a
//   "warning - " is no error), from anywhere in a line;
// - a syntax error of a function file or expression, three lines, each behind "<program>: "
//   when the program names itself (rtrace, rpict) and bare otherwise (rcalc, pcomb):
//   "<file>, line <n>:" (left out for an expression given on the command line), the text, and
//   blanks up to "^ <message>" under the fault;
// - "<name>: undefined variable" or "<name>: undefined function", behind "<program>: " as above.
// A scene command that failed ("<program>: warning - bad status from \"!xform … part.rad\"")
// goes before the errors its missing objects cause: its own programs' words about it (xform's
// "cannot find file", the shell's "not found") are the message, when they stand in the lines
// before it.
// The scans read each line once: any size and line length is fine.
#pragma once

#include <cstddef>
#include <filesystem>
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

// The bytes a program wrote (its error output) as the log and the messages show them: UTF-8 as
// it is, so that a name keeps its letters, and each byte that starts no UTF-8 sequence written
// "\xNN", so that the text is UTF-8 whatever the program wrote.
std::string program_text(std::string_view bytes);

// The cause in the text of a program's error output (as `program_text` makes it): its Radiance
// message, else its first line that is not blank, cut by `cut_text`; empty when it holds no
// such line.
std::string error_output_cause(std::string_view text);

// What a worker's failure message adds for a program's error output, the bytes it wrote:
// " (\"<its Radiance message, cut>\")", or nothing when it holds none.
std::string radiance_message_note(std::string_view error_output);

// Free bytes under which a file system counts as full: a program's last write failed there.
inline constexpr std::uintmax_t FULL_DISK_BYTES = 1 << 20;

// "the disk is full (<n> bytes left where <folder> lies)" when the file system that holds
// `path` (its nearest folder that exists) has less than FULL_DISK_BYTES left for this process;
// empty otherwise, and when it cannot be asked.
std::string full_disk_words(const std::filesystem::path& path);

// The fault found in a program's answer at `path` (a check's "row 11 holds 1556 values where
// 2000 belong") as it is, or after "was cut short, <full_disk_words>: " when the disk is full.
std::string answer_fault(const std::filesystem::path& path, std::string fault);

// Why this process may not make a file in `folder`, in plain words: "its file system is
// read-only" (EROFS), "this user may not write there" (EACCES, EPERM); empty when it may, and
// for other reasons.
std::string unwritable_words(const std::filesystem::path& folder);

}  // namespace karvo::utils
