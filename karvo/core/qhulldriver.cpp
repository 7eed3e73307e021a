/*
 * Runs Qhull over 2-D points and turns its facets and vertices into plain index lists. Both public
 * functions build a QhullRun, which copies the coordinates, runs the library with an option string
 * and owns its memory, then walk the result through its qh pointer. Points come back as input
 * indices through qh_pointid, and an index outside the input is filtered out. Results are copied
 * into vectors before the run ends, since facets and vertices die with it.
 */
#include "karvo/core/qhulldriver.hpp"

#include <libqhull_r/qhull_ra.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <utility>

namespace karvo::core {

namespace {

// One run of Qhull over the points; the structure is freed when the object goes.
class QhullRun {
 public:
  QhullRun(const std::vector<Point2>& points, const char* options) : messages_(std::tmpfile(), &std::fclose) {
    coordinates_.reserve(points.size() * 2);
    for (const auto& p : points) {
      coordinates_.push_back(p[0]);
      coordinates_.push_back(p[1]);
    }
    qh_zero(qh, messages_.get());
    // Qhull rejects a command that does not begin with the word qhull, hence the prefix.
    std::string command = std::string("qhull ") + options;
    // False keeps ownership of the coordinates here, so Qhull does not free the vector's buffer.
    const int exit_code = qh_new_qhull(qh, 2, static_cast<int>(points.size()), coordinates_.data(), False,
                                       command.data(), nullptr, messages_.get());
    if (exit_code != 0) {
      std::string text = message(exit_code, points.size());
      // A constructor that throws gets no destructor call, so the structure is freed by hand, once
      // the text has been built.
      release();
      throw QhullError(text);
    }
    // Fills in the facets around each vertex, which voronoi_diagram walks with FOREACHneighbor_.
    qh_vertexneighbors(qh);
  }
  ~QhullRun() { release(); }
  QhullRun(const QhullRun&) = delete;
  QhullRun& operator=(const QhullRun&) = delete;

  qhT qh_qh;
  qhT* qh = &qh_qh;

 private:
  void release() {
    // Frees the long blocks first; qh_memfreeshort then drops the pools of short ones.
    qh_freeqhull(qh, !qh_ALL);
    int curlong = 0;
    int totlong = 0;
    qh_memfreeshort(qh, &curlong, &totlong);
  }

  std::string message(int exit_code, std::size_t count) {
    std::string text;
    if (messages_) {
      std::rewind(messages_.get());
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, messages_.get())) text += buffer;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty())
      text = "Qhull error " + std::to_string(exit_code) + " on " + std::to_string(count) + " points";
    return text;
  }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> messages_;
  std::vector<coordT> coordinates_;
};

}  // namespace

std::vector<std::array<int, 3>> delaunay_triangles(const std::vector<Point2>& points) {
  QhullRun run(points, "d Qbb Qc Qz Q12 Qt");
  // The library's loop macros expand to code that uses a variable named qh, so this name must
  // stay.
  qhT* qh = run.qh;
  std::vector<std::array<int, 3>> triangles;
  facetT* facet;
  FORALLfacets {
    if (facet->upperdelaunay) continue;
    std::array<int, 3> corners{-1, -1, -1};
    int k = 0;
    vertexT *vertex, **vertexp;
    FOREACHvertex_(facet->vertices) {
      // Counting goes on past three, so a facet with more corners fails the test on k instead of
      // being cut to a triangle.
      if (k < 3) corners[static_cast<std::size_t>(k)] = qh_pointid(qh, vertex->point);
      ++k;
    }
    if (k != 3) continue;
    if (std::any_of(corners.begin(), corners.end(),
                    [&](int c) { return c < 0 || static_cast<std::size_t>(c) >= points.size(); }))
      continue;
    triangles.push_back(corners);
  }
  return triangles;
}

VoronoiDiagram voronoi_diagram(const std::vector<Point2>& points) {
  QhullRun run(points, "v Qbb Qc Qz");
  qhT* qh = run.qh;
  qh_setvoronoi_all(qh);  // the centres of the lower facets: the diagram's vertices
  VoronoiDiagram diagram;
  diagram.regions.resize(points.size());
  diagram.bounded.assign(points.size(), false);
  std::unordered_map<unsigned, int> vertex_of_facet;
  facetT* facet;
  FORALLfacets {
    if (facet->upperdelaunay || !facet->center) continue;
    vertex_of_facet.emplace(facet->id, static_cast<int>(diagram.vertices.size()));
    diagram.vertices.push_back({facet->center[0], facet->center[1]});
  }
  vertexT* vertex;
  FORALLvertices {
    const int index = qh_pointid(qh, vertex->point);
    if (index < 0 || static_cast<std::size_t>(index) >= points.size()) continue;  // the point at infinity
    const Point2& site = points[static_cast<std::size_t>(index)];
    std::vector<std::pair<double, int>> around;
    bool bounded = true;
    facetT *neighbor, **neighborp;
    FOREACHneighbor_(vertex) {
      auto found = vertex_of_facet.find(neighbor->id);
      if (neighbor->upperdelaunay || found == vertex_of_facet.end()) {
        // The loop goes on, so an unbounded cell still lists its finite vertices.
        bounded = false;  // a vertex at infinity
        continue;
      }
      const Point2& c = diagram.vertices[static_cast<std::size_t>(found->second)];
      // Angles run from -pi to pi: around a site at (0,0), the corners (1,1), (-1,1), (-1,-1),
      // (1,-1) are sorted to (-1,-1), (1,-1), (1,1), (-1,1).
      around.emplace_back(std::atan2(c[1] - site[1], c[0] - site[0]), found->second);
    }
    // A cell is convex around its site: the angle orders its vertices.
    std::sort(around.begin(), around.end());
    auto& region = diagram.regions[static_cast<std::size_t>(index)];
    for (const auto& entry : around) region.push_back(entry.second);
    diagram.bounded[static_cast<std::size_t>(index)] = bounded;
  }
  return diagram;
}

}  // namespace karvo::core
