// The two JSON forms the system writes: files (context, status, sensor descriptions) and
// the compact ASCII form of cache keys, byte for byte as the original wrote them.
#pragma once

#include <optional>
#include <string>

#include "karvo/core/pyvalue.hpp"

namespace karvo::core {

struct JsonForm {
  std::optional<int> indent;        // none: everything on one line
  bool sort_keys = false;           // keys ordered by code point
  bool ensure_ascii = true;         // non-ASCII as \uXXXX escapes (surrogate pairs above U+FFFF)
  std::string item_separator = ", ";
  std::string key_separator = ": ";
};

// Any form; floats as `float_repr`, NaN and infinities as NaN, Infinity, -Infinity.
std::string dump_json(const Json& value, const JsonForm& form);

// Files: keys sorted, indent 4, separators "," and ": ", non-ASCII as it is, no final line break.
std::string dump_file_json(const Json& value);

// Cache keys: sorted keys, separators ", " and ": ", ASCII only.
std::string dump_key_json(const Json& value);

// Reads JSON text as the original did (NaN, Infinity and -Infinity accepted).
// Raises ValueError naming `where` and the position of the first fault.
Json parse_json(const std::string& text, const std::string& where = "JSON text");

}  // namespace karvo::core
