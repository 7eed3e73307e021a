#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "karvo/gensensors/ringlocator.hpp"

namespace karvo::gensensors {
namespace {

// A star-shaped ring of `n` corners around (cx, cy), radii in [r/2, r], on a lattice of
// `snap` units so that corners, edges and query points often share coordinates.
Ring random_ring(std::mt19937_64& rng, std::size_t n, std::int64_t r, std::int64_t snap, bool closed) {
  std::uniform_real_distribution<double> radius(0.5, 1.0);
  Ring ring;
  for (std::size_t i = 0; i < n; ++i) {
    double a = 2 * 3.141592653589793 * static_cast<double>(i) / static_cast<double>(n);
    double rr = radius(rng) * static_cast<double>(r);
    ring.push_back({static_cast<std::int64_t>(rr * std::cos(a)) / snap * snap,
                    static_cast<std::int64_t>(rr * std::sin(a)) / snap * snap});
  }
  if (closed) ring.push_back(ring.front());
  return ring;
}

// Every answer of the locator equals Clipper's own test: on random rings of every size, at
// random points, at the corners, on the edges and beside them.
TEST(RingLocator, AnswersAsClipper) {
  struct Case {
    std::size_t corners;
    std::int64_t radius, snap;
  };
  const Case cases[] = {{3, 100, 1}, {5, 40, 10}, {12, 1000, 100}, {200, 100000000, 1}, {200, 5000, 250}, {400, 60, 1}};
  std::mt19937_64 rng(12464);
  for (const auto& c : cases) {
    for (int round = 0; round < 4; ++round) {
      Ring ring = random_ring(rng, c.corners, c.radius, c.snap, round % 2 == 0);
      RingLocator locator(ring);
      std::vector<IntPoint> queries;
      std::uniform_int_distribution<std::int64_t> coord(-c.radius - 2 * c.snap, c.radius + 2 * c.snap);
      for (int k = 0; k < 1000; ++k) queries.push_back({coord(rng) / c.snap * c.snap, coord(rng)});
      for (int k = 0; k < 1000; ++k) queries.push_back({coord(rng), coord(rng)});
      for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        const IntPoint& a = ring[i];
        const IntPoint& b = ring[i + 1];
        queries.push_back(a);
        queries.push_back({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2});
        queries.push_back({a[0] + 1, a[1]});
        queries.push_back({a[0] - 1, a[1]});
        queries.push_back({a[0], a[1] + 1});
      }
      for (const auto& q : queries)
        ASSERT_EQ(locator.locate(q), point_in_ring(q, ring))
            << "ring of " << c.corners << " corners, point " << q[0] << " " << q[1];
    }
  }
}

// Lines of points (rows and columns, either way along, on the corners' own lines and between
// them) get the answers of Clipper's test: the ring as an outer ring keeps the points whose
// answer is not 0, the ring as a hole in a larger square keeps those whose answer is not 1.
TEST(RegionLocator, LinesAnswerAsClipper) {
  struct Case {
    std::size_t corners;
    std::int64_t radius, snap;
  };
  // The last case has edges too long for an exact sweep and is located point by point.
  const Case cases[] = {{3, 100, 1}, {12, 1000, 100}, {60, 5000, 250}, {60, 100000000, 1}, {6, 4000000000, 1}};
  std::mt19937_64 rng(7);
  LineScratch scratch;
  for (const auto& c : cases) {
    for (int round = 0; round < 3; ++round) {
      const Ring ring = random_ring(rng, c.corners, c.radius, c.snap, true);
      const Ring hole = random_ring(rng, 8, c.radius / 3, c.snap, true);
      const std::int64_t far = 4 * c.radius;
      const Ring frame{{-far, -far}, {far, -far}, {far, far}, {-far, far}, {-far, -far}};
      const RegionLocator as_outer({ring}, {});
      const RegionLocator as_hole({frame}, {ring});
      const RegionLocator with_hole({ring}, {hole});
      std::vector<std::int64_t> lines;
      for (std::size_t k = 0; k < ring.size(); k += 1 + ring.size() / 12) lines.push_back(ring[k][round % 2]);
      std::uniform_int_distribution<std::int64_t> coord(-c.radius - 2 * c.snap, c.radius + 2 * c.snap);
      for (int k = 0; k < 12; ++k) lines.push_back(coord(rng));
      const std::int64_t step = std::max<std::int64_t>(1, c.snap * (round + 1) / 2);
      for (std::int64_t line : lines) {
        for (int axis : {0, 1}) {
          // Along the line: a regular run, every corner's own coordinate and its neighbours.
          std::vector<std::int64_t> along;
          for (std::int64_t v = -c.radius - 3 * step; v <= c.radius + 3 * step; v += std::max(step, c.radius / 80))
            along.push_back(v);
          for (const auto& p : ring) along.insert(along.end(), {p[axis] - 1, p[axis], p[axis] + 1});
          std::sort(along.begin(), along.end());
          along.erase(std::unique(along.begin(), along.end()), along.end());
          for (bool ascending : {true, false}) {
            IntPoints line_points;
            for (std::int64_t v : along) line_points.push_back(axis == 0 ? IntPoint{v, line} : IntPoint{line, v});
            if (!ascending) std::reverse(line_points.begin(), line_points.end());
            IntPoints expect_outer, expect_hole, expect_both;
            for (const auto& p : line_points) {
              const int answer = point_in_ring(p, ring);
              if (answer != 0) expect_outer.push_back(p);
              if (answer != 1) expect_hole.push_back(p);
              if (answer != 0 && point_in_ring(p, hole) != 1) expect_both.push_back(p);
            }
            const struct {
              const RegionLocator& region;
              const IntPoints& expected;
            } checks[] = {{as_outer, expect_outer}, {as_hole, expect_hole}, {with_hole, expect_both}};
            for (const auto& check : checks) {
              IntPoints kept;
              check.region.keep_contained(line_points.data(), line_points.data() + line_points.size(), kept, scratch);
              ASSERT_EQ(kept, check.expected) << "line " << line << " axis " << axis << (ascending ? " up" : " down");
            }
          }
        }
      }
    }
  }
}

TEST(RingLocator, DegenerateRings) {
  EXPECT_EQ(RingLocator(Ring{}).locate({0, 0}), 0);
  EXPECT_EQ(RingLocator(Ring{{0, 0}, {10, 0}}).locate({5, 0}), 0);  // Clipper: fewer than 3 points
  Ring flat{{0, 0}, {10, 0}, {20, 0}, {0, 0}};
  for (IntPoint q : {IntPoint{5, 0}, IntPoint{25, 0}, IntPoint{5, 1}})
    EXPECT_EQ(RingLocator(flat).locate(q), point_in_ring(q, flat));
}

// The region test of the meshing: boundaries of outer rings and of holes belong to the
// region, the open interior of any hole does not, islands inside a hole included.
TEST(RegionLocator, OuterRingsAndHoles) {
  Ring square{{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}, {0, 0}};
  Ring hole{{4000, 4000}, {4000, 6000}, {6000, 6000}, {6000, 4000}, {4000, 4000}};
  Ring island{{4500, 4500}, {5500, 4500}, {5500, 5500}, {4500, 5500}, {4500, 4500}};
  Ring second{{20000, 0}, {30000, 0}, {30000, 10000}, {20000, 10000}, {20000, 0}};
  struct Case {
    Rings outer, holes;
    IntPoint point;
    bool inside;
  };
  const Case cases[] = {
      {{square}, {}, {5000, 5000}, true},
      {{square}, {}, {10000, 5000}, true},
      {{square}, {}, {0, 0}, true},
      {{square}, {}, {10001, 5000}, false},
      {{square}, {hole}, {5000, 5000}, false},
      {{square}, {hole}, {4000, 5000}, true},
      {{square}, {hole}, {3999, 5000}, true},
      {{square, island}, {hole}, {5000, 5000}, false},
      {{square, second}, {}, {25000, 5000}, true},
      {{square}, {hole}, {-5, 5000}, false},
      {{}, {}, {5000, 5000}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RegionLocator(c.outer, c.holes).contains(c.point), c.inside) << c.point[0] << " " << c.point[1];
}

}  // namespace
}  // namespace karvo::gensensors
