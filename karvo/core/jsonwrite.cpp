/*
 * Writes JSON values as text in a chosen form and reads JSON text back, with NaN and the
 * infinities allowed both ways. Writing is one recursion, `write_value`, that appends to a single
 * string. Reading takes two passes: `prepare` swaps the special words for zeros and lists the
 * numbers, then `SpecialsDomParser` walks that list in step with the parser's number events. The
 * two passes must therefore agree on what counts as one number and on the order of numbers.
 */
#include "karvo/core/jsonwrite.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <vector>

#include "karvo/core/errors.hpp"

namespace karvo::core {

namespace {

// `unit` must be at most 0xFFFF: the six characters and the terminator then fit the buffer. Larger
// code points are split by the caller.
void append_code_unit(std::string& out, unsigned unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);
  out += buf;
}

void write_string(std::string& out, const std::string& text, bool ensure_ascii) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      switch (b0) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          // ASCII output escapes DEL as well; the other form keeps it.
          if (b0 < 0x20 || (b0 == 0x7F && ensure_ascii))
            append_code_unit(out, b0);
          else
            out.push_back(static_cast<char>(b0));
      }
      ++i;
      continue;
    }
    // The lead byte's top bits give the sequence length: 110 means 2, 1110 means 3, 11110 means 4.
    // Anything else, such as a stray continuation byte, gets 1, which marks it invalid below.
    int len = (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is treated as invalid too, so the loop below never
    // reads past it.
    if (i + len > text.size()) len = 1;
    char32_t cp = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    bool valid = len > 1;
    for (int k = 1; k < len && valid; ++k) {
      auto b = static_cast<unsigned char>(text[i + k]);
      valid = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Only the lead byte is replaced, by U+FFFD, and decoding resumes at the next byte. The bytes
    // E2 41 thus give U+FFFD and then "A"; the good character is not lost.
    if (!valid) {
      cp = 0xFFFD;
      len = 1;
    }
    if (!ensure_ascii) {
      if (valid)
        out.append(text, i, len);
      else
        out += "\xEF\xBF\xBD";
    } else if (cp < 0x10000) {
      append_code_unit(out, cp);
    } else {
      char32_t v = cp - 0x10000;
      append_code_unit(out, 0xD800 + (v >> 10));
      append_code_unit(out, 0xDC00 + (v & 0x3FF));
    }
    i += len;
  }
  out.push_back('"');
}

void write_float(std::string& out, double x) {
  if (std::isnan(x))
    out += "NaN";
  else if (std::isinf(x))
    out += x < 0 ? "-Infinity" : "Infinity";
  else
    out += float_repr(x);
}

// `depth` is the level of the value itself: its members are indented one level deeper and its
// closing bracket returns to `depth`. The caller has already placed the cursor where the value
// starts.
void write_value(std::string& out, const Json& value, const JsonForm& form, int depth) {
  auto newline = [&](int level) {
    // Without an indent nothing is added; an indent of 0 still breaks lines.
    if (!form.indent) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(*form.indent * level), ' ');
  };
  switch (value.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case Json::value_t::number_float: write_float(out, value.get<double>()); return;
    case Json::value_t::string: write_string(out, value.get_ref<const std::string&>(), form.ensure_ascii); return;
    case Json::value_t::array: {
      // An empty array stays on one line even in an indented form; empty objects do the same.
      if (value.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) out += form.item_separator;
        newline(depth + 1);
        write_value(out, value[i], form, depth + 1);
      }
      newline(depth);
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      // Pointers into `value` avoid copying keys and subtrees for the sort; they hold because
      // `value` is not changed while it is written.
      std::vector<std::pair<const std::string*, const Json*>> items;
      for (auto it = value.begin(); it != value.end(); ++it) items.emplace_back(&it.key(), &it.value());
      if (form.sort_keys)
        std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : items) {
        if (!first) out += form.item_separator;
        first = false;
        newline(depth + 1);
        write_string(out, *key, form.ensure_ascii);
        out += form.key_separator;
        write_value(out, *item, form, depth + 1);
      }
      newline(depth);
      out.push_back('}');
      return;
    }
    default: throw TypeError("Object of type bytes is not JSON serializable");
  }
}

// The standard parser knows no NaN, Infinity or -Infinity. Outside strings these words are
// replaced by the number 0 padded with blanks (so that error positions stay those of the
// text), and `numbers` lists every number of the text in order, with the special value
// where one was replaced; the parse then puts the special values back in place.
struct Prepared {
  std::string text;
  // One entry for each number, empty for an ordinary one. "[NaN, 1]" becomes "[0  , 1]" with the
  // entries NaN and empty.
  std::vector<std::optional<double>> numbers;
};

// Accepts any run of number characters without checking its grammar; a malformed run is left for
// the parser to refuse.
bool in_number(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

Prepared prepare(const std::string& text) {
  struct Special {
    std::string_view word;
    double value;
  };
  static const Special kSpecials[] = {{"NaN", std::numeric_limits<double>::quiet_NaN()},
                                      {"Infinity", std::numeric_limits<double>::infinity()},
                                      {"-Infinity", -std::numeric_limits<double>::infinity()}};
  Prepared p;
  p.text.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      p.text.push_back(c);
      // An escape is copied together with the character after it, so that \" does not end the
      // string.
      if (c == '\\' && i + 1 < text.size())
        p.text.push_back(text[++i]);
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      p.text.push_back(c);
      continue;
    }
    // A word directly after a number character is not replaced: "1NaN" would otherwise become "10
    // ", a valid number, instead of an error.
    const bool after_number = !p.text.empty() && in_number(p.text.back());
    const Special* special = nullptr;
    for (const Special& s : kSpecials) {
      if (!after_number && std::string_view(text).substr(i).starts_with(s.word)) special = &s;
    }
    // Tested before ordinary numbers because "-Infinity" also starts with a minus sign.
    if (special != nullptr) {
      p.text += '0';
      p.text.append(special->word.size() - 1, ' ');
      p.numbers.emplace_back(special->value);
      i += special->word.size() - 1;
    } else if (!after_number && (c == '-' || (c >= '0' && c <= '9'))) {
      while (i < text.size() && in_number(text[i])) p.text.push_back(text[i++]);
      // The inner loop stops one past the number; stepping back lets the outer loop's increment
      // land on that character.
      --i;
      p.numbers.emplace_back(std::nullopt);
    } else {
      p.text.push_back(c);
    }
  }
  return p;
}

// Builds the value as the standard parser does, taking each number's special value in turn.
class SpecialsDomParser : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
  SpecialsDomParser(Json& root, const std::vector<std::optional<double>>& numbers)
      : json_sax_dom_parser(root), numbers_(numbers) {}

  // Each of the three number events must call `next_special` exactly once, whichever type the
  // parser chose, or later specials would land on the wrong numbers. A true result means the value
  // is already stored.
  bool number_integer(Json::number_integer_t v) { return next_special() || json_sax_dom_parser::number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) {
    return next_special() || json_sax_dom_parser::number_unsigned(v);
  }
  bool number_float(Json::number_float_t v, const std::string& lexeme) {
    return next_special() || json_sax_dom_parser::number_float(v, lexeme);
  }

private:
  // Stores the special value when the current number stands for one.
  bool next_special() {
    const std::optional<double> special = next_ < numbers_.size() ? numbers_[next_] : std::nullopt;
    // Advances for ordinary numbers as well, which also have an entry in the list.
    ++next_;
    return special && json_sax_dom_parser::number_float(*special, std::string());
  }

  // Held by reference, so the list must outlive the parse; `parse_json` keeps it in `prepared`.
  const std::vector<std::optional<double>>& numbers_;
  std::size_t next_ = 0;
};

}  // namespace

std::string dump_json(const Json& value, const JsonForm& form) {
  std::string out;
  write_value(out, value, form, 0);
  return out;
}

std::string dump_file_json(const Json& value) {
  // The values follow the field order of JsonForm. The item separator has no blank because a line
  // break follows it.
  return dump_json(value, JsonForm{4, true, false, ",", ": "});
}

// The text serves as a key, so changing any of these settings gives the same value a different
// key. An object with b = 1 and a = 2 gives {"a": 2, "b": 1}.
std::string dump_key_json(const Json& value) { return dump_json(value, JsonForm{std::nullopt, true, true, ", ", ": "}); }

Json parse_json(const std::string& text, const std::string& where) {
  const Prepared prepared = prepare(text);
  try {
    Json value;
    SpecialsDomParser sax(value, prepared.numbers);
    // The returned flag can be ignored: the base class throws at a syntax fault, text left after
    // the value included.
    Json::sax_parse(prepared.text, &sax);
    return value;
  } catch (const nlohmann::json::parse_error& e) {
    throw ValueError(where + ": not valid JSON (" + e.what() + ")");
  }
}

}  // namespace karvo::core
