/*
 * Builds a local frame for a planar polygon and finds the polygon's bounding rectangle in that
 * frame and in original coordinates. Construction does all the work: the first corner, the first
 * edge and the normal give a forward matrix and its inverse, the corners go through the forward
 * one, and the rectangle of their x and y extremes goes back through the inverse. The const point
 * transforms later reuse those matrices and the flip flag, so they depend on a finished
 * construction. Shape errors surface as ValueError or IndexError.
 */
#include "karvo/utils/planebox.hpp"

#include <fmt/format.h>

#include <cmath>

#include "karvo/core/errors.hpp"
#include "karvo/plugin/vector_utils.hpp"

namespace karvo::utils {

namespace {

using plugin::get_normal;
using plugin::normalize;
using plugin::sign;

// The corners as the normal helper takes them: exactly three columns.
const Eigen::MatrixXd& corners_xyz(const Eigen::MatrixXd& points) {
  if (points.cols() != 3)
    throw core::ValueError("Planebox corners need 3 columns (x, y, z), got " + std::to_string(points.cols()));
  return points;
}

// The reported index is the first one missing: a vector of 2 components gives "index 2".
Eigen::Vector3d first_three(const Eigen::VectorXd& v) {
  if (v.size() < 3)
    throw core::IndexError("index " + std::to_string(v.size()) + " is out of bounds for a vector of " +
                           std::to_string(v.size()) + " components");
  return v.head<3>();
}

Eigen::Vector3d corner(const Eigen::MatrixXd& points, Eigen::Index row) {
  if (row >= points.rows() || points.cols() < 3)
    throw core::IndexError("index " + std::to_string(row) + " is out of bounds for corners of shape (" +
                           std::to_string(points.rows()) + ", " + std::to_string(points.cols()) + ")");
  return points.row(row).head<3>().transpose();
}

// M applied to every row of a homogeneous copy of `points` (missing coordinates are 1).
Eigen::MatrixXd apply_homogeneous(const Eigen::Matrix4d& m, const Eigen::MatrixXd& points, Eigen::Index ndim) {
  // The column of ones supplies w = 1, without which the translation part of `m` would have no
  // effect; `ndim` stays at 3 or below, so that column is not overwritten.
  Eigen::MatrixXd homogeneous = Eigen::MatrixXd::Ones(points.rows(), 4);
  homogeneous.leftCols(ndim) = points.leftCols(ndim);
  Eigen::MatrixXd product = (m * homogeneous.transpose()).transpose();
  return product.leftCols(ndim);
}

// Printed form of a vector: the components in brackets, separated by blanks.
std::string vector_text(const Eigen::Vector3d& v) { return fmt::format("[{:.8g} {:.8g} {:.8g}]", v.x(), v.y(), v.z()); }

}  // namespace

// The column check sits inside the delegating argument so that it runs before `get_normal` sees
// the points.
Planebox::Planebox(const Eigen::MatrixXd& points) : Planebox(points, get_normal(corners_xyz(points))) {}

// `normal_` is stored as given, without rescaling; the angle formulas mix its z with that of a
// unit vector, so another length would tilt the frame.
Planebox::Planebox(const Eigen::MatrixXd& points_, const Eigen::Vector3d& normal_)
    : points(points_),
      normal(normal_),
      num_corners(points_.rows()),
      points_xoy(Eigen::MatrixXd::Zero(points_.rows(), points_.cols())),
      rect_3d(Eigen::Matrix<double, 4, 3>::Zero()),
      rect_xoy_3d(Eigen::Matrix<double, 4, 3>::Zero()) {
  _calculate();
  // Copied only after `_calculate`, so it has the same corner order as `rect_xoy_3d` even when
  // that was reversed.
  bounding_rectangle_xoy_2d = rect_xoy_3d.leftCols<2>();
}

void Planebox::info(std::initializer_list<std::string> parts) {
  std::string line;
  for (auto part = parts.begin(); part != parts.end(); ++part) line += (part == parts.begin() ? "" : " ") + *part;
  infos.push_back(line);
}

void Planebox::_calculate() {
  // Must come first: it sets both matrices used below, and its corner lookups throw for fewer than
  // two rows, so the minima and maxima never run on an empty set.
  _calculate_trans_matrix();
  points_xoy = on_plane_xoy_3d(points);

  // Bounding rectangle in the plane frame, counter-clockwise from the smallest x and y.
  const double min_x = points_xoy.col(0).minCoeff(), min_y = points_xoy.col(1).minCoeff();
  const double max_x = points_xoy.col(0).maxCoeff(), max_y = points_xoy.col(1).maxCoeff();
  rect_xoy_3d << min_x, min_y, 0, max_x, min_y, 0, max_x, max_y, 0, min_x, max_y, 0;

  Eigen::Matrix4d rect_X0Y_4d = Eigen::Matrix4d::Ones();
  rect_X0Y_4d.leftCols<3>() = rect_xoy_3d;
  Eigen::Matrix4d rect_4d = (trans_matrix_inv * rect_X0Y_4d.transpose()).transpose();
  rect_3d = rect_4d.leftCols<3>();

  // Corner order whose normal agrees with the polygon's.
  Eigen::Vector3d side_x = (rect_3d.row(1) - rect_3d.row(0)).transpose();
  Eigen::Vector3d side_y = (rect_3d.row(3) - rect_3d.row(0)).transpose();
  Eigen::Vector3d rect_normal = normalize(side_x.cross(side_y));
  need_flip = normal.dot(rect_normal) < 0;
  if (need_flip) {
    info({"Face normal: " + vector_text(normal)});
    info({"Rect normal: " + vector_text(rect_normal)});
    info({"Reorder rectangle coordinates"});
    // Rows 0, 1, 2, 3 become 3, 2, 1, 0. `eval()` makes a temporary, since reversing straight into
    // the same matrix would overwrite rows still to be read. Both rectangles are reversed so that
    // equal row numbers keep naming the same corner.
    rect_3d = rect_3d.colwise().reverse().eval();
    rect_xoy_3d = rect_xoy_3d.colwise().reverse().eval();
  }
}

Eigen::MatrixXd Planebox::on_plane_xoy_3d(const Eigen::MatrixXd& pts) const {
  const Eigen::Index ndim = pts.cols();
  if (ndim < 1 || ndim > 3) throw core::ValueError("Wrong number of dimensions");
  return apply_homogeneous(trans_matrix, pts, ndim);
}

Eigen::MatrixXd Planebox::on_plane_xoy_2d(const Eigen::MatrixXd& pts) const {
  Eigen::MatrixXd flat = on_plane_xoy_3d(pts);
  // One-column input yields one column, hence the minimum instead of a fixed 2.
  return flat.leftCols(std::min<Eigen::Index>(2, flat.cols()));
}

Eigen::MatrixXd Planebox::test_z_value(const Eigen::MatrixXd& pts) const { return on_plane_xoy_3d(pts); }

// Appends one column whatever the input width, so `xoy_2d_to_orig` given 3 columns fails in the
// next step with "got 4".
Eigen::MatrixXd Planebox::xoy_2d_to_3d(const Eigen::MatrixXd& pts) const {
  Eigen::MatrixXd joined(pts.rows(), pts.cols() + 1);
  joined.leftCols(pts.cols()) = pts;
  joined.col(pts.cols()).setZero();
  return joined;
}

Eigen::MatrixXd Planebox::xoy_3d_to_orig(const Eigen::MatrixXd& pts) const {
  if (pts.cols() != 3) throw core::ValueError("plane-frame points need 3 columns, got " + std::to_string(pts.cols()));
  Eigen::MatrixXd orig = apply_homogeneous(trans_matrix_inv, pts, 3);
  // With the flag set, output row i belongs to input row n - 1 - i; callers pairing rows must
  // allow for this.
  if (need_flip) return orig.colwise().reverse();
  return orig;
}

Eigen::MatrixXd Planebox::xoy_2d_to_orig(const Eigen::MatrixXd& pts) const { return xoy_3d_to_orig(xoy_2d_to_3d(pts)); }

Eigen::Vector3d Planebox::_rotation_angles(const Eigen::Vector3d& a, const Eigen::Vector3d& b) const {
  const Eigen::Vector3d& n = normal;
  // The sum is the squared cosine of the first edge's elevation. Near zero, both `atan2` calls of
  // the general case would work on rounding noise, so theta_x is fixed at 0 and `b` alone gives
  // theta_z.
  if (b.z() * b.z() + n.z() * n.z() < 2e-6) {
    // First edge nearly vertical: treated as exactly vertical.
    return {0.0, sign(a.z()) * -1 * M_PI / 2, -std::atan2(b.x(), b.y())};
  }
  // Read off the entries of Rz * Ry * Rx, whose columns are a, b and the normal. For a = (0, 1, 0)
  // and normal (0, 0, 1), b is (-1, 0, 0) and the angles are (0, 0, pi/2).
  return {std::atan2(b.z(), n.z()), std::asin(-a.z()), std::atan2(a.y(), a.x())};
}

void Planebox::_calculate_trans_matrix() {
  const Eigen::Vector3d origin = corner(points, 0);
  const Eigen::Matrix4d T = translation_matrix(-origin);
  const Eigen::Matrix4d T_inv = translation_matrix(origin);
  const Eigen::Vector3d vect_a = normalize(corner(points, 1) - origin);
  // Normal cross first edge, in this order, makes a right-handed frame; swapping them would mirror
  // Y.
  const Eigen::Vector3d vect_b = normalize(normal.cross(vect_a));
  // Negated because the angles carry the axes onto the polygon, while the forward matrix must undo
  // that.
  const Eigen::Vector3d angles = -_rotation_angles(vect_a, vect_b);
  const Eigen::Vector3d x_axis(1, 0, 0), y_axis(0, 1, 0), z_axis(0, 0, 1);
  const Eigen::Matrix4d Rx = rotation_matrix(angles[0], x_axis);
  const Eigen::Matrix4d Ry = rotation_matrix(angles[1], y_axis);
  const Eigen::Matrix4d Rz = rotation_matrix(angles[2], z_axis);
  const Eigen::Matrix4d Rx_inv = rotation_matrix(-angles[0], x_axis);
  const Eigen::Matrix4d Ry_inv = rotation_matrix(-angles[1], y_axis);
  const Eigen::Matrix4d Rz_inv = rotation_matrix(-angles[2], z_axis);
  // The translation acts first, so the rotations turn about the first corner. With a first corner
  // (3, 0, 0), first edge along +Y and normal +Z, the point (1, 2, 0) shifts to (-2, 2, 0) and
  // lands at (2, 2, 0).
  trans_matrix = product_matrices(Rx, Ry, Rz, T);
  // Opposite factors in reverse order give the inverse without a numeric matrix inversion.
  trans_matrix_inv = product_matrices(T_inv, Rz_inv, Ry_inv, Rx_inv);
}

Eigen::Matrix4d Planebox::translation_matrix(const Eigen::VectorXd& direction) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.block<3, 1>(0, 3) = first_three(direction);
  return m;
}

Eigen::Matrix4d Planebox::rotation_matrix(double angle, const Eigen::VectorXd& direction,
                                          const std::optional<Eigen::VectorXd>& point) {
  const double sina = std::sin(angle), cosa = std::cos(angle);
  Eigen::Vector3d d = normalize(first_three(direction));
  Eigen::Matrix3d R = Eigen::Vector3d::Constant(cosa).asDiagonal();
  R += (1.0 - cosa) * (d * d.transpose());
  // Scaled only now, because the outer product above needs the unit axis; the skew matrix below
  // needs it times the sine.
  d *= sina;
  Eigen::Matrix3d cross;
  cross << 0, -d.z(), d.y(), d.z(), 0, -d.x(), -d.y(), d.x(), 0;
  R += cross;
  Eigen::Matrix4d M = Eigen::Matrix4d::Identity();
  M.topLeftCorner<3, 3>() = R;
  if (point) {
    const Eigen::Vector3d p = first_three(*point);
    // This offset keeps `p` fixed. A quarter turn about Z through (1, 0, 0) sends `p` to (0, 1,
    // 0), so the offset is (1, -1, 0).
    M.block<3, 1>(0, 3) = p - R * p;
  }
  return M;
}

void Planebox::test(std::ostream& out) {
  Eigen::MatrixXd sample(10, 3);
  // Rows 0 to 3 are the outer ring and rows 4 to 8 the closed hole; row 9 returns to row 3, so one
  // ring describes both. The hole lies inside the extremes and leaves the rectangle unchanged.
  sample << 3.266661, 0.415941, 0.11, 3.266661, 2.345941, 0.11, 0.346661, 2.345941, 0.11, 0.346661, 0.415941, 0.11,
      1.070665, 0.940253, 0.11, 2.440665, 0.940253, 0.11, 2.440665, 1.530253, 0.11, 1.070665, 1.530253, 0.11, 1.070665,
      0.940253, 0.11, 0.346661, 0.415941, 0.11;
  Planebox box(sample);
  out << "[";
  for (Eigen::Index i = 0; i < box.rect_3d.rows(); ++i)
    out << (i ? "\n " : "") << vector_text(box.rect_3d.row(i).transpose());
  out << "]\n";
  std::string joined;
  for (std::size_t i = 0; i < box.infos.size(); ++i) joined += (i ? "\n" : "") + box.infos[i];
  // Without messages this still prints an empty line after the rectangle.
  out << joined << "\n";
}

}  // namespace karvo::utils
