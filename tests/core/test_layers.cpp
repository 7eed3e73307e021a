// The folders of karvo/ form layers (docs/ARCHITECTURE.md, "Layers"): every include of a source
// file names its own folder or one that its folder may use.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Include {
  fs::path file;  // relative to the folder searched
  std::size_t line = 0;
  std::string used;  // the pattern's first group
};

// The includes below `root` that `pattern` matches; `files` counts the files read.
std::vector<Include> includes_below(const fs::path& root, const std::regex& pattern, std::size_t& files) {
  std::vector<Include> found;
  files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ifstream in(entry.path());
    std::smatch match;
    std::size_t line_no = 0;
    for (std::string line; std::getline(in, line);) {
      ++line_no;
      if (std::regex_search(line, match, pattern))
        found.push_back({fs::relative(entry.path(), root), line_no, match[1]});
    }
  }
  return found;
}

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
  for (const auto& entry : fs::directory_iterator(root))
    ASSERT_TRUE(allowed.contains(entry.path().filename().string()))
        << "karvo/" << entry.path().filename().string() << " has no place in the layers: add it to the table";
  std::size_t files = 0;
  for (const Include& include : includes_below(root, std::regex(R"(^\s*#\s*include\s*"karvo/([a-z_]+)/)"), files)) {
    const std::string folder = include.file.begin()->string();
    EXPECT_TRUE(include.used == folder || allowed.at(folder).count(include.used))
        << "karvo/" << include.file.string() << ":" << include.line << " includes karvo/" << include.used
        << ", a folder that karvo/" << folder << " may not use";
  }
  EXPECT_GT(files, 50u);
}

// Inside karvo/dizuruvi_davudurare each calculation has its module; what several of them share
// (workerkit, annualstages, framework, radiance_answers, readsetup, calculation_parts) lies
// below them: a calculation module includes no other calculation's module, a shared one none.
TEST(Layers, NoCalculationModuleIncludesAnother) {
  const std::set<std::string> calculations = {"shadowclock", "overcaster", "luxpic",  "domeview",
                                              "yearlight",   "yearflux",   "trimrate"};
  const fs::path root = fs::path(KARVO_TEST_FIXTURES).parent_path().parent_path() / "karvo" / "dizuruvi_davudurare";
  ASSERT_TRUE(fs::is_directory(root)) << root;
  const std::regex pattern(R"(^\s*#\s*include\s*"karvo/dizuruvi_davudurare/(?:[a-z_]+/)?([a-z_]+)\.hpp")");
  std::size_t files = 0;
  for (const Include& include : includes_below(root, pattern, files)) {
    const std::string module = include.file.stem().string();
    EXPECT_TRUE(include.used == module || !calculations.count(include.used))
        << include.file.string() << ":" << include.line << " includes the calculation module " << include.used
        << (calculations.count(module) ? " from another calculation" : " from a module that calculations share");
  }
  EXPECT_GT(files, 20u);
}

}  // namespace
