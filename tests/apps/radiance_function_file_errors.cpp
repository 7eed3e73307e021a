// A syntax error in a function file that a wall's pattern names, run with the real Radiance
// programs (KARVO_RADIANCE names the installation): the run fails (exit code 1) and the
// terminal shows Radiance's own message, the file, the line and what is wrong, under the
// failed surface, for the calculations through rtrace and through rpict.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "karvo/core/process.hpp"
#include "karvo/core/pyvalue.hpp"
#include "support/examples.hpp"
#include "support/launcher_project.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::TempDir;

namespace {

// Walls of 10 m around the floor of the tiny project, close enough that every sun ray and
// much of the sky a sensor sees meets one; their pattern's function file has an error in line 3.
std::string walls(const fs::path& function_file) {
  std::string scene = "void brightfunc wall_pattern\n2 bad " + function_file.string() +
                      "\n0\n0\nwall_pattern plastic wall_paint\n0\n0\n5 0.5 0.5 0.5 0 0\n";
  const char* const sides[] = {"-1 -1 0  3 -1 0  3 -1 10  -1 -1 10", "3 -1 0  3 3 0  3 3 10  3 -1 10",
                               "3 3 0  -1 3 0  -1 3 10  3 3 10", "-1 3 0  -1 -1 0  -1 -1 10  -1 3 10"};
  int n = 0;
  for (const char* side : sides) scene += "wall_paint polygon wall" + std::to_string(n++) + "\n0\n0\n12 " + side + "\n";
  return scene;
}

TEST(FunctionFileErrors, TheTerminalShowsRadiancesMessage) {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  TempDir dir;
  const fs::path function_file = dir / "wall.cal";
  karvo::testing::write_file(function_file, "{ the wall's brightness }\ngood = 1;\nbad = 2 + @ 3;\n");
  const struct {
    const char* code;
    const char* program;
    const char* calculation;
  } cases[] = {
      {"SE", "rtrace", "Sun exposure"}, {"DF", "rtrace", "Daylight factor"}, {"SVF", "rpict", "Sky view factor"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const fs::path folder = dir / c.code;
    Json description = karvo::testing::tiny_project();
    description["calculation_code"] = c.code;
    if (std::string(c.code) != "SE") {
      description["scale"]["calc_type"] = "percent";
      description["calculation"] = Json::object();
    }
    description["project"]["scene_files"].push_back("walls.rad");
    const fs::path project = karvo::testing::write_project(folder, description);
    karvo::testing::write_file(folder / "walls.rad", walls(function_file));

    const karvo::core::RunResult run = karvo::testing::run_project(project, folder / "top", radiance);
    const std::string& err = run.err.at(0);
    EXPECT_EQ(run.exit_codes.at(0), 1) << run.out << err;
    EXPECT_EQ(err.rfind(std::string("Run failed: ") + c.calculation + " failed for surface floor: " + c.program + ": " +
                            function_file.string() + ", line 3: unexpected character\n",
                        0),
              0u)
        << err;
    // The log keeps the program's whole message.
    EXPECT_NE(karvo::testing::read_file(folder / "top" / "log.txt").find("^ unexpected character"), std::string::npos);
  }
}

}  // namespace
