// Sensor placement and the sensor point and description files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "karvo/core/errors.hpp"
#include "karvo/gensensors/sensorfiles.hpp"
#include "sensor_fixture.hpp"
#include "surface_fixture.hpp"

namespace karvo::gensensors {
namespace {

namespace fs = std::filesystem;
using karvo::testing::read_file;
using testing::file_lines;
using testing::floor_rect;
using testing::floor_rect_cw;
using testing::folder_names;
using testing::in_tmp;
using testing::lines_of;
using testing::record;
using testing::regular_def;
using testing::TestRun;

const Json ILL_RUN = {{"values_to_calculate", "ILL"}};

// Sensors set by hand in the plane frame and in model space (metres).
void set_sensors(Surface& s, const IntPoints& plane, const Eigen::MatrixXd& model) {
  // Stands in for a placement run by filling the names, box, size and both point lists that the
  // writers need. The two lists must describe the same sensors in the same order, the first in
  // micrometres and the second in metres. Grid distances and counts are left to the caller, and
  // size_m is a fixed 1 by 2 whatever the surface measures.
  s.points_int = plane;
  s.points = model;
  s.file_name = s.name + SENSORS_PTS;
  s.sensors_fn = s.name + SENSORS_JSON;
  s.box_3d_m = s.b3d->rect_3d / MUNIT;
  Eigen::VectorXd size(2);
  size << 1.0, 2.0;
  s.size_m = size;
}

// Point file

TEST(SensorPointFile, TwoSensorsOnATwoByOneMetreRectangle) {
  TestRun run;
  Surface& s = run.surface(record(floor_rect(2, 1), regular_def(0, 1.0)));
  set_sensors(s, {{500000, 500000}, {1500000, 500000}}, Eigen::MatrixXd{{0.5, 0.5, 0.001}, {1.5, 0.5, 0.001}});
  s.horiz_dist = 1000000;
  s.vert_dist = 0;
  s.horiz_nb = 2;
  s.vert_nb = 1;
  // Lines with a leading # describe the surface; the last lines, one per sensor, hold position and
  // normal. Corners and data lines use six decimals, while the sensor list and the normal in the
  // header use three. The distance of 1000000 micrometres is written as 1.000000 metres.
  const std::vector<std::string> expected = {
      "#coord 4",
      "#0.000000 0.000000 0.000000",
      "#2.000000 0.000000 0.000000",
      "#2.000000 1.000000 0.000000",
      "#0.000000 1.000000 0.000000",
      "#horiz_distance 1.000000",
      "#vert_distance 0.000000",
      "#normal 0.000 0.000 1.000",
      "#area 2.000000",
      "#num_sensors 2",
      "#0.500 0.500 0.001",
      "#1.500 0.500 0.001",
      "0.500000 0.500000 0.001000 0.000000 0.000000 1.000000",
      "1.500000 0.500000 0.001000 0.000000 0.000000 1.000000",
  };
  export_to_file(s);
  const std::string text = read_file(in_tmp(run.ctx(), "face_sensors.pts"));
  EXPECT_EQ(lines_of(text), expected);
  // The last data line has to end in a line feed as well, which is checked on the raw text.
  EXPECT_TRUE(text.ends_with("1.000000\n"));
}

TEST(SensorPointFile, NumberFormsAndLineCount) {
  TestRun run;
  Json rec = record(floor_rect(2, 1), regular_def(0, 1.0));
  rec["outer"][0] = Json::array({-1, 0, 0});  // one micrometre left of the origin
  Surface& s = run.surface(rec);
  // The height of 0.0004 m separates the two number forms: three decimals round it to 0.000 in the
  // header, six keep 0.000400 in the data line.
  set_sensors(s, {{1000000, 500000}}, Eigen::MatrixXd{{1.0, 0.5, 0.0004}});
  // One sensor is listed although the mesh counts say one by two. The distance must still be
  // written as 1.000000, so the zero distance of a single-sensor mesh follows from the counts and
  // not from the number of points.
  s.horiz_dist = s.vert_dist = 1000000;
  s.horiz_nb = 1;
  s.vert_nb = 2;  // one column: not the single-sensor mesh
  const std::vector<std::string> lines = lines_of(sensor_point_text(s));
  ASSERT_EQ(lines.size(), 12u) << "coord line, four corners, five fixed lines, one sensor line, one data line";
  EXPECT_EQ(lines[1], "#-0.000001 0.000000 0.000000");
  EXPECT_EQ(lines[5], "#horiz_distance 1.000000");
  EXPECT_EQ(lines[10], "#1.000 0.500 0.000");
  EXPECT_EQ(lines[11], "1.000000 0.500000 0.000400 0.000000 0.000000 1.000000");
}

TEST(SensorPointFile, EarlierFilesAreReplaced) {
  TestRun run;
  Surface& s = run.surface(record(floor_rect(2, 1), regular_def(0, 1.0)));
  set_sensors(s, {{1000000, 500000}}, Eigen::MatrixXd{{1.0, 0.5, 0.001}});
  // The old contents are far longer than what replaces them, so a writer that did not truncate the
  // file would leave a tail of x characters and fail the comparison.
  karvo::testing::write_file(in_tmp(run.ctx(), s.file_name), std::string(5000, 'x'));
  karvo::testing::write_file(in_tmp(run.ctx(), s.sensors_fn), std::string(50000, 'x'));
  export_to_file(s);
  export_sensors(s);
  EXPECT_EQ(read_file(in_tmp(run.ctx(), s.file_name)), sensor_point_text(s));
  EXPECT_EQ(read_file(in_tmp(run.ctx(), s.sensors_fn)), core::dump_file_json(sensor_description(s)));
}

// Placement with both files, on a surface small enough for one central sensor

TEST(SensorPlacement, OneCentralSensorWithBothFiles) {
  TestRun run;
  Json rec = record(floor_rect(0.3, 0.3), regular_def(0.0, 0.5));
  rec["name"] = "Façade";
  Surface& s = run.surface(rec);
  run.clear_log();
  gensensors::run(s);
  EXPECT_EQ(run.log(), std::vector<std::string>{"Façade: number of sensors generated: 1"});
  EXPECT_TRUE(s.one_area);
  EXPECT_EQ(folder_names(run.ctx().tmp()), (std::vector<std::string>{"Façade_sensors.json", "Façade_sensors.pts"}));
  EXPECT_EQ(file_lines(in_tmp(run.ctx(), "Façade_sensors.pts")),
            (std::vector<std::string>{"#coord 4", "#0.000000 0.000000 0.000000", "#0.300000 0.000000 0.000000",
                                      "#0.300000 0.300000 0.000000", "#0.000000 0.300000 0.000000",
                                      // a single sensor has no grid step, whatever unit the mesh left
                                      "#horiz_distance 0.000000", "#vert_distance 0.000000", "#normal 0.000 0.000 1.000",
                                      "#area 0.090000", "#num_sensors 1", "#0.150 0.150 0.001",
                                      "0.150000 0.150000 0.001000 0.000000 0.000000 1.000000"}));
  const std::string description = read_file(in_tmp(run.ctx(), "Façade_sensors.json"));
  // Text of a plane point whose closing bracket sits eight spaces deep, with its numbers four
  // deeper. The two markers are replaced by the coordinates.
  const std::string pair = "[\n            %1,\n            %2\n        ]";
  auto point2 = [&](const std::string& x, const std::string& y) {
    std::string p = pair;
    p.replace(p.find("%1"), 2, x);
    p.replace(p.find("%2"), 2, y);
    return p;
  };
  // The indent given is that of the closing bracket, and the numbers go four spaces further in.
  // The normal is a direct member and uses four spaces; points inside a list use eight.
  auto point3 = [](const std::string& x, const std::string& y, const std::string& z, const std::string& indent) {
    return "[\n" + indent + "    " + x + ",\n" + indent + "    " + y + ",\n" + indent + "    " + z + "\n" + indent + "]";
  };
  const std::string i8(8, ' ');
  // The whole text is compared, so key order, indentation and number form all count. Members are
  // sorted by name. The corners in bound_rect_2d are micrometres written as floats, those in
  // outer3d and poly are micrometres written as integers, and bound_rect_3d, sensors and size_m
  // are metres. The ring in poly has five points for four corners because it repeats its first
  // point. The centre of the 0.3 m square is thus 150000, 150000 in sensors_2d and 0.15, 0.15 in
  // sensors.
  const std::string expected =
      "{\n"
      "    \"area\": 0.09,\n"
      "    \"bound_rect_2d\": [\n        " + point2("0.0", "0.0") + ",\n        " + point2("300000.0", "0.0") +
      ",\n        " + point2("300000.0", "300000.0") + ",\n        " + point2("0.0", "300000.0") +
      "\n    ],\n"
      "    \"bound_rect_3d\": [\n        " + point3("0.0", "0.0", "0.0", i8) + ",\n        " +
      point3("0.3", "0.0", "0.0", i8) + ",\n        " + point3("0.3", "0.3", "0.0", i8) + ",\n        " +
      point3("0.0", "0.3", "0.0", i8) +
      "\n    ],\n"
      "    \"details\": \"grid\",\n"
      "    \"file\": \"Façade_sensors.json\",\n"
      "    \"holes3d\": [],\n"
      "    \"id\": 1,\n"
      "    \"name\": \"Façade\",\n"
      "    \"normal\": " + point3("0.0", "0.0", "1.0", "    ") + ",\n"
      "    \"outer3d\": [\n        " + point3("0", "0", "0", i8) + ",\n        " + point3("300000", "0", "0", i8) +
      ",\n        " + point3("300000", "300000", "0", i8) + ",\n        " + point3("0", "300000", "0", i8) +
      "\n    ],\n"
      "    \"poly\": [\n        [\n"
      "            [\n                300000,\n                300000\n            ],\n"
      "            [\n                0,\n                300000\n            ],\n"
      "            [\n                0,\n                0\n            ],\n"
      "            [\n                300000,\n                0\n            ],\n"
      "            [\n                300000,\n                300000\n            ]\n"
      "        ]\n    ],\n"
      "    \"sensor_file\": \"Façade_sensors.pts\",\n"
      "    \"sensors\": [\n        " + point3("0.15", "0.15", "0.001", i8) + "\n    ],\n"
      "    \"sensors_2d\": [\n        " + point2("150000", "150000") + "\n    ],\n"
      "    \"sensors_breeam_50\": null,\n"
      "    \"size_m\": [\n        0.3,\n        0.3\n    ],\n"
      "    \"theshold\": 0.0\n"
      "}";
  EXPECT_EQ(description, expected);
  EXPECT_EQ(report_value(s), testing::grid_record("Façade", 1));
}

TEST(SensorDescription, NormGridAndBorderFlags) {
  TestRun run;
  Surface& s = run.surface(record(floor_rect(2, 1), testing::norm_def()));
  set_sensors(s, {{500000, 500000}, {1500000, 500000}}, Eigen::MatrixXd{{0.5, 0.5, 0.001}, {1.5, 0.5, 0.001}});
  Json d = sensor_description(s);
  // A norm grid has no threshold of its own, so the member is null and details carries the norm's
  // name; the regular grid above writes a number and the word grid instead.
  EXPECT_TRUE(d["theshold"].is_null());
  EXPECT_EQ(d["details"], "EN 12464-1");
  EXPECT_TRUE(d["sensors_breeam_50"].is_null());
  s.sensors_breeam_50 = std::vector<int>{0, 1, 1};  // the mesh cut its sensors after flagging them
  d = sensor_description(s);
  EXPECT_EQ(d["sensors_breeam_50"], Json::array({0, 1})) << "one flag per sensor written";
  // These are the same seventeen members as in the full text of the placement test above. Values
  // that do not apply are written as null instead of being dropped, so the count does not change
  // with the kind of grid or the flags.
  EXPECT_EQ(d.size(), 17u);
}

TEST(SensorDescription, HolesInBothFrames) {
  TestRun run;
  // The hole is a 1 m square inside the 4 m floor. It has to show up as holes3d in model space and
  // as a second ring of poly in the plane frame.
  Surface& s = run.surface(record(floor_rect(4, 4), regular_def(0, 1.0), {floor_rect(1, 1, 1, 1)}));
  set_sensors(s, {{500000, 500000}}, Eigen::MatrixXd{{0.5, 0.5, 0.001}});
  const Json d = sensor_description(s);
  EXPECT_EQ(d["holes3d"], s.su_3d_i["holes"]);
  ASSERT_EQ(d["poly"].size(), 2u) << "outer ring and hole ring";
  for (const Json& ring : d["poly"]) EXPECT_EQ(ring.front(), ring.back()) << "closed by its first point";
  EXPECT_EQ(lines_of(sensor_point_text(s))[0], "#coord 4") << "only the outer ring's corners in the header";
}

// What run leaves out, and the one-sensor limit

TEST(SensorPlacement, SmallSurfacesAreLeftOut) {
  struct Case {
    const char* what;
    Json extra;
    bool mark_small;      // small_area set while the area is large
    bool limit_at_area;   // limit_small_area equal to the area
  };
  // Either condition alone is enough to leave a surface out, on the grid road and on the raster
  // road. The four rows pair each condition with each road.
  const Case cases[] = {{"grid, area at the limit", Json::object(), false, true},
                        {"grid, marked small", Json::object(), true, false},
                        {"raster, area at the limit", ILL_RUN, false, true},
                        {"raster, marked small", ILL_RUN, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun run(c.extra);
    Surface& s = run.surface(record(floor_rect(2, 1), regular_def(0, 0.5)));
    run.clear_log();
    s.small_area = c.mark_small;
    // Setting the limit to the very area of 2 square metres makes equality the tested case: a
    // surface exactly at the limit is left out.
    if (c.limit_at_area) s.limit_small_area = s.area;
    gensensors::run(s);
    // The decision has to fall before run logs, names files or fills the box, so a surface left
    // out keeps its initial state. Moving any of that work ahead of the size check would break
    // these expectations.
    EXPECT_TRUE(run.log().empty());
    EXPECT_TRUE(folder_names(run.ctx().tmp()).empty());
    EXPECT_EQ(s.file_name, "");
    EXPECT_FALSE(s.box_3d_m.has_value());
    EXPECT_FALSE(s.one_area);
  }
}

TEST(SensorPlacement, OneAreaLimitIsInclusiveOnTheGridRoadOnly) {
  struct Case {
    const char* what;
    Json extra;
    double limit_below_area;
    bool one_area;
  };
  const Case cases[] = {{"grid, at the limit", Json::object(), 0.0, true},
                        {"grid, just above", Json::object(), 1e-9, false},
                        {"raster, at the limit", ILL_RUN, 0.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json extra = c.extra;
    extra["pref"] = {{"max_texture_length", 1024}};
    TestRun run(extra);
    Surface& s = run.surface(record(floor_rect(0.5, 0.1), regular_def(0, 0.02)));
    // The floor covers 0.5 by 0.1, or 0.05 square metres. With the limit at that value the grid
    // road sets one_area; with the limit 1e-9 lower the area lies above it and the flag stays
    // false. The raster road leaves the flag false even at equality.
    s.limit_one_area = s.area - c.limit_below_area;
    gensensors::run(s);
    EXPECT_EQ(s.one_area, c.one_area);
  }
}

TEST(SensorPlacement, SurfaceWithoutSensorsWritesNothing) {
  TestRun run;
  // A square frame around a large hole: the grid 5 m apart has its one point in the hole.
  Json rec = record(floor_rect(3, 3), regular_def(0, 5.0), {floor_rect(2.6, 2.6, 0.2, 0.2)});
  Surface& s = run.surface(rec);
  run.clear_log();
  gensensors::run(s);
  ASSERT_EQ(s.nb_sensors(), 0);
  // The count is logged even when it is zero, so the log line does not mean that files were
  // written. The hole spans 0.2 to 2.8 m on both axes and covers the centre at 1.5 m. The report
  // record must still be available for such a surface.
  EXPECT_EQ(run.log().back(), "face: number of sensors generated: 0");
  EXPECT_TRUE(folder_names(run.ctx().tmp()).empty());
  EXPECT_EQ(report_value(s), testing::grid_record("face", 0, 1, false));
}

// Plane offset

TEST(SensorPlacement, PlaneOffsetAlongTheNormal) {
  struct Case {
    double offset;
    bool adaptive;
    double delta_z;
    double dz;
  };
  // Zero and negative offsets leave the sensors in the plane, whatever the other two settings are.
  // A positive offset is applied as it stands unless the adaptive flag is on and delta_z is above
  // zero: 0.001 then grows to 0.006, which is 0.001 plus twice 0.0025, the 2500 micrometres of
  // delta_z in metres.
  const Case cases[] = {{0.0, true, 2500, 0.0},     {-0.01, true, 2500, 0.0}, {-0.01, false, 0, 0.0},
                        {0.001, true, 2500, 0.006}, {0.001, false, 2500, 0.001}, {0.001, true, 0, 0.001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.offset << " adaptive " << c.adaptive << " delta_z " << c.delta_z);
    TestRun run;
    Surface& s = run.surface(record(floor_rect(2, 1, 3, 4), regular_def(0.1, 0.5)));
    s.plane_offset = c.offset;
    s.adaptive_plane_offset = c.adaptive;
    s.delta_z = c.delta_z;
    gensensors::run(s);
    // Without this the loop below could pass on an empty or nearly empty grid.
    ASSERT_GT(s.nb_sensors(), 3);
    const Eigen::MatrixXd& p = *s.points;
    for (Eigen::Index i = 0; i < p.rows(); ++i) {
      const auto& q = (*s.points_int)[static_cast<std::size_t>(i)];
      // The plane frame has its origin at the floor's corner, which lies at 3, 4 in model space. A
      // plane x of 500000 must therefore come out as 3.5 m. The offset acts along the normal, so x
      // and y must not move with it.
      EXPECT_DOUBLE_EQ(p(i, 0), 3 + static_cast<double>(q[0]) / MUNIT);
      EXPECT_DOUBLE_EQ(p(i, 1), 4 + static_cast<double>(q[1]) / MUNIT);
      EXPECT_DOUBLE_EQ(p(i, 2), c.dz) << "the floor faces +z";
    }
  }
}

// Bounding box, sizes, names

TEST(SensorPlacement, SizeIsSideAlongYThenSideAlongX) {
  struct Case {
    const char* what;
    Json extra;
    testing::Corners corners;
  };
  const Case cases[] = {{"grid, counter-clockwise", Json::object(), floor_rect(4, 2.5)},
                        {"grid, clockwise", Json::object(), floor_rect_cw(4, 2.5)},
                        {"raster", Json{{"values_to_calculate", "ILL"}, {"pref", {{"max_texture_length", 1024}}}},
                         floor_rect(4, 2.5)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun run(c.extra);
    Surface& s = run.surface(record(c.corners, regular_def(0, 1.0)));
    gensensors::run(s);
    ASSERT_TRUE(s.size_m.has_value());
    // Length of the first side of the bounding rectangle in the plane frame, in micrometres. It is
    // 4000000 or 2500000 depending on which edge the frame follows.
    const double along_x = (s.b3d->bounding_rectangle_xoy_2d.row(1) - s.b3d->bounding_rectangle_xoy_2d.row(0)).norm();
    // The bound of 3e6 lies between the two possible lengths. If the x side is the 4 m one, the
    // first entry of size_m must be the other side, 2.5, and the second is 6.5 minus that, as the
    // sides add up to 6.5.
    const double expected_width = along_x > 3e6 ? 2.5 : 4.0;  // the frame's x axis follows the first edge
    EXPECT_NEAR((*s.size_m)[0], expected_width, 1e-12);
    EXPECT_NEAR((*s.size_m)[1], 6.5 - expected_width, 1e-12);
    EXPECT_TRUE(s.box_3d_m->isApprox(s.b3d->rect_3d / MUNIT));
  }
}

TEST(SensorPlacement, FlippedPlaneBoxReversesTheSensorRows) {
  TestRun run;
  Surface& s = run.surface(record(floor_rect(2, 1), regular_def(0.1, 0.5)));
  // The flag is set by hand after the surface is built, and the zero offset keeps the heights out
  // of play, so what remains to compare is the order of the rows.
  s.b3d->need_flip = true;
  s.plane_offset = 0;
  gensensors::run(s);
  const auto n = static_cast<Eigen::Index>(s.nb_sensors());
  ASSERT_GT(n, 3);
  for (Eigen::Index k = 0; k < n; ++k) {
    // Row k of the model points matches entry n - 1 - k of the plane points; with four sensors,
    // row 0 belongs to entry 3. Code that pairs the two lists by index has to take the flip into
    // account.
    const auto& q = (*s.points_int)[static_cast<std::size_t>(n - 1 - k)];
    EXPECT_DOUBLE_EQ((*s.points)(k, 0), static_cast<double>(q[0]) / MUNIT);
    EXPECT_DOUBLE_EQ((*s.points)(k, 1), static_cast<double>(q[1]) / MUNIT);
  }
  // The point file follows `points`, the description's sensors_2d `points_int`.
  const Json d = testing::file_json(in_tmp(run.ctx(), "face_sensors.json"));
  EXPECT_EQ(d["sensors_2d"][0], Json::array({(*s.points_int)[0][0], (*s.points_int)[0][1]}));
  EXPECT_EQ(d["sensors"][0][0], (*s.points)(0, 0));
}

TEST(SensorPlacement, FileNamesFollowTheSurfaceName) {
  struct Case {
    Json name;
    const char* points;
  };
  // A numeric name is turned into text, so 17 gives 17_sensors.pts. Spaces and characters beyond
  // ASCII go into the file name unchanged.
  const Case cases[] = {{17, "17_sensors.pts"}, {"Wall 3", "Wall 3_sensors.pts"}, {"Façade ✓", "Façade ✓_sensors.pts"}};
  for (const Case& c : cases) {
    TestRun run;
    Json rec = record(floor_rect(2, 1), regular_def(0.1, 0.5));
    rec["name"] = c.name;
    Surface& s = run.surface(rec);
    gensensors::run(s);
    EXPECT_EQ(s.file_name, c.points);
    EXPECT_TRUE(fs::exists(in_tmp(run.ctx(), c.points)));
    EXPECT_EQ(report_value(s)["surface_name"], core::str(c.name));
  }
}

TEST(SensorPlacement, NamesThatLeaveTheFolderAreRefusedOnBothRoads) {
  // Covers both kinds of slash, a drive prefix, the two dot names and an embedded NUL. The last
  // one needs the explicit length of 3, since a string built from the bare literal would end at
  // the NUL.
  const std::string names[] = {"../wall", "a/b", "a\\b", "C:wall", "..", ".", std::string("a\0b", 3)};
  for (const Json& extra : {Json::object(), ILL_RUN}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(core::repr(name) + " " + extra.dump());
      TestRun run(extra);
      Json rec = record(floor_rect(2, 1), regular_def(0.1, 0.5));
      rec["name"] = name;
      Surface& s = run.surface(rec);
      run.clear_log();
      EXPECT_THROW(gensensors::run(s), core::ValueError);
      // The name has to be checked before file_name is assigned, anything is logged or a file is
      // opened, so a refused surface leaves no trace.
      EXPECT_EQ(s.file_name, "");
      EXPECT_TRUE(run.log().empty());
      EXPECT_TRUE(folder_names(run.ctx().tmp()).empty());
      // The name "../wall" would resolve to this path, one level above the temporary folder, so
      // looking inside that folder alone would not be enough.
      EXPECT_FALSE(fs::exists(fs::path(run.ctx().tmp()).parent_path() / "wall_sensors.pts"));
    }
  }
}

TEST(SensorRecord, FailuresOfTheRecord) {
  TestRun run;
  Json rec = record(floor_rect(2, 1), regular_def(0.1, 0.5));
  // The record takes the id from the surface's input, and a missing one raises KeyError instead of
  // being filled in.
  rec.erase("id");
  Surface& s = run.surface(rec);
  EXPECT_THROW(report_value(s), core::KeyError);

  TestRun ill(ILL_RUN);
  // The area is 0.05 by 0.05, or 0.0025 square metres, small enough for run to leave the surface
  // out. Its resolution then stays empty, and the raster record has nothing to index.
  Surface& small = ill.surface(record(floor_rect(0.05, 0.05), nullptr));
  gensensors::run(small);
  EXPECT_TRUE(folder_names(ill.ctx().tmp()).empty());
  EXPECT_THROW(report_value(small), core::IndexError) << "a raster surface left out has no resolution";
}

TEST(SensorRecord, RasterRecordCountsEveryPixel) {
  TestRun run(ILL_RUN);
  Surface& s = run.surface(record(floor_rect(2, 1), nullptr));
  s.file_name = "face_continual.pts";
  s.sensors_fn = "face_continual.json";
  // The names and the resolution are set by hand, without a run. The sensor count is the product
  // of the two sides, 512 * 256 = 131072, not the size of a point list.
  s.resolution = {512, 256};
  EXPECT_EQ(report_value(s), (Json{{"sensor_file", "face_continual.pts"},
                                   {"sensor_file_json", "face_continual.json"},
                                   {"surface_name", "face"},
                                   {"resolution", {512, 256}},
                                   {"num_of_sensors", 131072},
                                   {"id", 1}}));
}

}  // namespace
}  // namespace karvo::gensensors
