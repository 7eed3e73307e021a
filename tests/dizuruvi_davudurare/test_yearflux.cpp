// The annual irradiance worker against the fake Radiance: its argument lists and survey from
// the recorded answers, the survey's whole numbers, the chain of cache keys, and the failures
// of each program, which fail the surface and store nothing.
#include <gtest/gtest.h>

#include "irradiance_fixture.hpp"
#include "karvo/dizuruvi_davudurare/yearflux.hpp"

namespace karvo::dizuruvi_davudurare {
namespace {

using Args = std::vector<std::string>;

// Runs the annual irradiance calculation for one surface against scripted Radiance programs and
// checks what it leaves behind: the report, the files in the work folder, the recorded calls and
// the cache entries. The calculation has three stages, the DC matrix, the irradiance matrix and
// the survey, each built on the one before. The tests change an input or a program's answer and
// look at which stages still take place. Answers must be set before the run, since a fake program
// reads its script when it is called.
class WattWorker : public IrradianceWorker {
 protected:
  Report run_watt() const { return run(yearflux::calculate_surface); }
};

TEST_F(WattWorker, ArgumentListsLogAndSurveyOfThreeSensors) {
  answer_recorded();
  const Report report = run_watt();
  ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);

  const auto rfluxmtx = fake.calls("rfluxmtx");
  ASSERT_EQ(rfluxmtx.size(), 1u);
  // The 3 after -y is the number of sensors, and the lone "-" makes rfluxmtx take them from
  // standard input.
  EXPECT_EQ(rfluxmtx[0].args, (Args{"-I+", "-ab", "2", "-ad", "512", "-y", "3", "-", in_tmp("sky_receiver.rad"), "-i",
                                    in_tmp(plugin::OCTREE)}));
  EXPECT_EQ(rfluxmtx[0].input, read_file(in_tmp("facade_no_comments.txt")));
  std::vector<Args> rmtxop;
  for (const auto& call : fake.calls("rmtxop")) rmtxop.push_back(call.args);
  // A call is journaled when it ends, so the order of the two rmtxop records is not fixed. Sorting
  // puts "-fa" before an absolute path, because '-' sorts before '/'.
  std::sort(rmtxop.begin(), rmtxop.end());
  // One rmtxop multiplies the coefficients by the sky matrix. The other averages the three colour
  // channels into one value and transposes, so that a row is a time step and a column a sensor.
  EXPECT_EQ(rmtxop, (std::vector<Args>{{"-fa", "-c", "0.333333333333", "0.333333333333", "0.333333333333", "-t", "-"},
                                       {in_tmp("facade_watt_DC.dmx"), in_tmp(plugin::SKY_MATRIX)}}));
  ASSERT_EQ(fake.calls("rcollate").size(), 1u);
  EXPECT_EQ(fake.calls("rcollate")[0].args, (Args{"-ho", "-oc", "3"}));

  EXPECT_EQ(report.infos.front(), "Surface: facade");
  EXPECT_EQ(time_lines(report), (Args{"DC matrix calculation time ", "Irradiance matrix calculation time "}));
  EXPECT_FALSE(logged(report, "found in cache"));
  EXPECT_EQ(report.value["survey"], "facade_watt_irr.txt");
  EXPECT_EQ(report.value["steps"], Json::array({"facade_watt_DC.dmx", "facade_watt_irr.dat"}));
  EXPECT_FALSE(report.value.contains("survey_print"));
  // This test does not call caching(), so nothing may be stored and the report carries no
  // survey_print.
  EXPECT_TRUE(entries().empty());

  // The recorded irradiance cut toward zero beside the weather rows.
  EXPECT_EQ(read_file(in_tmp("facade_watt_DC.dmx")), read_file(fixture("radiance/dc_rfluxmtx/stdout")));
  // A row is the five weather values followed by one whole number per sensor: at 10.5 the sensors
  // get 702, 171 and 631.
  EXPECT_EQ(read_file(in_tmp("facade_watt_irr.txt")),
            "# facade\n# three sensors\n"
            "6 21 10.5 650 180 702 171 631\n"
            "6 21 12.5 800 150 879 103 782\n"
            "6 21 14.5 300 250 479 170 444\n");
}

// Cutting is neither rounding nor flooring: 399.99999 gives 399, and -1.7 gives -1 where flooring
// would give -2. A value of -0.7 must come out as "0", without a sign.
TEST_F(WattWorker, SurveyValuesAreCutTowardZero) {
  struct Case {
    double hour;
    std::string matrix_line;
    std::string survey_line;
  };
  const std::vector<Case> cases = {
      {12.5, " 4.5678912e+02\t 3.9999999e+02\t\n", "6 21 12.5 640 110 456 399"},
      {13, " 2.6999999e+02\t -7.0000000e-01\t\n", "6 21 13.0 640 110 269 0"},
      {13, "-1.7 1.2e+02\n", "6 21 13.0 640 110 -1 120"},
  };
  write_file(in_tmp("facade_sensors.pts"), "0 0 0.8 0 0 1\n1 0 0.8 0 0 1\n");
  // The sizes have to fit each other: 2 sensors by 146 sky patches, times 146 patches by 1 time
  // step, gives 2 by 1. The weather set in the loop has one row for the same reason.
  write_file(in_tmp(plugin::SKY_MATRIX), radiance_matrix(146, 1));
  fake.on("rfluxmtx").any_call().stdout_text(radiance_matrix(2, 146));
  answer_rmtxop(fake, 2, 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    weather({WLine(6, 21, cases[i].hour, 640, 110)});
    // The fake counts calls over its whole life, not per run. Each run calls rcollate once, so run
    // i gets answer i.
    fake.on("rcollate").call(static_cast<int>(i)).stdout_text(cases[i].matrix_line);
    const Report report = run_watt();
    ASSERT_FALSE(report.error) << ::testing::PrintToString(report.infos);
    EXPECT_EQ(read_file(in_tmp("facade_watt_irr.txt")), cases[i].survey_line + "\n") << cases[i].matrix_line;
  }
}

TEST_F(WattWorker, AChangedInputMissesTheStagesFromItOn) {
  caching();
  answer_recorded();
  const Report first = run_watt();
  ASSERT_FALSE(first.error) << ::testing::PrintToString(first.infos);
  EXPECT_EQ(entries().size(), 3u);
  EXPECT_FALSE(first.cache);
  // In stage order, so a case that reuses the first stages expects a leading part of this list.
  const Args all = {"DC matrix found in cache", "Irradiance matrix found in cache", "Irradiance survey found in cache"};

  struct Case {
    std::string change;
    std::function<void(Ctx&)> apply;
    Args found;
    std::size_t new_entries;
  };
  // A change costs its own stage and those after it. The sky matrix enters at the second stage, so
  // the DC matrix is still found and two entries are new; the octree enters at the first, so all
  // three are new. The parameters count by their text: a second blank between the same options is
  // already a change.
  const std::vector<Case> cases = {
      {"nothing", [](Ctx&) {}, all, 0},
      {"the sky matrix", [](Ctx& c) { c["sky_matrix_file_print"] = "sky-2"; }, {all[0]}, 2},
      {"the octree", [](Ctx& c) { c["octree_print"] = "octree-2"; }, {}, 3},
      {"the parameters", [](Ctx& c) { c["calculation"]["parameters"] = "-ab 2  -ad 512"; }, {}, 3},
      // Another subdivision: the old coefficients no longer fit the sky matrix.
      {"the sky receiver",
       [this](Ctx& c) {
         std::string receiver = read_file(in_tmp("sky_receiver.rad"));
         // Both texts have four characters. If "h=r2" were not in the receiver, find() would give
         // npos and replace() would throw, so the case cannot pass unchanged.
         receiver.replace(receiver.find("h=r2"), 4, "h=r4");
         write_file(in_tmp("sky_receiver_mf4.rad"), receiver);
         c["sky"] = "sky_receiver_mf4.rad";
       },
       {},
       3},
  };
  for (const auto& c : cases) {
    // Entries of earlier cases stay in the cache and the call count keeps growing, so each case is
    // measured by its difference.
    const std::size_t before_entries = entries().size(), before_calls = program_calls();
    // Each case alters a fresh copy, so it differs from the first run by one change and not by
    // those of earlier cases too.
    Ctx changed = ctx;
    c.apply(changed);
    const Report report = yearflux::calculate_surface(changed, item);
    ASSERT_FALSE(report.error) << c.change;
    EXPECT_EQ(lines_with(report, "found in cache"), c.found) << c.change;
    // One reused stage is enough to set the flag; with the new sky matrix it is true although two
    // stages were calculated.
    EXPECT_EQ(report.cache, !c.found.empty()) << c.change;
    EXPECT_EQ(entries().size() - before_entries, c.new_entries) << c.change;
    // Programs stay idle exactly when all three stages are found.
    EXPECT_EQ(program_calls() == before_calls, c.found.size() == 3) << c.change;
    EXPECT_EQ(report.value["survey_print"].get<std::string>().size(), 64u) << c.change;
  }
}

// Each program's recorded failure, and rcollate's silent short answer, fail the surface before
// anything of the failing stage is stored; an earlier survey stays as it was.
TEST_F(WattWorker, AFailingProgramFailsTheSurfaceAndStoresNothing) {
  struct Case {
    std::string program;
    std::string recorded;  // answer of every call; empty: `text` with exit 0
    std::string text;
    std::string logged;        // in the log before the trace
    std::size_t entries_left;  // the stages before the failing one
  };
  // An exit status of 0 is not enough: rfluxmtx answering two rows for three sensors, or rcollate
  // two rows for three time steps, must fail as well. Where the program itself says nothing, the
  // log is searched for its command line or the surface name.
  const std::vector<Case> cases = {
      {"rfluxmtx", "watt_rfluxmtx_missing_octree", "", "not an octree", 0},
      {"rfluxmtx", "watt_rfluxmtx_short", "", "unexpected EOF on input", 0},
      {"rfluxmtx", "", radiance_matrix(2, 146), "facade", 0},
      {"rmtxop", "watt_rmtxop1_sky_m2", "", "mismatched dimensions", 1},
      {"rmtxop", "watt_rmtxop1_truncated_dc", "", "Error loading data from: dc_trunc.dmx", 1},
      {"rmtxop", "watt_rmtxop2_empty", "", "Bad header in: <stdin>", 1},
      {"rcollate", "watt_rcollate_reshape", "", "Number of input and output records disagree", 1},
      {"rcollate", "watt_rcollate_empty", "", "rcollate -ho -oc 3", 1},
      {"rcollate", "", " 7.0e+02\t 1.7e+02\t 6.3e+02\t\n 8.8e+02\t 1.0e+02\t 7.8e+02\t\n", "facade", 1},
  };
  caching();
  for (const auto& c : cases) {
    // A new program folder starts with empty counts and no script, so no answer of the previous
    // case remains. The complete recorded answers go in first, then the failing one for the
    // program under test.
    FakeRadiance programs;
    ctx["env_raybin"] = programs.bin().string();
    answer_recorded(programs);
    if (c.recorded.empty()) {
      programs.on(c.program).any_call().stdout_text(c.text);
    } else {
      programs.answer_from_fixture(c.program, fixture("radiance/" + c.recorded));
    }
    // Without this the DC matrix stored by an earlier case would be found, and rfluxmtx would not
    // be called.
    fresh_cache();
    write_file(in_tmp("facade_watt_irr.txt"), "an earlier survey\n");

    const Report report = run_watt();
    EXPECT_TRUE(report.error) << c.recorded;
    EXPECT_TRUE(logged(report, c.logged)) << c.recorded << ::testing::PrintToString(report.infos);
    EXPECT_FALSE(report.value.contains("survey")) << c.recorded;
    EXPECT_EQ(entries().size(), c.entries_left) << c.recorded;
    // Up to the DC matrix, entries and time lines grow together. A full run ends with three
    // entries but two time lines, since the survey logs no time.
    EXPECT_EQ(time_lines(report).size(), c.entries_left) << c.recorded;
    EXPECT_EQ(read_file(in_tmp("facade_watt_irr.txt")), "an earlier survey\n") << c.recorded;
  }
}

// Comment lines do not count as sensors, so this file has none and the run must stop before
// rfluxmtx is started.
TEST_F(WattWorker, ASensorFileWithoutRowsFailsBeforeAnyProgram) {
  write_file(in_tmp("facade_sensors.pts"), "# facade\n# no sensor rows\n");
  const Report report = run_watt();
  EXPECT_TRUE(report.error);
  EXPECT_EQ(program_calls(), 0u);
  EXPECT_FALSE(report.value.contains("survey"));
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
