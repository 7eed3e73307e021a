// The Qhull driver: the Delaunay triangulation and the Voronoi diagram of 2-D points, through
// Qhull's reentrant library, with the options SciPy passes (Delaunay "Qbb Qc Qz Q12 Qt",
// Voronoi "Qbb Qc Qz"). Qhull's messages go to a temporary file and become the text of
// QhullError; nothing is printed and no memory of Qhull outlives a call.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "karvo/core/errors.hpp"

namespace karvo::core {

using Point2 = std::array<double, 2>;

// Qhull could not build the structure (too few points, points on one line, …); the message
// holds Qhull's own text, for instance "QH6214 qhull input error: not enough points(2) …".
class QhullError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "QhullError"; }
};

// Triangles as indices into the input points; every input point that Qhull keeps as a vertex
// lies in some triangle. Coincident points beyond the first are left out of the triangles.
std::vector<std::array<int, 3>> delaunay_triangles(const std::vector<Point2>& points);

struct VoronoiDiagram {
  std::vector<Point2> vertices;  // the finite vertices, each once
  // Per input point, in input order: the indices of its cell's finite vertices, counter-
  // clockwise around the point. Empty for a point that coincides with another one (Qhull keeps
  // one of them as the site).
  std::vector<std::vector<int>> regions;
  std::vector<bool> bounded;  // per input point: its cell has no vertex at infinity
};

VoronoiDiagram voronoi_diagram(const std::vector<Point2>& points);

}  // namespace karvo::core
