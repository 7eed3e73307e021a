// The calculation section: annual thresholds and switches, Radiance parameters, occupancy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "karvo/dizuruvi_davudurare/readsetup.hpp"
#include "karvo/plugin/constants.hpp"
#include "support/readsetup_ctx.hpp"

namespace karvo::dizuruvi_davudurare {
namespace {

using ::testing::StartsWith;
using namespace karvo::testing;

// These texts are compared as whole strings, so a changed space or a reordered option in the
// defaults makes the tests fail.
constexpr const char* DA_PARAMETERS = "-ab 10 -ad 65536 -lw 1.52e-5";
constexpr const char* DF_PARAMETERS = "-ab 5 -av 0 0 0 -ad 1024 -as 512 -aa 0.1 -lw 2e-3";

// A context holding `calculation` when it is not discarded.
utils::Ctx with_calculation(const TempDir& dir, const char* code, const Json& calculation, const Json& pref = nullptr) {
  Json extra = Json::object();
  // A discarded value leaves the key out, while a null value is stored as a present null. The two
  // cases must stay distinct because the checks are tried on both.
  if (!calculation.is_discarded()) extra["calculation"] = calculation;
  if (!pref.is_null()) extra["pref"] = pref;
  return readsetup_ctx(dir, code, extra);
}

// Marks an entry that shall not exist at all. Null cannot play this part, since null is itself one
// of the inputs and one of the expected results.
const Json NO_SECTION = Json(Json::value_t::discarded);

TEST(CalculationSection, MissingSectionStopsEachCheck) {
  struct Case {
    const char* code;
    void (*check)(utils::Ctx&);
    // Compared exactly: the DA text ends with a full stop, the other two do not.
    const char* error;
  };
  const Case checks[] = {
      {"DA", check_da_section, "KarvoException: No 'calculation' section defined."},
      {"DF", check_df_parameters, "KarvoException: No 'calculation' section defined"},
      {"ILL", check_ill_parameters, "KarvoException: No 'calculation' section defined"},
  };
  for (const auto& c : checks) {
    // Key absent, null, a list and a text: whatever is not an object must be refused like a
    // missing section.
    for (const Json& section : {NO_SECTION, Json(), Json::array({1}), Json("calc")}) {
      SCOPED_TRACE(std::string(c.code) + " " + section.dump());
      TempDir dir;
      auto ctx = with_calculation(dir, c.code, section);
      EXPECT_EQ(raised([&] { c.check(ctx); }), c.error);
      // A refused section must be neither created nor repaired. The content is compared only where
      // a section was put in.
      EXPECT_EQ(ctx.contains("calculation"), !section.is_discarded());
      if (!section.is_discarded()) {
        EXPECT_EQ(ctx["calculation"], section);
      }
    }
  }
}

// An empty object counts as a defined section. Whole objects are compared, so an entry added
// beyond the defaults fails too; without da_type, for instance, no threshold keys may appear.
TEST(CalculationSection, EmptySectionIsCompleted) {
  TempDir dir;
  auto da = with_calculation(dir, "DA", Json::object());
  check_da_section(da);
  EXPECT_EQ(da["calculation"], Json({{"diffuse", true}, {"direct", true}, {"parameters", DA_PARAMETERS}}));

  auto df = with_calculation(dir, "DF", Json::object());
  check_df_parameters(df);
  EXPECT_EQ(df["calculation"], Json({{"parameters", DF_PARAMETERS}}));

  auto ill = with_calculation(dir, "ILL", Json::object());
  check_ill_parameters(ill);
  EXPECT_EQ(ill["calculation"], Json({{"parameters", "-w -ab 0"}}));
}

// Defaults depend on whether the key exists, not on its value: an empty text, false and null all
// survive, and so does exclude_distance, for which the checks have no default here.
TEST(CalculationSection, PresentEntriesKeepTheirValue) {
  const Json given = {{"parameters", ""}, {"diffuse", false}, {"direct", nullptr}, {"exclude_distance", 0.5}};
  TempDir dir;
  for (auto check : {check_da_section, check_df_parameters, check_ill_parameters}) {
    auto ctx = with_calculation(dir, "DA", given);
    check(ctx);
    EXPECT_EQ(ctx["calculation"], given);
    // Guards against a check that alters a section it has already completed.
    check(ctx);  // again on its own result
    EXPECT_EQ(ctx["calculation"], given);
  }
}

// An expected null means that the key is present and holds null, unlike a discarded value.
struct ThresholdCase {
  const char* name;
  Json da_type;
  Json calculation;  // without da_type
  Json pref;
  Json low, high;  // discarded: absent afterwards
};

// DAT_DA turns the low threshold into an integer and sets the high one to null, so 3000 is lost.
// DAT_CDA converts both, cutting decimals: 2999.7 gives 2999. DAT_UDI ignores the project's own 50
// and 5000 and takes the preferences unconverted, or 100 and 2500 without them. With another type,
// or none, the entries stay untouched. In a conversion null and empty text give 0, true gives 1,
// and " 0250 " gives 250.
TEST(CheckDaSection, ThresholdsByAutonomyType) {
  const Json absent = NO_SECTION;
  const ThresholdCase cases[] = {
      {"one threshold", plugin::DAT_DA, {{"illum_low", 300}, {"illum_high", 3000}}, nullptr, 300, nullptr},
      {"one threshold, null", plugin::DAT_DA, {{"illum_low", nullptr}}, nullptr, 0, nullptr},
      {"one threshold, zero", plugin::DAT_DA, {{"illum_low", 0}}, nullptr, 0, nullptr},
      {"one threshold, empty text", plugin::DAT_DA, {{"illum_low", ""}}, nullptr, 0, nullptr},
      {"one threshold, decimal", plugin::DAT_DA, {{"illum_low", -0.5}}, nullptr, 0, nullptr},
      {"one threshold, true", plugin::DAT_DA, {{"illum_low", true}}, nullptr, 1, nullptr},
      {"one threshold, leading zero", plugin::DAT_DA, {{"illum_low", " 0250 "}}, nullptr, 250, nullptr},
      {"two thresholds", plugin::DAT_CDA, {{"illum_low", "250"}, {"illum_high", 2999.7}}, nullptr, 250, 2999},
      {"two thresholds, decimal low",
       plugin::DAT_CDA,
       {{"illum_low", 250.9}, {"illum_high", 3000}},
       nullptr,
       250,
       3000},
      {"preference thresholds, defaults",
       plugin::DAT_UDI,
       {{"illum_low", 50}, {"illum_high", 5000}},
       nullptr,
       100,
       2500},
      {"preference thresholds, absent in project", plugin::DAT_UDI, Json::object(), nullptr, 100, 2500},
      {"preference thresholds, as stored",
       plugin::DAT_UDI,
       {{"illum_low", 50}},
       {{"udi_low_th", "150"}, {"udi_high_th", 2000.5}},
       "150",
       2000.5},
      {"other type keeps texts", "no such type", {{"illum_low", "x"}, {"illum_high", "y"}}, nullptr, "x", "y"},
      {"other type keeps absence", "no such type", Json::object(), nullptr, absent, absent},
      {"absent type", absent, {{"illum_low", "x"}}, nullptr, "x", absent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Json calculation = c.calculation;
    // With a discarded type the key is left out, which is the "absent type" case.
    if (!c.da_type.is_discarded()) calculation["da_type"] = c.da_type;
    auto ctx = with_calculation(dir, "DA", calculation, c.pref);
    check_da_section(ctx);
    const Json& out = ctx["calculation"];
    for (const auto& [key, expected] : {std::pair{"illum_low", c.low}, std::pair{"illum_high", c.high}}) {
      SCOPED_TRACE(key);
      if (expected.is_discarded()) {
        EXPECT_FALSE(out.contains(key));
      } else {
        // Has to come before the lookup: indexing a const Json object with a missing key is
        // undefined. A failure here ends the whole test, not just this case.
        ASSERT_TRUE(out.contains(key));
        EXPECT_EQ(out[key], expected);
        // Json compares numbers by value, so 250 equals 250.0. The type check is what proves that
        // a threshold became an integer, or that a preference stayed a text or a decimal.
        EXPECT_EQ(out[key].type(), expected.type());
      }
    }
    // The parameters are filled in for every type, so no threshold branch may return early.
    EXPECT_EQ(out["parameters"], DA_PARAMETERS);
  }
}

// A decimal number such as 250.9 is cut to 250, but the text "250.5" is an error, as with Python's
// int(). The error must carry the exact message.
TEST(CheckDaSection, UnreadableThresholdStopsWhereItArises) {
  struct Case {
    const char* name;
    Json calculation;
    std::string error;
    // The low threshold is converted and stored before the high one is read. If the high one then
    // fails, "250" has already become the number 250; if the low one fails itself, it keeps its
    // old text.
    Json low_after;
  };
  const Case cases[] = {
      {"one threshold absent", {{"da_type", plugin::DAT_DA}}, "KeyError: illum_low", NO_SECTION},
      {"upper threshold absent", {{"da_type", plugin::DAT_CDA}, {"illum_low", "250"}}, "KeyError: illum_high", 250},
      {"upper threshold a word",
       {{"da_type", plugin::DAT_CDA}, {"illum_low", "250"}, {"illum_high", "lots"}},
       "ValueError: invalid literal for int() with base 10: 'lots'",
       250},
      {"threshold with a decimal point",
       {{"da_type", plugin::DAT_DA}, {"illum_low", "250.5"}},
       "ValueError: invalid literal for int() with base 10: '250.5'",
       "250.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto ctx = with_calculation(dir, "DA", c.calculation);
    EXPECT_EQ(raised([&] { check_da_section(ctx); }), c.error);
    const Json& out = ctx["calculation"];
    if (c.low_after.is_discarded()) {
      EXPECT_FALSE(out.contains("illum_low"));
    } else {
      EXPECT_EQ(out["illum_low"], c.low_after);
    }
    // Parameters and switches are completed after the thresholds, so a threshold error must leave
    // them absent.
    EXPECT_FALSE(out.contains("parameters"));
    EXPECT_FALSE(out.contains("diffuse"));
  }
  TempDir dir;
  // A list cannot be converted at all, which gives a TypeError instead of a ValueError. Only the
  // start of the message is fixed here.
  auto list = with_calculation(dir, "DA", {{"da_type", plugin::DAT_DA}, {"illum_low", {1}}});
  EXPECT_THAT(raised([&] { check_da_section(list); }), StartsWith("TypeError: "));
}

// A profile whose seven days run from 0 to 23 in every month.
Json full_profile() {
  Json profile = Json::object();
  for (int i = 1; i <= 7; ++i) profile["day_" + std::to_string(i)] = {{"start_hour", 0}, {"end_hour", 23}};
  profile["months"] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  return profile;
}

// An empty error text means that the check must pass; a discarded occupancy leaves the key out.
struct OccupancyCase {
  const char* name;
  Json occupancy;
  std::string error;
};

// The path has two forms. To remove an entry, pass a plain top-level key such as "day_5"; to set
// one, pass a JSON pointer such as "/day_4/end_hour". A leading slash when erasing would match no
// key, and the profile would stay complete.
Json profile_with(const std::string& pointer, const Json& value) {
  Json profile = full_profile();
  if (value.is_discarded())
    profile.erase(pointer);
  else
    profile[Json::json_pointer(pointer)] = value;
  return {{"profile", profile}};
}

TEST(CheckOccupancy, EachFaultWithItsMessage) {
  const Json erase = NO_SECTION;
  // The months are moved out of the profile to its parent, where the check must not find them.
  Json months_beside = {{"profile", full_profile()}, {"months", {1, 2}}};
  months_beside["profile"].erase("months");
  // With days 5, 6 and 7 gone, only the first gap is reported: "missing day 5".
  Json three_days_missing = profile_with("day_5", erase);
  three_days_missing["profile"].erase("day_6");
  three_days_missing["profile"].erase("day_7");
  // Two faults at once: the expected message names the hour, which shows that days are examined
  // before months.
  Json bad_day_and_months = profile_with("/day_2/end_hour", 24);
  bad_day_and_months["profile"]["months"] = {0};

  // Hours must be integers from 0 to 23 with start not after end; 8.0, a text and null are
  // refused, but false and true pass as 0 and 1. Months are only compared with the range 1 to 12,
  // so 6.5 passes, false fails as 0, and a text raises a TypeError. An empty month list and
  // repeated months are accepted.
  const OccupancyCase cases[] = {
      {"valid profile", {{"profile", full_profile()}}, ""},
      {"occupancy absent", NO_SECTION, "KarvoException: No 'occupancy' section defined."},
      {"occupancy null", nullptr, "KarvoException: No 'occupancy' section defined."},
      {"occupancy a list", Json::array({1}), "KarvoException: No 'occupancy' section defined."},
      {"profile absent", Json::object(), "KarvoException: Occupancy: profile section not defined."},
      {"profile a list", {{"profile", {1}}}, "KarvoException: Occupancy: profile section not defined."},
      {"day 5 missing", profile_with("day_5", erase), "KarvoException: Occupancy: missing day 5"},
      {"days 5 to 7 missing", three_days_missing, "KarvoException: Occupancy: missing day 5"},
      {"day 3 a list", profile_with("/day_3", {0, 23}), "KarvoException: Occupancy: missing day 3"},
      {"equal hours", profile_with("/day_1", {{"start_hour", 8}, {"end_hour", 8}}), ""},
      {"start after end", profile_with("/day_1", {{"start_hour", 9}, {"end_hour", 8}}),
       "KarvoException: Occupancy: start_hour > end_hour"},
      {"end hour 24", profile_with("/day_4/end_hour", 24), "KarvoException: Occupancy: end hour value not valid."},
      {"end hour absent", profile_with("/day_4", {{"start_hour", 1}}),
       "KarvoException: Occupancy: end hour value not valid."},
      {"start hour -1", profile_with("/day_7/start_hour", -1),
       "KarvoException: Occupancy: start hour value not valid."},
      {"start hour 8.0", profile_with("/day_1/start_hour", 8.0),
       "KarvoException: Occupancy: start hour value not valid."},
      {"start hour a text", profile_with("/day_1/start_hour", "8"),
       "KarvoException: Occupancy: start hour value not valid."},
      {"start hour null", profile_with("/day_1/start_hour", nullptr),
       "KarvoException: Occupancy: start hour value not valid."},
      {"booleans count as 0 and 1", profile_with("/day_1", {{"start_hour", false}, {"end_hour", true}}), ""},
      {"months beside the profile", months_beside, "KarvoException: Occupancy: profile for months not defined."},
      {"months a number", profile_with("/months", 6), "KarvoException: Occupancy: profile for months not defined."},
      {"months empty", profile_with("/months", Json::array()), ""},
      {"month 0", profile_with("/months", {1, 0}), "KarvoException: Occupancy: wrong month"},
      {"month 13", profile_with("/months", {13}), "KarvoException: Occupancy: wrong month"},
      {"month 6.5", profile_with("/months", {6.5}), ""},
      {"month false", profile_with("/months", {false}), "KarvoException: Occupancy: wrong month"},
      {"repeated months", profile_with("/months", {6, 6, 1}), ""},
      {"month a text", profile_with("/months", {"6"}),
       "TypeError: '<=' not supported between instances of 'int' and 'str'"},
      {"bad day before bad months", bad_day_and_months, "KarvoException: Occupancy: end hour value not valid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Json calculation = Json::object();
    if (!c.occupancy.is_discarded()) calculation["occupancy"] = c.occupancy;
    auto ctx = with_calculation(dir, "DA", calculation);
    // The check only reads: the entire context must be the same afterwards, whether it passed or
    // raised.
    const Json before = ctx.data();
    EXPECT_EQ(raised([&] { check_occupancy(ctx); }), c.error);
    EXPECT_EQ(ctx.data(), before);
  }
}

// Unlike the other checks, this one expects the section to exist and fails with a plain KeyError.
// A caller that wants the readable message has to test the section first.
TEST(CheckOccupancy, ContextWithoutCalculation) {
  TempDir dir;
  auto ctx = with_calculation(dir, "DA", NO_SECTION);
  EXPECT_EQ(raised([&] { check_occupancy(ctx); }), "KeyError: calculation");
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
