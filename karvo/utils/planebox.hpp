// The plane frame of a planar polygon: from its 3-D corners (N x 3, in the caller's length
// unit) the unit normal, the two homogeneous matrices that carry points into the frame in
// which the polygon lies in the XoY plane (first corner at the origin, first edge along +X)
// and back, the bounding rectangle in that frame and in the original coordinates, and the
// point transforms between the two. Nothing is written to disk.
#pragma once

#include <Eigen/Dense>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace karvo::utils {

class Planebox {
 public:
  // Everything is computed here; the normal comes from the corner order.
  explicit Planebox(const Eigen::MatrixXd& points);
  // The same with a normal that the caller already knows (unit length, 3 components).
  Planebox(const Eigen::MatrixXd& points, const Eigen::Vector3d& normal);

  // Appends the parts joined by single blanks to `infos`.
  void info(std::initializer_list<std::string> parts = {});

  // Point sets (one row per point, 1 to 3 columns) into the plane frame. A missing coordinate
  // is taken as 1. ValueError "Wrong number of dimensions" for no column or more than three.
  Eigen::MatrixXd on_plane_xoy_3d(const Eigen::MatrixXd& points) const;
  Eigen::MatrixXd on_plane_xoy_2d(const Eigen::MatrixXd& points) const;  // x and y columns only
  Eigen::MatrixXd test_z_value(const Eigen::MatrixXd& points) const;     // third column: z off the plane

  // Back from the plane frame: N x 2 gets a zero z column; N x 3 goes to original
  // coordinates, rows last one first when `need_flip` is set.
  Eigen::MatrixXd xoy_2d_to_3d(const Eigen::MatrixXd& points) const;
  Eigen::MatrixXd xoy_3d_to_orig(const Eigen::MatrixXd& points) const;
  Eigen::MatrixXd xoy_2d_to_orig(const Eigen::MatrixXd& points) const;

  // Angles (theta_x, theta_y, theta_z) of the rotations Rz * Ry * Rx that carry X, Y, Z onto
  // vect_a, vect_b and `normal`; a first edge within about 0.081 degrees of the vertical is
  // taken as exactly vertical.
  Eigen::Vector3d _rotation_angles(const Eigen::Vector3d& vect_a, const Eigen::Vector3d& vect_b) const;

  // Homogeneous builders (they use nothing of an object). Only the first three components of
  // `direction` and `point` are read; IndexError when there are fewer.
  static Eigen::Matrix4d translation_matrix(const Eigen::VectorXd& direction);
  // Rodrigues' rotation by `angle` radians about `direction` (any non-zero length), through
  // `point` when given, else through the origin.
  static Eigen::Matrix4d rotation_matrix(double angle, const Eigen::VectorXd& direction,
                                         const std::optional<Eigen::VectorXd>& point = std::nullopt);
  // I * m1 * m2 * ... * mk: applied to a point, the last one acts first.
  template <class... Matrices>
  static Eigen::Matrix4d product_matrices(const Matrices&... matrices) {
    Eigen::Matrix4d product = Eigen::Matrix4d::Identity();
    ((product = (product * matrices).eval()), ...);
    return product;
  }

  // Developer self-test: prints the rectangle of a sample polygon with a hole, and the messages.
  static void test(std::ostream& out);

  // Fields, in the order construction sets them.
  Eigen::MatrixXd points;                                 // the corners in ring order, N x 3
  Eigen::Vector3d normal;                                 // unit normal, its sense given by the corner order
  Eigen::Index num_corners = 0;                           // N
  Eigen::MatrixXd points_xoy;                             // the corners in the plane frame, N x 3
  Eigen::Matrix<double, 4, 3> rect_3d;                    // the bounding rectangle, original coordinates
  Eigen::Matrix<double, 4, 3> rect_xoy_3d;                // the same in the plane frame, z = 0
  Eigen::Matrix4d trans_matrix;                           // original coordinates -> plane frame
  Eigen::Matrix4d trans_matrix_inv;                       // plane frame -> original coordinates
  std::vector<std::string> infos;                         // messages, in the order added
  bool need_flip = false;                                 // the rectangle's corner order was reversed
  Eigen::Matrix<double, 4, 2> bounding_rectangle_xoy_2d;  // x, y columns of rect_xoy_3d

 private:
  void _calculate();
  void _calculate_trans_matrix();
};

}  // namespace karvo::utils
