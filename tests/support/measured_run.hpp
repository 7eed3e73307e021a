// A program run as a user runs it, timed and measured: shared by the tests and the benchmarks
// (header only, so that a benchmark needs no test library).
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace karvo::testing {

struct MeasuredRun {
  int exit_code = -1;  // -signal when a signal ended it
  double seconds = 0;
  double peak_mib = 0;  // the largest resident memory of the program and of every process it waited for
};

// `program` with `args`, its standard output and error into stdout.txt and stderr.txt of
// `folder`, timed and measured through wait4.
inline MeasuredRun run_measured(const std::string& program, const std::vector<std::string>& args,
                                const std::filesystem::path& folder) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string out = (folder / "stdout.txt").string(), err = (folder / "stderr.txt").string();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  MeasuredRun run;
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

}  // namespace karvo::testing
