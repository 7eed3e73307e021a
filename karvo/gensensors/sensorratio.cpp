/*
 * Shares out a surface among its sensors and stores the shares in the description file they were
 * read from. `make_sensor_ratio` surrounds the sensors with four far sites, builds one Voronoi
 * cell per site, clips each sensor's cell to the polygon and sums the areas. Around it,
 * `sensor_ratio_keys` and `restore_sensor_ratio` let a caller fetch an earlier result. The key
 * must be taken before the step, because the step changes the bytes that are hashed.
 */
#include "karvo/gensensors/sensorratio.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

#include "karvo/core/errors.hpp"
#include "karvo/core/jsonwrite.hpp"
#include "karvo/core/qhulldriver.hpp"
#include "karvo/core/sha256.hpp"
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
  // The added 1000000 (one metre) keeps the margin positive even for a rectangle without extent.
  // For a corner at 0, 0 and sides of 3000000 and 2000000 the margin is 12000000, so x runs from
  // -12000000 to 15000000 and y from -12000000 to 14000000.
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
  // The areas are signed, so a hole, which Clipper orients opposite to its outer ring, is
  // subtracted: an outer ring of 10 and a hole of 2 leave 8.
  for (const auto& ring : clipped) area += signed_area(ring);
  return area / MUNIT2;
}

std::string read_text(const std::string& path) {
  // Binary mode keeps line ends untranslated, so the hash covers the bytes as they are on disk.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw core::OSError("cannot open the sensor description " + core::text_repr(path));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw core::OSError("cannot read the sensor description " + core::text_repr(path));
  return text;
}

}  // namespace

Rings clip(const Ring& snake, const Rings& clip_box) { return intersection_even_odd(snake, clip_box); }

Rings voronoi_cells(const std::vector<IntPoint>& sites) {
  std::vector<core::Point2> points;
  points.reserve(sites.size());
  for (const auto& p : sites) points.push_back(to_real(p));
  core::VoronoiDiagram diagram;
  try {
    diagram = core::voronoi_diagram(points);
  } catch (const core::QhullError& e) {
    throw core::ValueError("no Voronoi diagram of " + std::to_string(sites.size()) + " points: " + e.what());
  }
  Rings cells(sites.size());
  // Regions follow the order of `sites` and hold indices into the diagram's vertices, so cell k
  // belongs to site k even when its ring stays empty.
  for (std::size_t k = 0; k < sites.size(); ++k)
    for (int v : diagram.regions[k]) cells[k].push_back(trunc_point(diagram.vertices[static_cast<std::size_t>(v)]));
  return cells;
}

std::optional<Json> sensor_ratio_keys(const utils::Ctx& ctx, const std::string& sfile) {
  const Json tag = ctx.get("caching_sensors", Json());
  if (!core::truthy(tag)) return std::nullopt;
  std::string text;
  try {
    text = read_text(sfile);
  } catch (const core::OSError&) {
    // The read error is dropped on purpose: no key means no look-up, and `make_sensor_ratio` then
    // raises it when it reads the same file.
    return std::nullopt;
  }
  return Json::array(
      {"sensor_area_" + std::filesystem::path(sfile).filename().string(), tag, core::hex_text(core::sha256(text))});
}

bool restore_sensor_ratio(utils::Ctx& ctx, const Json& keys, const std::string& sfile, utils::CacheBuffer& found) {
  if (!core::truthy(ctx.get("caching_sensors_ok", false))) return false;
  utils::CacheBuffer entry;
  const std::optional<std::string> cached = utils::find_cached(ctx, keys, &entry);
  if (!cached || !utils::retrieve_cached(*cached, sfile)) return false;
  // Entries are handed over only after the file was retrieved, so a failed attempt leaves `found`
  // unchanged.
  found.insert(found.end(), entry.begin(), entry.end());
  return true;
}

void make_sensor_ratio(const utils::Ctx&, const std::string& sfile) {
  Json description = core::parse_json(read_text(sfile), sfile);
  const std::vector<IntPoint> sensors = int_points(record_member(description, "sensors_2d"), "sensors_2d");
  // Returns before the rectangle and the polygon are read, so neither needs to be present in a
  // file without sensors.
  if (sensors.empty()) return;
  const std::array<IntPoint, 4> far = far_points(record_member(description, "bound_rect_2d"));
  const Rings poly = rings_of(record_member(description, "poly"));

  // The far sites come first, so the cell of sensor k is at index 4 + k; the loop below relies on
  // this order.
  std::vector<IntPoint> sites(far.begin(), far.end());
  sites.insert(sites.end(), sensors.begin(), sensors.end());
  const Rings cells = voronoi_cells(sites);

  Json areas = Json::array();
  double sum = 0.0;
  for (std::size_t k = 0; k < sensors.size(); ++k) {
    const Ring& cell = cells[far.size() + k];
    // A sensor that coincides with an earlier site has no ring and gets 0, which keeps
    // `sensor_area` aligned with `sensors_2d`.
    const double area = cell.empty() ? 0.0 : cell_area(cell, poly);
    areas.push_back(area);
    sum += area;
  }
  description["sensor_area"] = std::move(areas);
  description["sensor_area_sum"] = sum;
  // The file is replaced last, after everything that can fail on bad input, so an error until then
  // leaves it untouched.
  replace_text_file(sfile, core::dump_file_json(description));
}

}  // namespace karvo::gensensors
