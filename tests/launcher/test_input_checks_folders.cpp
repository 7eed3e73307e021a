// The run folders refused before the run: those whose working files the calculation's programs,
// which run in the work folder, could be given neither by path nor by a path from the work folder,
// those holding a line break, and surface names too long for the run folder's file names.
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
    std::string refused;    // what the message names; "" when the folder is taken
  };
  const std::string e_acute = "\xC3\xA9";
  const std::string escape = "e\x1b[0m";
  // Longer than rfluxmtx's 1015 bytes for a name once the test's folder is before it.
  const std::string deep = std::string(200, 'd') + "/" + std::string(200, 'd') + "/" + std::string(200, 'd') + "/" +
                           std::string(200, 'd') + "/" + std::string(200, 'd');
  const std::vector<Case> cases = {
      {"WA", "o'brien/run", "o'brien/work", ""},
      {"WA", "o'brien/run", "work", "the character \"'\""},
      {"DA", "back`tick/run", "work", "the character \"`\""},
      {"WRF", "a\\b/run", "work", "the character \"\\\""},
      {"WRF", e_acute + " $(x) \"q\"/run", "work", ""},  // rfluxmtx quotes these itself
      {"WA", escape + "/run", "work", "the character \"\\x1b\""},
      {"WA", deep + "/run", "work", "bytes in rfluxmtx's shell command line, which has 1015 for a name"},
      {"WA", deep + "/run", deep + "/work", ""},
      {"DF", e_acute + "/run", "work", "the character \"" + e_acute + "\""},
      {"DF", escape + "/run", "work", "the character \"\\x1b\""},
      {"DF", escape + "/run", escape + "/work", ""},
      {"DF",
       "a\x7f"
       "b/run",
       "work", "the character \"\\x7f\""},
      {"DF", "tab\tform\f/run", "work", ""},  // white space is taken
      {"DF", deep + "/run", "work", ""},      // as long as the system takes
      {"ILL", e_acute + "/run", "work", "the character \"" + e_acute + "\""},
      {"ILL", "bell\x07/run", "work", "the character \"\\x07\""},
      {"SVF", e_acute + "/run", "work", "the character \"" + e_acute + "\""},
      {"SVF", e_acute + "/run", e_acute + "/work", ""},
      {"SVF", "o'brien/run", "work", ""},
      {"SE", e_acute + " o'brien\x1b/run", "work", ""},
      {"SE", "line\nbreak/run", "line\nbreak/work", "a line break"},
      {"DF", "line\nbreak/run", "line\nbreak/work", "a line break"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.top.substr(0, 20) + " from " + c.work.substr(0, 20));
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
      EXPECT_NE(message.find(c.refused), std::string::npos) << message;
    }
  }
}

TEST(FolderNames, SurfaceNamesFitTheRunFoldersFileNames) {
  TempDir dir;
  // The longest ending, "_continual.pts.zip", under a working name of 23 bytes and libzip's of 7
  // beside it: 48 bytes.
  const std::size_t limit = karvo::launcher::surface_name_limit(dir / "not yet" / "tmp");
  EXPECT_EQ(limit, karvo::launcher::surface_name_limit(dir.path()));
  ASSERT_EQ(limit, 255u - 48u) << "a file system whose names have 255 bytes";
  const std::string u_umlaut = "\xC3\xBC";  // two bytes
  struct Case {
    Json name;
    bool refused;
  };
  const std::vector<Case> cases = {
      {std::string(limit, 'n'), false},
      {std::string(limit + 1, 'n'), true},
      {std::string(240, 'n'), true},
      {[&] {
         std::string name;
         for (std::size_t i = 0; i < limit / 2; ++i) name += u_umlaut;
         return name;
       }(),
       false},
      {[&] {
         std::string name;  // fewer letters than the limit, more bytes
         for (std::size_t i = 0; i <= limit / 2; ++i) name += u_umlaut;
         return name;
       }(),
       true},
      {Json(3), false},  // left to the surface checks
  };
  for (const Case& c : cases) {
    const Json surfaces = Json::array({Json{{"name", "first"}}, Json{{"name", c.name}}});
    if (!c.refused) {
      EXPECT_NO_THROW(karvo::launcher::check_surface_file_names(surfaces, dir / "tmp"));
      continue;
    }
    try {
      karvo::launcher::check_surface_file_names(surfaces, dir / "tmp");
      ADD_FAILURE() << "taken: " << c.name.dump();
    } catch (const karvo::launcher::BadInput& e) {
      const std::string message = e.what();
      EXPECT_TRUE(message.starts_with("surfaces[1].name \"")) << message;
      EXPECT_NE(message.find("\" has " + std::to_string(c.name.get<std::string>().size()) + " bytes"),
                std::string::npos)
          << message;
      EXPECT_NE(message.find("file names of at most 255 bytes, so a surface's name may have at most 207 bytes"),
                std::string::npos)
          << message;
    }
  }
}

}  // namespace
