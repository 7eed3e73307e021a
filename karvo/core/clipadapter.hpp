// The polygon operations on integer rings, done by Clipper 6 (the only user of the library):
// difference, intersection and simplification with even-odd filling, inward or outward offset
// with mitred joins, orientation, signed area and the point-in-ring test. Coordinates go to
// Clipper as they are, without scaling. Clipper's refusals (a path it will not add, an
// execution that does not succeed) and its exceptions become ClipperError.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "karvo/core/errors.hpp"

namespace karvo::core {

// A point in integer units (x, y).
using IntPoint = std::array<std::int64_t, 2>;
// A ring: consecutive corners, with or without its first point repeated at its end.
using Ring = std::vector<IntPoint>;
using Rings = std::vector<Ring>;

// A polygon that the clipping library refuses.
class ClipperError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "ClipperException"; }
};

// True when the ring's signed area is zero or positive (counter-clockwise, y upward).
bool orientation(const Ring& ring);

// The ring's signed area in square units (positive counter-clockwise).
double signed_area(const Ring& ring);

// 0 outside the ring, 1 inside, -1 on its boundary.
int point_in_ring(const IntPoint& point, const Ring& ring);

// `subject` minus `clips`, both filled even-odd. Raises ClipperError when the subject or
// every clip ring is refused, or the operation fails. Rings come back without closing point.
Rings difference_even_odd(const Ring& subject, const Rings& clips);

// `subject` intersected with `clips`, both filled even-odd (the clips are added first). Raises
// ClipperError when every clip ring or the subject is refused, or the operation fails. An
// empty result means they do not meet. Rings come back without closing point.
Rings intersection_even_odd(const Ring& subject, const Rings& clips);

// The simple rings that cover the ring's even-odd interior (a self-crossing ring gives
// several); a degenerate ring gives none. Rings come back without closing point.
Rings simplify_even_odd(const Ring& ring);

// The closed polygons offset by `delta` (negative: inward), mitred joins, miter limit 2.
Rings offset_mitre(const Rings& rings, double delta);

}  // namespace karvo::core
