/*
 * Checks the plugin's constants against the rules that code using them can rely on: distinct codes
 * and names, a complete params() table, and dates that form valid periods. The tests of the codes
 * share the list kCodes, and the tests of the dates share two helpers that turn five-number JSON
 * lists into times and day counts. Distinctness is tested by putting the values in a set, which
 * drops duplicates, and comparing sizes. The last test throws the plugin's exception and catches
 * it as the core error type.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "karvo/core/datetime.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/plugin/version.hpp"

namespace karvo::plugin {
namespace {

// A new code has to be added here as well as to params(): the two sizes are compared below, so an
// entry on one side alone fails a test.
const std::vector<std::string> kCodes = {DA,      DF,        ILL,        SE,         SEHR,   SEOCC, SECOM,
                                         SECLEAR, SECLEARHR, SECLEAROCC, SECLEARCOM, S65,    WA,    WAHR,
                                         WAOCC,   WACOM,     WRF,        WRFHR,      WRFOCC, WRFCOM, SVF};

// A list with fewer than five numbers makes at() throw, so the date tests assert the size before
// they call this.
core::DateTime to_datetime(const Json& d) {
  return core::DateTime(d.at(0).get<int>(), d.at(1).get<int>(), d.at(2).get<int>(), d.at(3).get<int>(),
                        d.at(4).get<int>());
}

// The day count that the period check of the project loading limits to 365.
std::int64_t period_days(const Json& start, const Json& end) {
  // Both the first and the last day count, hence the 1. From 1 January 00:00 to 31 December 23:00
  // of a common year the difference holds 364 whole days, which gives 365.
  return (to_datetime(end) - to_datetime(start)).days() + 1;
}

TEST(Constants, CalculationCodesAreDistinctTexts) {
  // The host's twenty codes and SVF.
  EXPECT_EQ(std::set<std::string>(kCodes.begin(), kCodes.end()).size(), 21u);
}

TEST(Constants, ParamsHoldsTitleDefaultAndAllowedValueTypesForEveryCode) {
  std::set<std::string> titles;
  for (const std::string& code : kCodes) {
    SCOPED_TRACE(code);
    // An assertion, because at() on the next line would throw for a missing code.
    ASSERT_TRUE(params().contains(code));
    const Json& entry = params().at(code);
    ASSERT_TRUE(entry.at("long_name").is_string());
    EXPECT_FALSE(entry.at("long_name").get<std::string>().empty());
    titles.insert(entry.at("long_name").get<std::string>());
    // The default has a text form for the warning and is itself allowed, so that a scale
    // section without a value type takes it without a warning.
    ASSERT_TRUE(entry.at("scale_def").is_string());
    ASSERT_TRUE(entry.at("scale_ok").is_array());
    EXPECT_FALSE(entry.at("scale_ok").empty());
    for (const Json& allowed : entry.at("scale_ok")) EXPECT_TRUE(allowed.is_string());
    const Json& ok = entry.at("scale_ok");
    EXPECT_NE(std::find(ok.begin(), ok.end(), entry.at("scale_def")), ok.end());
  }
  // Equal sizes mean that no two codes share a title.
  EXPECT_EQ(titles.size(), kCodes.size());
  // The loop found every code in the table, so equal sizes also rule out an entry for a code that
  // kCodes lacks.
  EXPECT_EQ(params().size(), kCodes.size());
}

TEST(Constants, FileNamesAreDistinct) {
  const std::set<std::string> names = {OCTREE, OCTREE_BASE, SKY_MATRIX, WEAPK};
  EXPECT_EQ(names.size(), 4u);
  for (const std::string& name : names) {
    EXPECT_FALSE(name.empty());
    // No separator and no blank: each name stays a single path component and a single word.
    EXPECT_EQ(name.find_first_of("/\\ "), std::string::npos) << name;
  }
}

TEST(Constants, DefaultTimeStepIsOneTheClearSkyCheckAccepts) {
  // Each of these steps divides an hour into equal parts.
  const std::vector<int> accepted = {5, 6, 10, 12, 15, 20, 30, 60};
  EXPECT_NE(std::find(accepted.begin(), accepted.end(), TIME_STEP_DEFAULT), accepted.end());
}

TEST(Constants, DefaultPeriodIsOneValidYear) {
  ASSERT_EQ(START_DATE_DEFAULT.size(), 5u);
  ASSERT_EQ(END_DATE_DEFAULT.size(), 5u);
  EXPECT_LT(to_datetime(START_DATE_DEFAULT), to_datetime(END_DATE_DEFAULT));
  // The default period is exactly as long as the limit allows; one more day would be refused.
  EXPECT_EQ(period_days(START_DATE_DEFAULT, END_DATE_DEFAULT), 365);
}

TEST(Constants, SeasonTableHasADashRecordAndValidPeriods) {
  ASSERT_TRUE(FIXED_PERIOD.is_array());
  std::set<std::string> ids;
  for (const Json& season : FIXED_PERIOD) {
    const std::string id = season.at("id").get<std::string>();
    SCOPED_TRACE(id);
    // The second member is false when the set already holds the id.
    EXPECT_TRUE(ids.insert(id).second) << "duplicate id";
    ASSERT_EQ(season.at("start").size(), 5u);
    ASSERT_EQ(season.at("end").size(), 5u);
    // Every season passes the order and length checks of the project loading.
    EXPECT_LE(to_datetime(season.at("start")), to_datetime(season.at("end")));
    EXPECT_LE(period_days(season.at("start"), season.at("end")), 365);
  }
  // A scale section without a season asks for "-": the whole default year.
  const auto dash =
      std::find_if(FIXED_PERIOD.begin(), FIXED_PERIOD.end(), [](const Json& s) { return s.at("id") == "-"; });
  // An assertion, because the iterator is dereferenced next.
  ASSERT_NE(dash, FIXED_PERIOD.end());
  EXPECT_EQ(dash->at("start"), START_DATE_DEFAULT);
  EXPECT_EQ(dash->at("end"), END_DATE_DEFAULT);
}

TEST(Constants, DaylightAutonomyTypesAreDistinctAndNotEmpty) {
  const std::set<std::string> types = {DAT_DA, DAT_CDA, DAT_UDI};
  EXPECT_EQ(types.size(), 3u);
  EXPECT_EQ(types.count(""), 0u);  // an absent da_type reads as the empty text
}

TEST(Constants, VersionIsOneText) {
  EXPECT_STREQ(VERSION, version);
  EXPECT_FALSE(std::string(version).empty());
}

TEST(KarvoExceptionTest, CarriesItsMessageAndBelongsToTheErrorFamily) {
  try {
    throw KarvoException("Weather file not defined.");
  } catch (const core::Error& e) {
    EXPECT_STREQ(e.what(), "Weather file not defined.");
    EXPECT_STREQ(e.kind(), "KarvoException");
    // The catch by reference keeps the thrown object's own type, so the cast back to it succeeds.
    EXPECT_NE(dynamic_cast<const KarvoException*>(&e), nullptr);
  }
}

}  // namespace
}  // namespace karvo::plugin
