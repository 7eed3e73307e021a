#include "support/leftovers.hpp"

#include <algorithm>
#include <regex>

namespace karvo::testing {

std::vector<std::string> temporaries_in(const std::filesystem::path& folder) {
  static const std::regex temporary(R"(.*\.[0-9]+-[0-9]+\.tmp)");
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (std::regex_match(name, temporary)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace karvo::testing
