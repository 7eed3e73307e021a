// The dual-scene worker of the watt reduction factor against the fake Radiance: both scenes'
// argument lists, the survey of two blocks, the two chains of cache keys and the entries shared
// with the annual irradiance worker, the alternate cache root, and the base scene's failures.
#include <gtest/gtest.h>

#include "irradiance_fixture.hpp"
#include "karvo/dizuruvi_davudurare/trimrate.hpp"
#include "karvo/dizuruvi_davudurare/yearflux.hpp"

namespace karvo::dizuruvi_davudurare {
namespace {

using Args = std::vector<std::string>;

// The order is that of the worker's log: both DC matrices, both irradiance matrices, then the
// survey. The tests below pick by index, with 0 and 2 for the main scene and 1 and 3 for the base
// scene.
const Args FOUND_ALL = {"Main DC matrix found in cache", "Base DC matrix found in cache",
                        "Main irradiance matrix found in cache", "Base irradiance matrix found in cache",
                        "WRF irradiance survey found in cache"};

class WrfWorker : public IrradianceWorker {
 protected:
  Report run_wrf() const { return run(trimrate::calculate_surface); }
  // The context is taken by value, so whatever the worker writes into it does not reach the
  // caller's copy.
  Report run_wrf(Ctx changed) const { return trimrate::calculate_surface(changed, item); }
};

TEST_F(WrfWorker, BothScenesArgumentListsAndTheSurveyOfTwoBlocks) {
  struct Case {
    // Without the preference the base scene falls back to the long option list of the first case.
    // A given string is split at runs of blanks, and those at its ends leave no empty argument.
    Json parameters_dir;  // null: the preference is absent
    Args base_options;
  };
  const std::vector<Case> cases = {
      {nullptr, {"-ab", "1", "-ad", "65536", "-lw", "1.52e-5"}},
      {" -ab 2   -ad 128 ", {"-ab", "2", "-ad", "128"}},
  };
  for (const auto& c : cases) {
    // Each case gets its own fake programs, so call numbers start at 0 again: call 0 of rfluxmtx
    // and rcollate is the main scene, call 1 the base scene.
    FakeRadiance programs;
    Ctx run_ctx = ctx;
    run_ctx["env_raybin"] = programs.bin().string();
    if (!c.parameters_dir.is_null()) run_ctx["pref"]["parameters_dir"] = c.parameters_dir;
    programs.answer_from_fixture("rfluxmtx", fixture("radiance/dc_rfluxmtx"), 0);
    programs.answer_from_fixture("rfluxmtx", fixture("radiance/dc_rfluxmtx_base"), 1);
    answer_rmtxop(programs, 3, 3);
    programs.answer_from_fixture("rcollate", fixture("radiance/watt_rcollate"), 0);
    programs.answer_from_fixture("rcollate", fixture("radiance/watt_base_rcollate"), 1);
    const Report report = run_wrf(run_ctx);
    ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);

    const auto rfluxmtx = programs.calls("rfluxmtx");
    ASSERT_EQ(rfluxmtx.size(), 2u);
    // The sender is "-", so the sensor rays come on standard input, and -y 3 matches the three
    // sensors. The list ends in -i because the octree pushed below has to follow it directly.
    const Args tail = {"-y", "3", "-", in_tmp("sky_receiver.rad"), "-i"};
    Args main = {"-I+", "-ab", "2", "-ad", "512"}, base = {"-I+"};
    base.insert(base.end(), c.base_options.begin(), c.base_options.end());
    for (Args* args : {&main, &base}) args->insert(args->end(), tail.begin(), tail.end());
    main.push_back(in_tmp(plugin::OCTREE));
    base.push_back(in_tmp(plugin::OCTREE_BASE));
    EXPECT_EQ(rfluxmtx[0].args, main);
    EXPECT_EQ(rfluxmtx[1].args, base);
    // Both scenes are traced from identical rays; only the options and the octree differ.
    EXPECT_EQ(rfluxmtx[1].input, rfluxmtx[0].input);

    // Each pipeline multiplies its own coefficients by the one sky matrix.
    const auto rmtxop = programs.calls("rmtxop");
    ASSERT_EQ(rmtxop.size(), 4u);
    // Equal thirds average the three color channels into one value, and -t transposes the product,
    // so that each row is a moment and each column a sensor, as the survey lines need them.
    const Args weights = {"-fa", "-c", "0.333333333333", "0.333333333333", "0.333333333333", "-t", "-"};
    const std::string dc[] = {in_tmp("facade_watt_DC.dmx"), in_tmp("facade_watt_DC_base.dmx")};
    for (std::size_t pipe = 0; pipe < 2; ++pipe) {
      Args first = rmtxop[2 * pipe].args, second = rmtxop[2 * pipe + 1].args;
      // The two rmtxop processes of one pipe may be recorded in either order, so the one with the
      // weights is moved to second place. The pipes themselves do not mix: calls 0 and 1 are the
      // main scene's, 2 and 3 the base scene's.
      if (first == weights) std::swap(first, second);
      EXPECT_EQ(first, (Args{dc[pipe], in_tmp(plugin::SKY_MATRIX)}));
      EXPECT_EQ(second, weights);
    }
    for (const auto& call : programs.calls("rcollate")) EXPECT_EQ(call.args, (Args{"-ho", "-oc", "3"}));

    EXPECT_EQ(time_lines(report),
              (Args{"Main DC matrix calculation time ", "Base DC matrix calculation time ",
                    "Main irradiance matrix calculation time ", "Base irradiance matrix calculation time "}));
    EXPECT_FALSE(logged(report, "found in cache"));
    EXPECT_EQ(report.value["survey"], "facade_wrf_irr.txt");
    EXPECT_EQ(report.value["steps"], Json::array({"facade_watt_DC.dmx", "facade_watt_DC_base.dmx",
                                                  "facade_watt_irr.dat", "facade_watt_irr_base.dat"}));
    // The cache is off in this test, so the survey has no key to report.
    EXPECT_FALSE(report.value.contains("survey_print"));
    EXPECT_EQ(read_file(in_tmp("facade_watt_DC_base.dmx")), read_file(fixture("radiance/dc_rfluxmtx_base/stdout")));
    // Main then base: the open sensor alike in both, the shaded ones far below their open sky.
    EXPECT_EQ(read_file(in_tmp("facade_wrf_irr.txt")),
              "# facade\n# three sensors\n"
              "6 21 10.5 650 180 702 171 631 698 698 698\n"
              "6 21 12.5 800 150 879 103 782 866 864 858\n"
              "6 21 14.5 300 250 479 170 444 492 491 491\n");
  }
}

// Irradiances are cut to whole numbers, not rounded: 456.78912 becomes 456 and 399.99999 becomes
// 399. The sensor file has no header lines, so the survey consists of this one moment, with the
// two main values before the two base values.
TEST_F(WrfWorker, TheSurveyLineOfBothBlocks) {
  write_file(in_tmp("facade_sensors.pts"), "0 0 0.8 0 0 1\n1 0 0.8 0 0 1\n");
  write_file(in_tmp(plugin::SKY_MATRIX), radiance_matrix(146, 1));
  weather({WLine(6, 21, 12.5, 640, 110)});
  fake.on("rfluxmtx").any_call().stdout_text(radiance_matrix(2, 146));
  answer_rmtxop(fake, 2, 1);
  fake.on("rcollate").call(0).stdout_text(" 4.5678912e+02\t 3.9999999e+02\t\n");
  fake.on("rcollate").call(1).stdout_text(" 3.1e+02\t 2.0e+01\t\n");
  const Report report = run_wrf();
  ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);
  EXPECT_EQ(read_file(in_tmp("facade_wrf_irr.txt")), "6 21 12.5 640 110 456 399 310 20\n");
}

// The five entries are two DC matrices, two irradiance matrices and the survey. A changed input
// must miss on its own chain from that point on, and in the survey, while the other chain is still
// found.
TEST_F(WrfWorker, TheTwoChainsMeetOnlyInTheSurvey) {
  caching();
  answer_recorded();
  const Report first = run_wrf();
  ASSERT_FALSE(first.error) << ::testing::PrintToString(first.infos);
  EXPECT_EQ(entries().size(), 5u);

  struct Case {
    std::string change;
    std::function<void(Ctx&)> apply;
    Args found;
  };
  const std::vector<Case> cases = {
      {"nothing", [](Ctx&) {}, FOUND_ALL},
      {"the base octree", [](Ctx& c) { c["wrf_base_octree_print"] = "base-2"; }, {FOUND_ALL[0], FOUND_ALL[2]}},
      {"the base options", [](Ctx& c) { c["pref"]["parameters_dir"] = "-ab 1"; }, {FOUND_ALL[0], FOUND_ALL[2]}},
      {"the main options", [](Ctx& c) { c["calculation"]["parameters"] = "-ab 3"; }, {FOUND_ALL[1], FOUND_ALL[3]}},
      {"the sky matrix", [](Ctx& c) { c["sky_matrix_file_print"] = "sky-2"; }, {FOUND_ALL[0], FOUND_ALL[1]}},
  };
  for (const auto& c : cases) {
    // Entries pile up over the cases, so only the growth is compared. A new base octree finds the
    // main DC and main irradiance matrices and adds 5 - 2 = 3: base DC, base irradiance and
    // survey.
    const std::size_t before = entries().size();
    // Each case starts from the unchanged context, so the changes do not add up.
    Ctx changed = ctx;
    c.apply(changed);
    const Report report = run_wrf(changed);
    ASSERT_FALSE(report.error) << c.change;
    EXPECT_EQ(lines_with(report, "found in cache"), c.found) << c.change;
    EXPECT_EQ(entries().size() - before, 5 - c.found.size()) << c.change;
  }
}

// The main scene's keys must be built alike in both workers. A difference in either would not fail
// a run, but would trace the same scene twice.
TEST_F(WrfWorker, MainEntriesAreSharedWithTheAnnualIrradianceWorker) {
  caching();
  answer_recorded();
  ASSERT_FALSE(run(yearflux::calculate_surface).error);
  const std::size_t rfluxmtx_calls = fake.calls("rfluxmtx").size();
  Report report = run_wrf();
  ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);
  EXPECT_EQ(lines_with(report, "found in cache"), (Args{FOUND_ALL[0], FOUND_ALL[2]}));
  // The flag is already set when part of the results came from the cache; here the base matrices
  // and the survey were still calculated.
  EXPECT_TRUE(report.cache);
  EXPECT_EQ(fake.calls("rfluxmtx").size(), rfluxmtx_calls + 1) << "the base scene's only";
  EXPECT_EQ(time_lines(report), (Args{"Base DC matrix calculation time ", "Base irradiance matrix calculation time "}));

  // The other way round: a fresh cache, wrf first; watt then finds both matrices, not the survey.
  fresh_cache();
  ASSERT_FALSE(run_wrf().error);
  report = run(yearflux::calculate_surface);
  EXPECT_EQ(lines_with(report, "found in cache"),
            (Args{"DC matrix found in cache", "Irradiance matrix found in cache"}));
}

TEST_F(WrfWorker, AnEntryOnlyInTheAlternateRootIsFoundAndCopied) {
  caching();
  answer_recorded();
  ASSERT_FALSE(run_wrf().error);
  // The second context has the same settings and fingerprints, hence the same keys, but an empty
  // top folder of its own, with the first one as its alternate root.
  Json dico = ctx.data();
  dico.erase("initialized_vars");  // the folders of the new top folder
  dico["prefered_tmp"] = (dir / "other").string();
  dico["prefered_tmp_alter"] = (dir / "top").string();
  Ctx other(dico);
  fs::create_directories(other.tmp());
  // The octrees are not copied: with both DC matrices found in the cache nothing is traced, which
  // the unchanged number of program calls confirms below.
  for (const std::string name : {"facade_sensors.pts", "sky_receiver.rad", plugin::SKY_MATRIX, plugin::WEAPK})
    fs::copy_file(in_tmp(name), fs::path(other.tmp()) / name);
  utils::set_cache_index(other);
  const std::size_t calls = program_calls();

  const Report report = run_wrf(other);
  ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);
  EXPECT_EQ(lines_with(report, "found in cache"), FOUND_ALL);
  EXPECT_TRUE(report.cache);
  EXPECT_EQ(program_calls(), calls);
  // Found entries are also stored under the new root with the same names, so a later run there no
  // longer depends on the alternate one.
  EXPECT_EQ(entries("other"), entries("top"));
  EXPECT_EQ(read_file(fs::path(other.tmp()) / "facade_wrf_irr.txt"), read_file(in_tmp("facade_wrf_irr.txt")));
}

// The missing print is noticed only after the main scene has been traced, which is why one
// rfluxmtx call is on record although the surface fails.
TEST_F(WrfWorker, TheBaseOctreePrintIsReadWithTheCacheOff) {
  answer_recorded();
  ctx.erase("wrf_base_octree_print");
  Report report = run_wrf();
  EXPECT_TRUE(report.error);
  EXPECT_TRUE(logged(report, "wrf_base_octree_print")) << ::testing::PrintToString(report.infos);
  EXPECT_EQ(fake.calls("rfluxmtx").size(), 1u) << "the main scene's only";
  EXPECT_FALSE(report.value.contains("survey"));

  // The scene's print, unlike the base scene's, is read with the cache on only.
  ctx["wrf_base_octree_print"] = "base-1";
  ctx.erase("octree_print");
  report = run_wrf();
  EXPECT_FALSE(report.error) << ::testing::PrintToString(report.infos);
}

// What was finished before the failure stays cached and can be reused, but the failed step, the
// steps after it and the survey leave no entry.
TEST_F(WrfWorker, AFailingBaseSceneFailsTheSurfaceAndStoresNothingOfIt) {
  struct Case {
    std::string program;
    int call;  // the base scene's
    std::string recorded;
    std::size_t entries_left;
  };
  const std::vector<Case> cases = {
      {"rfluxmtx", 1, "watt_rfluxmtx_missing_octree", 1},  // the main DC
      {"rcollate", 1, "watt_rcollate_reshape", 3},         // the DCs and the main matrix
  };
  caching();
  for (const auto& c : cases) {
    FakeRadiance programs;
    ctx["env_raybin"] = programs.bin().string();
    answer_recorded(programs);
    // Registered after the good answers, this failing one takes the place of the base scene's call
    // only; the main scene's call 0 still succeeds.
    programs.answer_from_fixture(c.program, fixture("radiance/" + c.recorded), c.call);
    // A main DC matrix left from the case before would be found instead of traced, and the base
    // scene's rfluxmtx would then be call 0 instead of 1.
    fresh_cache();

    const Report report = run_wrf();
    EXPECT_TRUE(report.error) << c.recorded;
    EXPECT_FALSE(report.value.contains("survey")) << c.recorded;
    EXPECT_EQ(entries().size(), c.entries_left) << c.recorded;
    EXPECT_FALSE(fs::exists(in_tmp("facade_wrf_irr.txt"))) << c.recorded;
  }
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
