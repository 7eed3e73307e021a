// The texture of one large surface: create_image on a 200 m x 100 m rectangle with 20 000
// sensors at random places, algorithm linear_nn, smoothing (3, 2, 5), px_meter 20: a texture of
// 1024 x 2048 pixels from a grid of 448 x 224 points. One benchmark per step of the road, in its
// order, then the whole road; each runs on the state the steps before it leave.
//
// BM_SmallSurfaces: the textures of a run of many small surfaces as the launcher makes them
// (radial basis, smoothing (1, 1, 1), antialias, PNG, the colour ramp's palette): create_image
// on 2 x 4 m to 4 x 5 m rectangles with a sensor per square metre (8 to 20 sensors), textures of
// 40 x 80 to 80 x 100 pixels; the time per surface.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "karvo/genimages/huemap.hpp"
#include "karvo/launcher/textures.hpp"

namespace {

namespace fs = std::filesystem;
using karvo::core::Json;
using namespace karvo::genimages;

// Folder and context shared by the large-surface benchmarks. The process id in the folder name
// keeps two runs at the same time apart. The context is first restored from an empty object
// because the settings are only put together in the constructor body.
struct Surface {
  fs::path dir;
  karvo::utils::Ctx ctx;
  Surface()
      : dir(fs::temp_directory_path() / ("karvo-bench-texture-" + std::to_string(::getpid()))),
        ctx(karvo::utils::Ctx::restore(Json::object())) {
    fs::create_directories(dir / "textures");
    Json palette = Json::array();
    // The palette is one flat list of 768 numbers, three per grey level. For g = 40 the entries
    // are 40, 215 and 24, since 280 % 256 is 24.
    for (int g = 0; g < 256; ++g) palette.insert(palette.end(), {g, 255 - g, (g * 7) % 256});
    ctx = karvo::utils::Ctx::restore(Json{{"tmp_dir", dir.string()},
                                          {"env_raybin", "/nonexistent"},
                                          {"palette", Json::object()},
                                          {"project", {{"interval", {{"maxi", 1000}, {"mini", 0}}}}},
                                          {"pil_palette", palette},
                                          {"px_meter", 20},
                                          {"smoothing", {3, 2, 5}},
                                          {"pref", {{"algorithm", "linear_nn"}}}});
    std::ofstream report(dir / "big_report.txt");
    report << "#surface_name big\n#coord 4\n#0 0 0\n#200 0 0\n#200 100 0\n#0 100 0\n#normal 0 0 1\n#values_type lux\n";
    // The fixed seed repeats the same sensor positions from run to run, so timings compare like
    // with like.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> x(0, 200), y(0, 100);
    for (int k = 0; k < 20000; ++k) {
      const double px = x(random), py = y(random);
      // Each line holds index, x, y, z and value. The values stay between 100 and 900, inside the
      // 0 to 1000 interval of the context.
      report << k << " " << px << " " << py << " 0 " << 500 + 400 * std::sin(px / 17) * std::cos(py / 11) << "\n";
    }
    // Closing writes out the buffered lines; parse_dump opens the file by its path and would
    // otherwise miss the tail.
    report.close();
    Probeset().parse_dump((dir / "big_report.txt").string());
  }
  ~Surface() { fs::remove_all(dir); }
};

// Built on the first call and kept until the process exits, when its destructor removes the folder
// with whatever the benchmarks wrote there.
Surface& surface() {
  static Surface s;
  return s;
}

// One Huemap carried through the steps.
struct Road {
  karvo::utils::Report report;
  // Optional so that the map can be built in the constructor body, once report.value is filled.
  std::optional<Huemap> map;
  // Written by BM_GreyLevelsAndResize and read by the filter benchmarks and
  // BM_PaletteAndAntialias.
  GreyPicture grey;
  // Written by BM_PaletteAndAntialias and read by BM_SavePng.
  RgbPicture rgb;
  Road() {
    report.value = Json{{"surface_name", "big"}, {"report", "big_report.txt"}};
    map.emplace(surface().ctx, report);
  }
};

// The Road constructor calls surface(), so the Surface is complete before the Road is and is
// destroyed after it.
Road& road() {
  static Road r;
  return r;
}

void BM_LoadSensors(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(road().map->_load_sensors());
}
void BM_PixelGrid(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(road().map->_gen_pixel_coordinates_2D());
}
void BM_LinearWithNearestBorders(benchmark::State& state) {
  for (auto _ : state) road().map->_calculate_pixel_values_2D_interpolation();
}
// Needs image_resolution, target_size and pixel_values to be set already: they are dereferenced
// without a check.
void BM_GreyLevelsAndResize(benchmark::State& state) {
  Road& r = road();
  const auto [cx, cy] = *r.map->image_resolution;
  const auto [w, h] = *r.map->target_size;
  for (auto _ : state) {
    // The constructor takes cy before cx, whereas resize below takes the width first.
    GreyPicture grey(static_cast<std::size_t>(cy), static_cast<std::size_t>(cx));
    // The bounds 1000 and 0 repeat maxi and mini of the context's interval; change them together.
    const double factor = grey_factor(1000, 0);
    // Value k goes to pixel k with no reordering, so the picture must have as many pixels as there
    // are values.
    for (Eigen::Index k = 0; k < r.map->pixel_values->size(); ++k)
      grey.pixels[static_cast<std::size_t>(k)] = floor_level((*r.map->pixel_values)[k], 0, factor);
    r.grey = resize(grey, static_cast<std::size_t>(w), static_cast<std::size_t>(h), Resample::bilinear);
  }
}
// The filters read road().grey and drop their result, so each one is timed on the same unfiltered
// picture, not on the output of the filter before it.
void BM_Median3(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(median_filter(road().grey, 3).pixels.data());
}
void BM_Mode3(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(mode_filter(road().grey, 3).pixels.data());
}
void BM_Blur2(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(gaussian_blur(road().grey, 2).pixels.data());
}
void BM_Median5(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(median_filter(road().grey, 5).pixels.data());
}
void BM_PaletteAndAntialias(benchmark::State& state) {
  Road& r = road();
  const auto [w, h] = *r.map->target_size;
  for (auto _ : state) {
    // Colours are applied before the resizing, so the bilinear step blends colours and not grey
    // levels.
    RgbPicture rgb = with_palette(r.grey, surface().ctx.at("pil_palette"));
    // Doubling both sides gives four times the pixels, which the next line brings back to the
    // target size.
    rgb = resize(rgb, static_cast<std::size_t>(2 * w), static_cast<std::size_t>(2 * h), Resample::nearest);
    r.rgb = resize(rgb, static_cast<std::size_t>(w), static_cast<std::size_t>(h), Resample::bilinear);
  }
}
void BM_SavePng(benchmark::State& state) {
  for (auto _ : state) save_picture(road().rgb, (surface().dir / "textures" / "big.png").string());
}
void BM_CreateImage(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh report for each iteration: a reused one would still hold "texture" from the
    // iteration before and hide a failure.
    karvo::utils::Report report;
    report.value = Json{{"surface_name", "big"}, {"report", "big_report.txt"}};
    Huemap(surface().ctx, report).create_image();
    if (!report.value.contains("texture")) state.SkipWithError("no texture made");
  }
}

// Small rectangles on a 1 m grid, their values a slope with a bump.
struct SmallSurfaces {
  // Width and height in metres. The constructor and BM_SmallSurfaces both count to 5, so a new
  // size means changing both.
  static constexpr int SIZES[][2] = {{2, 4}, {3, 3}, {3, 4}, {4, 4}, {4, 5}};
  fs::path dir;
  karvo::utils::Ctx ctx;
  SmallSurfaces()
      : dir(fs::temp_directory_path() / ("karvo-bench-small-textures-" + std::to_string(::getpid()))),
        ctx(karvo::utils::Ctx::restore(Json::object())) {
    fs::create_directories(dir / "textures");
    // The palette is made for the same bounds, 60 and 0, as the interval. The sensor values run
    // from 10 to 41, the bump at i = 1, j = 2 giving 10 + 5 + 6 + 20 = 41.
    ctx = karvo::utils::Ctx::restore(Json{{"tmp_dir", dir.string()},
                                          {"env_raybin", "/nonexistent"},
                                          {"palette", Json::object()},
                                          {"project", {{"interval", {{"maxi", 60}, {"mini", 0}}}}},
                                          {"pil_palette", karvo::launcher::pil_palette(Json::object(), 60, 0)},
                                          {"px_meter", 20},
                                          {"smoothing", {1, 1, 1}},
                                          {"pref", Json::object()}});
    for (int k = 0; k < 5; ++k) {
      const int w = SIZES[k][0], h = SIZES[k][1];
      std::ofstream report(dir / (name(k) + "_report.txt"));
      report << "#surface_name " << name(k) << "\n#coord 4\n#0 0 0\n#" << w << " 0 0\n#" << w << " " << h << " 0\n#0 "
             << h << " 0\n#normal 0 0 1\n#values_type h\n";
      int index = 0;
      // Sensors sit at cell centres, half a metre or more from the edges; a 2 x 4 surface gets 8.
      for (int i = 0; i < w; ++i)
        for (int j = 0; j < h; ++j)
          report << index++ << " " << i + 0.5 << " " << j + 0.5 << " 0 " << 10 + 5 * i + 3 * j + 20 * (i == 1 && j == 2)
                 << "\n";
      report.close();
      Probeset().parse_dump((dir / (name(k) + "_report.txt")).string());
    }
  }
  ~SmallSurfaces() { fs::remove_all(dir); }
  // Shared by the constructor and BM_SmallSurfaces, so that the report names asked for match the
  // files written.
  static std::string name(int k) { return "small_" + std::to_string(k); }
};

void BM_SmallSurfaces(benchmark::State& state) {
  // Made before the loop, so writing and parsing the reports is not timed, and static, so repeated
  // calls of the benchmark reuse them.
  static SmallSurfaces surfaces;
  int k = 0;
  for (auto _ : state) {
    karvo::utils::Report report;
    report.value = Json{{"surface_name", SmallSurfaces::name(k)}, {"report", SmallSurfaces::name(k) + "_report.txt"}};
    Huemap(surfaces.ctx, report).create_image();
    if (!report.value.contains("texture")) state.SkipWithError("no texture made");
    // Takes the sizes in turn, so the time reported is an average over all five.
    k = (k + 1) % 5;
  }
}

// Benchmarks run in the order registered here, and later steps read what earlier ones stored, so
// the order of these lines matters. One iteration runs each step once.
BENCHMARK(BM_LoadSensors)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PixelGrid)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LinearWithNearestBorders)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GreyLevelsAndResize)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Median3)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Mode3)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Blur2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Median5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PaletteAndAntialias)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SavePng)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CreateImage)->Unit(benchmark::kMillisecond)->Iterations(1);
// These surfaces are quick to make, so the iteration count follows from a minimum of two seconds
// instead of being fixed.
BENCHMARK(BM_SmallSurfaces)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
