// The annual sky's subdivision with the real gendaymtx and rfluxmtx (KARVO_RADIANCE names the
// installation): the receiver and the sky matrix have the same patches at every subdivision,
// and the matrix's fingerprint, which keys the cached products, changes with it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "karvo/core/process.hpp"
#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/misckit.hpp"
#include "support/ctx.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::dizuruvi_davudurare {
namespace {

using testing::fixture;
using testing::read_file;
using testing::write_file;

// The header entries of a Radiance matrix (NROWS, NCOLS, ...).
std::map<std::string, std::string> header_of(const std::string& matrix) {
  std::map<std::string, std::string> header;
  for (std::size_t at = 0, end; (end = matrix.find('\n', at)) != std::string::npos && end > at; at = end + 1) {
    const std::string line = matrix.substr(at, end - at);
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) header[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return header;
}

TEST(RealSkySubdivision, ReceiverAndSkyMatrixAgreeAndTheFingerprintFollows) {
  const char* root = std::getenv("KARVO_RADIANCE");
  if (!root || !*root) GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  testing::TempDir dir;
  Ctx ctx(Json{{"prefered_tmp", (dir / "top").string()},
               {"env_raybin", (fs::path(root) / "bin").string()},
               {"env_raylib", (fs::path(root) / "lib").string()},
               {"used_north_angle", 0.0},
               {"pref", Json::object()},
               {"project",
                {{"location", "Mannheim"},
                 {"latitude", 49.52},
                 {"longitude", 8.55},
                 {"tz", 60},
                 {"scene_files", {fixture("radiance/scene.rad").string()}}}}});
  const fs::path tmp = ctx.tmp();
  fs::create_directories(tmp);
  write_file(tmp / WEA_FILE, read_file(fixture("radiance/weather.wea")));
  create_octree_mat(ctx);

  // Reinhart MF m: 144 m^2 + 1 sky patches, and the ground first.
  const std::map<int, std::string> rows = {{1, "146"}, {2, "578"}, {4, "2306"}};
  std::set<std::string> prints;
  for (const auto& [mf, count] : rows) {
    ctx["pref"]["sky_subdivision"] = mf;
    create_sky_matrix(ctx, true);
    create_sky_glow(ctx);
    EXPECT_EQ(header_of(read_file(tmp / plugin::SKY_MATRIX))["NROWS"], count) << mf;
    prints.insert(ctx.at("sky_matrix_file_print").get<std::string>());

    core::RunOptions options;
    options.env = utils::process_environment(ctx);
    options.cwd = tmp;
    options.input = core::InputBytes{"0 -20 0.8 0 0 1\n"};
    const core::RunResult dc = core::run({(fs::path(root) / "bin" / "rfluxmtx").string(),
                                          {"-I+", "-ab", "1", "-ad", "64", "-y", "1", "-",
                                           (tmp / SKY_RECEIVER_FILE).string(), "-i", (tmp / plugin::OCTREE).string()}},
                                         options);
    ASSERT_EQ(dc.exit_codes.at(0), 0) << dc.err.at(0);
    EXPECT_EQ(header_of(dc.out)["NCOLS"], count) << mf;
  }
  EXPECT_EQ(prints.size(), rows.size());
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
