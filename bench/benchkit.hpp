// What the benchmarks that run the fake Radiance share: where the fake program is, a scratch
// folder holding a Radiance installation of fake programs (removed at the end), text files and
// wall-clock seconds.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace karvo::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// KARVO_FAKE_RADIANCE, else tests/fake_radiance of the same build tree.
inline std::filesystem::path fake_program() {
  if (const char* path = std::getenv("KARVO_FAKE_RADIANCE")) return path;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tests" / "fake_radiance";
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Skips the benchmark with a message when the fake program is missing; true then.
inline bool skipped_without_fake(benchmark::State& state) {
  if (std::filesystem::exists(fake_program())) return false;
  state.SkipWithError(
      ("no fake Radiance program at " + fake_program().string() + "; build the tests or set KARVO_FAKE_RADIANCE")
          .c_str());
  return true;
}

// A scratch folder with bin/<program> linked to the fake program for each program, and lib.
class FakeInstall {
 public:
  explicit FakeInstall(const std::vector<std::string>& programs) {
    std::string pattern = (std::filesystem::temp_directory_path() / "karvo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder");
    root = pattern;
    std::filesystem::create_directories(root / "bin");
    std::filesystem::create_directories(root / "lib");
    for (const std::string& name : programs)
      std::filesystem::create_symlink(std::filesystem::absolute(fake_program()), root / "bin" / name);
  }
  ~FakeInstall() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  FakeInstall(const FakeInstall&) = delete;
  FakeInstall& operator=(const FakeInstall&) = delete;

  std::filesystem::path root;
};

}  // namespace karvo::bench
