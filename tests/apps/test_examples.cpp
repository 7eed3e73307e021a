// The example projects that the radiance tests run: every project file under examples/ is one of
// them, so that a new example cannot escape the run that requires exit code 0 and no warning,
// and every figure quoted from the READMEs belongs to one of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "support/examples.hpp"

namespace fs = std::filesystem;

namespace {

TEST(Examples, EveryProjectFileIsRunAndEveryQuotedFigureBelongsToOne) {
  std::set<std::string> files;
  const fs::path root = karvo::testing::example_file("");
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().extension() == ".json") files.insert(entry.path().lexically_relative(root).generic_string());
  const auto& projects = karvo::testing::example_projects();
  EXPECT_EQ(files, std::set<std::string>(projects.begin(), projects.end()));

  for (const auto& figure : karvo::testing::quoted_figures())
    EXPECT_NE(std::find(projects.begin(), projects.end(), figure.project), projects.end()) << figure.project;
}

}  // namespace
