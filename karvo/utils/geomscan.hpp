// Reader of Radiance scene-description files: from a scene file (UTF-8 text) the primitives
// of the chosen types (polygons by default), each as a record {"identifier", "points"} with
// its vertices on request, and the sorted identifiers. Comment lines ("#") and command lines
// ("!") are skipped; commands are never run. Nothing is written.
#pragma once

#include <deque>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "karvo/core/pyvalue.hpp"

namespace karvo::utils {

using core::Json;

// The default type selection: a single text, so every piece of it ("poly", "gon") matches too.
inline constexpr const char* DEFAULT_TYPES = "polygon";

using TokenQueue = std::deque<std::string>;

// Sorted distinct identifiers of the polygons of a scene file. A file without tokens gives an
// empty list; a missing file raises OSError.
std::vector<std::string> rad_surfaces_names(const std::string& file_name);

// The records of the selected primitives in file order, or null when nothing exists at
// `file_name` or the file holds no token. `wanted`: null (DEFAULT_TYPES), a text (a type
// matches when it occurs in it) or a list of texts (a type matches when it equals one).
// Bad content raises ValueError "parsing radfile <file_name> : <reason>".
Json geomscan(const std::string& file_name, bool with_points = true, const Json& wanted = nullptr);

// The tokens of the lines, in order; every stream gives a queue, an empty list of lines none.
TokenQueue rad_load(std::istream& radfile);
std::optional<TokenQueue> rad_load(const std::vector<std::string>& lines);

// Parses the queue, taking its tokens off the front; null for an empty queue. An exhausted
// queue raises IndexError, a count or kept real that is no number ValueError.
Json rad_content(TokenQueue& content, bool with_points, const Json& wanted);

// Developer self-test: parses a sample scene and a malformed one through the file
// "test_file.tmp" of the current folder, and prints what it finds.
void _test(std::ostream& out);

}  // namespace karvo::utils
