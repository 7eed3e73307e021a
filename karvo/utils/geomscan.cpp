/*
 * Turns the text of a Radiance scene into a flat queue of tokens, then reads primitives off its
 * front and collects one record per primitive of a wanted type. The queue is the only parsing
 * state: each helper consumes exactly the tokens it accounts for, so the next primitive begins at
 * the front once the current one is done. The file entry point adds the existence test and the
 * UTF-8 check, and reports malformed content as a ValueError naming the file. A self-test at the
 * end writes small scenes to a temporary file and prints what comes back.
 */
#include "karvo/utils/geomscan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/errors.hpp"
#include "karvo/core/textscan.hpp"

namespace fs = std::filesystem;

namespace karvo::utils {

namespace {

// The set is spelled out because std::isspace depends on the locale and is undefined for negative
// char values, which the bytes of non-ASCII UTF-8 text can be.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void append_tokens(std::string_view line, TokenQueue& queue) {
  std::size_t i = 0;
  while (i < line.size() && is_blank(line[i])) ++i;
  // Only the first non-blank character decides, so a '#' or '!' further along a line stays an
  // ordinary token.
  if (i == line.size() || line[i] == '#' || line[i] == '!') return;  // blank, comment, command
  while (i < line.size()) {
    std::size_t end = i;
    while (end < line.size() && !is_blank(line[end])) ++end;
    queue.emplace_back(line.substr(i, end - i));
    i = end;
    while (i < line.size() && is_blank(line[i])) ++i;
  }
}

// The whole scene file as text; the file is closed on return.
std::string read_scene_text(const std::string& file_name) {
  // On POSIX systems opening a folder for reading can succeed, so it is ruled out before the
  // stream is made.
  if (fs::is_directory(file_name))
    throw core::OSError(
        fmt::format("cannot read the scene file {}: it is a folder, give the path of a file", file_name));
  std::ifstream in(file_name, std::ios::binary);
  if (!in) throw core::OSError(fmt::format("cannot open the scene file {}: {}", file_name, std::strerror(errno)));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw core::OSError(fmt::format("cannot read the scene file {}: {}", file_name, std::strerror(errno)));
  const std::size_t bad = core::invalid_utf8_at(text);
  if (bad != std::string_view::npos)
    throw core::ValueError(fmt::format(
        "the scene file {} is not UTF-8 text: invalid byte at offset {}; save it as UTF-8", file_name, bad));
  return text;
}

// Parsing goes through this check because front() on an empty queue is undefined; the IndexError
// is what geomscan recognises as a primitive cut short.
std::string take(TokenQueue& content) {
  if (content.empty()) throw core::IndexError("the tokens ran out inside a primitive");
  std::string token = std::move(content.front());
  content.pop_front();
  return token;
}

std::int64_t take_count(TokenQueue& content) { return core::to_int(std::string_view(take(content))); }

// A count of zero or less removes nothing; one beyond the remaining tokens ends in the IndexError
// of take.
void drop(TokenQueue& content, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) take(content);
}

// A text selection is a substring search, so "polygon" also accepts a type "poly"; a list compares
// whole names and ignores items that are not texts.
bool is_selected(const Json& wanted, const std::string& type) {
  if (wanted.is_string()) return wanted.get_ref<const std::string&>().find(type) != std::string::npos;
  return std::any_of(wanted.begin(), wanted.end(), [&](const Json& w) { return w.is_string() && w == type; });
}

// Vertices from the real arguments: groups of three, a remainder of one or two dropped.
Json take_vertices(TokenQueue& content, std::int64_t n_reals) {
  std::vector<double> reals;
  // All the reals are consumed before grouping, so a dropped remainder cannot be left behind as
  // the next modifier.
  for (std::int64_t i = 0; i < n_reals; ++i) reals.push_back(core::to_float(std::string_view(take(content))));
  Json points = Json::array();
  // With 8 reals, k takes 0 and 3 and stops at 6, giving two points. Adding to k instead of
  // subtracting from the unsigned size keeps lists shorter than three from wrapping around.
  for (std::size_t k = 0; k + 2 < reals.size(); k += 3) points.push_back({reals[k], reals[k + 1], reals[k + 2]});
  return points;
}

}  // namespace

TokenQueue rad_load(std::istream& radfile) {
  std::string text((std::istreambuf_iterator<char>(radfile)), std::istreambuf_iterator<char>());
  TokenQueue queue;
  for (const auto line : core::split_lines(text)) append_tokens(line, queue);
  return queue;
}

// No lines at all give nullopt, while lines holding only comments or blanks give an empty queue.
std::optional<TokenQueue> rad_load(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::nullopt;
  TokenQueue queue;
  for (const auto& line : lines) append_tokens(line, queue);
  return queue;
}

// Consumes the caller's queue, which is left partly read when an exception escapes. A queue empty
// at the start gives null, whereas one without a matching primitive gives an empty array.
Json rad_content(TokenQueue& content, bool with_points, const Json& wanted) {
  if (content.empty()) return nullptr;
  const Json selection = wanted.is_null() ? Json(DEFAULT_TYPES) : wanted;
  if (!selection.is_string() && !selection.is_array())
    throw core::TypeError("the type selection must be a text or a list of texts, not " + core::repr(selection));
  Json result = Json::array();
  while (!content.empty()) {
    take(content);  // modifier
    const std::string type = take(content);
    // An alias has no argument counts, only two more names; reading on as for other types would
    // take a name for a count.
    if (type == "alias") {
      drop(content, 2);
      continue;
    }
    std::string identifier = take(content);
    // The count is taken before drop starts: for "2 pane double" it reads 2, then removes the two
    // words, leaving the integer count in front.
    drop(content, take_count(content));  // string arguments
    drop(content, take_count(content));  // integer arguments
    const std::int64_t n_reals = take_count(content);
    if (!is_selected(selection, type)) {
      // Unwanted primitives must still give up their reals, or the next round would read a number
      // as a modifier.
      drop(content, n_reals);
      continue;
    }
    Json record = Json::object();
    record["identifier"] = std::move(identifier);
    if (with_points) {
      record["points"] = take_vertices(content, n_reals);
    } else {
      // The reals are skipped without conversion, so a token that is no number goes unnoticed here
      // but fails when points are requested.
      drop(content, n_reals);
      record["points"] = nullptr;
    }
    result.push_back(std::move(record));
  }
  return result;
}

// Null means either a missing file or one without tokens; callers that care must tell them apart.
Json geomscan(const std::string& file_name, bool with_points, const Json& wanted) {
  if (!fs::exists(file_name)) return nullptr;
  TokenQueue content;
  const std::string text = read_scene_text(file_name);
  for (const auto line : core::split_lines(text)) append_tokens(line, content);
  try {
    return rad_content(content, with_points, wanted);
  } catch (const core::Error& e) {
    // An exhausted queue or a token that is no number (or too large a count) is bad content.
    const std::string_view kind = e.kind();
    // Other kinds, such as the TypeError for a bad selection, are the caller's mistake and pass
    // through unchanged.
    if (kind != "IndexError" && kind != "ValueError" && kind != "OverflowError") throw;
    throw core::ValueError(fmt::format("parsing radfile {} : {}", file_name, e.what()));
  }
}

std::vector<std::string> rad_surfaces_names(const std::string& file_name) {
  const Json records = geomscan(file_name, false);
  // The second existence test separates a missing file, which raises, from one without tokens,
  // which yields an empty list.
  if (records.is_null() && !fs::exists(file_name))
    throw core::OSError(fmt::format("scene file {} not found: check the path of the scene", file_name));
  std::vector<std::string> names;
  if (records.is_array())
    for (const auto& record : records) names.push_back(record["identifier"].get<std::string>());
  // unique removes only adjacent duplicates, so the sort has to come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

namespace {

constexpr const char* kSampleScene = R"(# Radiance scene: a small room
# exported surfaces
#
void polygon wall_south
0
0
24
  0 0 0   4 0 0   4 0 3   0 0 3
  1 0 1   2 0 1   2 0 2   1 0 2
void polygon floor
0
0
12
  0 0 0  4 0 0  4 5 0  0 5 0
!xform -t 0 0 3 roof.rad
void alias glass_mat clear_glass
void prism beam
0
0
24
  0 0 0 1 0 0 1 1 0 0 1 0 0 0 1 1 0 1 1 1 1 0 1 1
glass_mat polygon glazing
2 pane double
0
12
  1 0
  1
  2 0 1   2 0 2
  1 0 2
)";

// Six reals are declared but five follow, so the sixth take finds the queue empty.
constexpr const char* kMalformedScene = R"(# a primitive that ends too early
void prism beam 0 0 6
  1 2
  3 4 5
)";

void print_records(std::ostream& out, const Json& records) { out << core::str(records) << "\n"; }

void print_names(std::ostream& out, const std::vector<std::string>& names) {
  Json list = Json::array();
  for (const auto& name : names) list.push_back(name);
  out << core::str(list) << "\n";
}

// Never overwrites an existing file; false tells the caller to stop, leaving that file untouched.
bool write_sample(std::ostream& out, const char* path, const char* content) {
  if (fs::exists(path)) {
    out << "oops\n";
    return false;
  }
  core::write_file(path, content);
  return true;
}

}  // namespace

void _test(std::ostream& out) {
  const char* path = "test_file.tmp";
  if (!write_sample(out, path, kSampleScene)) return;
  print_records(out, geomscan(path));
  print_names(out, rad_surfaces_names(path));
  // The second sample uses the same path, so write_sample would refuse it if this file were still
  // there.
  fs::remove(path);
  out << "\ntest error:\n";
  if (!write_sample(out, path, kMalformedScene)) return;
  try {
    print_names(out, rad_surfaces_names(path));
  } catch (const core::ValueError& e) {
    out << e.what() << "\n";
  }
  fs::remove(path);
}

}  // namespace karvo::utils
