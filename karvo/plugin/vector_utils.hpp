// Vector helpers of the geometry code: lengths, unit vectors, the normal of a planar polygon,
// distances, the sign of a number, and the altitude and azimuth of a direction.
// Vectors are Eigen column vectors of 2 or 3 components (any numeric element type; results
// are doubles); no helper changes its argument.
#pragma once

#include <Eigen/Dense>
#include <utility>

namespace karvo::plugin {

// Euclidean length of a 2-D or 3-D vector.
template <typename Derived>
double norm(const Eigen::MatrixBase<Derived>& v) {
  return v.template cast<double>().norm();
}

// The unit vector of the same direction and dimension; the zero vector stays zero.
template <typename Derived>
Eigen::Matrix<double, Derived::RowsAtCompileTime, Derived::ColsAtCompileTime> normalize(
    const Eigen::MatrixBase<Derived>& v) {
  Eigen::Matrix<double, Derived::RowsAtCompileTime, Derived::ColsAtCompileTime> d = v.template cast<double>();
  const double length = d.norm();
  if (length > 0.0) d /= length;
  return d;
}

// Euclidean distance of two points.
template <typename DerivedA, typename DerivedB>
double distance(const Eigen::MatrixBase<DerivedA>& a, const Eigen::MatrixBase<DerivedB>& b) {
  return (a.template cast<double>() - b.template cast<double>()).norm();
}

template <typename DerivedA, typename DerivedB>
double get_distance(const Eigen::MatrixBase<DerivedA>& a, const Eigen::MatrixBase<DerivedB>& b) {
  return distance(a, b);
}

// The unit normal of a planar polygon given as N x 3 corners in ring order: it points to the
// side from which the corners run counter-clockwise (right-hand rule). Raises ValueError for
// fewer than three corners or corners that span no area.
Eigen::Vector3d normal(const Eigen::MatrixX3d& points);
inline Eigen::Vector3d get_normal(const Eigen::MatrixX3d& points) { return normal(points); }

// -1.0 for a negative number, +1.0 for a positive one, 0.0 for zero (and for NaN).
double sign(double x);

// Altitude and azimuth in radians of a direction (x east, y north, z up), in the sun's
// convention: altitude above the horizontal plane, azimuth 0 towards south (-y), positive
// towards west (-x), in [-pi, pi]. A vertical direction has azimuth 0. Raises ValueError for
// the zero vector.
std::pair<double, double> altitude_azimuth(const Eigen::Vector3d& v);

}  // namespace karvo::plugin
