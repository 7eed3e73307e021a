// The entries watt and wrf with the real scene and sky builders and the process pool, against
// the fake Radiance: the builders each calls (the sky matrix of total radiance, the base-scene
// octree of wrf), the surfaces handed out largest first and taken back in that order, the
// fingerprints removed after the pool, and a failing surface, which leaves them in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "karvo/dizuruvi_davudurare/trimrate.hpp"
#include "karvo/dizuruvi_davudurare/yearflux.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "support/fake_radiance.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::dizuruvi_davudurare {
namespace {

using testing::FakeRadiance;
using testing::fixture;
using testing::TempDir;
using testing::write_file;
using utils::Ctx;

// gendaymtx's answer for `steps` time steps: per patch one line per step, a blank line after.
std::string sky_matrix(int steps) {
  std::string text = "#?RADIANCE\nNROWS=146\nNCOLS=" + std::to_string(steps) + "\nNCOMP=3\nFORMAT=ascii\n\n";
  for (int patch = 0; patch < 146; ++patch) {
    for (int step = 0; step < steps; ++step) text += "45.5 47.1 52.3\n";
    text += "\n";
  }
  return text;
}

struct Entry {
  const char* name;
  std::function<void(Ctx&)> run;
  std::vector<std::string> prints;
  std::size_t octrees;
};

const std::vector<Entry>& entries() {
  static const std::vector<Entry> list = {
      {"watt", [](Ctx& c) { yearflux::watt(c); }, {"sky_matrix_file_print", "wdata_print", "octree_print"}, 1},
      {"wrf",
       [](Ctx& c) { trimrate::wrf(c); },
       {"sky_matrix_file_print", "wdata_print", "octree_print", "wrf_base_octree_print"},
       2},
  };
  return list;
}

class IrradianceRun : public ::testing::Test {
 protected:
  // Two morning hours of 16 June in Mannheim; surfaces of 10, 500 and 40 sensors whose sensor
  // files are not there, so that their workers skip them.
  IrradianceRun() {
    ctx = Ctx(Json{{"prefered_tmp", (dir / "top").string()},
                   {"env_raybin", fake.bin().string()},
                   {"env_raylib", fake.lib().string()},
                   {"long_name", "Solar irradiation"},
                   {"values_to_calculate", plugin::WAOCC},
                   {"project",
                    {{"latitude", 49.52},
                     {"longitude", 8.55},
                     {"tz", 60},
                     {"weather_file", fixture("weather/mannheim.epw").string()},
                     {"scene_files", Json::array({(dir / "scene.rad").string()})}}},
                   {"scale",
                    {{"start_date", {2017, 6, 16, 0, 0}},
                     {"actual_end_date", {2017, 6, 16, 0, 0}},
                     {"start_hour", {2017, 1, 1, 8, 0}},
                     {"actual_end_hour", {2017, 1, 1, 9, 59}},
                     {"time_step", 60}}},
                   {"calculation", {{"parameters", "-ab 1"}}},
                   {"pref", {{"num_threads", 2}, {"caching_nb", 0}}}});
    ctx.info_clear();
    fs::create_directories(ctx.tmp());
    write_file(dir / "scene.rad", "void plastic grey 0 0 5 .5 .5 .5 0 0\n");
    Json surfaces = Json::array();
    for (const auto& [name, count] :
         std::vector<std::pair<std::string, int>>{{"small", 10}, {"large", 500}, {"mid", 40}})
      surfaces.push_back({{"surface_name", name}, {"sensor_file", name + "_sensors.pts"}, {"num_of_sensors", count}});
    ctx.set_surfaces(surfaces);
    fake.on("gendaymtx").any_call().stdout_text(sky_matrix(2));
    fake.on("oconv").any_call().stdout_text("octree\n");
  }

  bool logged(const std::string& text) const {
    for (const auto& line : ctx.at("log_text"))
      if (line.get<std::string>().find(text) != std::string::npos) return true;
    return false;
  }

  TempDir dir;
  FakeRadiance fake;
  Ctx ctx;
};

TEST_F(IrradianceRun, SurfacesLargestFirstAndTheFingerprintsGone) {
  for (const Entry& entry : entries()) {
    FakeRadiance programs;
    Ctx run = ctx;
    run["env_raybin"] = programs.bin().string();
    programs.on("gendaymtx").any_call().stdout_text(sky_matrix(2));
    programs.on("oconv").any_call().stdout_text("octree\n");
    entry.run(run);

    std::vector<std::string> order;
    for (const Json& surface : run.surfaces()) order.push_back(surface["surface_name"]);
    EXPECT_EQ(order, (std::vector<std::string>{"large", "mid", "small"})) << entry.name;
    for (const std::string& key : entry.prints) EXPECT_FALSE(run.contains(key)) << entry.name << " " << key;
    EXPECT_TRUE(run.at("target_ok").is_null()) << entry.name;
    const Json log = run.at("log_text");
    EXPECT_NE(core::str(log).find("Calculate Solar irradiation irradiance for surfaces"), std::string::npos)
        << entry.name;

    // The sky matrix of total radiance; wrf's octree of no objects after the scene's.
    ASSERT_EQ(programs.calls("gendaymtx").size(), 1u) << entry.name;
    const std::vector<std::string> sky_args = programs.calls("gendaymtx")[0].args;
    EXPECT_NE(std::find(sky_args.begin(), sky_args.end(), "-O1"), sky_args.end()) << entry.name;
    const auto oconv = programs.calls("oconv");
    ASSERT_EQ(oconv.size(), entry.octrees) << entry.name;
    if (entry.octrees == 2) {
      EXPECT_EQ(oconv[1].args, std::vector<std::string>{"-"});
    }
  }
}

TEST_F(IrradianceRun, AFailingSurfaceLeavesTheFingerprints) {
  // Rows of unequal length fail the surface's worker.
  write_file(fs::path(ctx.tmp()) / "mid_sensors.pts", "0 0 0 0 0 1\n1 0 0 0 1\n");
  for (const Entry& entry : entries()) {
    Ctx run = ctx;
    std::string message;
    try {
      entry.run(run);
    } catch (const plugin::KarvoException& e) {
      message = e.what();
    }
    EXPECT_EQ(message, "Error in pool_function (calculate_surface), see log for trace.") << entry.name;
    for (const std::string& key : entry.prints) EXPECT_TRUE(run.contains(key)) << entry.name << " " << key;
    EXPECT_TRUE(run.at("target_ok").is_null()) << entry.name;
  }
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
