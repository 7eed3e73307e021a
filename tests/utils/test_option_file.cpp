// How working files are named on a Radiance command line: paths in ASCII as they stand, else the
// program's working folder with "./<name>", or a stand-in of an ASCII name for a name that is not.
#include <gtest/gtest.h>

#include <filesystem>

#include "karvo/utils/option_file.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using karvo::testing::write_file;
using karvo::utils::OptionFile;

namespace {

const std::string ODD = "\xC3\x84\xC3\x96 \xC3\xBC";  // "ÄÖ ü"

TEST(OptionFile, NamesTheFileAsRadianceTakesIt) {
  TempDir dir;
  struct Case {
    fs::path file;
    bool moves;     // the program runs in the file's folder
    bool stand_in;  // under an ASCII name of our own
  };
  const std::vector<Case> cases = {
      {dir / "plain name.amb", false, false},
      {dir / ODD / "plain.amb", true, false},
      {dir / ("Fa\xC3\xA7"
              "ade_s\xC3\xBC"
              "d_view.vf"),
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    const OptionFile named(c.file);
    EXPECT_TRUE(karvo::utils::ascii_only(named.arg()));
    EXPECT_EQ(named.file(), c.file);
    if (!c.moves) {
      EXPECT_EQ(named.arg(), c.file.string());
      EXPECT_TRUE(named.cwd().empty());
      continue;
    }
    EXPECT_EQ(named.cwd(), c.file.parent_path());
    EXPECT_EQ(named.cwd() / named.arg(), named.cwd() / "." / named.path().filename());
    EXPECT_EQ(named.path() == c.file, !c.stand_in);
    if (c.stand_in) {
      EXPECT_EQ(named.path().parent_path(), c.file.parent_path());
      EXPECT_TRUE(named.arg().starts_with("./radiance.")) << named.arg();
    }
  }
}

TEST(OptionFile, AStandInIsPutInPlaceOfTheFileOrRemoved) {
  TempDir dir;
  const fs::path file = dir / ("Fa\xC3\xA7"
                               "ade_ambient.amb");
  write_file(file, "earlier");
  {
    OptionFile named(file);
    write_file(named.path(), "written by the program");
    named.finish();
    EXPECT_FALSE(fs::exists(named.path()));
  }
  EXPECT_EQ(read_file(file), "written by the program");
  fs::path left;
  {
    OptionFile named(file);
    write_file(named.path(), "cut short");
    left = named.path();
  }
  EXPECT_FALSE(fs::exists(left)) << "an unfinished stand-in goes";
  EXPECT_EQ(read_file(file), "written by the program");
  {
    OptionFile named(file);
    named.finish();  // the program wrote nothing: the file stays as it was
  }
  EXPECT_EQ(read_file(file), "written by the program");
}

}  // namespace
