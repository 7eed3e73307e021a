// The daylight-factor sky and the custom-hour sky of the illuminance pictures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "karvo/dizuruvi_davudurare/readsetup.hpp"
#include "support/readsetup_ctx.hpp"

namespace karvo::dizuruvi_davudurare {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using namespace karvo::testing;

// Covers two ways of settling the project's sky. define_df_cie_sky throws away whatever sky is
// there and writes a fixed overcast one, while check_custom_hour_sky keeps the given values, stops
// at the first fault and writes only solar_time, as a boolean. Date elements are read as
// secure_int reads them, so a text that is no whole number counts as 0 and then fails the range
// test. The builders sunny and sunny_with start from one valid sky, so a case differs from it only
// in what it is about.
TEST(DefineDfCieSky, ReplacesTheProjectSky) {
  TempDir dir;
  auto ctx = readsetup_ctx(
      dir, "DF", {{"project", {{"sky", {{"date", {2017, 3, 1, 9, 0}}, {"sky_type", "clear"}, {"solar_time", true}}}}}});
  define_df_cie_sky(ctx);
  const Json& sky = ctx["project"]["sky"];
  // Comparing the dumped text pins the order of the keys and the null as well as the values, and
  // shows that nothing of the former sky is left.
  EXPECT_EQ(sky.dump(), R"({"date":[2017,6,21,12,0],"sky_type":"overcast","direct_horizontal_illuminance":null,)"
                        R"("diffuse_horizontal_illuminance":10000,"solar_time":false})");
  EXPECT_THAT(log_lines(ctx), ElementsAre("Dizuruvi Factor calculated for CIE overcast sky."));
}

// Numbers are cut toward zero, so -7.9 gives -7 and not -8. Texts must hold a whole number, with
// blanks around it allowed: " 12 " gives 12, but "12.0" gives 0 and not 12. A 0 can therefore mean
// an unreadable text, and callers have to catch it by a range test.
TEST(SecureInt, TolerantIntegerReading) {
  const std::pair<Json, std::int64_t> cases[] = {
      {7, 7},    {7.9, 7},   {-7.9, -7},  {true, 1},  {false, 0},  {" 12 ", 12},
      {"06", 6}, {"-3", -3}, {"12.0", 0}, {"6.5", 0}, {"word", 0}, {"", 0},
  };
  for (const auto& [x, expected] : cases) EXPECT_EQ(secure_int(x), expected) << x.dump();
  // Null, lists and objects have no such fallback to 0; they raise.
  for (const Json& x : {Json(), Json::array({1}), Json::object()})
    EXPECT_THAT(raised([&] { secure_int(x); }), StartsWith("TypeError: ")) << x.dump();
}

// The smallest sky that passes: a date and a sky type, with solar_time and both illuminances left
// out.
Json sunny(const Json& date = {2017, 6, 21, 12, 0}) { return {{"date", date}, {"sky_type", "sunny"}}; }

Json sunny_with(const char* key, const Json& value) {
  Json sky = sunny();
  sky[key] = value;
  return sky;
}

struct SkyCase {
  const char* name;
  Json sky;  // discarded: no sky entry
  std::string error;
};

// The order is: sky section, date, month, day, hour, minute, sky type, direct and then diffuse
// illuminance. Elements are read only when their turn comes: [2017, 13] is refused for its month
// before the missing day matters, whereas [2017, 6] passes the month and ends in an IndexError.
TEST(CheckCustomHourSky, FaultsInTheOrderOfTheTests) {
  const Json none = Json(Json::value_t::discarded);
  Json no_date = sunny();
  no_date.erase("date");
  Json no_type = sunny();
  no_type.erase("sky_type");
  // Both illuminances are wrong, so the message shows which one is tested first.
  Json two_bad = sunny_with("direct_horizontal_illuminance", "bright");
  two_bad["diffuse_horizontal_illuminance"] = "dim";

  const SkyCase cases[] = {
      {"no sky", none, "KarvoException: No \"sky\" section defined in project file"},
      {"sky null", nullptr, "KarvoException: No \"sky\" section defined in project file"},
      {"sky a list", Json::array({1}), "KarvoException: No \"sky\" section defined in project file"},
      {"no date", no_date, "KeyError: date"},
      {"month 0", sunny({2017, 0, 1, 12, 0}), "KarvoException: Wrong date for sky definition: [2017, 0, 1, 12, 0]"},
      {"month 13, short list", sunny({2017, 13}), "KarvoException: Wrong date for sky definition: [2017, 13]"},
      {"too short for the day", sunny({2017, 6}), "IndexError: list index out of range"},
      {"day 32", sunny({2017, 6, 32, 12, 0}), "KarvoException: Wrong date for sky definition: [2017, 6, 32, 12, 0]"},
      {"hour 24", sunny({2017, 6, 21, 24, 0}), "KarvoException: Wrong date for sky definition: [2017, 6, 21, 24, 0]"},
      {"minute 60", sunny({2017, 6, 21, 12, 60}),
       "KarvoException: Wrong date for sky definition: [2017, 6, 21, 12, 60]"},
      {"month text 6.5 reads 0", sunny({"2017", "6.5", "21", "12", "00"}),
       "KarvoException: Wrong date for sky definition: [2017, 0, 21, 12, 0]"},
      {"no sky type", no_type, "KarvoException: Sky type not defined or not supported"},
      {"sky type in capitals", sunny_with("sky_type", "Overcast"),
       "KarvoException: Sky type not defined or not supported"},
      {"direct illuminance a word", sunny_with("direct_horizontal_illuminance", "bright"),
       "KarvoException: Wrong direct_horizontal_illuminance value for sky definition"},
      {"diffuse illuminance a word", sunny_with("diffuse_horizontal_illuminance", "dim"),
       "KarvoException: Wrong diffuse_horizontal_illuminance value for sky definition"},
      {"diffuse illuminance a list", sunny_with("diffuse_horizontal_illuminance", {1}),
       "KarvoException: Wrong diffuse_horizontal_illuminance value for sky definition"},
      {"two bad illuminances: the direct one", two_bad,
       "KarvoException: Wrong direct_horizontal_illuminance value for sky definition"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Json project = Json::object();
    // A discarded value means the key is not set at all, a different input from the row where sky
    // is null.
    if (!c.sky.is_discarded()) project["sky"] = c.sky;
    auto ctx = readsetup_ctx(dir, "ILL", {{"project", project}});
    EXPECT_EQ(raised([&] { check_custom_hour_sky(ctx); }), c.error);
    // Faults found before the illuminances must leave the sky untouched, and texts in the date
    // stay texts even where the message shows the numbers read from them. Illuminance faults are
    // left out because solar_time has been written by then.
    if (c.sky.is_object() && c.error.find("illuminance") == std::string::npos) {
      EXPECT_EQ(ctx["project"]["sky"], c.sky);
    }
  }
}

// A null element raises the TypeError of the integer reading, not the message about a wrong date.
// A text in place of the whole list does get that message.
TEST(CheckCustomHourSky, DateElementWithoutIntegerReading) {
  TempDir dir;
  auto ctx = readsetup_ctx(dir, "ILL", {{"project", {{"sky", sunny({2017, nullptr, 21, 12, 0})}}}});
  EXPECT_THAT(raised([&] { check_custom_hour_sky(ctx); }), StartsWith("TypeError: "));
  auto text = readsetup_ctx(dir, "ILL", {{"project", {{"sky", sunny("2017-06-21")}}}});
  EXPECT_THAT(raised([&] { check_custom_hour_sky(text); }),
              StartsWith("KarvoException: Wrong date for sky definition"));
}

TEST(CheckCustomHourSky, ValidSkiesKeepTheirValues) {
  struct Case {
    const char* name;
    Json sky;
    Json solar_time;
  };
  // solar_time follows truthiness, not meaning: the text "no" is not empty and so becomes true,
  // while 0 becomes false. An illuminance of null or an empty text counts as not given, and a text
  // such as " 1.2e4 " is accepted as a number but stored unchanged. The day is not compared with
  // the length of the month.
  const Case cases[] = {
      {"minimal", sunny(), false},
      {"february 31 is not tested", sunny({2017, 2, 31, 12, 0}), false},
      {"last minute of the year", sunny({2017, 12, 31, 23, 59}), false},
      {"texts stay texts", sunny({"2017", "06", "21", "12", "00"}), false},
      {"elements after the fifth ignored", sunny({2017, 6, 21, 12, 0, 99}), false},
      {"solar time a text", sunny_with("solar_time", "no"), true},
      {"solar time 0", sunny_with("solar_time", 0), false},
      {"solar time 1", sunny_with("solar_time", 1), true},
      {"illuminance 0", sunny_with("diffuse_horizontal_illuminance", 0), false},
      {"illuminance null", sunny_with("diffuse_horizontal_illuminance", nullptr), false},
      {"illuminance empty text", sunny_with("diffuse_horizontal_illuminance", ""), false},
      {"illuminance a number text", sunny_with("diffuse_horizontal_illuminance", " 1.2e4 "), false},
      {"illuminance a number", sunny_with("direct_horizontal_illuminance", 80000.5), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto ctx = readsetup_ctx(dir, "ILL", {{"project", {{"sky", c.sky}}}});
    check_custom_hour_sky(ctx);
    Json expected = c.sky;
    // Added to skies that had no such entry too, since the check always leaves a boolean behind.
    expected["solar_time"] = c.solar_time;
    EXPECT_EQ(ctx["project"]["sky"], expected);
    // Running the check on its own result must change nothing: a boolean solar_time stays as it
    // is.
    check_custom_hour_sky(ctx);
    EXPECT_EQ(ctx["project"]["sky"], expected);
  }
  // These six spellings are accepted; the match is case-sensitive, as the fault row with
  // "Overcast" shows.
  for (const char* type : {"clear", "overcast", "sunny", "cloudy", "intermediate", "uniform"}) {
    TempDir dir;
    auto ctx = readsetup_ctx(dir, "ILL", {{"project", {{"sky", sunny_with("sky_type", type)}}}});
    EXPECT_EQ(raised([&] { check_custom_hour_sky(ctx); }), "") << type;
  }
}

// Fixes the order of writing: "yes" has already become true when the diffuse value "dim" is
// refused, and the refused text stays in the section.
TEST(CheckCustomHourSky, IlluminanceFaultComesAfterSolarTime) {
  TempDir dir;
  Json sky = sunny_with("diffuse_horizontal_illuminance", "dim");
  sky["solar_time"] = "yes";
  auto ctx = readsetup_ctx(dir, "ILL", {{"project", {{"sky", sky}}}});
  EXPECT_NE(raised([&] { check_custom_hour_sky(ctx); }), "");
  EXPECT_EQ(ctx["project"]["sky"]["solar_time"], true);
  EXPECT_EQ(ctx["project"]["sky"]["diffuse_horizontal_illuminance"], "dim");
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
