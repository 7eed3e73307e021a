// Points, rings and point lists of a surface's plane frame, in micrometres, and the
// conversions between real and integer coordinates that the meshing uses everywhere.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/core/pyvalue.hpp"

namespace karvo::gensensors {

// Length units per metre: the meshing works in micrometres.
inline constexpr double MUNIT = 1000000.0;

// A plane point in integer micrometres (x, y).
using IntPoint = std::array<std::int64_t, 2>;
// A plane point or vector in real micrometres.
using RealPoint = std::array<double, 2>;
// A ring: consecutive corners; the rings that the meshing keeps repeat their first point
// at their end.
using Ring = std::vector<IntPoint>;
using Rings = std::vector<Ring>;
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

// Plane vector helpers.
inline double norm(const RealPoint& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1]); }
inline RealPoint normalize(const RealPoint& v) {
  double n = norm(v);
  return {v[0] / n, v[1] / n};
}
inline double distance(const RealPoint& a, const RealPoint& b) { return norm({b[0] - a[0], b[1] - a[1]}); }
inline RealPoint difference(const IntPoint& a, const IntPoint& b) {
  return {static_cast<double>(a[0] - b[0]), static_cast<double>(a[1] - b[1])};
}

}  // namespace karvo::gensensors
