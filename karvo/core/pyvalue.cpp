#include "karvo/core/pyvalue.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "karvo/core/errors.hpp"

namespace karvo::core {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view strip(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Removes underscores that stand between two digits; false when one stands elsewhere.
bool drop_underscores(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '_') {
      out.push_back(in[i]);
      continue;
    }
    if (i == 0 || i + 1 >= in.size() || !is_digit(in[i - 1]) || !is_digit(in[i + 1])) return false;
  }
  return true;
}

// Decodes one UTF-8 sequence at text[i]; an invalid byte reads as U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > text.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += len;
  return cp;
}

// Non-ASCII characters that the original prints as escapes (separators, format and
// private-use characters, surrogates and the C1 controls).
bool printable_non_ascii(char32_t cp) {
  if (cp < 0xA0) return false;
  if (cp == 0xA0 || cp == 0xAD || cp == 0x1680 || cp == 0x180E) return false;
  if (cp >= 0x2000 && cp <= 0x200F) return false;
  if (cp >= 0x2028 && cp <= 0x202F) return false;
  if (cp >= 0x205F && cp <= 0x206F) return false;
  if (cp == 0x3000 || cp == 0xFEFF) return false;
  if (cp >= 0xD800 && cp <= 0xF8FF) return false;
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return false;
  if (cp == 0xFFFE || cp == 0xFFFF) return false;
  if (cp >= 0xF0000) return false;
  return true;
}

std::string error_text(std::string_view prefix, std::string_view text) {
  return std::string(prefix) + text_repr(text);
}

}  // namespace

bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    default: return true;
  }
}

std::string type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "float";
    case Json::value_t::string: return "str";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "dict";
    default: return "bytes";
  }
}

std::string float_repr(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  // Split "-d.ddde±XX" into sign, digits and decimal exponent.
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string out = negative ? "-" : "";
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<int>(digits.size()) <= exponent + 1) {
      out += digits + std::string(static_cast<std::size_t>(exponent + 1 - static_cast<int>(digits.size())), '0') + ".0";
    } else {
      out += digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  char exp_buf[16];
  std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return out + exp_buf;
}

std::string text_repr(std::string_view text) {
  bool has_single = text.find('\'') != std::string_view::npos;
  bool has_double = text.find('"') != std::string_view::npos;
  char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  char buf[16];
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = next_code_point(text, i);
    if (cp == static_cast<char32_t>(quote) || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x20 || cp == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      out += buf;
    } else if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (!printable_non_ascii(cp)) {
      if (cp < 0x100)
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      else if (cp < 0x10000)
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      else
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      // Printable: copy the original bytes of the sequence.
      std::size_t len = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
      out.append(text.substr(i - len, len));
    }
  }
  out.push_back(quote);
  return out;
}

std::string repr(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: return float_repr(value.get<double>());
    case Json::value_t::string: return text_repr(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) out += ", ";
        out += repr(value[i]);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += text_repr(key) + ": " + repr(item);
      }
      return out + "}";
    }
    default: return "b''";
  }
}

std::string str(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return repr(value);
}

std::int64_t to_int(std::string_view text) {
  const std::string_view original = text;
  text = strip(text);
  std::string cleaned;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  bool ok = !body.empty() && is_digit(body.front()) && drop_underscores(text, cleaned);
  if (ok)
    for (char c : body)
      ok = ok && (is_digit(c) || c == '_');
  if (!ok) throw ValueError(error_text("invalid literal for int() with base 10: ", original));
  std::int64_t result = 0;
  const char* first = cleaned.data() + (cleaned.front() == '+' ? 1 : 0);
  auto res = std::from_chars(first, cleaned.data() + cleaned.size(), result);
  if (res.ec == std::errc::result_out_of_range) throw OverflowError("int too large to convert: " + cleaned);
  return result;
}

std::int64_t to_int(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: return static_cast<std::int64_t>(value.get<std::uint64_t>());
    case Json::value_t::number_float: {
      double x = value.get<double>();
      if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
      if (std::isinf(x)) throw OverflowError("cannot convert float infinity to integer");
      return static_cast<std::int64_t>(std::trunc(x));
    }
    case Json::value_t::string: return to_int(std::string_view(value.get_ref<const std::string&>()));
    default:
      throw TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                      type_name(value) + "'");
  }
}

double to_float(std::string_view text) {
  const std::string_view original = text;
  text = strip(text);
  auto fail = [&]() { return ValueError(error_text("could not convert string to float: ", original)); };
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  std::string lower;
  for (char c : body) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "inf" || lower == "infinity")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (lower == "nan") return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  // digits [. digits] [e [sign] digits], at least one mantissa digit
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  auto digit_run = [&]() {
    std::size_t start = i;
    while (i < body.size() && (is_digit(body[i]) || body[i] == '_')) ++i;
    std::size_t n = 0;
    for (std::size_t k = start; k < i; ++k) n += is_digit(body[k]) ? 1 : 0;
    return n;
  };
  mantissa_digits += digit_run();
  if (i < body.size() && body[i] == '.') {
    ++i;
    mantissa_digits += digit_run();
  }
  if (mantissa_digits == 0) throw fail();
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    if (digit_run() == 0) throw fail();
  }
  std::string cleaned;
  if (i != body.size() || !drop_underscores(body, cleaned)) throw fail();
  double result = std::strtod(cleaned.c_str(), nullptr);
  return negative ? -result : result;
}

double to_float(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return value.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::number_integer: return static_cast<double>(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return static_cast<double>(value.get<std::uint64_t>());
    case Json::value_t::number_float: return value.get<double>();
    case Json::value_t::string: return to_float(std::string_view(value.get_ref<const std::string&>()));
    default:
      throw TypeError("float() argument must be a string or a real number, not '" + type_name(value) + "'");
  }
}

double round_half_even(double value) { return std::nearbyint(value); }

double round_to(double value, int ndigits) {
  if (!std::isfinite(value)) return value;
  if (ndigits < 0) {
    double scale = std::pow(10.0, -ndigits);
    return round_half_even(value / scale) * scale;
  }
  // The C library prints the exact binary value correctly rounded, halves to even.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", ndigits, value);
  double result = std::strtod(buf, nullptr);
  return result == 0.0 ? std::copysign(0.0, value) : result;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
  std::int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

namespace {

// divmod of two floats, as the original computes it.
void float_divmod(double a, double b, double& div, double& mod) {
  if (b == 0.0) throw ZeroDivisionError("float floor division by zero");
  mod = std::fmod(a, b);
  div = (a - mod) / b;
  if (mod != 0.0) {
    if ((b < 0) != (mod < 0)) {
      mod += b;
      div -= 1.0;
    }
  } else {
    mod = std::copysign(0.0, b);
  }
  if (div != 0.0) {
    double floordiv = std::floor(div);
    if (div - floordiv > 0.5) floordiv += 1.0;
    div = floordiv;
  } else {
    div = std::copysign(0.0, a / b);
  }
}

}  // namespace

double floor_div(double a, double b) {
  double div, mod;
  float_divmod(a, b, div, mod);
  return div;
}

double floor_mod(double a, double b) {
  double div, mod;
  float_divmod(a, b, div, mod);
  return mod;
}

}  // namespace karvo::core
