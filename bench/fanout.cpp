// Parallel efficiency of the process fan-out: 1000 targets, 8 worker processes, one target
// per run, each task about 5 ms of CPU work, over a context of 1000 surface records of about
// 1 MB and about 10 MB of JSON. Efficiency = (1000 x single-task time / 8) / wall time.
// Beside it, the same figure for 8 plain processes that run the tasks in a loop: what the
// machine gives at that moment, with no pool at all.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "karvo/utils/fanout.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::utils::Ctx;
using karvo::utils::Report;

namespace {

constexpr int kTargets = 1000;
constexpr int kWorkers = 8;

double seconds_now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// CPU work that the compiler cannot drop.
double spin(long steps) {
  double x = 0.5;
  for (long i = 0; i < steps; ++i) x = std::sin(x) + 1e-9 * static_cast<double>(i);
  return x;
}

// 1000 surface records, each with `corners` points, as the launcher hands them over.
Json surfaces(int corners) {
  Json list = Json::array();
  for (int i = 0; i < kTargets; ++i) {
    Json points = Json::array();
    for (int k = 0; k < corners; ++k) points.push_back(Json::array({k * 0.123456789, i * 0.5 + k, 3.25}));
    list.push_back(Json{{"surface_name", "surface_" + std::to_string(i)},
                        {"id", i},
                        {"sensor_definition", Json{{"mode", "regular"}, {"step", 0.5}, {"offset", 0.8}}},
                        {"corners", points}});
  }
  return list;
}

// A worker as the calculations write them: a copy of the surface record with its result.
Report task(long steps, const Json& target) {
  Report report;
  report.value = target;
  report.value["survey"] = spin(steps);
  report.info("surface", target["id"]);
  return report;
}

// Steps of `spin` that make a task of about 5 ms here.
long calibrate_steps(const Json& target) {
  long steps = 100000;
  for (int round = 0; round < 4; ++round) {
    double begin = seconds_now();
    for (int k = 0; k < 5; ++k) benchmark::DoNotOptimize(task(steps, target));
    double took = (seconds_now() - begin) / 5;
    steps = static_cast<long>(static_cast<double>(steps) * 0.005 / took);
  }
  return steps;
}

// Wall time of 8 plain processes that run 125 tasks each.
double plain_processes_wall(long steps, const Json& targets) {
  double begin = seconds_now();
  for (int w = 0; w < kWorkers; ++w)
    if (fork() == 0) {
      for (int k = w; k < kTargets; k += kWorkers) benchmark::DoNotOptimize(task(steps, targets[k]));
      _exit(0);
    }
  while (wait(nullptr) > 0) {
  }
  return seconds_now() - begin;
}

void BM_PoolFunction(benchmark::State& state) {
  fs::path root = fs::temp_directory_path() / ("karvo-bench-fanout-" + std::to_string(state.range(0)));
  Ctx ctx(Json{{"prefered_tmp", root.string()}, {"pref", Json{{"num_threads", kWorkers}}}});
  ctx.set_surfaces(surfaces(static_cast<int>(state.range(0))));
  ctx.info_clear();
  double context_mb = static_cast<double>(ctx.data().dump().size()) / 1e6;
  long steps = calibrate_steps(ctx.surfaces()[0]);

  double single = 0.0;
  for (int k = 0; k < 40; ++k) {
    double begin = seconds_now();
    benchmark::DoNotOptimize(task(steps, ctx.surfaces()[k]));
    single += seconds_now() - begin;
  }
  single /= 40;
  double ideal = kTargets * single / kWorkers;

  karvo::utils::Worker worker{"bench_task", [steps](Ctx&, const Json& target) { return task(steps, target); }};
  double efficiency = 0.0, plain = 0.0;
  for (auto _ : state) {
    ctx.info_clear();
    double begin = seconds_now();
    karvo::utils::pool_function(ctx, worker, ctx.surfaces(), 1);
    double wall = seconds_now() - begin;
    state.SetIterationTime(wall);
    efficiency = ideal / wall;
    plain = ideal / plain_processes_wall(steps, ctx.surfaces());
    std::printf("context %.1f MB: single task %.2f ms, pool wall %.3f s, parallel efficiency %.3f "
                "(8 plain processes: %.3f)\n",
                context_mb, single * 1e3, wall, efficiency, plain);
  }
  state.counters["context_MB"] = context_mb;
  state.counters["single_task_ms"] = single * 1e3;
  state.counters["efficiency"] = efficiency;
  state.counters["plain_efficiency"] = plain;
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace

BENCHMARK(BM_PoolFunction)->Arg(35)->Arg(380)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
