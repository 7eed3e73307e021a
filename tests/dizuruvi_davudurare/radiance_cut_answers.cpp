// Cut answers of the real Radiance programs (KARVO_RADIANCE names the installation): a
// Radiance folder whose bin holds one wrapper that runs the real program and hands on only
// half of its output, or all but its last 8 bytes, and exits 0, and links to the real programs
// for the rest. For every program of the daylight-factor, sky-view-factor, illuminance-picture
// and annual chains the cut fails the surface, stores nothing in the cache and leaves the
// earlier result as it was; a run with the real programs afterwards computes the right value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "karvo/core/process.hpp"
#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"
#include "karvo/dizuruvi_davudurare/domeview.hpp"
#include "karvo/dizuruvi_davudurare/luxpic.hpp"
#include "karvo/dizuruvi_davudurare/overcaster.hpp"
#include "karvo/dizuruvi_davudurare/radiance_answers.hpp"
#include "karvo/dizuruvi_davudurare/yearlight.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/climafile.hpp"
#include "karvo/utils/misckit.hpp"
#include "recorded_weather.hpp"
#include "support/launcher_project.hpp"
#include "support/leftovers.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::dizuruvi_davudurare {
namespace {

using core::Json;
using testing::fixture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

enum class Cut { half, last_8_bytes };

const char* cut_name(Cut cut) { return cut == Cut::half ? "half" : "all but the last 8 bytes"; }

// The path of a system tool.
std::string tool(const std::string& name) {
  for (const char* folder : {"/usr/bin", "/bin"})
    if (fs::exists(fs::path(folder) / name)) return (fs::path(folder) / name).string();
  ADD_FAILURE() << "no " << name << " in /usr/bin or /bin";
  return name;
}

// A Radiance folder whose `program` hands on a cut of the real one's output and exits 0; a
// program named "NAME -" is NAME cut only where it reads its standard input ("-" among its
// arguments), the second rmtxop of the annual chain.
class CutRadiance {
 public:
  CutRadiance(const fs::path& real, const std::string& spec, Cut cut) {
    const bool stdin_only = spec.ends_with(" -");
    const std::string program = stdin_only ? spec.substr(0, spec.size() - 2) : spec;
    const std::string keep = cut == Cut::half ? "$((size / 2))" : "$((size > 8 ? size - 8 : 0))";
    // The engine gives its programs the Radiance folder alone as PATH: the tools are named whole.
    const std::string real_program = "\"" + (real / "bin" / program).string() + "\"";
    const std::string pass_on =
        stdin_only ? "case \" $* \" in *\" - \"*) ;; *) exec " + real_program + " \"$@\";; esac\n" : "";
    karvo::testing::wrap_radiance(
        real, dir_.path(),
        {{program, pass_on + "out=$(" + tool("mktemp") + ") || exit 1\n" + real_program +
                       " \"$@\" > \"$out\"\nsize=$(" + tool("wc") + " -c < \"$out\")\n" + tool("head") + " -c " + keep +
                       " \"$out\"\n" + tool("rm") + " -f \"$out\"\nexit 0\n"}});
  }
  fs::path bin() const { return dir_ / "bin"; }
  fs::path lib() const { return dir_ / "lib"; }

 private:
  TempDir dir_;
};

class CutAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("KARVO_RADIANCE");
    if (!root || !*root) GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
    real = root;
    ctx = utils::Ctx(Json{{"prefered_tmp", (dir / "top").string()},
                          {"env_raybin", (real / "bin").string()},
                          {"env_raylib", (real / "lib").string()},
                          {"octree_print", "octree-1"},
                          {"pref", {{"caching_nb", 1}}}});
    fs::create_directories(tmp());
    utils::set_cache_index(ctx);
  }

  fs::path tmp() const { return ctx.tmp(); }

  // The octree of the fixtures' scene and `extra` (a sky), made with the real oconv.
  void octree_with(const fs::path& extra) {
    core::RunOptions options;
    options.env = utils::process_environment(ctx);
    options.output = core::OutputFile{tmp() / plugin::OCTREE};
    const core::RunResult oconv = core::run(
        {(real / "bin" / "oconv").string(), {fixture("radiance/scene.rad").string(), extra.string()}}, options);
    ASSERT_TRUE(oconv.ok()) << oconv.err.at(0);
  }

  // Files in the cache folder (the run index aside).
  std::size_t cache_files() const {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "top" / "cache"))
      n += e.is_regular_file() && e.path().extension() != ".check" &&
           e.path().filename() != fs::path(ctx.at("cache_idx")).filename() && e.path().filename() != utils::CACHE_FILE;
    return n;
  }

  // Runs `worker` once per program and cut with the wrapper, then once with the real programs.
  // Each cut run fails the surface, stores nothing (when `none_stored`) and leaves `result` as
  // it was; nothing is left under a temporary name.
  template <class Worker>
  utils::Report cut_runs_then_real(const std::vector<std::string>& programs, const fs::path& result, bool none_stored,
                                   const Worker& worker) {
    for (const std::string& program : programs) {
      for (const Cut cut : {Cut::half, Cut::last_8_bytes}) {
        const std::string what = program + ", " + cut_name(cut);
        const CutRadiance radiance(real, program, cut);
        utils::Ctx copy = ctx;
        copy["env_raybin"] = radiance.bin().string();
        copy["env_raylib"] = radiance.lib().string();
        write_file(result, "an earlier result\n");
        const utils::Report report = worker(copy);
        EXPECT_TRUE(report.error) << what;
        EXPECT_TRUE(!report.infos.empty() && report.infos.back().starts_with("KarvoException: "))
            << what << ": " << ::testing::PrintToString(report.infos);
        if (none_stored) {
          EXPECT_EQ(cache_files(), 0u) << what;
        }
        EXPECT_EQ(read_file(result), "an earlier result\n") << what;
        EXPECT_EQ(testing::temporaries_in(tmp()), std::vector<std::string>{}) << what;
      }
    }
    utils::Ctx copy = ctx;
    const utils::Report report = worker(copy);
    EXPECT_FALSE(report.error) << ::testing::PrintToString(report.infos);
    if (none_stored) {
      EXPECT_FALSE(report.cache) << "a cut answer was stored";
    }
    return report;
  }

  TempDir dir;
  fs::path real;
  utils::Ctx ctx;
};

// rtrace | rcalc: an open horizontal sensor has the daylight factor 1.
TEST_F(CutAnswers, DaylightFactorChain) {
  octree_with(fixture("radiance/illu_sky.rad"));
  ctx["illum_param"] = "-ab 1 -ad 512 -as 0 -aa 0";
  ctx["project"] = {{"sky", {{"diffuse_horizontal_illuminance", 10000}}}};
  write_file(tmp() / "s_sensors.pts", "# two open sensors\n0 -20 0.8 0 0 1\n10 -20 0.8 0 0 1\n");
  const Json item = {{"surface_name", "s"}, {"sensor_file", "s_sensors.pts"}, {"num_of_sensors", 2}};
  cut_runs_then_real({"rtrace", "rcalc"}, tmp() / "s_df.txt", true,
                     [&](utils::Ctx& c) { return overcaster::calculate_surface(c, item); });
  const std::vector<double> df = overcaster::df_values((tmp() / "s_df.txt").string());
  ASSERT_EQ(df.size(), 2u);
  for (const double value : df) EXPECT_NEAR(value, 1.0, 0.05);
}

// rpict | pcomb | pvalue, total, rcalc: an open horizontal sensor sees the whole sky.
TEST_F(CutAnswers, SkyViewFactorChain) {
  create_ground_glow(ctx);
  octree_with(tmp() / GROUND_GLOW_FILE);
  ctx["pref"]["svf_rpict_resolution"] = 40;
  write_file(tmp() / "s_sensors.pts", "# one open sensor\n0 -20 0.8 0 0 1\n");
  const Json item = {{"surface_name", "s"}, {"sensor_file", "s_sensors.pts"}, {"num_of_sensors", 1}};
  cut_runs_then_real({"rpict", "pcomb", "pvalue", "total", "rcalc"}, tmp() / "s_svf.txt", true,
                     [&](utils::Ctx& c) { return domeview::calculate_surface(c, item); });
  const std::vector<double> percent = domeview::survey_percentages((tmp() / "s_svf.txt").string());
  ASSERT_EQ(percent.size(), 1u);
  EXPECT_NEAR(percent[0], 100.0, 1.5);
}

// rtrace's picture of the recorded raster: 4 x 2 pixels, whole.
TEST_F(CutAnswers, IlluminancePicture) {
  octree_with(fixture("radiance/illu_sky.rad"));
  ctx["illum_param"] = "-ab 1 -ad 256";
  ctx["caching_sensors"] = "karvo test";
  const Json item = {
      {"surface_name", "court"}, {"sensor_file", "court_continual.pts"}, {"num_of_sensors", 8}, {"resolution", {4, 2}}};
  const auto worker = [&](utils::Ctx& c) {
    write_file(tmp() / "court_continual.pts", read_file(fixture("radiance/illum_rtrace/stdin")));
    write_file(tmp() / "court_continual.pts.zip", "twin");
    return luxpic::calculate_surface(c, item);
  };
  cut_runs_then_real({"rtrace"}, tmp() / "court_report.hdr", true, worker);
  EXPECT_EQ(picture_fault((tmp() / "court_report.hdr").string(), 4, 2), "");
}

// rfluxmtx (and the rcontrib it runs), rmtxop | rmtxop | rcollate, the survey: the open
// sensor's illuminance is the sky's horizontal irradiance at about 100 lm/W. A stage before
// the cut one is stored with its whole answer, which the real run then finds.
TEST_F(CutAnswers, AnnualIlluminanceChain) {
  ctx["used_north_angle"] = 0.0;
  ctx["calculation"] = {{"parameters", "-ab 1 -ad 512 -lw 1e-3 -u-"}};
  ctx["project"] = {{"location", "Mannheim"},
                    {"latitude", 49.52},
                    {"longitude", 8.55},
                    {"tz", 60},
                    {"scene_files", {fixture("radiance/scene.rad").string()}}};
  write_recorded_weather(tmp());
  ctx["wdata_print"] = "weather";
  create_sky_matrix(ctx);
  create_sky_glow(ctx);
  create_octree_mat(ctx);
  write_file(tmp() / "court_sensors.pts", "# court\n0 -20 0.8 0 0 1\n0 6.5 0.8 0 0 1\n");
  const Json item = {{"surface_name", "court"}, {"sensor_file", "court_sensors.pts"}, {"num_of_sensors", 2}};
  cut_runs_then_real({"rfluxmtx", "rcontrib", "rmtxop", "rmtxop -", "rcollate"}, tmp() / "court_DA_illu.txt", false,
                     [&](utils::Ctx& c) { return yearlight::calculate_surface(c, item); });
  const std::vector<utils::FullLine> moments = utils::load_full_climate((tmp() / plugin::WEAPK).string());
  const std::vector<std::vector<double>> survey = testing::number_rows(tmp() / "court_DA_illu.txt");
  ASSERT_EQ(survey.size(), 3u);
  for (std::size_t t = 0; t < survey.size(); ++t) {
    ASSERT_EQ(survey[t].size(), 7u);
    const double horizontal = moments[t].direct * std::sin(moments[t].altitude) + moments[t].diffuse;
    EXPECT_GT(survey[t][5], 80 * horizontal) << t;
    EXPECT_LT(survey[t][5], 130 * horizontal) << t;
  }
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
