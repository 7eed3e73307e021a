/*
 * Checks the functions that reproduce Python's value semantics in C++: formatting, truth tests,
 * type names, text and number conversion, rounding, and floor division. Most tests walk a table of
 * inputs and expected results, and a row with a non-empty error text switches the loop from
 * comparing a value to expecting an exception. Two helpers carry the comparisons that plain
 * equality cannot make: same_double for NaN and signed zeros, raises for the kind and exact
 * wording of an error. The final test covers the Json object itself, whose members must keep their
 * address and insertion order while it grows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/core/pyvalue.hpp"

// Expected texts, results and messages were produced by Python 3.11 (repr, str, int, float,
// round, // and %) and are kept here as literals.

namespace karvo::core {
namespace {

using namespace std::string_literals;

// Lets tables hold NaN as an input or an expected result; since NaN compares unequal even to
// itself, such rows go through same_double, isnan or text.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Same value, the sign of a zero included; any NaN equals any NaN.
::testing::AssertionResult same_double(double got, double expected) {
  // Plain == fails in two ways here: it calls 0.0 and -0.0 equal, and it calls NaN unequal to NaN.
  // So a NaN expectation asks only whether the result is NaN, ignoring its sign, and other values
  // must match in both value and sign bit.
  if (std::isnan(expected) ? std::isnan(got) : got == expected && std::signbit(got) == std::signbit(expected)) {
    return ::testing::AssertionSuccess();
  }
  // float_repr keeps the sign of zero, so a failure reads "got 0.0, expected -0.0" instead of
  // showing two identical numbers.
  return ::testing::AssertionFailure() << "got " << float_repr(got) << ", expected " << float_repr(expected);
}

// Runs `call`, which must raise an error of kind E with exactly `message`.
template <typename E>
::testing::AssertionResult raises(const std::function<void()>& call, const std::string& message) {
  // Handlers are tried in order, so E must come before std::exception; the other way round, the
  // general handler would take the expected error as well. An exception type derived from E is
  // also accepted.
  try {
    call();
  } catch (const E& e) {
    // The whole message has to match, not a part of it, because the wording is part of what these
    // tests pin down.
    if (e.what() == message) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "message \"" << e.what() << "\", expected \"" << message << "\"";
  } catch (const std::exception& e) {
    // An error of another kind becomes a failed assertion that shows its text, so the remaining
    // rows of a table still run.
    return ::testing::AssertionFailure() << "other error: " << e.what();
  }
  // Reached when the call returned normally, which is a failure too.
  return ::testing::AssertionFailure() << "nothing raised";
}

// Pins where the notation changes as well as the digits. 0.0001 stays positional while 1e-05 takes
// an exponent, and 9999999999999998.0 stays positional while 1e+16 does not. Whole numbers keep
// ".0", exponents have at least two digits, and NaN prints without its sign.
TEST(FloatRepr, ShortestRoundTripFormsOfTheOriginal) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.1, "0.1"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {1000000000000000.0, "1000000000000000.0"},
      {1e+16, "1e+16"},
      {123456789.0, "123456789.0"},
      {152162.6505332089, "152162.6505332089"},
      {5e-324, "5e-324"},
      {1.7976931348623157e+308, "1.7976931348623157e+308"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1.0, "1.0"},
      {-1.5, "-1.5"},
      {kNaN, "nan"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {0.3333333333333333, "0.3333333333333333"},
      {0.6666666666666666, "0.6666666666666666"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e+22, "1e+22"},
      {1e-07, "1e-07"},
      {9999999999999998.0, "9999999999999998.0"},
      {1.2345678901234568e+16, "1.2345678901234568e+16"},
      {999999999999999.9, "999999999999999.9"},
      {1e+100, "1e+100"},
      {-2.5e-308, "-2.5e-308"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {100.0, "100.0"},
      {1234.5, "1234.5"},
      {0.00012345, "0.00012345"},
      {1.2345e-05, "1.2345e-05"},
      {1e+21, "1e+21"},
      {1.23e+20, "1.23e+20"},
      {4.35, "4.35"},
      {2.675, "2.675"},
      {0.00030000000000000003, "0.00030000000000000003"},
      {4294967296.0, "4294967296.0"},
      {-kNaN, "nan"},
  };
  // The expected text doubles as the failure message, which identifies the row in the table.
  for (const auto& [value, text] : cases) EXPECT_EQ(float_repr(value), text) << text;
}

// repr and str differ only for a string at the top level, which str returns bare. Inside a list or
// dict both use the quoted form, so the container rows have the same text twice.
TEST(Repr, ValuesNestedContainersQuotesAndNonAscii) {
  struct Case {
    Json value;
    std::string repr_text;
    std::string str_text;
  };
  const std::vector<Case> cases = {
      {nullptr, "None", "None"},
      {true, "True", "True"},
      {false, "False", "False"},
      {0, "0", "0"},
      {-42, "-42", "-42"},
      {9223372036854775807, "9223372036854775807", "9223372036854775807"},
      {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808", "-9223372036854775808"},
      {18446744073709551615u, "18446744073709551615", "18446744073709551615"},
      {1.5, "1.5", "1.5"},
      {-0.0, "-0.0", "-0.0"},
      {1e+16, "1e+16", "1e+16"},
      {Json(""), "''", ""},
      {Json("plain"), "'plain'", "plain"},
      {Json("it's"), "\"it's\"", "it's"},
      {Json("say \"hi\""), "'say \"hi\"'", "say \"hi\""},
      {Json("both ' and \""), "'both \\' and \"'", "both ' and \""},
      {Json("back\\slash"), "'back\\\\slash'", "back\\slash"},
      {Json("tab\tnew\nret\r"), "'tab\\tnew\\nret\\r'", "tab\tnew\nret\r"},
      {Json("nul\000bel\007esc\033"s), "'nul\\x00bel\\x07esc\\x1b'", "nul\000bel\007esc\033"s},
      {Json("del\177"), "'del\\x7f'", "del\177"},
      {Json("nbsp\u00a0"), "'nbsp\\xa0'", "nbsp\u00a0"},
      {Json("c1\302\205"), "'c1\\x85'", "c1\302\205"},
      {Json("soft\u00adhyphen"), "'soft\\xadhyphen'", "soft\u00adhyphen"},
      {Json("é"), "'é'", "é"},
      {Json("中文"), "'中文'", "中文"},
      {Json("😀"), "'😀'", "😀"},
      {Json("e\u0301"), "'e\u0301'", "e\u0301"},
      {Json("zw\u200bsp"), "'zw\\u200bsp'", "zw\u200bsp"},
      {Json("line\u2028sep"), "'line\\u2028sep'", "line\u2028sep"},
      {Json("bom\ufeff"), "'bom\\ufeff'", "bom\ufeff"},
      {Json("priv\ue000"), "'priv\\ue000'", "priv\ue000"},
      {Json("unassigned\u0378"), "'unassigned\\u0378'", "unassigned\u0378"},
      {Json("astral😀𐀀"), "'astral😀𐀀'", "astral😀𐀀"},
      {Json("\U000e0001tag"), "'\\U000e0001tag'", "\U000e0001tag"},
      {Json::array({}), "[]", "[]"},
      {Json::object({}), "{}", "{}"},
      {Json::array({1, Json("a"), nullptr}), "[1, 'a', None]", "[1, 'a', None]"},
      {Json::object({{"a", 1.5}}), "{'a': 1.5}", "{'a': 1.5}"},
      {Json::array({1, Json("it's"), nullptr, Json::array({true, 1e-05, Json::object({})}),
                    Json::object({{"k", Json::array({1e+16, -0.0, Json::array({})})}})}),
       "[1, \"it's\", None, [True, 1e-05, {}], {'k': [1e+16, -0.0, []]}]",
       "[1, \"it's\", None, [True, 1e-05, {}], {'k': [1e+16, -0.0, []]}]"},
      {Json::object({{"it's", Json::object({{"é", Json::array({Json("中"), Json("😀"), Json("q\"uote")})}})},
                     {"b", Json::array({Json::object({{"x", nullptr}}), Json::array({Json::array({})})})},
                     {"", 0}}),
       "{\"it's\": {'é': ['中', '😀', 'q\"uote']}, 'b': [{'x': None}, [[]]], '': 0}",
       "{\"it's\": {'é': ['中', '😀', 'q\"uote']}, 'b': [{'x': None}, [[]]], '': 0}"},
      {Json::array({Json("nbsp\u00a0"), Json::object({{"del\177", Json("tab\t")}})}),
       "['nbsp\\xa0', {'del\\x7f': 'tab\\t'}]", "['nbsp\\xa0', {'del\\x7f': 'tab\\t'}]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(repr(c.value), c.repr_text) << c.repr_text;
    EXPECT_EQ(str(c.value), c.str_text) << c.repr_text;
  }
}

// The literal in the first check is split after \x80 because a hex escape takes as many hex digits
// as follow, and b is one.
TEST(Repr, InvalidUtf8ShowsAsReplacementCharacter) {
  // Bytes that are no UTF-8 (a lone continuation byte, a cut sequence at the start and end).
  EXPECT_EQ(text_repr("a\x80"
                      "b"),
            "'a\xEF\xBF\xBD"
            "b'");
  // E4 B8 starts a three-byte character whose last byte is absent. Each of the two bytes gives its
  // own U+FFFD, not one for the whole cut sequence.
  EXPECT_EQ(text_repr("\xE4\xB8"), "'\xEF\xBF\xBD\xEF\xBF\xBD'");
  // C3 announces a two-byte character, so a text that ends there gives one replacement.
  EXPECT_EQ(text_repr("\xC3"), "'\xEF\xBF\xBD'");
}

// Strings and containers are judged by emptiness, not by content: "0", "False", a blank and [0]
// are true. NaN is true because it is not equal to zero.
TEST(Truthiness, FalseOnlyForEmptyAndZeroValues) {
  const std::vector<std::pair<Json, bool>> cases = {
      {nullptr, false},
      {false, false},
      {0, false},
      {0u, false},
      {0.0, false},
      {-0.0, false},
      {"", false},
      {Json::array(), false},
      {Json::object(), false},
      {true, true},
      {1, true},
      {-1, true},
      {0.5, true},
      {kNaN, true},
      {"0", true},
      {" ", true},
      {"False", true},
      {Json::array({0}), true},
      {Json::object({{"a", nullptr}}), true},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(truthy(value), expected) << value.dump();
}

// Signed and unsigned integers are separate kinds inside Json but must both report "int".
TEST(TypeName, NamesOfTheOriginal) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {nullptr, "NoneType"},   {true, "bool"},           {3, "int"}, {3u, "int"}, {3.0, "float"}, {"3", "str"},
      {Json::array(), "list"}, {Json::object(), "dict"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(type_name(value), expected) << value.dump();
}

// An underscore is accepted only between two digits, so "1_000" is 1000 while "1__0", "_1", "1_"
// and "+_1" fail. Surrounding blanks are skipped, but a blank after the sign is an error. Leading
// zeros stay decimal: "007" is 7. The error quotes the text as given, blanks included.
TEST(ToInt, TextsWithSignsBlanksAndUnderscores) {
  struct Case {
    std::string text;
    std::int64_t value;
    std::string error;  // empty: accepted
  };
  // The value 0 in rows with an error is a filler that is never compared.
  const std::vector<Case> cases = {
      {"12", 12, ""},
      {" 12 ", 12, ""},
      {"+12", 12, ""},
      {"-12", -12, ""},
      {"1_000", 1000, ""},
      {"-1_000_000", -1000000, ""},
      {"0_7", 7, ""},
      {"007", 7, ""},
      {"\t-3\n", -3, ""},
      {"-0", 0, ""},
      {"9223372036854775807", 9223372036854775807, ""},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), ""},
      {"1__0", 0, "invalid literal for int() with base 10: '1__0'"},
      {"_1", 0, "invalid literal for int() with base 10: '_1'"},
      {"1_", 0, "invalid literal for int() with base 10: '1_'"},
      {"+_1", 0, "invalid literal for int() with base 10: '+_1'"},
      {"", 0, "invalid literal for int() with base 10: ''"},
      {"   ", 0, "invalid literal for int() with base 10: '   '"},
      {"1.5", 0, "invalid literal for int() with base 10: '1.5'"},
      {"1e3", 0, "invalid literal for int() with base 10: '1e3'"},
      {"+-1", 0, "invalid literal for int() with base 10: '+-1'"},
      {"- 1", 0, "invalid literal for int() with base 10: '- 1'"},
      {"0x10", 0, "invalid literal for int() with base 10: '0x10'"},
      {"inf", 0, "invalid literal for int() with base 10: 'inf'"},
      {"nan", 0, "invalid literal for int() with base 10: 'nan'"},
      {"12abc", 0, "invalid literal for int() with base 10: '12abc'"},
      {"1 2", 0, "invalid literal for int() with base 10: '1 2'"},
      {"é", 0, "invalid literal for int() with base 10: 'é'"},
  };
  for (const Case& c : cases) {
    if (c.error.empty()) {
      // The text overload and the Json overload must agree, both on results here and on messages
      // in the other branch.
      EXPECT_EQ(to_int(std::string_view(c.text)), c.value) << c.text;
      EXPECT_EQ(to_int(Json(c.text)), c.value) << c.text;
    } else {
      EXPECT_TRUE(raises<ValueError>([&] { to_int(std::string_view(c.text)); }, c.error)) << c.text;
      EXPECT_TRUE(raises<ValueError>([&] { to_int(Json(c.text)); }, c.error)) << c.text;
    }
  }
}

// Truncation differs from floor for negative numbers: -3.9 gives -3, not -4. The double
// -9.2233720368547758e18 is exactly -2^63, the lowest 64-bit integer, so it must still convert.
TEST(ToInt, NumbersTruncateTowardsZero) {
  const std::vector<std::pair<Json, std::int64_t>> cases = {
      {3.9, 3},
      {-3.9, -3},
      {-0.0, 0},
      {1e18, 1000000000000000000},
      {-9.2233720368547758e18, std::numeric_limits<std::int64_t>::min()},
      {true, 1},
      {false, 0},
      {42, 42},
      {42u, 42},
      {"7", 7},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(to_int(value), expected) << value.dump();
}

// The kind of error depends on the input: NaN is a ValueError, an infinity an OverflowError, and a
// value that is neither number nor text a TypeError naming its Python type. At the upper edge,
// 9.2233720368547758e18 is exactly 2^63, one more than the largest 64-bit integer, so it must be
// refused although its negative is accepted.
TEST(ToInt, ErrorsOfNumbersAndOtherKinds) {
  const std::string not_a_number = "int() argument must be a string, a bytes-like object or a real number, not ";
  EXPECT_TRUE(raises<ValueError>([] { to_int(Json(kNaN)); }, "cannot convert float NaN to integer"));
  EXPECT_TRUE(raises<OverflowError>([] { to_int(Json(kInf)); }, "cannot convert float infinity to integer"));
  EXPECT_TRUE(raises<OverflowError>([] { to_int(Json(-kInf)); }, "cannot convert float infinity to integer"));
  EXPECT_TRUE(raises<TypeError>([] { to_int(Json(nullptr)); }, not_a_number + "'NoneType'"));
  EXPECT_TRUE(raises<TypeError>([] { to_int(Json::array({1})); }, not_a_number + "'list'"));
  EXPECT_TRUE(raises<TypeError>([] { to_int(Json::object()); }, not_a_number + "'dict'"));
  // Integers here are 64 bits wide: beyond them the conversion fails instead of growing.
  EXPECT_THROW(to_int(Json(9.2233720368547758e18)), OverflowError);
  EXPECT_THROW(to_int(Json(-1e19)), OverflowError);
  // The digits are well formed but one above the maximum, so this is an OverflowError and not the
  // ValueError for malformed text.
  EXPECT_THROW(to_int(std::string_view("9223372036854775808")), OverflowError);
}

// Numbers out of range are not errors here: "1e500" becomes infinity and "1e-500" becomes zero.
// The special names ignore case but must be complete, so "infinit" and "nan1" fail.
TEST(ToFloat, TextsWithSignsBlanksUnderscoresAndSpecialValues) {
  struct Case {
    std::string text;
    double value;
    std::string error;  // empty: accepted
  };
  // Underscores need a digit on both sides in the whole part, the fraction and the exponent alike:
  // "1_0.2_5e-1_0" reads as 10.25e-10, which is 1.025e-09, while "1_.5", "1._5" and "1e_5" fail.
  const std::vector<Case> cases = {
      {"1.5", 1.5, ""},
      {" -2.5e3 ", -2500.0, ""},
      {"+.5", 0.5, ""},
      {"5.", 5.0, ""},
      {"1_000.5", 1000.5, ""},
      {"1e1_0", 10000000000.0, ""},
      {"1_0.2_5e-1_0", 1.025e-09, ""},
      {"1E+5", 100000.0, ""},
      {"1e-5", 1e-05, ""},
      {"inf", kInf, ""},
      {"-inf", -kInf, ""},
      {"+Infinity", kInf, ""},
      {"INFINITY", kInf, ""},
      {"iNf", kInf, ""},
      {"nan", kNaN, ""},
      {"-NaN", -kNaN, ""},
      {"1e500", kInf, ""},
      {"-1e500", -kInf, ""},
      {"1e-500", 0.0, ""},
      {"5e-324", 5e-324, ""},
      {"0.000001e-320", 0.0, ""},
      {"0.0", 0.0, ""},
      {"-0", -0.0, ""},
      {"  12  ", 12.0, ""},
      {"1.7976931348623157e308", 1.7976931348623157e+308, ""},
      {"infinit", 0.0, "could not convert string to float: 'infinit'"},
      {"in f", 0.0, "could not convert string to float: 'in f'"},
      {"nan1", 0.0, "could not convert string to float: 'nan1'"},
      {"1__0", 0.0, "could not convert string to float: '1__0'"},
      {"_1", 0.0, "could not convert string to float: '_1'"},
      {"1_", 0.0, "could not convert string to float: '1_'"},
      {"1._5", 0.0, "could not convert string to float: '1._5'"},
      {"1_.5", 0.0, "could not convert string to float: '1_.5'"},
      {"1e_5", 0.0, "could not convert string to float: '1e_5'"},
      {"", 0.0, "could not convert string to float: ''"},
      {".", 0.0, "could not convert string to float: '.'"},
      {"e5", 0.0, "could not convert string to float: 'e5'"},
      {"1e", 0.0, "could not convert string to float: '1e'"},
      {"1e+", 0.0, "could not convert string to float: '1e+'"},
      {"0x10", 0.0, "could not convert string to float: '0x10'"},
      {"1,5", 0.0, "could not convert string to float: '1,5'"},
      {"- 1", 0.0, "could not convert string to float: '- 1'"},
      {"++1", 0.0, "could not convert string to float: '++1'"},
      {"1.5.2", 0.0, "could not convert string to float: '1.5.2'"},
  };
  for (const Case& c : cases) {
    if (c.error.empty()) {
      // same_double is needed for the "nan" rows and to see that "-0" keeps its sign.
      EXPECT_TRUE(same_double(to_float(std::string_view(c.text)), c.value)) << c.text;
      EXPECT_TRUE(same_double(to_float(Json(c.text)), c.value)) << c.text;
    } else {
      EXPECT_TRUE(raises<ValueError>([&] { to_float(std::string_view(c.text)); }, c.error)) << c.text;
      EXPECT_TRUE(raises<ValueError>([&] { to_float(Json(c.text)); }, c.error)) << c.text;
    }
  }
}

// 18446744073709551615 is 2^64 - 1, which a double cannot hold; the nearest one is 2^64, printed
// as 1.8446744073709552e19.
TEST(ToFloat, NumbersBooleansAndOtherKinds) {
  const std::vector<std::pair<Json, double>> cases = {
      {3, 3.0},     {-3, -3.0}, {18446744073709551615u, 1.8446744073709552e19}, {true, 1.0}, {false, 0.0},
      {-0.0, -0.0}, {2.5, 2.5},
  };
  for (const auto& [value, expected] : cases) EXPECT_TRUE(same_double(to_float(value), expected)) << value.dump();
  const std::string not_a_number = "float() argument must be a string or a real number, not ";
  EXPECT_TRUE(raises<TypeError>([] { to_float(Json(nullptr)); }, not_a_number + "'NoneType'"));
  EXPECT_TRUE(raises<TypeError>([] { to_float(Json::array()); }, not_a_number + "'list'"));
  EXPECT_TRUE(raises<TypeError>([] { to_float(Json::object()); }, not_a_number + "'dict'"));
}

// Ties go to the even neighbour: 0.5 to 0, 1.5 and 2.5 both to 2. Adding 0.5 and taking the floor
// would fail even away from ties, since 0.49999999999999994 + 0.5 rounds up to 1.0. Results of
// zero must be positive, also for -0.5 and -0.0.
TEST(Rounding, HalvesGoToTheEvenInteger) {
  const std::vector<std::pair<double, double>> cases = {
      {0.5, 0.0},
      {1.5, 2.0},
      {2.5, 2.0},
      {3.5, 4.0},
      {-0.5, 0.0},
      {-1.5, -2.0},
      {-2.5, -2.0},
      {0.49999999999999994, 0.0},
      {2.4999999999999996, 2.0},
      {4503599627370497.0, 4503599627370497.0},
      {-0.0, 0.0},
      {1e+300, 1e+300},
      {7.0, 7.0},
  };
  for (const auto& [value, expected] : cases) EXPECT_TRUE(same_double(round_half_even(value), expected)) << value;
}

TEST(Rounding, ToDecimalDigitsOfTheExactBinaryValue) {
  struct Case {
    double value;
    int ndigits;
    double expected;
    std::string error;
  };
  // Negative digit counts round left of the point: 1250 at -2 is 12.5 hundreds and gives 1200,
  // 1350 is 13.5 hundreds and gives 1400. Extreme counts must not overflow on the way: 400 digits
  // leave 12.3456 unchanged, and -400 turns 12.3 into zero.
  const std::vector<Case> cases = {
      {2.675, 2, 2.67, ""},
      {0.125, 2, 0.12, ""},
      {0.375, 2, 0.38, ""},
      {1.005, 2, 1.0, ""},
      {2.5, 0, 2.0, ""},
      {-2.5, 0, -2.0, ""},
      {0.5, 0, 0.0, ""},
      {1.5, 0, 2.0, ""},
      {-0.001, 2, -0.0, ""},
      {0.001, 2, 0.0, ""},
      {152162.6505332089, 3, 152162.651, ""},
      {0.30000000000000004, 15, 0.3, ""},
      {1234.5, -1, 1230.0, ""},
      {1250.0, -2, 1200.0, ""},
      {1350.0, -2, 1400.0, ""},
      {-1250.0, -2, -1200.0, ""},
      {5e-324, 2, 0.0, ""},
      {1.7976931348623157e+308, 2, 1.7976931348623157e+308, ""},
      {12.3456, 400, 12.3456, ""},
      {12.3, -400, 0.0, ""},
      {-12.3, -400, -0.0, ""},
      {kNaN, 2, kNaN, ""},
      {kInf, 1, kInf, ""},
      {123.456, 1, 123.5, ""},
      {1e+16, -16, 1e+16, ""},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(same_double(round_to(c.value, c.ndigits), c.expected)) << c.value << ", " << c.ndigits;
  }
  // To the nearest multiple of 1e308 this is 2e308, above the largest double, so it raises instead
  // of returning infinity.
  EXPECT_TRUE(
      raises<OverflowError>([] { round_to(1.7976931348623157e308, -308); }, "rounded value too large to represent"));
}

// C++ division truncates, giving -7 / 2 = -3 with remainder -1; here the quotient is -4 and the
// remainder 1. The rows keep a = b * div + mod, as in 2 * -4 + 1 = -7, and a nonzero remainder has
// the sign of the divisor.
TEST(FloorDivision, IntegersRoundTowardsMinusInfinity) {
  struct Case {
    std::int64_t a, b, div, mod;
    std::string div_error, mod_error;
  };
  const std::vector<Case> cases = {
      {7, 2, 3, 1, "", ""},
      {-7, 2, -4, 1, "", ""},
      {7, -2, -4, -1, "", ""},
      {-7, -2, 3, -1, "", ""},
      {0, -3, 0, 0, "", ""},
      {6, 3, 2, 0, "", ""},
      {-6, 3, -2, 0, "", ""},
      {-6, -4, 1, -2, "", ""},
      {9223372036854775807, -1, -9223372036854775807, 0, "", ""},
      {-9223372036854775807, 10, -922337203685477581, 3, "", ""},
      {1, 0, 0, 0, "integer division or modulo by zero", "integer modulo by zero"},
  };
  for (const Case& c : cases) {
    // div_error alone selects the branch for both functions, so a row must fill in both error
    // texts or neither.
    if (c.div_error.empty()) {
      EXPECT_EQ(floor_div(c.a, c.b), c.div) << c.a << " // " << c.b;
      EXPECT_EQ(floor_mod(c.a, c.b), c.mod) << c.a << " % " << c.b;
    } else {
      EXPECT_TRUE(raises<ZeroDivisionError>([&] { floor_div(c.a, c.b); }, c.div_error));
      EXPECT_TRUE(raises<ZeroDivisionError>([&] { floor_mod(c.a, c.b); }, c.mod_error));
    }
  }
  // The one quotient that 64 bits cannot hold.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The quotient would be 2^63, one above the largest 64-bit integer.
  EXPECT_THROW(floor_div(kMin, -1), OverflowError);
  // The remainder is 0 and fits, yet the built-in % is undefined for this pair because its
  // quotient does not fit, so floor_mod must not simply compute kMin % -1.
  EXPECT_EQ(floor_mod(kMin, -1), 0);
}

// The remainder takes the divisor's sign even when it is zero: -0.0 % 3.0 is 0.0 and 0.0 % -3.0 is
// -0.0. 1.0 // 0.1 is 9, not 10, because the stored 0.1 is slightly more than a tenth. For -1e-20
// % 1.0 the exact remainder lies just under 1 and rounds to 1.0, so a result can equal the
// divisor.
TEST(FloorDivision, FloatsWithSignedZerosAndInfinities) {
  struct Case {
    double a, b, div, mod;
    std::string div_error, mod_error;
  };
  // With an infinite divisor of the opposite sign the quotient is -1 and the remainder is that
  // infinity. An infinite dividend gives NaN for both; the minus on those NaNs is not checked, as
  // same_double ignores it.
  const std::vector<Case> cases = {
      {7.5, 2.0, 3.0, 1.5, "", ""},
      {-7.5, 2.0, -4.0, 0.5, "", ""},
      {7.5, -2.0, -4.0, -0.5, "", ""},
      {-7.5, -2.0, 3.0, -1.5, "", ""},
      {0.0, -3.0, -0.0, -0.0, "", ""},
      {-0.0, 3.0, -0.0, 0.0, "", ""},
      {1.0, 0.1, 9.0, 0.09999999999999995, "", ""},
      {-1e-20, 1.0, -1.0, 1.0, "", ""},
      {kInf, 2.0, -kNaN, -kNaN, "", ""},
      {1.0, kInf, 0.0, 1.0, "", ""},
      {-1.0, kInf, -1.0, kInf, "", ""},
      {5.0, -kInf, -1.0, -kInf, "", ""},
      {kNaN, 1.0, kNaN, kNaN, "", ""},
      {-7.0, 2.0, -4.0, 1.0, "", ""},
      {7.0, 0.5, 14.0, 0.0, "", ""},
      {1e+308, 1e-308, kInf, 3.498445546245627e-309, "", ""},
      {1.0, 0.0, 0.0, 0.0, "float floor division by zero", "float modulo"},
      {-3.0, -0.0, 0.0, 0.0, "float floor division by zero", "float modulo"},
  };
  for (const Case& c : cases) {
    if (c.div_error.empty()) {
      EXPECT_TRUE(same_double(floor_div(c.a, c.b), c.div)) << c.a << " // " << c.b;
      EXPECT_TRUE(same_double(floor_mod(c.a, c.b), c.mod)) << c.a << " % " << c.b;
    } else {
      // A divisor of -0.0 raises just like 0.0, and the messages differ from those for integers.
      EXPECT_TRUE(raises<ZeroDivisionError>([&] { floor_div(c.a, c.b); }, c.div_error));
      EXPECT_TRUE(raises<ZeroDivisionError>([&] { floor_mod(c.a, c.b); }, c.mod_error));
    }
  }
}

}  // namespace
}  // namespace karvo::core

namespace karvo::core {
namespace {

// Code holds references into the context while it adds keys (a log line, a result key):
// the referenced members must neither move nor lose their place in the order.
TEST(JsonObjects, MembersKeepTheirAddressAndOrderWhileMembersAreAdded) {
  Json ctx = Json::object();
  ctx["project"] = Json::object({{"work_dir", "/w"}});
  // The reference is taken before the object grows. Storage that relocates its members on growth
  // would leave it dangling.
  Json& project = ctx["project"];
  for (int i = 0; i < 1000; ++i) ctx["key" + std::to_string(i)] = i;
  // Writes through the old reference; the next check reads the value back by name, which shows
  // that both still mean the same member.
  project["latitude"] = 48.5;
  EXPECT_EQ(ctx["project"]["latitude"], 48.5);
  // In sorted order "key0" would come before "project", so this fails if members are kept by key
  // instead of by insertion.
  EXPECT_EQ(ctx.begin().key(), "project");
  EXPECT_EQ(repr(Json::object({{"b", 1}, {"a", 2}})), "{'b': 1, 'a': 2}");
}

}  // namespace
}  // namespace karvo::core
