// Lines of the sun-exposure survey file, and the file put in place only when written whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "karvo/core/errors.hpp"
#include "karvo/dizuruvi_davudurare/shadowclock.hpp"
#include "support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace karvo::dizuruvi_davudurare;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using karvo::testing::write_file;

Incidence angles(double angle, double vert, double horz) {
  Incidence inc;
  inc.angle = angle;
  inc.angle_vert = vert;
  inc.angle_horz = horz;
  inc.facing = angle <= 90.0;
  return inc;
}

TEST(SurveyLine, Formats) {
  const struct {
    const char* name;
    int month, day;
    double hour, direct, dif;
    std::optional<Incidence> incidence;
    std::size_t sensors;
    std::string marks;  // the shading reader's marks, two characters each
    std::string line;
  } cases[] = {
      {"sunlit and facing", 6, 21, 12.5, 742, 118, angles(23.47, 12.30, -19.85), 3, "1 1 0 ",
       "6 21 12.500 742 118 23.47 12.30 -19.85 1 1 0 \n"},
      {"sunlit, sun behind", 6, 21, 18.5, 310, 95, angles(104.62, 8.15, 101.30), 3, "",
       "6 21 18.500 310 95 104.62 8.15 101.30 0 0 0 \n"},
      {"not sunlit", 12, 21, 3.5, 0, 0, std::nullopt, 3, "", "12 21 3.500 0 0 -1 -1 -1 0 0 0\n"},
      {"one sensor, facing", 3, 1, 9.0, 500, 60, angles(45, 20, 10), 1, "1 ",
       "3 1 9.000 500 60 45.00 20.00 10.00 1 \n"},
      {"one sensor, not sunlit", 3, 1, 9.0, 100, 60, std::nullopt, 1, "", "3 1 9.000 100 60 -1 -1 -1 0\n"},
      {"no sensor", 3, 1, 9.0, 100, 60, angles(45, 20, 10), 0, "", "3 1 9.000 100 60 45.00 20.00 10.00 \n"},
      {"halves to even", 1, 2, 0.5, 742.5, 743.5, std::nullopt, 1, "", "1 2 0.500 742 744 -1 -1 -1 0\n"},
      {"rounded irradiance", 1, 2, 0.5, 742.4, 0.6, std::nullopt, 1, "", "1 2 0.500 742 1 -1 -1 -1 0\n"},
      {"folded component", 7, 4, 13.25, 800, 90, angles(60, 15, -170), 2, "0 1 ",
       "7 4 13.250 800 90 60.00 15.00 -170.00 0 1 \n"},
  };
  for (const auto& c : cases) {
    std::size_t taken = 0;
    std::string line;
    append_survey_line(line, c.month, c.day, c.hour, c.direct, c.dif, c.incidence, c.sensors, [&]() {
      taken += 2;
      return std::string_view(c.marks).substr(taken - 2, 2);
    });
    EXPECT_EQ(line, c.line) << c.name;
    EXPECT_EQ(taken, c.marks.size()) << c.name << ": marks taken";
  }
}

// A roof of two sensors under a sunlit noon: a shading file of one answer runs out in the middle
// of the moment, and the earlier survey stays as it was, with nothing beside it; a shading file of
// two answers gives the survey, which takes the name of the earlier one without changing the cache
// entry that the name was another name of.
TEST(SurveyFile, TakesItsNameOnlyWhenWrittenWhole) {
  TempDir dir;
  const fs::path survey = dir / "roof_sunexposure.txt";
  const fs::path shading = dir / "roof_shading.txt";
  write_file(dir / "entry", "an earlier survey\n");
  fs::create_hard_link(dir / "entry", survey);
  SurfaceValues roof;
  roof.sensors = SensorMatrix{{0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1}};
  roof.number_of_sensors = 2;
  roof.norm_vect = {0, 0, 1};
  roof.norm_alti = 1.5707963267948966;
  const WeatherData noon = {{6, 21, 12.5, 1.0, 0.0, 800, 100}};
  const auto write = [&] {
    ShadingReader reader(shading.string(), [](const std::string&) {});
    write_survey(survey.string(), "# roof\n", noon, roof, 120.0, reader);
  };

  write_file(shading, "1 1 1\n");
  EXPECT_THROW(write(), karvo::core::IndexError);
  EXPECT_EQ(read_file(survey), "an earlier survey\n");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"entry", "roof_shading.txt", "roof_sunexposure.txt"}));

  write_file(shading, "1 1 1\n0 0 0\n");
  write();
  const std::string written = read_file(survey);
  EXPECT_TRUE(written.starts_with("# roof\n6 21 12.500 800 100 ")) << written;
  EXPECT_TRUE(written.ends_with(" 1 0 \n")) << written;
  EXPECT_EQ(read_file(dir / "entry"), "an earlier survey\n");
}

}  // namespace
