// The builders with the real Radiance programs (KARVO_RADIANCE names the installation): the
// fixtures' scene built into octrees and skies, and what the programs answer over them
// compared with the recorded answers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "karvo/core/process.hpp"
#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/misckit.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::dizuruvi_davudurare {
namespace {

using testing::fixture;
using testing::read_file;
using testing::write_file;

// Splits on runs of white space, so blanks at either end give no empty word and a blank line gives
// an empty vector. A caller that takes front() or an index needs a line known to hold enough
// words.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// A newline at the end of the text adds no empty last line, but empty lines inside it are kept:
// matrix_header and the albedo test find the end of a matrix header by the first of them.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The lines of a Radiance scene text that are neither comments nor empty.
std::vector<std::string> records(const std::string& text) {
  std::vector<std::string> out;
  // The test for words comes first, so line[0] is read only on a line that has characters. A
  // comment counts as one only with its # in the first column.
  for (const std::string& line : lines(text))
    if (!words(line).empty() && line[0] != '#') out.push_back(line);
  return out;
}

// The header entries NAME=value of a Radiance matrix, and its number of data lines.
std::map<std::string, std::string> matrix_header(const std::string& text, std::size_t& data_lines) {
  // The first empty line ends the header; later ones separate matrix rows and are not counted. A
  // header with "NROWS=146" gives header["NROWS"] == "146", kept as text.
  std::map<std::string, std::string> header;
  bool in_header = true;
  data_lines = 0;
  for (const std::string& line : lines(text)) {
    if (in_header && line.empty()) {
      in_header = false;
    } else if (in_header) {
      // The split is at the first '=', so a value may itself contain one. Lines without any, such
      // as "#?RADIANCE", are dropped, and a repeated name keeps its last value.
      std::size_t eq = line.find('=');
      if (eq != std::string::npos) header[line.substr(0, eq)] = line.substr(eq + 1);
    } else if (!line.empty()) {
      ++data_lines;
    }
  }
  return header;
}

// Each test gets its own temporary folder and context, so octrees, skies and prints never carry
// over from one test to the next. The context is null until SetUp has made it, and tmp() and
// run_recorded() dereference it.
class RealRadiance : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("KARVO_RADIANCE");
    // The skip leaves SetUp at once with ctx still null; GoogleTest then does not run the test
    // body, so nothing dereferences it.
    if (!root || !*root) GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
    ctx = std::make_unique<Ctx>(Json{{"prefered_tmp", (dir / "top").string()},
                                     {"env_raybin", (fs::path(root) / "bin").string()},
                                     {"env_raylib", (fs::path(root) / "lib").string()},
                                     {"used_north_angle", 0.0},
                                     // The recordings' sky: Reinhart MF 1.
                                     {"pref", {{"sky_subdivision", 1}}},
                                     {"project",
                                      {{"location", "Mannheim"},
                                       {"latitude", 49.52},
                                       {"longitude", 8.55},
                                       {"tz", 60},
                                       {"scene_files", {fixture("radiance/scene.rad").string()}}}}});
  }

  fs::path tmp() const { return ctx->tmp(); }

  // The recorded call of `folder`, with its file names replaced, run in ctx.tmp.
  std::string run_recorded(const std::string& folder, const std::map<std::string, std::string>& files) {
    // The first word of the recorded command is the program, the rest its arguments. A file name
    // is replaced only where it is a whole argument, and after the split, so a replacement path
    // may contain spaces. Names absent from `files` stay as recorded and, when relative, resolve
    // against the working folder set below.
    std::vector<std::string> args = words(read_file(fixture("radiance/" + folder + "/command.txt")));
    for (std::string& arg : args)
      if (files.count(arg)) arg = files.at(arg);
    core::RunOptions options;
    options.env = utils::process_environment(*ctx);
    options.cwd = tmp();
    options.input = core::InputBytes{read_file(fixture("radiance/" + folder + "/stdin"))};
    core::RunResult result =
        core::run({(fs::path(ctx->raybin()) / args[0]).string(), {args.begin() + 1, args.end()}}, options);
    // A non-fatal check, because GoogleTest's ASSERT macros return without a value and cannot be
    // used in a function that returns a string. After a failure the caller goes on with whatever
    // output there was.
    EXPECT_TRUE(result.ok()) << folder << ": " << result.err.front();
    return result.out;
  }

  testing::TempDir dir;
  std::unique_ptr<Ctx> ctx;
};

TEST_F(RealRadiance, SunRaysThroughTheSceneOctreeWithTheDirectSky) {
  // The direct sky comes first: the next call reads the "sky" entry, which SetUp does not put into
  // the context.
  create_direct_sky_glow(*ctx);
  create_octree_mat(*ctx, {(tmp() / ctx->at("sky").get<std::string>()).string()});
  std::string out = run_recorded("sun_rtrace", {{"se.oct", (tmp() / plugin::OCTREE).string()}});
  std::vector<std::string> got = lines(out);
  std::vector<std::string> want = lines(read_file(fixture("radiance/sun_rtrace/stdout")));
  ASSERT_EQ(got.size(), want.size());
  // Only lit against blocked is compared, by the text of each line's first number: two different
  // nonzero values agree, while a zero on one side alone fails. Both outputs must have a word on
  // each line.
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(words(got[i]).front() == "0.000000e+00", words(want[i]).front() == "0.000000e+00")
        << "ray " << i << ": lit and blocked as recorded";
}

TEST_F(RealRadiance, DaylightFactorSkyGivesTheRecordedIrradiances) {
  ctx->project()["sky"] = {{"date", {2017, 6, 21, 12, 0}},
                           {"sky_type", "overcast"},
                           {"diffuse_horizontal_illuminance", 10000},
                           {"solar_time", false}};
  create_illu_sky(*ctx);
  // The sky's function and glow records as recorded (gensky's comments echo its own arguments,
  // the site among them, which the recorded sky was made without).
  std::vector<std::string> sky = records(read_file(tmp() / ILLU_SKY_FILE));
  std::vector<std::string> recorded_sky = records(read_file(fixture("radiance/illu_sky.rad")));
  ASSERT_EQ(sky.size(), recorded_sky.size());
  for (std::size_t i = 0; i < sky.size(); ++i) {
    const std::vector<std::string> got = words(sky[i]), want = words(recorded_sky[i]);
    ASSERT_EQ(got.size(), want.size()) << sky[i];
    // Words are compared one by one, numbers with a tolerance of one thousandth of the recorded
    // value: a recorded 20 accepts 19.98 to 20.02, and a recorded 0 accepts only 0.
    for (std::size_t k = 0; k < got.size(); ++k) {
      char* end = nullptr;
      const double recorded = std::strtod(want[k].c_str(), &end);
      // strtod stops at the terminator only if the whole word is a number. Names and types leave
      // `end` on an earlier character and must match exactly.
      if (*end == '\0')
        EXPECT_NEAR(std::stod(got[k]), recorded, 1e-3 * std::fabs(recorded)) << sky[i];
      else
        EXPECT_EQ(got[k], want[k]) << sky[i];
    }
  }

  // The octree takes in the sky file that create_illu_sky wrote above, so this order must stay.
  create_octree_mat(*ctx, {(tmp() / ILLU_SKY_FILE).string()});
  std::string out = run_recorded(
      "df_rtrace", {{"df.oct", (tmp() / plugin::OCTREE).string()}, {"df.amb", (tmp() / "df.amb").string()}});
  std::vector<std::string> got = lines(out);
  std::vector<std::string> want = lines(read_file(fixture("radiance/df_rtrace/stdout")));
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Guards the index 3 below, the fourth number of the line, which is the one compared.
    ASSERT_EQ(words(got[i]).size(), 6u);
    double value = std::stod(words(got[i])[3]);
    double recorded = std::stod(words(want[i])[3]);
    // Ambient sampling is random, so the value may stray by 15 % of the recorded one: for a
    // recorded 100, anything from 85 to 115 passes.
    EXPECT_NEAR(value, recorded, 0.15 * recorded) << "sensor " << i;
  }
}

TEST_F(RealRadiance, SkyMatricesHaveTheRecordedShape) {
  write_file(tmp() / WEA_FILE, read_file(fixture("radiance/weather.wea")));
  // Both passes write the same matrix file, so its text has to be read and compared before the
  // next pass replaces it.
  for (bool total : {false, true}) {
    create_sky_matrix(*ctx, total);
    std::size_t got_lines = 0;
    std::size_t want_lines = 0;
    std::string got = read_file(tmp() / plugin::SKY_MATRIX);
    std::string want = read_file(fixture(total ? "radiance/sky_matrix_total/stdout" : "radiance/sky_matrix/stdout"));
    auto got_header = matrix_header(got, got_lines);
    auto want_header = matrix_header(want, want_lines);
    for (const char* key : {"NROWS", "NCOLS", "NCOMP", "FORMAT"}) EXPECT_EQ(got_header[key], want_header[key]) << key;
    EXPECT_EQ(got_lines, want_lines);
    // The bytes are not compared, only the size within a tenth: a recorded 50000 bytes accepts
    // 45000 to 55000.
    EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(want.size()), 0.1 * want.size());
  }
}

// The ground's radiance is proportional to its reflectance; the sky patches do not depend on it.
TEST_F(RealRadiance, GroundAlbedoScalesOnlyTheGroundRowOfTheSkyMatrix) {
  write_file(tmp() / WEA_FILE, read_file(fixture("radiance/weather.wea")));
  // Sets the albedo in the shared context and builds the matrix again over the previous file. The
  // rows are returned by value, so those of the first call outlive the second.
  const auto data = [&](double albedo) {
    ctx->project()["ground_albedo"] = albedo;
    create_sky_matrix(*ctx, false);
    std::vector<std::string> rows = lines(read_file(tmp() / plugin::SKY_MATRIX));
    // Drops the header together with the empty line that ends it. That line must be there, since
    // the + 1 steps past it.
    rows.erase(rows.begin(), std::find(rows.begin(), rows.end(), std::string()) + 1);
    rows.erase(std::remove(rows.begin(), rows.end(), std::string()), rows.end());  // between matrix rows
    return rows;
  };
  const std::vector<std::string> low = data(0.2), high = data(0.35);
  ASSERT_EQ(low.size(), 146u * 3u);
  ASSERT_EQ(high.size(), low.size());
  for (std::size_t i = 0; i < low.size(); ++i) {
    // Sky lines are compared as text, so even a change in the last printed digit fails.
    if (i >= 3) {
      EXPECT_EQ(high[i], low[i]) << "sky patch line " << i;
      continue;
    }
    const double ground = std::stod(words(low[i]).front());
    // A ground of zero would satisfy the proportion below whatever the albedo did.
    ASSERT_GT(ground, 0.0);
    // The expected factor is 0.35 / 0.2 = 1.75: a ground radiance of 0.010 must become 0.0175,
    // give or take 0.0006.
    EXPECT_NEAR(std::stod(words(high[i]).front()), ground * 0.35 / 0.2, 0.06 * ground) << "ground, time step " << i;
  }
}

TEST_F(RealRadiance, BaseOctreeTakesDaylightCoefficientsOfTheOpenSky) {
  create_sky_glow(*ctx);
  create_octree_mat_wrf_base(*ctx);
  // The recorded command names the receiver and the octree by the keys of this map; both are
  // replaced by the files just built.
  std::string out = run_recorded("dc_rfluxmtx_base", {{"sky_receiver.rad", (tmp() / SKY_RECEIVER_FILE).string()},
                                                      {"empty.oct", (tmp() / plugin::OCTREE_BASE).string()}});
  std::size_t got_lines = 0;
  std::size_t want_lines = 0;
  auto got = matrix_header(out, got_lines);
  auto want = matrix_header(read_file(fixture("radiance/dc_rfluxmtx_base/stdout")), want_lines);
  for (const char* key : {"NROWS", "NCOLS", "NCOMP"}) EXPECT_EQ(got[key], want[key]) << key;
  EXPECT_EQ(got_lines, want_lines);
}

// At every subdivision the receiver has the sky matrix's patches (Reinhart MF m: 144 m^2 + 1,
// and the ground first), and the matrix's fingerprint, which keys the cached products, differs.
TEST_F(RealRadiance, ReceiverAndSkyMatrixOfEverySubdivisionAgreeAndTheFingerprintFollows) {
  write_file(tmp() / WEA_FILE, read_file(fixture("radiance/weather.wea")));
  create_octree_mat_wrf_base(*ctx);
  // The counts follow from 144 m^2 + 2: 144 + 2 = 146, 576 + 2 = 578 and 2304 + 2 = 2306. They are
  // text because the header values are.
  const std::map<int, std::string> rows = {{1, "146"}, {2, "578"}, {4, "2306"}};
  std::set<std::string> prints;
  for (const auto& [mf, count] : rows) {
    // Set before both builders run, so that the matrix and the receiver are cut into the same
    // patches.
    ctx->at("pref")["sky_subdivision"] = mf;
    create_sky_matrix(*ctx, true);
    create_sky_glow(*ctx);
    std::size_t data_lines = 0;
    EXPECT_EQ(matrix_header(read_file(tmp() / plugin::SKY_MATRIX), data_lines)["NROWS"], count) << mf;
    prints.insert(ctx->at("sky_matrix_file_print").get<std::string>());
    const std::string dc = run_recorded("dc_rfluxmtx_base", {{"sky_receiver.rad", (tmp() / SKY_RECEIVER_FILE).string()},
                                                             {"empty.oct", (tmp() / plugin::OCTREE_BASE).string()}});
    // The coefficients' columns must equal the sky matrix's rows, or the two could not be
    // multiplied.
    EXPECT_EQ(matrix_header(dc, data_lines)["NCOLS"], count) << mf;
  }
  // The set drops duplicates, so it reaches three entries only if no two subdivisions share a
  // print.
  EXPECT_EQ(prints.size(), rows.size());
}

// The scene's print follows what oconv builds and what the programs load while they run:
// the same scene elsewhere or with new modification times keeps it; geometry changed in a
// file that a scene command reads, a function file that a material names (found on RAYPATH)
// or a missing sky changes it. The frozen octree serves rtrace without the scene files.
TEST_F(RealRadiance, OctreePrintFollowsWhatTheSceneDrawsIn) {
  // This folder goes in front of the installation's library path, so pattern.cal is found by its
  // bare name while the standard files are still reached behind it.
  const fs::path lib = dir / "lib";
  (*ctx)["env_raylib"] = lib.string() + ":" + ctx->raylib();
  write_file(lib / "pattern.cal", "bright = 0.5;\n");
  // Writes the scene and points the project at it. `wall_x` appears in inner.rad alone, so moving
  // the wall leaves the listed files' text unchanged. scene.rad holds the full path of inner.rad,
  // so its text does differ between folders, and a print taken from that text would too.
  auto scene_in = [&](const fs::path& folder, double wall_x) {
    write_file(folder / "materials.rad",
               "void plastic grey\n0\n0\n5 .5 .5 .5 0 0\n\nvoid brightfunc pattern\n2 bright pattern.cal\n0\n0\n\n"
               "pattern plastic patterned\n0\n0\n5 .5 .5 .5 0 0\n");
    write_file(folder / "inner.rad",
               fmt::format("grey polygon wall\n0\n0\n12 {0} 0 0  {0} 4 0  {0} 4 3  {0} 0 3\n", wall_x));
    // Two boxes of six faces each: more objects than one leaf of the tree holds.
    write_file(folder / "scene.rad", "!xform -t 0 0 0 " + (folder / "inner.rad").string() +
                                         "\n!genbox grey box 1 1 1\n!genbox grey box2 1 2 3 | xform -t 3 0 0\n"
                                         "patterned polygon floor\n0\n0\n12 -9 -9 0  9 -9 0  9 9 0  -9 9 0\n");
    ctx->project()["scene_files"] = {(folder / "materials.rad").string(), (folder / "scene.rad").string()};
  };
  create_direct_sky_glow(*ctx);
  const std::vector<std::string> sky = {(tmp() / DIRECT_SKY_FILE).string()};
  // Builds the octree anew on each call and reads the print that the build left in the context.
  auto print = [&] {
    create_octree_mat(*ctx, sky);
    return ctx->at("octree_print").get<std::string>();
  };
  scene_in(dir / "model", 5);
  const std::string first = print();
  EXPECT_EQ(print(), first) << "built again";
  for (const char* name : {"materials.rad", "inner.rad", "scene.rad"})
    fs::last_write_time(dir / "model" / name, fs::last_write_time(dir / "model" / name) + std::chrono::hours(1));
  fs::last_write_time(lib / "pattern.cal", fs::last_write_time(lib / "pattern.cal") + std::chrono::hours(1));
  EXPECT_EQ(print(), first) << "new modification times";
  // The project now names the files in this other folder, and the octree built next is the one
  // traced below.
  scene_in(dir / "elsewhere", 5);
  EXPECT_EQ(print(), first) << "the same scene in another folder";

  // rtrace finds the boxes and the wall in the octree alone.
  fs::remove_all(dir / "elsewhere");
  core::RunOptions options;
  options.env = utils::process_environment(*ctx);
  // One ray per line, origin then direction. The first falls from z = 9 on the box of height 1,
  // length 8; the second on the box moved to x = 3 to 4, of height 3, length 6; the third runs
  // from x = 8 towards the wall at x = 5, length 3.
  options.input = core::InputBytes{"0.5 0.5 9 0 0 -1\n3.5 1 9 0 0 -1\n8 2 1 -1 0 0\n"};
  // Without its header (-h) rtrace answers one line per ray, which the count of three relies on;
  // -oL gives the distance to the first surface hit.
  const core::RunResult traced = core::run(
      {(fs::path(ctx->raybin()) / "rtrace").string(), {"-h", "-ab", "0", "-oL", (tmp() / plugin::OCTREE).string()}},
      options);
  ASSERT_TRUE(traced.ok()) << traced.err.front();
  const std::vector<std::string> lengths = lines(traced.out);
  ASSERT_EQ(lengths.size(), 3u) << traced.out;
  EXPECT_NEAR(std::stod(lengths[0]), 8.0, 1e-6) << "the top of the first box";
  EXPECT_NEAR(std::stod(lengths[1]), 6.0, 1e-6) << "the top of the second box";
  EXPECT_NEAR(std::stod(lengths[2]), 3.0, 1e-6) << "the wall";

  // From here on, insert(...).second is true only for a print not seen before, so each change must
  // differ from all the earlier states and not just from the last one.
  std::set<std::string> prints = {first};
  scene_in(dir / "model", 6);  // the scene file itself unchanged
  EXPECT_TRUE(prints.insert(print()).second) << "the wall that the scene's command reads moved";
  scene_in(dir / "model", 5);
  // Moving the wall back restores the first print, so the next difference comes from the function
  // file alone.
  EXPECT_EQ(print(), first);
  write_file(lib / "pattern.cal", "bright = 0.25;\n");
  EXPECT_TRUE(prints.insert(print()).second) << "the function file changed";
  create_octree_mat(*ctx);
  EXPECT_TRUE(prints.insert(ctx->at("octree_print").get<std::string>()).second) << "without the sky";
  create_octree_mat_wrf_base(*ctx);
  EXPECT_TRUE(prints.insert(ctx->at("wrf_base_octree_print").get<std::string>()).second) << "no objects";
}

// What the real oconv and obj2mesh write is read through: a function file named by a material
// inside an instance's frozen octree, and one named by a material that obj2mesh put into a mesh,
// are in the scene's print, without a warning.
TEST_F(RealRadiance, OctreePrintFollowsInstancesAndMeshes) {
  const fs::path model = dir / "model";
  // The first placeholder takes the function file's path, the second the name of the material that
  // uses it.
  constexpr const char* pattern =
      "void brightfunc pattern\n2 bright {}\n0\n0\n\npattern plastic {}\n0\n0\n5 .5 .5 .5 0 0\n";
  write_file(model / "inner.rad", fmt::format(fmt::runtime(pattern), (model / "inner.cal").string(), "inner_grey") +
                                      "inner_grey polygon wall\n0\n0\n12 5 0 0  5 4 0  5 4 3  5 0 3\n");
  write_file(model / "mesh_materials.rad",
             fmt::format(fmt::runtime(pattern), (model / "mesh.cal").string(), "mesh_grey"));
  write_file(model / "floor.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl mesh_grey\nf 1 2 3\n");
  // Both function files exist before oconv and obj2mesh run on the materials that name them.
  write_file(model / "inner.cal", "bright = 0.5;\n");
  write_file(model / "mesh.cal", "bright = 0.5;\n");
  core::RunOptions options;
  options.env = utils::process_environment(*ctx);
  const std::string bin = ctx->raybin();
  // oconv writes its octree to standard output, hence the redirection. With -f the octree is
  // frozen and carries its materials itself.
  options.output = core::OutputFile{model / "inner.oct"};
  ASSERT_TRUE(core::run({bin + "/oconv", {"-f", (model / "inner.rad").string()}}, options).ok());
  // obj2mesh takes its output file as the last argument. Without this reset its standard output
  // would still be directed at inner.oct and overwrite the octree.
  options.output = core::CaptureOutput{};
  ASSERT_TRUE(core::run({bin + "/obj2mesh",
                         {"-a", (model / "mesh_materials.rad").string(), (model / "floor.obj").string(),
                          (model / "floor.rtm").string()}},
                        options)
                  .ok());
  // The scene names only the octree and the mesh; the two function files can be reached only
  // through the materials stored inside them.
  write_file(model / "scene.rad", "void instance inner\n1 " + (model / "inner.oct").string() +
                                      "\n0\n0\n\nvoid mesh floor\n1 " + (model / "floor.rtm").string() + "\n0\n0\n");
  ctx->project()["scene_files"] = {(model / "scene.rad").string()};
  auto print = [&] {
    create_octree_mat(*ctx);
    return ctx->at("octree_print").get<std::string>();
  };
  // An absent log counts as an empty one, so no entry means no warning.
  auto warned = [&] { return ctx->get("log_text", Json::array()).dump().find("Warning") != std::string::npos; };
  std::set<std::string> prints = {print()};
  EXPECT_FALSE(warned()) << ctx->get("log_text", Json::array()).dump();
  // inner.oct is not built again, so its bytes stay the same and only a print that follows the
  // named function file can change. The mesh is treated likewise below.
  write_file(model / "inner.cal", "bright = 0.25;\n");
  EXPECT_TRUE(prints.insert(print()).second) << "the instance's function file changed";
  write_file(model / "mesh.cal", "bright = 0.25;\n");
  EXPECT_TRUE(prints.insert(print()).second) << "the mesh's function file changed";
  EXPECT_FALSE(warned()) << ctx->get("log_text", Json::array()).dump();
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
