// Single-value checks: weather file, ground albedo, palette type, time step, value type.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "karvo/dizuruvi_davudurare/readsetup.hpp"
#include "karvo/plugin/constants.hpp"
#include "support/readsetup_ctx.hpp"

namespace karvo::dizuruvi_davudurare {
namespace {

using ::testing::ElementsAre;
using namespace karvo::testing;

// Runs the check functions one at a time on a context built from a small JSON section, then reads
// the same context back. The checks work in place, so the result is the value left under the
// section's key, in some tests together with the log. Errors are read through raised, which gives
// type and message as text, or an empty text when nothing is thrown. Absent and null values get
// rows of their own because some checks treat them differently.
TEST(CheckWeatherFile, NeedsANameButNoFile) {
  struct Case {
    bool present;
    Json value;
    std::string error;
  };
  const Case cases[] = {
      {false, nullptr, "KarvoException: Weather file not defined."},
      {true, nullptr, "KarvoException: Weather file not defined."},
      {true, "", "KarvoException: Weather file not defined."},
      {true, "/no/such/file.epw", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    TempDir dir;
    Json project = Json::object();
    if (c.present) project["weather_file"] = c.value;
    auto ctx = readsetup_ctx(dir, "SE", {{"project", project}});
    EXPECT_EQ(raised([&] { check_weather_file(ctx); }), c.error);
    EXPECT_EQ(ctx["project"], project);
  }
}

TEST(CheckGroundAlbedo, AcceptedValueOrPreferenceDefault) {
  struct Case {
    bool present;
    Json given;
    Json written;  // without a preference
  };
  // The range is open at both ends: 0.999 stays, while 0 and 1 take the default. Text is
  // converted, with spaces and an exponent allowed, so " 3.5e-1 " is stored as the number 0.35.
  const Case cases[] = {
      {true, 0.35, 0.35}, {true, "0.35", 0.35}, {true, " 3.5e-1 ", 0.35}, {true, 0.999, 0.999},
      {true, 0, 0.2},     {true, 1, 0.2},       {true, -0.2, 0.2},        {true, 1.5, 0.2},
      {true, "abc", 0.2}, {true, nullptr, 0.2}, {false, nullptr, 0.2},    {true, true, 0.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.dump());
    for (const Json& pref : {Json(), Json(2), Json(0.3)}) {
      TempDir dir;
      Json project = Json::object();
      if (c.present) project["ground_albedo"] = c.given;
      Json extra = {{"project", project}};
      if (!pref.is_null()) extra["pref"] = {{"default_ground_albedo", pref}};
      auto ctx = readsetup_ctx(dir, "DF", extra);
      check_ground_albedo(ctx);
      // 0.2 marks the rows that fall back, which works because no accepted row is written as 0.2.
      // With the preference 0.3, the row for 1.5 expects 0.3 and the row for 0.35 still 0.35. The
      // preference 2 is expected as it is, without the range test.
      const Json expected = c.written == 0.2 && !pref.is_null() ? pref : c.written;
      EXPECT_EQ(ctx["project"]["ground_albedo"], expected);
      // JSON numbers compare equal across integer and float, so only the type shows that the
      // preference 2 has not become 2.0.
      EXPECT_EQ(ctx["project"]["ground_albedo"].type(), expected.type());
      EXPECT_TRUE(log_lines(ctx).empty());
    }
  }
}

TEST(CheckGroundAlbedo, ValueWithoutConversionFails) {
  // Null and "abc" take the default, but an array or an object raises an error and stays in place.
  for (const Json& given : {Json::array({0.3}), Json{{"a", 1}}}) {
    TempDir dir;
    auto ctx = readsetup_ctx(dir, "DF", {{"project", {{"ground_albedo", given}}}});
    EXPECT_THAT(raised([&] { check_ground_albedo(ctx); }), ::testing::StartsWith("TypeError: "));
    EXPECT_EQ(ctx["project"]["ground_albedo"], given);
  }
}

TEST(CheckPaletteType, DefaultsOnlyWhenAbsent) {
  const std::pair<Json, Json> cases[] = {{Json::object(), "auto"},
                                         {{{"palette_type", ""}}, ""},
                                         {{{"palette_type", nullptr}}, nullptr},
                                         {{{"palette_type", "gray"}}, "gray"}};
  for (const auto& [palette, written] : cases) {
    TempDir dir;
    auto ctx = readsetup_ctx(dir, "SE", {{"palette", palette}});
    check_palette_type(ctx);
    EXPECT_EQ(ctx["palette"]["palette_type"], written);
  }
}

TEST(CheckTimeStep, ClearSkyCodesKeepTheAllowedSteps) {
  const Json deflt = plugin::TIME_STEP_DEFAULT;
  struct Case {
    bool present;
    Json given, written;
  };
  // A fraction is cut off, so 15.9 is expected as 15. Dividing 60 is not enough to be allowed: 4
  // takes the default, as do 0, -15 and 120.
  const Case cases[] = {
      {true, 15, 15},   {true, "15", 15},   {true, 15.9, 15},   {true, 5, 5},
      {true, 6, 6},     {true, 10, 10},     {true, 12, 12},     {true, 20, 20},
      {true, 30, 30},   {true, 60, 60},     {true, 7, deflt},   {true, 0, deflt},
      {true, 4, deflt}, {true, 120, deflt}, {true, -15, deflt}, {false, nullptr, deflt},
  };
  for (const char* code : {plugin::SECLEAR, plugin::SECLEAROCC, plugin::SECLEARHR, plugin::SECLEARCOM, plugin::S65}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(code) + " " + c.given.dump());
      TempDir dir;
      Json scale = Json::object();
      if (c.present) scale["time_step"] = c.given;
      auto ctx = readsetup_ctx(dir, code, {{"scale", scale}});
      check_time_step(ctx);
      EXPECT_EQ(ctx["scale"]["time_step"], c.written);
      EXPECT_TRUE(ctx["scale"]["time_step"].is_number_integer());
    }
  }
}

TEST(CheckTimeStep, OtherCodesTakeTheDefault) {
  // The given step must differ from the default, or a step that was kept would go unnoticed. A
  // default of 15 picks 30, and any other picks 15; the clear sky codes keep both.
  const int other = plugin::TIME_STEP_DEFAULT == 15 ? 30 : 15;
  for (const Json& code : {Json("SE"), Json("DA"), Json("WAHR"), Json("SECOM"), Json()}) {
    for (const Json& given : {Json(other), Json("abc"), Json()}) {
      TempDir dir;
      auto ctx = readsetup_ctx(dir, code, {{"scale", {{"time_step", given}}}});
      check_time_step(ctx);
      EXPECT_EQ(ctx["scale"]["time_step"], plugin::TIME_STEP_DEFAULT);
    }
  }
}

TEST(CheckTimeStep, UnreadableStepOfAClearSkyCodeFails) {
  // Text must hold a whole number, so "15.0" fails although the number 15.9 is accepted. A null
  // that is present fails too, although a missing key takes the default.
  const std::pair<Json, const char*> cases[] = {
      {"15.0", "ValueError: invalid literal for int() with base 10: '15.0'"},
      {"quarter", "ValueError: invalid literal for int() with base 10: 'quarter'"},
      {nullptr, "TypeError: int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"},
  };
  for (const auto& [given, error] : cases) {
    TempDir dir;
    auto ctx = readsetup_ctx(dir, plugin::SECLEAR, {{"scale", {{"time_step", given}}}});
    EXPECT_EQ(raised([&] { check_time_step(ctx); }), error);
    EXPECT_EQ(ctx["scale"]["time_step"], given);
  }
}

class CheckFcCalcType : public ::testing::Test {
 protected:
  // Members are built in the order of declaration, so dir has to stay ahead of ctx, and ctx ahead
  // of the two constants read from it.
  TempDir dir;
  utils::Ctx ctx = readsetup_ctx(dir, plugin::SE, {{"scale", Json::object()}});
  Json scale_def = ctx.get_constant("scale_def");
  Json scale_ok = ctx.get_constant("scale_ok");
};

TEST_F(CheckFcCalcType, AllowedValuesStay) {
  for (const Json& allowed : scale_ok) {
    ctx["scale"]["calc_type"] = allowed;
    check_fc_calc_type(ctx);
    EXPECT_EQ(ctx["scale"]["calc_type"], allowed);
  }
  EXPECT_TRUE(log_lines(ctx).empty());
}

TEST_F(CheckFcCalcType, AbsentValueTakesTheDefault) {
  check_fc_calc_type(ctx);
  EXPECT_EQ(ctx["scale"]["calc_type"], scale_def);
  EXPECT_TRUE(log_lines(ctx).empty());
}

// An absent value is filled in silently, but a wrong one is replaced and also reported, in exactly
// one log line that names the default.
TEST_F(CheckFcCalcType, ValueOutsideTheAllowedOnesWarnsOnce) {
  ctx["scale"]["calc_type"] = "no such value type";
  check_fc_calc_type(ctx);
  EXPECT_EQ(ctx["scale"]["calc_type"], scale_def);
  EXPECT_THAT(log_lines(ctx), ElementsAre("Warning: Wrong 'calc values' given in project file.Default " +
                                          core::str(scale_def) + " calc values will be used."));
}

// The look-up by code comes first, so an unknown code raises the error before the given value is
// judged or replaced.
TEST(CheckFcCalcTypeLookup, CodeWithoutParametersFailsBeforeReading) {
  TempDir dir;
  auto ctx = readsetup_ctx(dir, "NO SUCH CODE", {{"scale", {{"calc_type", 1}}}});
  EXPECT_THAT(raised([&] { check_fc_calc_type(ctx); }), ::testing::StartsWith("KeyError: "));
  EXPECT_EQ(ctx["scale"]["calc_type"], 1);
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
