/*
 * Exercises Weather, the climate record, along the path its data takes: an EPW file fills the site
 * and the hourly lines, convert_to_wea turns them to the WEA conventions, and the record then goes
 * out as WEA text or as a CBOR file with sun angles. A second source of lines, the clear-sky
 * generator, is tested the same way. The order of calls matters, since EPW hours name the end of
 * the hour they cover until the conversion moves them to its middle. EPW readings append to the
 * lines a record already has, while the generators replace them. Most period rules sit in tables
 * of cases, each holding a lambda that makes the call under test plus the row count and the first
 * and last moment expected. Doubles are mostly compared with EXPECT_EQ, so a change in the order
 * of arithmetic can fail a test by its last digit.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/climafile.hpp"
#include "karvo/utils/sun.hpp"
#include "support/tempdir.hpp"

namespace karvo::utils {
namespace {

using plugin::KarvoException;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr double PI = std::numbers::pi;

std::string mannheim() { return testing::fixture("weather/mannheim.epw").string(); }

// The message of the exception of kind E that `f` raises (a test failure when none is raised).
template <class E>
std::string message_of(const std::function<void()>& f) {
  // Only E and classes derived from it are caught. An exception of another kind leaves this
  // function and fails the test with its own text, so a wrong kind is not mistaken for a wrong
  // message.
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  // ADD_FAILURE records the failure and carries on, which a function with a return value needs:
  // FAIL() contains a plain return and compiles only in a void function.
  ADD_FAILURE() << "no exception of the expected kind";
  return "";
}

// A test name from a case's description.
std::string test_name(const char* text) {
  // GoogleTest accepts only letters, digits and underscores in the name of a parameterised test,
  // so "start 8:20 keeps hour 9" becomes "start_8_20_keeps_hour_9". Two descriptions in one table
  // that differ only in blanks or punctuation would give the same name, and GoogleTest refuses
  // duplicates.
  std::string name;
  // The cast is needed because std::isalnum is undefined for negative values, which a plain char
  // holds for bytes above 127 where char is signed.
  for (const char* p = text; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

using Moment = std::tuple<int, int, double>;  // month, day, hour

// Leaves out radiation and angles, so that the period tests compare just the place in the
// calendar. The hour is compared exactly.
Moment moment(const WLine& line) { return {line.month, line.day, line.hour}; }

// The bounds of a period are lists of year, month, day, hour and minute. Without a time the date
// means 0:00, so a period meant to take in its whole last day must pass 23, 59.
Json date(int y, int m, int d, int h = 0, int mi = 0) { return Json::array({y, m, d, h, mi}); }
// A daily window is passed in the same five-element form. Its date is filler: the same 2017-01-01
// goes with periods in June 2017 and in 2020.
Json hm(int h, int mi) { return date(2017, 1, 1, h, mi); }

// ---------------------------------------------------------------------------------------------
// pi_range

TEST(PiRange, FoldsIntoMinusPiToPi) {
  // Whole turns are taken off until the angle fits: 7.0 - 2 pi = 0.7168..., and 4 pi needs two
  // turns to reach 0. Both ends belong to the range, so PI stays PI and -PI stays -PI instead of
  // one being folded onto the other.
  const std::pair<double, double> cases[] = {
      {3 * PI / 2, -PI / 2},
      {-3 * PI / 2, PI / 2},
      {7.0, 0.7168146928204138},
      {4 * PI, 0.0},
      {PI, PI},
      {-PI, -PI},
      {0.5, 0.5},
  };
  for (auto [alpha, folded] : cases) EXPECT_EQ(pi_range(alpha), folded) << alpha;
}

// ---------------------------------------------------------------------------------------------
// WEA texts and file

TEST(WeaText, DataLines) {
  // The hour has three decimals and is rounded, so 23.9995 comes out as 24.000 without moving to
  // the next day. Radiation is written as it stands, even -1 or 9999: the limits on values belong
  // to the EPW reader, not to this text.
  const std::pair<WLine, const char*> cases[] = {
      {WLine(6, 21, 12.5, 812, 105), "6 21 12.500 812 105\n"},
      {WLine(1, 1, 7.25, 0, 3), "1 1 7.250 0 3\n"},
      {WLine(12, 31, 1.0 / 3, 200, 200), "12 31 0.333 200 200\n"},
      {WLine(3, 5, 23.9995, -1, 9999), "3 5 24.000 -1 9999\n"},
  };
  for (const auto& [line, text] : cases) EXPECT_EQ(line.wea_str(), text);
}

// One site with the texts expected from it. The expected place is kept apart from location because
// line breaks in a name must turn into blanks: left in, they would start a new header line such as
// a second "latitude 0".
struct SiteCase {
  const char* name;
  std::string location;
  double latitude, longitude;
  // Json rather than double, because an integer zone and a real one print differently at zero. The
  // meridian is -15 times the zone: integer 0 gives "0.00", while real 0.0 gives negative zero and
  // "-0.00". For -3.5 it is 52.50.
  Json tz;
  bool convert;                              // convert_to_wea before the texts
  const char *place, *lat, *lon, *meridian;  // header values
  const char* location_string;
};

TEST(WeaText, HeaderAndLocationKeepTheSignOfZero) {
  // clang-format off
  const SiteCase cases[] = {
      {"new record: integer time zone 0", "", 0.0, 0.0, 0, false,
       "", "0.00", "0.00", "0.00", "0.00 N  0.00 W  TZ 0.00 W"},
      {"time zone read as the real 0.0, longitude 0.0 converted", "Greenwich", 51.48, 0.0, 0.0, true,
       "Greenwich", "51.48", "-0.00", "-0.00", "51.48 N  -0.00 W  TZ -0.00 W"},
      {"site 5.08 east in CET", "Lyon", 45.72, 5.08, 1.0, true,
       "Lyon", "45.72", "-5.08", "-15.00", "45.72 N  -5.08 W  TZ -15.00 W"},
      {"half-hour zone west of UTC", "", -33.125, 70.5, -3.5, false,
       "", "-33.12", "70.50", "52.50", "-33.12 N  70.50 W  TZ 52.50 W"},
      {"line breaks of the place name", "Mann\nlatitude 0\r", 0.0, 0.0, 1, false,
       "Mann latitude 0 ", "0.00", "0.00", "-15.00", "0.00 N  0.00 W  TZ -15.00 W"},
  };
  // clang-format on
  for (const SiteCase& c : cases) {
    Weather w;
    w.location = c.location;
    w.latitude = c.latitude;
    w.longitude = c.longitude;
    w.tz = c.tz;
    // The conversion negates the longitude, so 5.08 becomes -5.08 and 0.0 becomes -0.0, which
    // prints as "-0.00". The meridian has its sign turned when the header is written, with or
    // without a conversion: zone 1 gives -15.00 in both kinds of case.
    if (c.convert) w.convert_to_wea();
    // The elevation of 10.0 and the unit 1 are the same for every site here. A latitude of -33.125
    // lies exactly between two roundings and comes out as -33.12, the even digit.
    EXPECT_EQ(w.wea_header(), fmt::format("place {}\nlatitude {}\nlongitude {}\ntime_zone {}\nsite_elevation 10.0\n"
                                          "weather_data_file_units 1\n",
                                          c.place, c.lat, c.lon, c.meridian))
        << c.name;
    EXPECT_EQ(w.location_string(), c.location_string) << c.name;
  }
}

TEST(WeaText, TimeZoneThatIsNoNumberIsATypeError) {
  Weather w;
  // A string is refused even when its text is a number. The zone is not parsed at this point.
  w.tz = "1";
  EXPECT_THROW(w.wea_header(), core::TypeError);
}

TEST(ConvertToWea, FlipsTheLongitudeAndCentresTheHours) {
  Weather empty;
  empty.longitude = 8.55;
  // The longitude is flipped even when the record has no lines, so a site can be converted before
  // its moments are added.
  empty.convert_to_wea();
  EXPECT_EQ(empty.longitude, -8.55);
  EXPECT_TRUE(empty.lines.empty());

  Weather w;
  w.longitude = 8.55;
  w.lines = {WLine(1, 1, 1.0, 0, 0), WLine(1, 1, 24.0, 5, 6)};
  w.convert_to_wea();
  // An EPW hour names the end of the interval, so hour 1 covers 0:00 to 1:00 and its middle is
  // 0.5. Hour 24 becomes 23.5 and stays on its own date.
  EXPECT_EQ(w.lines[0].hour, 0.5);
  EXPECT_EQ(w.lines[1].hour, 23.5);
  // No guard against a second call.
  w.convert_to_wea();
  // A second call undoes the flip but shifts the hours once more, from 23.5 to 23.0, so the record
  // ends up in neither convention. Callers must convert a record just once.
  EXPECT_EQ(w.longitude, 8.55);
  EXPECT_EQ(w.lines[1].hour, 23.0);
}

TEST(DumpWea, WritesHeaderAndRowsInIso88591) {
  TempDir dir;
  Weather empty;
  empty.dump_wea((dir / "empty.wea").string());
  EXPECT_EQ(read_file(dir / "empty.wea"), empty.wea_header());

  Weather w;
  // The name is UTF-8 in memory and is recoded on writing. The two bytes of "ü" become the single
  // byte 0xfc, and a character without a place in ISO 8859-1 becomes one question mark, not one
  // for each of its UTF-8 bytes.
  w.location = "Z\u00fcrich \u6771\u4eac";  // "ü" fits ISO 8859-1, the two CJK characters do not
  w.latitude = 47.38;
  w.longitude = -8.54;
  w.tz = 1.0;
  w.lines = {WLine(6, 21, 12.5, 812, 105), WLine(6, 21, 13.5, 790, 110)};
  w.dump_wea((dir / "zurich.wea").string());
  EXPECT_EQ(read_file(dir / "zurich.wea"),
            "place Z\xfcrich ??\nlatitude 47.38\nlongitude -8.54\ntime_zone -15.00\nsite_elevation 10.0\n"
            "weather_data_file_units 1\n6 21 12.500 812 105\n6 21 13.500 790 110\n");

  // Held in a variable so that begin() and end() belong to the same range. Two calls of wea_str()
  // would pair iterators of two separate results.
  auto data_lines = w.wea_str();
  std::vector<std::string> rows(data_lines.begin(), data_lines.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"6 21 12.500 812 105\n", "6 21 13.500 790 110\n"}));

  // The parent folder is not created on the way: a path into a folder that does not exist raises
  // an error.
  EXPECT_THROW(w.dump_wea((dir / "missing" / "x.wea").string()), core::OSError);
}

// ---------------------------------------------------------------------------------------------
// Full climate record

Weather paris_row() {
  // The record comes back already converted, with longitude -2.35 and hour 13.5. Tests that build
  // on it must add further lines with hours at the middle of the interval and must not convert
  // again.
  Weather w;
  w.latitude = 48.85;
  w.longitude = 2.35;
  w.tz = 1.0;
  w.lines = {WLine(6, 21, 14.0, 812, 105)};  // EPW hour 14: 13:00 to 14:00
  w.convert_to_wea();
  return w;
}

TEST(FullClimate, SunAnglesTurnedByTheNorthAngle) {
  // The north angle is given in degrees, added to the sun's azimuth in radians and folded by whole
  // turns. For 30 degrees, 0.346378 + 0.523599 = 0.869977. For 180 degrees, 0.346378 + 3.141593 =
  // 3.487971, and taking off 2 pi leaves -2.795215. The altitude is the same in every case.
  const std::pair<double, double> cases[] = {
      {0.0, 0.3463778886862071},
      {30.0, 0.8699766642845059},
      {180.0, -2.795214764903586},  // 0.346378 + pi folded
      {360.0, 0.3463778886862068},  // 0.0 up to rounding
  };
  TempDir dir;
  for (auto [north, azimuth] : cases) {
    Weather w = paris_row();
    std::string path = (dir / "weather.cbor").string();
    w.dump_full_climate(path, north);
    std::vector<FullLine> stored = load_full_climate(path);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], (FullLine{6, 21, 13.5, 1.1085212163764, azimuth, 812, 105})) << north;
    // Writing also stores the turned angles in the record itself, so after the call the record in
    // memory and the file agree.
    EXPECT_EQ(stored, w.full_lines());
  }
}

TEST(FullClimate, RowsKeepOrderNightRowsAndReplaceEarlierAngles) {
  TempDir dir;
  std::string path = (dir / "weather.cbor").string();
  Weather w = paris_row();
  // Hour 1.5 is already a middle, because the record was converted before. It goes in front to
  // show that the order of the lines is kept.
  w.lines.insert(w.lines.begin(), WLine(6, 21, 1.5, 0, 0));
  // full_lines only copies what the lines hold. Before the first dump_full_climate the angles are
  // still 0.0, so code that needs angles has to write the climate first.
  for (const FullLine& row : w.full_lines()) {
    EXPECT_EQ(row.altitude, 0.0);
    EXPECT_EQ(row.azimuth, 0.0);
  }
  w.dump_full_climate(path, 180.0);
  w.dump_full_climate(path, 0.0);  // angles from the sun model again, not added up
  std::vector<FullLine> stored = load_full_climate(path);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].hour, 1.5);
  EXPECT_LT(stored[0].altitude, 0.0);  // night rows stay
  EXPECT_EQ(stored[1].azimuth, 0.3463778886862071);

  Weather empty;
  // The path still holds two rows from above. Reading back none shows that a dump replaces the
  // file instead of adding to it.
  empty.dump_full_climate(path);
  EXPECT_TRUE(load_full_climate(path).empty());

  // A year of clear-sky moments at 5 minutes reads back bit for bit, whole hours included.
  Weather year;
  year.latitude = 49.52;
  // The western sign is given directly, as the generator makes moments at clock time that need no
  // conversion.
  year.longitude = -8.55;
  year.tz = 1;
  year.gen_clear_sky_no_occ(5, date(2017, 1, 1, 0, 0), date(2017, 12, 31, 23, 59));
  // 365 days of 288 five-minute moments. The end at 23:59 takes in the last one, 23:55.
  ASSERT_EQ(year.lines.size(), 105120u);
  year.dump_full_climate(path, 15.0);
  EXPECT_EQ(load_full_climate(path), year.full_lines());
}

TEST(FullClimate, ClockHourIsTurnedIntoSolarTime) {
  // The stored angles are those of Sun for the converted site at clock time.
  Weather w = paris_row();
  TempDir dir;
  w.dump_full_climate((dir / "w.cbor").string());
  // The longitude is the converted one, negative for a site east of Greenwich, while the time zone
  // keeps its EPW sign. The hour 13.5 is the middle of EPW hour 14. Passing 2.35 or 14.0 here
  // would give other angles than the stored ones.
  Sun sun(48.85, -2.35, 1.0);
  sun.calculate(6, 21, 13.5);
  EXPECT_EQ(w.lines[0].altitude, sun.altitude);
  EXPECT_EQ(w.lines[0].azimuth, sun.azimuth);
}

TEST(FullClimate, DamagedFilesAreRejected) {
  TempDir dir;
  std::string path = (dir / "weather.cbor").string();
  Weather w = paris_row();
  w.dump_full_climate(path);
  std::string good = read_file(path);
  Json record = Json::from_cbor(good);
  EXPECT_EQ(record["version"], 1);
  EXPECT_EQ(record["rows"], 1);

  // A record written by the test, changed by `change`.
  auto written = [&](const std::function<void(Json&)>& change) {
    // Each case starts from a fresh copy of the intact record, so a change made for one case does
    // not carry over to the next.
    Json changed = record;
    change(changed);
    std::vector<std::uint8_t> bytes = Json::to_cbor(changed);
    return std::string(bytes.begin(), bytes.end());
  };
  struct Damage {
    const char* name;
    std::string bytes;
    const char* says;
  };
  // Bytes that do not decode as one complete record share one message, and that includes a single
  // byte too many. Bytes that do decode are checked for format name, version, row count and the
  // shape of each row. A row holds seven values, so erase(6) leaves six, and the month must be an
  // integer: 6.0 is refused though it equals 6. The explicit length keeps the zero byte inside the
  // text of "another format".
  const Damage cases[] = {
      {"empty", "", "is no weather record or is cut short"},
      {"another format", std::string("\x80\x05]q\x00(K\x06K\x15", 11), "is no weather record or is cut short"},
      {"cut short", good.substr(0, good.size() - 1), "is no weather record or is cut short"},
      {"trailing bytes", good + "x", "is no weather record or is cut short"},
      {"another record", written([](Json& r) { r["format"] = "sky"; }), "is no weather record"},
      {"another version", written([](Json& r) { r["version"] = 2; }), "has format version 2, this program reads"},
      {"row count", written([](Json& r) { r["rows"] = 2; }), "announces 2 rows but holds 1"},
      {"row of six", written([](Json& r) { r["moments"][0].erase(6); }), "holds a damaged row"},
      {"real month", written([](Json& r) { r["moments"][0][0] = 6.0; }), "holds a damaged row"},
  };
  for (const Damage& d : cases) {
    write_file(path, d.bytes);
    std::string message = message_of<core::ValueError>([&] { load_full_climate(path); });
    EXPECT_NE(message.find(d.says), std::string::npos) << d.name << ": " << message;
  }
  // A file that cannot be opened is another kind of error than one that opens but holds the wrong
  // bytes, so callers can tell the two apart.
  EXPECT_THROW(load_full_climate((dir / "none.cbor").string()), core::OSError);
}

// ---------------------------------------------------------------------------------------------
// EPW reading: the real file and its period filters

struct FilterCase {
  const char* name;
  std::function<void(Weather&, const std::string&)> read;
  std::size_t rows;
  Moment first, last;
};

auto no_occ(Json start, Json end) {
  // The bounds are captured by value because the lambda outlives this call: it is stored in a
  // table and run later, when references to the parameters would dangle.
  return [=](Weather& w, const std::string& path) { w.parse_epw_filtering_no_occ(path, start, end); };
}
auto occ(Json start, Json end, Json start_h, Json end_h) {
  return [=](Weather& w, const std::string& path) { w.parse_epw_filtering_occ(path, start, end, start_h, end_h); };
}
// A schedule row has no year and reads start month, start day, end month, end day, then start hour
// and minute, end hour and minute. Thus {11, 15, 2, 10, 8, 0, 18, 0} runs from 15 November over
// the year end to 10 February, 8:00 to 18:00 each day.
auto complex(Json schedule) {
  return [=](Weather& w, const std::string& path) { w.parse_epw_filtering_complex(path, schedule); };
}

// An hour is kept when its middle lies between the bounds, both included. Hour 9 has its middle at
// 8:30, so a start at 8:20 keeps it and one at 8:40 does not. From 1 June 8:00 to 30 June 18:00
// that makes 16 + 28 * 24 + 18 = 706 rows. Rows come in the file's order, so a period over the
// year end begins with 1 January. Each schedule row is read on its own, hence 30 * 10 + 31 * 8 =
// 548 with the shared hours counted twice.
const FilterCase FILTER_CASES[] = {
    {"whole file", [](Weather& w, const std::string& p) { w.parse_epw(p); }, 8760, {1, 1, 1.0}, {12, 31, 24.0}},
    {"June", no_occ(date(2017, 6, 1), date(2017, 6, 30, 23, 59)), 720, {6, 1, 1.0}, {6, 30, 24.0}},
    {"June 1 8:00 to June 30 18:00",
     no_occ(date(2017, 6, 1, 8, 0), date(2017, 6, 30, 18, 0)),
     706,
     {6, 1, 9.0},
     {6, 30, 18.0}},
    {"start 8:20 keeps hour 9",
     no_occ(date(2017, 6, 1, 8, 20), date(2017, 6, 1, 23, 59)),
     16,
     {6, 1, 9.0},
     {6, 1, 24.0}},
    {"start 8:40 keeps hour 10",
     no_occ(date(2017, 6, 1, 8, 40), date(2017, 6, 1, 23, 59)),
     15,
     {6, 1, 10.0},
     {6, 1, 24.0}},
    {"12:00 to 12:00 keeps nothing", no_occ(date(2017, 6, 1, 12, 0), date(2017, 6, 1, 12, 0)), 0, {}, {}},
    {"12:30 to 12:30 keeps hour 13",
     no_occ(date(2017, 6, 1, 12, 30), date(2017, 6, 1, 12, 30)),
     1,
     {6, 1, 13.0},
     {6, 1, 13.0}},
    {"over the year end", no_occ(date(2017, 11, 15), date(2018, 2, 10, 23, 59)), 2112, {1, 1, 1.0}, {12, 31, 24.0}},
    {"nearly a year from 15 March",
     no_occ(date(2017, 3, 15), date(2018, 3, 14, 23, 59)),
     8760,
     {1, 1, 1.0},
     {12, 31, 24.0}},
    {"a year from 15 March 18:00 to 15 March 8:00",
     no_occ(date(2017, 3, 15, 18, 0), date(2018, 3, 15, 8, 0)),
     8750,
     {1, 1, 1.0},
     {12, 31, 24.0}},
    {"window 8:00-18:00 in June",
     occ(date(2017, 6, 1), date(2017, 6, 30), hm(8, 0), hm(18, 0)),
     300,
     {6, 1, 9.0},
     {6, 30, 18.0}},
    {"window ending 17:59",
     occ(date(2017, 6, 1), date(2017, 6, 30), hm(8, 0), hm(17, 59)),
     300,
     {6, 1, 9.0},
     {6, 30, 18.0}},
    {"window 0:00-23:59",
     occ(date(2017, 6, 1), date(2017, 6, 30), hm(0, 0), hm(23, 59)),
     720,
     {6, 1, 1.0},
     {6, 30, 24.0}},
    {"window 18:00-8:00 does not wrap", occ(date(2017, 6, 1), date(2017, 6, 30), hm(18, 0), hm(8, 0)), 0, {}, {}},
    {"window 12:00-12:00", occ(date(2017, 6, 1), date(2017, 6, 30), hm(12, 0), hm(12, 0)), 0, {}, {}},
    {"window over nearly a year from 15 March",
     occ(date(2017, 3, 15), date(2018, 3, 14), hm(8, 0), hm(18, 0)),
     3650,
     {1, 1, 9.0},
     {12, 31, 18.0}},
    {"schedule row over the year end",
     complex(Json::array({Json::array({11, 15, 2, 10, 8, 0, 18, 0})})),
     880,
     {1, 1, 9.0},
     {12, 31, 18.0}},
    {"two schedule rows, shared hours twice",
     complex(Json::array({Json::array({6, 1, 6, 30, 8, 0, 18, 0}), Json::array({6, 15, 7, 15, 9, 0, 17, 0})})),
     548,
     {6, 1, 9.0},
     {7, 15, 17.0}},
    // Periods of a leap year that start or end on 29 February (the file has no such day).
    {"start on 29 February", no_occ(date(2020, 2, 29), date(2020, 3, 31, 23, 59)), 744, {3, 1, 1.0}, {3, 31, 24.0}},
    {"end on 29 February", no_occ(date(2020, 2, 1), date(2020, 2, 29, 23, 59)), 672, {2, 1, 1.0}, {2, 28, 24.0}},
    {"window from 29 February",
     occ(date(2020, 2, 29), date(2020, 3, 31), hm(8, 0), hm(18, 0)),
     310,
     {3, 1, 9.0},
     {3, 31, 18.0}},
    {"schedule row to 29 February",
     complex(Json::array({Json::array({2, 1, 2, 29, 8, 0, 18, 0})})),
     280,
     {2, 1, 9.0},
     {2, 28, 18.0}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FilterCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class EpwFilters : public ::testing::TestWithParam<FilterCase> {};

TEST_P(EpwFilters, KeepTheHoursOfThePeriod) {
  const FilterCase& c = GetParam();
  Weather w;
  c.read(w, mannheim());
  EXPECT_EQ(w.location, "Mannheim");
  EXPECT_EQ(w.latitude, 49.52);
  // Still positive to the east: reading does not convert, so the sign is the one in the file.
  EXPECT_EQ(w.longitude, 8.55);
  EXPECT_EQ(w.tz, Json(1.0));
  // ASSERT rather than EXPECT, since front() and back() below are undefined on an empty vector.
  // The return after it serves the cases that rightly keep nothing.
  ASSERT_EQ(w.lines.size(), c.rows);
  if (c.rows == 0) return;
  EXPECT_EQ(moment(w.lines.front()), c.first);
  EXPECT_EQ(moment(w.lines.back()), c.last);
}

// Each row of the table becomes a test of its own, named by its description, so one case can be
// run alone with a filter.
INSTANTIATE_TEST_SUITE_P(Mannheim, EpwFilters, ::testing::ValuesIn(FILTER_CASES),
                         [](const auto& info) { return test_name(info.param.name); });

TEST(EpwFilters, OrderOfRowsOverTheYearEndAndOfScheduleRows) {
  Weather over;
  over.parse_epw_filtering_no_occ(mannheim(), date(2017, 11, 15), date(2018, 2, 10, 23, 59));
  // January and the ten days of February are 41 days, so index 41 * 24 - 1 holds their last hour
  // and the next row jumps to 15 November.
  EXPECT_EQ(moment(over.lines[41 * 24 - 1]), (Moment{2, 10, 24.0}));
  EXPECT_EQ(moment(over.lines[41 * 24]), (Moment{11, 15, 1.0}));

  Weather two;
  two.parse_epw_filtering_complex(
      mannheim(), Json::array({Json::array({6, 1, 6, 30, 8, 0, 18, 0}), Json::array({6, 15, 7, 15, 9, 0, 17, 0})}));
  // The first schedule row yields 30 days of 10 hours, indexes 0 to 299. Index 300 then goes back
  // to 15 June, because the second row starts again from the top of the file. Its window from 9:00
  // begins with hour 10.
  EXPECT_EQ(moment(two.lines[299]), (Moment{6, 30, 18.0}));
  EXPECT_EQ(moment(two.lines[300]), (Moment{6, 15, 10.0}));
}

TEST(EpwFilters, FirstRowsOfTheRealFile) {
  Weather w;
  w.parse_epw(mannheim());
  const WLine& first = w.lines[0];
  EXPECT_EQ(std::make_tuple(first.month, first.day, first.hour, first.direct, first.diffuse),
            std::make_tuple(1, 1, 1.0, std::int64_t{0}, std::int64_t{0}));
  EXPECT_EQ(first.altitude, 0.0);
  for (const WLine& line : w.lines) {
    ASSERT_GE(line.hour, 1.0);
    ASSERT_LE(line.hour, 24.0);
  }
}

// ---------------------------------------------------------------------------------------------
// EPW reading rules on small files

const char* LOCATION = "LOCATION, Z\xfcrich-Kloten ,ZH,CHE,SRC,066700,47.48,8.54,1.0,432.0";

// A data line with the fields that the reader uses (14 direct, 15 diffuse).
std::string data(int month, int day, int hour, const std::string& direct = "0", const std::string& diffuse = "0",
                 int minute = 0, const std::string& year = "2017") {
  // Builds 18 fields, numbered from 0: minute is field 4, global radiation 13, direct 14 and
  // diffuse 15. The radiations are strings so that a test can also put in a word, an empty field
  // or a fraction.
  return fmt::format("{},{},{},{},{},?9?9,5.7,3.4,85,100220,0,0,323,0,{},{},0,0\n", year, month, day, hour, minute,
                     direct, diffuse);
}

// Writes its content to a file in a folder of its own. Members are initialised in the order of
// declaration and path is built from dir, so dir has to stay first.
struct EpwFile {
  TempDir dir;
  std::string path = (dir / "small.epw").string();
  explicit EpwFile(const std::string& content) { write_file(path, content); }
};

TEST(EpwReading, SiteFromTheLocationLine) {
  EpwFile only(std::string(LOCATION) + "\n");
  Weather w;
  w.parse_epw(only.path);
  // The file holds the single byte 0xfc and a blank before the comma. The name arrives as UTF-8
  // with the blank trimmed.
  EXPECT_EQ(w.location, "Z\u00fcrich-Kloten");
  EXPECT_EQ(w.latitude, 47.48);
  EXPECT_EQ(w.longitude, 8.54);
  EXPECT_EQ(w.tz, Json(1.0));
  EXPECT_TRUE(w.lines.empty());
}

TEST(EpwReading, WhichLinesBecomeRows) {
  // Mixes the line ends CRLF, CR and LF in one file, and each of them ends a line. A repeat is
  // judged against the line read just before, not against all earlier ones: hour 2 is dropped
  // right after hour 2, but kept once hour 3 has come between. Radiation is cut to a whole number,
  // so 152.7 gives 152 and -0.5 gives 0, which is why it is not refused as negative.
  EpwFile file(std::string(LOCATION) + "\r\n" + "DESIGN CONDITIONS,0\r\n\r\n" +  // a blank line in the header
               "DATA PERIODS,1,1,Data,Sunday, 1/ 1,12/31\r" + data(1, 1, 1, "152.7", "-0.5") +  // truncated toward zero
               data(1, 1, 1, "999", "999") +            // repeats the time: dropped
               data(1, 1, 2, "9", "9", 0) +             // first line of the hour
               data(1, 1, 2, "1", "1", 30) +            // sub-hourly: first line of the hour kept
               data(1, 1, 3, "7", "8", 0, "2017 ") +    // a year with a blank is a year
               "  \t \n" +                              // a blank line between data lines is skipped
               data(1, 1, 2, "3", "4") +                // a time that comes back is a row again
               data(1, 1, 4, "1", "1") + "\n\r\n \n");  // blank lines at the end
  Weather w;
  w.parse_epw(file.path);
  std::vector<std::tuple<int, int, double, std::int64_t, std::int64_t>> rows;
  for (const WLine& l : w.lines) rows.emplace_back(l.month, l.day, l.hour, l.direct, l.diffuse);
  EXPECT_EQ(rows,
            (std::vector<std::tuple<int, int, double, std::int64_t, std::int64_t>>{
                {1, 1, 1.0, 152, 0}, {1, 1, 2.0, 9, 9}, {1, 1, 3.0, 7, 8}, {1, 1, 2.0, 3, 4}, {1, 1, 4.0, 1, 1}}));
}

// A file saved with a UTF-8 byte-order mark reads as the same file without it.
TEST(EpwReading, AByteOrderMarkIsReadPast) {
  std::string plain = read_file(mannheim());
  // The reader wants LOCATION at the very start of the first line. A mark that was not skipped
  // would stand before that word and make the file no EPW file.
  EpwFile marked("\xef\xbb\xbf" + plain);
  Weather with, without;
  with.parse_epw(marked.path);
  without.parse_epw(mannheim());
  EXPECT_EQ(with.location, "Mannheim");
  EXPECT_EQ(with.latitude, without.latitude);
  EXPECT_EQ(with.longitude, without.longitude);
  EXPECT_EQ(with.tz, without.tz);
  ASSERT_EQ(with.lines.size(), 8760u);
  EXPECT_EQ(with.wea_str().front(), without.wea_str().front());
  EXPECT_EQ(with.wea_header() + with.lines.back().wea_str(), without.wea_header() + without.lines.back().wea_str());
}

// Endings that old tools and spreadsheets give a file read as the plain file: a DOS end-of-file
// byte, after the last line or on it, and rows of nothing but separators.
TEST(EpwReading, ADosEndOfFileByteAndRowsOfSeparatorsAreReadPast) {
  const std::string head = std::string(LOCATION) + "\r\nDESIGN CONDITIONS,0\r\n";
  const std::string rows = data(1, 1, 1, "5", "6") + data(1, 1, 2, "7", "8");
  std::string last = rows;
  // Puts the end-of-file byte directly behind the last field, where it must not become part of
  // that field's text.
  last.pop_back();  // the last line without its line end
  Weather plain;
  EpwFile plain_file(head + rows);
  plain.parse_epw(plain_file.path);
  ASSERT_EQ(plain.lines.size(), 2u);
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"end-of-file byte after the last line", head + rows + "\x1a"},
      {"end-of-file byte ending the last line", head + last + "\x1a"},
      {"end-of-file bytes, then line ends", head + rows + "\x1a\x1a\r\n\r\n"},
      {"a row of commas at the end", head + rows + ",,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,\r\n"},
      {"rows of commas and blanks between the lines and in the header",
       std::string(LOCATION) + "\n,,, ,\nDESIGN CONDITIONS,0\n" + data(1, 1, 1, "5", "6") + " , ,\t,\n" +
           data(1, 1, 2, "7", "8") + ",,,\n"},
      {"a row of commas, then the end-of-file byte", head + rows + ",,,,,\r\n\x1a"},
  };
  for (const auto& c : cases) {
    EpwFile file(c.content);
    Weather w;
    w.parse_epw(file.path);
    EXPECT_EQ(w.location, plain.location) << c.name;
    EXPECT_EQ(w.full_lines(), plain.full_lines()) << c.name;
  }

  // Text after the end-of-file byte, and a row of words, stay refused with their line.
  const struct {
    const char* name;
    std::string content;
    std::string message;  // after "EPW file <path> line "
  } refused[] = {
      {"a data line after the end-of-file byte", head + data(1, 1, 1) + "\x1a\n" + data(1, 1, 2),
       "5: the file goes on after the DOS end-of-file byte (\\x1a) of line 4, which ends a text file"},
      {"a row of words", head + rows + "end,,,\n",
       "5 field 0 (year): 'end' is no year: after the header every line that is not blank is a data line, which "
       "begins with its year"},
      {"the end-of-file byte amid a line", head + data(1, 1, 1) + "\x1a" + data(1, 1, 2),
       "4 field 0 (year): '\\x1a2017' is no year: after the header every line that is not blank is a data line, "
       "which begins with its year"},
  };
  for (const auto& c : refused) {
    EpwFile file(c.content);
    Weather w;
    try {
      w.parse_epw(file.path);
      ADD_FAILURE() << c.name << ": read";
    } catch (const core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "EPW file " + file.path + " line " + c.message) << c.name;
    }
  }
}

TEST(EpwReading, RepeatTestSeesRejectedLinesAndRowsAreAppended) {
  EpwFile file(std::string(LOCATION) + "\n" + data(1, 1, 1) + data(1, 1, 1) + data(1, 1, 2) + data(1, 1, 3));
  std::vector<double> asked;
  Weather w;
  w.parse_epw(file.path, [&](int, int, double hour) {
    // The filter gets month, day and the hour as the EPW file gives it, before any conversion.
    // Returning false leaves the line out.
    asked.push_back(hour);
    return hour != 1.0;
  });
  EXPECT_EQ(asked, (std::vector<double>{1.0, 2.0, 3.0}));  // the repeat of hour 1 never reaches the filter
  // Hours 2 and 3. The second line of hour 1 counts as a repeat although the first was turned
  // down: the comparison is with the last line read, not with the last row kept. Otherwise the
  // repeat would get a second chance at the filter.
  ASSERT_EQ(w.lines.size(), 2u);

  w.location = "changed";
  w.parse_epw(file.path, [](int, int, double) { return false; });
  EXPECT_EQ(w.location, "Z\u00fcrich-Kloten");  // every pass sets the site again
  EXPECT_EQ(w.lines.size(), 2u);
  w.parse_epw(file.path);
  EXPECT_EQ(w.lines.size(), 5u);  // appended after the earlier rows
}

TEST(EpwReading, LeapDayRowsOfAFileWithTheLeapDay) {
  // Unlike the real file, this one has lines of 29 February, so a bound on that day must select
  // them instead of stepping to a neighbouring day.
  EpwFile file(std::string(LOCATION) + "\n" + data(2, 28, 24, "1", "1", 0, "2020") +
               data(2, 29, 1, "2", "2", 0, "2020") + data(2, 29, 24, "3", "3", 0, "2020") +
               data(3, 1, 1, "4", "4", 0, "2020"));
  Weather to_leap_day;
  to_leap_day.parse_epw_filtering_no_occ(file.path, date(2020, 2, 29), date(2020, 2, 29, 23, 59));
  ASSERT_EQ(to_leap_day.lines.size(), 2u);
  EXPECT_EQ(moment(to_leap_day.lines[0]), (Moment{2, 29, 1.0}));

  Weather window;
  window.parse_epw_filtering_occ(file.path, date(2020, 2, 29), date(2020, 3, 1), hm(0, 0), hm(23, 59));
  // Hours 1 and 24 of the leap day and hour 1 of 1 March. Hour 24 has its middle at 23:30, inside
  // a window that ends at 23:59.
  EXPECT_EQ(window.lines.size(), 3u);
}

// The kind is compared as the text from kind(), so one table can hold errors of several classes.
struct EpwFault {
  const char* name;
  const char* content;  // nullptr: no file at the path
  std::function<void(Weather&, const std::string&)> read;
  const char* kind;
  std::string message;  // "{path}" stands for the path; empty: not checked
};

TEST(EpwReading, Faults) {
  auto plain = [](Weather& w, const std::string& p) { w.parse_epw(p); };
  // Both texts are named variables because the cases keep only the pointers from c_str(). Built
  // inside the table, they would be gone before the loop reads them.
  const std::string short_data = std::string(LOCATION) + "\n" + data(1, 1, 1, "5") + "2017,1,1,2,0,x,1,2\n";
  const std::string bad_data = std::string(LOCATION) + "\n" + data(1, 1, 1, "5") + data(1, 1, 2, "abc");
  // The first line is not searched for: a blank line before LOCATION, or the word in lower case,
  // makes the file no EPW file. Cases with a null content and a faulty bound show the order of
  // work, since they report the bound and not the absent file.
  const EpwFault cases[] = {
      {"missing file", nullptr, plain, "KarvoException", "no epw file {path}"},
      {"blank first line", "\nLOCATION,a,b,c,d,e,1,2,3\n", plain, "KarvoException", "Not EPW format {path}"},
      {"empty file", "", plain, "KarvoException", "Not EPW format {path}"},
      {"lower-case keyword", "location,a,b,c,d,e,1,2,3\n", plain, "KarvoException", "Not EPW format {path}"},
      {"short LOCATION line", "LOCATION,Somewhere,b,c,d,e,1.5,2.5\n", plain, "IndexError", ""},
      {"LOCATION latitude no number", "LOCATION,Somewhere,b,c,d,e,north,2,3\n", plain, "ValueError", ""},
      {"data line with 8 fields", short_data.c_str(), plain, "ValueError",
       "EPW file {path} line 3: 8 fields, a data line has at least 16 (up to field 15, the diffuse horizontal "
       "radiation)"},
      {"data line with a word for the direct radiation", bad_data.c_str(), plain, "ValueError", ""},
      // Bounds are checked before the file is opened: no file needed.
      {"date list of four elements", nullptr, no_occ(Json::array({2017, 6, 1, 0}), date(2017, 6, 30)), "IndexError",
       ""},
      {"month 13", nullptr, no_occ(date(2017, 13, 1), date(2017, 6, 30)), "ValueError", ""},
      {"31 April", nullptr, no_occ(date(2017, 4, 31), date(2017, 6, 30)), "ValueError", ""},
      {"hour 24", nullptr, occ(date(2017, 6, 1), date(2017, 6, 30), hm(8, 0), hm(24, 0)), "ValueError", ""},
      {"minute 60", nullptr, no_occ(date(2017, 6, 1), date(2017, 6, 30, 12, 60)), "ValueError", ""},
      {"schedule row of seven", nullptr, complex(Json::array({Json::array({6, 1, 6, 30, 8, 0, 18})})), "IndexError",
       ""},
  };
  for (const EpwFault& c : cases) {
    TempDir dir;
    std::string path = (dir / "x.epw").string();
    if (c.content) write_file(path, c.content);
    Weather w;
    // A row put in beforehand, so the last check can tell that a failed reading did not clear the
    // record.
    w.lines = {WLine(1, 1, 1.0, 0, 0)};
    std::string kind, message;
    try {
      c.read(w, path);
    } catch (const core::Error& e) {
      kind = e.kind();
      message = e.what();
    }
    EXPECT_EQ(kind, c.kind) << c.name << ": " << message;
    if (!c.message.empty()) {
      std::string expected = c.message;
      // The 6 is the length of "{path}". Each message that is not empty must contain this mark, or
      // replace throws std::out_of_range.
      expected.replace(expected.find("{path}"), 6, path);
      EXPECT_EQ(message, expected) << c.name;
    }
    EXPECT_GE(w.lines.size(), 1u) << c.name;  // rows read before a fault stay
  }
}

// A data line at `hour` of 18 June with `change` made to its fields (by number).
std::string june(int hour, const std::vector<std::pair<std::size_t, std::string>>& change = {}) {
  std::string line = data(6, 18, hour, "500", "100");
  // Takes off the line end, which would otherwise stay in the last field and end up in the middle
  // of the line when fields are joined again.
  line.pop_back();
  std::vector<std::string> fields;
  std::stringstream row(line);
  for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
  for (const auto& [i, text] : change) fields.at(i) = text;
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + fields[i];
  return out + "\n";
}

// 18 June, hours 1 to 24, the line of `hour` replaced by `line` (the file's line hour + 1).
std::string june_day(int hour = 0, const std::string& line = "") {
  std::string text = std::string(LOCATION) + "\n";
  // The default hour 0 matches none of 1 to 24, so june_day() gives the complete day. LOCATION is
  // the only header line, which puts hour h on line h + 1.
  for (int h = 1; h <= 24; ++h) text += h == hour ? line : june(h);
  return text;
}

// Read over 18 June, and over 19 June (the line of hour 12 outside the period).
void read_june_18(Weather& w, const std::string& path) {
  w.parse_epw_filtering_no_occ(path, date(2017, 6, 18), date(2017, 6, 18, 23, 59));
}
void read_june_19(Weather& w, const std::string& path) {
  w.parse_epw_filtering_no_occ(path, date(2017, 6, 19), date(2017, 6, 19, 23, 59));
}

// Fields refused with the file, the line (hour 12 is line 13) and the field named.
TEST(EpwReading, FieldsRefusedWithTheirLine) {
  struct Case {
    const char* name;
    std::string line;     // in place of hour 12
    std::string message;  // after "EPW file {path} line 13 field "; empty: accepted
    std::function<void(Weather&, const std::string&)> read = read_june_18;
  };
  // Values that make no sense, such as 31 June, nan or a row of words, are refused wherever they
  // stand, even outside the period. The mark 9999 is refused only for an hour that the period
  // needs. Limits are inclusive: 1420 passes for the direct radiation, and 1400 fails for the
  // diffuse one, whose limit is 1399. The global radiation is checked for its upper limit, but may
  // be missing or empty.
  const Case cases[] = {
      {"31 June", june(12, {{2, "31"}}), "2 (day): 31 is no day of month 6 (1 to 30)"},
      {"month 13", june(12, {{1, "13"}}), "1 (month): 13 is no month (1 to 12)"},
      {"hour 25", june(12, {{3, "25"}}),
       "3 (hour): 25.0 is no EPW hour (a whole hour from 1 to 24, the end of the hour that the line covers)"},
      {"hour 0", june(12, {{3, "0"}}), "3 (hour): 0.0 is no EPW hour"},
      {"hour 12.5", june(12, {{3, "12.5"}}), "3 (hour): 12.5 is no EPW hour"},
      {"hour nan", june(12, {{3, "nan"}}), "3 (hour): 'nan' is no number"},
      {"31 June outside the period", june(12, {{2, "31"}}), "2 (day): 31 is no day of month 6", read_june_19},
      {"direct -100", june(12, {{14, "-100"}}), "14 (direct normal radiation): -100.0 W/m² is below 0"},
      {"diffuse -50", june(12, {{15, "-50"}}), "15 (diffuse horizontal radiation): -50.0 W/m² is below 0"},
      {"direct 1000000", june(12, {{14, "1000000"}}),
       "14 (direct normal radiation): 1000000.0 W/m² is more than reaches the ground (at most 1420 W/m²)"},
      {"direct 1420", june(12, {{14, "1420"}}), ""},
      {"diffuse 1400", june(12, {{15, "1400"}}),
       "15 (diffuse horizontal radiation): 1400.0 W/m² is more than reaches the ground (at most 1399 W/m²)"},
      {"global 2231", june(12, {{13, "2231"}}),
       "13 (global horizontal radiation): 2231.0 W/m² is more than reaches the ground (at most 2230 W/m²)"},
      {"direct missing", june(12, {{14, "9999"}}),
       "14 (direct normal radiation): 9999 is the EPW mark of a missing value, and the run's period needs this "
       "hour's value; fill it in or choose a period without this hour"},
      {"diffuse missing", june(12, {{15, "9999"}}), "15 (diffuse horizontal radiation): 9999 is the EPW mark"},
      {"direct inf", june(12, {{14, "inf"}}), "14 (direct normal radiation): 'inf' is no number"},
      {"diffuse nan", june(12, {{15, "nan"}}), "15 (diffuse horizontal radiation): 'nan' is no number"},
      {"global missing, which no calculation reads", june(12, {{13, "9999"}}), ""},
      {"global empty", june(12, {{13, ""}}), ""},
      {"direct missing outside the period", june(12, {{14, "9999"}}), "", read_june_19},
      {"direct nan outside the period", june(12, {{14, "nan"}}), "14 (direct normal radiation): 'nan' is no number",
       read_june_19},
      {"a row of words", "hello world\n",
       "0 (year): 'hello world' is no year: after the header every line that is not blank is a data line, which "
       "begins with its year"},
      {"a row of words outside the period", "hello world\n", "0 (year): 'hello world' is no year", read_june_19},
      {"an empty year", june(12, {{0, ""}}), "0 (year): '' is no year"},
  };
  for (const Case& c : cases) {
    EpwFile file(june_day(12, c.line));
    Weather w;
    std::string message;
    try {
      c.read(w, file.path);
    } catch (const core::ValueError& e) {
      message = e.what();
    }
    // An accepted line leaves message empty because nothing was thrown. For the other cases an
    // empty message fails the check below, so a fault that goes unnoticed is caught too.
    if (c.message.empty()) {
      EXPECT_EQ(message, "") << c.name;
      continue;
    }
    EXPECT_TRUE(message.starts_with("EPW file " + file.path + " line 13 field " + c.message)) << c.name << "\n"
                                                                                              << message;
  }
}

// The hours of the period that the file lacks, doubles or disorders: warned with the first lines.
TEST(EpwReading, WarningsOnTheHoursOfThePeriod) {
  const std::string head = std::string(LOCATION) + "\n";
  std::string missing = head, twice = head, swapped = head, sub_hourly = head;
  for (int h = 1; h <= 24; ++h) {
    if (h != 12) missing += june(h);
    twice += june(h) + (h == 12 ? june(10) : "");
    swapped += june(h == 12 ? 13 : h == 13 ? 12 : h);
    sub_hourly += june(h) + june(h, {{4, "30"}});
  }
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> warnings;  // after "the EPW file {path} "
    std::function<void(Weather&, const std::string&)> read = read_june_18;
  };
  // Only hours that the reading asks for can be lacking. With a window from 13:00 to 18:00 the
  // absent hour 12 is not needed, and a reading of the whole file has no period to compare with,
  // so both stay silent.
  const Case cases[] = {
      {"every hour", june_day(), {}},
      {"a missing hour",
       missing,
       {"lacks 1 hour of the run's period, the first month 6 day 18 hour 12 (after line 12): the results leave them "
        "out"}},
      {"a missing hour outside the daily window",
       missing,
       {},
       [](Weather& w, const std::string& p) {
         w.parse_epw_filtering_occ(p, date(2017, 6, 18), date(2017, 6, 18), hm(13, 0), hm(18, 0));
       }},
      {"a repeated hour",
       twice,
       {"holds 1 hour of the run's period twice, the first month 6 day 18 hour 10 at line 14, first at line 11: the "
        "results count them twice"}},
      {"two hours swapped",
       swapped,
       {"holds 1 hour of the run's period out of the calendar's order, the first month 6 day 18 hour 12 at line 14, "
        "after month 6 day 18 hour 13 at line 13: the results take the hours in the file's order"}},
      {"sub-hourly lines", sub_hourly, {}},
      {"a whole-file reading", missing, {}, [](Weather& w, const std::string& p) { w.parse_epw(p); }},
  };
  for (const Case& c : cases) {
    EpwFile file(c.content);
    Weather w;
    c.read(w, file.path);
    std::vector<std::string> expected;
    for (const std::string& text : c.warnings) expected.push_back("the EPW file " + file.path + " " + text);
    EXPECT_EQ(w.reading_warnings, expected) << c.name;
  }
  // The hours of 29 February count only in a file that has some.
  EpwFile without_leap_day(head + data(2, 28, 24) + data(3, 1, 1));
  Weather w;
  // The bounds enclose just the middles 23:30 and 0:30, the two hours in the file. A warning could
  // therefore come only from 29 February being counted between them.
  w.parse_epw_filtering_no_occ(without_leap_day.path, date(2017, 2, 28, 23, 0), date(2017, 3, 1, 0, 59));
  EXPECT_EQ(w.lines.size(), 2u);
  EXPECT_TRUE(w.reading_warnings.empty());
}

TEST(EpwReading, WhatAFaultLeavesInTheRecord) {
  EpwFile bad_latitude("LOCATION,Somewhere,b,c,d,e,north,2,3\n");
  Weather w;
  EXPECT_THROW(w.parse_epw(bad_latitude.path), core::ValueError);
  // The site is stored field by field as the line is parsed. The name is already set when the
  // latitude fails, and the latitude keeps its default, so a record is partly changed after such
  // an error.
  EXPECT_EQ(w.location, "Somewhere");
  EXPECT_EQ(w.latitude, 0.0);

  EpwFile bad_row(std::string(LOCATION) + "\n" + data(1, 1, 1, "5") + data(1, 1, 2, "abc"));
  Weather rows;
  std::string message = message_of<core::ValueError>([&] { rows.parse_epw(bad_row.path); });
  EXPECT_EQ(message, "EPW file " + bad_row.path + " line 3 field 14 (direct normal radiation): 'abc' is no number");
  ASSERT_EQ(rows.lines.size(), 1u);
  EXPECT_EQ(rows.lines[0].direct, 5);

  TempDir dir;
  Weather folder;
  // A folder exists but cannot be read as a file, and that raises OSError, where a path with
  // nothing at it raises KarvoException.
  EXPECT_THROW(folder.parse_epw(dir.str()), core::OSError);

  // An empty schedule opens no file and changes nothing.
  Weather none;
  none.location = "kept";
  none.parse_epw_filtering_complex((dir / "absent.epw").string(), Json::array());
  EXPECT_EQ(none.location, "kept");
  EXPECT_TRUE(none.lines.empty());
}

// ---------------------------------------------------------------------------------------------
// Summary and self-test

TEST(PrintCheck, Summary) {
  std::ostringstream empty_out;
  Weather().print_check(empty_out);
  // An integer zone prints as 0, while the one read from a file prints as 1.0. The figure in
  // brackets is the number of lines divided by 24, the days covered: 744 lines give 31.0.
  std::string expected = "location: \nlatitude: 0.0\nlongitude: 0.0\ntz: 0\nnb of parsed lines: 0\n";
  for (int m = 1; m <= 12; ++m) expected += fmt::format("month {}: 0 lines (0.0)\n", m);
  EXPECT_EQ(empty_out.str(), expected);

  std::ostringstream out;
  Weather::info_test(mannheim(), out);
  std::string text = out.str();
  EXPECT_EQ(text.rfind("duration (ms): ", 0), 0u) << text;
  // The first line holds the measured time, which differs from run to run, so only its label is
  // checked and the comparison starts after it.
  std::string summary = text.substr(text.find('\n') + 1);
  EXPECT_EQ(summary.substr(0, summary.find("month 3")),
            "location: Mannheim\nlatitude: 49.52\nlongitude: 8.55\ntz: 1.0\nnb of parsed lines: 8760\n"
            "month 1: 744 lines (31.0)\nmonth 2: 672 lines (28.0)\n");
  EXPECT_NE(summary.find("month 12: 744 lines (31.0)\n"), std::string::npos);
}

// Runs the command through a shell, so arguments are split and quoted by shell rules. Error output
// is joined to the normal output, which lets a test look for an error message in the returned
// text.
std::string run_cli(const std::string& args, int& status) {
  std::string output;
  FILE* pipe = popen((std::string(KARVO_CLI) + " " + args + " 2>&1").c_str(), "r");
  char buf[512];
  // Reads until the command closes its output, and only then comes pclose. A command with more
  // output than the pipe holds would otherwise be cut off while still writing.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) output.append(buf, n);
  // This is the wait status, not the exit code itself: 0 means a clean exit with code 0, and other
  // values should only be compared with 0.
  status = pclose(pipe);
  return output;
}

TEST(ClimafileCommand, RunsTheSelfTest) {
  int status = 0;
  // The single quotes keep a path with blanks in one piece.
  std::string out = run_cli("climafile-test '" + mannheim() + "'", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.rfind("duration (ms): ", 0), 0u) << out;
  EXPECT_NE(out.find("nb of parsed lines: 8760\n"), std::string::npos) << out;

  out = run_cli("climafile-test /nonexistent/weather.epw", status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("no epw file /nonexistent/weather.epw"), std::string::npos) << out;
}

// ---------------------------------------------------------------------------------------------
// Clear-sky moments

struct ClearSkyCase {
  const char* name;
  std::function<void(Weather&)> generate;
  std::size_t rows;
  Moment first, last;
};

// The step is in minutes. Each day starts at the window's start and runs up to, but not including,
// its end: 8:00 to 18:00 at step 45 gives 14 moments, the last at 8 + 13 * 0.75 = 17.75. The start
// is a moment even when the window has no length. Here 22:00 to 6:00 wraps into the next day,
// which the window of an EPW reading does not, and an end at 24:00 counts as 0:00.
auto occupancy(double step, Json day0, Json day1, Json hour0, Json hour1) {
  return [=](Weather& w) { w.gen_clear_sky_occupancy(step, day0, day1, hour0, hour1); };
}
// A single stretch from start to end, made day by day with the end left out. From 1 June 8:00 to 3
// June 18:00 that is 16 + 24 + 18 = 58 moments. A last day that ends at 0:00 still gives its
// moment at 0:00, so 23:59 on 1 June to 0:00 on 3 June at step 5 makes 1 + 288 + 1 = 290.
auto period(double step, Json start, Json end) {
  return [=](Weather& w) { w.gen_clear_sky_no_occ(step, start, end); };
}
// Takes the same eight-number rows as an EPW reading. Their moments follow in the order of the
// rows, not of the calendar: a June row given before a March row stays first.
auto schedule(double step, Json rows) {
  return [=](Weather& w) { w.gen_clear_sky_occupancy_complex(step, rows); };
}

// clang-format off
const ClearSkyCase CLEAR_SKY_CASES[] = {
    {"two March days, 8-18, step 60",
     occupancy(60, date(2017, 3, 1), date(2017, 3, 2), hm(8, 0), hm(18, 0)), 20, {3, 1, 8.0}, {3, 2, 17.0}},
    {"two March days, 8-18, step 45",
     occupancy(45, date(2017, 3, 1), date(2017, 3, 2), hm(8, 0), hm(18, 0)), 28, {3, 1, 8.0}, {3, 2, 17.75}},
    {"step longer than the window",
     occupancy(60, date(2017, 3, 1), date(2017, 3, 1), hm(8, 0), hm(8, 30)), 1, {3, 1, 8.0}, {3, 1, 8.0}},
    {"window start equals end",
     occupancy(60, date(2017, 3, 1), date(2017, 3, 2), hm(9, 15), hm(9, 15)), 2, {3, 1, 9.25}, {3, 2, 9.25}},
    {"0:00-23:59 at step 60",
     occupancy(60, date(2017, 3, 1), date(2017, 3, 1), hm(0, 0), hm(23, 59)), 24, {3, 1, 0.0}, {3, 1, 23.0}},
    {"0:00-23:59 at step 5",
     occupancy(5, date(2017, 3, 1), date(2017, 3, 1), hm(0, 0), hm(23, 59)), 288, {3, 1, 0.0}, {3, 1, 23.917}},
    {"0:00-24:00 spans nothing",
     occupancy(60, date(2017, 3, 1), date(2017, 3, 3), hm(0, 0), hm(24, 0)), 3, {3, 1, 0.0}, {3, 3, 0.0}},
    {"22:00-6:00 wraps past midnight",
     occupancy(60, date(2017, 3, 1), date(2017, 3, 2), hm(22, 0), hm(6, 0)), 16, {3, 1, 22.0}, {3, 3, 5.0}},
    {"end day before start day",
     occupancy(60, date(2017, 3, 2), date(2017, 3, 1), hm(8, 0), hm(18, 0)), 0, {}, {}},
    {"over the year end",
     occupancy(60, date(2017, 12, 31), date(2018, 1, 1), hm(8, 0), hm(18, 0)), 20, {12, 31, 8.0}, {1, 1, 17.0}},
    {"29 February of a leap year",
     occupancy(60, date(2020, 2, 29), date(2020, 2, 29), hm(8, 0), hm(10, 0)), 2, {2, 29, 8.0}, {2, 29, 9.0}},
    {"three June days from 8:00 to 18:00",
     period(60, date(2017, 6, 1, 8, 0), date(2017, 6, 3, 18, 0)), 58, {6, 1, 8.0}, {6, 3, 17.0}},
    {"start at 8:20",
     period(60, date(2017, 6, 1, 8, 20), date(2017, 6, 2, 1, 0)), 17, {6, 1, 8.333}, {6, 2, 0.0}},
    {"whole days at step 5",
     period(5, date(2017, 6, 1, 23, 59), date(2017, 6, 3, 0, 0)), 290, {6, 1, 23.983}, {6, 3, 0.0}},
    {"start equals end",
     period(60, date(2017, 6, 1, 12, 30), date(2017, 6, 1, 12, 30)), 1, {6, 1, 12.5}, {6, 1, 12.5}},
    {"one day, end hour not a row",
     period(60, date(2017, 6, 1, 8, 0), date(2017, 6, 1, 18, 0)), 10, {6, 1, 8.0}, {6, 1, 17.0}},
    {"two consecutive days",
     period(60, date(2017, 6, 1, 22, 0), date(2017, 6, 2, 2, 0)), 4, {6, 1, 22.0}, {6, 2, 1.0}},
    {"period over the year end",
     period(60, date(2017, 12, 31, 22, 0), date(2018, 1, 1, 1, 0)), 3, {12, 31, 22.0}, {1, 1, 0.0}},
    {"empty schedule",
     schedule(60, Json::array()), 0, {}, {}},
    {"two schedule rows in order",
     schedule(60, Json::array({Json::array({6, 1, 6, 2, 8, 0, 10, 0}), Json::array({3, 1, 3, 1, 9, 0, 12, 0})})),
     7, {6, 1, 8.0}, {3, 1, 11.0}},
    {"schedule row over the year end",
     schedule(60, Json::array({Json::array({12, 30, 1, 2, 8, 0, 10, 0})})), 8, {12, 30, 8.0}, {1, 2, 9.0}},
};
// clang-format on

void PrintTo(const ClearSkyCase& c, std::ostream* os) { *os << c.name; }

class ClearSky : public ::testing::TestWithParam<ClearSkyCase> {};

TEST_P(ClearSky, MomentsOfThePeriod) {
  const ClearSkyCase& c = GetParam();
  Weather w;
  // An old line with another radiation and hour, so that a generator that appended would fail on
  // both the row count and the first moment.
  w.lines = {WLine(1, 1, 1.0, 5, 5)};  // replaced by every call
  w.location = "kept";
  c.generate(w);
  EXPECT_EQ(w.location, "kept");
  ASSERT_EQ(w.lines.size(), c.rows);
  if (c.rows == 0) return;
  EXPECT_EQ(moment(w.lines.front()), c.first);
  EXPECT_EQ(moment(w.lines.back()), c.last);
  for (const WLine& line : w.lines) {
    // Clear-sky moments carry a fixed 200 for both radiations, and the altitude stays 0.0 until a
    // climate record is written.
    ASSERT_EQ(line.direct, 200);
    ASSERT_EQ(line.diffuse, 200);
    ASSERT_EQ(line.altitude, 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Periods, ClearSky, ::testing::ValuesIn(CLEAR_SKY_CASES),
                         [](const auto& info) { return test_name(info.param.name); });

TEST(ClearSky, DayGridsAndDecimalHours) {
  Weather w;
  w.gen_clear_sky_no_occ(60, date(2017, 6, 1, 8, 20), date(2017, 6, 3, 18, 0));
  // Fifteen steps of an hour from 8:20 reach 23:20, stored as 23.333. The next step would pass
  // midnight, so the second day starts afresh at 0:00 and not at 0:20.
  EXPECT_EQ(moment(w.lines[15]), (Moment{6, 1, 23.333}));  // first day on the start's grid
  EXPECT_EQ(moment(w.lines[16]), (Moment{6, 2, 0.0}));     // later days on the 0:00 grid
  EXPECT_EQ(w.lines.size(), 16u + 24u + 18u);

  w.gen_clear_sky_occupancy(5, date(2017, 3, 1), date(2017, 3, 1), hm(8, 0), hm(8, 45));
  std::vector<double> hours;
  for (const WLine& line : w.lines) hours.push_back(line.hour);
  // Hours are rounded to three decimals, so 8:05 is 8.083 and 8:10 is 8.167. The end, 8:45, is
  // left out.
  EXPECT_EQ(hours, (std::vector<double>{8.0, 8.083, 8.167, 8.25, 8.333, 8.417, 8.5, 8.583, 8.667}));

  w.gen_clear_sky_occupancy(60, date(2017, 3, 1), date(2017, 3, 2), hm(22, 0), hm(6, 0));
  EXPECT_EQ(moment(w.lines[2]), (Moment{3, 2, 0.0}));  // after midnight: the next date

  w.gen_clear_sky_no_occ(5, date(2017, 6, 1, 0, 0), date(2017, 6, 3, 0, 0));
  EXPECT_EQ(w.lines.size(), 288u + 288u + 1u);
}

TEST(ClearSky, Faults) {
  Weather w;
  w.lines = {WLine(1, 1, 1.0, 5, 5)};
  EXPECT_THROW(w.gen_clear_sky_occupancy(0, date(2017, 3, 1), date(2017, 3, 1), hm(8, 0), hm(9, 0)),
               core::ZeroDivisionError);
  // The old lines are dropped before the step is used, so a call that fails does not leave the
  // earlier moments in place.
  EXPECT_TRUE(w.lines.empty());
  EXPECT_THROW(w.gen_clear_sky_no_occ(0, date(2017, 3, 1), date(2017, 3, 2)), core::ZeroDivisionError);
  // The year 2017 has no 29 February. The same day in 2020 is accepted in the table above.
  EXPECT_THROW(w.gen_clear_sky_occupancy(60, date(2017, 2, 29), date(2017, 3, 1), hm(8, 0), hm(9, 0)),
               core::ValueError);
  EXPECT_THROW(w.gen_clear_sky_no_occ(60, Json::array({2017, 3}), date(2017, 3, 2)), core::IndexError);
  EXPECT_THROW(w.gen_clear_sky_no_occ(60, date(2017, 3, 1), Json::array({2017, 3, 2, 8})), core::IndexError);

  std::string message =
      message_of<core::ValueError>([&] { w.gen_clear_sky_no_occ(60, date(2017, 6, 3, 8, 0), date(2017, 6, 1, 8, 0)); });
  EXPECT_EQ(message,
            "the clear-sky period ends on 2017-06-01 before it starts on 2017-06-03: give an end date that is not "
            "before the start date");
  EXPECT_TRUE(w.lines.empty());

  // A failing schedule row keeps the moments of the rows before it.
  EXPECT_THROW(w.gen_clear_sky_occupancy_complex(
                   60, Json::array({Json::array({3, 1, 3, 1, 8, 0, 10, 0}), Json::array({2, 29, 3, 1, 8, 0, 10, 0})})),
               core::ValueError);
  // The two moments are 8:00 and 9:00 of 1 March from the first row. The second row fails because
  // the generator takes no 29 February in a schedule, unlike the EPW reading, which accepts one as
  // a bound.
  EXPECT_EQ(w.lines.size(), 2u);
  EXPECT_THROW(w.gen_clear_sky_occupancy_complex(60, Json::array({Json::array({3, 1, 3, 1, 8, 0, 10})})),
               core::IndexError);
  EXPECT_THROW(w.gen_clear_sky_occupancy_complex(0, Json::array({Json::array({3, 1, 3, 1, 8, 0, 10, 0})})),
               core::ZeroDivisionError);
}

}  // namespace
}  // namespace karvo::utils
