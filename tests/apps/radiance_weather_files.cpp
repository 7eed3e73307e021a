// `karvo run` with the real Radiance programs (KARVO_RADIANCE names the installation) on weather
// files as their makers write them: saved with a UTF-8 byte-order mark, with blank lines between
// the data lines and after them, ended by a DOS end-of-file byte or by a row of empty fields, a
// file gives the plain file's survey and report. A site on the other side of the meridian from
// its weather file runs with one warning.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "karvo/core/process.hpp"
#include "karvo/core/pyvalue.hpp"
#include "support/examples.hpp"
#include "support/launcher_project.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using karvo::testing::write_file;

namespace {

// The survey and the report of the tiny project (sun exposure of an open floor on 18 June) run
// with `weather` as its weather file.
struct Results {
  std::string survey, report;
};

Results run_with(const fs::path& folder, const std::string& radiance, const std::string& weather) {
  fs::create_directories(folder);
  const fs::path file = karvo::testing::write_project(folder, karvo::testing::tiny_project());
  write_file(folder / "weather.epw", weather);
  const karvo::core::RunResult run = karvo::testing::run_project(file, folder / "top", radiance);
  EXPECT_EQ(run.exit_codes.at(0), 0) << run.out << run.err.at(0);
  EXPECT_EQ(run.err.at(0).find("weather.epw"), std::string::npos) << run.err.at(0);
  return {read_file(folder / "top" / "tmp" / "floor_sunexposure.txt"),
          read_file(folder / "top" / "tmp" / "floor_report.txt")};
}

TEST(WeatherFilesWithRadiance, AByteOrderMarkBlankLinesAndFileEndsGiveThePlainFilesValues) {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  TempDir dir;
  const std::string plain = read_file(karvo::testing::fixture("weather/mannheim.epw"));
  std::istringstream lines(plain);
  std::string spaced;
  for (std::string line; std::getline(lines, line);) spaced += line + (line.starts_with("2005,6,18,") ? "\n\n" : "\n");

  const Results expected = run_with(dir / "plain", radiance, plain);
  // The header of the sensor file, then one line per hour of 18 June; the open floor sees the sun.
  std::size_t moments = 0;
  std::istringstream survey(expected.survey);
  for (std::string line; std::getline(survey, line);) moments += line.starts_with("6 18 ") ? 1 : 0;
  EXPECT_EQ(moments, 24u);
  EXPECT_NE(expected.survey.find(" 1 1 1 1 \n"), std::string::npos) << expected.survey;

  const struct {
    const char* name;
    std::string weather;
  } cases[] = {
      {"byte-order mark", "\xef\xbb\xbf" + plain},
      {"blank lines between the data lines and after them", spaced + "\n \n"},
      {"a DOS end-of-file byte", plain + "\x1a"},
      {"a last row of empty fields", plain + std::string(34, ',') + "\r\n"},
  };
  for (const auto& c : cases) {
    const Results got = run_with(dir / c.name, radiance, c.weather);
    EXPECT_EQ(got.survey, expected.survey) << c.name;
    EXPECT_EQ(got.report, expected.report) << c.name;
  }
}

// Mannheim's file lies at 8.55° east; a project longitude typed west positive, -8.55, puts the sun
// 17.1° of longitude (about 68 minutes) off the file's hours.
TEST(WeatherFilesWithRadiance, ASiteAcrossTheMeridianFromItsWeatherFileWarnsOnce) {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  TempDir dir;
  karvo::core::Json description = karvo::testing::tiny_project();
  description["project"]["longitude"] = -8.55;
  const fs::path file = karvo::testing::write_project(dir.path(), description);
  write_file(dir / "weather.epw", read_file(karvo::testing::fixture("weather/mannheim.epw")));
  const karvo::core::RunResult run = karvo::testing::run_project(file, dir / "top", radiance);
  EXPECT_EQ(run.exit_codes.at(0), 0) << run.out << run.err.at(0);
  const std::string& err = run.err.at(0);
  const std::string warning = "Warning: the project's site, latitude 49.52 and longitude -8.55, lies 0° of latitude "
                              "and 17.1° of longitude from the site of the weather file '" +
                              (dir / "weather.epw").string() + "', latitude 49.52 and longitude 8.55 on its LOCATION "
                              "line";
  const std::size_t at = err.find(warning);
  EXPECT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find("Warning: the project's site", at + 1), std::string::npos) << "more than one warning:\n" << err;
  EXPECT_NE(err.find("project.longitude has the opposite sign of the file's"), std::string::npos) << err;
  EXPECT_EQ(err.find("project.latitude has"), std::string::npos) << err;
}

}  // namespace
