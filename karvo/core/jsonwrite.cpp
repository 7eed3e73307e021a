#include "karvo/core/jsonwrite.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "karvo/core/errors.hpp"

namespace karvo::core {

namespace {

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
          if (b0 < 0x20)
            append_code_unit(out, b0);
          else
            out.push_back(static_cast<char>(b0));
      }
      ++i;
      continue;
    }
    int len = (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 1;
    if (i + len > text.size()) len = 1;
    char32_t cp = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    bool valid = len > 1;
    for (int k = 1; k < len && valid; ++k) {
      auto b = static_cast<unsigned char>(text[i + k]);
      valid = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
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

void write_value(std::string& out, const Json& value, const JsonForm& form, int depth) {
  auto newline = [&](int level) {
    if (!form.indent) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(*form.indent * level), ' ');
  };
  // With an indent the item separator loses its trailing blank, as the original writes it.
  const std::string& item_sep = form.item_separator;
  switch (value.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case Json::value_t::number_float: write_float(out, value.get<double>()); return;
    case Json::value_t::string: write_string(out, value.get_ref<const std::string&>(), form.ensure_ascii); return;
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) out += item_sep;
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
      std::vector<std::pair<const std::string*, const Json*>> items;
      for (auto it = value.begin(); it != value.end(); ++it) items.emplace_back(&it.key(), &it.value());
      if (form.sort_keys)
        std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : items) {
        if (!first) out += item_sep;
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

// Replaces the bare words NaN, Infinity and -Infinity outside strings by sentinel
// strings, so that the standard parser accepts them; the sentinels become floats again.
const char* const kNaN = "\x01NaN";
const char* const kInf = "\x01Infinity";
const char* const kNegInf = "\x01-Infinity";

std::string protect_specials(const std::string& text, bool& found) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < text.size())
        out.push_back(text[++i]);
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      out.push_back(c);
      continue;
    }
    auto starts = [&](const char* word) { return text.compare(i, std::char_traits<char>::length(word), word) == 0; };
    if (starts("NaN")) {
      out += std::string("\"") + kNaN + "\"";
      i += 2;
      found = true;
    } else if (starts("Infinity")) {
      out += std::string("\"") + kInf + "\"";
      i += 7;
      found = true;
    } else if (starts("-Infinity")) {
      out += std::string("\"") + kNegInf + "\"";
      i += 8;
      found = true;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void restore_specials(Json& value) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (s == kNaN)
      value = std::nan("");
    else if (s == kInf)
      value = HUGE_VAL;
    else if (s == kNegInf)
      value = -HUGE_VAL;
  } else if (value.is_structured()) {
    for (auto& item : value) restore_specials(item);
  }
}

}  // namespace

std::string dump_json(const Json& value, const JsonForm& form) {
  std::string out;
  write_value(out, value, form, 0);
  return out;
}

std::string dump_file_json(const Json& value) {
  return dump_json(value, JsonForm{4, true, false, ",", ": "});
}

std::string dump_key_json(const Json& value) { return dump_json(value, JsonForm{std::nullopt, true, true, ", ", ": "}); }

Json parse_json(const std::string& text, const std::string& where) {
  bool found = false;
  std::string prepared = protect_specials(text, found);
  try {
    Json value = Json::parse(prepared);
    if (found) restore_specials(value);
    return value;
  } catch (const nlohmann::json::parse_error& e) {
    throw ValueError(where + ": not valid JSON (" + e.what() + ")");
  }
}

}  // namespace karvo::core
