// How working files are named on a Radiance command line: a path that the program takes as it
// stands, else relative to the program's folder (the caller's own), a stand-in of an ASCII name
// for a name that is not, and a refusal where no name is left.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/option_file.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using karvo::testing::write_file;
using karvo::utils::NameRule;
using karvo::utils::OptionFile;
using karvo::utils::program_name;

namespace {

const std::string ODD = "\xC3\x84\xC3\x96 \xC3\xBC";  // "ÄÖ ü"
const std::string FACADE =
    "Fa\xC3\xA7"
    "ade_s\xC3\xBC"
    "d_view.vf";  // Façade_süd_view.vf

TEST(OptionFile, NamesTheFileAsRadianceTakesItFromTheProgramsFolder) {
  TempDir dir;
  struct Case {
    fs::path file, folder;
    std::string arg;              // "" for a stand-in beside the file
    std::string stand_in_folder;  // as the argument names it
  };
  const std::vector<Case> cases = {
      {dir / "plain name.amb", dir / ODD, (dir / "plain name.amb").string(), ""},
      {dir / ODD / "plain.amb", dir / ODD / "work", "../plain.amb", ""},
      {dir / ODD / "run" / "plain.amb", dir / ODD, "./run/plain.amb", ""},
      {dir / FACADE, dir / ODD, "", dir.path().string() + "/"},
      {dir / ODD / "run" / FACADE, dir / ODD / "work", "", "../run/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    const OptionFile named(c.file, c.folder);
    EXPECT_EQ(karvo::utils::refused_byte(named.arg(), NameRule::option), std::string::npos);
    EXPECT_EQ(named.file(), c.file);
    if (!c.arg.empty()) {
      EXPECT_EQ(named.arg(), c.arg);
      EXPECT_EQ(named.path(), c.file);
      continue;
    }
    EXPECT_EQ(named.path().parent_path(), c.file.parent_path());
    EXPECT_EQ(named.arg(), c.stand_in_folder + named.path().filename().string());
    EXPECT_TRUE(named.path().filename().string().starts_with("radiance.")) << named.arg();
  }
}

TEST(OptionFile, RefusesAFolderWithoutAnAsciiNameFromTheProgramsFolder) {
  TempDir dir;
  const fs::path file = dir / ODD / "run" / "plain.amb";
  try {
    OptionFile named(file, dir / "work");
    FAIL() << named.arg();
  } catch (const karvo::plugin::KarvoException& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(file.string()), std::string::npos) << message;
    EXPECT_NE(message.find("\"\xC3\x84\""), std::string::npos) << message;
  }
}

TEST(ProgramName, ShellNamesHoldNothingThatAShellLineWouldCutOrRun) {
  struct Case {
    fs::path file, folder;
    std::optional<std::string> name;
  };
  const std::string tmp = "/top/o'brien $(touch X) \"q\" \xC3\xA9";
  const std::vector<Case> cases = {
      // rfluxmtx quotes blanks, $, ", ( and non-ASCII letters itself.
      {"/top/a b/$x \"q\" (\xC3\xA9);&|/scene.oct", "/elsewhere", "/top/a b/$x \"q\" (\xC3\xA9);&|/scene.oct"},
      {tmp + "/run/tmp/scene.oct", tmp + "/work", "../run/tmp/scene.oct"},
      {tmp + "/tmp/scene.oct", tmp, "./tmp/scene.oct"},
      {tmp + "/tmp/scene.oct", "/elsewhere", std::nullopt},
      {"/top/back`tick`/scene.oct", "/top/back`tick`", "./scene.oct"},
      {"/top/back`tick`/scene.oct", "/top", std::nullopt},
      {"/top/a\\b/scene.oct", "/top", std::nullopt},
      {"/top/a<b/scene.oct", "/top", std::nullopt},
      {"/top/a>b/scene.oct", "/top", std::nullopt},
      {"/top/a\nb/scene.oct", "/top", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string() + " from " + c.folder.string());
    EXPECT_EQ(program_name(c.file, NameRule::shell, c.folder), c.name);
  }
  EXPECT_EQ(program_name("/top/\xC3\xA9/x.vf", NameRule::option, "/top"), std::nullopt);
  EXPECT_EQ(program_name("/top/\xC3\xA9/x.vf", NameRule::option, "/top/\xC3\xA9/w"), "../x.vf");
}

TEST(ProgramName, TheRefusedCharacterAsAMessageShowsIt) {
  struct Case {
    std::string name;
    NameRule rule;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"/a/o'brien", NameRule::shell, "'"},    {"/a/caf\xC3\xA9", NameRule::option, "\xC3\xA9"},
      {"/a/x\x01", NameRule::shell, "\\x01"},  {"/a/e\x1b[0m", NameRule::option, "\\x1b"},
      {"/a/x\xFF", NameRule::option, "\\xff"},
  };
  for (const Case& c : cases) {
    const std::size_t pos = karvo::utils::refused_byte(c.name, c.rule);
    ASSERT_NE(pos, std::string::npos) << c.name;
    EXPECT_EQ(karvo::utils::character_at(c.name, pos), c.shown);
    EXPECT_EQ(karvo::utils::name_fault(c.name, c.rule), "holds the character \"" + c.shown + "\"");
  }
  EXPECT_EQ(karvo::utils::refused_byte("/a/b c/$x\"", NameRule::shell), std::string::npos);
}

// The bytes that rtrace -af and rpict -vf of Radiance 6.1 refuse in a file name ("command line
// error"), found byte by byte on the real programs: control bytes but white space, DEL, and every
// byte outside ASCII. rfluxmtx's shell line takes no control byte at all.
TEST(ProgramName, OptionNamesTakeWhatRadiancesOptionParserTakes) {
  for (int byte = 1; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::string name = "/run/a" + std::string(1, static_cast<char>(byte)) + "b/x.amb";
    const bool option_refused = byte < 0x09 || (byte > 0x0d && byte < 0x20) || byte >= 0x7f;
    EXPECT_EQ(karvo::utils::refused_byte(name, NameRule::option) != std::string::npos, option_refused);
    if (byte < 0x20 || byte == 0x7f) {
      EXPECT_NE(karvo::utils::refused_byte(name, NameRule::shell), std::string::npos);
    }
  }
}

// rfluxmtx writes the octree's and the receiver's names into 2048 bytes after "!oconv -f -w -i ",
// in quotes when they hold a blank or another of its special characters: 1015 bytes for each.
TEST(ProgramName, ShellNamesFitRfluxmtxsCommandLine) {
  ASSERT_EQ(karvo::utils::SHELL_NAME_LIMIT, 1015u);
  const auto path = [](std::size_t size, const std::string& start) {
    return start + std::string(size - start.size(), 'd');
  };
  struct Case {
    std::string name;
    std::size_t written;
    bool taken;
  };
  const std::vector<Case> cases = {
      {path(1015, "/run/"), 1015, true},    {path(1016, "/run/"), 1016, false},
      {path(1013, "/run x/"), 1015, true},  // quoted
      {path(1014, "/run x/"), 1016, false}, {path(1014, "/run(x)/"), 1016, false},
      {path(1015, "/run~x/"), 1015, true},  // bare
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 8));
    EXPECT_EQ(karvo::utils::written_size(c.name, NameRule::shell), c.written);
    EXPECT_EQ(karvo::utils::written_size(c.name, NameRule::option), c.name.size());
    const std::string fault = karvo::utils::name_fault(c.name, NameRule::shell);
    EXPECT_EQ(fault.empty(), c.taken) << fault;
    if (!c.taken) {
      EXPECT_EQ(fault, "takes " + std::to_string(c.written) +
                           " bytes in rfluxmtx's shell command line, which has 1015 "
                           "for a name");
    }
    EXPECT_EQ(karvo::utils::name_fault(c.name, NameRule::option), "");
  }
  // A name too long as it stands is given from the program's folder, or refused.
  const std::string top = path(1000, "/run/");
  EXPECT_EQ(program_name(top + "/tmp/sky_receiver.rad", NameRule::shell, top + "/work"), "../tmp/sky_receiver.rad");
  EXPECT_EQ(program_name(top + "/tmp/sky_receiver.rad", NameRule::shell, "/elsewhere"), std::nullopt);
  try {
    karvo::utils::program_name_or_refuse(top + "/tmp/sky_receiver.rad", NameRule::shell, "rfluxmtx", "/elsewhere");
    FAIL();
  } catch (const karvo::plugin::KarvoException& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("rfluxmtx cannot be given the file " + top +
                           "/tmp/sky_receiver.rad: its path takes 1021 "
                           "bytes"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("has 1015 bytes for each name"), std::string::npos) << message;
  }
}

TEST(OptionFile, AStandInIsPutInPlaceOfTheFileOrRemoved) {
  TempDir dir;
  const fs::path file = dir / ("Fa\xC3\xA7"
                               "ade_ambient.amb");
  write_file(file, "earlier");
  {
    OptionFile named(file, dir.path());
    write_file(named.path(), "written by the program");
    named.finish();
    EXPECT_FALSE(fs::exists(named.path()));
  }
  EXPECT_EQ(read_file(file), "written by the program");
  fs::path left;
  {
    OptionFile named(file, dir.path());
    write_file(named.path(), "cut short");
    left = named.path();
  }
  EXPECT_FALSE(fs::exists(left)) << "an unfinished stand-in goes";
  EXPECT_EQ(read_file(file), "written by the program");
  {
    OptionFile named(file, dir.path());
    named.finish();  // the program wrote nothing: the file stays as it was
  }
  EXPECT_EQ(read_file(file), "written by the program");
}

}  // namespace
