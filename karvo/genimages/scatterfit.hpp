// Scattered-data interpolation of values known at 2-D points onto other points: linear radial
// basis functions (phi(r) = r, no smoothing, no polynomial), piecewise-linear interpolation
// over the Delaunay triangulation (Qhull) with a fill value outside the convex hull, and the
// value of the nearest point (a k-d tree). Every function takes the points as an n x 2 array
// and the places to evaluate as two arrays of x and y, and returns one value per place, in
// order. The evaluation of the radial basis runs over blocks of places, never holding an
// m x n matrix; each value's sum runs over the data points in their order.
#pragma once

#include <Eigen/Dense>
#include <cstddef>

#include "karvo/core/errors.hpp"

namespace karvo::genimages {

// A linear system without a unique solution.
class LinAlgError : public core::Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "LinAlgError"; }
};

// A computation refused because it would need more memory than its budget.
class MemoryError : public core::Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "MemoryError"; }
};

// Bytes that the dense radial-basis matrix may take: 1 GiB, about 11 585 points.
inline constexpr std::size_t RBF_MATRIX_BUDGET = std::size_t{1} << 30;

// The interpolant s(p) = sum_j w_j |p - p_j| through every (p_j, v_j), at every place. Each
// column of `values` is a data set of its own: one LU factorisation, made in place in the one
// n x n matrix, serves all of them, and the result has one column per data set. LinAlgError
// "Matrix is singular." when a pivot is zero, the estimated reciprocal condition is below the
// machine epsilon or a weight is not finite (two points at one place); MemoryError when the
// matrix exceeds RBF_MATRIX_BUDGET.
Eigen::MatrixXd rbf_interpolation(const Eigen::MatrixX2d& points, const Eigen::MatrixXd& values,
                                  const Eigen::VectorXd& places_x, const Eigen::VectorXd& places_y);

// Barycentric interpolation in the Delaunay triangle that holds each place (its edges
// included, within 100 machine epsilons); `fill` outside the convex hull. QhullError when the
// points have no triangulation (fewer than three, or all on one line).
Eigen::VectorXd linear_interpolation(const Eigen::MatrixX2d& points, const Eigen::VectorXd& values,
                                     const Eigen::VectorXd& places_x, const Eigen::VectorXd& places_y, double fill);

// The value of the point nearest to each place (of equally near points, one of them).
// ValueError without points.
Eigen::VectorXd nearest_interpolation(const Eigen::MatrixX2d& points, const Eigen::VectorXd& values,
                                      const Eigen::VectorXd& places_x, const Eigen::VectorXd& places_y);

}  // namespace karvo::genimages
