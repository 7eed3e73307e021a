// The folders of karvo/ form layers (docs/ARCHITECTURE.md, "Layers"): every include of a source
// file names its own folder or one that its folder may use.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(Layers, EachFolderIncludesOnlyTheFoldersBelowIt) {
  const std::set<std::string> base = {"core", "plugin", "utils"};
  const std::map<std::string, std::set<std::string>> allowed = {
      {"core", {}},
      {"plugin", {"core"}},
      {"utils", {"core", "plugin"}},
      {"gensensors", base},
      {"dizuruvi_davudurare", {"core", "plugin", "utils", "gensensors"}},
      {"genimages", base},
      {"imagecomposer", base},
      {"launcher", {"core", "plugin", "utils", "gensensors", "dizuruvi_davudurare", "genimages", "imagecomposer"}},
  };
  const fs::path root = fs::path(KARVO_TEST_FIXTURES).parent_path().parent_path() / "karvo";
  ASSERT_TRUE(fs::is_directory(root)) << root;
  const std::regex include(R"(^\s*#\s*include\s*"karvo/([a-z_]+)/)");
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), root);
    const std::string folder = relative.begin()->string();
    const auto rule = allowed.find(folder);
    ASSERT_NE(rule, allowed.end()) << "karvo/" << folder << " has no place in the layers: add it to the table";
    ++files;
    std::ifstream in(entry.path());
    std::smatch match;
    std::size_t line_no = 0;
    for (std::string line; std::getline(in, line);) {
      ++line_no;
      if (!std::regex_search(line, match, include)) continue;
      const std::string used = match[1];
      EXPECT_TRUE(used == folder || rule->second.count(used))
          << "karvo/" << relative.string() << ":" << line_no << " includes karvo/" << used << ", a folder that karvo/"
          << folder << " may not use";
    }
  }
  EXPECT_GT(files, 50u);
}

}  // namespace
