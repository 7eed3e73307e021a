// The annual irradiance (WA) and watt reduction factor (WRF) examples run end to end with the
// real Radiance programs (KARVO_RADIANCE names the installation), over one sunny day of June:
// the surveys' shapes, the base scene of an upward sensor (the open sky) against the global
// horizontal irradiance of the weather file, the courtyard's real scene below its open sky,
// and the report texts. And the weather file's night: no sky holds a sun below the horizon.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "karvo/core/process.hpp"
#include "karvo/genimages/probeset.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/climafile.hpp"
#include "support/examples.hpp"
#include "support/launcher_project.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::genimages::Probeset;
using karvo::testing::TempDir;

namespace {

using Rows = std::vector<std::vector<double>>;

class IrradianceExamples : public ::testing::Test {
 protected:
  void SetUp() override {
    radiance = std::getenv("KARVO_RADIANCE") ? std::getenv("KARVO_RADIANCE") : "";
    if (radiance.empty()) GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  }

  // Runs the example project (its path under examples/) in the run folder, checks the figures
  // the READMEs quote and the legend picture; returns its working folder.
  fs::path run(const std::string& project) {
    const fs::path top = dir / "run";
    EXPECT_TRUE(karvo::testing::ran_clean(karvo::testing::run_example(project, top, radiance)));
    karvo::testing::expect_quoted_figures(project, top / "tmp");
    EXPECT_TRUE(fs::exists(top / "tmp" / "legend.png")) << project;
    return top / "tmp";
  }

  std::string radiance;
  TempDir dir;
};

// Both runs in one run folder: the second takes the main scene's matrices from the cache.
TEST_F(IrradianceExamples, OneDayOfIrradianceAndOfTheReductionFactor) {
  const std::vector<std::string> surfaces = {"courtyard_ground", "north_facade"};
  const fs::path wa = run("courtyard/project_wa.json");
  std::vector<Rows> irradiances, sensors;
  for (const std::string& surface : surfaces) {
    irradiances.push_back(karvo::testing::number_rows(wa / (surface + "_watt_irr.txt")));
    sensors.push_back(karvo::testing::number_rows(wa / (surface + "_sensors.pts")));
    // The report: the day's irradiation per sensor in kWh/m2, as its sensor list reads it.
    const auto report = Probeset::load_by_name((wa / (surface + "_report.txt")).string());
    ASSERT_TRUE(report) << surface;
    EXPECT_EQ(report->values_type, "irradiation_kWh/m2");
    ASSERT_EQ(report->sensors.size(), sensors.back().size()) << surface;
    for (std::size_t s = 0; s < report->sensors.size(); ++s) {
      double sum = 0.0;
      for (const auto& row : irradiances.back()) sum += row[5 + s];
      EXPECT_NEAR(report->sensors[s].value, sum / 1000, 1e-9) << surface << " sensor " << s;
    }
  }
  const fs::path wrf = run("courtyard/project_wrf.json");
  const std::vector<karvo::utils::FullLine> moments =
      karvo::utils::load_full_climate((wrf / karvo::plugin::WEAPK).string());
  ASSERT_EQ(moments.size(), 24u);

  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    const std::string& surface = surfaces[i];
    const std::size_t n = sensors[i].size();
    ASSERT_GT(n, 0u) << surface;
    const Rows& irradiance = irradiances[i];
    const Rows both = karvo::testing::number_rows(wrf / (surface + "_wrf_irr.txt"));
    ASSERT_EQ(irradiance.size(), 24u) << surface;
    ASSERT_EQ(both.size(), 24u) << surface;
    for (std::size_t t = 0; t < 24; ++t) {
      ASSERT_EQ(irradiance[t].size(), 5 + n) << surface << " step " << t;
      ASSERT_EQ(both[t].size(), 5 + 2 * n) << surface << " step " << t;
      // The main scene's values are the same entries in both runs.
      for (std::size_t k = 0; k < 5 + n; ++k) EXPECT_EQ(both[t][k], irradiance[t][k]) << surface << " step " << t;
    }
    if (surface != "courtyard_ground") continue;

    // Upward sensors: the base scene is the open sky, whose irradiance over the day is the
    // global horizontal one, and the courtyard's blocks take a share of it at every sensor.
    double global = 0.0;
    for (const auto& m : moments)
      global += static_cast<double>(m.direct) * std::max(0.0, std::sin(m.altitude)) + static_cast<double>(m.diffuse);
    for (std::size_t s = 0; s < n; ++s) {
      double main = 0.0, base = 0.0;
      for (const auto& row : both) {
        main += row[5 + s];
        base += row[5 + n + s];
      }
      EXPECT_NEAR(base / global, 1.0, 0.03) << "sensor " << s;
      EXPECT_LT(main, base) << "sensor " << s;
      const auto report = Probeset::load_by_name((wrf / (surface + "_report.txt")).string());
      ASSERT_TRUE(report);
      EXPECT_EQ(report->values_type, "WRF_%");
      ASSERT_EQ(report->sensors.size(), n);
      EXPECT_NEAR(report->sensors[s].value, 100 * main / base, 1e-9) << "sensor " << s;
    }
  }
}

// The tiny project's open ground and a 2 m north facade 10 m north of it, WA from one day of
// 2017 to another in its own folder; the run's working folder.
fs::path wa_run(const fs::path& folder, const std::string& radiance, std::array<int, 2> first,
                std::array<int, 2> last) {
  Json description = karvo::testing::tiny_project();
  description["calculation_code"] = "WA";
  description["scale"] = {{"season", "period"},
                          {"start_date", {2017, first[0], first[1], 0, 0}},
                          {"end_date", {2017, last[0], last[1], 0, 0}},
                          {"calc_type", "kwh"}};
  description["calculation"] = {{"parameters", "-ab 1 -ad 16384 -lw 1e-5 -u-"}};
  Json facade = description["surfaces"][0];
  facade["name"] = "north";
  facade["outer"] = {{2000000, 10000000, 0}, {0, 10000000, 0}, {0, 10000000, 2000000}, {2000000, 10000000, 2000000}};
  description["surfaces"].push_back(facade);
  const fs::path project = karvo::testing::write_project(folder, description);
  karvo::core::RunOptions options;
  options.inherit_env = true;
  const auto run = karvo::core::run(
      {KARVO_CLI, {"run", project.string(), "--radiance", radiance, "--tmp", (folder / "run").string(), "--quiet"}},
      options);
  EXPECT_EQ(run.exit_codes.at(0), 0) << run.out << run.err.at(0);
  return folder / "run" / "tmp";
}

// Mannheim's file carries direct normal irradiance at night (10 December 00:00 to 08:00 at
// 132 W/m2, with global and diffuse 0). Over three December days every sensor reads 0 at every
// hour whose sun is below the horizon and whose diffuse is 0, while the survey keeps the
// file's values; over June the open ground's irradiation is the file's global horizontal one.
TEST_F(IrradianceExamples, NoSunBelowTheHorizonInTheAnnualSky) {
  const fs::path december = wa_run(dir / "december", radiance, {12, 10}, {12, 12});
  const std::vector<karvo::utils::FullLine> moments =
      karvo::utils::load_full_climate((december / karvo::plugin::WEAPK).string());
  ASSERT_EQ(moments.size(), 72u);
  std::size_t night_direct = 0;
  for (const char* surface : {"floor", "north"}) {
    const Rows survey = karvo::testing::number_rows(december / (std::string(surface) + "_watt_irr.txt"));
    ASSERT_EQ(survey.size(), moments.size()) << surface;
    for (std::size_t t = 0; t < survey.size(); ++t) {
      ASSERT_EQ(survey[t].size(), 9u) << surface;
      EXPECT_EQ(survey[t][3], static_cast<double>(moments[t].direct));
      if (moments[t].altitude > 0 || moments[t].diffuse != 0) continue;
      night_direct += moments[t].direct > 0;
      for (std::size_t s = 5; s < 9; ++s)
        EXPECT_EQ(survey[t][s], 0.0) << surface << " " << survey[t][1] << " December " << survey[t][2] << " h";
    }
  }
  EXPECT_GE(night_direct, 2u * 3u * 8u) << "the file's night hours with direct radiation";

  // The file's global horizontal irradiation (field 13) over June, in Wh/m2.
  double global = 0.0;
  std::ifstream epw(karvo::testing::fixture("weather/mannheim.epw"));
  for (std::string line; std::getline(epw, line);) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    if (fields.size() > 13 && fields[0] == "2005" && fields[1] == "6") global += std::stod(fields[13]);
  }
  ASSERT_GT(global, 100000.0);
  const Rows june = karvo::testing::number_rows(wa_run(dir / "june", radiance, {6, 1}, {6, 30}) / "floor_watt_irr.txt");
  ASSERT_EQ(june.size(), 30u * 24u);
  for (std::size_t s = 5; s < 9; ++s) {
    double sum = 0.0;
    for (const auto& row : june) sum += row[s];
    EXPECT_NEAR(sum / global, 1.0, 0.02) << "sensor " << s - 5;
  }
}

}  // namespace
