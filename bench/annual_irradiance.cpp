// The annual irradiance worker (watt) and the watt reduction factor's dual-scene worker (wrf)
// on one surface of 10 000 sensors over 4 380 time steps with the cache off, against only
// streaming the same bytes. The fake Radiance answers rfluxmtx with a prepared daylight
// coefficient matrix (about 57 MB) and rcollate with a prepared matrix (about 657 MB), both in
// the real programs' formats; rmtxop answers nothing. Each case runs in a child process of its
// own, which reports its wall time and its peak resident memory (the fake programs are its
// children and not counted). The streaming case copies the programs' outputs into files as the
// fake does, reads each matrix once and writes a file of the survey's size.
//
// The fake program is KARVO_FAKE_RADIANCE, else tests/fake_radiance of the same build tree.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bench/benchkit.hpp"
#include "karvo/dizuruvi_davudurare/trimrate.hpp"
#include "karvo/dizuruvi_davudurare/yearflux.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/climafile.hpp"

namespace {

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::utils::Ctx;

constexpr int kSensors = 10000;
constexpr int kSteps = 4380;
constexpr int kPatches = 146;
constexpr std::size_t kChunk = std::size_t{1} << 20;

// Writes `lines` lines made by `line(i, out)` through a buffer of about 1 MiB.
void write_lines(const fs::path& path, const std::string& head, int lines,
                 const std::function<void(int, std::string&)>& line) {
  std::ofstream out(path, std::ios::binary);
  std::string buffer = head;
  for (int i = 0; i < lines; ++i) {
    line(i, buffer);
    if (buffer.size() >= kChunk) {
      out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      buffer.clear();
    }
  }
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
}

std::string matrix_header(int rows, int columns) {
  return fmt::format("#?RADIANCE\nNROWS={}\nNCOLS={}\nNCOMP=3\nFORMAT=ascii\n\n", rows, columns);
}

// A scratch folder with the fake Radiance and the run's inputs: sensors, weather record, sky
// matrix of total radiance, and the prepared answers.
struct Scene {
  Scene() {
    root = karvo::bench::scratch_radiance({"rfluxmtx", "rmtxop", "rcollate"});
    ctx = Ctx(Json{{"prefered_tmp", (root / "top").string()},
                   {"env_raybin", (root / "bin").string()},
                   {"env_raylib", (root / "lib").string()},
                   {"octree_print", "octree"},
                   {"sky_matrix_file_print", "sky"},
                   {"wrf_base_octree_print", "base"},
                   {"sky", "sky_receiver.rad"},
                   {"calculation", {{"parameters", "-ab 2 -ad 1024"}}},
                   {"pref", {{"caching_nb", 0}}}});
    tmp = ctx.tmp();
    fs::create_directories(tmp);

    write_lines(tmp / "roof_sensors.pts", "# roof of 10000 sensors\n", kSensors, [](int i, std::string& out) {
      fmt::format_to(std::back_inserter(out), "{:.2f} {:.2f} 0.01 0 0 1\n", 0.5 * (i / 100), 0.5 * (i % 100));
    });
    karvo::utils::Weather weather;
    weather.latitude = 49.5;
    weather.longitude = -8.55;
    weather.tz = 1;
    for (int step = 0; step < kSteps; ++step)
      weather.lines.emplace_back(1 + step / 365, 1 + step % 28, 6.5 + step % 12, 500 + step % 300, 100 + step % 50);
    weather.dump_full_climate((tmp / karvo::plugin::WEAPK).string());
    write_lines(
        tmp / karvo::plugin::SKY_MATRIX, matrix_header(kPatches, kSteps), kPatches * kSteps,
        [](int i, std::string& out) { out += i % kSteps == kSteps - 1 ? "55.3 57.1 63.2\n\n" : "55.3 57.1 63.2\n"; });

    dc = root / "dc.dmx";
    write_lines(dc, matrix_header(kSensors, kPatches), kSensors, [](int i, std::string& out) {
      for (int p = 0; p < kPatches; ++p)
        fmt::format_to(std::back_inserter(out), "{0:e}\t{0:e}\t{0:e}\t", 1e-3 * (i % 7 + p % 5));
      out += '\n';
    });
    matrix = root / "irr.dat";
    write_lines(matrix, "", kSteps, [](int t, std::string& out) {
      for (int s = 0; s < kSensors; ++s) fmt::format_to(std::back_inserter(out), " {:.7e}\t", 100.0 + (t + s) % 900);
      out += '\n';
    });
    std::ofstream(root / "bin" / "fake_radiance_script.json") << Json{
        {"rfluxmtx", {{"default", {{"stdout_file", dc.string()}}}}},
        {"rmtxop", {{"default", Json::object()}}},
        {"rcollate",
         {{"default", {{"stdout_file", matrix.string()}}}}}}.dump();
  }
  ~Scene() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path root, tmp, dc, matrix;
  Ctx ctx;
  Json item = {{"surface_name", "roof"}, {"sensor_file", "roof_sensors.pts"}, {"num_of_sensors", kSensors}};
};

// What a case's child reports.
struct Outcome {
  double seconds = 0;
  double peak_mib = 0;
  bool ok = false;
};

// Runs `body` in a child process: its wall time and peak resident memory.
Outcome in_child(const std::function<bool()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const auto start = karvo::bench::Clock::now();
    Outcome outcome;
    outcome.ok = body();
    outcome.seconds = karvo::bench::seconds_since(start);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    outcome.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (write(fds[1], &outcome, sizeof outcome) != sizeof outcome) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Outcome outcome;
  if (read(fds[0], &outcome, sizeof outcome) != sizeof outcome) outcome.ok = false;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return outcome;
}

void copy_bytes(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  std::string buffer(kChunk, '\0');
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
    out.write(buffer.data(), in.gcount());
}

void read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string buffer(kChunk, '\0');
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
    benchmark::DoNotOptimize(buffer.data());
}

void write_bytes(const fs::path& path, std::uintmax_t count) {
  std::ofstream out(path, std::ios::binary);
  const std::string block(kChunk, 'x');
  for (std::uintmax_t done = 0; done < count; done += kChunk)
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uintmax_t>(kChunk, count - done)));
}

// The bytes of a worker of `scenes` scenes, streamed alone: each scene's coefficients and
// matrix copied into files and the matrix read once, then a survey of `survey_size` written.
bool stream_alone(const Scene& scene, int scenes, std::uintmax_t survey_size) {
  for (int k = 0; k < scenes; ++k) {
    copy_bytes(scene.dc, scene.root / fmt::format("dc_copy{}.dmx", k));
    copy_bytes(scene.matrix, scene.root / fmt::format("irr_copy{}.dat", k));
  }
  for (int k = 0; k < scenes; ++k) read_file(scene.root / fmt::format("irr_copy{}.dat", k));
  write_bytes(scene.root / "survey_copy.txt", survey_size);
  for (int k = 0; k < scenes; ++k) {
    fs::remove(scene.root / fmt::format("dc_copy{}.dmx", k));
    fs::remove(scene.root / fmt::format("irr_copy{}.dat", k));
  }
  fs::remove(scene.root / "survey_copy.txt");
  return true;
}

template <class Worker>
void run_case(benchmark::State& state, Worker worker, int scenes, const char* survey) {
  if (karvo::bench::skipped_without_fake(state)) return;
  Scene scene;
  for (auto _ : state) {
    const Outcome work = in_child([&] {
      Ctx copy = scene.ctx;
      const karvo::utils::Report report = worker(copy, scene.item);
      for (const std::string& line : report.infos) std::fprintf(stderr, "%s\n", line.c_str());
      return !report.error && report.value.contains("survey");
    });
    if (!work.ok) {
      state.SkipWithError("the worker failed; see its log");
      break;
    }
    const std::uintmax_t survey_size = fs::file_size(scene.tmp / survey);
    const Outcome plain = in_child([&] { return stream_alone(scene, scenes, survey_size); });
    state.SetIterationTime(work.seconds);
    state.counters["worker_s"] = work.seconds;
    state.counters["worker_peak_MiB"] = work.peak_mib;
    state.counters["stream_s"] = plain.seconds;
    state.counters["stream_peak_MiB"] = plain.peak_mib;
    state.counters["ratio_to_stream"] = work.seconds / plain.seconds;
    state.counters["survey_MB"] = static_cast<double>(survey_size) / 1e6;
  }
}

void BM_WattWorker(benchmark::State& state) {
  run_case(state, karvo::dizuruvi_davudurare::yearflux::calculate_surface, 1, "roof_watt_irr.txt");
}
void BM_WrfWorker(benchmark::State& state) {
  run_case(state, karvo::dizuruvi_davudurare::trimrate::calculate_surface, 2, "roof_wrf_irr.txt");
}
BENCHMARK(BM_WattWorker)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_WrfWorker)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
