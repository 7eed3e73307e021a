// Location and time zone of the project section.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "karvo/dizuruvi_davudurare/readsetup.hpp"
#include "support/readsetup_ctx.hpp"

namespace karvo::dizuruvi_davudurare {
namespace {

using ::testing::ElementsAre;
using namespace karvo::testing;

// Feeds check_location project sections held as Json and pins down what comes out: the exception
// text, the entries left in the context and the log lines. Each test builds a context in a
// temporary directory with readsetup_ctx, runs the check, then reads ctx["project"] and log_lines
// back. The raised helper turns an exception into text of the form "Type: message" and gives an
// empty text when the call went through. The fault table and the tables of accepted values meet at
// the limits, so a change to a range must be made on both sides.
struct LocationFault {
  const char* name;
  Json project;
  std::string error;
};

TEST(CheckLocation, FaultsStopWithTheirMessage) {
  // Each row reaches one fault, and the rows fix the order too: with latitude null and longitude
  // absent, latitude is the one reported. Ranges are tested on the unrounded value while the
  // message shows two decimals, so 90.004 is refused as "90.00". The time zone comes in minutes
  // and is reported in hours: 841 / 60 gives 14.0166..., just over the 14 hours that TimeZoneLine
  // accepts as 840.
  const LocationFault cases[] = {
      {"latitude absent", {{"longitude", 2}, {"tz", 60}}, "KarvoException: latitude coordinates not defined."},
      {"latitude null, longitude absent too",
       {{"latitude", nullptr}, {"tz", 60}},
       "KarvoException: latitude coordinates not defined."},
      {"longitude null",
       {{"latitude", 48}, {"longitude", nullptr}, {"tz", 60}},
       "KarvoException: longitude coordinates not defined."},
      {"latitude unreadable",
       {{"latitude", "abc"}, {"longitude", 2}, {"tz", 60}},
       "KarvoException: Location latitude has wrong format or value: abc"},
      {"longitude unreadable",
       {{"latitude", 48}, {"longitude", "abc"}, {"tz", 60}},
       "KarvoException: Location longitude has wrong format or value: abc"},
      {"latitude above 90",
       {{"latitude", 90.5}, {"longitude", 2}, {"tz", 60}},
       "KarvoException: Location latitude 90.50 is outside of valid range [-90,90] degrees."},
      {"latitude just above 90, shown rounded",
       {{"latitude", 90.004}, {"longitude", 2}, {"tz", 60}},
       "KarvoException: Location latitude 90.00 is outside of valid range [-90,90] degrees."},
      {"latitude below -90",
       {{"latitude", -91}, {"longitude", 2}, {"tz", 60}},
       "KarvoException: Location latitude -91.00 is outside of valid range [-90,90] degrees."},
      {"longitude below -180",
       {{"latitude", 48}, {"longitude", -180.01}, {"tz", 60}},
       "KarvoException: Location longitude -180.01 is outside of valid range [-180,180] degrees."},
      {"longitude above 180",
       {{"latitude", 48}, {"longitude", 181}, {"tz", 60}},
       "KarvoException: Location longitude 181.00 is outside of valid range [-180,180] degrees."},
      {"time zone 15 h", {{"latitude", 48}, {"longitude", 2}, {"tz", 900}}, "KarvoException: Wrong time zone 15.0"},
      {"time zone one minute east of the limit",
       {{"latitude", 48}, {"longitude", 2}, {"tz", 841}},
       "KarvoException: Wrong time zone 14.016666666666667"},
      {"time zone one minute west of the limit",
       {{"latitude", 48}, {"longitude", 2}, {"tz", -721}},
       "KarvoException: Wrong time zone -12.016666666666667"},
      {"time zone absent", {{"latitude", 48}, {"longitude", 2}}, "KeyError: tz"},
      {"time zone a text",
       {{"latitude", 48}, {"longitude", 2}, {"tz", "abc"}},
       "TypeError: unsupported operand type(s) for /: 'str' and 'float'"},
      {"time zone a list",
       {{"latitude", 48}, {"longitude", 2}, {"tz", {60}}},
       "TypeError: unsupported operand type(s) for /: 'list' and 'float'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto ctx = readsetup_ctx(dir, "SE", {{"project", c.project}});
    // The comparison covers the type name as well, so an absent tz must stay a KeyError and not
    // become a KarvoException.
    EXPECT_EQ(raised([&] { check_location(ctx); }), c.error);
    // Time zone faults are found after both coordinates were read, yet the log must still be
    // empty: the coordinates line may not be written before the time zone has passed.
    EXPECT_TRUE(log_lines(ctx).empty());
  }
}

// The check writes entries as it goes and does not roll back. Here the default name and the
// converted latitude are already stored when the longitude "abc" fails, so that text is still in
// place.
TEST(CheckLocation, FailureKeepsWhatWasWrittenBefore) {
  TempDir dir;
  auto ctx = readsetup_ctx(dir, "SE", {{"project", {{"latitude", "48.5"}, {"longitude", "abc"}, {"tz", 60}}}});
  EXPECT_NE(raised([&] { check_location(ctx); }), "");
  EXPECT_EQ(ctx["project"]["location"], "no_name");
  EXPECT_EQ(ctx["project"]["latitude"], 48.5);
  EXPECT_EQ(ctx["project"]["longitude"], "abc");

  // 900 minutes are 15 hours, over the limit, but both coordinates have been turned from texts
  // into numbers by then.
  auto tz_ctx = readsetup_ctx(dir, "SE", {{"project", {{"latitude", "48.5"}, {"longitude", "-2.25"}, {"tz", 900}}}});
  EXPECT_NE(raised([&] { check_location(tz_ctx); }), "");
  EXPECT_EQ(tz_ctx["project"]["latitude"], 48.5);
  EXPECT_EQ(tz_ctx["project"]["longitude"], -2.25);
  EXPECT_TRUE(log_lines(tz_ctx).empty());

  auto text_tz = readsetup_ctx(dir, "SE", {{"project", {{"latitude", 1}, {"longitude", 2}, {"tz", "abc"}}}});
  EXPECT_NE(raised([&] { check_location(text_tz); }), "");
  // A text cannot be divided into hours, so the fault comes before the entry is replaced.
  EXPECT_EQ(text_tz["project"]["tz"], "abc");
}

struct TimeZoneCase {
  Json tz;
  // Compared by value and by Json type; null, an empty text and false must all turn into the
  // integer 0.
  Json written;
  const char* line;
};

// Hours and minutes are split from the absolute value and the sign is put in front: -210 is 3 h 30
// min west, hence "UTC-3:30". The row -30 guards this, since an hour of 0 carries no sign of its
// own. A fraction of a minute is dropped from the line but kept in the entry, as 90.5 shows.
TEST(CheckLocation, TimeZoneLine) {
  const TimeZoneCase cases[] = {
      {0, 0, "Time zone: UTC+0:00"},       {60, 60, "Time zone: UTC+1:00"},     {330, 330, "Time zone: UTC+5:30"},
      {345, 345, "Time zone: UTC+5:45"},   {-210, -210, "Time zone: UTC-3:30"}, {-570, -570, "Time zone: UTC-9:30"},
      {-30, -30, "Time zone: UTC-0:30"},   {840, 840, "Time zone: UTC+14:00"},  {-720, -720, "Time zone: UTC-12:00"},
      {90.5, 90.5, "Time zone: UTC+1:30"}, {nullptr, 0, "Time zone: UTC+0:00"}, {"", 0, "Time zone: UTC+0:00"},
      {false, 0, "Time zone: UTC+0:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz.dump());
    TempDir dir;
    auto ctx = readsetup_ctx(dir, "SE", {{"project", {{"latitude", 10}, {"longitude", 20}, {"tz", c.tz}}}});
    check_location(ctx);
    EXPECT_EQ(ctx["project"]["tz"], c.written);
    // Json treats 60 and 60.0 as equal, so the type is compared separately to notice an integer
    // that became a float.
    EXPECT_EQ(ctx["project"]["tz"].type(), c.written.type());
    EXPECT_THAT(log_lines(ctx), ElementsAre("Location coordinates: 10.00 N  20.00 E", c.line));
  }
}

TEST(CheckLocation, CoordinatesAreWrittenAsDegreesAndLogged) {
  struct Case {
    Json lat, lon;
    double lat_out, lon_out;
    const char* line;
  };
  // The limits themselves, 90 and 180 with either sign, are accepted. Texts that hold numbers are
  // converted, and a small negative value keeps its sign after rounding: -0.001 is logged as
  // "-0.00".
  const Case cases[] = {
      {-33.8688, 151.2093, -33.8688, 151.2093, "Location coordinates: -33.87 N  151.21 E"},
      {"48.5", "-2.25", 48.5, -2.25, "Location coordinates: 48.50 N  -2.25 E"},
      {90, 180, 90, 180, "Location coordinates: 90.00 N  180.00 E"},
      {-90, -180, -90, -180, "Location coordinates: -90.00 N  -180.00 E"},
      {-0.001, 0, -0.001, 0, "Location coordinates: -0.00 N  0.00 E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    auto ctx = readsetup_ctx(dir, "SE", {{"project", {{"latitude", c.lat}, {"longitude", c.lon}, {"tz", 60}}}});
    check_location(ctx);
    // Checked with ASSERT first because get<double>() throws on a text, which would hide the real
    // finding.
    ASSERT_TRUE(ctx["project"]["latitude"].is_number());
    ASSERT_TRUE(ctx["project"]["longitude"].is_number());
    EXPECT_DOUBLE_EQ(ctx["project"]["latitude"].get<double>(), c.lat_out);
    EXPECT_DOUBLE_EQ(ctx["project"]["longitude"].get<double>(), c.lon_out);
    EXPECT_EQ(log_lines(ctx).at(0), c.line);
  }
}

// The default "no_name" stands in for an absent key only; an empty text or null counts as given
// and is left alone.
TEST(CheckLocation, PlaceName) {
  struct Case {
    bool present;
    Json given, written;
  };
  const Case cases[] = {
      {false, nullptr, "no_name"}, {true, "", ""}, {true, nullptr, nullptr}, {true, "Mannheim", "Mannheim"}};
  for (const auto& c : cases) {
    TempDir dir;
    Json project = {{"latitude", 1}, {"longitude", 2}, {"tz", 0}};
    // Adding the key only on demand keeps "absent" apart from "present with null", which have
    // different results here.
    if (c.present) project["location"] = c.given;
    auto ctx = readsetup_ctx(dir, "SE", {{"project", project}});
    check_location(ctx);
    EXPECT_EQ(ctx["project"]["location"], c.written);
  }
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
