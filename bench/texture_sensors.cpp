// The texture step against the sensor count: create_image on a square surface with a sensor
// per square metre (jittered), 1 000, 5 000, 10 000 and 40 000 sensors, default settings
// (algorithm rbf, px_meter 20, no smoothing). `BM_TextureStep` keeps the default sensor limit
// of the radial basis, above which the step takes the linear fall-back; `BM_RadialBasisStep`
// lifts the limit, so that it shows what the radial basis alone would cost (up to its matrix
// budget). Each step runs in a child process of its own: its wall time, its peak resident
// memory (getrusage in the child), the memory it already held at the fork, and whether the
// radial basis made the texture.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "benchkit.hpp"
#include "karvo/genimages/huemap.hpp"
#include "karvo/utils/misckit.hpp"

namespace {

namespace fs = std::filesystem;
using karvo::bench::Clock;
using karvo::bench::seconds_since;
using karvo::core::Json;
using namespace karvo::genimages;

// A surface of `count` sensors in its own folder, its report text stored with its record.
struct Surface {
  fs::path dir;
  Surface(int count, const Json& pref)
      : dir(fs::temp_directory_path() / ("karvo-bench-texture-sensors-" + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir / "textures");
    const int side = static_cast<int>(std::ceil(std::sqrt(count)));
    std::ofstream report(dir / "site_report.txt");
    report << "#surface_name site\n#coord 4\n#0 0 0\n#" << side << " 0 0\n#" << side << " " << side << " 0\n#0 " << side
           << " 0\n#normal 0 0 1\n#values_type hours\n";
    report.precision(17);
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> jitter(-0.2, 0.2);
    for (int k = 0; k < count; ++k) {
      const double x = 0.5 + k % side + jitter(random), y = 0.5 + k / side + jitter(random);
      report << k << " " << x << " " << y << " 0 " << 8 + 6 * std::sin(x / 9) * std::cos(y / 13) << "\n";
    }
    report.close();
    Probeset().parse_dump((dir / "site_report.txt").string());
    Json palette = Json::array();
    for (int g = 0; g < 256; ++g) palette.insert(palette.end(), {g, 255 - g, (g * 7) % 256});
    ctx_json = Json{{"tmp_dir", dir.string()},   {"env_raybin", "/nonexistent"},
                    {"palette", Json::object()}, {"project", {{"interval", {{"maxi", 14}, {"mini", 0}}}}},
                    {"pil_palette", palette},    {"px_meter", 20},
                    {"smoothing", {1, 1, 1}},    {"pref", pref},
                    {"_tag_info", false}};
  }
  ~Surface() { fs::remove_all(dir); }
  Json ctx_json;
};

struct StepRun {
  double seconds = 0;
  long peak_kib = 0;
  bool texture = false, radial_basis = false;
};

// create_image in a child process.
StepRun run_step(const Surface& surface) {
  return karvo::bench::run_in_child<StepRun>([&] {
    const karvo::utils::Ctx ctx = karvo::utils::Ctx::restore(surface.ctx_json);
    karvo::utils::Report report;
    report.value = Json{{"surface_name", "site"}, {"report", "site_report.txt"}};
    const auto start = Clock::now();
    Huemap(ctx, report).create_image();
    StepRun run;
    run.seconds = seconds_since(start);
    run.texture = report.value.contains("texture");
    run.radial_basis = std::none_of(report.infos.begin(), report.infos.end(), [](const std::string& line) {
      return line.find("RBF not possible") != std::string::npos;
    });
    run.peak_kib = karvo::bench::peak_kib();
    return run;
  });
}

void measure(benchmark::State& state, const Json& pref) {
  const Surface surface(static_cast<int>(state.range(0)), pref);
  const double held_mib = karvo::utils::memory_usage();
  for (auto _ : state) {
    const StepRun run = run_step(surface);
    if (!run.texture) {
      state.SkipWithError("no texture made");
      return;
    }
    state.SetIterationTime(run.seconds);
    state.counters["peak_MiB"] = static_cast<double>(run.peak_kib) / 1024.0;
    state.counters["radial_basis"] = run.radial_basis ? 1 : 0;
  }
  state.counters["held_at_fork_MiB"] = held_mib;
}

void BM_TextureStep(benchmark::State& state) { measure(state, Json::object()); }
void BM_RadialBasisStep(benchmark::State& state) { measure(state, Json{{"rbf_max_sensors", 1000000}}); }

BENCHMARK(BM_TextureStep)
    ->ArgsProduct({{1000, 5000, 10000, 40000}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(BM_RadialBasisStep)
    ->ArgsProduct({{1000, 2000, 3000, 4000, 5000, 10000}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
