/*
 * Tests how a sensor report becomes a Probeset and how its binary record is written and restored.
 * parse_dump reads the header and the data rows, computes the boundaries and writes the record
 * beside the report; load_by_name needs both files and returns the stored fields. A failed parse
 * must leave no record, not even one from an earlier parse. Records of a wrong form give nothing,
 * while those cut short raise an error that names the file. Each test works on a report in its own
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include "karvo/core/errors.hpp"
#include "karvo/core/pyvalue.hpp"
#include "karvo/genimages/probeset.hpp"
#include "support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::genimages::Normal;
using karvo::genimages::Probeset;
using karvo::genimages::record_path;
using karvo::genimages::Sensor;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using karvo::testing::write_file;

// A wall of 4 x 3 m in the plane y = 2, with two sensors.
const char* const kWallReport =
    "#surface_name wall north side\n"
    "#coord 4\n"
    "#0 2 0\n"
    "#4 2 0\n"
    "#4 2 3\n"
    "#0 2 3\n"
    "#horiz_distance 1.5\n"
    "#vert_distance 0.5\n"
    "#horiz_number 3\n"
    "#vert_number 2\n"
    "#normal 0 -1 0\n"
    "#values_type sun exposure hours\n"
    "#area 12.0\n"
    "#num_sensors 2\n"
    "#1.0 1.999 0.5\n"
    "0 1.0 1.999 0.5 28\n"
    "1 3.0 1.999 2.5 77.25\n";

// Owns the folder of one report, so the report and its record live as long as this object. dir has
// to stay declared before path, which is built from it.
struct ReportFile {
  TempDir dir;
  std::string path;
  explicit ReportFile(const std::string& text, const std::string& name = "wall_report.txt")
      : path((dir / name).string()) {
    write_file(path, text);
  }
  std::string record() const { return record_path(path); }
};

// The folder goes when this function returns, so the result can be used for its fields only. Tests
// that need the record keep their own ReportFile.
Probeset parsed(const std::string& text) {
  ReportFile report(text);
  Probeset list;
  list.parse_dump(report.path);
  return list;
}

TEST(ProbesetRecordPath, ReplacesOnlyTheLastExtensionOfTheName) {
  // Dots at the start of a name do not begin an extension, so ".hidden", "..txt" and "..." keep
  // their whole text and get ".ssr" added. A final dot counts as an empty extension and is
  // replaced, and a dot in a folder name has no effect.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.b.txt", "a.b.ssr"},      {"report", "report.ssr"},          {".hidden", ".hidden.ssr"},
      {"..txt", "..txt.ssr"},      {"a.", "a.ssr"},                   {"dir.x/report", "dir.x/report.ssr"},
      {"d/.x.txt", "d/.x.ssr"},    {"/tmp/s_report.txt", "/tmp/s_report.ssr"}, {"...", "....ssr"},
  };
  for (const auto& [report, record] : cases) EXPECT_EQ(record_path(report), record) << report;
}

TEST(ProbesetParse, ReadsTheHeaderFieldsAndTheSensors) {
  Probeset list = parsed(kWallReport);
  EXPECT_EQ(list.surface_name, "wall");  // first word of a name with blanks
  EXPECT_EQ(list.num_corners, 4);
  karvo::genimages::CornerPoints corners(4, 3);
  corners << 0, 2, 0, 4, 2, 0, 4, 2, 3, 0, 2, 3;
  EXPECT_EQ(list.corner_points, corners);
  EXPECT_EQ(list.horiz_dist, 1.5);
  EXPECT_EQ(list.vert_dist, 0.5);
  EXPECT_EQ(list.horiz_nb, 3);
  EXPECT_EQ(list.vert_nb, 2);
  // The 64 is the width of the stored reals. A normal read from the report has 64 bits, whereas
  // the default one has 32.
  EXPECT_EQ(list.normal, (Normal{{0.0, -1.0, 0.0}, 64}));
  // The words of this line are joined with underscores, while surface_name keeps only its first
  // word.
  EXPECT_EQ(list.values_type, "sun_exposure_hours");
  EXPECT_EQ(list.area, 12.0);
  ASSERT_EQ(list.sensors_nb(), 2u);
  EXPECT_EQ(list.sensors[1].coord, (std::array<double, 3>{3.0, 1.999, 2.5}));
  // Data rows carry no normal of their own, so each sensor takes the one from the header.
  EXPECT_EQ(list.sensors[1].normal, list.normal);
  EXPECT_EQ(list.all_values(), Eigen::Vector2d(28, 77.25));
  EXPECT_EQ(list.all_coords().row(0), Eigen::RowVector3d(1.0, 1.999, 0.5));
  EXPECT_EQ(list.max_value(), 77.25);
  EXPECT_EQ(list.min_value(), 28);
  // The wall's rectangle in its own plane: 4 wide, 3 high.
  EXPECT_NEAR(list.bound_x, 4.0, 1e-12);
  EXPECT_NEAR(list.bound_y, 3.0, 1e-12);
}

// Header rules, one report text each.
struct HeaderCase {
  const char* name;
  std::string text;
  std::function<void(const Probeset&)> check;
};

TEST(ProbesetParse, HeaderRules) {
  // The header consists of the lines starting with # before the first line that does not. Even an
  // empty line ends it, after which # only marks a comment.
  const std::vector<HeaderCase> cases = {
      {"an empty first line makes everything data, its # lines comments",
       "\n#surface_name s\n#coord 1\n1 2 3 4 5\n",
       [](const Probeset& l) {
         EXPECT_EQ(l.surface_name, "");
         EXPECT_EQ(l.num_corners, 0);
         ASSERT_EQ(l.sensors_nb(), 1u);
         // A data row holds an index, three coordinates and the value, so the value is the fifth
         // field, here 5.
         EXPECT_EQ(l.sensors[0].value, 5.0);
       }},
      {"a # line after the first data line is a comment",
       "1 0 0 0 1\n#surface_name late\n2 0 0 0 2 # note\n",
       [](const Probeset& l) {
         EXPECT_EQ(l.surface_name, "");
         EXPECT_EQ(l.sensors_nb(), 2u);
       }},
      {"a line beginning with a blank before its # is data", "#surface_name s\n #surface_name t\n",
       [](const Probeset& l) {
         EXPECT_EQ(l.surface_name, "s");
         // The line ends the header, and its text from # on is a comment. Nothing is left of it,
         // so it adds no sensor and raises no error.
         EXPECT_EQ(l.sensors_nb(), 0u);
       }},
      {"lines of # and blanks are no corner lines", "#coord 2\n#\n#  \t\n#1 2 3 x\n#4 5 6\n",
       [](const Probeset& l) {
         karvo::genimages::CornerPoints want(2, 3);
         // The bare # lines are skipped without using up a corner, and words after the third on a
         // corner line are ignored.
         want << 1, 2, 3, 4, 5, 6;
         EXPECT_EQ(l.corner_points, want);
       }},
      {"fewer corner lines than counted leave rows of zeros", "#coord 3\n#1 1 1\n1 0 0 0 0\n",
       [](const Probeset& l) {
         karvo::genimages::CornerPoints want(3, 3);
         // The data row ends the header after one of three corners, and the remaining rows keep
         // their zeros instead of causing an error.
         want << 1, 1, 1, 0, 0, 0, 0, 0, 0;
         EXPECT_EQ(l.corner_points, want);
       }},
      {"a later coord line starts the corners afresh", "#coord 1\n#9 9 9\n#coord 2\n#1 0 0\n",
       [](const Probeset& l) {
         EXPECT_EQ(l.num_corners, 2);
         karvo::genimages::CornerPoints want(2, 3);
         // The corner 9 9 9 read under the first count is dropped, not carried over into the new
         // array.
         want << 1, 0, 0, 0, 0, 0;
         EXPECT_EQ(l.corner_points, want);
       }},
      {"corners are rounded to 32 bits, sensors keep 64", "#coord 1\n#0.1 0.2 0.3\n0 0.1 0.2 0.3 0.1\n",
       [](const Probeset& l) {
         // 0.1 has no exact binary form, so its 32-bit and 64-bit values differ. Comparing with
         // both shows which width was kept.
         EXPECT_EQ(l.corner_points(0, 0), 0.1f);
         EXPECT_NE(static_cast<double>(l.corner_points(0, 0)), 0.1);
         EXPECT_EQ(l.sensors[0].coord[0], 0.1);
         EXPECT_EQ(l.sensors[0].value, 0.1);
       }},
      {"without a normal line the normals are three 32-bit zeros", "#surface_name s\n0 1 2 3 4\n",
       [](const Probeset& l) {
         EXPECT_EQ(l.normal, Normal{});
         EXPECT_EQ(l.sensors[0].normal, Normal{});
       }},
      {"values_type without words is empty; unknown keys are ignored",
       "#values_type\n#num_sensors 4\n#1.5 2 3\n#unknown x y\n",
       [](const Probeset& l) {
         EXPECT_EQ(l.values_type, "");
         // Without a preceding coord line, "#1.5 2 3" is just an unknown key and not a corner.
         EXPECT_EQ(l.num_corners, 0);
       }},
      {"CR LF and lone CR end lines; more than five fields use the first five",
       "#surface_name s\r\n#area 2\r0 1 2 3 4 extra 9\r\n",
       [](const Probeset& l) {
         // The lone CR ends the area line. Without that split the data row would be part of the
         // header line and no sensor would be found.
         EXPECT_EQ(l.area, 2.0);
         ASSERT_EQ(l.sensors_nb(), 1u);
         EXPECT_EQ(l.sensors[0].value, 4.0);
       }},
      {"a report without data rows gives no sensors", "#surface_name s\n",
       [](const Probeset& l) { EXPECT_EQ(l.sensors_nb(), 0u); }},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReportFile report(c.text);
    Probeset list;
    // An exception stops the test here, so the check below does not look at a half-filled list.
    ASSERT_NO_THROW(list.parse_dump(report.path));
    c.check(list);
    EXPECT_TRUE(fs::exists(report.record()));  // written even without sensors
  }
}

// Failures: the error of its kind, and no record, neither a new one nor the earlier one.
TEST(ProbesetParse, FailuresLeaveNoRecord) {
  struct Failure {
    const char* name;
    std::string text;
    std::function<void(Probeset&, const std::string&)> expect;
  };
  auto value_error = [](Probeset& l, const std::string& p) { EXPECT_THROW(l.parse_dump(p), karvo::core::ValueError); };
  auto index_error = [](Probeset& l, const std::string& p) { EXPECT_THROW(l.parse_dump(p), karvo::core::IndexError); };
  // Words that are there but cannot be used give a ValueError, and so does a data row with too few
  // fields. Header lines that lack a word give an IndexError. After "#coord 2" the next # line is
  // read as a corner whatever its key, so "surface_name" fails as a number.
  const std::vector<Failure> cases = {
      {"a data row of four fields", "0 1 2 3 4\n0 1 2 3\n", value_error},
      {"a data field that is no number", "x 1 2 3 4\n", value_error},
      {"key lines taken as corner lines", "#coord 2\n#surface_name s\n", value_error},
      {"a count that is no integer", "#coord 2.5\n", value_error},
      {"a negative count", "#coord -1\n", value_error},
      {"a real that is no number", "#area large\n", value_error},
      {"a key line without its value", "#horiz_distance\n", index_error},
      {"a normal of two reals", "#normal 0 0\n", index_error},
      {"a corner line of two words", "#coord 1\n#1 2\n", index_error},
  };
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.name);
    ReportFile report(kWallReport);
    // A good parse first puts a record in place. Only then does its absence after the failed parse
    // show that the old one was removed.
    Probeset().parse_dump(report.path);
    ASSERT_TRUE(fs::exists(report.record()));
    write_file(report.path, c.text);
    Probeset list;
    c.expect(list, report.path);
    EXPECT_FALSE(fs::exists(report.record()));
    EXPECT_FALSE(Probeset::load_by_name(report.path).has_value());
  }
}

TEST(ProbesetParse, ErrorsNameTheReportAndLine) {
  ReportFile report("#surface_name s\n0 1 2 3 4\n0 1 2 x 4\n");
  try {
    Probeset().parse_dump(report.path);
    FAIL() << "no error";
  } catch (const karvo::core::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find(report.path + " line 3"), std::string::npos) << e.what();
  }
}

// The old record has to go even when the report cannot be opened, or it would outlive the text it
// was made from.
TEST(ProbesetParse, MissingReportRemovesTheEarlierRecord) {
  ReportFile report(kWallReport);
  Probeset().parse_dump(report.path);
  fs::remove(report.path);
  EXPECT_THROW(Probeset().parse_dump(report.path), karvo::core::OSError);
  EXPECT_FALSE(fs::exists(report.record()));
}

TEST(ProbesetParse, SecondParseAppendsTheNewRows) {
  ReportFile report(kWallReport);
  Probeset list;
  list.parse_dump(report.path);
  list.parse_dump(report.path);
  EXPECT_EQ(list.sensors_nb(), 4u);
  // The record is written from the whole list, not just from the rows of the last parse, so it
  // holds four sensors although the report has two.
  EXPECT_EQ(Probeset::load_by_name(report.path)->sensors_nb(), 4u);
}

TEST(ProbesetValues, ExtremesOfEmptyAndNotANumber) {
  Probeset list;
  EXPECT_THROW(list.max_value(), karvo::core::ValueError);
  EXPECT_THROW(list.min_value(), karvo::core::ValueError);
  EXPECT_EQ(list.all_coords().rows(), 0);
  // The NaN stands between two numbers, so a comparison that simply skips it would give 3 and 1.
  // Both extremes have to be NaN instead.
  for (double v : {3.0, std::numeric_limits<double>::quiet_NaN(), 1.0}) {
    Sensor s({0, 0, 0}, Normal{});
    s.value = v;
    list.append(s);
  }
  EXPECT_TRUE(std::isnan(list.max_value()));
  EXPECT_TRUE(std::isnan(list.min_value()));
}

// Corners in the plane z = 0, first edge 4 long along x, the other side 3 long; seen from
// above counter-clockwise (normal +z) or clockwise (normal -z).
karvo::genimages::CornerPoints rectangle(bool clockwise) {
  // Both orders share the first edge from 0 0 0 to 4 0 0. Only the sign of y differs, which flips
  // the normal while the side lengths stay the same.
  karvo::genimages::CornerPoints corners(4, 3);
  if (clockwise)
    corners << 0, 0, 0, 4, 0, 0, 4, -3, 0, 0, -3, 0;
  else
    corners << 0, 0, 0, 4, 0, 0, 4, 3, 0, 0, 3, 0;
  return corners;
}

TEST(ProbesetBoundaries, RectangleOfFourByThreeInEitherCornerOrder) {
  for (bool clockwise : {false, true}) {
    SCOPED_TRACE(clockwise ? "clockwise" : "counter-clockwise");
    Probeset list;
    list.corner_points = rectangle(clockwise);
    list.compute_boundaries();
    EXPECT_NEAR(list.bound_x, 4.0, 1e-12);
    EXPECT_NEAR(list.bound_y, 3.0, 1e-12);
    // The three are optional values, so their presence has to be asserted before the lengths are
    // read through them.
    ASSERT_TRUE(list.vect_x && list.vect_y && list.bound_rect_0);
    EXPECT_NEAR(list.vect_x->norm(), list.bound_x, 1e-12);
    EXPECT_NEAR(list.vect_y->norm(), list.bound_y, 1e-12);
  }
}

TEST(ProbesetBoundaries, TooFewCornersGiveZeroSidesAndKeepTheVectors) {
  Probeset fresh;
  fresh.compute_boundaries();
  EXPECT_EQ(fresh.bound_x, 0.0);
  EXPECT_EQ(fresh.bound_y, 0.0);
  EXPECT_FALSE(fresh.vect_x || fresh.vect_y || fresh.bound_rect_0);

  Probeset list;
  list.corner_points = rectangle(false);
  list.compute_boundaries();
  // A copy, not a reference, so the comparison at the end would notice if the second call changed
  // the vector.
  const Eigen::Vector2d vect_x = *list.vect_x;
  list.corner_points = karvo::genimages::CornerPoints::Zero(1, 3);
  list.compute_boundaries();
  EXPECT_EQ(list.bound_x, 0.0);
  EXPECT_EQ(list.bound_y, 0.0);
  // With a single corner only the side lengths are reset. The vectors of the earlier rectangle
  // stay, so they may not be read as matching bound_x and bound_y.
  EXPECT_EQ(*list.vect_x, vect_x);
}

// All comparisons are exact, without a tolerance, because a record has to bring back the same
// bits. A field added to Probeset is covered only once it is listed here as well.
void expect_same(const Probeset& got, const Probeset& want) {
  EXPECT_EQ(got.sensors, want.sensors);
  EXPECT_EQ(got.surface_name, want.surface_name);
  EXPECT_EQ(got.num_corners, want.num_corners);
  EXPECT_EQ(got.corner_points, want.corner_points);
  EXPECT_EQ(got.horiz_dist, want.horiz_dist);
  EXPECT_EQ(got.vert_dist, want.vert_dist);
  EXPECT_EQ(got.horiz_nb, want.horiz_nb);
  EXPECT_EQ(got.vert_nb, want.vert_nb);
  EXPECT_EQ(got.normal, want.normal);
  EXPECT_EQ(got.values_type, want.values_type);
  EXPECT_EQ(got.bound_x, want.bound_x);
  EXPECT_EQ(got.bound_y, want.bound_y);
  EXPECT_EQ(got.vect_x, want.vect_x);
  EXPECT_EQ(got.vect_y, want.vect_y);
  EXPECT_EQ(got.bound_rect_0, want.bound_rect_0);
  EXPECT_EQ(got.area, want.area);
}

TEST(ProbesetRecord, RestoresEveryFieldWithItsWidth) {
  // The second text has no normal, so the 32-bit default has to survive, and its value 1e-300
  // would become 0 if it were stored in 32 bits. The empty report shows that a list without
  // sensors is restored too.
  for (const char* text : {kWallReport, "#surface_name bare\n0 0.1 0.2 0.3 1e-300\n", ""}) {
    SCOPED_TRACE(text);
    ReportFile report(text);
    Probeset list;
    list.parse_dump(report.path);
    std::optional<Probeset> restored = Probeset::load_by_name(report.path);
    ASSERT_TRUE(restored.has_value());
    expect_same(*restored, list);
  }
}

TEST(ProbesetRecord, NothingWithoutTheReportOrItsRecord) {
  ReportFile report(kWallReport);
  EXPECT_FALSE(Probeset::load_by_name(report.path).has_value());  // no record yet
  Probeset().parse_dump(report.path);
  fs::remove(report.path);
  EXPECT_FALSE(Probeset::load_by_name(report.path).has_value());  // the record alone
  write_file(report.path, kWallReport);
  fs::remove(report.record());
  // A folder takes the record's name, so something exists at that path but cannot be read as a
  // file. It is treated like a missing record.
  fs::create_directory(report.record());
  EXPECT_FALSE(karvo::genimages::sensors_load_by_name(report.path).has_value());  // a folder
}

// The three items of a record: the map's length, the map and the columns.
struct RecordParts {
  Json map;
  std::string columns;  // with its byte-string head

  // Byte 0 is the head of a CBOR 32-bit integer. The next four bytes hold the map's length,
  // highest byte first: 00 00 01 2c means 300. The map starts at byte 5 and the columns follow it.
  explicit RecordParts(const std::string& bytes) {
    std::size_t length = 0;
    // The cast matters where char is signed: a byte of 0x80 or more would be widened to a negative
    // number and set the higher bits of length.
    for (int i = 1; i <= 4; ++i) length = length << 8 | static_cast<unsigned char>(bytes[i]);
    map = Json::from_cbor(bytes.substr(5, length));
    columns = bytes.substr(5 + length);
  }
  // The length is worked out again from the changed map, so an edit of the map leaves the three
  // items correctly divided and only the edited field is wrong.
  std::string bytes() const {
    const auto encoded = Json::to_cbor(map);
    std::string out = "\x1a";
    for (int b = 3; b >= 0; --b) out.push_back(static_cast<char>(encoded.size() >> (8 * b)));
    return out + std::string(encoded.begin(), encoded.end()) + columns;
  }
};

// Records changed after writing: each is unreadable and gives nothing.
TEST(ProbesetRecord, RecordsOfAnotherFormOrKindGiveNothing) {
  ReportFile report(kWallReport);
  Probeset().parse_dump(report.path);
  const RecordParts good(read_file(report.record()));
  // Taking a record apart and joining it again must give the same bytes. Otherwise the cases below
  // could be refused because of the rebuilding and not because of their change.
  ASSERT_EQ(RecordParts(good.bytes()).bytes(), read_file(report.record()));
  // Some changes keep part of the meaning, so that a loose check would let them pass: 3.0 equals
  // the count 3 but is a real, and a shape of 6 by 2 has the same 12 elements as 4 by 3.
  const std::vector<std::pair<const char*, std::function<void(RecordParts&)>>> changes = {
      {"another format", [](RecordParts& r) { r.map["format"] = "karvo weather moments"; }},
      {"another version", [](RecordParts& r) { r.map["version"] = 2; }},
      {"no format", [](RecordParts& r) { r.map.erase("format"); }},
      {"a name of another kind", [](RecordParts& r) { r.map["surface_name"] = 3; }},
      {"a count that is a real", [](RecordParts& r) { r.map["horiz_nb"] = 3.0; }},
      {"a real that is a text", [](RecordParts& r) { r.map["area"] = "12"; }},
      {"corners of two columns", [](RecordParts& r) { r.map["corner_points"]["shape"] = Json::array({6, 2}); }},
      {"corners at 64 bits", [](RecordParts& r) { r.map["corner_points"]["bits"] = 64; }},
      {"a width of 16 bits", [](RecordParts& r) { r.map["normal"]["bits"] = 16; }},
      {"elements beyond the columns", [](RecordParts& r) { r.map["normal"]["offset"] = 1000000; }},
      {"an array with a field more", [](RecordParts& r) { r.map["normal"]["data"] = Json::binary({1, 2, 3}); }},
      {"a rectangle corner of three values", [](RecordParts& r) { r.map["vect_x"]["shape"] = Json::array({3}); }},
      {"a sensor count that disagrees", [](RecordParts& r) { r.map["sensors"]["count"] = 3; }},
      {"sensor values of another kind", [](RecordParts& r) { r.map["sensors"]["value"] = Json::array({1.0, 2.0}); }},
      {"a list instead of a map", [](RecordParts& r) { r.map = Json::array({r.map}); }},
      {"columns that are no byte string", [](RecordParts& r) { r.columns[0] = '\x9b'; }},
      {"bytes after the columns", [](RecordParts& r) { r.columns += "x"; }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // Each case starts from a fresh copy, so the changes do not add up.
    RecordParts damaged = good;
    change(damaged);
    write_file(report.record(), damaged.bytes());
    EXPECT_FALSE(Probeset::load_by_name(report.path).has_value());
  }
  // The text does not begin with the integer head 0x1a, so it is taken as no record at all and
  // gives nothing instead of an error.
  write_file(report.record(), "not a record at all, nor CBOR \xff");
  EXPECT_FALSE(Probeset::load_by_name(report.path).has_value());
}

TEST(ProbesetRecord, ARecordCutShortIsAnErrorNamingTheFile) {
  ReportFile report(kWallReport);
  Probeset().parse_dump(report.path);
  const std::string good = read_file(report.record());
  // The lengths cut the record at different places: an empty file, the first head byte alone, a
  // few bytes after the map's length, the middle, and one byte short of the end.
  for (std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{20}, good.size() / 2, good.size() - 1}) {
    SCOPED_TRACE(keep);
    write_file(report.record(), good.substr(0, keep));
    try {
      // Unlike a record of another form, a cut one must not be reported as absent, so returning
      // normally counts as a failure here.
      Probeset::load_by_name(report.path);
      ADD_FAILURE() << "no error";
    } catch (const karvo::core::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(report.record()), std::string::npos) << e.what();
    }
  }
}

}  // namespace
