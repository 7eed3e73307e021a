/*
 * Checks the plane frame that Planebox builds from a ring of 3D corners: its static matrix
 * builders, rotation angles, bounding rectangle and point transforms in both directions. Expected
 * values are mostly small cases worked out by hand and compared through near(), which checks the
 * shape as well as the numbers. A box is built from corners, with or without a stated normal; the
 * tests then read its public fields or send points into the frame and back. The need_flip field
 * links the rectangle tests to the transform tests: it decides whether the way back reverses the
 * rows, and some tests set it by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "karvo/core/errors.hpp"
#include "karvo/utils/planebox.hpp"

namespace {

using Eigen::Matrix4d;
using Eigen::MatrixXd;
using Eigen::Vector3d;
using karvo::utils::Planebox;

// An absolute tolerance, not a relative one: it suits the coordinates of a few units used here,
// where rounding stays far below it.
constexpr double kTol = 1e-12;

::testing::AssertionResult near(const MatrixXd& got, const MatrixXd& want, double tol = kTol) {
  // The shapes must be compared first, because Eigen cannot subtract dynamic matrices of different
  // sizes. It also makes the number of returned columns part of what a test checks.
  if (got.rows() != want.rows() || got.cols() != want.cols())
    return ::testing::AssertionFailure() << "shape " << got.rows() << "x" << got.cols() << ", expected " << want.rows()
                                         << "x" << want.cols();
  // Written as "not all within tolerance" so that a NaN fails: NaN <= tol is false. Two matrices
  // without rows pass here, so for them the shape check above is the whole comparison.
  if (!((got - want).array().abs() <= tol).all())
    return ::testing::AssertionFailure() << "got\n" << got << "\nexpected\n" << want;
  return ::testing::AssertionSuccess();
}

// Appends a 1 to the point, so that the translation column counts, and drops the fourth component
// without dividing by it. That holds for matrices whose last row is 0 0 0 1, as rotations and
// translations have.
Vector3d transform(const Matrix4d& m, const Vector3d& p) { return (m * p.homogeneous()).head<3>(); }

// Sample polygon: a horizontal outer rectangle and a rectangular hole joined into one ring.
MatrixXd sample_with_hole() {
  // The outer rectangle runs counterclockwise seen from +z and measures 2.92 by 1.93. From its
  // fourth corner the ring steps to the hole, goes round it back to (1.070665, 0.940253), and
  // returns to the fourth corner, so two points occur twice among the ten rows.
  return MatrixXd{{3.266661, 0.415941, 0.11}, {3.266661, 2.345941, 0.11}, {0.346661, 2.345941, 0.11},
                  {0.346661, 0.415941, 0.11}, {1.070665, 0.940253, 0.11}, {2.440665, 0.940253, 0.11},
                  {2.440665, 1.530253, 0.11}, {1.070665, 1.530253, 0.11}, {1.070665, 0.940253, 0.11},
                  {0.346661, 0.415941, 0.11}};
}

// A fourth component is ignored, as the 9 shows, while a vector with fewer than three is refused
// with an IndexError.
TEST(PlaneboxBuilders, TranslationUsesThreeComponents) {
  Matrix4d want = Matrix4d::Identity();
  want.block<3, 1>(0, 3) << 1, 2, 3;
  EXPECT_EQ(Planebox::translation_matrix(Eigen::Vector4d(1, 2, 3, 9)), want);
  EXPECT_THROW(Planebox::translation_matrix(Eigen::Vector2d(1, 2)), karvo::core::IndexError);
}

// With column vectors, product_matrices(A, B) moves a point by B first and then by A. No arguments
// give the identity and a single one comes back unchanged.
TEST(PlaneboxBuilders, ProductAppliesLastArgumentFirst) {
  EXPECT_EQ(Planebox::product_matrices(), Matrix4d::Identity());
  const Matrix4d A = Planebox::rotation_matrix(0.3, Vector3d(1, 2, 3));
  const Matrix4d B = Planebox::translation_matrix(Vector3d(4, -1, 2));
  EXPECT_EQ(Planebox::product_matrices(A), A);
  const Vector3d p(0.5, 1.5, -2);
  EXPECT_TRUE(near(transform(Planebox::product_matrices(A, B), p), transform(A, transform(B, p))));
  // The swapped order has to miss the result; otherwise the check above could pass for either
  // order and prove nothing about it.
  EXPECT_FALSE(near(transform(Planebox::product_matrices(B, A), p), transform(A, transform(B, p))));
}

TEST(PlaneboxBuilders, RotationAboutAxisAndPoint) {
  // The axis length does not matter.
  EXPECT_TRUE(
      near(transform(Planebox::rotation_matrix(M_PI / 2, Vector3d(0, 0, 2)), Vector3d(1, 0, 0)), Vector3d(0, 1, 0)));
  // Turning by 90 degrees about (1, 1, 0) gives x' = 1 - (y - 1) = 2 - y and y' = 1 + (x - 1) = x,
  // which is where the 2 in the last column comes from. The point (2, 1, 0) goes to (1, 2, 0) and
  // the centre stays where it is.
  const Matrix4d about_point =
      Planebox::rotation_matrix(M_PI / 2, Vector3d(0, 0, 1), Eigen::VectorXd(Vector3d(1, 1, 0)));
  EXPECT_TRUE(near(about_point, MatrixXd{{0, -1, 0, 2}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}));
  EXPECT_TRUE(near(transform(about_point, Vector3d(2, 1, 0)), Vector3d(1, 2, 0)));
  EXPECT_TRUE(near(transform(about_point, Vector3d(1, 1, 0)), Vector3d(1, 1, 0)));
  // A zero angle is exactly the identity, with or without a point.
  EXPECT_EQ(Planebox::rotation_matrix(0, Vector3d(-1, 3, 7)), Matrix4d::Identity());
  EXPECT_EQ(Planebox::rotation_matrix(0, Vector3d(-1, 3, 7), Eigen::VectorXd(Vector3d(5, -2, 1))),
            Matrix4d::Identity());
  const Vector3d axis(0.2, -0.7, 0.4);
  // Opposite angles about one axis must undo each other, here for an oblique axis that is not of
  // unit length.
  EXPECT_TRUE(near(Planebox::rotation_matrix(1.1, axis) * Planebox::rotation_matrix(-1.1, axis), Matrix4d::Identity()));
}

// One polygon with the frame expected for it. The frame has its origin at the first corner, its x
// axis along the first edge and its z axis along the normal.
struct FrameCase {
  const char* name;
  MatrixXd corners;
  Vector3d normal;
  // Ordered theta_x, theta_y, theta_z, in radians, as _rotation_angles returns them.
  Vector3d angles;
  // Takes original coordinates into the plane frame; the rows of its rotation part are the frame's
  // axes.
  MatrixXd trans_matrix;
  MatrixXd in_frame;  // the corners in the plane frame
};

// For the vertical wall the first edge gives the x axis (1, 0, 0) and the normal is (0, -1, 0), so
// the y axis is their cross product (0, 0, 1). Corner (6, 5, 4) then becomes (6 - 2, 4 - 1, 5 - 5)
// = (4, 3, 0). In the case with a vertical first edge, z becomes the frame's x and x its y, so (4,
// 0, 3) becomes (3, 4, 0).
TEST(PlaneboxFrame, FrameMatricesOfWorkedCases) {
  const FrameCase cases[] = {
      {"vertical wall", MatrixXd{{2, 5, 1}, {6, 5, 1}, {6, 5, 4}, {2, 5, 4}}, Vector3d(0, -1, 0),
       Vector3d(M_PI / 2, 0, 0), MatrixXd{{1, 0, 0, -2}, {0, 0, 1, -1}, {0, -1, 0, 5}, {0, 0, 0, 1}},
       MatrixXd{{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}}},
      {"XoY polygon", MatrixXd{{1, 2, 0}, {1, 5, 0}, {-3, 5, 0}, {-3, 2, 0}}, Vector3d(0, 0, 1),
       Vector3d(0, 0, M_PI / 2), MatrixXd{{0, 1, 0, -2}, {-1, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, 0, 1}},
       MatrixXd{{0, 0, 0}, {3, 0, 0}, {3, 4, 0}, {0, 4, 0}}},
      {"vertical first edge", MatrixXd{{0, 0, 0}, {0, 0, 3}, {4, 0, 3}, {4, 0, 0}}, Vector3d(0, 1, 0),
       Vector3d(0, -M_PI / 2, -M_PI / 2), MatrixXd{{0, 0, 1, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}},
       MatrixXd{{0, 0, 0}, {3, 0, 0}, {3, 4, 0}, {0, 4, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Planebox box(c.corners);  // the normal from the corner order
    EXPECT_TRUE(near(box.normal, c.normal));
    // The unit first edge is the frame's x axis. Its y axis is normal x a, in that order, which
    // keeps the frame right-handed.
    const Vector3d a = (c.corners.row(1) - c.corners.row(0)).transpose().normalized();
    EXPECT_TRUE(near(box._rotation_angles(a, box.normal.cross(a)), c.angles));
    EXPECT_TRUE(near(box.trans_matrix, c.trans_matrix));
    EXPECT_TRUE(near(box.trans_matrix_inv * box.trans_matrix, Matrix4d::Identity()));
    EXPECT_TRUE(near(box.points_xoy, c.in_frame));
    // Going back gives the corners in their own order because need_flip is false here; with it
    // set, the rows would come back reversed.
    EXPECT_TRUE(near(box.xoy_3d_to_orig(box.points_xoy), c.corners));
    EXPECT_FALSE(box.need_flip);
  }
}

TEST(PlaneboxFrame, InverseOfVerticalWall) {
  const Planebox box(MatrixXd{{2, 5, 1}, {6, 5, 1}, {6, 5, 4}, {2, 5, 4}});
  // The inverse maps (4, 3, 0) to (4 + 2, 5 - 0, 3 + 1) = (6, 5, 4), the wall's third corner.
  EXPECT_TRUE(near(box.trans_matrix_inv, MatrixXd{{1, 0, 0, 2}, {0, 0, -1, 5}, {0, 1, 0, 1}, {0, 0, 0, 1}}));
}

TEST(PlaneboxFrame, NearlyVerticalThresholdIsStrict) {
  // The corners only serve to get an object. _rotation_angles reads the box's normal field, so the
  // test overwrites that field to place the sum b_z^2 + n_z^2 at the threshold.
  Planebox box(MatrixXd{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  const Vector3d a(0, 0, 1);
  box.normal = Vector3d(1, 0, 0.001);
  // 0.001^2 + 0.001^2 is exactly 2e-6: the general case, theta_x = atan2(b_z, n_z).
  EXPECT_DOUBLE_EQ(box._rotation_angles(a, Vector3d(0, 1, 0.001))[0], M_PI / 4);
  // Just below: the first edge counts as vertical, theta_x = 0.
  const Vector3d below = box._rotation_angles(a, Vector3d(0, 1, 0.000999));
  // 0.000999^2 + 0.001^2 = 1.998001e-6 is under 2e-6, so theta_x is set to exactly 0 instead of
  // the angle near 45 degrees that atan2 would give. A first edge pointing straight up then has
  // theta_y = -90 degrees.
  EXPECT_EQ(below[0], 0.0);
  EXPECT_DOUBLE_EQ(below[1], -M_PI / 2);
}

// Here b is (1, 0, 0), so b_z is 0 and the sum under test is sin(e)^2. At 0.05 degrees it is about
// 7.6e-7, below 2e-6; at 0.09 degrees about 2.47e-6, above it. The two tilts therefore fall on
// either side of the threshold.
TEST(PlaneboxFrame, WallTiltedFromVertical) {
  struct Tilt {
    double degrees;
    Vector3d corner1, corner2;
    // Looser for the first tilt, whose expected corners are written with six decimals.
    double tol;
  };
  // 0.05 degrees still counts as vertical: the frame leaves the corners slightly off z = 0.
  const Tilt tilts[] = {{0.05, Vector3d(2.999999, 0, 0.002618), Vector3d(2.999999, 4, 0.002618), 1e-6},
                        {0.09, Vector3d(3, 0, 0), Vector3d(3, 4, 0), 1e-12}};
  for (const auto& t : tilts) {
    SCOPED_TRACE(t.degrees);
    const double e = t.degrees * M_PI / 180;
    const MatrixXd corners{
        {0, 0, 0}, {0, 3 * std::sin(e), 3 * std::cos(e)}, {4, 3 * std::sin(e), 3 * std::cos(e)}, {4, 0, 0}};
    // The normal is stated so that it is exactly perpendicular to the leaning edge (0, sin e, cos
    // e): their products cancel.
    const Planebox box(corners, Vector3d(0, std::cos(e), -std::sin(e)));
    EXPECT_TRUE(near(box.points_xoy.row(1).transpose(), t.corner1, t.tol));
    EXPECT_TRUE(near(box.points_xoy.row(2).transpose(), t.corner2, t.tol));
  }
}

// The first edge runs along +y, so that is the frame's x axis for both normals. With +z the
// frame's y axis points to -x and the rectangle starts at the polygon's first corner. With -z it
// points to +x, the first corner has the largest y in the frame, and the rectangle starts at x =
// 0.346661 instead.
TEST(PlaneboxRectangle, SampleWithHoleForBothNormals) {
  struct Case {
    Vector3d normal;
    MatrixXd rect_3d;
  };
  const Case cases[] = {
      {Vector3d(0, 0, 1), MatrixXd{{3.266661, 0.415941, 0.11},
                                   {3.266661, 2.345941, 0.11},
                                   {0.346661, 2.345941, 0.11},
                                   {0.346661, 0.415941, 0.11}}},
      {Vector3d(0, 0, -1), MatrixXd{{0.346661, 0.415941, 0.11},
                                    {0.346661, 2.345941, 0.11},
                                    {3.266661, 2.345941, 0.11},
                                    {3.266661, 0.415941, 0.11}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.normal.z());
    const Planebox box(sample_with_hole(), c.normal);
    // Counts the rows of the ring as given, with the repeated points included.
    EXPECT_EQ(box.num_corners, 10);
    EXPECT_TRUE(near(box.rect_3d, c.rect_3d));
    EXPECT_FALSE(box.need_flip);
    EXPECT_TRUE(box.infos.empty());
    EXPECT_EQ(box.bounding_rectangle_xoy_2d, box.rect_xoy_3d.leftCols<2>());
    EXPECT_TRUE((box.rect_xoy_3d.col(2).array() == 0).all());
    // Row 1 follows row 0 along the frame's x axis and row 3 lies along its y axis. The lengths
    // are 2.345941 - 0.415941 = 1.93 and 3.266661 - 0.346661 = 2.92.
    const Vector3d side_x = (box.rect_3d.row(1) - box.rect_3d.row(0)).transpose();
    const Vector3d side_y = (box.rect_3d.row(3) - box.rect_3d.row(0)).transpose();
    EXPECT_NEAR(side_x.norm(), 1.93, 1e-12);
    EXPECT_NEAR(side_y.norm(), 2.92, 1e-12);
    // The corner order keeps to the right-hand rule: side_x cross side_y points to the side of the
    // stated normal.
    EXPECT_GT(c.normal.dot(side_x.cross(side_y)), 0);
  }
  // The normal of the corner order is +z.
  EXPECT_TRUE(near(Planebox(sample_with_hole()).normal, Vector3d(0, 0, 1)));
}

TEST(PlaneboxRectangle, FirstCornerInsideTheRange) {
  // The first corner lies strictly inside the x and y ranges: min_x and min_y are negative.
  const Planebox box(MatrixXd{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {-1, 1, 0}, {-1, -3, 0}});
  // The rectangle starts at (min_x, min_y) of the corners, not at the origin: x runs from -1 to 2
  // and y from -3 to 1.
  EXPECT_TRUE(near(box.rect_xoy_3d, MatrixXd{{-1, -3, 0}, {2, -3, 0}, {2, 1, 0}, {-1, 1, 0}}));
  // With the first corner at the origin, the first edge along +x and the normal +z, frame and
  // original coordinates are the same.
  EXPECT_TRUE(near(box.rect_3d, box.rect_xoy_3d));
}

// The stated normal and the first edge fix the plane z = 0. The third corner lies 0.5 above it,
// yet the rectangle is flat, made from the x and y ranges alone; test_z_value still shows the 0.5.
TEST(PlaneboxRectangle, OffPlaneCornerKeepsRectangleInPlane) {
  const Planebox box(MatrixXd{{0, 0, 0}, {4, 0, 0}, {4, 2, 0.5}, {0, 2, 0}}, Vector3d(0, 0, 1));
  EXPECT_TRUE(near(box.rect_3d, MatrixXd{{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}}));
  EXPECT_NEAR(box.test_z_value(box.points).col(2).cwiseAbs().maxCoeff(), 0.5, kTol);
}

TEST(PlaneboxRectangle, DisagreeingNormalReordersTheRectangle) {
  // A stated normal almost along a first edge that rises slightly: the frame takes the edge as
  // vertical and the rectangle's natural order points away from the normal.
  const Vector3d normal = Vector3d(1, 0, 0.001).normalized();
  // Normal and first edge are nearly parallel, so their cross product is tiny, about (0, 0.0005,
  // 0). With b_z = 0 and n_z = 0.001 the sum is about 1e-6, under the 2e-6 threshold, though the
  // edge is almost horizontal.
  const Planebox box(MatrixXd{{0, 0, 0}, {1, 0, 0.0005}, {1, 1, 0.0005}, {0, 1, 0}}, normal);
  ASSERT_TRUE(box.need_flip);
  ASSERT_EQ(box.infos.size(), 3u);
  // rfind with position 0 tests for a prefix only, so the printed components of the two normals
  // are left open.
  EXPECT_EQ(box.infos[0].rfind("Face normal: [", 0), 0u) << box.infos[0];
  EXPECT_EQ(box.infos[1].rfind("Rect normal: [", 0), 0u) << box.infos[1];
  EXPECT_EQ(box.infos[2], "Reorder rectangle coordinates");
  // Reversed rows: the frame's rectangle runs from (min_x, max_y) to (min_x, min_y).
  EXPECT_GT(box.rect_xoy_3d(0, 1), box.rect_xoy_3d(3, 1));
  EXPECT_EQ(box.rect_xoy_3d(0, 0), box.rect_xoy_3d(3, 0));
  // The 2D rectangle has to be reversed together with the 3D one, or their rows would no longer
  // match.
  EXPECT_EQ(box.bounding_rectangle_xoy_2d, box.rect_xoy_3d.leftCols<2>());
  const Vector3d side_x = (box.rect_3d.row(1) - box.rect_3d.row(0)).transpose();
  const Vector3d side_y = (box.rect_3d.row(3) - box.rect_3d.row(0)).transpose();
  EXPECT_GE(normal.dot(side_x.cross(side_y)), 0);
  // With need_flip set, xoy_3d_to_orig reverses the rows itself, so reversing them beforehand
  // cancels that. Row i of rect_3d is thus the image of row i of rect_xoy_3d.
  EXPECT_TRUE(near(box.rect_3d, box.xoy_3d_to_orig(box.rect_xoy_3d.colwise().reverse())));
}

// Each call adds one entry, and a call without parts adds an empty one. The exact comparison also
// shows that a box without a flip starts with no entries.
TEST(PlaneboxRectangle, InfoJoinsPartsWithBlanks) {
  Planebox box(MatrixXd{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  box.info({"a", "b c", "1"});
  box.info();
  EXPECT_EQ(box.infos, (std::vector<std::string>{"a b c 1", ""}));
}

// The output is compared as a whole: brackets around each row, single blanks between numbers, and
// an empty line at the end.
TEST(PlaneboxRectangle, SelfTestPrintsTheRectangle) {
  std::ostringstream out;
  Planebox::test(out);
  EXPECT_EQ(out.str(),
            "[[3.266661 0.415941 0.11]\n [3.266661 2.345941 0.11]\n [0.346661 2.345941 0.11]\n"
            " [0.346661 0.415941 0.11]]\n\n");
}

// Frame of the vertical plane y = 5 with origin (1, 5, 2): (x, y, z) -> (x - 1, z - 2, 5 - y).
Planebox plane_y5(bool need_flip) {
  // The first edge along +x and the corner order give the normal (0, -1, 0), which is why the
  // frame's z is 5 - y.
  Planebox box(MatrixXd{{1, 5, 2}, {5, 5, 2}, {5, 5, 5}, {1, 5, 5}});
  // Set after construction, so the frame and rectangle stay as built and only the transforms that
  // read the field change.
  box.need_flip = need_flip;
  return box;
}

TEST(PlaneboxTransforms, WorkedExampleIntoThePlane) {
  const Planebox box = plane_y5(false);
  // Asserted, since the expected values below are worked out from this frame and would mean
  // nothing for another.
  ASSERT_TRUE(near(box.trans_matrix, MatrixXd{{1, 0, 0, -1}, {0, 0, 1, -2}, {0, -1, 0, 5}, {0, 0, 0, 1}}));
  ASSERT_TRUE(near(box.trans_matrix_inv, MatrixXd{{1, 0, 0, 1}, {0, 0, -1, 5}, {0, 1, 0, 2}, {0, 0, 0, 1}}));
  const MatrixXd corners{{1, 5, 2}, {5, 5, 2}, {5, 5, 5}, {1, 5, 5}};
  struct Case {
    const char* name;
    MatrixXd got, want;
  };
  // The result has as many columns as the input, at most two for the 2d variant. A row (x, y) is
  // taken with z = 1, so (1, 5) gives (1 - 1, 1 - 2) = (0, -1). The point (2, 4.5, 3) gives (1, 1,
  // 0.5), its z being the distance from y = 5 toward the normal. Inputs without rows keep their
  // column count.
  const Case cases[] = {
      {"3d", box.on_plane_xoy_3d(corners), MatrixXd{{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}}},
      {"2d", box.on_plane_xoy_2d(corners), MatrixXd{{0, 0}, {4, 0}, {4, 3}, {0, 3}}},
      {"z value", box.test_z_value(MatrixXd{{2, 4.5, 3}}), MatrixXd{{1, 1, 0.5}}},
      {"two columns at z = 1", box.on_plane_xoy_3d(MatrixXd{{1, 5}}), MatrixXd{{0, -1}}},
      {"two columns 2d", box.on_plane_xoy_2d(MatrixXd{{1, 5}}), MatrixXd{{0, -1}}},
      {"two columns z value", box.test_z_value(MatrixXd{{1, 5}}), MatrixXd{{0, -1}}},
      {"one column", box.on_plane_xoy_3d(MatrixXd{{3}}), MatrixXd{{2}}},
      {"one column 2d", box.on_plane_xoy_2d(MatrixXd{{3}}), MatrixXd{{2}}},
      {"no rows 3d", box.on_plane_xoy_3d(MatrixXd(0, 3)), MatrixXd(0, 3)},
      {"no rows 2d", box.on_plane_xoy_2d(MatrixXd(0, 3)), MatrixXd(0, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(near(c.got, c.want));
  }
}

TEST(PlaneboxTransforms, WorkedExampleBackToOriginal) {
  struct Case {
    const char* name;
    bool flip;
    MatrixXd got, want;
  };
  // Both boxes have the same frame and differ in need_flip alone, so any difference between their
  // results comes from the row reversal.
  const Planebox plain = plane_y5(false), flipped = plane_y5(true);
  const MatrixXd flat{{0, 0}, {4, 0}, {4, 3}};
  // Back to the original, (x, y, z) becomes (x + 1, 5 - z, y + 2): (4, 3, 0) gives (5, 5, 5) and
  // (1, 1, 0.5) gives (2, 4.5, 3). The flipped box returns the same points, last row first.
  const Case cases[] = {
      {"2d to 3d", false, plain.xoy_2d_to_3d(MatrixXd{{4, 3}, {1, 1}}), MatrixXd{{4, 3, 0}, {1, 1, 0}}},
      {"3d to orig", false, plain.xoy_3d_to_orig(MatrixXd{{4, 3, 0}, {1, 1, 0.5}}), MatrixXd{{5, 5, 5}, {2, 4.5, 3}}},
      {"2d to orig", false, plain.xoy_2d_to_orig(flat), MatrixXd{{1, 5, 2}, {5, 5, 2}, {5, 5, 5}}},
      {"2d to orig flipped", true, flipped.xoy_2d_to_orig(flat), MatrixXd{{5, 5, 5}, {5, 5, 2}, {1, 5, 2}}},
      {"3d to orig flipped", true, flipped.xoy_3d_to_orig(MatrixXd{{4, 3, 0}, {1, 1, 0.5}}),
       MatrixXd{{2, 4.5, 3}, {5, 5, 5}}},
      {"no rows", false, plain.xoy_2d_to_orig(MatrixXd(0, 2)), MatrixXd(0, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(near(c.got, c.want));
  }
  // Only the way back reverses.
  EXPECT_TRUE(near(flipped.on_plane_xoy_3d(MatrixXd{{1, 5, 2}, {5, 5, 2}}), MatrixXd{{0, 0, 0}, {4, 0, 0}}));
  // The third column of a point lifted into the plane is exactly zero.
  EXPECT_TRUE((plain.xoy_2d_to_3d(MatrixXd{{0.1, 0.2}, {-7, 3}}).col(2).array() == 0).all());
}

TEST(PlaneboxTransforms, IdentityFrameAndRoundTrips) {
  Planebox box(MatrixXd{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  ASSERT_TRUE(near(box.trans_matrix, Matrix4d::Identity()));
  const MatrixXd pts{{0.5, -2, 3}, {7, 1.25, -0.5}};
  EXPECT_TRUE(near(box.on_plane_xoy_3d(pts), pts));
  EXPECT_TRUE(near(box.xoy_2d_to_orig(MatrixXd{{2, 3}}), MatrixXd{{2, 3, 0}}));
  box.need_flip = true;
  // Into the plane the order is kept and on the way back it is reversed, so a round trip with
  // need_flip set returns the points in reverse order.
  EXPECT_TRUE(near(box.xoy_3d_to_orig(box.on_plane_xoy_3d(pts)), pts.colwise().reverse()));

  // A tilted polygon: there and back gives the corners, the plane's points have z = 0, and a
  // point off the plane has a z of the sign of its side.
  const Planebox tilted(MatrixXd{{1, 2, 3}, {4, 3, 2}, {3, 6, 5}, {0, 5, 6}});
  EXPECT_TRUE(near(tilted.xoy_3d_to_orig(tilted.on_plane_xoy_3d(tilted.points)), tilted.points, 1e-12));
  EXPECT_TRUE(near(tilted.test_z_value(tilted.points).col(2), Eigen::VectorXd::Zero(4), 1e-12));
  // The normal has unit length, so moving a corner by it changes the frame's z by exactly that
  // multiple: 1 on the normal's side, -2 on the other.
  const Vector3d above = tilted.points.row(0).transpose() + tilted.normal;
  const Vector3d below = tilted.points.row(0).transpose() - 2 * tilted.normal;
  EXPECT_NEAR(tilted.test_z_value(above.transpose())(0, 2), 1, 1e-12);
  EXPECT_NEAR(tilted.test_z_value(below.transpose())(0, 2), -2, 1e-12);
}

TEST(PlaneboxTransforms, WrongNumberOfDimensions) {
  const Planebox box = plane_y5(false);
  // Too many columns and none at all. The explicit MatrixXd gives both entries one type, which the
  // braced list needs.
  for (const MatrixXd& bad : {MatrixXd(MatrixXd::Zero(2, 4)), MatrixXd(MatrixXd::Zero(2, 0))}) {
    SCOPED_TRACE(bad.cols());
    for (auto op : {&Planebox::on_plane_xoy_3d, &Planebox::on_plane_xoy_2d, &Planebox::test_z_value}) {
      // Caught by hand rather than with EXPECT_THROW, because the message is checked too.
      try {
        (box.*op)(bad);
        ADD_FAILURE() << "no error";
      } catch (const karvo::core::ValueError& e) {
        EXPECT_STREQ(e.what(), "Wrong number of dimensions");
      }
    }
  }
  // MatrixXd(1, 2) is a matrix of one row and two columns with unset values. The way back needs
  // three columns, and the shape alone must trigger the error.
  EXPECT_THROW(box.xoy_3d_to_orig(MatrixXd(1, 2)), karvo::core::ValueError);
  // Too few corners: the normal helper's error, or the frame's with a stated normal.
  EXPECT_THROW(Planebox(MatrixXd{{1, 2, 3}}), karvo::core::ValueError);
  // With a stated normal the corner order is not needed to find one, so the failure comes later,
  // when the frame needs a second corner for its first edge.
  EXPECT_THROW(Planebox(MatrixXd{{1, 2, 3}}, Vector3d(0, 0, 1)), karvo::core::IndexError);
  EXPECT_THROW(Planebox(MatrixXd{{1, 2}, {3, 4}, {5, 7}}), karvo::core::ValueError);
}

}  // namespace
