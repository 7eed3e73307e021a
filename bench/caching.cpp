// The result cache per surface of a sun-exposure run: 8 to 20 sensors over a week (about 100
// sunlit moments per sensor), whose worker stores three files (the ray file, the shading file
// and the survey's zip, each by a link) after three look-ups that miss, or finds and copies
// them back when the run is cached. Times are per surface, one thread, the engine's own work
// (checks, syncs, renames): no Radiance program runs.
#include "karvo/utils/caching.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using karvo::core::Json;
namespace ku = karvo::utils;

constexpr int kRaysPerSensor = 100;

struct Surface {
  std::string rays, shading, survey;  // file contents of the sizes a week gives
};

Surface surface_of(int sensors) {
  Surface s;
  for (int k = 0; k < sensors * kRaysPerSensor; ++k) {
    s.rays += "1.250000 " + std::to_string(k % 97) + ".500000 0.010000 0.3149 -0.4212 0.8504\n";
    s.shading += "3.4711e+02\t3.4711e+02\t3.4711e+02\n";
  }
  s.survey.assign(static_cast<std::size_t>(200 * sensors), 'z');
  return s;
}

class Folder {
 public:
  Folder() : path_(fs::temp_directory_path() / ("karvo-bench-cache-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_ / "tmp");
  }
  ~Folder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const char* const kNames[] = {"surface_sensors_long.txt", "surface_shading.txt", "surface_sunexposure.zip"};

Json keys_of(int surface, int file) { return Json::array({kNames[file], "weather-1", surface}); }

// A fresh run: three look-ups that miss, three files written by the worker and stored by a link.
void BM_StorePerSurface(benchmark::State& state) {
  const Folder folder;
  ku::Ctx ctx(Json{{"prefered_tmp", folder.path().string()}});
  const Surface s = surface_of(static_cast<int>(state.range(0)));
  const std::string* contents[] = {&s.rays, &s.shading, &s.survey};
  int surface = 0;
  for (auto _ : state) {
    ku::CacheBuffer buffer;
    for (int f = 0; f < 3; ++f) {
      benchmark::DoNotOptimize(ku::find_cached(ctx, keys_of(surface, f), &buffer));
      // The worker writes each file anew (a new file, not the entry's) before it is stored.
      const fs::path file = folder.path() / "tmp" / kNames[f];
      fs::remove(file);
      std::ofstream(file, std::ios::binary) << *contents[f];
      ku::store_cache_linked(ctx, keys_of(surface, f), file.string(), &buffer);
    }
    ++surface;
  }
  state.SetLabel(std::to_string(s.rays.size() + s.shading.size() + s.survey.size()) + " bytes stored per surface");
}

// A cached run: three look-ups that hit, each entry checked and copied back into tmp.
void BM_FindPerSurface(benchmark::State& state) {
  const Folder folder;
  ku::Ctx ctx(Json{{"prefered_tmp", folder.path().string()}});
  const Surface s = surface_of(static_cast<int>(state.range(0)));
  const std::string* contents[] = {&s.rays, &s.shading, &s.survey};
  ku::CacheBuffer buffer;
  for (int f = 0; f < 3; ++f) {
    const fs::path file = folder.path() / "tmp" / kNames[f];
    std::ofstream(file, std::ios::binary) << *contents[f];
    ku::store_cache(ctx, keys_of(0, f), file.string(), &buffer);
  }
  for (auto _ : state) {
    ku::CacheBuffer found;
    for (int f = 0; f < 3; ++f) {
      const auto cached = ku::find_cached(ctx, keys_of(0, f), &found);
      if (!cached || !ku::retrieve_cached(*cached, (folder.path() / "tmp" / kNames[f]).string()))
        state.SkipWithError("the entry is not found");
    }
  }
}

BENCHMARK(BM_StorePerSurface)->Arg(8)->Arg(14)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindPerSurface)->Arg(8)->Arg(14)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
