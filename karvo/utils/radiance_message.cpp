#include "karvo/utils/radiance_message.hpp"

#include <fmt/format.h>

#ifndef _WIN32
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <vector>

#include "karvo/core/textscan.hpp"

namespace karvo::utils {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_word_char(char c) { return is_letter(c) || (c >= '0' && c <= '9'); }
// A character of a program's name as Radiance prints it before ": ".
bool is_name_char(char c) { return is_word_char(c) || c == '.' || c == '+' || c == '-'; }

// "<program>: <kind>… - <message>" anywhere in `line`, from the program's name to the line's
// end. Each ": " is tried once and the search for the dash that follows the kind only moves
// forward, so a line is read a bounded number of times whatever its length.
std::optional<std::string_view> error_form(std::string_view line) {
  static constexpr std::array<std::string_view, 5> kinds = {"fatal", "system", "internal", "consistency", "user"};
  std::size_t dash = 0;
  bool dash_known = false;
  for (std::size_t colon = line.find(": "); colon != npos; colon = line.find(": ", colon + 1)) {
    std::size_t start = colon;
    while (start > 0 && is_name_char(line[start - 1])) --start;
    while (start < colon && !is_letter(line[start])) ++start;
    if (start == colon) continue;
    const std::string_view rest = line.substr(colon + 2);
    for (const std::string_view kind : kinds) {
      if (!rest.starts_with(kind)) continue;
      const std::size_t end = colon + 2 + kind.size();
      if (end < line.size() && is_word_char(line[end])) continue;
      // The first dash after the kind must be the one of " - ".
      if (!dash_known || (dash != npos && dash < end)) {
        dash = line.find('-', end);
        dash_known = true;
      }
      if (dash != npos && dash > end && line[dash - 1] == ' ' && dash + 1 < line.size() && line[dash + 1] == ' ')
        return line.substr(start);
    }
  }
  return std::nullopt;
}

// "<name>: undefined variable" or "… function": the whole line.
std::optional<std::string_view> undefined_form(std::string_view line) {
  for (const std::string_view end : {": undefined variable", ": undefined function"})
    if (line.size() > end.size() && line.ends_with(end)) return line;
  return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A code point that a terminal acts on instead of showing: C0, DEL, C1, the line and paragraph
// separators and the marks that reorder a line's text.
bool is_control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

std::string control_escape(char32_t cp) {
  return cp < 0x100 ? fmt::format("\\x{:02x}", static_cast<unsigned>(cp))
                    : fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
}

// `line` without `prefix` when it starts with it.
std::string_view without(std::string_view line, std::string_view prefix) {
  return line.starts_with(prefix) ? line.substr(prefix.size()) : line;
}

// The place a syntax error names, "<file>, line <n>" or "line <n>", from its header line
// (`prefix` left out); nothing when `header` is no such line.
std::optional<std::string_view> syntax_place(std::string_view header) {
  if (!header.ends_with(':')) return std::nullopt;
  const std::string_view place = header.substr(0, header.size() - 1);
  std::size_t digits = place.size();
  while (digits > 0 && is_digit(place[digits - 1])) --digits;
  if (digits == place.size()) return std::nullopt;
  const std::string_view before = place.substr(0, digits);
  if (before == "line " || before.ends_with(", line ")) return place;
  return std::nullopt;
}

// The syntax error whose caret line is lines[i]: "[<program>: ]<place>: <message>", or
// "[<program>: ]\"<text>\": <message>" without a header line.
std::optional<std::string> syntax_form(std::span<const std::string_view> lines, std::size_t i) {
  const std::string_view line = lines[i];
  const std::size_t caret = line.find('^');
  if (i == 0 || caret == npos || caret + 2 >= line.size() || line[caret + 1] != ' ') return std::nullopt;
  std::size_t before = caret;
  while (before > 0 && (line[before - 1] == ' ' || line[before - 1] == '\t')) --before;
  // Before the blanks: nothing, or the program's name and a colon.
  std::string prefix;
  if (before > 0) {
    if (line[before - 1] != ':' || before < 2) return std::nullopt;
    for (std::size_t k = 0; k + 1 < before; ++k)
      if (!is_name_char(line[k])) return std::nullopt;
    prefix = std::string(line.substr(0, before)) + " ";
  }
  const std::string_view message = line.substr(caret + 2);
  if (i >= 2)
    if (const auto place = syntax_place(without(lines[i - 2], prefix)))
      return prefix + std::string(*place) + ": " + std::string(message);
  return prefix + "\"" + std::string(without(lines[i - 1], prefix)) + "\": " + std::string(message);
}

struct Found {
  std::size_t line;
  std::string message;
};

// The first message of the three forms, with its line (the caret line of a syntax error).
std::optional<Found> first_form(std::span<const std::string_view> lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (const auto found = error_form(lines[i])) return Found{i, std::string(*found)};
    if (const auto found = undefined_form(lines[i])) return Found{i, std::string(*found)};
    if (auto found = syntax_form(lines, i)) return Found{i, std::move(*found)};
  }
  return std::nullopt;
}

// The name before the first ": " of `line`, as a program prints it first; empty when there is
// none.
std::string_view leading_name(std::string_view line) {
  const std::size_t colon = line.find(": ");
  if (colon == npos || colon == 0) return {};
  for (std::size_t k = 0; k < colon; ++k)
    if (!is_name_char(line[k]) && line[k] != '/') return {};
  return line.substr(0, colon);
}

std::string_view base_name(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == npos ? name : name.substr(slash + 1);
}

// "<program>: warning - bad status from \"!<command>\"": the line of a scene command that was
// not found or exited non-zero, its objects left out. The program that ran it and the command.
struct BadStatus {
  std::string_view program;
  std::string_view command;
};

std::optional<BadStatus> bad_status_form(std::string_view line) {
  static constexpr std::string_view mark = ": warning - bad status from \"!";
  const std::size_t at = line.find(mark);
  if (at == npos || !line.ends_with('"')) return std::nullopt;
  std::size_t start = at;
  while (start > 0 && is_name_char(line[start - 1])) --start;
  if (start == at) return std::nullopt;
  const std::size_t command = at + mark.size() - 1;
  return BadStatus{line.substr(start, at - start), line.substr(command, line.size() - 1 - command)};
}

// Whether `name` (a program's name before its message) is that of a program of the scene
// command `command` ("!xform -t 0 0 0 part.rad", "!genbox m b 1 1 1 | xform -rz 30"), or the
// shell's, which names a program it cannot find.
bool command_program(std::string_view name, std::string_view command) {
  name = base_name(name);
  if (name.empty()) return false;
  if (name == "sh" || name == "bash" || name == "dash") return true;
  std::size_t at = 1;
  while (at < command.size()) {
    while (at < command.size() && (command[at] == ' ' || command[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < command.size() && command[end] != ' ' && command[end] != '\t' && command[end] != '|' &&
           command[end] != ';' && command[end] != '&')
      ++end;
    if (end > at && base_name(command.substr(at, end - at)) == name) return true;
    const std::size_t next = command.find_first_of("|;&", end);
    if (next == npos) break;
    at = command.find_first_not_of("|;&", next);
    if (at == npos) break;
  }
  return false;
}

// The words of the failed scene command on lines[bad] about why it failed: `found` when it lies
// among the lines before it that follow the last line of the program that ran it and is one of
// the command's programs', else the first such line of one of them (or of the shell).
std::optional<std::string> scene_command_words(std::span<const std::string_view> lines, std::size_t start,
                                               std::size_t bad, const BadStatus& status,
                                               const std::optional<Found>& found) {
  if (found && found->line >= start && found->line < bad &&
      command_program(leading_name(found->message), status.command))
    return found->message;
  for (std::size_t i = start; i < bad; ++i)
    if (command_program(leading_name(lines[i]), status.command)) {
      const std::string_view line = lines[i];
      return std::string(line.substr(0, line.find_last_not_of(" \t\r") + 1));
    }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> radiance_message(std::span<const std::string_view> lines) {
  std::optional<Found> found = first_form(lines);
  // A failed scene command goes before what its missing objects make fail (rtrace's "bad object
  // count; octree stale?" for the octree of an instance that reads its scene files again).
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::optional<BadStatus> bad = bad_status_form(lines[i]);
    if (!bad) continue;
    // The command's own lines follow the last line of the program that ran it.
    std::size_t start = i;
    while (start > 0 && leading_name(lines[start - 1]) != bad->program) --start;
    if (found && found->line < start) break;
    if (auto words = scene_command_words(lines, start, i, *bad, found)) return words;
    break;
  }
  if (found) return std::move(found->message);
  return std::nullopt;
}

std::optional<std::string> radiance_message(std::string_view error_output) {
  const std::vector<std::string_view> lines = core::split_lines(error_output);
  return radiance_message(lines);
}

std::string cut_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t cp = core::next_code_point(text, at);
    const bool invalid = cp == 0xFFFD && at - start == 1;
    const std::string escape = invalid          ? control_escape(static_cast<unsigned char>(text[start]))
                               : is_control(cp) ? control_escape(cp)
                                                : std::string();
    const std::size_t width = escape.empty() ? 1 : escape.size();
    if (chars + width > max_chars) return out + "…";
    chars += width;
    if (escape.empty())
      out.append(text.substr(start, at - start));
    else
      out += escape;
  }
  return out;
}

std::string error_output_cause(std::string_view text) {
  const std::vector<std::string_view> lines = core::split_lines(text);
  if (const std::optional<std::string> message = radiance_message(lines)) return cut_text(*message);
  for (const std::string_view line : lines) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    const std::size_t last = line.find_last_not_of(" \t");
    return cut_text(line.substr(first, last - first + 1));
  }
  return "";
}

std::string program_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t start = at;
    const char32_t cp = core::next_code_point(bytes, at);
    if (cp == 0xFFFD && at - start == 1)
      text += control_escape(static_cast<unsigned char>(bytes[start]));
    else
      text.append(bytes.substr(start, at - start));
  }
  return text;
}

std::string radiance_message_note(std::string_view error_output) {
  const std::optional<std::string> message = radiance_message(program_text(error_output));
  return message ? " (\"" + cut_text(*message) + "\")" : "";
}

namespace {

// `path` or its nearest folder that exists.
std::filesystem::path existing(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path at = path.empty() ? std::filesystem::path(".") : path;
  while (!std::filesystem::exists(at, ec) && at.has_relative_path() && at != at.parent_path()) at = at.parent_path();
  return at.empty() ? std::filesystem::path(".") : at;
}

}  // namespace

std::string full_disk_words(const std::filesystem::path& path) {
#ifdef _WIN32
  (void)path;
  return "";
#else
  const std::filesystem::path at = existing(path);
  struct statvfs disk {};
  if (::statvfs(at.c_str(), &disk) != 0) return "";
  // The blocks kept for the superuser are this process's too when it is one.
  const std::uintmax_t blocks = ::geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
  const std::uintmax_t left = blocks * static_cast<std::uintmax_t>(disk.f_frsize);
  if (left >= FULL_DISK_BYTES) return "";
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::is_directory(at, ec) ? at : at.parent_path();
  return fmt::format("the disk is full ({} bytes left where {} lies)", left, folder.string());
#endif
}

std::string answer_fault(const std::filesystem::path& path, std::string fault) {
  if (fault.empty()) return fault;
  const std::string full = full_disk_words(path);
  return full.empty() ? fault : "was cut short, " + full + ": " + fault;
}

std::string unwritable_words(const std::filesystem::path& folder) {
#ifdef _WIN32
  (void)folder;
  return "";
#else
  if (::access(existing(folder).c_str(), W_OK) == 0) return "";
  if (errno == EROFS) return "its file system is read-only";
  if (errno == EACCES || errno == EPERM) return "this user may not write there";
  return "";
#endif
}

}  // namespace karvo::utils
