#include "karvo/utils/radiance_message.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "karvo/core/textscan.hpp"
#include "karvo/utils/misckit.hpp"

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

}  // namespace

std::optional<std::string> radiance_message(std::span<const std::string_view> lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (const auto found = error_form(lines[i])) return std::string(*found);
    if (const auto found = undefined_form(lines[i])) return std::string(*found);
    if (auto found = syntax_form(lines, i)) return found;
  }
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

std::string radiance_message_note(std::string_view error_output) {
  const std::optional<std::string> message = radiance_message(latin1_text(std::string(error_output)));
  return message ? " (\"" + cut_text(*message) + "\")" : "";
}

}  // namespace karvo::utils
