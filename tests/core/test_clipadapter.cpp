/*
 * Checks the polygon operations on integer rings: orientation, signed area, point test, even-odd
 * difference, mitred offset and simplification. Results are compared by ring count and signed
 * area, so the tests don't depend on the order of the points.
 */
#include <gtest/gtest.h>

#include "karvo/core/clipadapter.hpp"

namespace karvo::core {
namespace {

const Ring SQUARE{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};

TEST(ClipAdapter, OrientationAreaAndPointTest) {
  Ring clockwise(SQUARE.rbegin(), SQUARE.rend());
  EXPECT_TRUE(orientation(SQUARE));
  EXPECT_FALSE(orientation(clockwise));
  EXPECT_EQ(signed_area(SQUARE), 10000.0);
  EXPECT_EQ(signed_area(clockwise), -10000.0);
  // The point test has three answers: 1 inside, -1 on the edge, 0 outside. A plain truth test
  // would therefore count the edge as inside.
  EXPECT_EQ(point_in_ring({50, 50}, SQUARE), 1);
  EXPECT_EQ(point_in_ring({100, 50}, SQUARE), -1);
  EXPECT_EQ(point_in_ring({101, 50}, SQUARE), 0);
}

TEST(ClipAdapter, DifferenceAndOffset) {
  Rings result = difference_even_odd(SQUARE, {{{40, 40}, {60, 40}, {60, 60}, {40, 60}}});
  ASSERT_EQ(result.size(), 2u);
  double net = 0;
  for (const auto& ring : result) net += signed_area(ring);
  // The hole runs opposite to the outer ring, so its 20 x 20 area enters the sum as -400.
  EXPECT_EQ(net, 10000.0 - 400.0);
  Rings shrunk = offset_mitre({SQUARE}, -10);
  ASSERT_EQ(shrunk.size(), 1u);
  EXPECT_EQ(signed_area(shrunk[0]), 80.0 * 80.0);
  // An inset of 60 passes the middle of a side of 100, so nothing remains.
  EXPECT_TRUE(offset_mitre({SQUARE}, -60).empty());
}

// What the library refuses, or cannot compute, is a ClipperError; a degenerate ring on its own
// simplifies to nothing.
TEST(ClipAdapter, Refusals) {
  const Ring flat{{0, 0}, {50, 0}, {100, 0}, {0, 0}};
  const std::int64_t huge = std::int64_t{1} << 62;
  const Ring beyond{{0, 0}, {huge, 0}, {huge, huge}, {0, 0}};
  EXPECT_THROW(difference_even_odd(flat, {SQUARE}), ClipperError);
  EXPECT_THROW(difference_even_odd(SQUARE, {flat}), ClipperError);
  // A flat ring is refused only when no usable ring comes with it.
  EXPECT_NO_THROW(difference_even_odd(SQUARE, {flat, {{10, 10}, {20, 10}, {20, 20}}}));
  EXPECT_THROW(difference_even_odd(beyond, {SQUARE}), ClipperError);
  EXPECT_THROW(simplify_even_odd(beyond), ClipperError);
  EXPECT_THROW(offset_mitre({beyond}, -1), ClipperError);
  EXPECT_TRUE(simplify_even_odd(flat).empty());
}

}  // namespace
}  // namespace karvo::core
