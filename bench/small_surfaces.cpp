// The engine's own time per small surface beside the Radiance programs' time: `karvo run` of
// the courtyard example's sun-exposure project (code SE, the week of 12 to 18 June, its scene
// and weather) with many small surfaces of 8 to 20 sensors on the courtyard's ground, one worker,
// as a user runs it, on the real programs of KARVO_RADIANCE. Each iteration runs the project
// on a new top temporary folder (a first run: every look-up misses) and once more on the same
// folder (a cached rerun: every surface is found in the cache).
//
// BM_SmallSurfaceTimes: every run twice, on the real installation (its wall time) and on a
// timed one (every program a link to bench_program_timer, which runs the real program and
// writes its wall and CPU time apart; programs that a program starts are inside its time).
// Engine ms/surface = (wall of the run on the real installation - wall of the programs in the
// timed run) / surfaces: all that is not a Radiance program, the run's fixed steps included.
//
// KARVO_BENCH_CLI names another `karvo` program to run in place of this build's (an earlier
// build's copy, to compare the two at the same load).
//
// BM_SmallSurfaceFlushes: the flush calls (fsync, fdatasync, syncfs, sync_file_range) of a first
// run and of a cached rerun of 50 surfaces, counted by `strace -f -c -e trace=…` around
// `karvo run` (every process of the run); skipped without strace.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/benchkit.hpp"
#include "karvo/core/pyvalue.hpp"
#include "tests/support/measured_run.hpp"

namespace {

namespace fs = std::filesystem;
using karvo::bench::write_text;
using karvo::core::Json;

const fs::path EXAMPLE = fs::path(KARVO_BENCH_FIXTURES).parent_path().parent_path() / "examples" / "courtyard";

// A small surface on the courtyard's ground: w x h metres on a 1 m grid, w x h sensors.
Json small_surface(int k) {
  static const int sizes[][2] = {{2, 4}, {3, 3}, {3, 4}, {4, 4}, {4, 5}};
  const int w = sizes[k % 5][0], h = sizes[k % 5][1];
  const auto um = [](double metres) { return static_cast<std::int64_t>(metres * 1e6); };
  const double x = 1 + (k % 4) * 4.5, y = 1 + (k / 4 % 3) * 6, z = 0.01 + 0.01 * (k / 12);
  return Json{
      {"name", fmt::format("small_{:03d}", k)},
      {"id", k + 1},
      {"outer", Json::array({Json::array({um(x), um(y), um(z)}), Json::array({um(x + w), um(y), um(z)}),
                             Json::array({um(x + w), um(y + h), um(z)}), Json::array({um(x), um(y + h), um(z)})})},
      {"holes", Json::array()},
      {"grid", {{"name", "grid 1 m"}, {"type", 1}, {"edge", 0.5}, {"gap", 1.0}}}};
}

// The courtyard example's sun-exposure project (its week, scene and weather) with the small
// surfaces in place of its own.
Json project_description(int surfaces) {
  std::ifstream in(EXAMPLE / "project.json");
  Json project = Json::parse(in);
  project["surfaces"] = Json::array();
  for (int k = 0; k < surfaces; ++k) project["surfaces"].push_back(small_surface(k));
  return project;
}

std::string cli() {
  const char* other = std::getenv("KARVO_BENCH_CLI");
  return other && *other ? other : KARVO_CLI;
}

// A scratch folder with the project of `surfaces` surfaces and a timed Radiance installation.
struct Bench {
  Bench(int surfaces, const std::string& radiance) : real(radiance) {
    std::string pattern = (fs::temp_directory_path() / "karvo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder");
    root = pattern;
    for (const char* file : {"materials.rad", "blocks.rad", "ground.rad", "mannheim.epw"})
      fs::copy_file(EXAMPLE / file, root / file);
    project = root / "project.json";
    write_text(project, project_description(surfaces).dump(2));
    timed = root / "timed";
    fs::create_directories(timed / "bin");
    fs::copy_file(KARVO_BENCH_TIMER, timed / "timer");
    fs::create_directory_symlink(fs::path(radiance) / "bin", timed / "real");
    fs::create_directory_symlink(fs::path(radiance) / "lib", timed / "lib");
    for (const auto& program : fs::directory_iterator(fs::path(radiance) / "bin"))
      fs::create_symlink("../timer", timed / "bin" / program.path().filename());
  }
  ~Bench() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // `karvo run` of the project on `top` with the installation `radiance`; its wall seconds.
  double run(const fs::path& top, const fs::path& radiance, const std::vector<std::string>& before = {}) const {
    std::vector<std::string> words = before;
    words.insert(words.end(), {cli(), "run", project.string(), "--threads", "1", "--tmp", top.string(), "--radiance",
                               radiance.string(), "--quiet"});
    const std::string program = words.front();
    words.erase(words.begin());
    const karvo::testing::MeasuredRun measured = karvo::testing::run_measured(program, words, root);
    if (measured.exit_code != 0) {
      std::ifstream err(root / "stderr.txt");
      std::stringstream text;
      text << err.rdbuf();
      throw std::runtime_error(fmt::format("{} exited with {}: {}", program, measured.exit_code, text.str()));
    }
    return measured.seconds;
  }

  struct ProgramTimes {
    double wall = 0, cpu = 0;
    int calls = 0;
  };
  // The programs' times of the timed runs since the last call.
  ProgramTimes take_program_times() const {
    ProgramTimes times;
    std::ifstream in(timed / "times.txt");
    std::string name;
    double wall = 0, cpu = 0;
    while (in >> name >> wall >> cpu) {
      times.wall += wall;
      times.cpu += cpu;
      ++times.calls;
    }
    std::error_code ec;
    fs::remove(timed / "times.txt", ec);
    return times;
  }

  fs::path real, root, project, timed;
};

struct Figures {
  double wall = 0, program_wall = 0, program_cpu = 0, calls = 0;
};

void report(benchmark::State& state, const char* kind, const Figures& f, double n) {
  const double per = 1000 / n;
  state.counters[std::string(kind) + "_run_ms_per_surface"] = f.wall * per;
  state.counters[std::string(kind) + "_radiance_ms_per_surface"] = f.program_wall * per;
  state.counters[std::string(kind) + "_engine_ms_per_surface"] = (f.wall - f.program_wall) * per;
  fmt::print(
      "{}: run {:.2f} ms/surface, Radiance programs {:.2f} ms/surface (CPU {:.2f}, {:.2f} calls/surface), "
      "engine {:.2f} ms/surface, {:.2f} times Radiance's\n",
      kind, f.wall * per, f.program_wall * per, f.program_cpu * per, f.calls / n, (f.wall - f.program_wall) * per,
      (f.wall - f.program_wall) / f.program_wall);
}

void BM_SmallSurfaceTimes(benchmark::State& state) {
  const char* radiance = karvo::bench::radiance_or_skip(state);
  if (radiance == nullptr) return;
  const int surfaces = static_cast<int>(state.range(0));
  const Bench bench(surfaces, radiance);
  Figures first, cached;
  int iteration = 0;
  for (auto _ : state) {
    ++iteration;
    try {
      const fs::path top = bench.root / fmt::format("real-{}", iteration);
      const fs::path timed_top = bench.root / fmt::format("timed-{}", iteration);
      const double first_wall = bench.run(top, bench.real);
      const double cached_wall = bench.run(top, bench.real);
      bench.take_program_times();
      bench.run(timed_top, bench.timed);
      const Bench::ProgramTimes first_programs = bench.take_program_times();
      bench.run(timed_top, bench.timed);
      const Bench::ProgramTimes cached_programs = bench.take_program_times();
      state.SetIterationTime(first_wall + cached_wall);
      first.wall += first_wall;
      first.program_wall += first_programs.wall;
      first.program_cpu += first_programs.cpu;
      first.calls += first_programs.calls;
      cached.wall += cached_wall;
      cached.program_wall += cached_programs.wall;
      cached.program_cpu += cached_programs.cpu;
      cached.calls += cached_programs.calls;
      std::error_code ec;
      fs::remove_all(top, ec);
      fs::remove_all(timed_top, ec);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  const double n = static_cast<double>(iteration) * surfaces;
  report(state, "first", first, n);
  report(state, "cached", cached, n);
}
BENCHMARK(BM_SmallSurfaceTimes)->Arg(200)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

// The calls that strace counted in its summary at `path`.
int counted_calls(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  int calls = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    // "% time  seconds  usecs/call  calls  [errors]  syscall"
    const std::string& call = fields.empty() ? line : fields.back();
    if (fields.size() >= 5 && (call == "fsync" || call == "fdatasync" || call == "syncfs" || call == "sync_file_range"))
      calls += std::stoi(fields[3]);
  }
  return calls;
}

void BM_SmallSurfaceFlushes(benchmark::State& state) {
  const char* radiance = karvo::bench::radiance_or_skip(state);
  if (radiance == nullptr) return;
  const fs::path strace = "/usr/bin/strace";
  if (!fs::exists(strace)) {
    state.SkipWithError("no /usr/bin/strace to count the flushes");
    return;
  }
  const int surfaces = static_cast<int>(state.range(0));
  const Bench bench(surfaces, radiance);
  const fs::path top = bench.root / "top";
  const fs::path summary = bench.root / "strace.txt";
  const std::vector<std::string> counted = {
      strace.string(), "-f", "-c", "-e", "trace=fsync,fdatasync,syncfs,sync_file_range", "-o", summary.string()};
  int first = 0, cached = 0;
  for (auto _ : state) {
    try {
      std::error_code ec;
      fs::remove_all(top, ec);
      state.SetIterationTime(bench.run(top, bench.real, counted));
      first = counted_calls(summary);
      bench.run(top, bench.real, counted);
      cached = counted_calls(summary);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  state.counters["first_run_flushes"] = first;
  state.counters["cached_rerun_flushes"] = cached;
  fmt::print("{} surfaces: {} flush calls in a first run, {} in a cached rerun (strace -f -c)\n", surfaces, first,
             cached);
}
BENCHMARK(BM_SmallSurfaceFlushes)->Arg(50)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
