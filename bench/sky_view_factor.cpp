// The sky-view-factor run `svf` over 16 surfaces of 125 sensors (2 000 in all) at 8 worker
// processes, the fake Radiance answering every stage of the pipeline from the recorded svf_*
// answers; against as many bare five-program pipelines through core::run_pipeline, 8 at a
// time, of the same fake programs, and of a program that exits at once (/bin/true). Reports
// sensors (pipelines) per second of each and the ratios.
//
// The fake program is KARVO_FAKE_RADIANCE, else tests/fake_radiance of the same build tree.
// Run it from a release build: the sanitizers of a debug build slow the engine's side only.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/benchkit.hpp"
#include "karvo/core/process.hpp"
#include "karvo/dizuruvi_davudurare/domeview.hpp"
#include "karvo/utils/caching.hpp"

namespace karvo::bench {
namespace {

using core::Json;
using utils::Ctx;

constexpr int kSurfaces = 16;
constexpr int kSensorsPerSurface = 125;
constexpr int kSensors = kSurfaces * kSensorsPerSurface;
constexpr int kProcesses = 8;
const std::vector<std::string> kStages = {"rpict", "pcomb", "pvalue", "total", "rcalc"};

// A scratch folder with the fake Radiance answering from the recorded pipeline, a scene file
// and the sensor files of the surfaces.
struct Scene {
  Scene() {
    root = scratch_radiance({"rpict", "pcomb", "pvalue", "total", "rcalc", "oconv"});
    Json script = Json::object();
    for (const std::string& stage : kStages)
      script[stage] = {{"default", {{"stdout_file", fs::path(KARVO_BENCH_FIXTURES) / "radiance" / ("svf_" + stage) /
                                                        "stdout"}}}};
    script["oconv"] = {{"default", {{"stdout", "octree\n"}}}};
    write_text(root / "bin" / "fake_radiance_script.json", script.dump());
    write_text(root / "scene.rad", "void plastic grey 0 0 5 .5 .5 .5 0 0\n");

    ctx = Ctx(Json{{"prefered_tmp", (root / "top").string()},
                   {"env_raybin", (root / "bin").string()},
                   {"env_raylib", (root / "lib").string()},
                   {"long_name", "Sky view factor"},
                   {"project", {{"scene_files", Json::array({(root / "scene.rad").string()})}}},
                   {"pref", {{"num_threads", kProcesses}, {"caching_nb", 0}}}});
    fs::create_directories(ctx.tmp());
    Json surfaces = Json::array();
    for (int s = 0; s < kSurfaces; ++s) {
      const std::string name = fmt::format("roof{}", s);
      std::string sensors = "# " + name + "\n";
      for (int i = 0; i < kSensorsPerSurface; ++i) sensors += fmt::format("{:.2f} {}.00 0.001 0 0 1\n", 0.5 * i, s);
      write_text(fs::path(ctx.tmp()) / (name + "_sensors.pts"), sensors);
      surfaces.push_back({{"surface_name", name}, {"sensor_file", name + "_sensors.pts"}, {"num_of_sensors", kSensorsPerSurface}});
    }
    ctx.set_surfaces(surfaces);
  }
  ~Scene() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path root;
  Ctx ctx;
};

// kSensors pipelines of `commands`, kProcesses at a time (one forked process per share).
double bare_pipelines(const std::vector<karvo::core::Command>& commands, const karvo::core::Environment& env) {
  const auto start = Clock::now();
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      karvo::core::RunOptions options;
      options.env = env;
      int failed = 0;
      for (int i = p; i < kSensors; i += kProcesses) failed += karvo::core::run_pipeline(commands, options).out.empty();
      _exit(failed == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) waitpid(pid, nullptr, 0);
  return seconds_since(start);
}

void BM_SkyViewFactor(benchmark::State& state) {
  if (skipped_without_fake(state)) return;
  double svf_seconds = 0, fake_seconds = 0, trivial_seconds = 0;
  for (auto _ : state) {
    Scene scene;
    Ctx ctx = scene.ctx;
    const auto start = Clock::now();
    karvo::dizuruvi_davudurare::domeview::svf(ctx);
    const double one = seconds_since(start);
    svf_seconds += one;
    state.SetIterationTime(one);

    karvo::dizuruvi_davudurare::domeview::PipelineSettings settings{
        .raybin = (scene.root / "bin").string(),
        .rpict_options = {"-w"},
        .resolution = "200",
        .view_file = (scene.root / "view.vf").string(),
        .octree = (scene.root / "scene.oct").string(),
        .opt_pc = karvo::dizuruvi_davudurare::domeview::opt_pc({0, 0, 1})};
    const karvo::core::Environment env = {{"PATH", (scene.root / "bin").string()}};
    fake_seconds += bare_pipelines(karvo::dizuruvi_davudurare::domeview::pipeline_commands(settings), env);
    std::vector<karvo::core::Command> trivial(kStages.size(), karvo::core::Command{"/bin/true", {}});
    trivial_seconds += bare_pipelines(trivial, env);
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  state.counters["svf_sensors_per_s"] = kSensors * n / svf_seconds;
  state.counters["fake_pipelines_per_s"] = kSensors * n / fake_seconds;
  state.counters["trivial_pipelines_per_s"] = kSensors * n / trivial_seconds;
  state.counters["ratio_to_fake"] = svf_seconds / fake_seconds;
  state.counters["ratio_to_trivial"] = svf_seconds / trivial_seconds;
}
BENCHMARK(BM_SkyViewFactor)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace karvo::bench

BENCHMARK_MAIN();
