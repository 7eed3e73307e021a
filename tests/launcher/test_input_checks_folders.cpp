// The run folders refused before the run: those whose working files the calculation's programs,
// which run in the work folder, could be given neither by path nor by a path from the work folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "karvo/launcher/input_checks.hpp"
#include "karvo/launcher/launcher.hpp"
#include "support/tempdir.hpp"

using karvo::core::Json;
using karvo::testing::TempDir;

namespace {

TEST(FolderNames, RefusedWhereNoNameFromTheWorkFolderFitsTheCalculationsPrograms) {
  TempDir dir;
  struct Case {
    const char* code;
    std::string top, work;  // under the test's folder
    std::string refused;    // the character named; "" when the folder is taken
  };
  const std::string e_acute = "\xC3\xA9";
  const std::vector<Case> cases = {
      {"WA", "o'brien/run", "o'brien/work", ""},
      {"WA", "o'brien/run", "work", "'"},
      {"DA", "back`tick/run", "work", "`"},
      {"WRF", "a\\b/run", "work", "\\"},
      {"WRF", e_acute + " $(x) \"q\"/run", "work", ""},  // rfluxmtx quotes these itself
      {"DF", e_acute + "/run", "work", e_acute},
      {"ILL", e_acute + "/run", "work", e_acute},
      {"SVF", e_acute + "/run", "work", e_acute},
      {"SVF", e_acute + "/run", e_acute + "/work", ""},
      {"SVF", "o'brien/run", "work", ""},
      {"SE", e_acute + " o'brien/run", "work", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.top + " from " + c.work);
    const std::filesystem::path top = dir / c.top;
    karvo::utils::Ctx ctx(Json{{"prefered_tmp", top.string()},
                               {"values_to_calculate", c.code},
                               {"project", {{"work_dir", (dir / c.work).string()}}}});
    if (c.refused.empty()) {
      EXPECT_NO_THROW(karvo::launcher::check_folder_names(ctx));
      continue;
    }
    try {
      karvo::launcher::check_folder_names(ctx);
      ADD_FAILURE() << "taken";
    } catch (const karvo::launcher::BadInput& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("The run folder " + (top / "tmp").string()), std::string::npos) << message;
      EXPECT_NE(message.find("the character \"" + c.refused + "\""), std::string::npos) << message;
    }
  }
}

}  // namespace
