// The value layer: JSON values with the semantics of the language the system was first
// written in, where outputs depend on them (truthiness, text forms, number parsing,
// rounding and floor division).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "karvo/core/stable_ordered_map.hpp"

namespace karvo::core {

// Every context, record, report and project section. Objects keep their insertion order,
// as the dictionaries of the original did (writers sort keys where the files need it), and
// a reference to a member stays valid while members are added to its object.
using Json = nlohmann::basic_json<stable_ordered_map>;

// False for null, false, 0, 0.0, "", [] and {}; true otherwise.
bool truthy(const Json& value);

// The type name of a value: "NoneType", "bool", "int", "float", "str", "list", "dict".
std::string type_name(const Json& value);

// The text of a value: texts as they are, everything else as `repr`.
std::string str(const Json& value);

// The printed form of a value: "None", "True", "1.0", "'a'", "[1, 'a', None]", "{'a': 1.5}".
std::string repr(const Json& value);

// The shortest text that reads back as the same float: "1.0", "1e-05", "1e+16", "-0.0", "nan", "inf".
std::string float_repr(double value);

// A text in quotes, with ' or " as the original picks, and its escapes.
std::string text_repr(std::string_view text);

// int() of a text (blanks, a sign, digits with single underscores between them).
// Raises ValueError "invalid literal for int() with base 10: 'x'".
std::int64_t to_int(std::string_view text);

// int() of a value: integers as they are, floats truncated towards zero, booleans 0 or 1,
// texts as above. Raises TypeError for null, lists and dictionaries, ValueError for NaN,
// OverflowError for an infinity.
std::int64_t to_int(const Json& value);

// float() of a text (blanks, a sign, decimal or exponent forms with underscores, "inf",
// "infinity", "nan" in any case). Raises ValueError "could not convert string to float: 'x'".
double to_float(std::string_view text);

// float() of a value: numbers, booleans and texts. Raises TypeError for anything else.
double to_float(const Json& value);

// round(x): the nearest integer, halves to the even one.
double round_half_even(double value);

// round(x, ndigits): the nearest decimal with ndigits digits after the point, correctly rounded.
double round_to(double value, int ndigits);

// Floor division and modulo: the quotient rounds towards minus infinity, the remainder
// has the sign of the divisor. Raise ZeroDivisionError for a zero divisor.
std::int64_t floor_div(std::int64_t a, std::int64_t b);
std::int64_t floor_mod(std::int64_t a, std::int64_t b);
double floor_div(double a, double b);
double floor_mod(double a, double b);

}  // namespace karvo::core
