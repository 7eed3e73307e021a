// Interpolation onto places: values checked against SciPy 1.10's Rbf(function='linear') and
// griddata (linear, nearest) on the same points, to 1e-9 relative.
#include <gtest/gtest.h>

#include "karvo/core/qhulldriver.hpp"
#include "karvo/genimages/scatterfit.hpp"

namespace karvo::genimages {
namespace {

// Rows keep the order of the list, so row k of the matrix belongs with entry k of the value vector
// passed beside it.
Eigen::MatrixX2d points_of(std::initializer_list<std::array<double, 2>> list) {
  Eigen::MatrixX2d m(static_cast<Eigen::Index>(list.size()), 2);
  Eigen::Index k = 0;
  for (const auto& p : list) m.row(k++) << p[0], p[1];
  return m;
}

Eigen::VectorXd vec(std::initializer_list<double> list) {
  Eigen::VectorXd v(static_cast<Eigen::Index>(list.size()));
  Eigen::Index k = 0;
  for (double x : list) v[k++] = x;
  return v;
}

// The size check is fatal to this helper only: it returns before any index can run past the
// shorter vector, and the calling test goes on. The tolerance is relative above 1 and absolute
// below it: 45.86 may be off by about 4.6e-8, 0.59 by 1e-9.
void expect_near_all(const Eigen::VectorXd& got, const Eigen::VectorXd& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (Eigen::Index k = 0; k < got.size(); ++k)
    EXPECT_NEAR(got[k], want[k], 1e-9 * std::max(1.0, std::abs(want[k]))) << what << " at place " << k;
}

// Twelve scattered points of SciPy's reference run (numpy default_rng(7)).
const Eigen::MatrixX2d SCATTERED = points_of(
    {{6.2509546660466695, 8.972138009695755}, {7.756856902451935, 2.2520718999059186},
     {3.0016628491122543, 8.735534453962618}, {0.052653045655747244, 8.212284183827663},
     {7.9706942875204625, 4.679349528437208}, {3.0303242681931355, 2.7842561210077332},
     {2.548695876541246, 4.450763058826466},  {5.045482589579533, 5.534973520744924},
     {9.955002834343926, 7.92661919213753},   {6.221792294411626, 9.889601476818848},
     {2.1530869823559895, 1.6021203385784455}, {6.125396042730308, 0.43942007961383367}});
const Eigen::VectorXd SCATTERED_VALUES =
    vec({1.784013938679807, 25.744441013568515, 23.310301266264453, 45.858388659642614, 31.46131272455052,
         25.705882329975694, 24.84367176967521, 12.375746101366541, 0.589701277125293, 9.620107199265531,
         34.60160604409196, 10.03033619934976});
// QX and QY pair by index, so place 0 is (0.5, 0.5) and place 3 is (7.7, 1.2).
const Eigen::VectorXd QX = vec({0.5, 3.3, 5.0, 7.7, 9.9, 2.2});
const Eigen::VectorXd QY = vec({0.5, 8.1, 5.0, 1.2, 9.9, 4.4});

TEST(ScatterFit, MatchesScipyOnScatteredPoints) {
  expect_near_all(rbf_interpolation(SCATTERED, SCATTERED_VALUES, QX, QY).col(0),
                  vec({40.96015555689827, 20.662751036980932, 15.07506340776462, 20.570659287934944,
                       5.433751230387259, 27.090591780069225}),
                  "rbf");
  // Places 0, 3 and 4 lie outside the hull of the twelve points and must return the fill value -1.
  expect_near_all(linear_interpolation(SCATTERED, SCATTERED_VALUES, QX, QY, -1.0),
                  vec({-1.0, 21.684177866100768, 14.796244016580726, -1.0, -1.0, 28.854553674347287}), "linear");
  // Nearest has no fill value: place 0, outside the hull, takes 34.60 from the point at (2.15,
  // 1.60).
  expect_near_all(nearest_interpolation(SCATTERED, SCATTERED_VALUES, QX, QY),
                  vec({34.60160604409196, 23.310301266264453, 12.375746101366541, 25.744441013568515,
                       0.589701277125293, 24.84367176967521}),
                  "nearest");
}

TEST(ScatterFit, RadialBasisPassesThroughItsPointsAndSolvesSeveralSetsAtOnce) {
  Eigen::MatrixXd sets(SCATTERED.rows(), 2);
  sets.col(0) = SCATTERED_VALUES;
  // The second set differs from the first by a known factor, so swapped or mixed columns would
  // show.
  sets.col(1) = -2.0 * SCATTERED_VALUES;
  const Eigen::MatrixXd at_points = rbf_interpolation(SCATTERED, sets, SCATTERED.col(0), SCATTERED.col(1));
  expect_near_all(at_points.col(0), SCATTERED_VALUES, "first set");
  expect_near_all(at_points.col(1), -2.0 * SCATTERED_VALUES, "second set");
}

TEST(ScatterFit, RadialBasisRefusesASingularSystemAndOneBeyondItsBudget) {
  // The repeated point gives the matrix of distances two equal rows, (1, 0, 0) twice, so it has no
  // inverse.
  const auto twice = points_of({{0, 0}, {1, 0}, {1, 0}});
  EXPECT_THROW(
      {
        try {
          rbf_interpolation(twice, vec({1, 2, 3}), vec({0.5}), vec({0.0}));
        } catch (const LinAlgError& e) {
          // The message is checked inside and the error rethrown, because EXPECT_THROW sees only
          // the type.
          EXPECT_STREQ(e.what(), "Matrix is singular.");
          throw;
        }
      },
      LinAlgError);
  // This is the smallest count past the limit: 11585 points need 1073697800 bytes, just under 1
  // GiB. The points all coincide, so the size must be refused before the system could be found
  // singular.
  const Eigen::Index beyond = 11586;  // 11586^2 doubles exceed 1 GiB; nothing is allocated
  EXPECT_THROW(rbf_interpolation(Eigen::MatrixX2d::Zero(beyond, 2), Eigen::VectorXd::Zero(beyond), vec({0}), vec({0})),
               MemoryError);
}

TEST(ScatterFit, LinearNeedsATriangulation) {
  struct Case {
    const char* what;
    Eigen::MatrixX2d points;
    const char* qhull_code;
  };
  // Two points cannot form a triangle, and four on a line span no area.
  const std::vector<Case> cases = {
      {"two points", points_of({{0, 0}, {1, 0}}), "QH6214"},
      {"points on a line", points_of({{0, 0}, {1, 1}, {2, 2}, {3, 3}}), "QH6154"},
  };
  for (const auto& c : cases) {
    try {
      linear_interpolation(c.points, Eigen::VectorXd::Ones(c.points.rows()), vec({0.5}), vec({0.5}), 0.0);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const core::QhullError& e) {
      // Only the six-character code at the start is compared; the rest of the message is printed
      // on failure.
      EXPECT_EQ(std::string(e.what()).substr(0, 6), c.qhull_code) << c.what << ": " << e.what();
    }
  }
}

TEST(ScatterFit, LinearOnEdgesCornersAndOutside) {
  // The unit square cut into two triangles: exact on its corners and edges, fill outside.
  const auto square = points_of({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  // The values follow 10x + 20y, so either diagonal of the square gives the same result: (0.5, 0)
  // gives 5 and (1, 0.5) gives 20.
  const Eigen::VectorXd v = vec({0, 10, 30, 20});
  // The places are four corners, two edge midpoints and two outside. The seventh is only 1e-7 past
  // the right edge, so any slack in the inside test must be smaller than that.
  const Eigen::VectorXd got =
      linear_interpolation(square, v, vec({0, 1, 1, 0, 0.5, 1, 1.0000001, -0.5}), vec({0, 0, 1, 1, 0, 0.5, 0.5, 0.5}), -7);
  expect_near_all(got, vec({0, 10, 30, 20, 5, 20, -7, -7}), "square");
}

}  // namespace
}  // namespace karvo::genimages
