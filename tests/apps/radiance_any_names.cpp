// Every calculation code run end to end with the real Radiance programs (KARVO_RADIANCE names the
// installation) twice: in plain folders, and with a work folder and a run folder inside a folder
// named like "o'brien $(touch X) "q" é", with one surface named "Façade_süd". Radiance refuses
// non-ASCII bytes in an option argument (`-af`, `-vf`) and rfluxmtx writes names into a shell
// command line: the run must hand every program names it takes, run it in the work folder, where
// the scene's "./pattern.cal" lies, give the values of the plain folders and never run a part
// of a name. The examples are copied and shrunk to one day and coarse grids.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string_view>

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

const std::string HOSTILE = "o'brien $(touch X) \"q\" \xC3\xA9";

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
// surface renamed, the light parameters lowered, the project's folder its work folder and the
// materials patterned through "./pattern.cal" of that folder (a factor of 1), which the programs
// load when a ray first meets them: ILL too gets an ambient bounce.
void shrunk_copy(const Case& c, const fs::path& folder) {
  const fs::path source = karvo::testing::example_project().parent_path().parent_path() / c.example;
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(source)) fs::copy(entry.path(), folder / entry.path().filename());
  write_file(folder / "pattern.cal", "unit = 1;\n");
  std::string materials = read_file(folder / "materials.rad");
  for (std::size_t at = materials.find("void plastic"); at != std::string::npos; at = materials.find("void plastic"))
    materials.replace(at, 4, "unit_pattern");
  ASSERT_NE(materials.find("unit_pattern plastic"), std::string::npos);
  write_file(folder / "materials.rad", "void brightfunc unit_pattern\n2 unit ./pattern.cal\n0\n0\n\n" + materials);
  Json project = Json::parse(read_file(folder / c.project));
  project["project"]["work_dir"] = ".";
  if (project.contains("scale") && project["scale"].contains("start_date")) {
    project["scale"]["start_date"] = Json::array({2017, 6, 16, 0, 0});
    project["scale"]["end_date"] = Json::array({2017, 6, 16, 0, 0});
  }
  if (project.contains("calculation")) {
    // Correlated sampling, so that a run repeats its values; WRF's base scene has its own options.
    project["calculation"]["parameters"] = "-ab 1 -ad 256 -lw 1e-2 -u-";
    project["pref"]["parameters_dir"] = "-ab 1 -ad 256 -lw 1e-2 -u-";
  }
  for (Json& surface : project["surfaces"]) {
    if (surface["name"] == c.surface) surface["name"] = RENAMED;
    surface["grid"] = {{"name", "grid 4 m"}, {"type", 1}, {"edge", 1.0}, {"gap", 4.0}};
  }
  write_file(folder / c.project, project.dump(4));
}

// What a run gives for the renamed surface: its report values, or for ILL the picture's pixels
// (what follows its header, which names the files).
std::vector<double> run_values(const Case& c, const fs::path& top) {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  shrunk_copy(c, top / "project");
  karvo::core::RunOptions options;
  options.inherit_env = true;
  const karvo::core::RunResult run = karvo::core::run(
      {KARVO_CLI,
       {"run", (top / "project" / c.project).string(), "--radiance", radiance, "--tmp", (top / "run x").string()}},
      options);
  if (run.exit_codes.at(0) != 0) {
    ADD_FAILURE() << "exit code " << run.exit_codes.at(0) << "\n" << run.out << run.err.at(0);
    return {};
  }

  const fs::path tmp = top / "run x" / "tmp";
  for (const std::string& suffix : c.files) EXPECT_TRUE(fs::exists(tmp / (RENAMED + suffix))) << suffix;
  for (const auto& entry : fs::directory_iterator(tmp)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("radiance.")) << "a stand-in left: " << name;
    EXPECT_NE(name, RENAMED + "_sensors.tmp");
  }
  std::vector<double> values;
  if (std::string(c.code) == "ILL") {
    EXPECT_TRUE(fs::exists(tmp / "textures" / (RENAMED + ".gif")));
    const std::string picture = read_file(tmp / (RENAMED + "_report.hdr"));
    const std::size_t body = picture.find("\n\n");
    EXPECT_NE(body, std::string::npos);
    if (body != std::string::npos)
      for (std::size_t i = body; i < picture.size(); ++i) values.push_back(static_cast<unsigned char>(picture[i]));
    return values;
  }
  const auto report = number_rows(tmp / (RENAMED + "_report.txt"));
  EXPECT_FALSE(report.empty());
  for (const auto& row : report) {
    EXPECT_EQ(row.size(), 5u);
    if (row.size() != 5) continue;
    EXPECT_GE(row[4], c.low) << "sensor " << row[0];
    EXPECT_LE(row[4], c.high) << "sensor " << row[0];
    values.push_back(row[4]);
  }
  return values;
}

TEST(AnyFolderAndSurfaceName, EveryCodeGivesThePlainFoldersValuesWhateverTheFoldersLetters) {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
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
    const std::vector<double> plain = run_values(c, dir / "plain" / c.code);
    const std::vector<double> odd = run_values(c, dir / HOSTILE / c.code);
    EXPECT_FALSE(plain.empty());
    EXPECT_EQ(odd, plain) << "the values of the plain folders";
  }
  // No part of a folder name ran as a command, in any folder a program ran in.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    EXPECT_NE(entry.path().filename(), "X") << entry.path();
  EXPECT_FALSE(fs::exists("X"));
}

}  // namespace
