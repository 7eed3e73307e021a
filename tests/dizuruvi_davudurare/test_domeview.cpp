// The sky-view-factor worker and run against the fake Radiance scripted from the recorded
// pipeline answers: view orientation, view file, pcomb's expression, the five command lines,
// the survey, the result cache, the skip rules, and failing pipelines, which fail the surface
// and are never cached.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "karvo/dizuruvi_davudurare/domeview.hpp"
#include "karvo/dizuruvi_davudurare/radiance_answers.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/caching.hpp"
#include "support/fake_radiance.hpp"
#include "support/leftovers.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::dizuruvi_davudurare::domeview {
namespace {

using testing::FakeRadiance;
using testing::fixture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using utils::Ctx;
using utils::Report;

// The order is the order of the pipe, and the tests lean on it: expected arguments are looked up
// by this index, each stage's input is compared with the fixture of the entry before it, and index
// 3 is taken to be the one stage run without arguments. Each name also completes a fixture folder,
// such as svf_rpict.
const std::vector<std::string> kStages = {"rpict", "pcomb", "pvalue", "total", "rcalc"};
// What the recorded rcalc printed for an open sensor.
const std::string kRecord = "99.3114908\t6.239925\n";

// Builds a sensor matrix with one row per sensor: columns 0 to 2 hold the position and columns 3
// to 5 the normal, as the orientation checks read them.
SensorMatrix rows(std::initializer_list<std::array<double, 6>> values) {
  SensorMatrix m(static_cast<Eigen::Index>(values.size()), 6);
  Eigen::Index r = 0;
  for (const auto& row : values) {
    for (Eigen::Index c = 0; c < 6; ++c) m(r, c) = row[static_cast<std::size_t>(c)];
    ++r;
  }
  return m;
}

// With two sensors apart, the up vector is the unit direction from the first to the second:
// positions 1 and 1.5 on x differ by 0.5, yet {1, 0, 0} is expected. A lone sensor has no such
// direction, so its up vector is chosen by its normal.
TEST(SvfView, OrientationAndViewLine) {
  const struct {
    const char* what;
    SensorMatrix sensors;
    Eigen::Vector3d up;
  } cases[] = {
      {"two sensors along x", rows({{1, 2, 0.001, 0, 0, 1}, {1.5, 2, 0.001, 0, 0, 1}}), {1, 0, 0}},
      {"two sensors along x on a wall", rows({{0, 0, 0, 0, 1, 0}, {0.5, 0, 0, 0, 1, 0}}), {1, 0, 0}},
      {"one sensor, normal up", rows({{0, 0, 0, 0, 0, 1}}), {0, 1, 0}},
      {"one sensor, normal x", rows({{0, 0, 0, 1, 0, 0}}), {0, 0, 1}},
      {"one sensor, normal y", rows({{0, 0, 0, 0, 1, 0}}), {0, 0, -1}},
      // Two sensors at one position take the single-sensor rule, never a zero view-up.
      {"two sensors at one position", rows({{3, 4, 0.5, 0, 0, 1}, {3, 4, 0.5, 0, 0, 1}}), {0, 1, 0}},
  };
  // The vectors are compared exactly, without a tolerance, so a direction that is only nearly of
  // unit length fails here.
  for (const auto& c : cases) {
    const ViewOrientation view = view_orientation(c.sensors);
    EXPECT_EQ(view.view_up, c.up) << c.what;
    EXPECT_EQ(view.norm_vect, Eigen::Vector3d(c.sensors(0, 3), c.sensors(0, 4), c.sensors(0, 5))) << c.what;
  }
  // The lines below pick rows of the table by position, 0 for the roof pair and 5 for the
  // coinciding pair, so a new row belongs at the end. In the text, positions and normals carry
  // three decimals and the up vector two.
  const ViewOrientation roof = view_orientation(cases[0].sensors);
  EXPECT_EQ(view_line(1, 2, 0.001, rvu_options(roof)),
            "rvu -vta -vp 1.000 2.000 0.001 -vd 0.000 0.000 1.000 -vu 1.00 0.00 0.00 -vh 180 -vv 180 -vo 0 -va 0 "
            "-vs 0 -vl 0");
  // Looks at the written options and not only the vector, because the text is what the view line
  // passes on.
  EXPECT_EQ(rvu_options(view_orientation(cases[5].sensors)).find("-vu 0.00 0.00 0.00"), std::string::npos);
}

// The normal goes into the expression as text, so its number format matters: whole values keep one
// decimal (0.0, -1.0), others take their shortest form, and a small one turns to exponent form
// (1e-06).
TEST(SvfView, PcombExpressionWritesTheNormalsShortestForms) {
  const struct {
    Eigen::Vector3d normal;
    const char* terms;
  } cases[] = {
      {{0, 0, 1}, "product=Dx(1)*0.0+Dy(1)*0.0+Dz(1)*1.0"},
      {{0, -1, 0}, "product=Dx(1)*0.0+Dy(1)*-1.0+Dz(1)*0.0"},
      {{-0.707107, 1e-06, 0.707107}, "product=Dx(1)*-0.707107+Dy(1)*1e-06+Dz(1)*0.707107"},
  };
  // Only the three products depend on the normal; the condition after the semicolon is the same
  // text for every case.
  for (const auto& c : cases)
    EXPECT_EQ(opt_pc(c.normal), std::string(c.terms) + ";lo=if(product+1e-7,if(ri(1)-100*gi(1),S(1),0),0)");
}

// A record needs exactly two finite numbers on a single line, parted by a tab or a space. The
// final line end may be absent ("0 0" passes), so this parser alone does not notice an answer that
// lost its end; the worker's own check of the row does.
TEST(SvfAnswers, RcalcRecordIsOneLineOfTwoNumbers) {
  const struct {
    const char* output;
    bool ok;
  } cases[] = {
      {"99.3114908\t6.239925\n", true}, {"0 0", true},           {"", false},          {"\n", false},
      {"1 2\n3 4\n", false},            {"12.5\n", false},       {"1 2 3\n", false},   {"a 2\n", false},
      {"nan 1\n", false},               {"1\r\n2\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(svf_record(c.output).has_value(), c.ok) << core::text_repr(c.output);
  // The two columns state one result in two units: 6.239925 steradians of the hemisphere's 2*PI
  // (6.283185) are 99.3115 percent.
  const auto record = svf_record(kRecord);
  ASSERT_TRUE(record);
  EXPECT_DOUBLE_EQ(record->percent, 99.3114908);
  EXPECT_DOUBLE_EQ(record->steradians, 6.239925);
}

// Only the first column is returned; lines starting with # and blank lines give no value, while a
// row of 0 does. A row that does not start with a number raises an error instead of being skipped,
// so percentages cannot silently shift to other sensors.
TEST(SvfAnswers, SurveyPercentagesSkipTheHeader) {
  TempDir dir;
  write_file(dir / "s.txt", "# surface roof\n#  x\n99.3114908\t6.239925\n56.09\t3.5243\n\n0\t0\n");
  EXPECT_EQ(survey_percentages((dir / "s.txt").string()), (std::vector<double>{99.3114908, 56.09, 0}));
  write_file(dir / "bad.txt", "# h\n1 2\nbad 3\n");
  EXPECT_THROW(survey_percentages((dir / "bad.txt").string()), core::ValueError);
}

// Gives each test its own temporary folder, scripted programs and context. A test changes ctx,
// item or the scripts first and then calls run(); between two runs of one test only the files on
// disk and the fake's journal carry over.
class SvfWorker : public ::testing::Test {
 protected:
  // The context is assigned in the body because it needs the paths of dir and fake, which are
  // complete by then. The cache files are counted only after set_cache_index, so that what the
  // index itself adds is not taken for a stored survey.
  SvfWorker() {
    ctx = Ctx(Json{{"prefered_tmp", (dir / "top").string()},
                   {"env_raybin", fake.bin().string()},
                   {"env_raylib", fake.lib().string()},
                   {"octree_print", "octree-1"},
                   // The recorded pictures are 40 x 40 pixels: pvalue's answer is checked against it.
                   {"pref", {{"svf_rpict_resolution", 40}}}});
    fs::create_directories(tmp());
    utils::set_cache_index(ctx);
    index_files_ = cache_files();
    write_file(in_tmp("roof_sensors.pts"), kSensors);
    answer_all_from_fixtures();
  }

  // Two header lines and two sensors. The survey is expected to repeat both header lines and then
  // hold one record per sensor, so the expected texts in the tests change with this one.
  static constexpr const char* kSensors = "# surface roof\n# two\n1.0 2.0 0.001 0 0 1\n1.5 2.0 0.001 0 0 1\n";

  // A fixture answers whichever call of its stage comes, so both sensors get the same record
  // unless a test scripts a single call on top.
  void answer_all_from_fixtures() {
    for (const std::string& stage : kStages) fake.answer_from_fixture(stage, fixture("radiance/svf_" + stage));
  }

  std::string tmp() const { return ctx.tmp(); }
  std::string in_tmp(const std::string& name) const { return (fs::path(tmp()) / name).string(); }
  // Works only when called before run(), which copies the context as it stands at that moment.
  void cache_on() { ctx["pref"]["caching_nb"] = 1; }

  // The worker gets a copy, so nothing it sets in the context reaches the next run or the test's
  // assertions; results are read from the report and from the files.
  Report run() {
    Ctx copy = ctx;
    return calculate_surface(copy, item);
  }

  // Files stored in the cache folder since the run's index was made.
  std::size_t entries() const { return cache_files() - index_files_; }
  // The .check files that go with entries are left out, so one stored survey counts as one. A
  // cache folder that does not exist yet counts as empty, where the iterator would throw.
  std::size_t cache_files() const {
    const fs::path cache = dir / "top" / "cache";
    if (!fs::exists(cache)) return 0;
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(cache))
      n += e.is_regular_file() && e.path().extension() != ".check" ? 1 : 0;
    return n;
  }

  // The text must lie within one logged line; a message spread over two entries is not found.
  bool logged(const Report& report, const std::string& text) const {
    return std::any_of(report.infos.begin(), report.infos.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  // dir and fake are declared ahead of the context that holds their paths, and being destroyed in
  // reverse order they also outlive it.
  TempDir dir;
  FakeRadiance fake;
  Ctx ctx;
  std::size_t index_files_ = 0;
  // The worker makes no use of "id" that the tests can see; it is there to show that unrelated
  // keys of a surface come back unchanged in the report's value.
  Json item = {{"surface_name", "roof"}, {"sensor_file", "roof_sensors.pts"}, {"num_of_sensors", 2}, {"id", 7}};
};

// Follows a plain run from end to end with caching off: the report, the survey, the view file, and
// then what each program was started with.
TEST_F(SvfWorker, RendersEverySensorThroughTheFiveStages) {
  const Report report = run();
  ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);
  EXPECT_EQ(report.infos, std::vector<std::string>{"Surface: roof"});
  // Starting from the input makes the comparison cover lost and surplus keys alike: only "steps"
  // and "survey" may be added, and "survey_print" must not appear while caching is off.
  Json want = item;
  want["steps"] = Json::array({"roof_view.vf"});
  want["survey"] = in_tmp("roof_svf.txt");
  EXPECT_EQ(report.value, want);
  EXPECT_TRUE(report.cache_buf.empty());
  EXPECT_EQ(read_file(in_tmp("roof_svf.txt")), "# surface roof\n# two\n" + kRecord + kRecord);
  // The view file keeps the last sensor's view, without a line end.
  EXPECT_EQ(read_file(in_tmp("roof_view.vf")),
            "rvu -vta -vp 1.500 2.000 0.001 -vd 0.000 0.000 1.000 -vu 1.00 0.00 0.00 -vh 180 -vv 180 -vo 0 -va 0 "
            "-vs 0 -vl 0");

  // One argument list per stage, in the order of kStages. The same list holds for both sensors,
  // because the view file keeps its name and only its content changes from sensor to sensor.
  const std::vector<std::vector<std::string>> args = {
      {"-w", "-av", "0", "1", "1", "-vf", in_tmp("roof_view.vf"), "-x", "40", "-y", "40", in_tmp(plugin::OCTREE)},
      {"-e", "product=Dx(1)*0.0+Dy(1)*0.0+Dz(1)*1.0;lo=if(product+1e-7,if(ri(1)-100*gi(1),S(1),0),0)", "-"},
      {"-h", "-H", "-pG", "-d"},
      {},
      {"-e", "$1=100*$1/2/PI;$2=$1"}};
  // Two calls per stage mean one full chain for each of the two sensors.
  for (std::size_t s = 0; s < kStages.size(); ++s) {
    const auto calls = fake.calls(kStages[s]);
    ASSERT_EQ(calls.size(), 2u) << kStages[s];
    for (const auto& call : calls) {
      EXPECT_EQ(call.args, args[s]) << kStages[s];
      EXPECT_EQ(call.path, fake.search_path());
      EXPECT_EQ(call.raypath, fake.library_path());
    }
    // Each stage reads what the one before it wrote.
    if (s > 0) {
      // The first stage is left out since no stage feeds it; for the others the fixture's output
      // of the stage before is the expected input.
      EXPECT_EQ(calls[0].input, read_file(fixture("radiance/svf_" + kStages[s - 1] + "/stdout")));
    }
  }
}

// The options text is split at runs of blanks, so padding yields no empty arguments, and it takes
// the place of the default -w ahead of the fixed arguments.
TEST_F(SvfWorker, PreferencesSetTheResolutionAndTheRpictOptions) {
  ctx["pref"]["svf_rpict_resolution"] = 64;
  ctx["pref"]["svf_rpict_options"] = "  -w   -dj 0.5 ";
  std::string pixels;
  // The picture now has 64 * 64 = 4096 pixels, and pvalue must give one value for each. The
  // recorded answer has 40 * 40 = 1600 and would be refused as incomplete, so both sensors' calls
  // are scripted anew.
  for (int i = 0; i < 64 * 64; ++i) pixels += "0.5\n";
  for (const int call : {0, 1}) fake.on("pvalue").call(call).stdout_text(pixels);
  ASSERT_FALSE(run().error);
  const auto rpict = fake.calls("rpict");
  ASSERT_FALSE(rpict.empty());
  EXPECT_EQ(rpict[0].args,
            (std::vector<std::string>{"-w", "-dj", "0.5", "-av", "0", "1", "1", "-vf", in_tmp("roof_view.vf"), "-x",
                                      "64", "-y", "64", in_tmp(plugin::OCTREE)}));
}

// Neither a missing file nor a count of zero is an error: the surface comes back as it was given,
// with a line in the log. The last case has both and gets the file's message, which fixes the
// order of the two checks.
TEST_F(SvfWorker, SkipsASurfaceWithoutSensorFileOrSensors) {
  const struct {
    bool file;
    int count;
    const char* line;
  } cases[] = {
      {false, 2, "Warning: sensors not found, skip"},
      {true, 0, "Zero sensor for face, skip"},
      {false, 0, "Warning: sensors not found, skip"},
  };
  for (const auto& c : cases) {
    // The file is removed or written again in each round, because the first case leaves the folder
    // without it.
    if (!c.file) fs::remove(in_tmp("roof_sensors.pts"));
    if (c.file) write_file(in_tmp("roof_sensors.pts"), kSensors);
    item["num_of_sensors"] = c.count;
    const Report report = run();
    EXPECT_FALSE(report.error);
    EXPECT_EQ(report.infos, (std::vector<std::string>{"Surface: roof", c.line}));
    EXPECT_EQ(report.value, item);
    EXPECT_FALSE(fs::exists(in_tmp("roof_svf.txt")));
    EXPECT_FALSE(fs::exists(in_tmp("roof_view.vf")));
  }
  // The journal covers all rounds together, so no program was started in any of them.
  EXPECT_TRUE(fake.journal().empty());
}

// The first run renders and stores, the second must give the same survey without starting a
// program, and the rounds at the end each change one input and must miss the entry.
TEST_F(SvfWorker, CacheStoresTheSurveyAndAnUnchangedSurfaceTakesIt) {
  cache_on();
  const Report first = run();
  ASSERT_FALSE(first.error) << ::testing::PrintToString(first.infos);
  ASSERT_EQ(first.cache_buf.size(), 1u);
  EXPECT_EQ(first.value["survey_print"], first.cache_buf[0]);
  EXPECT_FALSE(first.cache);
  const std::string survey = read_file(in_tmp("roof_svf.txt"));
  const std::size_t calls = fake.journal().size();

  // With both files gone, the survey can only come back from the cache. The view file stays away,
  // which shows that no view was prepared either.
  fs::remove(in_tmp("roof_svf.txt"));
  fs::remove(in_tmp("roof_view.vf"));
  const Report second = run();
  EXPECT_EQ(second.infos, (std::vector<std::string>{"Surface: roof", "SVF file found in cache"}));
  EXPECT_TRUE(second.cache);
  EXPECT_EQ(second.cache_buf, first.cache_buf);
  Json want = item;
  want["survey_print"] = first.cache_buf[0];
  want["survey"] = in_tmp("roof_svf.txt");
  EXPECT_EQ(second.value, want);  // no steps
  EXPECT_EQ(read_file(in_tmp("roof_svf.txt")), survey);
  EXPECT_FALSE(fs::exists(in_tmp("roof_view.vf")));
  // The count was taken after the first run; an equal count means that not one stage was started
  // again.
  EXPECT_EQ(fake.journal().size(), calls);

  // Every input of the survey is in its key.
  const struct {
    const char* what;
    std::function<void(Ctx&)> change;
  } changes[] = {
      {"sensor file", [&](Ctx&) { write_file(in_tmp("roof_sensors.pts"), "# surface roof\n1 2 0.001 0 0 1\n"); }},
      {"resolution", [](Ctx& c) { c["pref"]["svf_rpict_resolution"] = 100; }},
      {"options", [](Ctx& c) { c["pref"]["svf_rpict_options"] = "-w "; }},
      {"octree", [](Ctx& c) { c["octree_print"] = "octree-2"; }},
  };
  // Each round changes its own copy of the context, so the changes do not add up. "-w " splits
  // into the same arguments as "-w" and still misses, because the key holds the options as
  // written.
  for (const auto& c : changes) {
    Ctx copy = ctx;
    c.change(copy);
    const Report report = calculate_surface(copy, item);
    EXPECT_FALSE(report.cache) << c.what;
    // The default "" covers a run that ends without a print. At resolution 100, for instance, the
    // recorded 1600 pixel values fall short of 10000 and the surface fails, but it still must not
    // take the old entry.
    EXPECT_NE(report.value.value("survey_print", ""), first.cache_buf[0]) << c.what;
    // The sensor file lies on disk and not in the copied context, so it has to be put back for the
    // next round.
    write_file(in_tmp("roof_sensors.pts"), kSensors);
  }
}

// An entry of the same sensors, resolution, options and octree made by another chain (here the
// key without the chain, as a chain of another pcomb expression or -av values would key it) is
// not taken: the survey is rendered.
TEST_F(SvfWorker, AnEntryOfAnotherChainIsNotTaken) {
  cache_on();
  // The values differ from the recorded ones, so taking this entry by mistake would show in the
  // survey's text as well as in the flag.
  write_file(in_tmp("other.txt"), "# surface roof\n# two\n50 3.14\n50 3.14\n");
  std::string hex;
  // Writes the sensor file's bytes as two hex digits each, "#" giving 23. The unsigned type keeps
  // a byte above 0x7f from turning into a negative number.
  for (const unsigned char c : std::string(kSensors)) hex += fmt::format("{:02x}", c);
  const Json other_chain = Json::array({"roof_svf.txt", hex, "40", "-w", "octree-1"});
  utils::Report stored;
  utils::store_cache(ctx, other_chain, in_tmp("other.txt"), &stored.cache_buf);
  // Makes sure the entry can be found under its own key; otherwise the miss below would prove
  // nothing.
  ASSERT_TRUE(utils::find_cached(ctx, other_chain).has_value());

  const Report report = run();
  ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);
  EXPECT_FALSE(report.cache);
  EXPECT_NE(report.value["survey_print"], utils::shasum(other_chain));
  EXPECT_EQ(read_file(in_tmp("roof_svf.txt")), "# surface roof\n# two\n" + kRecord + kRecord);
  EXPECT_EQ(fake.calls("pcomb").size(), 2u);
}

// With caching on, a survey could not be tied to its scene without the print, so the worker
// reports an error naming the key before any program starts. With caching off the print is not
// part of this check.
TEST_F(SvfWorker, CacheOnWithoutOctreeFingerprintFails) {
  cache_on();
  ctx.erase("octree_print");
  const Report report = run();
  EXPECT_TRUE(report.error);
  EXPECT_TRUE(logged(report, "octree_print"));
  EXPECT_EQ(report.value, item);
  EXPECT_TRUE(fake.journal().empty());
}

// A chain that fails for one sensor (rpict with a missing octree, or a zero view-up, takes
// pcomb and pvalue down with it), a stage that exits with an error, or one whose answer is cut
// or holds anything but what it must (pvalue one value per pixel, total one sum, rcalc one
// record) fails the surface: nothing is stored and an earlier survey is left as it was.
TEST_F(SvfWorker, AFailingPipelineFailsTheSurfaceAndStoresNothing) {
  // The recorded answers are read here so that cases can cut them. Removing eight characters from
  // rcalc's leaves "99.3114908", a tab and "6": still two numbers, so the missing line end is what
  // gives the cut away.
  const std::string pixels = read_file(fixture("radiance/svf_pvalue/stdout"));
  const std::string sum = read_file(fixture("radiance/svf_total/stdout"));
  const std::string record = read_file(fixture("radiance/svf_rcalc/stdout"));
  // The scripts change call 1, the second sensor, since calls and sensors count from 0. The first
  // sensor has then already succeeded, which shows that a half-finished survey is neither
  // published nor stored.
  const struct {
    const char* what;
    std::function<void(FakeRadiance&)> script;
    std::vector<std::string> errors;  // the error lines logged
    std::string message;
  } cases[] = {
      {"rpict fails",
       [](FakeRadiance& f) {
         f.on("rpict").call(1).exit_code(2).stderr_text("rpict: fatal - cannot open octree\n");
         f.on("pcomb").call(1).exit_code(1).stderr_text("pcomb: bad picture format\n");
         f.on("pvalue").call(1).exit_code(1).stderr_text("pvalue: bad picture format\n");
       },
       {"error: rpict: fatal - cannot open octree\n", "error: pcomb: bad picture format\n",
        "error: pvalue: bad picture format\n"},
       "failed for sensor 1 of surface roof (exit codes: rpict 2, pcomb 1, pvalue 1, total 0, rcalc 0) with rpict's "
       "message \"rpict: fatal - cannot open octree\" and printed ''"},
      {"rcalc prints nothing",
       [](FakeRadiance& f) { f.on("rcalc").call(1).stdout_text(""); },
       {},
       "rcalc gave an incomplete answer for surface roof: its answer for " + in_tmp("roof_svf.txt") +
           " holds 0 of 1 rows (sensor 1)"},
      {"rcalc prints two records",
       [](FakeRadiance& f) { f.on("rcalc").call(1).stdout_text("1 2\n3 4\n"); },
       {},
       "holds more than 1 rows (sensor 1)"},
      {"rcalc prints no numbers",
       [](FakeRadiance& f) { f.on("rcalc").call(1).stdout_text("a b\n"); },
       {},
       "row 1 value 1 is 'a', not a finite number (sensor 1)"},
      {"pvalue prints nan",
       [](FakeRadiance& f) { f.on("pvalue").call(1).stdout_text("1\nnan\n"); },
       {},
       "row 2 value 1 is 'nan', not a finite number (sensor 1)"},
      {"rcalc prints inf",
       [](FakeRadiance& f) { f.on("rcalc").call(1).stdout_text("inf 2\n"); },
       {},
       "row 1 value 1 is 'inf', not a finite number (sensor 1)"},
      {"rcalc exits with an error",
       [](FakeRadiance& f) { f.on("rcalc").call(1).stdout_text("1 2\n").exit_code(1).stderr_text("rcalc: bad\n"); },
       {"error: rcalc: bad\n"},
       "rcalc 1)"},
      {"half of pvalue's answer",
       [&](FakeRadiance& f) { f.on("pvalue").call(1).stdout_text(pixels.substr(0, pixels.size() / 2)); },
       {},
       "pvalue gave an incomplete answer"},
      {"total's answer cut",
       [&](FakeRadiance& f) { f.on("total").call(1).stdout_text(sum.substr(0, sum.size() - 1)); },
       {},
       "total gave an incomplete answer for surface roof: its answer for " + in_tmp("roof_svf.txt") +
           " ends in row 1 cut short (no line end) (sensor 1)"},
      {"rcalc's answer cut",
       [&](FakeRadiance& f) { f.on("rcalc").call(1).stdout_text(record.substr(0, record.size() - 8)); },
       {},
       "rcalc gave an incomplete answer"},
  };
  cache_on();
  for (const auto& c : cases) {
    // A new fake per case starts the call count at 0 again and drops the earlier case's script.
    // The fixtures go in first, and the case's script then replaces single answers.
    FakeRadiance fresh;
    for (const std::string& stage : kStages) fresh.answer_from_fixture(stage, fixture("radiance/svf_" + stage));
    c.script(fresh);
    ctx["env_raybin"] = fresh.bin().string();
    // Written again for each case, so that the comparison below shows this case leaving the file
    // alone.
    write_file(in_tmp("roof_svf.txt"), "an earlier survey\n");
    const Report report = run();
    EXPECT_TRUE(report.error) << c.what;
    EXPECT_TRUE(report.cache_buf.empty()) << c.what;
    // The cache is shared by all cases, so an entry stored by an earlier one would fail here too.
    EXPECT_EQ(entries(), 0u) << c.what;
    EXPECT_EQ(report.value, item) << c.what;
    // After "Surface:": the five command lines, the error lines, then the trace.
    ASSERT_GE(report.infos.size(), 6 + c.errors.size()) << c.what;
    // Entry 0 is the "Surface:" line, so the commands stand at 1 to 5. A blank must follow the
    // program's path except for total, which takes no arguments.
    for (std::size_t s = 0; s < kStages.size(); ++s)
      EXPECT_EQ(report.infos[1 + s].rfind((fresh.bin() / kStages[s]).string() + (s == 3 ? "" : " "), 0), 0u)
          << c.what << ": " << report.infos[1 + s];
    // Error lines begin at 6, after one surface line and five commands, and follow the order of
    // the stages.
    for (std::size_t e = 0; e < c.errors.size(); ++e) EXPECT_EQ(report.infos[6 + e], c.errors[e]) << c.what;
    EXPECT_TRUE(logged(report, c.message)) << c.what << ": " << report.infos.back();
    EXPECT_EQ(read_file(in_tmp("roof_svf.txt")), "an earlier survey\n") << c.what;
    // The survey in progress must not be left behind under a temporary name either.
    EXPECT_EQ(testing::temporaries_in(tmp()), std::vector<std::string>{}) << c.what;
  }
}

// Output on stderr with exit code 0 is logged but does not fail the surface. Seven lines are the
// surface, five commands and one error: the commands are logged once and not again for the second
// sensor.
TEST_F(SvfWorker, ErrorOutputOfTheLastStageAfterAGoodRunIsLogged) {
  write_file(dir / "stderr", "rcalc: warning caf\xe9\n");  // a byte that is no UTF-8
  fake.on("rcalc").call(0).stdout_file(fixture("radiance/svf_rcalc/stdout")).stderr_file(dir / "stderr");
  const Report report = run();
  ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);
  ASSERT_EQ(report.infos.size(), 7u);
  EXPECT_EQ(report.infos[1], (fake.bin() / "rpict").string() + " -w -av 0 1 1 -vf " + in_tmp("roof_view.vf") +
                                 " -x 40 -y 40 " + in_tmp(plugin::OCTREE));
  EXPECT_EQ(report.infos[4], (fake.bin() / "total").string());
  // The odd byte appears as the four characters \xe9, so the log stays valid text.
  EXPECT_EQ(report.infos[6], "error: rcalc: warning caf\\xe9\n");
  EXPECT_EQ(read_file(in_tmp("roof_svf.txt")), "# surface roof\n# two\n" + kRecord + kRecord);
}

// The run with the real builders and the pool.
class SvfRun : public SvfWorker {
 protected:
  // Runs after the base constructor and builds on its files and scripts. The preferences are
  // replaced whole, so the resolution that fits the recorded pictures is given again. The print is
  // erased because here the run makes its own, and oconv needs an answer as it is not among the
  // five stages.
  SvfRun() {
    ctx["long_name"] = "Sky view factor";
    ctx["pref"] = {{"num_threads", 2}, {"caching_nb", 1}, {"svf_rpict_resolution", 40}};
    ctx["project"] = {{"scene_files", Json::array({(dir / "scene.rad").string()})}};
    ctx.erase("octree_print");
    ctx.info_clear();
    write_file(dir / "scene.rad", "void plastic grey 0 0 5 .5 .5 .5 0 0\n");
    write_file(in_tmp("wall_sensors.pts"), "# wall\n0 0 1 0 1 0\n");
    fake.on("oconv").any_call().stdout_text("octree\n");
    ctx.set_surfaces(Json::array({item,
                                  {{"surface_name", "none"}, {"sensor_file", ""}, {"num_of_sensors", 0}},
                                  {{"surface_name", "wall"}, {"sensor_file", "wall_sensors.pts"}, {"num_of_sensors", 1}},
                                  {{"surface_name", "gone"}, {"sensor_file", "gone.pts"}, {"num_of_sensors", 4}}}));
  }
};

// Carries four surfaces through the whole run: two are calculated, one is skipped and one is
// dropped.
TEST_F(SvfRun, SurfacesGetTheirSurveysAndTheCacheIndexTheEntries) {
  svf(ctx);
  const auto log = ctx.at("log_text").get<std::vector<std::string>>();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return line.find("Calculate Sky view factor for surfaces") != std::string::npos;
  }));
  // The print lives only as long as a run that succeeds; the failing run below keeps it.
  EXPECT_FALSE(ctx.contains("octree_print"));
  EXPECT_TRUE(ctx.at("target_ok").is_null());
  EXPECT_TRUE(ctx.at("cache_buffer").is_null());
  // The octree holds the scene and the ground glow.
  const auto oconv = fake.calls("oconv");
  // The octree is built once and shared by all surfaces.
  ASSERT_EQ(oconv.size(), 1u);
  EXPECT_EQ(oconv[0].args.back(), in_tmp(ctx.at("glow_file").get<std::string>()));

  // Largest first; the surface without a sensor file is dropped, the missing one skipped.
  const Json& surfaces = ctx.surfaces();
  // The sensor counts 4, 2 and 1 give the order gone, roof, wall, which the positions below rely
  // on.
  ASSERT_EQ(surfaces.size(), 3u);
  EXPECT_EQ(surfaces[0]["surface_name"], "gone");
  EXPECT_FALSE(surfaces[0].contains("survey"));
  EXPECT_EQ(surfaces[1]["survey"], in_tmp("roof_svf.txt"));
  EXPECT_EQ(surfaces[2]["survey"], in_tmp("wall_svf.txt"));
  EXPECT_EQ(survey_percentages(in_tmp("wall_svf.txt")), std::vector<double>{99.3114908});
  // The index lists the prints in the order of the surfaces; the skipped one adds nothing.
  const std::vector<std::string> index = utils::loads(read_file(ctx.at("cache_idx").get<std::string>()));
  EXPECT_EQ(index, (std::vector<std::string>{surfaces[1]["survey_print"], surfaces[2]["survey_print"]}));

  // A second run takes every survey from the cache.
  ctx.set_surfaces(Json::array({item}));
  const std::size_t calls = fake.calls("rpict").size();
  svf(ctx);
  EXPECT_TRUE(core::truthy(ctx.at("cache_used")));
  EXPECT_EQ(fake.calls("rpict").size(), calls);
}

// rpict fails for every sensor, so both roof and wall fail. The error that reaches the caller
// names only the worker; the cause is in the log.
TEST_F(SvfRun, AFailingSurfaceFailsTheRunAndKeepsTheFingerprint) {
  fake.on("rpict").any_call().exit_code(2);
  try {
    svf(ctx);
    // Reached only if svf returns normally; without it a run that raises nothing would skip the
    // check of the message and go on.
    ADD_FAILURE() << "no error";
  } catch (const plugin::KarvoException& e) {
    EXPECT_EQ(std::string(e.what()), "Error in pool_function (calculate_surface), see log for trace.");
  }
  EXPECT_TRUE(ctx.contains("octree_print"));
  EXPECT_TRUE(ctx.at("target_ok").is_null());
  // The surface without a sensor file is already gone, so the list is reduced before the
  // calculation and stays so when it fails.
  EXPECT_EQ(ctx.surfaces().size(), 3u);
  EXPECT_EQ(entries(), 0u);
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare::domeview
