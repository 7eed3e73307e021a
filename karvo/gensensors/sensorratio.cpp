#include "karvo/gensensors/sensorratio.hpp"

#include <libqhull_r/qhull_ra.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

#include "karvo/core/errors.hpp"
#include "karvo/core/jsonwrite.hpp"
#include "karvo/gensensors/clipadapter.hpp"
#include "karvo/gensensors/sensorfiles.hpp"

namespace karvo::gensensors {

namespace {

const double MUNIT2 = MUNIT * MUNIT;

IntPoint int_point(const Json& p, const char* what) {
  if (!p.is_array() || p.size() < 2)
    throw core::ValueError(std::string(what) + ": a point must have two coordinates, got " + core::repr(p));
  return {trunc_int(core::to_float(p[0])), trunc_int(core::to_float(p[1]))};
}

std::vector<IntPoint> int_points(const Json& list, const char* what) {
  if (!list.is_array()) throw core::TypeError(std::string(what) + " must be a list of points, got " + core::repr(list));
  std::vector<IntPoint> out;
  out.reserve(list.size());
  for (const Json& p : list) out.push_back(int_point(p, what));
  return out;
}

Rings rings_of(const Json& list) {
  if (!list.is_array()) throw core::TypeError("poly must be a list of rings, got " + core::repr(list));
  Rings rings;
  for (const Json& ring : list) rings.push_back(int_points(ring, "poly"));
  return rings;
}

// Four points far outside the bounding rectangle (its corners 0, 1 and 3 give its sides), so
// that every sensor's cell is bounded and every point of the surface lies nearer to a sensor.
std::array<IntPoint, 4> far_points(const Json& bound_rect_2d) {
  if (!bound_rect_2d.is_array() || bound_rect_2d.size() < 4)
    throw core::IndexError("bound_rect_2d must hold four corners, got " + core::repr(bound_rect_2d));
  const IntPoint c0 = int_point(bound_rect_2d[0], "bound_rect_2d");
  const IntPoint c1 = int_point(bound_rect_2d[1], "bound_rect_2d");
  const IntPoint c3 = int_point(bound_rect_2d[3], "bound_rect_2d");
  const double w = norm(difference(c1, c0));
  const double h = norm(difference(c3, c0));
  const auto bx0 = static_cast<double>(c0[0]);
  const auto by0 = static_cast<double>(c0[1]);
  const double bx1 = bx0 + w;
  const double by1 = by0 + h;
  const double margin = (w + h + 1000000.0) * 2;
  return {IntPoint{trunc_int(bx0 - margin), trunc_int(by0 - margin)},
          IntPoint{trunc_int(bx0 - margin), trunc_int(by1 + margin)},
          IntPoint{trunc_int(bx1 + margin), trunc_int(by1 + margin)},
          IntPoint{trunc_int(bx1 + margin), trunc_int(by0 - margin)}};
}

double cell_area(const Ring& cell, const Rings& poly) {
  Rings clipped;
  try {
    clipped = clip(cell, poly);
  } catch (const ClipperError&) {
    return 0.0;  // a cell the library refuses counts as empty
  }
  double area = 0.0;
  for (const auto& ring : clipped) area += signed_area(ring);
  return area / MUNIT2;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw core::OSError("cannot open the sensor description " + core::text_repr(path));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw core::OSError("cannot read the sensor description " + core::text_repr(path));
  return text;
}

}  // namespace

Rings clip(const Ring& snake, const Rings& clip_box) { return intersection_even_odd(snake, clip_box); }

Rings voronoi_cells(const std::vector<IntPoint>& sites) {
  std::vector<coordT> coordinates;
  coordinates.reserve(sites.size() * 2);
  for (const auto& p : sites) {
    coordinates.push_back(static_cast<coordT>(p[0]));
    coordinates.push_back(static_cast<coordT>(p[1]));
  }
  std::vector<RealPoints> corners(sites.size());
  // Qhull writes its messages to a file; a temporary one keeps them for the error text.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> messages(std::tmpfile(), &std::fclose);
  qhT qh_qh;
  qhT* qh = &qh_qh;
  qh_zero(qh, messages.get());
  char options[] = "qhull v Qbb Qc Qz";
  const int exit_code = qh_new_qhull(qh, 2, static_cast<int>(sites.size()), coordinates.data(), False, options,
                                     nullptr, messages.get());
  if (exit_code == 0) {
    qh_setvoronoi_all(qh);  // the centres of the lower facets: the diagram's vertices
    vertexT* vertex;
    FORALLvertices {
      const int index = qh_pointid(qh, vertex->point);
      if (index < 0 || static_cast<std::size_t>(index) >= sites.size()) continue;  // the point at infinity
      const RealPoint site = to_real(sites[static_cast<std::size_t>(index)]);
      std::vector<std::pair<double, RealPoint>> around;
      facetT *neighbor, **neighborp;
      FOREACHneighbor_(vertex) {
        if (neighbor->upperdelaunay || !neighbor->center) continue;  // a vertex at infinity
        const RealPoint c{neighbor->center[0], neighbor->center[1]};
        around.emplace_back(std::atan2(c[1] - site[1], c[0] - site[0]), c);
      }
      // A cell is convex around its site: the angle orders its vertices.
      std::sort(around.begin(), around.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& entry : around) corners[static_cast<std::size_t>(index)].push_back(entry.second);
    }
  }
  qh_freeqhull(qh, !qh_ALL);
  int curlong = 0;
  int totlong = 0;
  qh_memfreeshort(qh, &curlong, &totlong);
  if (exit_code != 0) {
    std::string text;
    if (messages) {
      std::rewind(messages.get());
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, messages.get())) text += buffer;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    throw core::ValueError("no Voronoi diagram of " + std::to_string(sites.size()) + " points (Qhull error " +
                           std::to_string(exit_code) + ")" + (text.empty() ? "" : ": " + text));
  }
  Rings cells(sites.size());
  for (std::size_t k = 0; k < corners.size(); ++k)
    for (const auto& c : corners[k]) cells[k].push_back(trunc_point(c));
  return cells;
}

void make_sensor_ratio(const utils::Ctx&, const std::string& sfile) {
  Json description = core::parse_json(read_text(sfile), sfile);
  const std::vector<IntPoint> sensors = int_points(record_member(description, "sensors_2d"), "sensors_2d");
  if (sensors.empty()) return;
  const std::array<IntPoint, 4> far = far_points(record_member(description, "bound_rect_2d"));
  const Rings poly = rings_of(record_member(description, "poly"));

  std::vector<IntPoint> sites(far.begin(), far.end());
  sites.insert(sites.end(), sensors.begin(), sensors.end());
  const Rings cells = voronoi_cells(sites);

  Json areas = Json::array();
  double sum = 0.0;
  for (std::size_t k = 0; k < sensors.size(); ++k) {
    const Ring& cell = cells[far.size() + k];
    const double area = cell.empty() ? 0.0 : cell_area(cell, poly);
    areas.push_back(area);
    sum += area;
  }
  description["sensor_area"] = std::move(areas);
  description["sensor_area_sum"] = sum;
  replace_text_file(sfile, core::dump_file_json(description));
}

}  // namespace karvo::gensensors
