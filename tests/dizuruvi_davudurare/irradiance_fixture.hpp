// The setting of the irradiance workers' tests (yearflux, trimrate) against the fake Radiance:
// a context whose working folder holds the recorded scene's three upward sensors, the total
// radiance sky matrix of three time steps and the weather record of those steps; answers
// scripted from the recorded real ones; and readers of the report, the cache and the calls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "karvo/plugin/constants.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/climafile.hpp"
#include "karvo/utils/ctx.hpp"
#include "karvo/utils/fanout.hpp"
#include "support/fake_radiance.hpp"
#include "support/tempdir.hpp"

namespace karvo::dizuruvi_davudurare {

namespace fs = std::filesystem;
using core::Json;
using testing::FakeRadiance;
using testing::fixture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using utils::Ctx;
using utils::Report;
using utils::WLine;

// The three upward sensors of the recorded daylight coefficients: open, just north of the
// wall, and farther north.
inline constexpr const char* RECORDED_SENSORS =
    "# facade\n"
    "# three sensors\n"
    "0 -20 0.8 0 0 1\n"
    "0 5.5 0.8 0 0 1\n"
    "0 6.5 0.8 0 0 1\n";

// A Radiance matrix header and `rows` rows of `columns` RGB triples, as rfluxmtx and gendaymtx
// write them.
inline std::string radiance_matrix(int rows, int columns, const std::string& triple = "1.0e-02\t1.0e-02\t1.0e-02\t") {
  std::string text = "#?RADIANCE\nNROWS=" + std::to_string(rows) + "\nNCOLS=" + std::to_string(columns) +
                     "\nNCOMP=3\nFORMAT=ascii\n\n";
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) text += triple;
    text += "\n";
  }
  return text;
}

// rmtxop as the chains call it, twice per hourly matrix: the first call of each pair answers a
// product of `sensors` rows over `steps` time steps (it is checked whole before the second
// reads it), the second passes its input on.
inline void answer_rmtxop(FakeRadiance& programs, int sensors, int steps) {
  programs.on("rmtxop").any_call().echo();
  for (int call = 0; call < 32; call += 2)
    programs.on("rmtxop").call(call).stdout_text(radiance_matrix(sensors, steps));
}

class IrradianceWorker : public ::testing::Test {
 protected:
  IrradianceWorker() {
    ctx = Ctx(Json{{"prefered_tmp", (dir / "top").string()},
                   {"env_raybin", fake.bin().string()},
                   {"env_raylib", fake.lib().string()},
                   {"octree_print", "octree-1"},
                   {"sky_matrix_file_print", "sky-1"},
                   {"wrf_base_octree_print", "base-1"},
                   {"wdata_print", "weather-1"},
                   {"sky", "sky_receiver.rad"},
                   {"calculation", {{"parameters", "-ab 2 -ad 512"}}},
                   {"pref", Json::object()}});
    fs::create_directories(ctx.tmp());
    utils::set_cache_index(ctx);
    write_file(in_tmp("facade_sensors.pts"), RECORDED_SENSORS);
    write_file(in_tmp("sky_receiver.rad"), read_file(fixture("radiance/sky_receiver.rad")));
    write_file(in_tmp(plugin::SKY_MATRIX), read_file(fixture("radiance/sky_matrix_total/stdout")));
    weather({WLine(6, 21, 10.5, 650, 180), WLine(6, 21, 12.5, 800, 150), WLine(6, 21, 14.5, 300, 250)});
  }

  std::string in_tmp(const std::string& name) const { return (fs::path(ctx.tmp()) / name).string(); }

  void weather(const std::vector<WLine>& rows) {
    utils::Weather record;
    record.latitude = 49.52;
    record.longitude = -8.55;
    record.tz = 1;
    record.lines = rows;
    record.dump_full_climate(in_tmp(plugin::WEAPK));
  }

  void caching() { ctx["pref"]["caching_nb"] = 1; }

  // Every call answered as the recorded programs answered: the scene's coefficients, rmtxop
  // passing its input on, rcollate's irradiance of the scene.
  static void answer_recorded(FakeRadiance& programs) {
    programs.answer_from_fixture("rfluxmtx", fixture("radiance/dc_rfluxmtx"));
    answer_rmtxop(programs, 3, 3);
    programs.answer_from_fixture("rcollate", fixture("radiance/watt_rcollate"));
  }
  void answer_recorded() { answer_recorded(fake); }

  // An empty result cache, the run index registered again.
  void fresh_cache() {
    fs::remove_all(dir / "top" / "cache");
    utils::set_cache_index(ctx);
  }

  // The worker on a fresh copy of the context, as the pool gives it.
  template <class Worker>
  Report run(Worker worker) const {
    Ctx copy = ctx;
    return worker(copy, item);
  }

  // Result entries on disk under a top folder, their names; the index files and lock files left out.
  std::vector<std::string> entries(const std::string& top = "top") const {
    std::vector<std::string> names;
    const fs::path cache = dir / top / "cache";
    if (!fs::exists(cache)) return names;
    const std::string run_index = fs::path(ctx.at("cache_idx").get<std::string>()).filename().string();
    for (const auto& e : fs::recursive_directory_iterator(cache)) {
      const std::string name = e.path().filename().string();
      if (e.is_regular_file() && name.size() == 64 && name != utils::CACHE_FILE && name != run_index)
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::size_t program_calls() const { return fake.journal().size(); }

  static std::vector<std::string> lines_with(const Report& report, const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string& line : report.infos)
      if (line.find(text) != std::string::npos) lines.push_back(line);
    return lines;
  }
  static bool logged(const Report& report, const std::string& text) { return !lines_with(report, text).empty(); }

  // The time lines' first words, in order; each line must be "<words><seconds>.dd sec".
  static std::vector<std::string> time_lines(const Report& report) {
    static const std::regex form("(.* calculation time )[0-9]+\\.[0-9]{2} sec");
    std::vector<std::string> words;
    std::smatch match;
    for (const std::string& line : report.infos) {
      if (line.find("calculation time") == std::string::npos) continue;
      EXPECT_TRUE(std::regex_match(line, match, form)) << line;
      words.push_back(match[1]);
    }
    return words;
  }

  TempDir dir;
  FakeRadiance fake;
  Ctx ctx;
  Json item = {{"surface_name", "facade"}, {"sensor_file", "facade_sensors.pts"}, {"num_of_sensors", 3}};
};

}  // namespace karvo::dizuruvi_davudurare
