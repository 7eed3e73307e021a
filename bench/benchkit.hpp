// What the benchmarks share: wall-clock seconds, the fake Radiance program and a scratch folder
// holding a Radiance installation of fake programs.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace karvo::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// KARVO_FAKE_RADIANCE, else tests/fake_radiance of the same build tree.
inline fs::path fake_program() {
  if (const char* path = std::getenv("KARVO_FAKE_RADIANCE")) return path;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tests" / "fake_radiance";
}

inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Marks the benchmark skipped, and says so, when there is no fake program.
inline bool skipped_without_fake(benchmark::State& state) {
  if (fs::exists(fake_program())) return false;
  state.SkipWithError(
      ("no fake Radiance program at " + fake_program().string() + "; build the tests or set KARVO_FAKE_RADIANCE")
          .c_str());
  return true;
}

// A new scratch folder with bin (the fake program linked under `programs`) and lib.
inline fs::path scratch_radiance(const std::vector<std::string>& programs) {
  std::string pattern = (fs::temp_directory_path() / "karvo-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder");
  const fs::path root = pattern;
  fs::create_directories(root / "bin");
  fs::create_directories(root / "lib");
  for (const std::string& program : programs) fs::create_symlink(fs::absolute(fake_program()), root / "bin" / program);
  return root;
}

}  // namespace karvo::bench
