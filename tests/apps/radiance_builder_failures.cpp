// Failures of the real programs through `karvo run`: the first terminal line says what failed in
// plain words, with the program's own message, and the log holds it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "karvo/core/pyvalue.hpp"
#include "support/examples.hpp"
#include "support/launcher_project.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace {

class BuilderFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* radiance = std::getenv("KARVO_RADIANCE");
    if (!radiance || !*radiance) GTEST_SKIP() << "KARVO_RADIANCE is not set";
    radiance_ = radiance;
  }

  struct Outcome {
    int code = -1;
    std::string first_line, err, log;
  };

  // The tiny project of calculation `code` with `materials` as its materials file and `ground`,
  // when given, as its geometry.
  Outcome run(const std::string& name, const std::string& code, const std::string& materials,
              const std::string& ground = "") {
    const fs::path folder = dir_ / name;
    fs::create_directories(folder);
    karvo::core::Json description = karvo::testing::tiny_project();
    description["calculation_code"] = code;
    description["calculation"] = {{"parameters", "-ab 1"}};
    const fs::path project = karvo::testing::write_project(folder, description);
    karvo::testing::write_file(folder / "materials.rad", materials);
    if (!ground.empty()) karvo::testing::write_file(folder / "ground.rad", ground);
    const karvo::core::RunResult done = karvo::testing::run_project(project, folder / "top", radiance_, {"--quiet"});
    Outcome outcome{done.exit_codes.at(0), "", done.err.at(0), karvo::testing::read_file(folder / "top" / "log.txt")};
    outcome.first_line = outcome.err.substr(0, outcome.err.find('\n'));
    return outcome;
  }

  fs::path folder(const std::string& name) const { return dir_ / name; }

  karvo::testing::TempDir dir_;
  std::string radiance_;
};

constexpr const char* kGround = "grey polygon site\n0\n0\n12\n -5 -5 -0.01\n 7 -5 -0.01\n 7 7 -0.01\n -5 7 -0.01\n";
// A roof over the floor, which the floor's ambient rays meet.
constexpr const char* kRoof = "grey polygon roof\n0\n0\n12\n -5 -5 3\n 7 -5 3\n 7 7 3\n -5 7 3\n";

// A plastic whose count of real arguments does not match them: oconv refuses the scene.
TEST_F(BuilderFailures, AMaterialThatOconvRefuses) {
  const Outcome refused = run("refused", "SE", "void plastic grey\n0\n0\n5 0.5 0.5 0.5\n");
  EXPECT_EQ(refused.code, 1) << refused.err;
  const std::string message =
      "oconv: fatal - (" + (folder("refused") / "materials.rad").string() + "): bad arguments for plastic \"grey\"";
  EXPECT_EQ(refused.first_line, "Run failed: oconv failed with exit code 1 while making the scene octree: " + message);
  EXPECT_NE(refused.log.find(" - error: " + message), std::string::npos) << refused.log;
  EXPECT_NE(refused.log.find(" - Run failed: oconv failed with exit code 1"), std::string::npos) << refused.log;
  EXPECT_FALSE(fs::exists(folder("refused") / "top" / "tmp" / "scene.oct"));
}

// A plastic of four real arguments, which oconv takes and rtrace refuses once it shades with it:
// the worker's failure names the calculation, the surface and rtrace's message.
TEST_F(BuilderFailures, AMaterialThatRtraceRefuses) {
  const Outcome refused =
      run("worker", "DF", "void plastic grey\n0\n0\n4 0.5 0.5 0.5 0\n", std::string(kGround) + kRoof);
  EXPECT_EQ(refused.code, 1) << refused.err;
  const std::string message = "rtrace: fatal - bad number of arguments for plastic \"grey\"";
  EXPECT_EQ(refused.first_line, "Run failed: Daylight factor failed for surface floor: " + message);
  EXPECT_NE(refused.log.find(message), std::string::npos) << refused.log;
  EXPECT_NE(refused.log.find(" - Run failed: Error in pool_function (calculate_surface), see log for trace."),
            std::string::npos)
      << refused.log;
}

// A scene command that fails after writing control bytes and bytes that are no UTF-8: the
// terminal shows them escaped, the log the control bytes as they were and each byte that is no
// UTF-8 as "\xNN".
TEST_F(BuilderFailures, AFailingSceneCommandIsShownPrintable) {
  const Outcome failed = run("command", "SE", "void plastic grey\n0\n0\n5 0.5 0.5 0.5 0 0\n",
                             std::string("!printf '\\033[2J\\377 gone\\n' >&2; exit 3\n") + kGround);
  EXPECT_EQ(failed.code, 1) << failed.err;
  EXPECT_EQ(
      failed.first_line.rfind("Run failed: oconv could not run the scene command \"!printf '\\033[2J\\377 gone\\n' "
                              ">&2; exit 3\" while making the scene octree (a program not found or a non-zero "
                              "exit; it runs in ",
                              0),
      0u)
      << failed.first_line;
  EXPECT_TRUE(failed.first_line.ends_with("): \\x1b[2J\\xff gone")) << failed.first_line;
  EXPECT_EQ(failed.err.find('\x1b'), std::string::npos);
  EXPECT_NE(failed.log.find(" - error: \x1b[2J\\xff gone"), std::string::npos) << failed.log;
}

}  // namespace
