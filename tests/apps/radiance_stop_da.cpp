// SIGTERM while the courtyard's daylight-autonomy example writes its daylight-coefficient
// matrices with the real Radiance programs (KARVO_RADIANCE names the installation): the run
// stops with 143 and leaves in tmp/ no file under a temporary name and no matrix short of what
// its header promises, and nothing unfinished in cache/.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "karvo/dizuruvi_davudurare/radiance_answers.hpp"
#include "support/launcher_project.hpp"
#include "support/leftovers.hpp"
#include "support/processes.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using namespace std::chrono_literals;

namespace {

// A daylight-coefficient matrix being written: its temporary name, with some bytes in it.
bool matrix_being_written(const fs::path& tmp) {
  static const std::regex temporary(R"(.*\.dmx\.[0-9]+-[0-9]+\.tmp)");
  std::error_code ec;
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec))
    if (std::regex_match(it->path().filename().string(), temporary) && it->file_size(ec) > 0) return true;
  return false;
}

// The NROWS of a Radiance matrix header; -1 without one.
long header_rows(const fs::path& matrix) {
  static const std::regex nrows(R"(\nNROWS=([0-9]+)\n)");
  std::smatch found;
  const std::string text = read_file(matrix).substr(0, 4096);
  return std::regex_search(text, found, nrows) ? std::stol(found[1]) : -1;
}

TEST(StopDuringDaylightAutonomy, SigtermWhileADcMatrixIsWrittenLeavesNoUnfinishedFile) {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  const fs::path project = karvo::testing::example_project().parent_path() / "project_da.json";
  TempDir dir;
  const fs::path top = dir / "top", tmp = top / "tmp";
  karvo::testing::Started run(KARVO_CLI, {"run", project.string(), "--radiance", radiance, "--tmp", top.string()},
                              dir / "out", dir / "err");
  ASSERT_TRUE(karvo::testing::holds_within(120s, [&] { return matrix_being_written(tmp); }))
      << read_file(dir / "out") << read_file(dir / "err");
  kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.wait(karvo::testing::HANG_LIMIT), 128 + SIGTERM) << read_file(dir / "err");

  EXPECT_EQ(karvo::testing::temporaries_in(tmp), std::vector<std::string>{});
  for (const auto& entry : fs::directory_iterator(tmp)) {
    if (entry.path().extension() != ".dmx") continue;
    const long rows = header_rows(entry.path());
    EXPECT_EQ(karvo::dizuruvi_davudurare::matrix_fault(entry.path().string(), rows), "") << entry.path();
  }
  static const std::regex entry_name("[0-9a-f]{64}(\\.check)?");
  std::error_code ec;
  for (fs::recursive_directory_iterator it(top / "cache", ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) {
      EXPECT_TRUE(std::regex_match(it->path().filename().string(), entry_name)) << it->path();
    }
}

}  // namespace
