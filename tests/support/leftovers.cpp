/*
 * Lists leftover files by their names alone: both functions hand a regular expression to one
 * shared scan, which does not descend into subfolders.
 */
#include "support/leftovers.hpp"

#include <algorithm>
#include <regex>

namespace karvo::testing {

namespace {

// The names of the files directly in `folder` that `pattern` matches, sorted.
std::vector<std::string> names_matching(const std::filesystem::path& folder, const std::regex& pattern) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error ends the scan without throwing, so a folder that does not exist gives an empty list,
  // just like one without leftovers.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (std::regex_match(name, pattern)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::string> temporaries_in(const std::filesystem::path& folder) {
  static const std::regex temporary(R"(.*\.[0-9]+-[0-9]+\.tmp)");
  return names_matching(folder, temporary);
}

std::vector<std::string> working_files_in(const std::filesystem::path& folder) {
  // Takes in what temporaries_in finds: a.12-3.tmp matches both patterns, a.tmp only this one.
  static const std::regex working(R"(.*(\.tmp|_continual\.pts|_ambient\.amb))");
  return names_matching(folder, working);
}

}  // namespace karvo::testing
