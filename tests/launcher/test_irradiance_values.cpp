// The launcher's side of the irradiance calculations: the check of calculation.parameters
// before the run, the survey rows as the launcher reads them, and the report values of the WA
// codes (kWh/m2, W/m2) and the WRF codes (percent of the base scene).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/launcher/calculations.hpp"
#include "karvo/launcher/irradiance_values.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/plugin/constants.hpp"
#include "support/ctx.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::error_of;
using karvo::testing::TempDir;
using karvo::testing::write_file;
using namespace karvo::launcher;

namespace {

// The check of the calculation of the description's code.
void check_description(const Json& description) {
  // The check is reached through the calculation's record, as found by its code, so these tests
  // also cover that the right check is attached to the code.
  const Calculation* calculation = find_calculation(description["calculation_code"].get<std::string>());
  // A failed ASSERT returns from this helper only, not from the test that called it; it is here to
  // keep the null pointer from being used below.
  ASSERT_NE(calculation, nullptr);
  // A calculation may have no check, and then any description is accepted.
  if (calculation->check) calculation->check(description);
}

TEST(IrradianceCheck, CalculationParametersMustBeAText) {
  struct Case {
    Json description;
    std::string found;  // what the message says the project has; empty: accepted
  };
  // The end of the message depends on how far the path to the text exists: no section, a section
  // without the entry, or an entry of the wrong type, whose value is quoted. A null section counts
  // as none, and an empty text is accepted. The list is expected with a blank after its comma,
  // which the Json library's compact dump() does not write.
  const std::vector<Case> cases = {
      {{{"calculation", {{"parameters", "-ab 2 -ad 512"}}}}, ""},
      {{{"calculation", {{"parameters", ""}}}}, ""},
      {Json::object(), "no calculation section"},
      {{{"calculation", nullptr}}, "no calculation section"},
      {{{"calculation", Json::object()}}, "no calculation.parameters"},
      {{{"calculation", {{"parameters", 2}}}}, "calculation.parameters 2"},
      {{{"calculation", {{"parameters", Json::array({"-ab", "2"})}}}}, "calculation.parameters [\"-ab\", \"2\"]"},
      {{{"calculation", "-ab 2"}}, "calculation \"-ab 2\""},
  };
  for (const auto& c : cases) {
    // One code of each family is tried, so both have to give the same message.
    for (const char* code : {karvo::plugin::WA, karvo::plugin::WRFCOM}) {
      Json description = c.description;
      description["calculation_code"] = code;
      if (c.found.empty()) {
        EXPECT_NO_THROW(check_description(description)) << description;
        continue;
      }
      // The whole message is compared, so a change to its wording has to be made here too.
      EXPECT_EQ(error_of<BadInput>([&] { check_description(description); }),
                "The irradiance calculations need calculation.parameters, the Radiance options of the scene's daylight "
                "coefficients as one text such as \"-ab 3 -ad 4096 -lw 1e-4\"; the project has " +
                    c.found + ".")
          << description;
    }
  }
  // The sun-exposure codes read no parameters.
  EXPECT_NO_THROW(check_description({{"calculation_code", "SE"}}));
}

// The three entries must be set for each of the eight codes, as a code with an empty one would be
// found but could not be carried through.
TEST(IrradianceCheck, TheCodesRunTheirEntries) {
  for (const char* code : {"WA", "WAHR", "WAOCC", "WACOM", "WRF", "WRFHR", "WRFOCC", "WRFCOM"}) {
    const Calculation* calculation = find_calculation(code);
    ASSERT_NE(calculation, nullptr) << code;
    EXPECT_TRUE(calculation->check && calculation->report_values && calculation->run) << code;
  }
  // The two families need separate records because their report values are worked out differently.
  EXPECT_NE(find_calculation("WA"), find_calculation("WRF"));
}

// A new fixture object, and with it a new folder, is made for each test. Within one test the
// surveys share one file name, so a later text takes the place of the earlier one and a path
// returned before then refers to the new text.
class SurveyFile : public ::testing::Test {
 protected:
  std::string survey(const std::string& text) {
    write_file(dir / "s_watt_irr.txt", text);
    return (dir / "s_watt_irr.txt").string();
  }
  TempDir dir;
};

TEST_F(SurveyFile, RowsAfterTheHeaderWithTheirValues) {
  const std::string path = survey("# s\n# two sensors\n6 21 12.5 640 110 456 399\n6 21 13.5 500 100 -1 0\r\n");
  std::vector<std::vector<double>> values;
  std::vector<std::size_t> lines;
  const std::size_t rows = for_each_survey_row(path, [&](const SurveyRow& row) {
    EXPECT_EQ(row.month, 6);
    EXPECT_EQ(row.day, 21);
    // The values are copied out so that the comparison after the loop does not depend on how long
    // the row's own data lasts.
    values.emplace_back(row.values.begin(), row.values.end());
    lines.push_back(row.line);
  });
  EXPECT_EQ(rows, 2u);
  EXPECT_EQ(values, (std::vector<std::vector<double>>{{456, 399}, {-1, 0}}));
  EXPECT_EQ(lines, (std::vector<std::size_t>{3, 4}));
  // The sums are taken per sensor over the rows, with negative values counted as they are: 456 +
  // (-1) = 455 and 399 + 0 = 399.
  const SurveySums sums = survey_sums(path);
  EXPECT_EQ(sums.rows, 2u);
  EXPECT_EQ(sums.sums, (std::vector<double>{455, 399}));
}

TEST_F(SurveyFile, MalformedRowsAreNamedByFileAndLine) {
  struct Case {
    std::string text;
    std::string message;  // after "survey <path> line "
  };
  // The first row sets the number of values that the later ones must have. Comments are accepted
  // only before the first row; after it a "#" is read as a field and refused. The text "nan" is
  // refused although common number parsers accept it, since one such value would spoil a sensor's
  // whole sum.
  const std::vector<Case> cases = {
      {"6 21 12.5 640 110 1 2\n6 21 13.5 640 110 1\n", "2: 1 values where the rows before hold 2"},
      {"6 21 12.5 640\n", "1: 4 fields, a row holds month, day, hour, direct and diffuse irradiance and the values"},
      {"6 21 12.5 640 110 1 x\n", "1: 'x' is not a finite number; run the calculation again"},
      {"6 21 12.5 640 110 1 nan\n", "1: 'nan' is not a finite number; run the calculation again"},
      {"# h\n6 21 12.5 640 110 1\n# late comment\n", "3: '#' is not a finite number; run the calculation again"},
      {"6.5 21 12.5 640 110 1\n", "1: the month 6.5 is not a whole number"},
  };
  for (const auto& c : cases) {
    const std::string path = survey(c.text);
    EXPECT_EQ(error_of<karvo::core::ValueError>([&] { survey_sums(path); }), "survey " + path + " line " + c.message)
        << c.text;
  }
  // A file that cannot be opened is a different kind of error from one with bad content, and it
  // must not be taken for a survey without rows.
  EXPECT_THROW(survey_sums((dir / "missing.txt").string()), karvo::core::OSError);
}

TEST(IrradianceValues, IrradiationOverThePeriodOrMeanIrradiance) {
  // With "kwh" a sum is divided by 1000, each row standing for one hour: 2000 becomes 2.0. With
  // "watt" it is divided by the 4 rows: 2000 / 4 = 500. Any other type is an error and not a
  // silent default.
  const SurveySums sums{4, {2000, 1000, 0}};
  const SurfaceValues kwh = irradiation_values(sums, "kwh");
  EXPECT_EQ(kwh.values_type, "irradiation kWh/m2");
  EXPECT_EQ(kwh.values, (std::vector<double>{2.0, 1.0, 0.0}));
  const SurfaceValues watt = irradiation_values(sums, "watt");
  EXPECT_EQ(watt.values_type, "irradiance W/m2");
  EXPECT_EQ(watt.values, (std::vector<double>{500.0, 250.0, 0.0}));
  EXPECT_TRUE(kwh.warnings.empty() && watt.warnings.empty());
  EXPECT_THROW(irradiation_values(sums, "percent"), karvo::core::ValueError);
}

TEST(IrradianceValues, ReductionFactorIsTheMainSceneShareOfTheBase) {
  // The first half of the sums belongs to the main scene and the second half to the base, in the
  // same order of sensors: 990 / 1000 gives 99 and 210 / 1000 gives 21. The third sensor's base is
  // 0, so instead of dividing, its factor becomes 0 and a warning counts it. An odd number of sums
  // cannot be halved and is refused.
  const SurfaceValues wrf = reduction_values({3, {990, 210, 5, 1000, 1000, 0}}, "court");
  EXPECT_EQ(wrf.values_type, "WRF %");
  EXPECT_EQ(wrf.values, (std::vector<double>{99.0, 21.0, 0.0}));
  EXPECT_EQ(wrf.warnings, (std::vector<std::string>{"Warning: surface court: the base scene's irradiation is 0 at 1 "
                                                    "of 3 sensors; their factor is set to 0"}));
  EXPECT_TRUE(reduction_values({1, {5, 10}}, "court").warnings.empty());
  EXPECT_THROW(reduction_values({1, {1, 2, 3}}, "court"), karvo::core::ValueError);
}

TEST_F(SurveyFile, ReportValuesOfARecord) {
  karvo::utils::Ctx ctx(Json{{"prefered_tmp", dir.str()}, {"scale", {{"calc_type", "kwh"}}}});
  const fs::path tmp = ctx.tmp();
  fs::create_directories(tmp);
  write_file(tmp / "s_watt_irr.txt", "# s\n6 21 10.5 650 180 700 100\n6 21 11.5 650 180 300 100\n");
  // The factor is the ratio of the sums, not the mean of hourly ratios. For the second sensor the
  // main scene has 100 + 100 and the base 200 + 0, which gives 100 percent although the single
  // hours differ and the base is 0 in one of them.
  write_file(tmp / "s_wrf_irr.txt", "# s\n6 21 10.5 650 180 700 100 700 200\n6 21 11.5 650 180 300 100 300 0\n");
  write_file(tmp / "empty.txt", "# s\n");
  const auto wa = irradiation_report_values(ctx, {{"surface_name", "s"}, {"survey", "s_watt_irr.txt"}});
  // The result may be empty, so this has to stop the test before the value is used.
  ASSERT_TRUE(wa);
  EXPECT_EQ(wa->values, (std::vector<double>{1.0, 0.2}));
  const auto wrf = reduction_report_values(ctx, {{"surface_name", "s"}, {"survey", "s_wrf_irr.txt"}});
  ASSERT_TRUE(wrf);
  EXPECT_EQ(wrf->values, (std::vector<double>{100.0, 100.0}));
  // A skipped surface has no survey and gets no report; a survey without rows is refused.
  EXPECT_FALSE(irradiation_report_values(ctx, {{"surface_name", "s"}}));
  // A survey with only a header would otherwise give no sums at all, so it is an error, unlike the
  // record without a survey above, which quietly gives no values.
  EXPECT_THROW(reduction_report_values(ctx, {{"survey", "empty.txt"}}), karvo::core::ValueError);
}

}  // namespace
