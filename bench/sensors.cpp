// The sensor step at scale: `generate_sensors` over 200 surfaces of 5000 sensors each at 8
// worker processes, with the sensor files written and the sensor cache off. Besides the
// sensors per second, it reports `x_write`: its time over the time, measured in the same run,
// that writing the same 400 files (their bytes already in memory) takes in one process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "karvo/gensensors/sensors_generation/sensors_generation.hpp"
#include "karvo/utils/ctx.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::utils::Ctx;

namespace {

constexpr int kSurfaces = 200;
constexpr int kWorkers = 8;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

Json corner(double x, double y, double z) { return {std::llround(x * 1e6), std::llround(y * 1e6), std::llround(z * 1e6)}; }

// Walls of 10 m x 5 m side by side, each with a regular grid of 100 x 50 sensors 0.1 m apart.
Json wall_records() {
  Json list = Json::array();
  for (int k = 0; k < kSurfaces; ++k) {
    const double x0 = 12.0 * k;
    list.push_back({{"name", "wall " + std::to_string(k)},
                    {"id", k},
                    {"grid", {{"name", "grid"}, {"type", 1}, {"edge", 0.05}, {"gap", 0.1}}},
                    {"outer", {corner(x0, 0, 0), corner(x0 + 10, 0, 0), corner(x0 + 10, 0, 5), corner(x0, 0, 5)}},
                    {"holes", Json::array()}});
  }
  return list;
}

struct Run {
  Run() {
    dir = fs::temp_directory_path() / "karvo-bench-sensors";
    fs::remove_all(dir);
    fs::create_directories(dir);
    base = Json{{"prefered_tmp", (dir / "top").string()},
                {"values_to_calculate", "DF"},
                {"pref", {{"num_threads", kWorkers}}},
                {"caching_sensors", false},
                {"caching_sensors_ok", false}};
  }
  ~Run() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  Json base;
};

// The files of the sensor records, read back: (name, bytes).
std::vector<std::pair<std::string, std::string>> sensor_files(const Ctx& ctx) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const Json& record : ctx.surfaces()) {
    for (const char* key : {"sensor_file", "sensor_file_json"}) {
      const std::string name = record[key];
      std::ifstream in(fs::path(ctx.tmp()) / name, std::ios::binary);
      files.emplace_back(name, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
  }
  return files;
}

double write_seconds(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& files) {
  fs::create_directories(folder);
  const auto t0 = std::chrono::steady_clock::now();
  for (const auto& [name, bytes] : files) {
    std::ofstream out(folder / name, std::ios::out | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  return seconds_since(t0);
}

void BM_GenerateSensors(benchmark::State& state) {
  Run run;
  const Json surfaces = wall_records();
  double generate = 0.0;
  double write = 0.0;
  std::int64_t sensors = 0;
  for (auto _ : state) {
    Ctx ctx(run.base);
    ctx.info_clear();
    ctx.set_surfaces(surfaces);
    const auto t0 = std::chrono::steady_clock::now();
    karvo::gensensors::generate_sensors(ctx);
    const double seconds = seconds_since(t0);
    state.SetIterationTime(seconds);
    generate += seconds;
    sensors = ctx.at("total_sensors").get<std::int64_t>();
    if (ctx.surfaces().size() != kSurfaces) state.SkipWithError("a surface got no sensor record");
    write += write_seconds(run.dir / "copy", sensor_files(ctx));
  }
  state.counters["sensors"] = static_cast<double>(sensors);
  state.counters["sensors_per_s"] = static_cast<double>(sensors) * static_cast<double>(state.iterations()) / generate;
  state.counters["x_write"] = generate / write;
}

BENCHMARK(BM_GenerateSensors)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
