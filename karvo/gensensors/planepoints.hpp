// Points, rings and point lists of a surface's plane frame, in micrometres, and the
// conversions between real and integer coordinates that the meshing uses everywhere.
#pragma once

#include <Eigen/Dense>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "karvo/core/clipadapter.hpp"
#include "karvo/core/errors.hpp"
#include "karvo/core/pyvalue.hpp"
#include "karvo/plugin/vector_utils.hpp"

namespace karvo::gensensors {

// Length units per metre: the meshing works in micrometres.
inline constexpr double MUNIT = 1000000.0;

// A plane point in integer micrometres (x, y).
using IntPoint = core::IntPoint;
// A plane point or vector in real micrometres.
using RealPoint = std::array<double, 2>;
// A ring: consecutive corners; the rings that the meshing keeps repeat their first point
// at their end.
using Ring = core::Ring;
using Rings = core::Rings;

// The polygon operations of the meshing (Clipper).
using core::ClipperError;
using core::difference_even_odd;
using core::intersection_even_odd;
using core::offset_mitre;
using core::orientation;
using core::point_in_ring;
using core::signed_area;
using core::simplify_even_odd;
// A K x 2 array of integer points, one row per point.
using IntPoints = std::vector<IntPoint>;
using RealPoints = std::vector<RealPoint>;

// A real number truncated toward zero to a 64-bit integer. NaN and values outside the
// 64-bit range raise ValueError instead of giving an undefined result.
inline std::int64_t trunc_int(double value) {
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (!(value >= -limit && value < limit))
    throw core::ValueError("cannot convert " + core::float_repr(value) + " to an integer coordinate");
  return static_cast<std::int64_t>(value);
}

inline IntPoint trunc_point(const RealPoint& p) { return {trunc_int(p[0]), trunc_int(p[1])}; }

inline RealPoint to_real(const IntPoint& p) { return {static_cast<double>(p[0]), static_cast<double>(p[1])}; }

// The mean of the first `count` rows, coordinate by coordinate, summed in row order.
template <class Points>
RealPoint mean_of_rows(const Points& points, std::size_t count) {
  double sx = 0.0;
  double sy = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    sx += static_cast<double>(points[i][0]);
    sy += static_cast<double>(points[i][1]);
  }
  auto n = static_cast<double>(count);
  return {sx / n, sy / n};
}

template <class Points>
RealPoint mean_of_rows(const Points& points) {
  return mean_of_rows(points, points.size());
}

// The shared vector helpers on plane points.
inline Eigen::Map<const Eigen::Vector2d> as_vector(const RealPoint& v) {
  return Eigen::Map<const Eigen::Vector2d>(v.data());
}
inline double norm(const RealPoint& v) { return plugin::norm(as_vector(v)); }
inline RealPoint normalize(const RealPoint& v) {
  Eigen::Vector2d u = plugin::normalize(as_vector(v));
  return {u[0], u[1]};
}
inline double get_distance(const RealPoint& a, const RealPoint& b) {
  return plugin::distance(as_vector(a), as_vector(b));
}
inline RealPoint difference(const IntPoint& a, const IntPoint& b) {
  return {static_cast<double>(a[0] - b[0]), static_cast<double>(a[1] - b[1])};
}

}  // namespace karvo::gensensors
