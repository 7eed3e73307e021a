// A site of 10 000 sensors (a 100 m x 100 m ground at 1 m, a 3 m wall across its middle), sun
// exposure over one day on 4 worker processes, run end to end with the real Radiance programs
// (KARVO_RADIANCE names the installation): the run stays within its time and memory, the
// texture is made by the linear step since the radial basis would exceed its sensor limit, and
// the sensors north of the wall get less sun than the open ground.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "karvo/core/pyvalue.hpp"
#include "support/launcher_project.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using karvo::testing::write_file;

namespace {

struct Finished {
  int exit_code = -1;
  double seconds = 0;
  double peak_mib = 0;  // the largest resident memory of karvo and of every process it waited for
};

// `karvo run` with its output into files of `folder`, timed and measured through wait4.
Finished run_measured(const std::vector<std::string>& args, const fs::path& folder) {
  std::vector<char*> argv;
  std::vector<std::string> words = {KARVO_CLI};
  words.insert(words.end(), args.begin(), args.end());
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
  Finished run;
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

TEST(LargeSurfaceWithRadiance, TenThousandSensorsWithinTheirTimeAndMemory) {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";

  TempDir dir;
  Json project = karvo::testing::tiny_project();
  project["project"]["scene_files"].push_back("wall.rad");
  project["surfaces"][0] = Json::parse(R"({"name": "site", "id": 1,
      "outer": [[0, 0, 0], [100000000, 0, 0], [100000000, 100000000, 0], [0, 100000000, 0]],
      "holes": [], "grid": {"name": "grid 1 m", "type": 1, "edge": 0.5, "gap": 1.0}})");
  const fs::path file = karvo::testing::write_project(dir.path(), project);
  // x 40 to 60, y 49 to 50, 3 m high.
  std::string wall;
  const char* faces[][4] = {{"40 49 0", "60 49 0", "60 49 3", "40 49 3"},
                            {"60 50 0", "40 50 0", "40 50 3", "60 50 3"},
                            {"40 50 0", "40 49 0", "40 49 3", "40 50 3"},
                            {"60 49 0", "60 50 0", "60 50 3", "60 49 3"},
                            {"40 49 3", "60 49 3", "60 50 3", "40 50 3"}};
  int k = 0;
  for (const auto& face : faces) {
    wall += "grey polygon wall_" + std::to_string(k++) + "\n0\n0\n12\n";
    for (const char* corner : face) wall += std::string(" ") + corner + "\n";
  }
  write_file(dir / "wall.rad", wall);

  const Finished run = run_measured(
      {"run", file.string(), "--radiance", radiance, "--tmp", (dir / "top").string(), "--threads", "4", "--quiet"},
      dir.path());
  ASSERT_EQ(run.exit_code, 0) << read_file(dir / "stdout.txt") << read_file(dir / "stderr.txt");
  std::cout << "10 000 sensors: " << run.seconds << " s, peak " << run.peak_mib << " MiB\n";
  // 15 s in an optimised build (it takes about 2 s); the sanitized suite, which runs other tests
  // beside this one, takes 7 to 11 s, and a dense radial basis of this size minutes.
#if defined(__SANITIZE_ADDRESS__)
  constexpr double time_limit = 25.0;
#else
  constexpr double time_limit = 15.0;
#endif
  EXPECT_LT(run.seconds, time_limit);
  EXPECT_LT(run.peak_mib, 1024.0);

  const fs::path tmp = dir / "top" / "tmp";
  EXPECT_TRUE(fs::exists(tmp / "textures" / "site.png"));
  const std::string log = read_file(dir / "top" / "log.txt");
  EXPECT_NE(log.find("site : RBF not possible, switching to linear_nn algorithm"), std::string::npos);
  EXPECT_NE(log.find("rbf_max_sensors"), std::string::npos);

  // The open ground gets every hour of the day whose direct normal irradiance in the weather
  // file reaches 120 W/m2 while the sun is up: the hours 6 to 20, 15 hours.
  const auto rows = karvo::testing::number_rows(tmp / "site_report.txt");
  ASSERT_EQ(rows.size(), 10000u);
  double most = 0, corner = -1, north_of_wall = -1;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 5u);
    most = std::max(most, row[4]);
    if (row[1] == 0.5 && row[2] == 0.5) corner = row[4];
    if (row[1] == 50.5 && row[2] == 50.5) north_of_wall = row[4];
  }
  EXPECT_EQ(most, 15);
  EXPECT_EQ(corner, 15);
  EXPECT_GE(north_of_wall, 0);
  EXPECT_LT(north_of_wall, most) << "0.5 m north of a 3 m wall the midday sun is blocked";
}

}  // namespace
