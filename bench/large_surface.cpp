// `karvo run` of the large site of tests/fixtures/large_site, as a user runs it: 10 000 sensors
// (a 100 m x 100 m ground at 1 m, a 3 m wall across its middle), sun exposure over one day on
// 4 worker processes, with the real Radiance programs, a new top temporary folder per
// iteration (so no result cache). Timed: the whole run; besides, the largest resident memory
// of karvo and of every process it waited for. In an optimised build the run takes 2 to 4 s;
// above 15 s the label says so: the texture's radial basis of 10 000 sensors (about 47 s) or
// something as slow has come back. The test tests/apps/radiance_large_surface.cpp checks the
// results and the memory.
//
// KARVO_RADIANCE names the Radiance installation (the folder holding bin/rtrace and lib).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchkit.hpp"
#include "tests/support/measured_run.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double EXPECTED_MOST_SECONDS = 15.0;

void BM_LargeSurfaceRun(benchmark::State& state) {
  const char* radiance = karvo::bench::radiance_or_skip(state);
  if (radiance == nullptr) return;
  const fs::path project = fs::path(KARVO_BENCH_FIXTURES) / "large_site" / "project.json";
  std::string pattern = (fs::temp_directory_path() / "karvo-bench-large-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    state.SkipWithError("cannot create a scratch folder");
    return;
  }
  const fs::path root = pattern;
  double total = 0, slowest = 0, peak = 0;
  int iteration = 0;
  for (auto _ : state) {
    const fs::path top = root / fmt::format("run-{}", ++iteration);
    const karvo::testing::MeasuredRun run = karvo::testing::run_measured(
        KARVO_CLI,
        {"run", project.string(), "--radiance", radiance, "--tmp", top.string(), "--threads", "4", "--quiet"}, root);
    if (run.exit_code != 0) {
      state.SkipWithError(
          fmt::format("karvo run ended with {}; see {}", run.exit_code, (root / "stderr.txt").string()).c_str());
      break;
    }
    std::error_code ec;
    fs::remove_all(top, ec);
    state.SetIterationTime(run.seconds);
    total += run.seconds;
    slowest = std::max(slowest, run.seconds);
    peak = std::max(peak, run.peak_mib);
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0 && total > 0) {
    state.counters["sensors"] = 10000;
    state.counters["run_s"] = total / n;
    state.counters["slowest_s"] = slowest;
    state.counters["peak_mib"] = peak;
    if (total / n > EXPECTED_MOST_SECONDS)
      state.SetLabel(fmt::format("slower than the expected {} s", EXPECTED_MOST_SECONDS));
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_LargeSurfaceRun)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
