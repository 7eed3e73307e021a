// What the benchmarks share: wall-clock seconds, a measurement in a child process of its own,
// the fake Radiance program and a scratch folder holding a Radiance installation of fake
// programs.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace karvo::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The peak resident memory of this process in KiB.
inline long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// `work()` in a forked child, whose result comes back through a pipe; a value-initialised
// Result when the child gives none.
template <class Result, class Work>
Result run_in_child(Work work) {
  static_assert(std::is_trivially_copyable_v<Result>);
  int fds[2];
  if (pipe(fds) != 0) return Result{};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const Result result = work();
    (void)!write(fds[1], &result, sizeof result);
    _exit(0);
  }
  close(fds[1]);
  Result result{};
  if (pid < 0 || read(fds[0], &result, sizeof result) != sizeof result) result = Result{};
  close(fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  return result;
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

// The Radiance installation that KARVO_RADIANCE names; nullptr, the benchmark marked skipped and
// saying so, without one.
inline const char* radiance_or_skip(benchmark::State& state) {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  if (radiance != nullptr && *radiance != '\0') return radiance;
  state.SkipWithError(
      "KARVO_RADIANCE names no Radiance installation; set it to the absolute path of a folder holding bin/rtrace and "
      "lib");
  return nullptr;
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
