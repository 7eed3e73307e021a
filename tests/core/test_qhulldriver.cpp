// The Qhull driver: Voronoi cells of a lattice; Delaunay refusals are in the interpolation tests.
#include <gtest/gtest.h>

#include <cmath>

#include "karvo/core/qhulldriver.hpp"

namespace karvo::core {
namespace {

TEST(QhullDriver, VoronoiCellsOfASquareLattice) {
  // 3 x 3 lattice: the centre's cell is the unit square around it, bounded; the others are not.
  std::vector<Point2> points;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) points.push_back({static_cast<double>(i), static_cast<double>(j)});
  const VoronoiDiagram d = voronoi_diagram(points);
  ASSERT_EQ(d.regions.size(), 9u);
  ASSERT_EQ(d.regions[4].size(), 4u);
  EXPECT_TRUE(d.bounded[4]);
  EXPECT_FALSE(d.bounded[0]);
  double area = 0.0;  // shoelace over the counter-clockwise corners
  for (std::size_t k = 0; k < 4; ++k) {
    const auto& a = d.vertices[static_cast<std::size_t>(d.regions[4][k])];
    const auto& b = d.vertices[static_cast<std::size_t>(d.regions[4][(k + 1) % 4])];
    EXPECT_NEAR(std::abs(a[0] - 1.0), 0.5, 1e-12);
    EXPECT_NEAR(std::abs(a[1] - 1.0), 0.5, 1e-12);
    area += a[0] * b[1] - b[0] * a[1];
  }
  EXPECT_NEAR(area / 2, 1.0, 1e-12);
}

TEST(QhullDriver, DelaunayOfASquareAndItsRefusals) {
  const auto triangles = delaunay_triangles({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  EXPECT_EQ(triangles.size(), 2u);
  EXPECT_THROW(delaunay_triangles({{0, 0}, {1, 0}}), QhullError);
  EXPECT_THROW(voronoi_diagram({{0, 0}, {1, 1}, {2, 2}}), QhullError);
}

}  // namespace
}  // namespace karvo::core
