/*
 * Runs degree_parser over two tables: one of inputs with the angle they must give, one of inputs
 * that must give null. Together they fix the accepted notation, including the typographic marks
 * for minutes and seconds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "karvo/plugin/degree_parser.hpp"

namespace karvo::plugin {
namespace {

using core::Json;

struct Accepted {
  Json given;
  double degrees;
};

// Minutes count as sixtieths and seconds as 3600ths: 48 52' 12" gives 48 + 52/60 + 12/3600 =
// 48.87. S and W make the result negative, and the letter may stand before or after the numbers.
TEST(DegreeParser, ReadsNumbersDecimalTextAndDegreesMinutesSeconds) {
  const std::vector<Accepted> cases = {
      {48.8566, 48.8566},
      {-2, -2.0},
      {0, 0.0},
      {"48.8566", 48.8566},
      {"  -2.35 ", -2.35},
      {"+151.2093", 151.2093},
      {".5", 0.5},
      {"12.", 12.0},
      {"48\u00b052'12\"N", 48.87},
      {"48\u00b0 52' 12\" N", 48.87},
      {"2 21 E", 2.35},
      {"2 21 W", -2.35},
      {"W 2\u00b021'", -2.35},
      {"48.5N", 48.5},
      {"48.5 S", -48.5},
      {"33\u00b052'4\"S", -33.867777777777775},
      {"151\u00b012'33.48\"E", 151.20929999999998},
      {"2\u00b021'30.5''E", 2.3584722222222223},
      {"2\u00ba21\u203230.5\u2033E", 2.3584722222222223},
      {"2\u00b021\u201930.5\u201dE", 2.3584722222222223},
      {"-2\u00b021'", -2.35},
      {"48 52'12\"", 48.87},
      {"10 30", 10.5},
      {"10\u00b030.0'", 10.5},
      {"0 59 59.999 N", 0.9999997222222222},
  };
  for (const Accepted& c : cases) {
    const Json got = degree_parser(c.given);
    // Whole numbers such as -2 and 0 must come back as floating-point values too.
    ASSERT_TRUE(got.is_number_float()) << c.given.dump() << " gave " << got.dump();
    EXPECT_DOUBLE_EQ(got.get<double>(), c.degrees) << c.given.dump();
  }
}

// Among the refused forms are a sign together with a letter, a fraction before the last part,
// minutes or seconds of 60, and seconds without minutes. Refusal means a null result; an exception
// would fail the test.
TEST(DegreeParser, GivesNullForWhatItCannotRead) {
  const std::vector<Json> cases = {
      "",
      "   ",
      "abc",
      "N",
      "48,85",
      "1e5",
      "inf",
      "nan",
      "-48N",
      "+2 E",
      "N 48 S",
      "48 N 2",
      "48.5 30",
      "48 30.5 10",
      "48 60",
      "48 10 60",
      "48 10 20 30",
      "48'",
      "48\u00b052\"",
      "48\u00b0\u00b0",
      "48\u00b052'12\"X",
      "1 2 3 4",
      "48.8.5",
      "--2",
      "0x10",
      true,
      false,
      nullptr,
      Json::array({48, 52}),
      Json::object({{"deg", 48}}),
      std::nan(""),
      INFINITY,
  };
  for (const Json& given : cases) {
    EXPECT_TRUE(degree_parser(given).is_null()) << given.dump();
  }
}

}  // namespace
}  // namespace karvo::plugin
