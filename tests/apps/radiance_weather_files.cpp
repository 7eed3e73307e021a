// `karvo run` with the real Radiance programs (KARVO_RADIANCE names the installation) on weather
// files as their makers write them: saved with a UTF-8 byte-order mark, or with blank lines between
// the data lines and after them, a file gives the plain file's survey and report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "karvo/core/process.hpp"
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

TEST(WeatherFilesWithRadiance, AByteOrderMarkAndBlankLinesGiveThePlainFilesValues) {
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
  };
  for (const auto& c : cases) {
    const Results got = run_with(dir / c.name, radiance, c.weather);
    EXPECT_EQ(got.survey, expected.survey) << c.name;
    EXPECT_EQ(got.report, expected.report) << c.name;
  }
}

}  // namespace
