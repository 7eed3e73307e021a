// Reads a latitude or longitude as a project holds it into decimal degrees.
#pragma once

#include "karvo/core/pyvalue.hpp"

namespace karvo::plugin {

// The angle in decimal degrees (a float, north and east positive), or null when the value
// cannot be read. Accepted: a finite number; a decimal text ("48.8566", "-2.35"); degrees,
// minutes and seconds, each part optional after the degrees, separated by blanks or marked
// with °, ' and " (also º, ′, ’, ″, ” and ''), with or without a leading sign or a letter N, S,
// E or W before or after ("48°52'12\"N", "2 21 E", "48.5N", "W 2°21'"). Only the last part
// may have decimals; minutes and seconds lie below 60. A sign together with a letter, texts in
// other forms, booleans and any other value give null. Never throws.
core::Json degree_parser(const core::Json& value) noexcept;

}  // namespace karvo::plugin
