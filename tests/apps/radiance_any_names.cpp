// Every calculation code run end to end with the real Radiance programs (KARVO_RADIANCE names the
// installation) in a folder whose name holds non-ASCII letters and a blank, with one surface named
// "Façade_süd": Radiance refuses such bytes in an option argument (`-af`, `-vf`), so the
// run must hand it names it takes and still leave every file under its own name. The examples are
// copied and shrunk to one day and coarse grids, one run per code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "karvo/core/process.hpp"
#include "karvo/core/pyvalue.hpp"
#include "support/launcher_project.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::number_rows;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using karvo::testing::write_file;

namespace {

const std::string RENAMED =
    "Fa\xC3\xA7"
    "ade_s\xC3\xBC"
    "d";  // Façade_süd

struct Case {
  const char* code;
  const char* example;             // folder under examples/
  const char* project;             // its project file
  const char* surface;             // the surface renamed
  std::vector<std::string> files;  // of the renamed surface, beside its report
  double low, high;                // its report values
};

// The example folder copied into `folder`, the project shrunk to one day and a 4 m grid, the
// surface renamed and the annual parameters lowered.
fs::path shrunk_copy(const Case& c, const fs::path& folder) {
  const fs::path source = karvo::testing::example_project().parent_path().parent_path() / c.example;
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(source)) fs::copy(entry.path(), folder / entry.path().filename());
  Json project = Json::parse(read_file(folder / c.project));
  if (project.contains("scale") && project["scale"].contains("start_date")) {
    project["scale"]["start_date"] = Json::array({2017, 6, 16, 0, 0});
    project["scale"]["end_date"] = Json::array({2017, 6, 16, 0, 0});
  }
  if (project.contains("calculation") && project["calculation"].contains("parameters") &&
      std::string(c.code) != "ILL") {
    project["calculation"]["parameters"] = "-ab 1 -ad 256 -lw 1e-2";
  }
  for (Json& surface : project["surfaces"]) {
    if (surface["name"] == c.surface) surface["name"] = RENAMED;
    surface["grid"] = {{"name", "grid 4 m"}, {"type", 1}, {"edge", 1.0}, {"gap", 4.0}};
  }
  const fs::path file = folder / c.project;
  write_file(file, project.dump(4));
  return file;
}

TEST(AnyFolderAndSurfaceName, EveryCodeInAFolderOfNonAsciiLettersAndBlanks) {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  const std::string df_sensors = RENAMED + "_sensors.tmp";
  const std::vector<Case> cases = {
      {"SE", "courtyard", "project.json", "north_facade", {"_sunexposure.txt"}, 0, 24},
      // The terrace under the overhang sees a part of the overcast sky.
      {"DF", "overhang", "project.json", "terrace", {"_df.txt", "_ambient.amb"}, 1, 60},
      {"ILL", "courtyard", "illuminance.json", "north_facade", {"_report.hdr", "_ambient.amb"}, 0, 0},
      // A vertical facade sees at most half of the sky's hemisphere.
      {"SVF", "courtyard", "sky_view_factor.json", "north_facade", {"_svf.txt", "_view.vf"}, 1, 50.5},
      {"DA", "courtyard", "project_da.json", "north_facade", {"_DA_illu.txt", "_DA_DC.dmx"}, 0, 100},
      {"WA", "courtyard", "project_wa.json", "north_facade", {"_watt_irr.txt", "_watt_DC.dmx"}, 0.001, 20},
      // Reflections off the sunlit roofs can add more than the blocks take, and the example's light
      // options sample the sky coarsely: a facade sensor may read a little above 100 %.
      {"WRF", "courtyard", "project_wrf.json", "north_facade", {"_wrf_irr.txt", "_watt_DC_base.dmx"}, 0, 125},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const fs::path top = dir / ("\xC3\x84\xC3\x96 \xC3\xBC " + std::string(c.code));  // "ÄÖ ü <code>"
    const fs::path project = shrunk_copy(c, top / "project");
    karvo::core::RunOptions options;
    options.inherit_env = true;
    const karvo::core::RunResult run = karvo::core::run(
        {KARVO_CLI, {"run", project.string(), "--radiance", radiance, "--tmp", (top / "run x").string()}}, options);
    ASSERT_EQ(run.exit_codes.at(0), 0) << run.out << run.err.at(0);

    const fs::path tmp = top / "run x" / "tmp";
    for (const std::string& suffix : c.files) EXPECT_TRUE(fs::exists(tmp / (RENAMED + suffix))) << suffix;
    for (const auto& entry : fs::directory_iterator(tmp)) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with("radiance.")) << "a stand-in left: " << name;
      EXPECT_NE(name, df_sensors);
    }
    if (std::string(c.code) == "ILL") {
      EXPECT_TRUE(fs::exists(tmp / "textures" / (RENAMED + ".gif")));
      continue;
    }
    const auto report = number_rows(tmp / (RENAMED + "_report.txt"));
    ASSERT_FALSE(report.empty());
    for (const auto& row : report) {
      ASSERT_EQ(row.size(), 5u);
      EXPECT_GE(row[4], c.low) << "sensor " << row[0];
      EXPECT_LE(row[4], c.high) << "sensor " << row[0];
    }
  }
}

}  // namespace
