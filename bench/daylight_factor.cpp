// The daylight-factor worker on one surface of 100 000 sensors with the cache on (a new entry
// each time: the octree fingerprint changes), against the bare pipe rtrace | rcalc through the
// runner over the same comment-free sensor file. The fake Radiance program answers rtrace and
// rcalc from prepared files; rcalc reads its whole input, as the real one does. Reported: the
// wall-clock seconds per surface of both and their ratio.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "benchkit.hpp"
#include "karvo/core/process.hpp"
#include "karvo/dizuruvi_davudurare/overcaster.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/misckit.hpp"

namespace fs = std::filesystem;
using karvo::bench::seconds_since;
using karvo::bench::write_text;
using karvo::core::Json;

namespace {

constexpr int kSensors = 100000;
constexpr const char* kParams = "-ab 5 -av 0 0 0 -ad 1024 -as 512 -aa 0.1 -lw 2e-3";

// A scratch folder with the fake Radiance, a surface of 100 000 sensors and the prepared answers.
struct Scene {
  Scene() {
    ctx = karvo::utils::Ctx(Json{{"prefered_tmp", (root / "top").string()},
                   {"env_raybin", (root / "bin").string()},
                   {"env_raylib", (root / "lib").string()},
                   {"illum_param", kParams},
                   {"octree_print", "octree-0"},
                   {"project", {{"sky", {{"diffuse_horizontal_illuminance", 10000}}}}},
                   {"pref", {{"caching_nb", 1}}}});
    tmp = ctx.tmp();
    fs::create_directories(tmp);
    karvo::utils::set_cache_index(ctx);

    std::string sensors = "# floor of 100000 sensors\n# sensors 100000\n", rtrace, rcalc;
    for (int i = 0; i < kSensors; ++i) {
      const double x = 0.5 * (i % 400), y = 0.5 * (i / 400);
      sensors += fmt::format("{:.6f} {:.6f} 0.800000 0.000000 0.000000 1.000000\n", x, y);
      rtrace += fmt::format("{:e}\t{:e}\t{:e}\t{:e}\t{:e}\t{:e}\t\n", x, y, 0.80011, 55.8, 55.8, 55.8);
      rcalc += fmt::format("{}\t{}\t0.80011\t0.998{}\n", x, y, i % 1000);
    }
    write_text(tmp / "floor_sensors.pts", sensors);
    write_text(root / "rtrace.txt", rtrace);
    write_text(root / "rcalc.txt", rcalc);
    write_text(root / "bin" / "fake_radiance_script.json",
               Json{{"rtrace", {{"default", {{"stdout_file", (root / "rtrace.txt").string()}, {"read_stdin", false}}}}},
                    {"rcalc", {{"default", {{"stdout_file", (root / "rcalc.txt").string()}}}}}}
                   .dump());
  }
  ~Scene() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path root = karvo::bench::scratch_radiance({"rtrace", "rcalc"});
  fs::path tmp;
  karvo::utils::Ctx ctx;
  Json item = {{"surface_name", "floor"}, {"sensor_file", "floor_sensors.pts"}, {"num_of_sensors", kSensors}};
};

// The pipe alone, through the runner, over the comment-free copy the worker wrote.
void bare_pipe(Scene& scene) {
  namespace oc = karvo::dizuruvi_davudurare::overcaster;
  const std::string bin = (scene.root / "bin").string();
  karvo::core::RunOptions options;
  options.env = karvo::utils::process_environment(scene.ctx);
  options.input = karvo::core::InputFile{scene.tmp / "floor_sensors.tmp"};
  const karvo::core::RunResult result = karvo::core::run_pipeline(
      {oc::rtrace_command(bin, kParams, (scene.tmp / "floor_ambient.amb").string(),
                          (scene.tmp / karvo::plugin::OCTREE).string()),
       oc::rcalc_command(bin, 10000)},
      options);
  benchmark::DoNotOptimize(result.out.data());
}

void BM_DaylightFactorWorker(benchmark::State& state) {
  if (karvo::bench::skipped_without_fake(state)) return;
  Scene scene;
  double worker = 0, pipe = 0;
  int run = 0;
  for (auto _ : state) {
    karvo::utils::Ctx copy = scene.ctx;
    copy["octree_print"] = "octree-" + std::to_string(++run);  // a cache miss each time
    karvo::utils::Report report;
    auto start = karvo::bench::Clock::now();
    report = karvo::dizuruvi_davudurare::overcaster::calculate_surface(copy, scene.item);
    const double one = seconds_since(start);
    if (report.error || !report.value.contains("survey_print")) {
      state.SkipWithError("the worker failed; see its log");
      break;
    }
    start = karvo::bench::Clock::now();
    bare_pipe(scene);
    pipe += seconds_since(start);
    worker += one;
    state.SetIterationTime(one);
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  state.counters["sensors"] = kSensors;
  state.counters["worker_s_per_surface"] = worker / n;
  state.counters["pipe_s_per_surface"] = pipe / n;
  state.counters["ratio_to_pipe"] = worker / pipe;
}
BENCHMARK(BM_DaylightFactorWorker)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
