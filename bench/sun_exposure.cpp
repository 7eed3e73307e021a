// The sun-exposure worker's own work around rtrace (ray file, reading of the answers, survey and
// its zip) for 10 000 sensors x 300 sunlit moments, against only writing and reading the same
// bytes. The fake Radiance program answers rtrace from a prepared shading file. The worker's own
// work is the processor time (user and system) of this process while it runs, which leaves out
// the rtrace child; the same is taken of the plain writing and reading.
//
// The fake program is KARVO_FAKE_RADIANCE, else tests/fake_radiance of the same build tree.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/benchkit.hpp"
#include "karvo/core/process.hpp"
#include "karvo/dizuruvi_davudurare/shadowclock.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/climafile.hpp"
#include "karvo/utils/misckit.hpp"

namespace {

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::utils::Ctx;
using karvo::bench::Clock;
using karvo::bench::seconds_since;
using karvo::bench::write_text;

constexpr int kSide = 100;  // 100 x 100 sensors
constexpr std::size_t kChunk = std::size_t{1} << 20;

// Processor time of this process so far, user and system, in seconds.
double process_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall-clock and processor seconds of one call.
struct Timing {
  double wall = 0;
  double cpu = 0;
};
template <class F>
Timing timed(F&& body) {
  const auto start = Clock::now();
  const double cpu = process_seconds();
  body();
  return {seconds_since(start), process_seconds() - cpu};
}

// A scratch folder with the fake Radiance, a roof of 10 000 sensors, 300 midday moments of June
// and rtrace's prepared answer.
struct Scene {
  Scene() {
    root = karvo::bench::scratch_radiance({"rtrace"});
    ctx = Ctx(Json{{"prefered_tmp", (root / "top").string()},
                   {"env_raybin", (root / "bin").string()},
                   {"env_raylib", (root / "lib").string()},
                   {"pref", {{"caching_nb", 0}, {"zip_details", true}}}});
    tmp = ctx.tmp();
    fs::create_directories(tmp);

    std::string sensors = "# roof of 10000 sensors\n";
    for (int i = 0; i < kSide; ++i) {
      for (int j = 0; j < kSide; ++j) sensors += fmt::format("{:.2f} {:.2f} 0.01 0 0 1\n", 0.5 * i, 0.5 * j);
    }
    write_text(tmp / "roof_sensors.pts", sensors);

    karvo::utils::Weather weather;
    weather.latitude = 49.5;
    weather.longitude = -8.55;
    weather.tz = 1;
    for (int day = 1; day <= 30; ++day) {
      for (int hour = 8; hour < 18; ++hour) weather.lines.emplace_back(6, day, hour + 0.5, 800, 100);
    }
    weather.dump_full_climate((tmp / karvo::plugin::WEAPK).string());
    rays = std::size_t{kSide} * kSide * weather.lines.size();

    const fs::path answer = root / "answer.txt";
    {
      std::ofstream out(answer, std::ios::binary);
      for (std::size_t i = 0; i < rays; ++i)
        out << (i % 3 ? "1.000000e+00\t1.000000e+00\t1.000000e+00\t\n"
                      : "0.000000e+00\t0.000000e+00\t0.000000e+00\t\n");
    }
    write_text(root / "bin" / "fake_radiance_script.json",
               Json{{"rtrace", {{"default", {{"stdout_file", answer.string()}, {"read_stdin", false}}}}}}.dump());
  }
  ~Scene() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path root;
  fs::path tmp;
  Ctx ctx;
  std::size_t rays = 0;
  Json item = {{"surface_name", "roof"}, {"sensor_file", "roof_sensors.pts"}, {"num_of_sensors", kSide* kSide}};
};

// Writing and reading the worker's bytes, and nothing else: the ray file written, the shading
// file read and written (the worker takes rtrace's answers and writes the shading file itself),
// the survey and its zip written, 1 MiB at a time.
void plain_io(const Scene& scene) {
  const auto size = [&](const char* name) { return fs::file_size(scene.tmp / name); };
  const std::string block(kChunk, 'x');
  const auto write_bytes = [&](const fs::path& path, std::uintmax_t count) {
    std::ofstream out(path, std::ios::binary);
    for (std::uintmax_t done = 0; done < count; done += kChunk) {
      out.write(block.data(), static_cast<std::streamsize>(std::min<std::uintmax_t>(kChunk, count - done)));
    }
  };
  write_bytes(scene.root / "rays_copy.txt", size("roof_sensors_long.txt"));
  {
    std::ifstream in(scene.tmp / "roof_shading.txt", std::ios::binary);
    std::string buffer(kChunk, '\0');
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  write_bytes(scene.root / "shading_copy.txt", size("roof_shading.txt"));
  write_bytes(scene.root / "survey_copy.txt", size("roof_sunexposure.txt"));
  write_bytes(scene.root / "survey_copy.zip", size("roof_sunexposure.zip"));
}

void BM_SunExposureWorker(benchmark::State& state) {
  if (karvo::bench::skipped_without_fake(state)) return;
  Scene scene;
  Timing worker, io;
  for (auto _ : state) {
    Ctx copy = scene.ctx;
    karvo::utils::Report report;
    const Timing one = timed([&] { report = karvo::dizuruvi_davudurare::calculate_surface(copy, scene.item); });
    if (report.error || !report.value.contains("survey")) {
      state.SkipWithError("the worker failed; see its log");
      break;
    }
    const Timing plain = timed([&] { plain_io(scene); });
    state.SetIterationTime(one.cpu);
    worker.wall += one.wall;
    worker.cpu += one.cpu;
    io.wall += plain.wall;
    io.cpu += plain.cpu;
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  const double per_mray = 1e6 / static_cast<double>(scene.rays) / n;
  state.counters["rays"] = static_cast<double>(scene.rays);
  state.counters["own_s_per_Mray"] = worker.cpu * per_mray;
  state.counters["io_s_per_Mray"] = io.cpu * per_mray;
  state.counters["ratio_to_io"] = worker.cpu / io.cpu;
  state.counters["wall_with_rtrace_s_per_Mray"] = worker.wall * per_mray;
  state.counters["io_wall_s_per_Mray"] = io.wall * per_mray;
}
BENCHMARK(BM_SunExposureWorker)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
