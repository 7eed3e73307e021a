/*
 * Turns a JSON number or text into signed decimal degrees. A number is taken as it is; a text is
 * trimmed, loses its hemisphere letter or sign, and is then consumed from the front, part by part,
 * by helpers that shorten the same string view. Failure travels as an empty optional or as an
 * exception caught in the public function, and ends as null.
 */
#include "karvo/plugin/degree_parser.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace karvo::plugin {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_hemisphere(char c) { return c == 'N' || c == 'S' || c == 'E' || c == 'W'; }

// Unit marks by part: 0 degrees, 1 minutes, 2 seconds. Longer marks first, so that the
// seconds mark '' wins over the minutes mark '.
struct Mark {
  std::string_view text;
  int part;
};
constexpr std::array<Mark, 10> kMarks{{
    {"''", 2},
    {"\"", 2},
    {"\xE2\x80\xB3", 2},  // ″
    {"\xE2\x80\x9D", 2},  // ”
    {"'", 1},
    {"\xE2\x80\xB2", 1},  // ′
    {"\xE2\x80\x99", 1},  // ’
    {"\xC2\xB0", 0},      // °
    {"\xC2\xBA", 0},      // º
    {"\xCB\x9A", 0},      // ˚
}};

// On a match the mark's bytes are cut from `s`; otherwise `s` stays as it was.
std::optional<int> take_mark(std::string_view& s) {
  for (const Mark& mark : kMarks) {
    if (s.starts_with(mark.text)) {
      s.remove_prefix(mark.text.size());
      return mark.part;
    }
  }
  return std::nullopt;
}

struct Number {
  double value;
  // False as soon as a point is read, even in "48." with no digit after it.
  bool whole;
};

// An unsigned decimal number: digits with an optional fraction, or a fraction alone.
std::optional<Number> take_number(std::string_view& s) {
  std::size_t i = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  const std::size_t int_digits = i;
  bool whole = true;
  if (i < s.size() && s[i] == '.') {
    whole = false;
    ++i;
    const std::size_t frac_start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (int_digits == 0 && i == frac_start) return std::nullopt;
  }
  if (i == 0) return std::nullopt;
  // Throws for digits beyond the range of a double; degree_parser catches that and returns null.
  const double value = std::stod(std::string(s.substr(0, i)));
  s.remove_prefix(i);
  return Number{value, whole};
}

std::optional<double> parse_text(std::string_view text) {
  std::string_view s = trim(text);
  if (s.empty()) return std::nullopt;

  // Hemisphere letter, before or after the number.
  char letter = 0;
  // A letter next to another letter is not taken: "48 NE" keeps both and fails later, where a
  // number is expected.
  if (is_hemisphere(s.back()) && (s.size() == 1 || !std::isalpha(static_cast<unsigned char>(s[s.size() - 2])))) {
    letter = s.back();
    s = trim(s.substr(0, s.size() - 1));
  }
  if (!s.empty() && is_hemisphere(s.front()) && (s.size() == 1 || !std::isalpha(static_cast<unsigned char>(s[1])))) {
    if (letter != 0) return std::nullopt;
    letter = s.front();
    s = trim(s.substr(1));
  }

  // Kept apart from the parts so that it covers minutes and seconds too: "-2 21" is -(2 + 21/60) =
  // -2.35, not -1.65.
  double sign = 1.0;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    if (letter != 0) return std::nullopt;
    sign = s.front() == '-' ? -1.0 : 1.0;
    s.remove_prefix(1);
  }

  std::array<double, 3> parts{0.0, 0.0, 0.0};
  int count = 0;
  bool last_whole = true;
  while (!s.empty()) {
    if (count == 3 || !last_whole) return std::nullopt;  // a fraction only in the last part
    const std::optional<Number> number = take_number(s);
    if (!number) return std::nullopt;
    const std::optional<int> mark = take_mark(s);
    // The mark has to fit the part's position, so minutes cannot be left out: in 48°12" the
    // seconds mark meets count 1 and the text is refused.
    if (mark && *mark != count) return std::nullopt;
    if (!mark && !s.empty() && !is_blank(s.front())) return std::nullopt;
    parts[count++] = number->value;
    last_whole = number->whole;
    s = trim(s);
  }
  // A letter or sign without a number leaves `count` at 0.
  if (count == 0 || parts[1] >= 60.0 || parts[2] >= 60.0) return std::nullopt;

  // 48°52'12" gives 48 + 0.86667 + 0.00333 = 48.87.
  const double degrees = parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
  const bool negative = letter == 'S' || letter == 'W';
  // Letter and sign exclude each other above, so at most one of the two factors is -1.
  return (negative ? -1.0 : 1.0) * sign * degrees;
}

}  // namespace

core::Json degree_parser(const core::Json& value) noexcept {
  try {
    std::optional<double> degrees;
    if (value.is_number()) {
      degrees = value.get<double>();
    } else if (value.is_string()) {
      degrees = parse_text(value.get_ref<const std::string&>());
    }
    if (degrees && std::isfinite(*degrees)) return core::Json(*degrees);
  } catch (...) {
    // Whatever fails to read is an unreadable angle.
  }
  return core::Json();
}

}  // namespace karvo::plugin
