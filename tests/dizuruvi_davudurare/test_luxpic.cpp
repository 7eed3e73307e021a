// The illuminance-picture worker and run against the fake Radiance scripted from the recorded
// rtrace picture: the rtrace command, the picture and the raster, the result cache through the
// raster's zip twin (used only while the sensor cache keeps it), and failing or truncated
// pictures, which fail the surface and are never cached.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "karvo/dizuruvi_davudurare/luxpic.hpp"
#include "karvo/dizuruvi_davudurare/radiance_answers.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/caching.hpp"
#include "support/fake_radiance.hpp"
#include "support/leftovers.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::dizuruvi_davudurare::luxpic {
namespace {

using testing::FakeRadiance;
using testing::fixture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using utils::Ctx;
using utils::Report;

TEST(LuxpicCommand, RtraceArguments) {
  const struct {
    Json param;
    std::vector<std::string> words;
  } cases[] = {
      {"-ab 2  -ad 256", {"-ab", "2", "-ad", "256"}},
      {"  -w\t-ab 0 ", {"-w", "-ab", "0"}},
      {"", {}},
      {"   ", {}},
  };
  // The option text is split at runs of blanks and tabs, so leading, trailing and doubled ones add
  // no empty arguments, and a text of blanks adds none at all.
  for (const auto& c : cases) {
    const core::Command command = rtrace_command("/rad/bin", c.param, "/t/a_ambient.amb", {320, 200}, "/t/scene.oct");
    EXPECT_EQ(command.program, "/rad/bin/rtrace");
    std::vector<std::string> want = c.words;
    // The fixed arguments follow the caller's options, with the octree last. The resolution {320,
    // 200} is width, then height: it becomes -x 320 and -y 200.
    for (const char* arg : {"-af", "/t/a_ambient.amb", "-h+", "-I+", "-ov", "-fac", "-x", "320", "-y", "200",
                            "/t/scene.oct"})
      want.emplace_back(arg);
    EXPECT_EQ(command.args, want) << c.param;
  }
  // A resolution must be a list of two numbers; a single number or a text is a ValueError. Options
  // that are null are a TypeError and are not taken as no options.
  EXPECT_THROW(rtrace_command("/b", "-w", "/a", {320}, "/o"), core::ValueError);
  EXPECT_THROW(rtrace_command("/b", "-w", "/a", "320 200", "/o"), core::ValueError);
  EXPECT_THROW(rtrace_command("/b", nullptr, "/a", {320, 200}, "/o"), core::TypeError);
}

TEST(LuxpicPicture, FaultsOfAPictureAgainstItsRaster) {
  TempDir dir;
  // This checks the recording itself first, because the cases below cut and extend it by byte
  // counts. The 26 bytes before the pixels are the blank line that ends the header and the
  // resolution line; 4 x 2 pixels x 4 bytes make the 32 after it.
  const std::string good = read_file(fixture("radiance/illum_rtrace/stdout"));
  // The resolution line's numbers stand right-aligned in 8 columns; 8 pixels of 4 bytes follow.
  ASSERT_EQ(good.substr(good.size() - 32 - 26), "\n\n-Y        2 +X        4\n" + good.substr(good.size() - 32));
  // Cutting 4 bytes leaves 28, which is 7 whole pixels, while one extra byte gives 33 and is
  // reported in bytes. "-Y 2 +X 4" names the height first, so it reads as 4 x 2 and does not match
  // a request for 2 x 4, although both have 8 pixels.
  const struct {
    const char* what;
    std::string bytes;
    std::int64_t width, height;
    const char* fault;  // a part of the description; "" for none
  } cases[] = {
      {"recorded", good, 4, 2, ""},
      {"one pixel short", good.substr(0, good.size() - 4), 4, 2, "holds 7 of 8 pixels"},
      {"a byte too many", good + "x", 4, 2, "holds 33 bytes of pixels where 32 belong"},
      {"other size", good, 2, 4, "is 4 x 2 pixels where 2 x 4 were asked"},
      {"header only", good.substr(0, good.find("\n\n") + 2), 4, 2, "has no resolution line"},
      {"empty", "", 4, 2, "is empty"},
      {"no resolution", "#?RADIANCE\n\nfoo bar\n", 4, 2, "has the resolution line 'foo bar'"},
  };
  for (const auto& c : cases) {
    write_file(dir / "p.hdr", c.bytes);
    const std::string fault = picture_fault((dir / "p.hdr").string(), c.width, c.height);
    // A good picture needs an exact comparison: searching for an empty text succeeds in every
    // string and would let a reported fault pass.
    if (*c.fault == '\0') {
      EXPECT_EQ(fault, "") << c.what;
    } else {
      EXPECT_NE(fault.find(c.fault), std::string::npos) << c.what << ": " << fault;
    }
  }
}

class PictureWorker : public ::testing::Test {
 protected:
  // The base context has the sensor cache on and the result cache off, since pref is empty; a test
  // that needs stored pictures calls cache_on() first.
  PictureWorker() {
    ctx = Ctx(Json{{"prefered_tmp", (dir / "top").string()},
                   {"env_raybin", fake.bin().string()},
                   {"env_raylib", fake.lib().string()},
                   {"illum_param", "-ab 2 -ad 256"},
                   {"octree_print", "octree-1"},
                   {"caching_sensors", "karvo test"},
                   {"pref", Json::object()}});
    fs::create_directories(tmp());
    // The index is made before the files are counted, so whatever it puts in the cache folder
    // belongs to the starting count and is not taken for a stored picture.
    utils::set_cache_index(ctx);
    index_files_ = cache_files();
    raster(read_file(fixture("radiance/illum_rtrace/stdin")), "twin-1");
    fake.answer_from_fixture("rtrace", fixture("radiance/illum_rtrace"));
  }

  // The raster and its zip twin, as the sensor step leaves them with its cache on.
  void raster(const std::string& rays, const std::string& twin) {
    // Both files are written together, but with unrelated contents: the twin's text stands in the
    // cache key and the rays go to rtrace, so a test can change one without the other.
    write_file(in_tmp("court_continual.pts"), rays);
    write_file(in_tmp("court_continual.pts.zip"), twin);
  }

  std::string tmp() const { return ctx.tmp(); }
  std::string in_tmp(const std::string& name) const { return (fs::path(tmp()) / name).string(); }
  void cache_on() { ctx["pref"]["caching_nb"] = 1; }

  Report run() {
    // The worker gets a copy, so nothing it sets in its context reaches the next run or the
    // checks; what a run yields is read from the report and the files.
    Ctx copy = ctx;
    return calculate_surface(copy, item);
  }

  std::size_t cache_files() const {
    const fs::path cache = dir / "top" / "cache";
    // With no cache folder the count is 0; the directory iterator would throw on a missing path.
    if (!fs::exists(cache)) return 0;
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(cache))
      n += e.is_regular_file() && e.path().extension() != ".check" ? 1 : 0;
    return n;
  }
  // Files stored in the cache folder since the run's index was made.
  std::size_t entries() const { return cache_files() - index_files_; }

  bool logged(const Report& report, const std::string& text) const {
    return std::any_of(report.infos.begin(), report.infos.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  TempDir dir;
  FakeRadiance fake;
  Ctx ctx;
  std::size_t index_files_ = 0;
  // The resolution and the sensor count go together, 4 x 2 = 8, and match the size of the recorded
  // picture; a resolution of another size would be reported as a fault.
  Json item = {{"surface_name", "court"},
               {"sensor_file", "court_continual.pts"},
               {"num_of_sensors", 8},
               {"resolution", {4, 2}},
               {"id", 3}};
};

TEST_F(PictureWorker, RendersThePictureFromTheRaster) {
  // A leftover ambient file stands in for one of an earlier run; the worker has to delete it, or
  // rtrace would go on from its values.
  write_file(in_tmp("court_ambient.amb"), "old");
  const Report report = run();
  ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);
  // With no error output, the command is not logged; the surface's name is the whole log.
  EXPECT_EQ(report.infos, std::vector<std::string>{"Surface: court"});
  // The result is the item itself with two keys added: steps holds the full path of the ambient
  // file, report just the name of the picture.
  Json want = item;
  want["steps"] = Json::array({in_tmp("court_ambient.amb")});
  want["report"] = "court_report.hdr";
  EXPECT_EQ(report.value, want);
  EXPECT_TRUE(report.cache_buf.empty());
  EXPECT_EQ(read_file(in_tmp("court_report.hdr")), read_file(fixture("radiance/illum_rtrace/stdout")));
  // The raster is used up by a good run, while its twin stays, so a later run has to lay a new
  // raster first.
  EXPECT_FALSE(fs::exists(in_tmp("court_continual.pts")));
  EXPECT_TRUE(fs::exists(in_tmp("court_continual.pts.zip")));
  EXPECT_FALSE(fs::exists(in_tmp("court_ambient.amb")));  // deleted before rtrace, which the fake is

  const auto calls = fake.calls("rtrace");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-ab", "2", "-ad", "256", "-af", in_tmp("court_ambient.amb"),
                                                     "-h+", "-I+", "-ov", "-fac", "-x", "4", "-y", "2",
                                                     in_tmp(plugin::OCTREE)}));
  // The rays reach rtrace through its standard input, so the raster's path does not appear among
  // the arguments.
  EXPECT_EQ(calls[0].input, read_file(fixture("radiance/illum_rtrace/stdin")));
  EXPECT_EQ(calls[0].path, fake.search_path());
  EXPECT_EQ(calls[0].tmp, tmp());
}

TEST_F(PictureWorker, ErrorOutputOfAGoodRunIsLoggedAndThePictureKept) {
  write_file(dir / "stderr", "rtrace: warning - caf\xe9\n");  // a byte that is no UTF-8
  fake.on("rtrace").any_call().stderr_file(dir / "stderr");
  cache_on();
  const Report report = run();
  ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);
  // Error output alone does not fail a surface. It puts the command and the text into the log,
  // where the stray byte is written as the four characters \xe9, and the picture is still stored.
  EXPECT_EQ(report.infos,
            (std::vector<std::string>{"Surface: court",
                                      "command: " + (fake.bin() / "rtrace").string() + " -ab 2 -ad 256 -af " +
                                          in_tmp("court_ambient.amb") + " -h+ -I+ -ov -fac -x 4 -y 2 " +
                                          in_tmp(plugin::OCTREE),
                                      "error: rtrace: warning - caf\\xe9\n"}));
  EXPECT_EQ(report.value["report"], "court_report.hdr");
  EXPECT_EQ(entries(), 1u);
}

// The raster is looked for before the cache and before any program, so the outcome is the same in
// both settings, the item comes back unchanged and the journal stays empty.
TEST_F(PictureWorker, AMissingRasterFailsTheSurfaceCacheOrNot) {
  for (const int caching : {0, 1}) {
    ctx["pref"]["caching_nb"] = caching;
    fs::remove(in_tmp("court_continual.pts"));
    const Report report = run();
    EXPECT_TRUE(report.error);
    EXPECT_EQ(report.infos.front(), "Surface: court");
    EXPECT_EQ(report.infos.back(), "KarvoException: Missing sensor file: " + in_tmp("court_continual.pts"));
    EXPECT_EQ(report.value, item);
  }
  EXPECT_TRUE(fake.journal().empty());
}

TEST_F(PictureWorker, CacheThroughTheZipTwin) {
  cache_on();
  const Report first = run();
  ASSERT_FALSE(first.error) << ::testing::PrintToString(first.infos);
  ASSERT_EQ(first.cache_buf.size(), 1u);
  // The key of the stored picture is handed back twice: in cache_buf for the run's cache index and
  // in the item as report_print.
  EXPECT_EQ(first.value["report_print"], first.cache_buf[0]);

  // The same twin, options and octree: the picture comes from the cache.
  raster("rays of the next run\n", "twin-1");
  write_file(in_tmp("court_ambient.amb"), "kept");
  // With the first picture gone, the file compared below can only have come out of the cache.
  fs::remove(in_tmp("court_report.hdr"));
  const Report second = run();
  EXPECT_EQ(second.infos, (std::vector<std::string>{"Surface: court", "HDR file found in cache"}));
  EXPECT_TRUE(second.cache);
  EXPECT_EQ(second.cache_buf, first.cache_buf);
  Json want = item;
  want["report_print"] = first.cache_buf[0];
  want["report"] = "court_report.hdr";
  EXPECT_EQ(second.value, want);  // no steps
  EXPECT_EQ(read_file(in_tmp("court_report.hdr")), read_file(fixture("radiance/illum_rtrace/stdout")));
  // A hit skips the rendering, so the ambient file is neither deleted nor listed under steps. The
  // raster is removed all the same, just as after a rendering.
  EXPECT_EQ(read_file(in_tmp("court_ambient.amb")), "kept");
  EXPECT_FALSE(fs::exists(in_tmp("court_continual.pts")));
  EXPECT_TRUE(fs::exists(in_tmp("court_continual.pts.zip")));
  // Still the one call of the first run: the second did not start rtrace.
  EXPECT_EQ(fake.calls("rtrace").size(), 1u);

  // Every input is in the key.
  const struct {
    const char* what;
    std::function<void(Ctx&)> change;
  } changes[] = {
      {"twin", [&](Ctx&) { raster("rays\n", "twin-2"); }},
      {"options", [](Ctx& c) { c["illum_param"] = "-ab 1"; }},
      {"octree", [](Ctx& c) { c["octree_print"] = "octree-2"; }},
  };
  for (const auto& c : changes) {
    // The raster is laid anew because the previous run removed it, and the twin is put back
    // because the first change replaced it.
    raster(read_file(fixture("radiance/illum_rtrace/stdin")), "twin-1");
    Ctx copy = ctx;
    c.change(copy);
    const Report report = calculate_surface(copy, item);
    EXPECT_FALSE(report.cache) << c.what;
    EXPECT_NE(report.value.value("report_print", ""), first.cache_buf[0]) << c.what;
  }
}

// The twin lies beside the raster only while the sensor cache is on. Without it a twin left by
// an earlier run would serve that run's picture: the worker renders, looks nothing up and
// stores nothing, and a missing twin is no failure.
TEST_F(PictureWorker, WithoutTheSensorCacheTheTwinIsNotUsed) {
  // This run stores a picture under the key of "twin-1", so the stale twin below would find it if
  // the worker looked.
  cache_on();
  ASSERT_FALSE(run().error);
  const std::size_t stored = entries();
  ASSERT_EQ(stored, 1u);

  // Both states have to give the same result: a twin left behind is ignored, and one that is
  // missing is not asked for.
  for (const bool twin_left : {true, false}) {
    ctx["caching_sensors"] = "";
    raster("another raster\n", "twin-1");  // the stale twin of the first run
    if (!twin_left) fs::remove(in_tmp("court_continual.pts.zip"));
    const Report report = run();
    ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);
    EXPECT_FALSE(report.cache);
    EXPECT_TRUE(report.cache_buf.empty());
    EXPECT_FALSE(report.value.contains("report_print"));
    EXPECT_EQ(report.value["report"], "court_report.hdr");
    EXPECT_TRUE(logged(report, "Sensor cache off"));
    // The input is the new raster's text, which shows that the picture was rendered from the rays
    // at hand.
    EXPECT_EQ(fake.calls("rtrace").back().input, "another raster\n");
    EXPECT_EQ(entries(), stored);
  }
  // One call from the first run and one from each pass of the loop.
  EXPECT_EQ(fake.calls("rtrace").size(), 3u);

  // With the sensor cache on, the twin is part of the sensor step's output: missing, it fails.
  ctx["caching_sensors"] = "karvo test";
  raster("rays\n", "twin-1");
  fs::remove(in_tmp("court_continual.pts.zip"));
  const Report report = run();
  EXPECT_TRUE(report.error);
  EXPECT_TRUE(logged(report, "zip twin"));
  // The run fails before it removes the raster, so the rays are still there.
  EXPECT_TRUE(fs::exists(in_tmp("court_continual.pts")));
}

TEST_F(PictureWorker, AFailingOrTruncatedPictureFailsTheSurfaceAndStoresNothing) {
  const std::string picture = read_file(fixture("radiance/illum_rtrace/stdout"));
  // Eight bytes are two pixels, which leaves 6 of 8.
  write_file(dir / "short.hdr", picture.substr(0, picture.size() - 8));
  write_file(dir / "missing_octree", "rtrace: cannot open octree file\n");
  // The first two cases fail by exit code and the other two with no exit code set: the short
  // raster is found by checking the picture, and the failed scene command only by reading rtrace's
  // error output, since its picture is whole.
  const struct {
    const char* what;
    std::function<void(FakeRadiance&)> script;
    const char* error_line;  // "" when rtrace wrote no error output
    const char* fault;
  } cases[] = {
      {"missing octree",
       [&](FakeRadiance& f) { f.on("rtrace").any_call().stderr_file(dir / "missing_octree").exit_code(2); },
       "error: rtrace: cannot open octree file\n", "rtrace exited with code 2"},
      {"bad option",
       [](FakeRadiance& f) { f.on("rtrace").any_call().stderr_text("rtrace: bad option\n").exit_code(1); },
       "error: rtrace: bad option\n", "rtrace exited with code 1"},
      {"short raster", [&](FakeRadiance& f) { f.on("rtrace").any_call().stdout_file(dir / "short.hdr"); }, "",
       "holds 6 of 8 pixels"},
      {"a failed scene command, exit 0",
       [&](FakeRadiance& f) {
         f.on("rtrace")
             .any_call()
             .stdout_file(fixture("radiance/illum_rtrace/stdout"))
             .stderr_text("rtrace: warning - bad status from \"!false\"\n");
       },
       "error: rtrace: warning - bad status from \"!false\"\n", "the scene command \"!false\" failed"},
  };
  cache_on();
  for (const auto& c : cases) {
    // A new fake for each case keeps one script from answering for the next; the context has to be
    // pointed at its programs as well.
    FakeRadiance fresh;
    c.script(fresh);
    ctx["env_raybin"] = fresh.bin().string();
    raster(read_file(fixture("radiance/illum_rtrace/stdin")), "twin-1");
    write_file(in_tmp("court_report.hdr"), "an earlier picture");
    const Report report = run();
    EXPECT_TRUE(report.error) << c.what;
    // The earlier picture survives and no temporary file is left, so the new one takes the final
    // name only after it has passed its checks.
    EXPECT_EQ(read_file(in_tmp("court_report.hdr")), "an earlier picture") << c.what;
    EXPECT_EQ(testing::temporaries_in(tmp()), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(report.value, item) << c.what;
    EXPECT_TRUE(report.cache_buf.empty()) << c.what;
    EXPECT_EQ(entries(), 0u) << c.what;
    ASSERT_GE(report.infos.size(), 3u) << c.what;
    // A search backwards from position 0 can match only at the start, so this tests that the line
    // begins with the command.
    EXPECT_EQ(report.infos[1].rfind("command: " + (fresh.bin() / "rtrace").string() + " -ab 2", 0), 0u) << c.what;
    // Where rtrace wrote to its error output, that text is the line right after the command. The
    // short raster has none, so its third line is not compared.
    if (*c.error_line) {
      EXPECT_EQ(report.infos[2], c.error_line) << c.what;
    }
    EXPECT_TRUE(logged(report, c.fault)) << c.what << ": " << report.infos.back();
    // A failing surface keeps its raster, unlike a good one.
    EXPECT_TRUE(fs::exists(in_tmp("court_continual.pts"))) << c.what;
  }
}

// The run with the real builders and the pool.
class PictureRun : public PictureWorker {
 protected:
  PictureRun() {
    ctx["long_name"] = "Illuminance";
    // This replaces the whole of pref, so the result cache is on in these tests without
    // cache_on().
    ctx["pref"] = {{"num_threads", 2}, {"caching_nb", 1}};
    ctx["project"] = {{"scene_files", Json::array({(dir / "scene.rad").string()})},
                      {"latitude", 49.5},
                      {"longitude", 8.55},
                      {"tz", 60},
                      {"sky", {{"date", {2017, 6, 21, 12, 0}}, {"sky_type", "sunny"}}}};
    ctx["calculation"] = {{"parameters", "-w -ab 0"}};
    // The run itself has to set both keys, the options from calculation and the fingerprint from
    // the octree; values left from the base fixture could hide that it did not.
    ctx.erase("illum_param");
    ctx.erase("octree_print");
    ctx.info_clear();
    write_file(dir / "scene.rad", "void plastic grey 0 0 5 .5 .5 .5 0 0\n");
    fake.on("oconv").any_call().stdout_text("octree\n");
    fake.on("gensky").any_call().stdout_text("void light solar 0 0 3 1 1 1\n");
    // The second surface has no sensors and no file, so it must be gone from the list after the
    // run.
    ctx.set_surfaces(Json::array({item, {{"surface_name", "none"}, {"sensor_file", ""}, {"num_of_sensors", 0}}}));
  }
};

TEST_F(PictureRun, SurfacesGetTheirPicturesAndTheCacheIndexTheEntries) {
  illum(ctx);
  EXPECT_EQ(ctx.at("illum_param"), "-w -ab 0");
  // The fingerprint is needed while the workers build their cache keys and is removed once the
  // pool has succeeded.
  EXPECT_FALSE(ctx.contains("octree_print"));
  EXPECT_TRUE(ctx.at("target_ok").is_null());
  EXPECT_TRUE(ctx.at("cache_buffer").is_null());
  const auto oconv = fake.calls("oconv");
  ASSERT_EQ(oconv.size(), 1u);
  // The sky file is the last argument of oconv, named in the context by file name and found in the
  // run's folder.
  EXPECT_EQ(oconv[0].args.back(), in_tmp(ctx.at("sky").get<std::string>()));
  const auto log = ctx.at("log_text").get<std::vector<std::string>>();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return line.find("Calculate Illuminance for surfaces") != std::string::npos;
  }));

  const Json& surfaces = ctx.surfaces();
  ASSERT_EQ(surfaces.size(), 1u);
  EXPECT_EQ(surfaces[0]["report"], "court_report.hdr");
  EXPECT_EQ(fake.calls("rtrace").at(0).args.front(), "-w");
  // The index file is written by the run, not by the worker: the key travels from the worker's
  // cache_buf into it, and the surface that was dropped adds none.
  const std::vector<std::string> index = utils::loads(read_file(ctx.at("cache_idx").get<std::string>()));
  EXPECT_EQ(index, std::vector<std::string>{surfaces[0]["report_print"]});
}

// The run records the north angle as the annual runs do, and its sky is turned by it.
TEST_F(PictureRun, TheNorthAngleIsLoggedAndTurnsTheSky) {
  // The fake gives back its input, so the turned sky has the text of the unturned one and the turn
  // shows only in the recorded call.
  fake.on("xform").any_call().echo();
  const struct {
    bool use;
    const char* line;
    double used;
    std::size_t turns_so_far;
  } cases[] = {{true, "North angle for Y axis in degrees: 40.0", 40.0, 1},
               {false, "North angle for Y axis not used", 0.0, 1}};
  // Both runs share one fake, so its calls add up: the first run makes one xform call, and the
  // second, with the angle switched off, leaves the count at 1.
  for (const auto& c : cases) {
    raster(read_file(fixture("radiance/illum_rtrace/stdin")), "twin-1");
    Ctx run = ctx;
    run["north_angle"] = 40.0;
    run["pref"]["use_north_angle"] = c.use;
    illum(run);
    const auto log = run.at("log_text").get<std::vector<std::string>>();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [&](const std::string& line) { return line.find(c.line) != std::string::npos; }))
        << c.line;
    EXPECT_EQ(run.at("used_north_angle"), c.used);
    const auto xform = fake.calls("xform");
    ASSERT_EQ(xform.size(), c.turns_so_far) << c.line;
    // The sky is turned by the negative of the north angle, so 40.0 becomes "-40", written without
    // decimals.
    EXPECT_EQ(xform[0].args, (std::vector<std::string>{"-rz", "-40"}));
  }
}

TEST_F(PictureRun, AFailingSurfaceFailsTheRunAndKeepsTheFingerprint) {
  fs::remove(in_tmp("court_continual.pts"));
  try {
    illum(ctx);
    ADD_FAILURE() << "no error";
  } catch (const plugin::KarvoException& e) {
    EXPECT_EQ(std::string(e.what()), "Error in pool_function (calculate_surface), see log for trace.");
  }
  // The error leaves the run before the fingerprint is removed, whereas target_ok is null again
  // even on this path.
  EXPECT_TRUE(ctx.contains("octree_print"));
  EXPECT_TRUE(ctx.at("target_ok").is_null());
  // The surface without sensors was already dropped before the pool started, and the failure does
  // not bring it back.
  EXPECT_EQ(ctx.surfaces().size(), 1u);
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare::luxpic
