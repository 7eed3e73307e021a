// What the benchmarks of workers against the fake Radiance share: the fake program and a scratch
// folder whose `bin` links it under Radiance program names.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace karvo::bench {

// KARVO_FAKE_RADIANCE, else tests/fake_radiance of the same build tree.
inline std::filesystem::path fake_program() {
  if (const char* path = std::getenv("KARVO_FAKE_RADIANCE")) return path;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tests" / "fake_radiance";
}

// Marks the benchmark as skipped, and says why, when there is no fake program.
inline bool without_fake(benchmark::State& state) {
  if (std::filesystem::exists(fake_program())) return false;
  state.SkipWithError(
      ("no fake Radiance program at " + fake_program().string() + "; build the tests or set KARVO_FAKE_RADIANCE")
          .c_str());
  return true;
}

// A new folder under the temporary folder with `bin` (the fake linked as each of `programs`) and
// an empty `lib`.
inline std::filesystem::path fake_scratch(const std::vector<std::string>& programs) {
  std::string pattern = (std::filesystem::temp_directory_path() / "karvo-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder");
  const std::filesystem::path root = pattern;
  std::filesystem::create_directories(root / "bin");
  std::filesystem::create_directories(root / "lib");
  for (const std::string& program : programs)
    std::filesystem::create_symlink(std::filesystem::absolute(fake_program()), root / "bin" / program);
  return root;
}

}  // namespace karvo::bench
