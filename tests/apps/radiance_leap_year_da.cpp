// Daylight autonomy over a period of 2017 from a leap-year weather file, run with the real
// Radiance programs (KARVO_RADIANCE names the installation): 29 February counts as an occupied
// day with 1 March's weekday, the open ground's values follow the file's own illuminance, and a
// report that cannot be written fails the run (exit code 1) with the surface and the cause.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "karvo/core/process.hpp"
#include "karvo/core/pyvalue.hpp"
#include "support/examples.hpp"
#include "support/launcher_project.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::TempDir;

namespace {

constexpr double LOW = 10000;  // lx

// The weather fixture with 29 February inserted after 28 February: 28 February's rows, dark
// (global, direct and diffuse irradiance and illuminance 0).
std::string leap_year_weather() {
  std::istringstream in(karvo::testing::read_file(karvo::testing::fixture("weather/mannheim.epw")));
  std::string text, leap_day;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    const bool february_28 = fields.size() > 18 && fields[1] == "2" && fields[2] == "28";
    if (!february_28 && !leap_day.empty()) {
      text += leap_day;
      leap_day.clear();
    }
    text += line + "\n";
    if (!february_28) continue;
    fields[2] = "29";
    for (std::size_t i = 13; i <= 18; ++i) fields[i] = "0";
    for (std::size_t i = 0; i < fields.size(); ++i) leap_day += (i ? "," : "") + fields[i];
    leap_day += "\n";
  }
  return text;
}

// The global horizontal illuminance of the file's rows on 1 March from 8 to 18 h.
std::vector<double> march_first_illuminance() {
  std::istringstream in(karvo::testing::read_file(karvo::testing::fixture("weather/mannheim.epw")));
  std::vector<double> lux;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    if (fields.size() > 18 && fields[1] == "3" && fields[2] == "1" && std::stoi(fields[3]) > 8 &&
        std::stoi(fields[3]) <= 18)
      lux.push_back(std::stod(fields[16]));
  }
  return lux;
}

// The tiny project as DA over 28 February to 1 March 2017, occupied on Wednesdays from 8 to 18 h.
Json leap_year_project() {
  Json project = karvo::testing::tiny_project();
  project["calculation_code"] = "DA";
  project["scale"]["start_date"] = Json::array({2017, 2, 28, 0, 0});
  project["scale"]["end_date"] = Json::array({2017, 3, 1, 0, 0});
  project["scale"]["calc_type"] = "percent";
  Json profile = Json::object();
  for (int day = 1; day <= 7; ++day)
    profile["day_" + std::to_string(day)] = {{"start_hour", day == 3 ? 8 : 0}, {"end_hour", day == 3 ? 18 : 0}};
  profile["months"] = Json::array({2, 3});
  project["calculation"] = {{"parameters", "-ab 1 -ad 256 -lw 1e-2"},
                            {"da_type", "DA"},
                            {"illum_low", LOW},
                            {"illum_high", nullptr},
                            {"occupancy", {{"profile", profile}}}};
  return project;
}

TEST(LeapYearDaylightAutonomy, TheLeapDayCountsAndAReportThatFailsFailsTheRun) {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  TempDir dir;
  const fs::path project = karvo::testing::write_project(dir / "project", leap_year_project());
  karvo::testing::write_file(dir / "project" / "weather.epw", leap_year_weather());
  const auto run = [&] { return karvo::testing::run_project(project, dir / "top", radiance); };
  const fs::path tmp = dir / "top" / "tmp";

  const karvo::core::RunResult done = run();
  ASSERT_EQ(done.exit_codes.at(0), 0) << done.out << done.err.at(0);
  EXPECT_EQ(done.out.find("report not made"), std::string::npos);
  // 29 February 2017 (dark, a Wednesday as 1 March) and 1 March: 20 occupied hours. The open
  // ground reaches the threshold in the hours of 1 March whose illuminance in the file does,
  // give or take the sky model's share near the threshold.
  std::size_t surely = 0, maybe = 0;
  for (const double lux : march_first_illuminance()) {
    surely += lux >= 1.25 * LOW;
    maybe += lux >= 0.8 * LOW;
  }
  ASSERT_GT(surely, 0u);
  const auto report = karvo::testing::number_rows(tmp / "floor_report.txt");
  ASSERT_EQ(report.size(), 4u);
  for (const auto& row : report) {
    ASSERT_EQ(row.size(), 5u);
    EXPECT_GE(row[4], 100.0 * static_cast<double>(surely) / 20 - 1e-9) << "sensor " << row[0];
    EXPECT_LE(row[4], 100.0 * static_cast<double>(maybe) / 20 + 1e-9) << "sensor " << row[0];
  }
  EXPECT_TRUE(fs::exists(tmp / "textures" / "floor.png"));

  // A folder in the report's place: the report cannot be made, the run fails naming the surface.
  fs::remove(tmp / "floor_report.txt");
  karvo::testing::write_file(tmp / "floor_report.txt" / "kept", "x");
  const karvo::core::RunResult failed = run();
  EXPECT_EQ(failed.exit_codes.at(0), 1) << failed.out << failed.err.at(0);
  EXPECT_NE(failed.err.at(0).find("Run failed: reports could not be made for floor:\n  floor: cannot remove the "
                                  "earlier report " +
                                  (tmp / "floor_report.txt").string()),
            std::string::npos)
      << failed.err.at(0);
}

}  // namespace
