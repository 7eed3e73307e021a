/*
 * Checks the scene parser at two levels: geomscan and rad_surfaces_names work on a file, rad_load
 * and rad_content on the token queue below them. Most tests write a small scene with scene(),
 * parse it and compare the JSON records, each with an identifier and its points. For bad input,
 * parse_error returns the message so that it can be compared whole. Null and an empty array mean
 * different things throughout: no tokens at all, or no primitive of the selected type.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "karvo/core/errors.hpp"
#include "karvo/utils/geomscan.hpp"
#include "support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::fixture;
using karvo::testing::TempDir;
using karvo::testing::write_file;
namespace ku = karvo::utils;

// Always the same file name, so a second call with the same folder replaces the earlier scene.
std::string scene(const TempDir& dir, const std::string& content) {
  const fs::path path = dir / "scene.rad";
  write_file(path, content);
  return path.string();
}

// Only ValueError is turned into text; other exceptions leave the function and fail the test. "no
// error" is an ordinary result that matches no expected message.
std::string parse_error(const std::string& path) {
  try {
    ku::geomscan(path);
  } catch (const karvo::core::ValueError& e) {
    return e.what();
  }
  return "no error";
}

TEST(Geomscan, SampleScene) {
  const std::string path = fixture("scenes/sample.rad").string();
  const Json records = ku::geomscan(path);
  ASSERT_TRUE(records.is_array());
  ASSERT_EQ(records.size(), 3u);
  const char* identifiers[] = {"wall_south", "floor", "glazing"};
  const std::size_t vertices[] = {8, 4, 4};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i]["identifier"], identifiers[i]);
    EXPECT_EQ(records[i]["points"].size(), vertices[i]);
  }
  // Keys in this order; reals grouped across lines.
  EXPECT_EQ(records[2].dump(),
            R"({"identifier":"glazing","points":[[1.0,0.0,1.0],[2.0,0.0,1.0],[2.0,0.0,2.0],[1.0,0.0,2.0]]})");
  // The names come back sorted, while the records keep the order of the file: wall_south is first
  // there and last here.
  EXPECT_EQ(ku::rad_surfaces_names(path), (std::vector<std::string>{"floor", "glazing", "wall_south"}));
}

// Both entry points must fail with the same message, which names the file.
TEST(Geomscan, MalformedSceneFailsAlthoughTypeNotSelected) {
  const std::string path = fixture("scenes/malformed.rad").string();
  const std::string expected = "parsing radfile " + path + " : the tokens ran out inside a primitive";
  EXPECT_EQ(parse_error(path), expected);
  try {
    ku::rad_surfaces_names(path);
    ADD_FAILURE() << "no error";
  } catch (const karvo::core::ValueError& e) {
    EXPECT_EQ(e.what(), expected);
  }
}

// A primitive is a modifier, a type and an identifier, followed by three groups, each a count and
// its arguments: strings, integers, reals. In "void polygon p 2 3.0 x 1 1e9 3 -1 +2.5 3e-1" the
// strings are 3.0 and x, the integer argument is 1e9, which is never converted, and the three
// reals make one vertex. An alias has no groups and ends after four tokens.
TEST(Geomscan, PrimitiveLayouts) {
  struct Case {
    const char* name;
    const char* content;
    const char* records;  // JSON
  };
  // Seven reals make 7 / 3 = 2 vertices, but the seventh is still consumed, or the next primitive
  // would start at it. A count of -3 consumes nothing, so the following "void" opens a new
  // primitive. By default a type is selected when it is part of "polygon": poly and gon are,
  // polygons is not.
  const Case cases[] = {
      {"alias takes four tokens", "void alias a b\nvoid polygon p 0 0 3 1 2 3",
       R"([{"identifier":"p","points":[[1.0,2.0,3.0]]}])"},
      {"seven reals give two vertices", "void polygon p 0 0 7 1 2 3 4 5 6 7\nvoid polygon q 0 0 0",
       R"([{"identifier":"p","points":[[1.0,2.0,3.0],[4.0,5.0,6.0]]},{"identifier":"q","points":[]}])"},
      {"negative count takes nothing", "void polygon p 0 0 -3 void polygon q 0 -1 2 1 2",
       R"([{"identifier":"p","points":[]},{"identifier":"q","points":[]}])"},
      {"odd tokens as string and integer arguments", "void polygon p 2 3.0 x 1 1e9 3 -1 +2.5 3e-1",
       R"([{"identifier":"p","points":[[-1.0,2.5,0.3]]}])"},
      {"unselected reals are not read", "void prism b 0 0 2 abc 1,5", "[]"},
      {"poly and gon match the default", "m poly a 0 0 0 m gon b 0 0 0 m polygons c 0 0 0",
       R"([{"identifier":"a","points":[]},{"identifier":"b","points":[]}])"},
      {"indented comments and commands", "  # comment\n\t!rm -rf /\nvoid polygon p 0 0 0",
       R"([{"identifier":"p","points":[]}])"},
      {"# and ! after the first word are tokens", "void polygon !p 1 # 0 0", R"([{"identifier":"!p","points":[]}])"},
      {"repeated identifier", "void polygon p 0 0 0 void polygon p 0 0 0",
       R"([{"identifier":"p","points":[]},{"identifier":"p","points":[]}])"},
      {"carriage returns end lines", "# c\rvoid polygon p 0 0 0\r\n# d\r", R"([{"identifier":"p","points":[]}])"},
      {"non-ASCII identifier", "void polygon façade 0 0 0", R"([{"identifier":"façade","points":[]}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    EXPECT_EQ(ku::geomscan(scene(dir, c.content)), Json::parse(c.records));
  }
}

// Counts are checked even for a type that is not selected, as the prism shows, because the parser
// needs them to find the next primitive. The argument reals are converted only for selected types.
TEST(Geomscan, BadNumbersNameTheToken) {
  struct Case {
    const char* content;
    const char* reason;
  };
  const Case cases[] = {
      {"void polygon p 0 0 3.0 1 2 3", "invalid literal for int() with base 10: '3.0'"},
      {"void polygon p 1a x 0 0", "invalid literal for int() with base 10: '1a'"},
      {"void prism p 0 0 x", "invalid literal for int() with base 10: 'x'"},
      {"void polygon p 0 0 3 1 x 3", "could not convert string to float: 'x'"},
      {"void polygon p 0 0 3 1 2", "the tokens ran out inside a primitive"},
      {"void", "the tokens ran out inside a primitive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    TempDir dir;
    const std::string path = scene(dir, c.content);
    EXPECT_EQ(parse_error(path), "parsing radfile " + path + " : " + c.reason);
  }
}

TEST(Geomscan, SelectionAndPoints) {
  TempDir dir;
  // The bad real in b is harmless as long as b is not selected or points are not asked for, and
  // the calls below depend on that.
  const std::string path = scene(dir, "m polygon a 0 0 3 1 2 3\nm poly b 0 0 1 not-a-number\nm ring c 0 0 0");
  // Without points every record has null points and reals are not read.
  EXPECT_EQ(ku::geomscan(path, false),
            Json::parse(R"([{"identifier":"a","points":null},{"identifier":"b","points":null}])"));
  // With an array the type must equal an entry, so "poly" is no longer selected by "polygon". With
  // a plain string it is enough that the type occurs in it.
  EXPECT_EQ(ku::geomscan(path, false, Json::array({"polygon"})), Json::parse(R"([{"identifier":"a","points":null}])"));
  EXPECT_EQ(ku::geomscan(path, false, Json::array({"ring", "polygon"})).size(), 2u);
  // Points are asked for, yet b's bad real raises nothing, since an empty selection takes no
  // primitive. The result is an empty array and not null, because the file does have tokens.
  EXPECT_EQ(ku::geomscan(path, true, Json::array()), Json::array());
  EXPECT_EQ(ku::geomscan(path, false, "pring").size(), 1u);  // "ring" occurs in "pring"
  EXPECT_THROW(ku::geomscan(path, true, 5), karvo::core::TypeError);
}

TEST(Geomscan, FilesWithoutPrimitives) {
  TempDir dir;
  // Nothing at the path: null from the parser, a clear error from the names.
  const std::string missing = (dir / "missing.rad").string();
  EXPECT_TRUE(ku::geomscan(missing).is_null());
  EXPECT_THROW(ku::rad_surfaces_names(missing), karvo::core::OSError);
  // No token at all: null, and no names.
  for (const char* content : {"", "\n  \n# only a comment\n!echo hi\n"}) {
    const std::string path = scene(dir, content);
    EXPECT_TRUE(ku::geomscan(path).is_null());
    EXPECT_TRUE(ku::rad_surfaces_names(path).empty());
  }
  // A folder and a file that is not UTF-8 are no parsing errors.
  EXPECT_THROW(ku::geomscan(dir.str()), karvo::core::OSError);
  // E7 is a letter in Latin-1 but not valid UTF-8 when followed by "a". The literal is split
  // because "ade" are hex digits and would otherwise be read as part of the escape.
  const std::string latin1 = scene(dir,
                                   "void polygon fa\xE7"
                                   "ade 0 0 0");
  try {
    ku::geomscan(latin1);
    ADD_FAILURE() << "no error";
  } catch (const karvo::core::ValueError& e) {
    // rfind from position 0 can only match at the start, so npos means that the message does not
    // begin with the parser's prefix.
    EXPECT_EQ(std::string(e.what()).rfind("parsing radfile", 0), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("not UTF-8"), std::string::npos) << e.what();
  }
}

// Both command lines would create the marker file if a shell ran them. They are skipped as whole
// lines, and the polygon between them is still read.
TEST(Geomscan, CommandLinesAreNeverRun) {
  TempDir dir;
  const fs::path marker = dir / "marker";
  const std::string path = scene(
      dir, "!touch " + marker.string() + "\nvoid polygon p 0 0 0\n!xform -e x.rad | tee " + marker.string() + "\n");
  EXPECT_EQ(ku::rad_surfaces_names(path), std::vector<std::string>{"p"});
  EXPECT_FALSE(fs::exists(marker));
}

TEST(Geomscan, LoadAndContent) {
  // No lines at all give no queue, whereas an empty stream gives a queue without tokens.
  EXPECT_FALSE(ku::rad_load(std::vector<std::string>{}).has_value());
  std::istringstream empty("");
  EXPECT_TRUE(ku::rad_load(empty).empty());
  // "#" and "!" matter only at the start of a line, after any blanks: two lines vanish, and "f#g"
  // stays one token.
  std::istringstream text("# c\n a  b\tc \n!d e\n f#g\n");
  EXPECT_EQ(ku::rad_load(text), (ku::TokenQueue{"a", "b", "c", "f#g"}));
  // Line borders carry no meaning once the text is split, so the first polygon may continue in the
  // second string.
  auto queue = ku::rad_load(std::vector<std::string>{"m polygon p 0 0", "3 1 2 3", "m polygon q 0 0 0"});
  ASSERT_TRUE(queue.has_value());
  EXPECT_EQ(ku::rad_content(*queue, true, nullptr).size(), 2u);
  // rad_content takes the tokens out of the caller's queue; a second call finds it empty and
  // returns null.
  EXPECT_TRUE(queue->empty());
  EXPECT_TRUE(ku::rad_content(*queue, true, nullptr).is_null());
  ku::TokenQueue short_queue{"m", "polygon"};
  // At this level a queue that ends inside a primitive is an IndexError; geomscan reports the same
  // state as a ValueError with the path.
  EXPECT_THROW(ku::rad_content(short_queue, true, nullptr), karvo::core::IndexError);
}

TEST(Geomscan, SelfTestReportsBothSamples) {
  TempDir dir;
  const fs::path previous = fs::current_path();
  // _test works with a relative file name, so the test moves into its own folder and returns
  // before that folder is removed. Whether a file was left behind has to be asked while still
  // inside.
  fs::current_path(dir.path());
  std::ostringstream out;
  ku::_test(out);
  const bool left_file = fs::exists("test_file.tmp");
  // With the name already taken, _test runs neither sample and prints only "oops".
  write_file(dir / "test_file.tmp", "taken");
  std::ostringstream again;
  ku::_test(again);
  fs::current_path(previous);
  EXPECT_FALSE(left_file);
  EXPECT_NE(out.str().find("['floor', 'glazing', 'wall_south']\n\ntest error:\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("parsing radfile test_file.tmp : the tokens ran out inside a primitive"), std::string::npos)
      << out.str();
  EXPECT_EQ(again.str(), "oops\n");
}

}  // namespace
