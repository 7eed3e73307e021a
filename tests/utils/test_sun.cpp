/*
 * Checks the sun's position against values fixed to the last bit, then the single steps behind it.
 * calculate takes the day number, the declination and, for clock time, the solar time adjustment,
 * and from these gets altitude and azimuth in radians. It leaves the results in public fields,
 * which the tests read afterwards. Two derived classes replace single steps to show that calculate
 * calls them virtually and how it handles a step that throws.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "karvo/utils/sun.hpp"

namespace karvo::utils {
namespace {

constexpr double PI = std::numbers::pi;

struct SunCase {
  const char* name;
  // Longitude counts west as positive, so Paris has -2.35. The time zone is in hours.
  double latitude, longitude, tz;
  int month, day;
  double hour;
  // True takes the hour as solar time; false first corrects it with solar_time_adj.
  bool solar_time;
  int jdate;
  // In radians. Azimuth is 0 in the south, negative toward the east in the morning and positive
  // toward the west.
  double sdec, altitude, azimuth;
};

// Exact results of the formulas in double precision (degrees in the comments).
const SunCase SUN_CASES[] = {
    {"solar noon at 45 N on 21 June", 45.0, 0.0, 0.0, 6, 21, 12.0, true, 172, 0.4092403424659259, 1.1946385058633744,
     -3.058447459472012e-16},  // 68.4477
    {"Paris 21 June 14:00 clock time", 48.85, -2.35, 1.0, 6, 21, 14.0, false, 172, 0.4092403424659259,
     1.0694612008681323, 0.5920900539435779},  // 61.2756, 33.9243 toward the south-west
    {"solar noon at 10 N on 21 June: sun due north", 10.0, 0.0, 0.0, 6, 21, 12.0, true, 172, 0.4092403424659259,
     1.3360889095284032, -3.1415926535897927},  // 76.55
    {"solar midnight at 45 N on 1 January", 45.0, 0.0, 0.0, 1, 1, 0.0, true, 1, -0.40073911708837473,
     -1.1861372804858232, -PI},  // -67.96
    {"March morning at 45 N, solar 9:00", 45.0, 0.0, 0.0, 3, 21, 9.0, true, 80, -0.006987996735237151,
     0.5178884321038228, -0.9506732077322014},  // 29.67, -54.47
    {"29 February computes as 1 March", 45.0, 0.0, 0.0, 2, 29, 9.0, true, 60, -0.14363076341721867, 0.40458572563486694,
     -0.8652967632301839},
    {"31 December", 45.0, 0.0, 0.0, 12, 31, 9.0, true, 365, -0.4054877577126702, 0.181519941994396,
     -0.7216460397652616},
    {"month 0 reads the December entry", 45.0, 0.0, 0.0, 0, 31, 9.0, true, 365, -0.4054877577126702, 0.181519941994396,
     -0.7216460397652616},
    {"month -11 reads the January entry", 45.0, 0.0, 0.0, -11, 5, 9.0, true, 5, -0.3941220457114542,
     0.19130439407757785, -0.7275310918248563},
};

// googletest finds this by the argument's namespace and prints the case's name in failures instead
// of its raw bytes.
void PrintTo(const SunCase& c, std::ostream* os) { *os << c.name; }

class SunPosition : public ::testing::TestWithParam<SunCase> {};

TEST_P(SunPosition, MatchesTheFormulasToTheLastDigit) {
  const SunCase& c = GetParam();
  Sun sun(c.latitude, c.longitude, c.tz);
  ASSERT_TRUE(sun.calculate(c.month, c.day, c.hour, c.solar_time));
  EXPECT_EQ(sun.jdate, c.jdate);
  // Compared with ==, without tolerance, so even a reordered operation in the formulas can fail
  // here.
  EXPECT_EQ(sun.sdec, c.sdec);
  EXPECT_EQ(sun.altitude, c.altitude);
  EXPECT_EQ(sun.azimuth, c.azimuth);
}

INSTANTIATE_TEST_SUITE_P(WorkedValues, SunPosition, ::testing::ValuesIn(SUN_CASES), [](const auto& info) {
  std::string name;
  // Test names may not hold blanks, commas or colons, so whatever is not a letter or digit becomes
  // an underscore. The results must stay distinct.
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
  return name;
});

TEST(Sun, ConstructorAndSolarTimeAdjustmentForParis) {
  Sun sun(48.85, -2.35, 1.0);
  EXPECT_EQ(sun.latitude, 0.85259333959923);
  // 1 hour of zone plus -2.35 / 15 hours of longitude gives 0.84333.
  EXPECT_EQ(sun.shift, 0.8433333333333333);
  EXPECT_EQ(sun.sdec, 0.0);
  EXPECT_EQ(sun.altitude, 0.0);
  EXPECT_EQ(sun.azimuth, 0.0);
  EXPECT_EQ(sun.jdate, 0);
  // Set by hand because solar_time_adj reads the day from this field. The result, -0.8667, is
  // minus the shift of 0.8433 and a further -0.0234 for that day, so 14:00 on the clock is about
  // 13:08 solar time.
  sun.jdate = 172;
  EXPECT_EQ(sun.solar_time_adj(), -0.8667068781638424);
  EXPECT_EQ(sun.rad(180.0), PI);
  EXPECT_EQ(sun.deg(PI), 180.0);
}

// The declination on 21 June is 0.409 rad, about 23.4 degrees. At 45 N the noon sun stands in the
// south, at 10 N in the north, where the angle comes out as -PI.
TEST(Sun, NoonAzimuthSidesOfTheDeclination) {
  Sun south(45.0, 0.0, 0.0);
  south.calculate(6, 21, 12.0, true);
  EXPECT_NEAR(south.azimuth, 0.0, 1e-15);
  Sun north(10.0, 0.0, 0.0);
  north.calculate(6, 21, 12.0, true);
  EXPECT_NEAR(north.azimuth, -PI, 1e-15);
}

TEST(Sun, MonthOutsideTheTableIsReportedAndComputedWithDayZero) {
  // The nearest months outside the range: 0 and -11 in the table above still count back from
  // December, reaching January at -11, while -12 goes one too far. The error goes to stderr, yet
  // calculate returns true.
  for (int month : {13, -12}) {
    Sun sun(45.0, 0.0, 0.0);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(sun.calculate(month, 31, 9.0, true));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("julian_date"), std::string::npos) << err;
    EXPECT_EQ(sun.jdate, 0);
    EXPECT_EQ(sun.sdec, -0.40210245730102856);
    EXPECT_EQ(sun.altitude, 0.18443491795628533);
    EXPECT_EQ(sun.azimuth, -0.7233966519020296);
  }
}

// Replacements of the steps take effect inside calculate.
class FixedDaySun : public Sun {
 public:
  using Sun::Sun;
  int julian_date(int, int) override { return 80; }
};

class BrokenSun : public Sun {
 public:
  using Sun::Sun;
  double solar_declination() override { throw std::runtime_error("no declination"); }
};

TEST(Sun, DerivedStepsGoThroughTheVirtualSlots) {
  FixedDaySun fixed(45.0, 0.0, 0.0);
  fixed.calculate(12, 1, 9.0, true);
  EXPECT_EQ(fixed.jdate, 80);
  // The same azimuth as the March morning case, which is also day 80 at 45 N and 9:00. The date
  // passed in, 1 December, has no influence once julian_date is replaced.
  EXPECT_EQ(fixed.azimuth, -0.9506732077322014);

  BrokenSun broken(45.0, 0.0, 0.0);
  ::testing::internal::CaptureStderr();
  // The exception does not leave calculate: it becomes a message on stderr and the result false.
  EXPECT_FALSE(broken.calculate(6, 21, 12.0, true));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("calculate"), std::string::npos) << err;
  EXPECT_EQ(broken.jdate, 172);  // stored before the failing step
}

}  // namespace
}  // namespace karvo::utils
