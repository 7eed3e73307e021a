#include "karvo/plugin/vector_utils.hpp"

#include <fmt/format.h>

#include <cmath>

#include "karvo/core/errors.hpp"

namespace karvo::plugin {

Eigen::Vector3d normal(const Eigen::MatrixX3d& points) {
  const Eigen::Index n = points.rows();
  if (n < 3) {
    throw core::ValueError(fmt::format("polygon normal: {} corner(s) given, at least 3 are needed", n));
  }
  // Twice the vector area, summed over the fan from the first corner (exact for any planar
  // ring, convex or not, and free of the cancellation of large absolute coordinates).
  const Eigen::RowVector3d origin = points.row(0);
  Eigen::Vector3d area = Eigen::Vector3d::Zero();
  for (Eigen::Index i = 1; i + 1 < n; ++i) {
    const Eigen::Vector3d a = (points.row(i) - origin).transpose();
    const Eigen::Vector3d b = (points.row(i + 1) - origin).transpose();
    area += a.cross(b);
  }
  const double length = area.norm();
  if (!(length > 0.0) || !std::isfinite(length)) {
    throw core::ValueError(fmt::format("polygon normal: the {} corners span no area (all on one line or repeated)", n));
  }
  return area / length;
}

double sign(double x) {
  if (x > 0.0) return 1.0;
  if (x < 0.0) return -1.0;
  return 0.0;
}

std::pair<double, double> altitude_azimuth(const Eigen::Vector3d& v) {
  const double horizontal = std::hypot(v.x(), v.y());
  if (horizontal == 0.0 && v.z() == 0.0) {
    throw core::ValueError("altitude_azimuth: the zero vector has no direction");
  }
  const double altitude = std::atan2(v.z(), horizontal);
  // + 0.0 turns a -0.0 (a direction due south) into 0.0.
  const double azimuth = horizontal == 0.0 ? 0.0 : std::atan2(-v.x(), -v.y()) + 0.0;
  return {altitude, azimuth};
}

}  // namespace karvo::plugin
