// The radial-basis interpolation of the textures: 2 000 sensors at random places of a
// 100 m x 50 m rectangle onto a 1024 x 512 grid of it, one pass (one LU factorisation and the
// evaluation at 524 288 places), on one core. `BM_ScipyRbf` times SciPy's
// Rbf(function='linear') on the same points and places in the same run (Debian's
// /usr/bin/python3, places in chunks of 65 536, since one call would need 8 GB); without
// Python or SciPy it says so instead of a time.
#include <benchmark/benchmark.h>

#include <random>
#include <sstream>

#include "karvo/core/process.hpp"
#include "karvo/genimages/scatterfit.hpp"

namespace {

constexpr int SENSORS = 2000;
constexpr int COLUMNS = 1024;
constexpr int ROWS = 512;

struct Layout {
  Eigen::MatrixX2d points;
  Eigen::VectorXd values;
  Eigen::VectorXd places_x;
  Eigen::VectorXd places_y;
};

const Layout& layout() {
  static const Layout data = [] {
    Layout l;
    std::mt19937_64 random(20261229);
    std::uniform_real_distribution<double> x(0, 100), y(0, 50), v(0, 1000);
    l.points.resize(SENSORS, 2);
    l.values.resize(SENSORS);
    for (int k = 0; k < SENSORS; ++k) {
      l.points(k, 0) = x(random);
      l.points(k, 1) = y(random);
      l.values[k] = v(random);
    }
    l.places_x.resize(COLUMNS * ROWS);
    l.places_y.resize(COLUMNS * ROWS);
    for (int i = 0; i < COLUMNS; ++i)
      for (int j = 0; j < ROWS; ++j) {
        l.places_x[i * ROWS + j] = (i + 0.5) * 100.0 / COLUMNS;
        l.places_y[i * ROWS + j] = (j + 0.5) * 50.0 / ROWS;
      }
    return l;
  }();
  return data;
}

void BM_RbfInterpolation(benchmark::State& state) {
  const Layout& l = layout();
  for (auto _ : state) {
    Eigen::MatrixXd out = karvo::genimages::rbf_interpolation(l.points, l.values, l.places_x, l.places_y);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["places"] = static_cast<double>(l.places_x.size());
}
BENCHMARK(BM_RbfInterpolation)->Unit(benchmark::kSecond)->Iterations(1);

// The same interpolation in SciPy; Python reads the points from its input and prints its time.
void BM_ScipyRbf(benchmark::State& state) {
  const Layout& l = layout();
  std::ostringstream input;
  input.precision(17);
  for (int k = 0; k < SENSORS; ++k) input << l.points(k, 0) << " " << l.points(k, 1) << " " << l.values[k] << "\n";
  const std::string script =
      "import sys, time\n"
      "try:\n"
      "    import numpy as np\n"
      "    from scipy.interpolate import Rbf\n"
      "except ImportError:\n"
      "    print('missing'); sys.exit(0)\n"
      "d = np.loadtxt(sys.stdin)\n"
      "i, j = np.meshgrid(np.arange(" + std::to_string(COLUMNS) + "), np.arange(" + std::to_string(ROWS) +
      "), indexing='ij')\n"
      "px = ((i + 0.5) * 100.0 / " + std::to_string(COLUMNS) + ").ravel()\n"
      "py = ((j + 0.5) * 50.0 / " + std::to_string(ROWS) + ").ravel()\n"
      "t = time.perf_counter()\n"
      "r = Rbf(d[:, 0], d[:, 1], d[:, 2], function='linear')\n"
      "out = np.concatenate([r(px[k:k + 65536], py[k:k + 65536]) for k in range(0, px.size, 65536)])\n"
      "print(time.perf_counter() - t)\n";
  for (auto _ : state) {
    karvo::core::RunOptions options;
    options.inherit_env = true;
    options.env["OMP_NUM_THREADS"] = "1";
    options.env["OPENBLAS_NUM_THREADS"] = "1";
    options.input = karvo::core::InputBytes{input.str()};
    karvo::core::RunResult result;
    try {
      result = karvo::core::run({"/usr/bin/python3", {"-c", script}}, options);
    } catch (const std::exception& e) {
      state.SkipWithError((std::string("no SciPy comparison: ") + e.what()).c_str());
      return;
    }
    if (!result.ok() || result.out.rfind("missing", 0) == 0) {
      state.SkipWithError("no SciPy comparison: /usr/bin/python3 with numpy and scipy is needed");
      return;
    }
    state.SetIterationTime(std::stod(result.out));
  }
}
BENCHMARK(BM_ScipyRbf)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
