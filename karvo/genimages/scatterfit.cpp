/*
 * Carries values known at scattered points of a plane over to other places, by three independent
 * methods. The radial-basis one solves a dense system of point distances and sums weighted
 * distances at each place; the linear one triangulates the points, finds each place's triangle
 * through a grid and blends the three corner values; the nearest one asks a k-d tree. Each checks
 * the place coordinates first and returns results in the order of the places.
 */
#include "karvo/genimages/scatterfit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <nanoflann.hpp>
#include <string>
#include <vector>

#include "karvo/core/qhulldriver.hpp"

namespace karvo::genimages {

namespace {

// Places handled per pass, and the size of the work buffers: 600 places run as blocks of 256, 256
// and 88.
constexpr Eigen::Index PLACE_BLOCK = 256;

// distance[k] = |(x[k], y[k]) - (px, py)| over a block of places. Cloned for AVX2 where the
// processor has it; the file is built without errno for sqrt, so the square roots vectorise.
__attribute__((target_clones("avx2", "default"))) void block_distances(
    const double* __restrict x, const double* __restrict y, Eigen::Index size, double px, double py,
    double* __restrict distance) {
  // The output must not overlap the inputs, as __restrict promises the compiler; the same holds in
  // add_weighted.
  for (Eigen::Index k = 0; k < size; ++k) {
    const double dx = x[k] - px;
    const double dy = y[k] - py;
    distance[k] = std::sqrt(dx * dx + dy * dy);
  }
}

// sums[k] += weight * distance[k].
__attribute__((target_clones("avx2", "default"))) void add_weighted(const double* __restrict distance, Eigen::Index size,
                                                                      double weight, double* __restrict sums) {
  for (Eigen::Index k = 0; k < size; ++k) sums[k] += weight * distance[k];
}

// The callers take the number of places from x alone and index y with it, in one case through raw
// pointers, so a shorter y would be read past its end.
void check_places(const Eigen::VectorXd& places_x, const Eigen::VectorXd& places_y) {
  if (places_x.size() != places_y.size())
    throw core::ValueError("the places have " + std::to_string(places_x.size()) + " x and " +
                           std::to_string(places_y.size()) + " y coordinates");
}

// The points as nanoflann reads them.
struct PointCloud {
  // Held by reference: the matrix must outlive the cloud and the tree built on it.
  const Eigen::MatrixX2d& points;
  std::size_t kdtree_get_point_count() const { return static_cast<std::size_t>(points.rows()); }
  double kdtree_get_pt(std::size_t index, std::size_t dim) const {
    return points(static_cast<Eigen::Index>(index), static_cast<Eigen::Index>(dim));
  }
  // Returning false makes nanoflann work out the bounding box from the points itself.
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    return false;
  }
};

// A triangle's barycentric transform, as c0, c1 = T (p - r), c2 = 1 - c0 - c1.
struct Barycentric {
  // Row numbers in the point matrix. The weight c[i] belongs to corners[i], and r is the third
  // corner.
  std::array<int, 3> corners;
  double t00, t01, t10, t11;
  double rx, ry;
};

// The triangles that may hold a place, by cells of a uniform grid over the points' box.
class TriangleIndex {
 public:
  // Enters each triangle in every cell that its bounding box touches, so find has to look in one
  // cell only. There must be at least one point, as the minimum of an empty column is undefined.
  TriangleIndex(const Eigen::MatrixX2d& points, std::vector<Barycentric> triangles)
      : triangles_(std::move(triangles)) {
    x0_ = points.col(0).minCoeff();
    y0_ = points.col(1).minCoeff();
    x1_ = points.col(0).maxCoeff();
    y1_ = points.col(1).maxCoeff();
    // Gives about as many cells as triangles: 100 triangles make a 10 x 10 grid.
    side_ = std::max<Eigen::Index>(1, static_cast<Eigen::Index>(std::sqrt(static_cast<double>(triangles_.size()))));
    dx_ = (x1_ - x0_) / static_cast<double>(side_);
    dy_ = (y1_ - y0_) / static_cast<double>(side_);
    cells_.resize(static_cast<std::size_t>(side_ * side_));
    for (std::size_t t = 0; t < triangles_.size(); ++t) {
      const auto& c = triangles_[t].corners;
      double bx0 = std::numeric_limits<double>::infinity(), by0 = bx0, bx1 = -bx0, by1 = -bx0;
      for (int k : c) {
        bx0 = std::min(bx0, points(k, 0));
        bx1 = std::max(bx1, points(k, 0));
        by0 = std::min(by0, points(k, 1));
        by1 = std::max(by1, points(k, 1));
      }
      // cell() never decreases as its coordinate grows, so a place inside the box falls in this
      // range. find must use the same function for that to hold.
      for (Eigen::Index i = cell(bx0, x0_, dx_); i <= cell(bx1, x0_, dx_); ++i)
        for (Eigen::Index j = cell(by0, y0_, dy_); j <= cell(by1, y0_, dy_); ++j)
          cells_[static_cast<std::size_t>(i * side_ + j)].push_back(t);
    }
  }

  // The triangle holding (x, y), or nullptr outside every triangle.
  const Barycentric* find(double x, double y, std::array<double, 3>& c) const {
    // About 2.2e-14, so that a place on an edge or corner is not lost to rounding.
    constexpr double eps = 100 * std::numeric_limits<double>::epsilon();
    const double slack_x = (x1_ - x0_) * eps, slack_y = (y1_ - y0_) * eps;
    // Written as a negation so that a NaN coordinate, for which the comparisons are false, is also
    // outside.
    if (!(x >= x0_ - slack_x && x <= x1_ + slack_x && y >= y0_ - slack_y && y <= y1_ + slack_y)) return nullptr;
    const auto& candidates = cells_[static_cast<std::size_t>(cell(x, x0_, dx_) * side_ + cell(y, y0_, dy_))];
    for (std::size_t t : candidates) {
      const Barycentric& b = triangles_[t];
      const double px = x - b.rx, py = y - b.ry;
      c[0] = b.t00 * px + b.t01 * py;
      c[1] = b.t10 * px + b.t11 * py;
      c[2] = 1.0 - c[0] - c[1];
      // The first match wins. `c` holds its weights only when a triangle is returned; after
      // nullptr it may keep those of a rejected candidate.
      if (std::all_of(c.begin(), c.end(), [](double v) { return v >= -eps && v <= 1.0 + eps; })) return &b;
    }
    return nullptr;
  }

 private:
  Eigen::Index cell(double v, double origin, double step) const {
    // A box without width in this direction has step 0; everything then shares cell 0 and the
    // division is avoided.
    if (!(step > 0.0)) return 0;
    const double k = std::floor((v - origin) / step);
    // Clamped as a double first, since converting one beyond the integer's range is undefined. A
    // point on the upper border gives k = side_ and is put in the last cell.
    return std::clamp<Eigen::Index>(static_cast<Eigen::Index>(std::clamp(k, -1.0, static_cast<double>(side_))), 0,
                                    side_ - 1);
  }

  std::vector<Barycentric> triangles_;
  std::vector<std::vector<std::size_t>> cells_;
  double x0_, y0_, x1_, y1_, dx_, dy_;
  Eigen::Index side_;
};

}  // namespace

// Each column of `values` is a data set of its own; all of them share one factorisation and the
// same distances.
Eigen::MatrixXd rbf_interpolation(const Eigen::MatrixX2d& points, const Eigen::MatrixXd& values,
                                  const Eigen::VectorXd& places_x, const Eigen::VectorXd& places_y) {
  check_places(places_x, places_y);
  const Eigen::Index n = points.rows();
  if (values.rows() != n)
    throw core::ValueError("the radial basis needs one value per point: " + std::to_string(n) + " points, " +
                           std::to_string(values.rows()) + " values");
  // Computed in double so that n * n cannot overflow, and tested before the matrix is allocated:
  // 10000 points need 800000000 bytes, reported as 762 MiB.
  const double bytes = static_cast<double>(n) * static_cast<double>(n) * sizeof(double);
  if (bytes > static_cast<double>(RBF_MATRIX_BUDGET))
    throw MemoryError("the radial-basis system of " + std::to_string(n) + " points needs " +
                      std::to_string(static_cast<long long>(bytes / 1048576.0)) + " MiB, more than its budget of " +
                      std::to_string(RBF_MATRIX_BUDGET / 1048576) + " MiB");
  Eigen::MatrixXd a(n, n);
  for (Eigen::Index k = 0; k < n; ++k)
    for (Eigen::Index j = 0; j < n; ++j) {
      const double dx = points(j, 0) - points(k, 0);
      const double dy = points(j, 1) - points(k, 1);
      a(j, k) = std::sqrt(dx * dx + dy * dy);
    }
  // From here `a` holds the factors, not the distances. Its diagonal was all zeros, so the
  // elimination depends on the row swaps of partial pivoting.
  Eigen::PartialPivLU<Eigen::Ref<Eigen::MatrixXd>> lu(a);  // factorised in place: one n x n matrix
  const auto pivots = lu.matrixLU().diagonal();
  // Two equal points give two equal rows and end here, as does a single point, whose matrix is
  // just 0. The negated comparison also catches a NaN condition estimate.
  if ((pivots.array() == 0.0).any() || !(lu.rcond() >= std::numeric_limits<double>::epsilon()))
    throw LinAlgError("Matrix is singular.");
  const Eigen::MatrixXd weights = lu.solve(values);
  if (!weights.allFinite()) throw LinAlgError("Matrix is singular.");

  const Eigen::Index m = places_x.size();
  const Eigen::Index sets = values.cols();
  Eigen::MatrixXd result(m, sets);
  std::vector<double> distance(PLACE_BLOCK);
  Eigen::MatrixXd sums(PLACE_BLOCK, sets);  // column-major: one block of sums per data set
  for (Eigen::Index start = 0; start < m; start += PLACE_BLOCK) {
    const Eigen::Index size = std::min(PLACE_BLOCK, m - start);
    sums.setZero();
    // Points are the outer loop so that each block of distances is computed once and then used for
    // every data set.
    for (Eigen::Index j = 0; j < n; ++j) {
      block_distances(places_x.data() + start, places_y.data() + start, size, points(j, 0), points(j, 1),
                      distance.data());
      for (Eigen::Index s = 0; s < sets; ++s) add_weighted(distance.data(), size, weights(j, s), &sums(0, s));
    }
    // The last block may be short; rows of `sums` beyond `size` are left out.
    result.middleRows(start, size) = sums.topRows(size);
  }
  return result;
}

Eigen::VectorXd linear_interpolation(const Eigen::MatrixX2d& points, const Eigen::VectorXd& values,
                                     const Eigen::VectorXd& places_x, const Eigen::VectorXd& places_y, double fill) {
  check_places(places_x, places_y);
  std::vector<core::Point2> sites(static_cast<std::size_t>(points.rows()));
  for (Eigen::Index k = 0; k < points.rows(); ++k) sites[static_cast<std::size_t>(k)] = {points(k, 0), points(k, 1)};
  const auto triangles = core::delaunay_triangles(sites);
  std::vector<Barycentric> transforms;
  transforms.reserve(triangles.size());
  for (const auto& t : triangles) {
    // Edges from the third corner to the other two; the transform is the inverse of the matrix
    // they form. Corners (2,0), (0,4), (0,0) give det = 8, and the place (1,1) gets the weights
    // 0.5, 0.25 and 0.25.
    const double ax = points(t[0], 0) - points(t[2], 0), bx = points(t[1], 0) - points(t[2], 0);
    const double ay = points(t[0], 1) - points(t[2], 1), by = points(t[1], 1) - points(t[2], 1);
    const double det = ax * by - bx * ay;
    if (det == 0.0 || !std::isfinite(det)) continue;  // a flat triangle holds no place
    transforms.push_back({t, by / det, -bx / det, -ay / det, ax / det, points(t[2], 0), points(t[2], 1)});
  }
  // Points on one line end here, before a grid is built over no triangles.
  if (transforms.empty()) throw core::QhullError("the points have no triangulation with an area");
  const TriangleIndex index(points, std::move(transforms));
  Eigen::VectorXd result(places_x.size());
  std::array<double, 3> c{};
  for (Eigen::Index k = 0; k < places_x.size(); ++k) {
    const Barycentric* b = index.find(places_x[k], places_y[k], c);
    // Places outside the triangulation and places with a NaN coordinate get `fill`.
    if (!b) {
      result[k] = fill;
      continue;
    }
    double v = 0.0;
    // Weights 0.5, 0.25, 0.25 on the values 10, 20, 40 give 5 + 5 + 10 = 20.
    for (std::size_t corner = 0; corner < 3; ++corner) v += c[corner] * values[b->corners[corner]];
    result[k] = v;
  }
  return result;
}

Eigen::VectorXd nearest_interpolation(const Eigen::MatrixX2d& points, const Eigen::VectorXd& values,
                                      const Eigen::VectorXd& places_x, const Eigen::VectorXd& places_y) {
  check_places(places_x, places_y);
  // Without points the search would find nothing, and `nearest` would stay 0, an index to no
  // value.
  if (points.rows() == 0) throw core::ValueError("no point to take a nearest value from");
  using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, PointCloud>, PointCloud, 2, std::size_t>;
  const PointCloud cloud{points};
  Tree tree(2, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
  tree.buildIndex();
  Eigen::VectorXd result(places_x.size());
  for (Eigen::Index k = 0; k < places_x.size(); ++k) {
    const double query[2] = {places_x[k], places_y[k]};
    std::size_t nearest = 0;
    double distance = 0.0;
    // `distance` receives the squared distance, 25 for an offset of (3,4); only the index is used.
    tree.knnSearch(query, 1, &nearest, &distance);
    result[k] = values[static_cast<Eigen::Index>(nearest)];
  }
  return result;
}

}  // namespace karvo::genimages
