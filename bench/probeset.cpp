// The sensor list of a report of 100 000 sensors: parse_dump (reading the report text, the
// bounding rectangle and writing the record) against load_by_name (restoring the list from the
// record), both in one run on the same report. The goal: restoring at least 5 times faster.
// Both are timed on the wall clock and on this process's processor time, which a busy machine
// does not stretch.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "karvo/genimages/probeset.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSide = 400;  // 400 x 250 sensors
constexpr int kRows = 250;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double processor_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// A report text as the launcher writes it: the sensor file's header, then one row per sensor.
std::string report_text() {
  std::string text =
      "#coord 4\n#0.000000 0.000000 0.000000\n#400.000000 0.000000 0.000000\n#400.000000 250.000000 0.000000\n"
      "#0.000000 250.000000 0.000000\n#horiz_distance 1.000000\n#vert_distance 1.000000\n#normal 0.000 0.000 1.000\n"
      "#area 100000.000000\n#num_sensors 100000\n#surface_name ground\n#values_type sun exposure hours\n";
  for (int i = 0; i < kSide * kRows; ++i)
    fmt::format_to(std::back_inserter(text), "{} {} {} 0.001 {}\n", i, i % kSide + 0.5, i / kSide + 0.5, i % 97 * 0.75);
  return text;
}

void BM_ParseThenRestore(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("karvo_bench_probeset_{}", ::getpid());
  fs::create_directories(dir);
  const std::string report = (dir / "ground_report.txt").string();
  std::ofstream(report, std::ios::binary) << report_text();
  double parse = 0, restore = 0, parse_cpu = 0, restore_cpu = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    double cpu = processor_seconds();
    karvo::genimages::Probeset list;
    list.parse_dump(report);
    parse += seconds_since(start);
    parse_cpu += processor_seconds() - cpu;
    start = Clock::now();
    cpu = processor_seconds();
    std::optional<karvo::genimages::Probeset> restored = karvo::genimages::Probeset::load_by_name(report);
    restore += seconds_since(start);
    restore_cpu += processor_seconds() - cpu;
    if (!restored || restored->sensors_nb() != list.sensors_nb()) state.SkipWithError("the record does not restore");
    state.SetIterationTime(seconds_since(start));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["parse_ms"] = 1000 * parse / n;
  state.counters["restore_ms"] = 1000 * restore / n;
  state.counters["parse_per_restore"] = parse / restore;
  state.counters["parse_cpu_ms"] = 1000 * parse_cpu / n;
  state.counters["restore_cpu_ms"] = 1000 * restore_cpu / n;
  state.counters["cpu_parse_per_restore"] = parse_cpu / restore_cpu;
  fs::remove_all(dir);
}
BENCHMARK(BM_ParseThenRestore)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
