// The annual illuminance worker on one surface of 10 000 sensors over 4 380 time steps: the fake
// Radiance answers rfluxmtx with a prepared daylight-coefficient matrix (about 57 MB) and
// rcollate with a prepared hourly matrix in its form (about 657 MB). Measured: the wall time of
// the three stages (the first two from the worker's time lines, the survey as the rest) and the
// worker's peak resident memory, the worker running in a child process of its own; beside it
// the time of only streaming the same bytes: the fake's two outputs into files, the matrix read
// once, a file of the survey's size written.
//
// The fake program is KARVO_FAKE_RADIANCE, else tests/fake_radiance of the same build tree.
// Build without the sanitizers (their shadow memory counts as resident) to read the memory.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "karvo/core/datetime.hpp"
#include "karvo/core/process.hpp"
#include "karvo/dizuruvi_davudurare/yearlight.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/climafile.hpp"

namespace {

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::utils::Ctx;
using Clock = std::chrono::steady_clock;

constexpr int kSensors = 10000;
constexpr int kDays = 365, kHours = 12;  // 4 380 time steps
constexpr int kPatches = 146;
constexpr std::size_t kChunk = std::size_t{1} << 20;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

fs::path fake_program() {
  if (const char* path = std::getenv("KARVO_FAKE_RADIANCE")) return path;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tests" / "fake_radiance";
}

// A file of `lines` copies of `line`, written 1 MiB at a time.
void write_repeated(const fs::path& path, const std::string& head, const std::string& line, std::size_t lines) {
  std::ofstream out(path, std::ios::binary);
  out << head;
  std::string block;
  for (std::size_t i = 0; i < lines; ++i) {
    block += line;
    if (block.size() >= kChunk) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

struct Scene {
  Scene() {
    std::string pattern = (fs::temp_directory_path() / "karvo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder");
    root = pattern;
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib");
    for (const char* program : {"rfluxmtx", "rmtxop", "rcollate"})
      fs::create_symlink(fs::absolute(fake_program()), root / "bin" / program);
    ctx = Ctx(Json{{"prefered_tmp", (root / "top").string()},
                   {"env_raybin", (root / "bin").string()},
                   {"env_raylib", (root / "lib").string()},
                   {"calculation", {{"parameters", "-ab 10 -ad 65536 -lw 1.52e-5"}}},
                   {"sky", "sky_receiver.rad"},
                   {"pref", {{"caching_nb", 0}}}});
    tmp = ctx.tmp();
    fs::create_directories(tmp);

    std::string sensors = "# a roof of 10000 sensors\n";
    for (int i = 0; i < kSensors; ++i) sensors += fmt::format("{:.2f} {:.2f} 0.01 0 0 1\n", 0.5 * (i % 100), 0.5 * (i / 100));
    std::ofstream(tmp / "roof_sensors.pts") << sensors;
    std::ofstream(tmp / "sky_receiver.rad") << "";

    karvo::utils::Weather weather;
    weather.latitude = 49.5;
    weather.longitude = -8.55;
    weather.tz = 1;
    for (int d = 0; d < kDays; ++d) {
      const karvo::core::DateTime day = karvo::core::DateTime(2017, 1, 1) + karvo::core::TimeDelta{86400LL * d};
      for (int h = 0; h < kHours; ++h) weather.lines.emplace_back(day.month(), day.day(), 6.5 + h, 500, 100);
    }
    weather.dump_full_climate((tmp / karvo::plugin::WEAPK).string());
    steps = weather.lines.size();
    std::ofstream(tmp / karvo::plugin::SKY_MATRIX)
        << fmt::format("#?RADIANCE\nNROWS={}\nNCOLS={}\nNCOMP=3\nFORMAT=ascii\n\n", kPatches, steps);

    std::string dc_row;
    for (int p = 0; p < 3 * kPatches; ++p) dc_row += fmt::format("{:e}\t", 1e-3 * (1 + p % 7));
    dc_row += "\n";
    write_repeated(root / "dc.dmx",
                   fmt::format("#?RADIANCE\nNCOMP=3\nNROWS={}\nNCOLS={}\nFORMAT=ascii\n\n", kSensors, kPatches),
                   dc_row, kSensors);
    std::string matrix_line;
    for (int s = 0; s < kSensors; ++s) matrix_line += fmt::format(" {:.7e}\t", 100.0 + s % 977);
    matrix_line += "\n";
    write_repeated(root / "matrix.dat", "", matrix_line, steps);

    const Json quiet = {{"read_stdin", false}};
    Json rflux = quiet, rcollate = quiet;
    rflux["stdout_file"] = (root / "dc.dmx").string();
    rcollate["stdout_file"] = (root / "matrix.dat").string();
    std::ofstream(root / "bin" / "fake_radiance_script.json")
        << Json{{"rfluxmtx", {{"default", rflux}}}, {"rmtxop", {{"default", quiet}}}, {"rcollate", {{"default", rcollate}}}}
               .dump();
  }
  ~Scene() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path root, tmp;
  Ctx ctx;
  std::size_t steps = 0;
  Json item = {{"surface_name", "roof"}, {"sensor_file", "roof_sensors.pts"}, {"num_of_sensors", kSensors}};
};

struct WorkerRun {
  double total = 0, dc = 0, matrix = 0;  // seconds
  long peak_kib = 0;
  bool ok = false;
};

// The worker in a child process: its wall times and its own peak resident memory.
WorkerRun run_worker(const Scene& scene) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Ctx copy = scene.ctx;
    const auto start = Clock::now();
    const karvo::utils::Report report = karvo::dizuruvi_davudurare::yearlight::calculate_surface(copy, scene.item);
    WorkerRun run;
    run.total = seconds_since(start);
    run.ok = !report.error && report.value.contains("survey");
    for (const std::string& line : report.infos) {
      if (line.starts_with("DC matrix calculation time ")) run.dc = std::stod(line.substr(27));
      if (line.starts_with("Illuminance matrix calculation time ")) run.matrix = std::stod(line.substr(36));
      if (!run.ok) fmt::print(stderr, "{}\n", line);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    run.peak_kib = usage.ru_maxrss;
    (void)!write(fds[1], &run, sizeof run);
    _exit(0);
  }
  close(fds[1]);
  WorkerRun run;
  if (read(fds[0], &run, sizeof run) != sizeof run) run.ok = false;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return run;
}

// The same bytes streamed and nothing else.
double plain_streaming(const Scene& scene) {
  const auto start = Clock::now();
  karvo::core::RunOptions options;
  options.inherit_env = true;
  options.output = karvo::core::OutputFile{scene.root / "dc_copy.dmx"};
  karvo::core::run({(scene.root / "bin" / "rfluxmtx").string(), {}}, options);
  options.output = karvo::core::OutputFile{scene.root / "matrix_copy.dat"};
  karvo::core::run({(scene.root / "bin" / "rcollate").string(), {}}, options);
  {
    std::ifstream in(scene.root / "matrix_copy.dat", std::ios::binary);
    std::string buffer(kChunk, '\0');
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
      benchmark::DoNotOptimize(buffer.data());
  }
  const std::uintmax_t survey = fs::file_size(scene.tmp / "roof_DA_illu.txt");
  const std::string block(kChunk, 'x');
  std::ofstream out(scene.root / "survey_copy.txt", std::ios::binary);
  for (std::uintmax_t done = 0; done < survey; done += kChunk)
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uintmax_t>(kChunk, survey - done)));
  out.close();
  return seconds_since(start);
}

void BM_AnnualStages(benchmark::State& state) {
  if (!fs::exists(fake_program())) {
    state.SkipWithError(("no fake Radiance program at " + fake_program().string()).c_str());
    return;
  }
  Scene scene;
  WorkerRun sum;
  double plain = 0;
  for (auto _ : state) {
    const WorkerRun run = run_worker(scene);
    if (!run.ok) {
      state.SkipWithError("the worker failed; see its log above");
      return;
    }
    plain += plain_streaming(scene);
    state.SetIterationTime(run.total);
    sum.total += run.total;
    sum.dc += run.dc;
    sum.matrix += run.matrix;
    sum.peak_kib = std::max(sum.peak_kib, run.peak_kib);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["dc_s"] = sum.dc / n;
  state.counters["matrix_s"] = sum.matrix / n;
  state.counters["survey_s"] = (sum.total - sum.dc - sum.matrix) / n;
  state.counters["worker_s"] = sum.total / n;
  state.counters["streaming_s"] = plain / n;
  state.counters["ratio_to_streaming"] = sum.total / plain;
  state.counters["peak_MiB"] = static_cast<double>(sum.peak_kib) / 1024.0;
  state.counters["matrix_MB"] = static_cast<double>(fs::file_size(scene.root / "matrix.dat")) / 1e6;
  state.counters["dc_MB"] = static_cast<double>(fs::file_size(scene.root / "dc.dmx")) / 1e6;
}
BENCHMARK(BM_AnnualStages)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
