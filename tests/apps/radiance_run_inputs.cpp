// `karvo run` with the real Radiance programs (KARVO_RADIANCE names the installation) refuses,
// before any work, input whose run would write over the user's own file, block or fail only at
// its end: a composed picture that is the input picture however spelled, one in a folder that
// does not exist, an input picture that is no regular file or too large, and two surfaces whose
// files would be one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "karvo/core/process.hpp"
#include "support/examples.hpp"
#include "support/launcher_project.hpp"
#include "support/pictures.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::read_file;
using karvo::testing::TempDir;

namespace {

const char* radiance_or_skip() {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  return radiance && *radiance ? radiance : nullptr;
}

// While it lives, notes whether a reader waits on the FIFO `path` (a writer's opening without
// blocking succeeds only then) and lets it go.
class FifoWatch {
 public:
  explicit FifoWatch(const fs::path& path)
      : thread_([this, path] {
          while (!done_) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
              blocked_ = true;
              ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }) {}
  ~FifoWatch() {
    done_ = true;
    thread_.join();
  }
  bool blocked() const { return blocked_; }

 private:
  std::atomic<bool> done_{false}, blocked_{false};
  std::thread thread_;
};

TEST(RunInputsWithRadiance, PicturesThatTheRunWouldSpoilOrBlockOnAreRefusedBeforeTheWork) {
  const char* radiance = radiance_or_skip();
  if (!radiance) GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  TempDir dir;
  struct Case {
    const char* name;
    std::string input, output;  // compose entries, from the project's folder
    std::function<void(const fs::path& folder)> prepare;
    std::vector<std::string> said;  // parts of the standard error, "{folder}" the project's folder
  };
  const auto nothing = [](const fs::path&) {};
  const std::string same = "is the same file as the input picture '{folder}/plan.png' (compose.input_img)";
  const std::vector<Case> cases = {
      {"the same name", "plan.png", "plan.png", nothing, {"The composed picture '{folder}/plan.png'", same}},
      {"through a folder and back", "plan.png", "sub/../plan.png",
       [](const fs::path& folder) { fs::create_directory(folder / "sub"); },
       {"The composed picture '{folder}/plan.png'", same}},
      {"a symbolic link", "plan.png", "link.png",
       [](const fs::path& folder) { fs::create_symlink("plan.png", folder / "link.png"); },
       {"The composed picture '{folder}/link.png'", same}},
      {"a hard link", "plan.png", "hard.png",
       [](const fs::path& folder) { fs::create_hard_link(folder / "plan.png", folder / "hard.png"); },
       {"The composed picture '{folder}/hard.png'", same}},
      {"a folder that does not exist", "plan.png", "out/sub/x.tif", nothing,
       {"The composed picture '{folder}/out/sub/x.tif' (compose.output_img) lies in the folder '{folder}/out/sub', "
        "which does not exist"}},
      {"an input picture that is a FIFO", "pipe.png", "x.png",
       [](const fs::path& folder) { ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0); },
       {"The input picture '{folder}/pipe.png' (compose.input_img) is a named pipe (FIFO), not a picture file."}},
      {"an input picture that is a device", "/dev/zero", "x.png", nothing,
       {"The input picture '/dev/zero' (compose.input_img) is a character device, not a picture file."}},
      {"an input picture of 300 MiB", "big.png", "x.png",
       [](const fs::path& folder) {
         fs::copy_file(folder / "plan.png", folder / "big.png");
         fs::resize_file(folder / "big.png", std::uintmax_t{300} << 20);  // a sparse file
       },
       {"The input picture '{folder}/big.png' (compose.input_img) has 314572800 bytes (300 MiB): a picture to "
        "compose may have at most 268435456 bytes (256 MiB)."}},
  };
  for (const Case& c : cases) {
    const fs::path folder = dir / c.name;
    fs::create_directories(folder);
    Json description = karvo::testing::tiny_project();
    description["compose"] = {{"input_img", c.input}, {"output_img", c.output}};
    const fs::path file = karvo::testing::write_project(folder, description);
    karvo::testing::write_plain_picture(folder / "plan.png", 40, 30, {200, 180, 160});
    const std::string plan = read_file(folder / "plan.png");
    c.prepare(folder);

    std::optional<FifoWatch> watch;
    if (fs::is_fifo(folder / c.input)) watch.emplace(folder / c.input);
    const karvo::core::RunResult run = karvo::testing::run_project(file, folder / "top", radiance);
    EXPECT_EQ(run.exit_codes.at(0), 2) << c.name << "\n" << run.err.at(0);
    for (std::string said : c.said) {
      for (std::size_t at; (at = said.find("{folder}")) != std::string::npos;) said.replace(at, 8, folder.string());
      EXPECT_NE(run.err.at(0).find(said), std::string::npos) << c.name << "\n" << run.err.at(0);
    }
    if (watch) {
      EXPECT_FALSE(watch->blocked()) << c.name;
    }
    EXPECT_FALSE(fs::exists(folder / "top" / "tmp")) << c.name << ": the run did work";
    EXPECT_EQ(read_file(folder / "plan.png"), plan) << c.name;
  }
}

// ILL names a surface's result picture "<name>_report.hdr" and its false-colour working picture
// "<name>.hdr": surfaces "floor" and "floor_report" would share "floor_report.hdr".
TEST(RunInputsWithRadiance, SurfacesWhoseFilesWouldBeOneAreRefusedBeforeTheWork) {
  const char* radiance = radiance_or_skip();
  if (!radiance) GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  TempDir dir;
  Json description = karvo::testing::tiny_project_for("ILL");
  Json other = description["surfaces"][0];
  other["name"] = description["surfaces"][0]["name"].get<std::string>() + "_report";
  description["surfaces"].push_back(other);
  const fs::path file = karvo::testing::write_project(dir.path(), description);
  const karvo::core::RunResult run = karvo::testing::run_project(file, dir / "top", radiance);
  EXPECT_EQ(run.exit_codes.at(0), 2) << run.err.at(0);
  EXPECT_NE(run.err.at(0).find("surfaces[0].name \"floor\" and surfaces[1].name \"floor_report\" name the same file: "
                               "ILL calculates into tmp/floor_report.hdr, which is \"<name>_report.hdr\" of the one "
                               "and \"<name>.hdr\" of the other"),
            std::string::npos)
      << run.err.at(0);
  EXPECT_FALSE(fs::exists(dir / "top" / "tmp")) << "the run did work";
}

}  // namespace
