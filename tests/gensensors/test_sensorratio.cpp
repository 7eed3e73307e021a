// Sensor area shares: the Voronoi cells of the sensors clipped to the surface, written into
// the description file, and the area-share worker.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "karvo/core/jsonwrite.hpp"
#include "karvo/core/sha256.hpp"
#include "karvo/gensensors/sensor_workers.hpp"
#include "karvo/gensensors/sensorfiles.hpp"
#include "karvo/gensensors/sensorratio.hpp"
#include "sensor_fixture.hpp"
#include "surface_fixture.hpp"

namespace karvo::gensensors {
namespace {

namespace fs = std::filesystem;
using karvo::testing::read_file;
using karvo::testing::write_file;
using testing::file_json;
using testing::floor_rect;
using testing::record;
using testing::regular_def;
using testing::TestRun;

constexpr std::int64_t M = 1000000;  // one metre in micrometres

// Builds a closed ring whose first point is repeated at the end. Reversing it keeps it closed,
// because both ends are the same point, and gives the direction that the cases below use for
// holes.
Json square_ring(std::int64_t x0, std::int64_t y0, std::int64_t side, bool clockwise = false) {
  Json ring = {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}, {x0, y0}};
  if (clockwise) std::reverse(ring.begin(), ring.end());
  return ring;
}

// Corners of a rectangle from the origin, as floats in micrometres, the form bound_rect_2d has in
// a written description.
Json bound(std::int64_t w, std::int64_t h) {
  return {{0.0, 0.0},
          {static_cast<double>(w), 0.0},
          {static_cast<double>(w), static_cast<double>(h)},
          {0.0, static_cast<double>(h)}};
}

// A description file with what the area shares read, and two members they must keep.
struct Description {
  Description(const Json& sensors, const Json& bound_rect, const Json& poly) {
    content = {{"sensors_2d", sensors}, {"bound_rect_2d", bound_rect}, {"poly", poly}, {"name", "Façade"}, {"id", 3}};
    write_file(path, core::dump_file_json(content));
  }
  Json areas() {
    // Runs the step on the file and reads the result back from disk, so the tests see what was
    // written and not a value held in memory. Each call rewrites the file.
    make_sensor_ratio(ctx, path.string());
    return file_json(path)["sensor_area"];
  }
  // The folder must be declared before the path: members are initialised in this order, and the
  // path is built from the folder.
  karvo::testing::TempDir dir;
  fs::path path = dir / "face_sensors.json";
  Json content;
  utils::Ctx ctx = utils::Ctx::restore(Json::object());  // not read by the step
};

double sum_of(const Json& values) {
  double sum = 0.0;
  for (const Json& v : values) sum += v.get<double>();
  return sum;
}

TEST(SensorAreaShares, CellsClippedToTheSurface) {
  const Json two_by_two = Json::array({square_ring(0, 0, 2 * M)});
  struct Case {
    const char* what;
    Json sensors, bound_rect, poly;
    std::vector<double> areas;
  };
  // Expected areas are in square metres. The quarter sensors split the 2 m square along its middle
  // lines into four cells of 1. With one sensor the hole of 0.5 by 0.5 is taken off the whole
  // square, 4 - 0.25 = 3.75; in the 4 m square it lies inside the first cell and lowers that one
  // alone. In the last case the border between the sensors runs at y = 2.75 m, above the 1 m
  // surface, so the second sensor keeps its place in the list with 0.0.
  const Case cases[] = {
      {"four sensors on the quarters of a 2 m square",
       {{M / 2, M / 2}, {3 * M / 2, M / 2}, {M / 2, 3 * M / 2}, {3 * M / 2, 3 * M / 2}},
       bound(2 * M, 2 * M),
       two_by_two,
       {1.0, 1.0, 1.0, 1.0}},
      {"one sensor takes the net area",
       {{M / 3, M / 4}},
       bound(2 * M, 2 * M),
       Json::array({square_ring(0, 0, 2 * M), square_ring(M / 2, M / 2, M / 2, true)}),
       {3.75}},
      {"a hole inside one cell",
       {{M, M}, {3 * M, M}, {M, 3 * M}, {3 * M, 3 * M}},
       bound(4 * M, 4 * M),
       Json::array({square_ring(0, 0, 4 * M), square_ring(M / 2, M / 2, M / 2, true)}),
       {3.75, 4.0, 4.0, 4.0}},
      {"a cell away from the surface",
       {{M / 2, M / 2}, {M / 2, 5 * M}},
       bound(M, M),
       Json::array({square_ring(0, 0, M)}),
       {1.0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Description file(c.sensors, c.bound_rect, c.poly);
    const Json areas = file.areas();
    ASSERT_EQ(areas.size(), c.areas.size()) << "one area per sensor, in their order";
    for (std::size_t k = 0; k < c.areas.size(); ++k) EXPECT_NEAR(areas[k].get<double>(), c.areas[k], 1e-9) << k;
    const Json written = file_json(file.path);
    // Compared without tolerance. Floating-point sums can change with the order of adding, so the
    // step has to add the areas in list order as sum_of does.
    EXPECT_EQ(written["sensor_area_sum"], sum_of(areas)) << "the sum in list order";
  }
}

TEST(SensorAreaShares, CoincidingSensorsShareOneCell) {
  Description file({{M / 2, M / 2}, {M / 2, M / 2}, {3 * M / 2, M / 2}}, bound(2 * M, M),
                   Json::array({square_ring(0, 0, M), square_ring(M, 0, M)}));
  const Json areas = file.areas();
  ASSERT_EQ(areas.size(), 3u);
  // The first two sensors are the same point and share the left square metre. Only their total is
  // fixed here, not how it is divided between them.
  EXPECT_NEAR(areas[0].get<double>() + areas[1].get<double>(), 1.0, 1e-9);
  EXPECT_NEAR(areas[2].get<double>(), 1.0, 1e-9);
}

TEST(SensorAreaShares, RewriteKeepsTheOtherMembersAndIsStable) {
  Description file({{M / 2, M / 2}, {3 * M / 2, M / 2}}, bound(2 * M, 2 * M), Json::array({square_ring(0, 0, 2 * M)}));
  // Three stale values for two sensors: the old list has to be replaced as a whole, neither
  // extended nor partly overwritten.
  file.content["sensor_area"] = {9, 9, 9};  // left by an earlier run
  write_file(file.path, core::dump_file_json(file.content));
  file.areas();
  const std::string first = read_file(file.path);
  const Json written = core::parse_json(first);
  Json expected = file.content;
  // The two computed members are copied from the result, so the comparison below tests that all
  // the others came through unchanged.
  expected["sensor_area"] = written["sensor_area"];
  expected["sensor_area_sum"] = written["sensor_area_sum"];
  EXPECT_EQ(core::dump_file_json(written), core::dump_file_json(expected));
  EXPECT_EQ(first, core::dump_file_json(written)) << "sorted, indented, no final line feed";
  EXPECT_LT(first.find("\"poly\""), first.find("\"sensor_area\""));
  // The underscore sorts before the letter s, which puts sensor_area_sum ahead of sensors_2d.
  EXPECT_LT(first.find("\"sensor_area_sum\""), first.find("\"sensors_2d\""));
  file.areas();
  EXPECT_EQ(read_file(file.path), first) << "a second run gives the same file";
}

TEST(SensorAreaShares, RefusedClippingCountsAsNoArea) {
  // A polygon without area: Clipper takes none of its rings, so every cell gets 0.0.
  Description file({{M / 2, M / 2}, {3 * M / 2, M / 2}}, bound(2 * M, M), Json::array({Json{{0, 0}, {M, 0}, {0, 0}}}));
  // clip answers rings without area with a ClipperError, as the clip table below shows. The step
  // turns that into 0.0 for each cell and still writes the file.
  EXPECT_EQ(file.areas(), Json::array({0.0, 0.0}));
  EXPECT_EQ(file_json(file.path)["sensor_area_sum"], 0.0);
}

TEST(SensorAreaShares, SumMatchesTheAreaOfAGeneratedSurface) {
  TestRun run;
  // An L shape of 5 by 2 plus 2 by 2 metres, 14 in all, with a hole of 0.25 inside it, so the net
  // area is 13.75 square metres. The cells must cover it without gaps or overlaps for their sum to
  // match.
  Surface& s = run.surface(record({{0, 0, 0}, {5, 0, 0}, {5, 2, 0}, {2, 2, 0}, {2, 4, 0}, {0, 4, 0}},
                                  regular_def(0.2, 0.5), {floor_rect(0.5, 0.5, 3, 0.5)}));
  gensensors::run(s);
  ASSERT_GT(s.nb_sensors(), 20);
  const fs::path path = testing::in_tmp(run.ctx(), s.sensors_fn);
  make_sensor_ratio(run.ctx(), path.string());
  const Json d = file_json(path);
  EXPECT_EQ(d["sensor_area"].size(), static_cast<std::size_t>(s.nb_sensors()));
  EXPECT_NEAR(d["sensor_area_sum"].get<double>(), s.area, 1e-6);
  // No sensor may end up with an empty cell, since the placement put each of them on the surface.
  for (const Json& a : d["sensor_area"]) EXPECT_GT(a.get<double>(), 0.0);
}

TEST(SensorAreaShares, ClipTable) {
  const Ring unit = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  struct Case {
    const char* what;
    Ring snake;
    double area;
  };
  const Case cases[] = {{"overlap", {{5, 5}, {20, 5}, {20, 20}, {5, 20}}, 25.0},
                        {"apart", {{50, 50}, {60, 50}, {60, 60}}, 0.0},
                        {"inside", {{2, 2}, {4, 2}, {4, 4}, {2, 4}}, 4.0}};
  for (const Case& c : cases) {
    double area = 0.0;
    // Adding signed areas lets a ring that runs the other way count as a hole. The coordinates are
    // small integers, so the sums are exact: the overlap runs from 5 to 10 on both axes and gives
    // 25.
    for (const Ring& r : clip(c.snake, {unit})) area += signed_area(r);
    EXPECT_EQ(area, c.area) << c.what;
  }
  // A shape that merely misses the clip ring gives an empty list, whereas one without area raises
  // an error. Callers have to tell these two outcomes apart.
  EXPECT_TRUE(clip({{50, 50}, {60, 50}, {60, 60}}, {unit}).empty());
  EXPECT_THROW(clip({{0, 0}, {5, 5}}, {unit}), ClipperError) << "a cell without area";
  EXPECT_THROW(clip(unit, {Ring{{0, 0}, {1, 1}}}), ClipperError) << "no clip ring with an area";
}

// The key of the area shares in the cache: the file's name, the sensor cache tag and its bytes.
TEST(SensorAreaShares, CacheKeyFollowsTheFilesBytesAndTheTag) {
  Description face({{M / 2, M / 2}}, bound(M, M), Json::array({square_ring(0, 0, M)}));
  const auto keys = [&](const Json& tag) {
    return sensor_ratio_keys(utils::Ctx::restore(Json{{"caching_sensors", tag}}), face.path.string());
  };
  const std::optional<Json> first = keys("tag");
  ASSERT_TRUE(first);
  // The first part joins a fixed prefix with the file name and leaves out the folder. The hash is
  // taken over the raw bytes, so any change in the text gives another key.
  EXPECT_EQ(*first,
            Json::array({"sensor_area_face_sensors.json", "tag", core::hex_text(core::sha256(read_file(face.path)))}));
  EXPECT_NE(*keys("other"), *first);
  EXPECT_FALSE(keys("")) << "the sensor cache is off";
  // A false or absent tag yields no key at all, which callers must take as no caching.
  EXPECT_FALSE(keys(false));
  EXPECT_FALSE(sensor_ratio_keys(utils::Ctx::restore(Json::object()), face.path.string()));
  EXPECT_FALSE(
      sensor_ratio_keys(utils::Ctx::restore(Json{{"caching_sensors", "tag"}}), (face.dir / "missing.json").string()))
      << "the step says why it cannot read the file";
  face.areas();
  // The step writes its results into the very file that is hashed, so a key meant for the input
  // has to be taken before the step runs.
  EXPECT_NE(*keys("tag"), *first) << "the rewritten file has other bytes";
}

// Worker

TEST(SensorAreaWorker, ReportsSuccessAndFailures) {
  Description good({{M / 2, M / 2}}, bound(M, M), Json::array({square_ring(0, 0, M)}));
  utils::Ctx ctx = utils::Ctx::restore(Json{{"log_text", Json::array()}});
  utils::Report report = make_one_sensor_ratio(ctx, good.path.string());
  EXPECT_FALSE(report.error);
  EXPECT_EQ(report.value, true);
  EXPECT_TRUE(report.infos.empty());
  EXPECT_EQ(file_json(good.path)["sensor_area"], Json::array({1.0}));

  Description empty(Json::array(), bound(M, M), Json::array({square_ring(0, 0, M)}));
  const std::string before = read_file(empty.path);
  report = make_one_sensor_ratio(ctx, empty.path.string());
  EXPECT_EQ(report.value, true);
  // An empty sensor list counts as success, but the file is not rewritten and gains no sensor_area
  // members.
  EXPECT_EQ(read_file(empty.path), before) << "a file without sensors stays byte for byte";

  Description no_bound({{M / 2, M / 2}}, bound(M, M), Json::array({square_ring(0, 0, M)}));
  Json content = no_bound.content;
  content.erase("bound_rect_2d");
  write_file(no_bound.path, core::dump_file_json(content));
  const std::string kept = read_file(no_bound.path);
  struct Case {
    const char* what;
    Json target;
    const char* trace;
  };
  // The worker does not let these exceptions out. Each becomes a report with the error flag set, a
  // null value and a first info line that starts with the error's type. The last row passes a
  // number where a path is expected.
  const Case cases[] = {{"no bound_rect_2d", no_bound.path.string(), "KeyError: bound_rect_2d"},
                        {"no such file", (no_bound.dir / "missing.json").string(), "OSError: cannot open"},
                        {"no path", 5, "TypeError: "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    report = make_one_sensor_ratio(ctx, c.target);
    EXPECT_TRUE(report.error);
    EXPECT_TRUE(report.value.is_null());
    ASSERT_FALSE(report.infos.empty());
    EXPECT_TRUE(report.infos[0].starts_with(c.trace)) << report.infos[0];
  }
  // The missing member has to be noticed before the file is opened for writing, or the description
  // would be lost.
  EXPECT_EQ(read_file(no_bound.path), kept) << "a failing file is left as it was";
}

}  // namespace
}  // namespace karvo::gensensors
