// `karvo run` of the courtyard example with the real Radiance programs (KARVO_RADIANCE names the
// installation) on what a power loss may leave. A run index cut short is named in one warning
// and removed by the next run, which gives a fresh run's reports, and the run after it cleans the
// cache with no warning. A finished run has flushed the file systems of what the user reads (the
// reports and their sensor lists, the textures, the composed picture, also one on another file
// system) after they were put in place and before its last write of ctx.json, in a few flushes
// whatever the surfaces (seen through strace; skipped without it).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "karvo/core/process.hpp"
#include "karvo/utils/caching.hpp"
#include "support/examples.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using karvo::testing::write_file;

namespace {

class Durability : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("KARVO_RADIANCE");
    if (!root || !*root) GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
    radiance = root;
    fs::create_directories(dir / "project");
    for (const auto& entry : fs::directory_iterator(karvo::testing::example_file("courtyard")))
      fs::copy(entry.path(), dir / "project" / entry.path().filename(), fs::copy_options::recursive);
  }

  // The example's project file, with `changes` merged into its description.
  fs::path project(const Json& changes = Json::object()) {
    const fs::path file = dir / "project" / "project.json";
    Json description = Json::parse(read_file(file));
    description.merge_patch(changes);
    write_file(file, description.dump(2));
    return file;
  }

  // The report texts of the run folder, by name.
  std::map<std::string, std::string> reports() const {
    std::map<std::string, std::string> texts;
    for (const auto& entry : fs::directory_iterator(top / "tmp"))
      if (entry.path().string().ends_with("_report.txt")) texts[entry.path().filename()] = read_file(entry.path());
    return texts;
  }

  static std::string err_of(const karvo::core::RunResult& run) { return run.err.empty() ? "" : run.err.at(0); }

  TempDir dir;
  fs::path top = dir / "top";
  fs::path radiance;
};

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

TEST_F(Durability, CutRunIndexWarnsInOneRunAndTheNextOneCleans) {
  const fs::path file = project();
  const karvo::core::RunResult first = karvo::testing::run_project(file, top, radiance.string());
  ASSERT_TRUE(karvo::testing::ran_clean(first));
  const std::map<std::string, std::string> fresh = reports();
  ASSERT_EQ(fresh.size(), 3u);

  // The first run's index, cut as a power loss may leave it.
  const fs::path cache = top / "cache";
  const std::vector<std::string> runs = karvo::utils::loads(read_file(cache / "5" / "e" / karvo::utils::CACHE_FILE));
  ASSERT_EQ(runs.size(), 1u);
  const fs::path run_index = cache / runs[0].substr(0, 1) / runs[0].substr(1, 1) / runs[0];
  const std::string bytes = read_file(run_index);
  write_file(run_index, bytes.substr(0, bytes.size() / 2));

  const karvo::core::RunResult second = karvo::testing::run_project(file, top, radiance.string());
  ASSERT_EQ(second.exit_codes.at(0), 0) << err_of(second);
  const std::string warnings = err_of(second);
  EXPECT_EQ(count_of(warnings, "Warning"), 1u) << warnings;
  EXPECT_EQ(count_of(warnings, "Warning: cache index " + run_index.string() + " is damaged ("), 1u) << warnings;
  EXPECT_NE(warnings.find(", it is removed"), std::string::npos) << warnings;
  EXPECT_FALSE(fs::exists(run_index));
  EXPECT_EQ(reports(), fresh);  // computed again: nothing of the lost index is served

  // An entry that no index names: the next run deletes it, and warns of nothing.
  const fs::path stray = cache / "0" / "0" / std::string(64, '0');
  write_file(stray, "named by no index");
  const karvo::core::RunResult third = karvo::testing::run_project(file, top, radiance.string());
  EXPECT_TRUE(karvo::testing::ran_clean(third));
  EXPECT_EQ(err_of(third).find("Warning"), std::string::npos) << err_of(third);
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_EQ(reports(), fresh);
}

// One system call of a trace: its name and the paths it names (the quoted ones, and for a
// descriptor the path that `strace -y` shows).
struct Call {
  std::string name;
  std::vector<std::string> paths;
};

const std::vector<std::string> FLUSHES = {"fsync", "fdatasync", "syncfs", "sync_file_range"};

std::vector<Call> traced_calls(const fs::path& trace) {
  std::vector<Call> calls;
  std::istringstream lines(read_file(trace));
  for (std::string line; std::getline(lines, line);) {
    if (const std::size_t cut = line.find(" <unfinished ...>"); cut != std::string::npos) line.resize(cut);
    const std::size_t begin = line.find_first_not_of("0123456789 ");
    const std::size_t open = line.find('(', begin);
    if (begin == std::string::npos || open == std::string::npos || line.compare(begin, 4, "<...") == 0) continue;
    Call call{line.substr(begin, open - begin), {}};
    for (std::size_t at = open; at < line.size(); ++at) {
      const char close = line[at] == '"' ? '"' : line[at] == '<' ? '>' : '\0';
      if (!close) continue;
      const std::size_t end = line.find(close, at + 1);
      if (end == std::string::npos) break;
      call.paths.push_back(line.substr(at + 1, end - at - 1));
      at = end;
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

TEST_F(Durability, FinishedRunFlushedWhatTheUserReadsBeforeItsLastContext) {
  const fs::path strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "no " << strace << " to see the flushes";
  // The composed picture on another file system when there is one at hand.
  fs::path elsewhere = dir / "pictures";
  struct stat here {
  }, shm{};
  if (::stat(dir.path().c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev)
    elsewhere = fs::path("/dev/shm") / ("karvo-durability-" + std::to_string(::getpid()));
  fs::create_directories(elsewhere);
  struct Removed {
    fs::path path;
    ~Removed() { fs::remove_all(path); }
  } removed{elsewhere};
  const fs::path composed = elsewhere / "composed.png";
  const fs::path file = project(Json{{"compose", {{"output_img", composed.string()}}}});

  const auto traced_run = [&](const std::string& name) {
    const fs::path trace = dir / (name + ".trace");
    karvo::core::RunOptions options;
    options.inherit_env = true;
    // The leak checker of a sanitized build does not run under ptrace.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] = std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0";
    const karvo::core::RunResult run =
        karvo::core::run({strace.string(),
                          {"-f", "-qq", "-y", "--seccomp-bpf", "-s", "4096", "-o", trace.string(), "-e",
                           "trace=rename,renameat,renameat2,fsync,fdatasync,syncfs,sync_file_range", KARVO_CLI, "run",
                           file.string(), "--radiance", radiance.string(), "--tmp", top.string()}},
                         options);
    EXPECT_TRUE(karvo::testing::ran_clean(run)) << name;
    return traced_calls(trace);
  };

  for (const std::string name : {"first run", "cached rerun"}) {
    SCOPED_TRACE(name);
    const std::vector<Call> calls = traced_run(name);
    ASSERT_FALSE(calls.empty());
    std::size_t flushes = 0, last_result = 0, results = 0, last_context = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const Call& call = calls[i];
      if (std::find(FLUSHES.begin(), FLUSHES.end(), call.name) != FLUSHES.end()) ++flushes;
      if (!call.name.starts_with("rename") || call.paths.empty()) continue;
      const std::string& target = call.paths.back();
      if (target.ends_with("/ctx.json")) last_context = i;
      if (target.ends_with("_report.txt") || target.ends_with("_report.ssr") ||
          target.find("/textures/") != std::string::npos || target == composed.string()) {
        last_result = i;
        ++results;
      }
    }
    EXPECT_EQ(results, 3u * 3u + 1u);  // per surface its report, its sensor list and its texture
    ASSERT_GT(last_context, last_result);
    // Between them, a flush of each file system that holds results.
    bool run_folder = false, picture_folder = elsewhere.parent_path() == dir.path();
    for (std::size_t i = last_result + 1; i < last_context; ++i) {
      if (calls[i].name != "syncfs" || calls[i].paths.empty()) continue;
      run_folder = run_folder || calls[i].paths.front().starts_with(top.string());
      picture_folder = picture_folder || calls[i].paths.front().starts_with(elsewhere.string());
    }
    EXPECT_TRUE(run_folder);
    EXPECT_TRUE(picture_folder);
    EXPECT_LE(flushes, name == "first run" ? 24u : 10u);
  }
}

}  // namespace
