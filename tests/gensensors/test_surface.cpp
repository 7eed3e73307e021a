/*
 * Builds surfaces from JSON records through a TestRun and checks the fields, log lines and errors
 * that come out. Records are laid out in metres by the helpers, while rings on the plane are in
 * micrometres and areas in square metres. The tests follow the order of the work: construction,
 * polygon and area, inward offset, then the rectangle test. Where a shape on the plane matters
 * more than the record, a valid surface is built first, its fields are overwritten and the steps
 * are called again by hand. The expected log is compared whole, so an additional message fails a
 * test too.
 */
#include <gtest/gtest.h>

#include "surface_fixture.hpp"

namespace karvo::gensensors {
namespace {

using testing::Corners;
using testing::density_def;
using testing::floor_rect;
using testing::floor_rect_cw;
using testing::norm_def;
using testing::record;
using testing::regular_def;
using testing::ring_json;
using testing::TestRun;

// Construction

TEST(SurfaceConstruction, FieldsPerDefinitionKind) {
  struct Case {
    const char* what;
    Json grid;
    double density, dist;
    bool offset;
  };
  // Each kind of definition fills its own field and leaves the others 0: a gap sets both
  // distances, a density sets the density. The norm sets neither, and no offset is made at
  // construction.
  const Case cases[] = {
      {"regular grid, gap 0.5", regular_def(0.1, 0.5), 0, 0.5, true},
      {"density 4", density_def(0.1, 4), 4, 0, true},
      {"EN 12464-1", norm_def(), 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun run;
    Surface& s = run.surface(record(floor_rect(2, 1), c.grid));
    EXPECT_EQ(s.density, c.density);
    EXPECT_EQ(s.horiz_dist, c.dist);
    EXPECT_EQ(s.vert_dist, c.dist);
    EXPECT_EQ(s.offset_points.has_value(), c.offset);
    EXPECT_EQ(s.nb_sensors(), 0);
    EXPECT_FALSE(s.points_int.has_value());
    EXPECT_TRUE(s.holes_2d.empty());
    EXPECT_EQ(s.cont_resolution, 0);
    EXPECT_EQ(s.normal, Eigen::Vector3d(0, 0, 1));
    // 2 m x 1 m gives 2.0. A flat surface of sufficient size logs this one line.
    EXPECT_EQ(run.log(), std::vector<std::string>{"face: surface area: 2.0"});
  }
}

TEST(SurfaceConstruction, IlluminancePictureRunNeedsNoGrid) {
  struct Case {
    Json max_texture_length;
    std::int64_t resolution;
  };
  // The resolution is a quarter of max_texture_length, cut to a whole number and held between 256
  // and 1024: 1030 / 4 = 257.5 gives 257, 100 gives 256 and 5000 gives 1024. Without the
  // preference it is 512.
  const Case cases[] = {{nullptr, 512}, {2048, 512}, {1030, 257}, {1026, 256}, {100, 256}, {4096, 1024}, {5000, 1024}};
  for (const auto& c : cases) {
    Json pref = Json::object();
    if (!c.max_texture_length.is_null()) pref["max_texture_length"] = c.max_texture_length;
    TestRun run({{"values_to_calculate", "ILL"}, {"pref", pref}});
    Json rec = record(floor_rect(2, 1), nullptr);
    // The key is removed, not set to null. In any run that is not "ILL" the same record is refused
    // with a KeyError, as the error table below shows.
    rec.erase("grid");
    Surface& s = run.surface(rec);
    EXPECT_FALSE(s.sensor_def.has_value());
    EXPECT_FALSE(s.offset_points.has_value());
    EXPECT_EQ(s.density, 0);
    EXPECT_EQ(s.horiz_dist, 0);
    EXPECT_EQ(s.cont_resolution, c.resolution) << c.max_texture_length.dump();
  }
}

TEST(SurfaceConstruction, PreferencesAndTheirDefaults) {
  struct Case {
    Json pref;
    double one, small, offset;
    bool adaptive, centre;
  };
  // The first row leaves "pref" out of the run and so shows the defaults. In the second each value
  // differs from its default, so a preference that is not read shows up.
  const Case cases[] = {
      {nullptr, 0.1, 0.01, 0.001, true, true},
      {{{"one_area", 0.5},
        {"small_area", 0.2},
        {"sensors_plane_offset", 0},
        {"sensors_adaptive_plane_offset", false},
        {"try_center_sensor_grid", false}},
       0.5,
       0.2,
       0.0,
       false,
       false},
  };
  for (const auto& c : cases) {
    TestRun run(c.pref.is_null() ? Json::object() : Json{{"pref", c.pref}});
    Surface& s = run.surface(record(floor_rect(2, 1), regular_def(0.1, 0.5)));
    SCOPED_TRACE(c.pref.dump());
    EXPECT_EQ(s.limit_one_area, c.one);
    EXPECT_EQ(s.limit_small_area, c.small);
    EXPECT_EQ(s.plane_offset, c.offset);  // a stored 0 stays 0
    EXPECT_EQ(s.adaptive_plane_offset, c.adaptive);
    EXPECT_EQ(s.center_grid, c.centre);
  }
}

TEST(SurfaceConstruction, WarpIsLoggedAboveOneMicrometre) {
  // A square whose third corner is raised by `lift` micrometres out of the others' plane.
  for (double lift : {2.0, 6.0}) {
    TestRun run;
    Json rec = record(floor_rect(1, 1), regular_def(0.1, 0.5));
    rec["outer"][2][2] = lift;
    Surface& s = run.surface(rec);
    // Lifting one corner of the square gives about half the lift: 2 gives about 1, and 6 about 3.
    EXPECT_NEAR(s.delta_z, lift / 2, 0.01);
    std::vector<std::string> log = run.log();
    // A lift of 2 lands so close to the limit of 1 that rounding may put it on either side, so the
    // expected log follows the computed value and not the lift. The area line is the other entry.
    if (s.delta_z > 1) {
      ASSERT_EQ(log.size(), 2u);
      EXPECT_EQ(log[0], "face: max delta z: " + core::float_repr(s.delta_z));
    } else {
      EXPECT_EQ(log.size(), 1u);
    }
  }
}

TEST(SurfaceConstruction, Errors) {
  struct Case {
    const char* what;
    Json rec;
    std::string kind;
  };
  // Each of these four records is complete but for one key, so the error can only come from that
  // key.
  Json no_name = record(floor_rect(2, 1), regular_def(0.1, 0.5));
  no_name.erase("name");
  Json no_outer = record(floor_rect(2, 1), regular_def(0.1, 0.5));
  no_outer.erase("outer");
  Json no_holes = record(floor_rect(2, 1), regular_def(0.1, 0.5));
  no_holes.erase("holes");
  Json no_grid = record(floor_rect(2, 1), regular_def(0.1, 0.5));
  no_grid.erase("grid");
  // The kind tells the sort of fault: KeyError for an absent key, ValueError for data that is
  // there but cannot be used, such as three corners on a line that span no plane.
  const Case cases[] = {
      {"no name", no_name, "KeyError"},
      {"no outer ring", no_outer, "KeyError"},
      {"no holes", no_holes, "KeyError"},
      {"no grid", no_grid, "KeyError"},
      {"no key of the definition", record(floor_rect(2, 1), {{"name", "g"}, {"type", 1}, {"edge", 0.1}}), "KeyError"},
      {"norm name without a grid", record(floor_rect(2, 1), {{"name", "EN 12464-2"}, {"type", 3}}), "TypeError"},
      {"unknown type", record(floor_rect(2, 1), {{"name", "g"}, {"type", 5}}), "ValueError"},
      {"corners on one line", record({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, regular_def(0.1, 0.5)), "ValueError"},
      {"corner of two coordinates",
       [] {
         Json r = record(floor_rect(2, 1), regular_def(0.1, 0.5));
         r["outer"][1] = {1, 2};
         return r;
       }(),
       "ValueError"},
  };
  for (const auto& c : cases) {
    TestRun run;
    try {
      run.surface(c.rec);
      // Does not end the test, so the remaining rows still run. An exception that is not a
      // core::Error is not caught here and fails the test.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const core::Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.what << ": " << e.what();
    }
  }
}

// Polygon and area, from rings set on the plane directly.

Surface& plane_surface(TestRun& run, const RealPoints& outer, const std::vector<RealPoints>& holes = {}) {
  // The record only serves to get a constructed surface; its rings are then replaced. The flag has
  // to be reset and the log cleared, since construction has already run both steps and small_area
  // is not cleared by later calls. make_polygon must come before compute_area, which measures its
  // result. The reference comes from the run, so the run has to outlive it.
  Surface& s = run.surface(record(floor_rect(1, 1), regular_def(0.1, 0.5)));
  s.outer_2d = outer;
  s.holes_2d = holes;
  s.small_area = false;
  run.clear_log();
  s.make_polygon();
  s.compute_area();
  return s;
}

// Coordinates are in micrometres, so a side of 1e6 is one metre. The ring is left open, with four
// corners.
RealPoints square(double x0, double y0, double side, bool ccw = true) {
  RealPoints r{{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
  // Reversing all but the first corner turns the direction round and keeps the starting point.
  if (!ccw) std::reverse(r.begin() + 1, r.end());
  return r;
}

TEST(SurfacePolygon, ClockwiseOuterRingIsReversed) {
  TestRun run;
  Surface& s = plane_surface(run, {{0, 0}, {0, 5e6}, {10e6, 5e6}, {10e6, 0}});
  // The ring comes out counter-clockwise and closed, so four corners make five points, and it
  // still begins at the corner given first.
  EXPECT_EQ(s.outer_2d_int, (Ring{{0, 0}, {10000000, 0}, {10000000, 5000000}, {0, 5000000}, {0, 0}}));
  EXPECT_EQ(s.outer_area, 50.0);
  EXPECT_EQ(s.area, 50.0);
  EXPECT_EQ(run.log(), std::vector<std::string>{"face: surface area: 50.0"});
  EXPECT_FALSE(s.small_area);
  ASSERT_EQ(s.poly.size(), 1u);
  EXPECT_EQ(s.poly[0].size(), 5u);
  EXPECT_EQ(s.poly[0].front(), s.poly[0].back());
  // Without holes the polygon is its outer ring alone.
  EXPECT_EQ(s.main_outer(), s.poly);
  EXPECT_TRUE(s.main_holes().empty());
}

TEST(SurfacePolygon, CoordinatesTruncateTowardZero) {
  TestRun run;
  Surface& s = plane_surface(run, {{-1000.9, -1000.9}, {1000.9, -1000.9}, {1000.9, 1000.9}, {-1000.9, 1000.9}});
  // 1000.9 becomes 1000 and -1000.9 becomes -1000. Rounding would give 1001 and flooring -1001, so
  // corners on both sides of zero tell the three apart.
  EXPECT_EQ(s.outer_2d_int, (Ring{{-1000, -1000}, {1000, -1000}, {1000, 1000}, {-1000, 1000}, {-1000, -1000}}));
}

TEST(SurfacePolygon, Holes) {
  struct Case {
    const char* what;
    std::vector<RealPoints> holes;
    std::size_t outer_rings, hole_rings;
    double area;
  };
  // The outer ring is 10 m x 5 m. A 2 m square inside leaves 50 - 4 = 46. The square from x = 9 m
  // to 11 m overlaps only 1 m x 2 m, which leaves 48 and becomes a notch of the outer ring, not a
  // hole ring.
  const Case cases[] = {
      {"hole inside, counter-clockwise", {square(2e6, 1e6, 2e6)}, 1, 1, 46.0},
      {"hole inside, clockwise", {square(2e6, 1e6, 2e6, false)}, 1, 1, 46.0},
      {"hole partly outside", {square(9e6, 1e6, 2e6)}, 1, 0, 48.0},
      {"hole wholly outside", {square(20e6, 1e6, 2e6)}, 1, 0, 50.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun run;
    Surface& s = plane_surface(run, {{0, 0}, {10e6, 0}, {10e6, 5e6}, {0, 5e6}}, c.holes);
    // Hole rings are turned to one direction whichever way they were given.
    for (const auto& h : s.holes_2d_int) EXPECT_TRUE(orientation(h));
    EXPECT_EQ(s.main_outer().size(), c.outer_rings);
    EXPECT_EQ(s.main_holes().size(), c.hole_rings);
    // outer_area takes no account of holes; only area does.
    EXPECT_EQ(s.outer_area, 50.0);
    EXPECT_EQ(s.area, c.area);
    for (const auto& ring : s.poly) EXPECT_EQ(ring.front(), ring.back());
  }
}

TEST(SurfacePolygon, HoleCoveringEverything) {
  TestRun run;
  // The hole reaches from -1 m to 2 m on both axes and so swallows the 1 m square. This is
  // reported as a surface too small, not thrown.
  Surface& s = plane_surface(run, square(0, 0, 1e6), {square(-1e6, -1e6, 3e6)});
  EXPECT_TRUE(s.poly.empty());
  EXPECT_TRUE(s.main_outer().empty());
  EXPECT_EQ(s.area, 0.0);
  EXPECT_EQ(run.log(), (std::vector<std::string>{"face: surface area: 0.0", "face: surface too small"}));
  EXPECT_TRUE(s.small_area);
}

TEST(SurfacePolygon, SelfCrossingOutline) {
  // A figure of eight: two equal lobes crossing at (1 m, 0.5 m).
  const RealPoints eight{{0, 0}, {2e6, 1e6}, {2e6, 0}, {0, 1e6}};
  TestRun run;
  Surface& s = plane_surface(run, eight);
  EXPECT_EQ(s.main_outer().size(), 2u);
  // The lobes run in opposite directions, so their signed areas of 0.5 cancel to 0, although the
  // polygon itself has two rings.
  EXPECT_EQ(s.outer_area, 0.0);
  EXPECT_EQ(s.area, 0.0);
  EXPECT_TRUE(s.small_area);

  TestRun with_hole;
  // The small hole lies in the left lobe. With it the area comes out larger than the cancelled
  // outer area, which is reported as an error and marks the surface small.
  Surface& h = plane_surface(with_hole, eight, {square(0.1e6, 0.4e6, 0.1e6)});
  EXPECT_GT(h.area, h.outer_area);
  EXPECT_TRUE(h.small_area);
  EXPECT_EQ(with_hole.log(),
            (std::vector<std::string>{"face: Error: wrong surface area (area > outer_area), skip it",
                                      "face: Error: this surface is maybe not connex or such problem)"}));
}

TEST(SurfacePolygon, SmallAreaLimitIsInclusive) {
  // A side of 0.1 m gives exactly the default limit of 0.01 square metres and counts as small;
  // 0.11 m gives 0.0121 and does not.
  for (double side : {0.1e6, 0.11e6}) {
    TestRun run;
    Surface& s = plane_surface(run, square(0, 0, side));
    EXPECT_EQ(s.small_area, side == 0.1e6) << side;
  }
}

TEST(SurfacePolygon, DegenerateHoleIsRefused) {
  TestRun run;
  // Three corners on one line enclose no area. Such a hole raises an exception, unlike one lying
  // outside, which has no effect.
  EXPECT_THROW(plane_surface(run, square(0, 0, 1e6), {{{1e5, 1e5}, {2e5, 2e5}, {3e5, 3e5}}}), ClipperError);
}

// Inward offset

TEST(OffsetDistance, Corrections) {
  struct Case {
    double threshold;
    std::int64_t th;
  };
  // Metres become micrometres less a small allowance: 50 above 0.01 m, 10 above 0.001 m up to 0.01
  // m, none from there down. So 0.5 gives 500000 - 50 = 499950, 0.010001 gives 10001 - 50 = 9951
  // and 0.0011 gives 1100 - 10 = 1090. Negative distances pass through unchanged.
  const Case cases[] = {{0.5, 499950}, {0.01, 9990}, {0.010001, 9951}, {0.0011, 1090},
                        {0.001, 1000}, {0.0, 0},     {-0.5, -500000}};
  for (const auto& c : cases) EXPECT_EQ(offset_distance(c.threshold), c.th) << c.threshold;
}

TEST(SurfaceOffset, SquareShrunkByHalfAMetre) {
  TestRun run;
  Surface& s = run.surface(record(floor_rect(1, 1), regular_def(0.5, 0.5)));
  ASSERT_TRUE(s.offset_points.has_value());
  // The points leave out the closing corner that the ring below repeats, hence 4 against 5.
  ASSERT_EQ(s.offset_points->size(), 4u);
  ASSERT_EQ(s.offset_poly.size(), 1u);
  EXPECT_EQ(s.offset_poly[0].size(), 5u);
  auto [lo, hi] = std::minmax_element(s.offset_points->begin(), s.offset_points->end());
  // A full half metre from each side would leave nothing. The allowance of 50 on each side keeps a
  // square of 100 micrometres, whose area is 1e-4 m squared, or 1e-8.
  EXPECT_EQ(*lo, (IntPoint{499950, 499950}));
  EXPECT_EQ(*hi, (IntPoint{500050, 500050}));
  EXPECT_EQ(s.offset_area, 1e-8);
  ASSERT_TRUE(s.offset_bounding_box.has_value());
  EXPECT_EQ(s.offset_bounding_box->size(), 4u);
  // The flag does not go by the size of the offset area; a tiny remainder is enough to keep the
  // surface.
  EXPECT_FALSE(s.small_area);
}

TEST(SurfaceOffset, NarrowerThanTwiceTheDistance) {
  for (bool check : {true, false}) {
    TestRun run;
    Surface& s = run.surface(record(floor_rect(2, 0.5), regular_def(0.1, 0.5)));
    run.clear_log();
    // 0.3 m from both sides needs 0.6 m, but the surface is 0.5 m wide. The call also discards the
    // offset of 0.1 m made at construction. With check off the result is the same but nothing is
    // logged or flagged.
    s.make_offset_polygon(0.3, check);
    EXPECT_TRUE(s.offset_poly.empty());
    EXPECT_TRUE(s.offset_outer().empty());
    EXPECT_FALSE(s.offset_points.has_value());
    EXPECT_FALSE(s.offset_bounding_box.has_value());
    EXPECT_EQ(s.offset_area, 0.0);
    EXPECT_EQ(s.small_area, check);
    EXPECT_EQ(run.log(),
              check ? std::vector<std::string>{"face: surface offsetted is null"} : std::vector<std::string>{});
    // The same point gives two answers: inside goes by the offset polygon, now empty, and
    // inside_main by the full one.
    EXPECT_FALSE(s.inside({1000000, 250000}));
    EXPECT_TRUE(s.inside_main({1000000, 250000}));
  }
}

TEST(SurfaceOffset, HoleGrowsAndOuterRingShrinks) {
  TestRun run;
  Surface& s = run.surface(record(floor_rect(10, 5), regular_def(0.5, 0.5), {floor_rect(2, 1, 4, 2)}));
  ASSERT_EQ(s.offset_outer().size(), 1u);
  ASSERT_EQ(s.offset_holes().size(), 1u);
  EXPECT_EQ(s.offset_points->size(), 8u);
  // The distance is 0.49995 m per side, 0.9999 m across. The outer ring shrinks from 10 x 5 to
  // 9.0001 x 4.0001, and the 2 x 1 hole grows to 2.9999 x 1.9999.
  const double outer = 9.0001 * 4.0001, hole = 2.9999 * 1.9999;
  EXPECT_NEAR(s.offset_area, outer - hole, 1e-9);
  EXPECT_FALSE(s.inside({5000000, 2500000}));  // in the grown hole
  // The grown hole begins at x = 3.50005 m, so 3.4 m is still on the surface.
  EXPECT_TRUE(s.inside({3400000, 2500000}));
}

TEST(SurfaceOffset, DumbbellSplitsIntoTwoOuterRings) {
  TestRun run;
  // Two 2 m squares joined by a neck 0.2 m high. An offset of about 0.5 m closes the neck and
  // leaves a square of four corners on each side.
  Corners dumbbell{{0, 0, 0}, {2, 0, 0}, {2, 0.9, 0}, {3, 0.9, 0}, {3, 0, 0}, {5, 0, 0},
                   {5, 2, 0}, {3, 2, 0}, {3, 1.1, 0}, {2, 1.1, 0}, {2, 2, 0}, {0, 2, 0}};
  Surface& s = run.surface(record(dumbbell, regular_def(0.5, 0.5)));
  EXPECT_EQ(s.offset_outer().size(), 2u);
  EXPECT_EQ(s.offset_points->size(), 8u);
}

TEST(SurfaceOffset, LastCallDecides) {
  TestRun run;
  Surface& s = run.surface(record(floor_rect(0.9, 0.9), regular_def(0.5, 0.5)));
  EXPECT_TRUE(s.small_area);
  // At construction 0.9 m was less than twice 0.49995 m, so nothing was left. The second call
  // replaces the geometry: 100000 - 50 = 99950, and 900000 - 99950 = 800050.
  s.make_offset_polygon(0.1);
  EXPECT_TRUE(s.small_area);  // stays set
  ASSERT_TRUE(s.offset_points.has_value());
  auto [lo, hi] = std::minmax_element(s.offset_points->begin(), s.offset_points->end());
  EXPECT_EQ(*lo, (IntPoint{99950, 99950}));
  EXPECT_EQ(*hi, (IntPoint{800050, 800050}));
}

TEST(SurfaceOffset, EmptyPolygonOffsetsToNothing) {
  TestRun run;
  Surface& s = plane_surface(run, square(0, 0, 1e6), {square(-1e6, -1e6, 3e6)});
  run.clear_log();
  // A distance of 0 still goes through the offset step, which has to cope with a polygon without
  // rings.
  s.make_offset_polygon(0.0);
  EXPECT_FALSE(s.offset_points.has_value());
  EXPECT_EQ(run.log(), std::vector<std::string>{"face: surface offsetted is null"});
}

// Rectangle test

TEST(RectangleTest, Table) {
  // The area is given apart from the corners, so that a row can put the two at odds and test the
  // area criterion alone.
  struct Case {
    const char* what;
    RealPoints outer;
    double area;
    bool holes, rectangle;
  };
  const double r3 = std::sqrt(3.0) / 2;
  // The rows bracket the tolerances: a side difference of 4 mm passes and 10 mm fails; an area
  // 0.05 % off passes and 0.2 % fails. The rhombus has equal sides, but its area of 0.866 is not
  // their product of 1. Five corners fail even when the fifth lies on an edge or repeats the
  // first.
  const Case cases[] = {
      {"2 m x 1 m", {{0, 0}, {2e6, 0}, {2e6, 1e6}, {0, 1e6}}, 2.0, false, true},
      {"2 m x 1 m clockwise", {{0, 0}, {0, 1e6}, {2e6, 1e6}, {2e6, 0}}, 2.0, false, true},
      {"with a hole", {{0, 0}, {2e6, 0}, {2e6, 1e6}, {0, 1e6}}, 1.5, true, false},
      {"five corners", {{0, 0}, {1e6, 0}, {2e6, 0}, {2e6, 1e6}, {0, 1e6}}, 2.0, false, false},
      {"first corner repeated", {{0, 0}, {2e6, 0}, {2e6, 1e6}, {0, 1e6}, {0, 0}}, 2.0, false, false},
      {"rhombus of 60 degrees", {{0, 0}, {1e6, 0}, {1.5e6, r3 * 1e6}, {0.5e6, r3 * 1e6}}, r3, false, false},
      {"opposite sides 4 mm apart", {{0, 0}, {2e6, 0}, {2e6, 1e6}, {4e3, 1e6}}, 2.0, false, true},
      {"opposite sides 10 mm apart", {{0, 0}, {2e6, 0}, {2e6, 1e6}, {10e3, 1e6}}, 2.0, false, false},
      {"area 0.05 % off", {{0, 0}, {2e6, 0}, {2e6, 1e6}, {0, 1e6}}, 2.0 / 1.0005, false, true},
      {"area 0.2 % off", {{0, 0}, {2e6, 0}, {2e6, 1e6}, {0, 1e6}}, 2.0 / 1.002, false, false},
      {"triangle", {{0, 0}, {2e6, 0}, {2e6, 1e6}}, 1.0, false, false},
  };
  for (const auto& c : cases) {
    TestRun run;
    Surface& s = run.surface(record(floor_rect(1, 1), regular_def(0.1, 0.5)));
    s.outer_2d = c.outer;
    s.area = c.area;
    s.holes_2d_int = c.holes ? Rings{Ring{{1, 1}, {2, 1}, {2, 2}, {1, 1}}} : Rings{};
    // Calls the uncached test, since is_rectangle would keep its first answer.
    EXPECT_EQ(s._test_is_rectangle(), c.rectangle) << c.what;
  }
}

TEST(RectangleTest, ComputedOnce) {
  TestRun run;
  Surface& s = run.surface(record(floor_rect(2, 1), regular_def(0.1, 0.5)));
  // The first call stores the answer, so later changes to the outline go unnoticed. Code that
  // alters outer_2d must do so before asking.
  EXPECT_TRUE(s.is_rectangle());
  s.outer_2d.pop_back();  // would fail the test now
  EXPECT_TRUE(s.is_rectangle());
  EXPECT_FALSE(s._test_is_rectangle());
}

}  // namespace
}  // namespace karvo::gensensors
