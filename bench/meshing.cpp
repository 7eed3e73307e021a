// Sensor grids on large surfaces: the density and regular grids on a 100 m x 100 m rectangle
// and on a 200-corner polygon with five holes, all at about 0.1 m spacing (about a million
// points each). Besides the points per second, each benchmark reports `x_bare`: its time
// over the time, measured in the same run, of a bare loop that only writes the same number
// of points into a new vector.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>

#include "karvo/gensensors/probeplan.hpp"

namespace {

using karvo::core::Json;
using karvo::gensensors::IntPoint;
using karvo::gensensors::IntPoints;
using karvo::gensensors::Surface;

constexpr double PI = 3.141592653589793;

Json corner(double x, double y) { return {std::llround(x * 1e6), std::llround(y * 1e6), 0}; }

Json rectangle_ring() { return {corner(0, 0), corner(100, 0), corner(100, 100), corner(0, 100)}; }

// A wavy outline of 200 corners within the 100 m square around (50, 50).
Json polygon_ring() {
  Json ring = Json::array();
  for (int i = 0; i < 200; ++i) {
    double a = 2 * PI * i / 200;
    double r = 46 + 3 * std::sin(7 * a);
    ring.push_back(corner(50 + r * std::cos(a), 50 + r * std::sin(a)));
  }
  return ring;
}

// Five holes of 24 corners each, clockwise.
Json polygon_holes() {
  Json holes = Json::array();
  const double centres[5][2] = {{30, 30}, {70, 30}, {70, 70}, {30, 70}, {50, 50}};
  for (const auto& c : centres) {
    Json hole = Json::array();
    for (int i = 0; i < 24; ++i) {
      double a = -2 * PI * i / 24;
      hole.push_back(corner(c[0] + 6 * std::cos(a), c[1] + 6 * std::sin(a)));
    }
    holes.push_back(hole);
  }
  return holes;
}

struct Scene {
  std::filesystem::path dir;
  std::unique_ptr<karvo::utils::Ctx> ctx;
  Json record;
  std::unique_ptr<Surface> surface;

  Scene(const Json& outer, const Json& holes, const Json& grid) {
    dir = std::filesystem::temp_directory_path() / "karvo-bench-meshing";
    std::filesystem::create_directories(dir);
    ctx = std::make_unique<karvo::utils::Ctx>(Json{{"prefered_tmp", dir.string()}});
    ctx->tag_info(false);
    record = {{"name", "bench"}, {"id", 1}, {"grid", grid}, {"outer", outer}, {"holes", holes}};
    surface = std::make_unique<Surface>(*ctx, record);
  }
  ~Scene() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The density that gives a 0.1 m spacing over the surface's bounding square.
double density_for(const Json& outer, const Json& holes) {
  Scene probe(outer, holes,
              {{"name", "d"}, {"type", 2}, {"edge", 0.0}, {"density", 1}, {"corner", false}, {"nine", false}});
  return 100.0 * 100.0 * 100.0 / probe.surface->area;
}

// Seconds for `iterations` bare loops writing `count` points into a new vector each.
double bare_seconds(std::int64_t iterations, std::size_t count) {
  auto t0 = std::chrono::steady_clock::now();
  for (std::int64_t k = 0; k < iterations; ++k) {
    IntPoints points;
    points.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
      points.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(count - i)});
    benchmark::DoNotOptimize(points.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void run_grid(benchmark::State& state, Scene& scene) {
  Surface& s = *scene.surface;
  std::size_t count = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    s.make_sensors_on_grid();
    count = static_cast<std::size_t>(s.nb_sensors());
    benchmark::DoNotOptimize(s.points_int->data());
  }
  const double grid = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double bare = bare_seconds(state.iterations(), count);
  state.counters["points"] = static_cast<double>(count);
  state.counters["points_per_s"] =
      benchmark::Counter(static_cast<double>(count) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["x_bare"] = grid / bare;
}

Json density_grid(double density) {
  return {{"name", "density"}, {"type", 2}, {"edge", 0.0}, {"density", density}, {"corner", false}, {"nine", false}};
}
const Json REGULAR = {{"name", "grid"}, {"type", 1}, {"edge", 0.0}, {"gap", 0.1}};

void BM_RectangleDensity(benchmark::State& state) {
  Scene scene(rectangle_ring(), Json::array(), density_grid(100));
  run_grid(state, scene);
}

void BM_RectangleRegular(benchmark::State& state) {
  Scene scene(rectangle_ring(), Json::array(), REGULAR);
  run_grid(state, scene);
}

void BM_PolygonDensity(benchmark::State& state) {
  Scene scene(polygon_ring(), polygon_holes(), density_grid(density_for(polygon_ring(), polygon_holes())));
  run_grid(state, scene);
}

void BM_PolygonRegular(benchmark::State& state) {
  Scene scene(polygon_ring(), polygon_holes(), REGULAR);
  run_grid(state, scene);
}

BENCHMARK(BM_RectangleDensity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RectangleRegular)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolygonDensity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolygonRegular)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
