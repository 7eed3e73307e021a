// Lines of the sun-exposure survey file.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "karvo/dizuruvi_davudurare/shadowclock.hpp"

namespace {

using namespace karvo::dizuruvi_davudurare;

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

}  // namespace
