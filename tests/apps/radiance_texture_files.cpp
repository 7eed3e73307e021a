// The textures of `karvo run` with the real Radiance programs (KARVO_RADIANCE names the
// installation): a rerun in another picture format leaves one texture per surface and every
// other file of the textures folder, and an illuminance picture's GIF that ra_gif leaves empty
// or cut while it exits with 0 fails the run naming ra_gif, with no texture listed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "karvo/core/process.hpp"
#include "support/launcher_project.hpp"
#include "support/pictures.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using karvo::testing::write_file;

namespace {

struct Outcome {
  int code = -1;
  std::string out, err;
};

// The runs of one test share `top`, so a later run meets the textures that an earlier one left
// there; `dir` is new for each test.
class TextureFiles : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and gtest then leaves out the test body, so a body that runs can
  // rely on `radiance`. An empty variable counts as unset.
  void SetUp() override {
    const char* root = std::getenv("KARVO_RADIANCE");
    if (!root || !*root) GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
    radiance = root;
  }

  fs::path project(const Json& description) {
    const fs::path folder = dir / "project";
    fs::create_directories(folder);
    return karvo::testing::write_project(folder, description);
  }

  // The installation is an argument rather than the `radiance` field, so that a test can pass one
  // whose ra_gif is replaced.
  Outcome run(const fs::path& file, const fs::path& installation) {
    karvo::core::RunOptions options;
    options.inherit_env = true;
    const karvo::core::RunResult result = karvo::core::run(
        {KARVO_CLI, {"run", file.string(), "--radiance", installation.string(), "--tmp", top.string()}}, options);
    return {result.exit_codes.at(0), result.out, result.err.at(0)};
  }

  // directory_iterator throws when the folder is missing, so an empty set means that the folder
  // exists and holds nothing.
  std::set<std::string> textures() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(top / "tmp" / "textures"))
      names.insert(entry.path().filename().string());
    return names;
  }

  fs::path radiance;
  TempDir dir;
  // Must stay below `dir`: members are initialized in the order of their declaration, and this one
  // is built from it.
  fs::path top = dir / "top";
};

TEST_F(TextureFiles, ARerunInAnotherFormatLeavesOneTexturePerSurface) {
  Json description = karvo::testing::tiny_project();
  const Outcome first = run(project(description), radiance);
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  ASSERT_EQ(textures(), std::set<std::string>{"floor.png"});
  const karvo::testing::Pixels earlier = karvo::testing::picture_pixels(top / "tmp" / "textures" / "floor.png");
  // Names that a cleanup by prefix or by extension alone would take: floor.png.txt begins with a
  // texture's name, and garden.png is a picture that belongs to no surface.
  const std::vector<std::string> users = {"notes.png.txt", "floor.png.txt", "garden.png"};
  for (const std::string& name : users) write_file(top / "tmp" / "textures" / name, "user's");

  // Each format differs from the one before it: the first run's floor.png gives way to floor.jpg,
  // then floor.PNG, then floor.png again. Ending on png lets the pixels be compared with the first
  // run's after the loop.
  for (const char* format : {"jpg", "PNG", "png"}) {
    description["pref"] = {{"image_format", format}};
    const Outcome rerun = run(project(description), radiance);
    ASSERT_EQ(rerun.code, 0) << format << rerun.out << rerun.err;
    const std::string texture = std::string("floor.") + format;
    std::set<std::string> expected(users.begin(), users.end());
    expected.insert(texture);
    EXPECT_EQ(textures(), expected) << format;
    // The line break ends the match at the full name, so a listed floor.png.txt would not pass for
    // floor.png.
    EXPECT_NE(rerun.out.find((top / "tmp" / "textures" / texture).string() + "\n"), std::string::npos) << rerun.out;
    EXPECT_EQ(karvo::testing::picture_pixels(top / "tmp" / "textures" / texture).width, earlier.width);
  }
  EXPECT_EQ(karvo::testing::picture_pixels(top / "tmp" / "textures" / "floor.png"), earlier);
  for (const std::string& name : users) EXPECT_EQ(read_file(top / "tmp" / "textures" / name), "user's") << name;
}

TEST_F(TextureFiles, AGifThatIsNotWholeFailsTheRunNamingRaGif) {
  const fs::path file = project(karvo::testing::tiny_project_for("ILL"));
  // This run shows that the project works with the real ra_gif, and it leaves a floor.gif that
  // must be gone after the first failing run below.
  const Outcome sound = run(file, radiance);
  ASSERT_EQ(sound.code, 0) << sound.out << sound.err;
  ASSERT_EQ(textures(), std::set<std::string>{"floor.gif"});
  const karvo::testing::Pixels picture = karvo::testing::picture_pixels(top / "tmp" / "textures" / "floor.gif");
  EXPECT_GT(picture.width * picture.height, 100u);

  const std::string real = "'" + (radiance / "bin" / "ra_gif").string() + "'";
  // Each script exits with 0, so the exit code can't give the failure away. For the cut GIF, the
  // shell takes a pipeline's status from its last command, head, whatever ra_gif returns.
  const std::map<std::string, std::string> answers = {
      {"nothing", "exit 0"},
      {"a cut GIF", real + " \"$@\" | head -c 300"},
      {"random bytes", "head -c 4000 /dev/urandom"},
  };
  for (const auto& [answer, script] : answers) {
    const fs::path installation = dir / answer;
    karvo::testing::wrap_radiance(radiance, installation, {{"ra_gif", script + "\n"}});
    const Outcome failed = run(file, installation);
    EXPECT_EQ(failed.code, 1) << answer << failed.out << failed.err;
    EXPECT_NE(failed.err.find("Textures failed for floor"), std::string::npos) << answer << failed.err;
    EXPECT_NE(failed.err.find("ra_gif wrote no whole GIF picture ("), std::string::npos) << answer << failed.err;
    EXPECT_EQ(failed.out.find("floor.gif"), std::string::npos) << answer << failed.out;
    EXPECT_EQ(textures(), std::set<std::string>{}) << answer;
  }
}

}  // namespace
