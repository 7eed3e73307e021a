// A whole sun-exposure run with the real Radiance programs against its rtrace alone: how much
// of the run is the engine's own work. The scene is four blocks around a 40 m x 45 m courtyard;
// its ground (1 m grid) and the south face of the north block (0.5 m grid) are the analysis
// surfaces, about 1 800 sensors each; the weather is a whole year of hourly moments of the
// Mannheim EPW. The context is prepared as `karvo run` prepares it (project file, launcher
// defaults with one worker, so the result cache is on; project loading; a cache cleaned and
// registered; the sensor step), in a new top temporary folder for every iteration, so that
// the cache holds no sun-exposure entry and rtrace traces every ray. Timed: `se` (weather,
// sun sky, octree, the pool of one worker). Beside it, the same rtrace command line over each
// surface's ray file that the run left behind, with the run's child environment, summed over
// the surfaces. Overhead = (run wall - rtrace alone) / run wall, of the means. The speed of a
// shared machine drifts by more than the overhead from one minute to the next, so each run is
// also set against the mean of the rtrace alone just before it and just after it (the median
// of those figures is printed), and the fastest run against the fastest rtrace alone.
//
// KARVO_RADIANCE names the Radiance installation (the folder holding bin/rtrace and lib).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/benchkit.hpp"
#include "karvo/core/process.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/dizuruvi_davudurare/framework.hpp"
#include "karvo/dizuruvi_davudurare/readsetup.hpp"
#include "karvo/dizuruvi_davudurare/shadowclock.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/misckit.hpp"
#include "karvo/utils/status.hpp"

namespace {

namespace fs = std::filesystem;
using karvo::bench::Clock;
using karvo::bench::seconds_since;
using karvo::bench::write_text;
using karvo::core::Json;
using karvo::utils::Ctx;

// A block from (x0, y0, 0) to (x1, y1, height), metres; y points north.
struct Block {
  const char* name;
  double x0, y0, x1, y1, height;
};

const std::vector<Block> BLOCKS = {
    {"north", 0, 47, 40, 57, 18},
    {"south", 0, -12, 40, -2, 10},
    {"west", -14, 0, -2, 45, 14},
    {"east", 42, 0, 54, 45, 8},
};

// The six faces of a block as Radiance polygons, corners counter-clockwise seen from outside.
std::string block_polygons(const Block& b) {
  using Corner = std::array<double, 3>;
  const double h = b.height;
  const std::vector<std::pair<const char*, std::array<Corner, 4>>> faces = {
      {"bottom", {{{b.x0, b.y0, 0}, {b.x0, b.y1, 0}, {b.x1, b.y1, 0}, {b.x1, b.y0, 0}}}},
      {"top", {{{b.x0, b.y0, h}, {b.x1, b.y0, h}, {b.x1, b.y1, h}, {b.x0, b.y1, h}}}},
      {"south", {{{b.x0, b.y0, 0}, {b.x1, b.y0, 0}, {b.x1, b.y0, h}, {b.x0, b.y0, h}}}},
      {"north", {{{b.x1, b.y1, 0}, {b.x0, b.y1, 0}, {b.x0, b.y1, h}, {b.x1, b.y1, h}}}},
      {"west", {{{b.x0, b.y1, 0}, {b.x0, b.y0, 0}, {b.x0, b.y0, h}, {b.x0, b.y1, h}}}},
      {"east", {{{b.x1, b.y0, 0}, {b.x1, b.y1, 0}, {b.x1, b.y1, h}, {b.x1, b.y0, h}}}},
  };
  std::string text;
  for (const auto& [side, corners] : faces) {
    text += fmt::format("wall_grey polygon {}_block_{}\n0\n0\n12\n", b.name, side);
    for (const Corner& c : corners) text += fmt::format("    {} {} {}\n", c[0], c[1], c[2]);
    text += "\n";
  }
  return text;
}

// A corner in the project's integer micrometres.
Json corner(double x, double y, double z) {
  const auto um = [](double metres) { return static_cast<std::int64_t>(metres * 1e6); };
  return Json::array({um(x), um(y), um(z)});
}

Json surface(const char* name, int id, Json outer, double gap) {
  return Json{{"name", name},
              {"id", id},
              {"outer", std::move(outer)},
              {"holes", Json::array()},
              {"grid", {{"name", fmt::format("grid {} m", gap)}, {"type", 1}, {"edge", gap / 2}, {"gap", gap}}}};
}

// The project of the benchmark: code SE over the year, no preferences of its own.
Json project_description() {
  const fs::path epw = fs::path(KARVO_BENCH_FIXTURES) / "weather" / "mannheim.epw";
  Json surfaces = Json::array();
  surfaces.push_back(surface("courtyard_ground", 1,
                             Json::array({corner(0, 0, 0), corner(40, 0, 0), corner(40, 45, 0), corner(0, 45, 0)}),
                             1.0));
  // Its normal points south, into the courtyard.
  surfaces.push_back(surface("north_facade", 2,
                             Json::array({corner(5, 47, 0), corner(35, 47, 0), corner(35, 47, 15), corner(5, 47, 15)}),
                             0.5));
  return Json{{"calculation_code", "SE"},
              {"north_angle", 0.0},
              {"project",
               {{"location", "Mannheim"},
                {"latitude", 49.52},
                {"longitude", 8.55},
                {"tz", 60},
                {"weather_file", epw.string()},
                {"scene_files", Json::array({"materials.rad", "blocks.rad", "ground.rad"})}}},
              {"scale", {{"season", "year"}, {"calc_type", "hours"}}},
              {"palette", Json::object()},
              {"calculation", Json::object()},
              {"surfaces", std::move(surfaces)}};
}

// A scratch folder holding the project file and its scene files.
struct Project {
  Project() {
    std::string pattern = (fs::temp_directory_path() / "karvo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder");
    root = pattern;
    write_text(
        root / "materials.rad",
        "void plastic wall_grey\n0\n0\n5 0.5 0.5 0.5 0 0\n\nvoid plastic ground_grey\n0\n0\n5 0.2 0.2 0.2 0 0\n");
    std::string blocks;
    for (const Block& block : BLOCKS) blocks += block_polygons(block);
    write_text(root / "blocks.rad", blocks);
    write_text(root / "ground.rad",
               "ground_grey polygon site_ground\n0\n0\n12\n    -60 -60 -0.01\n    100 -60 -0.01\n"
               "    100 100 -0.01\n    -60 100 -0.01\n");
    file = root / "project.json";
    write_text(file, project_description().dump(2));
  }
  ~Project() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path root;
  fs::path file;
};

// The context of `karvo run PROJECT --threads 1 --tmp TOP` up to the calculation entry: project
// loading, the cache cleaned and the run registered in its index.
Ctx prepared_context(const fs::path& project_file, const std::string& radiance, const fs::path& top) {
  namespace kl = karvo::launcher;
  kl::LaunchOptions options;
  options.project_file = project_file.string();
  options.threads = 1;
  options.tmp = top.string();
  options.radiance = radiance;
  const kl::ProjectFile project = kl::read_project_file(options.project_file);
  const kl::RadianceInstall install = kl::find_radiance(options.radiance, "", "");
  Ctx ctx(kl::context_dict(project, options, install));
  ctx["status_file"] = (fs::path(ctx.top_tmp()) / kl::STATUS_FILE).string();
  karvo::utils::Status(ctx.at("status_file").get<std::string>()).start(Json{{"status", "started"}});
  karvo::dizuruvi_davudurare::readsetup(ctx);
  karvo::utils::clean_cache(ctx);
  karvo::utils::set_cache_index(ctx);
  return ctx;
}

struct SurfaceRun {
  std::string name;
  std::size_t sensors = 0;
  std::size_t rays = 0;
  double rtrace_alone = 0;  // seconds
};

// The run's rtrace command line over the surface's ray file, into a file of its own. Throws
// when rtrace fails or answers fewer lines than there are rays.
SurfaceRun rtrace_alone(const Ctx& ctx, const Json& record, const fs::path& out_folder) {
  SurfaceRun one;
  one.name = record.at("surface_name").get<std::string>();
  one.sensors = static_cast<std::size_t>(record.at("num_of_sensors").get<std::int64_t>());
  const fs::path rays = fs::path(ctx.tmp()) / (one.name + "_sensors_long.txt");
  const fs::path answers = out_folder / (one.name + "_alone.txt");
  one.rays = karvo::core::count_lines(rays.string());
  const karvo::core::Command command{(fs::path(ctx.raybin()) / "rtrace").string(),
                                     {"-ab", "0", "-w", "-h", (fs::path(ctx.tmp()) / karvo::plugin::OCTREE).string()}};
  karvo::core::RunOptions options;
  options.env = karvo::utils::process_environment(ctx);
  options.input = karvo::core::InputFile{rays};
  options.output = karvo::core::OutputFile{answers};
  const auto start = Clock::now();
  const karvo::core::RunResult result = karvo::core::run(command, options);
  one.rtrace_alone = seconds_since(start);
  const std::size_t lines = karvo::core::count_lines(answers.string());
  if (!result.ok() || lines != one.rays) {
    throw std::runtime_error(fmt::format("{} failed for {}: exit code {}, {} answers to {} rays: {}",
                                         karvo::core::command_line(command), one.name, result.exit_codes.at(0), lines,
                                         one.rays, result.err.at(0)));
  }
  fs::remove(answers);
  return one;
}

void BM_SunExposureRealRun(benchmark::State& state) {
  const char* radiance = karvo::bench::radiance_or_skip(state);
  if (radiance == nullptr) return;
  const Project project;
  double run_total = 0, alone_total = 0;
  double run_fastest = 1e300, alone_fastest = 1e300;
  std::vector<double> runs, alones;
  std::vector<SurfaceRun> surfaces;
  int iteration = 0;
  for (auto _ : state) {
    const fs::path top = project.root / fmt::format("run-{}", ++iteration);
    double run_wall = 0, alone = 0;
    try {
      Ctx ctx = prepared_context(project.file, radiance, top);
      // The sensor step outside the clock, the entry in the work folder as the launcher has it.
      karvo::dizuruvi_davudurare::calcul_frame(ctx, [&](Ctx& c) {
        const auto start = Clock::now();
        karvo::dizuruvi_davudurare::se(c);
        run_wall = seconds_since(start);
      });
      surfaces.clear();
      for (const Json& record : ctx.surfaces()) {
        if (!record.contains("survey")) throw std::runtime_error("no survey for " + record.dump());
        surfaces.push_back(rtrace_alone(ctx, record, project.root));
        alone += surfaces.back().rtrace_alone;
      }
    } catch (const std::exception& e) {
      state.SkipWithError(fmt::format("the run failed: {}", e.what()).c_str());
      break;
    }
    std::error_code ec;
    fs::remove_all(top, ec);

    state.SetIterationTime(run_wall);
    run_total += run_wall;
    alone_total += alone;
    runs.push_back(run_wall);
    alones.push_back(alone);
    run_fastest = std::min(run_fastest, run_wall);
    alone_fastest = std::min(alone_fastest, alone);
    std::string per_surface;
    std::size_t rays = 0;
    for (const SurfaceRun& s : surfaces) {
      per_surface += fmt::format(", {} {} sensors {} rays rtrace {:.2f} s", s.name, s.sensors, s.rays, s.rtrace_alone);
      rays += s.rays;
    }
    fmt::print("iteration {}: run {:.2f} s, rtrace alone {:.2f} s, overhead {:.1f} %, {} rays{}\n", iteration, run_wall,
               alone, 100 * (run_wall - alone) / run_wall, rays, per_surface);
    std::fflush(stdout);
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0 || surfaces.empty()) return;
  std::size_t rays = 0;
  for (const SurfaceRun& s : surfaces) {
    rays += s.rays;
    state.counters["sensors_" + s.name] = static_cast<double>(s.sensors);
  }
  state.counters["rays"] = static_cast<double>(rays);
  state.counters["run_wall_s"] = run_total / n;
  state.counters["rtrace_alone_s"] = alone_total / n;
  state.counters["overhead"] = (run_total - alone_total) / run_total;
  state.counters["overhead_fastest"] = (run_fastest - alone_fastest) / run_fastest;
  fmt::print("fastest run {:.2f} s, fastest rtrace alone {:.2f} s: overhead {:.1f} %\n", run_fastest, alone_fastest,
             100 * (run_fastest - alone_fastest) / run_fastest);
  std::vector<double> between;  // run k against the rtrace alone before it (run k-1's) and after it
  for (std::size_t k = 1; k < runs.size(); ++k) {
    between.push_back((runs[k] - (alones[k - 1] + alones[k]) / 2) / runs[k]);
    fmt::print("run {} between its neighbours' rtrace alone: overhead {:.1f} %\n", k + 1, 100 * between.back());
  }
  if (!between.empty()) {
    std::sort(between.begin(), between.end());
    const double median = between.size() % 2 ? between[between.size() / 2]
                                             : (between[between.size() / 2 - 1] + between[between.size() / 2]) / 2;
    state.counters["overhead_between"] = median;
    fmt::print("median overhead against the neighbouring rtrace alone: {:.1f} %\n", 100 * median);
  }
}
BENCHMARK(BM_SunExposureRealRun)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
