// `karvo run` with the real Radiance programs (KARVO_RADIANCE names the installation) where a
// run fails: the terminal's first line names the cause in its own words and letters: a scene
// command of an instance's octree that fails, a Radiance message about a folder "projé", a cache
// that cannot be written, an answer cut on a full disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "karvo/core/process.hpp"
#include "karvo/core/textscan.hpp"
#include "support/examples.hpp"
#include "support/launcher_project.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using karvo::testing::write_file;

namespace {

class FailureCauses : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* radiance = std::getenv("KARVO_RADIANCE");
    if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
    radiance_ = radiance;
  }

  // The terminal's line that begins with "Run failed", with the run's exit code checked.
  static std::string failure_line(const karvo::core::RunResult& failed) {
    EXPECT_EQ(failed.exit_codes.at(0), 1) << failed.out << failed.err.at(0);
    const std::string& err = failed.err.at(0);
    const std::size_t at = err.find("Run failed");
    if (at == std::string::npos) return "no failure line in: " + err;
    return err.substr(at, err.find('\n', at) - at);
  }

  std::string radiance_;
  TempDir dir_;
};

// A part that an instance's scene file draws in through !xform, gone since its octree was made:
// the first line names xform and the file, not rtrace's "bad object count; octree stale?" that
// follows; also for sun exposure, whose rtrace runs with warnings off.
TEST_F(FailureCauses, AnInstancePartThatIsGoneIsNamedByXform) {
  for (const std::string code : {"DF", "SE"}) {
    SCOPED_TRACE(code);
    const fs::path folder = dir_ / code;
    Json description = karvo::testing::tiny_project_for(code, "-ab 1 -ad 64 -as 0 -aa 0 -lw 1e-2 -u-");
    description["project"]["scene_files"] = {"materials.rad", "ground.rad", "part_instance.rad"};
    description["project"]["work_dir"] = ".";
    fs::create_directories(folder);
    const fs::path file = karvo::testing::write_project(folder, description);
    write_file(folder / "part_instance.rad", "void instance part\n1 part.oct\n0\n0\n");
    write_file(folder / "part.rad", "void plastic black\n0\n0\n5 0 0 0 0 0\n!xform -t 0 0 0 beam.rad\n");
    write_file(folder / "beam.rad", "black polygon beam\n0\n0\n12\n 0 0 3\n 1 0 3\n 1 1 3\n 0 1 3\n");
    karvo::testing::make_octree(radiance_, folder, {"part.rad"}, folder / "part.oct");
    fs::remove(folder / "beam.rad");

    const karvo::core::RunResult failed = karvo::testing::run_project(file, folder / "top", radiance_);
    const std::string line = failure_line(failed);
    EXPECT_EQ(line.rfind("Run failed: xform: cannot find file \"beam.rad\" (the scene command \"!xform -t 0 0 0 "
                         "beam.rad\" failed) while reading the scene files of the octree " +
                             (folder / "part.oct").string(),
                         0),
              0u)
        << failed.err.at(0);
    EXPECT_EQ(line.find("stale"), std::string::npos) << line;
    EXPECT_NE(read_file(folder / "top" / "log.txt").find("error: xform: cannot find file \"beam.rad\""),
              std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "top" / "tmp" / "floor_report.txt"));
  }
}

// Radiance's message about a file in a folder "projé" keeps its letters on the terminal and in
// the log, which stays UTF-8.
TEST_F(FailureCauses, AFolderNameKeepsItsLettersInARadianceMessage) {
  const fs::path folder = dir_ / "projé";
  Json description = karvo::testing::tiny_project();
  description["project"]["scene_files"] = {"materials.rad", "ground.rad", "défaut.rad"};
  fs::create_directories(folder);
  const fs::path file = karvo::testing::write_project(folder, description);
  write_file(folder / "défaut.rad", "manqué sphere ball\n0\n0\n4 0 0 1 0.5\n");

  const karvo::core::RunResult failed = karvo::testing::run_project(file, dir_ / "top", radiance_);
  const std::string message =
      "oconv: fatal - (" + (folder / "défaut.rad").string() + "): undefined modifier \"manqué\"";
  const std::string line = failure_line(failed);
  EXPECT_NE(line.find(message), std::string::npos) << failed.err.at(0);
  const std::string log = read_file(dir_ / "top" / "log.txt");
  EXPECT_NE(log.find(message), std::string::npos) << log;
  EXPECT_EQ(karvo::core::invalid_utf8_at(log), std::string::npos);
  EXPECT_EQ(log.find("Ã"), std::string::npos) << log;
}

// A cache folder on a read-only file system (a read-only bind mount over it; skipped where the
// test may not mount) fails the run at once, saying so.
TEST_F(FailureCauses, AReadOnlyCacheIsNamedAsSuch) {
  const fs::path folder = dir_ / "project";
  fs::create_directories(folder);
  const fs::path file = karvo::testing::write_project(folder, karvo::testing::tiny_project());
  const fs::path top = dir_ / "top";
  const karvo::core::RunResult first = karvo::testing::run_project(file, top, radiance_);
  ASSERT_EQ(first.exit_codes.at(0), 0) << first.out << first.err.at(0);

  const fs::path cache = top / "cache";
  karvo::core::RunOptions quiet;
  if (::geteuid() != 0 ||
      karvo::core::run({"mount", {"--bind", "-o", "ro", cache.string(), cache.string()}}, quiet).exit_codes.at(0) != 0)
    GTEST_SKIP() << "no read-only bind mount can be made here";
  const karvo::core::RunResult failed = karvo::testing::run_project(file, top, radiance_);
  karvo::core::run({"umount", {cache.string()}}, quiet);
  EXPECT_EQ(failure_line(failed).rfind("Run failed: The cache folder " + cache.string() +
                                           " cannot be written: its file system is read-only",
                                       0),
            0u)
      << failed.err.at(0);
}

// rfluxmtx's answer cut short because the disk of the run folder (a small tmpfs; skipped where
// the test may not mount one) filled while it wrote: the first line says the disk is full.
TEST_F(FailureCauses, AnAnswerCutOnAFullDiskIsNamedAsSuch) {
  const fs::path top = dir_ / "top";
  fs::create_directories(top);
  karvo::core::RunOptions quiet;
  if (::geteuid() != 0 ||
      karvo::core::run({"mount", {"-t", "tmpfs", "-o", "size=256m", "tmpfs", top.string()}}, quiet).exit_codes.at(0) !=
          0)
    GTEST_SKIP() << "no tmpfs can be mounted here";
  const fs::path answer = dir_ / "answer";
  const fs::path installation = dir_ / "radiance";
  karvo::testing::wrap_radiance(
      radiance_, installation,
      {{"rfluxmtx", "'" + (fs::path(radiance_) / "bin" / "rfluxmtx").string() + "' \"$@\" > '" + answer.string() +
                        "' || exit $?\ndd if=/dev/zero of='" + (top / "filler").string() +
                        "' bs=65536 2>/dev/null\ncat '" + answer.string() + "' 2>/dev/null\nexit 0\n"}});
  const fs::path folder = dir_ / "project";
  fs::create_directories(folder);
  const fs::path file =
      karvo::testing::write_project(folder, karvo::testing::tiny_project_for("DA", "-ab 1 -ad 64 -lw 1e-2 -u-"));
  const karvo::core::RunResult failed = karvo::testing::run_project(file, top, installation.string());
  karvo::core::run({"umount", {top.string()}}, quiet);
  const std::string line = failure_line(failed);
  EXPECT_NE(line.find("rfluxmtx gave no usable matrix for surface floor"), std::string::npos) << failed.err.at(0);
  EXPECT_NE(line.find("was cut short, the disk is full ("), std::string::npos) << failed.err.at(0);
}

}  // namespace
