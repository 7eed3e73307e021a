// `karvo run` refuses, before any Radiance program runs, a run folder whose working files the
// calculation's programs could not be given from the work folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "karvo/core/process.hpp"
#include "support/fake_radiance.hpp"
#include "support/launcher_project.hpp"
#include "support/tempdir.hpp"

using karvo::core::Json;

namespace {

// Runs karvo with two calculations, each told to work in a folder whose name holds one awkward
// character, and expects exit code 2, a message that names folder and character, and no Radiance
// program started. The character stands in the run folder's path alone: the project lies beside
// it, so for WA the paths are WA/project and WA/o'brien/run. Each case builds its own project and
// folders under its calculation code.
TEST(KarvoRunFolderNames, ARunFolderNoProgramCanBeGivenIsRefusedBeforeTheRun) {
  karvo::testing::TempDir dir;
  karvo::testing::FakeRadiance fake;
  struct Case {
    const char* code;
    std::string folder;  // of the run, beside the project's folder
    std::string character;
  };
  // The second character is two bytes in UTF-8, and the message must quote both, not one half.
  const std::vector<Case> cases = {{"WA", "o'brien", "'"}, {"DF", "B\xC3\xBCro", "\xC3\xBC"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Json description = karvo::testing::tiny_project();
    description["calculation_code"] = c.code;
    description["project"]["work_dir"] = ".";
    // Without parameters a WA run is refused with another message.
    description["calculation"] = {{"parameters", "-ab 1"}};
    const std::filesystem::path folder = dir / c.code;
    std::filesystem::create_directories(folder / "project");
    const std::string project = karvo::testing::write_project(folder / "project", description).string();
    const std::filesystem::path top = folder / c.folder / "run";
    karvo::core::RunOptions options;
    options.inherit_env = true;
    const karvo::core::RunResult result = karvo::core::run(
        {KARVO_CLI, {"run", project, "--radiance", fake.root().string(), "--tmp", top.string()}}, options);
    EXPECT_EQ(result.exit_codes.at(0), 2) << result.out << result.err.at(0);
    const std::string& err = result.err.at(0);
    EXPECT_NE(err.find("The run folder " + (top / "tmp").string() + " cannot be given to "), std::string::npos) << err;
    EXPECT_NE(err.find("holds the character \"" + c.character + "\""), std::string::npos) << err;
    EXPECT_TRUE(fake.journal().empty());
  }
}

}  // namespace
