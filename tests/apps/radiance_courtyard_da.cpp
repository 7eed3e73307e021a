// The courtyard's daylight-autonomy example run end to end twice with the real Radiance programs
// (KARVO_RADIANCE names the installation): the surveys against what the sky and the blocks
// make of them, and a second run taken from the cache.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <numeric>
#include <sstream>

#include "karvo/core/process.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/climafile.hpp"
#include "support/examples.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::testing::read_file;
using karvo::testing::TempDir;

namespace {

std::vector<std::vector<double>> data_rows(const fs::path& file) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#")) continue;
    std::istringstream fields(line);
    rows.emplace_back();
    for (double value; fields >> value;) rows.back().push_back(value);
  }
  return rows;
}

double mean_from(const std::vector<double>& row, std::size_t first) {
  return std::accumulate(row.begin() + static_cast<long>(first), row.end(), 0.0) /
         static_cast<double>(row.size() - first);
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(CourtyardDaylightAutonomy, SurveysOfTheWeekAndASecondRunFromTheCache) {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  TempDir dir;
  const karvo::core::RunResult first = karvo::testing::run_example("courtyard/project_da.json", dir.path(), radiance);
  ASSERT_TRUE(karvo::testing::ran_clean(first));

  const fs::path tmp = dir / "tmp";
  karvo::testing::expect_quoted_figures("courtyard/project_da.json", tmp);
  EXPECT_TRUE(fs::exists(tmp / "legend.png"));
  const auto moments = karvo::utils::load_full_climate((tmp / karvo::plugin::WEAPK).string());
  ASSERT_EQ(moments.size(), 7u * 24u);
  std::map<std::string, std::vector<std::vector<double>>> surveys;
  for (const char* surface : {"courtyard_ground", "north_facade", "east_facade"}) {
    const auto sensors = data_rows(tmp / (std::string(surface) + "_sensors.pts"));
    auto& survey = surveys[surface] = data_rows(tmp / (std::string(surface) + "_DA_illu.txt"));
    ASSERT_EQ(survey.size(), moments.size()) << surface;
    for (std::size_t t = 0; t < moments.size(); ++t) {
      ASSERT_EQ(survey[t].size(), 5 + sensors.size()) << surface;
      EXPECT_EQ(survey[t][2], moments[t].hour);
      // No light at night, some wherever the sky gives some.
      if (moments[t].direct == 0 && moments[t].diffuse == 0) {
        EXPECT_EQ(mean_from(survey[t], 5), 0.0) << surface << " " << t;
      }
      if (moments[t].diffuse > 50) {
        EXPECT_GT(mean_from(survey[t], 5), 0.0) << surface << " " << t;
      }
    }
  }
  // The report texts hold the daylight autonomy of 20 000 lx over the profile's hours: 8 to 18
  // on weekdays, 9 to 13 on Saturday, none on Sunday (12 June 2017 is a Monday).
  for (const auto& [surface, survey] : surveys) {
    const auto report = data_rows(tmp / (surface + "_report.txt"));
    ASSERT_EQ(report.size(), survey.front().size() - 5) << surface;
    for (std::size_t s = 0; s < report.size(); ++s) {
      std::size_t occupied = 0, lit = 0;
      for (const auto& row : survey) {
        const int weekday = static_cast<int>(row[1]) - 12;
        const bool on = weekday < 5 ? row[2] >= 8 && row[2] < 18 : weekday == 5 && row[2] >= 9 && row[2] < 13;
        occupied += on;
        lit += on && row[5 + s] >= 20000;
      }
      ASSERT_EQ(occupied, 54u);
      EXPECT_DOUBLE_EQ(report[s].back(), 100.0 * static_cast<double>(lit) / 54.0) << surface << " " << s;
    }
    EXPECT_NE(read_file(tmp / (surface + "_report.txt")).find("#values_type DA 20000 lx\n"), std::string::npos);
  }

  // Around noon the sun stands in the south: the south-facing facade of the north block gets
  // its direct light, the west-facing one of the east block none.
  std::size_t noon = 0;
  for (std::size_t t = 0; t < moments.size(); ++t)
    if (moments[t].hour == 12.5 && moments[t].direct > moments[noon].direct) noon = t;
  ASSERT_GT(moments[noon].direct, 300);
  EXPECT_GT(mean_from(surveys["north_facade"][noon], 5), 1.5 * mean_from(surveys["east_facade"][noon], 5));

  const karvo::core::RunResult second = karvo::testing::run_example("courtyard/project_da.json", dir.path(), radiance);
  ASSERT_TRUE(karvo::testing::ran_clean(second));
  const std::string log = read_file(dir / "log.txt");
  for (const char* line : {"dc_matrix found in cache", "Illuminance matrix found in cache",
                           "Illuminance survey found in cache"})
    EXPECT_EQ(count_of(log, line), 3u) << line;
  for (const auto& [surface, survey] : surveys) EXPECT_EQ(data_rows(tmp / (surface + "_DA_illu.txt")), survey);
}

}  // namespace
