/*
 * Turns one surface, given as 3-D rings, into the list of its sensor points. Construction projects
 * the rings onto a plane, makes an integer polygon, measures it and, for definitions that are not
 * complex, shrinks it by the edge distance; each step reads what the one before has stored.
 * make_sensors_on_grid then picks a generator by the kind of definition and the shape, and the
 * generator lays lattices and keeps the points inside the shrunken polygon, or the whole lattice
 * on a rectangle. The result lands in points_int, and small_area, which several steps can raise,
 * discards it at the end.
 */
#include "karvo/gensensors/probeplan.hpp"

#include <algorithm>
#include <cmath>

#include "karvo/core/errors.hpp"
#include "karvo/gensensors/checkgrid.hpp"
#include "karvo/plugin/constants.hpp"

namespace karvo::gensensors {

namespace {

// Square micrometres in a square metre: ring areas are divided by it.
const double MUNIT2 = MUNIT * MUNIT;

// A value that is not a dictionary counts as a missing key. The result is a reference into `dict`,
// so it must not outlive it.
const Json& required(const Json& dict, const char* key) {
  if (!dict.is_object() || !dict.contains(key)) throw core::KeyError(key);
  return dict[key];
}

// A setting that must be a number (booleans count as 0 and 1).
double number(const Json& value, const std::string& what) {
  if (value.is_number() || value.is_boolean()) return core::to_float(value);
  throw core::TypeError(what + " must be a number, got " + core::repr(value));
}

// A ring of 3-D corners as an N x 3 matrix of reals.
Eigen::MatrixXd corners_matrix(const Json& ring, const std::string& what) {
  // An empty ring passes and gives a matrix without rows; refusing it is left to the callers.
  if (!ring.is_array()) throw core::TypeError(what + " must be a list of corners, got " + core::repr(ring));
  Eigen::MatrixXd m(static_cast<Eigen::Index>(ring.size()), 3);
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Json& c = ring[i];
    if (!c.is_array() || c.size() != 3)
      throw core::ValueError(what + ": corner " + std::to_string(i) + " must have three coordinates, got " +
                             core::repr(c));
    for (Eigen::Index k = 0; k < 3; ++k)
      m(static_cast<Eigen::Index>(i), k) = number(c[static_cast<std::size_t>(k)], what + " coordinate");
  }
  return m;
}

RealPoints rows_of(const Eigen::MatrixXd& m) {
  RealPoints out(static_cast<std::size_t>(m.rows()));
  for (Eigen::Index i = 0; i < m.rows(); ++i) out[static_cast<std::size_t>(i)] = {m(i, 0), m(i, 1)};
  return out;
}

// The points truncated to integers and closed by a copy of the first, turned counter-clockwise.
Ring closed_ccw_ring(const RealPoints& points, const std::string& what) {
  // The ring is closed before it is turned, which is harmless as its first and last points are
  // equal: A B C A reversed is A C B A. Orientation is judged on the truncated points, the ones
  // that are kept.
  if (points.empty()) throw core::ValueError(what + " has no corners");
  Ring ring;
  ring.reserve(points.size() + 1);
  for (const auto& p : points) ring.push_back(trunc_point(p));
  ring.push_back(ring.front());
  if (!orientation(ring)) std::reverse(ring.begin(), ring.end());
  return ring;
}

// Adds the closing corner that edge walks and region tests work with. It does not check for one,
// so a second call would add another copy.
void close_rings(Rings& rings) {
  for (auto& ring : rings)
    if (!ring.empty()) ring.push_back(ring.front());
}

// The turning sense alone tells an outer ring from a hole, so the rings must come straight from a
// polygon operation, which orients them.
void split_by_orientation(const Rings& rings, Rings& outer, Rings& holes) {
  outer.clear();
  holes.clear();
  for (const auto& ring : rings) (orientation(ring) ? outer : holes).push_back(ring);
}

// Holes turn the other way and count as negative, so the sum is the net area.
double sum_of_areas(const Rings& rings) {
  double sum = 0.0;
  for (const auto& ring : rings) sum += signed_area(ring);
  return sum;
}

}  // namespace

// Converts metres to whole micrometres and takes a little off larger distances: 0.5 m gives 500
// 000 and then 499 950, 5000 becomes 4990, and 1000 or less stays as it is.
std::int64_t offset_distance(double threshold) {
  std::int64_t th = trunc_int(threshold * MUNIT);
  if (th > 10000)
    th -= 50;
  else if (th > 1000)
    th -= 10;
  return th;
}

// Construction and plane projection

Surface::Surface(utils::Ctx& ctx_, Json& surface_dic)
    : ctx(ctx_), tmp(ctx_.tmp()), calcul(ctx_.calcul()), su_3d_i(surface_dic) {
  // Read first because the error messages of the later steps quote it.
  name = core::str(required(su_3d_i, "name"));
  limit_one_area = number(pref("one_area", ONE_AREA), "the preference one_area");
  limit_small_area = number(pref("small_area", SMALL_AREA), "the preference small_area");
  // Both flags must be cleared before the steps below, since compute_area and make_offset_polygon
  // can raise small_area.
  small_area = false;
  one_area = false;
  plane_offset = number(pref("sensors_plane_offset", 0.001), "the preference sensors_plane_offset");
  adaptive_plane_offset = core::truthy(pref("sensors_adaptive_plane_offset", true));
  const bool ill = calcul == Json(plugin::ILL);
  // An ILL run needs no "grid" entry and leaves sensor_def empty, so definition() raises
  // ValueError there.
  if (!ill) sensor_def.emplace(required(su_3d_i, "grid"));
  center_grid = core::truthy(pref("try_center_sensor_grid", true));
  delta_z = 0.0;
  // This order is fixed: the polygon is made from the projected rings, the area from the polygon,
  // and the offset from the polygon again.
  project_surface();
  make_polygon();
  compute_area();
  // A complex definition gets no offset here, because gen_mesh_polygon_norm derives its border
  // from the grid step, which is not known yet.
  if (sensor_def && !sensor_def->is_complex()) make_offset_polygon();
  normal = b3d->normal;
  if (ill)
    make_continual_density();
  else
    make_density();
}

// Gives 0 both for a list that was never made or was dropped and for an empty one.
std::int64_t Surface::nb_sensors() const { return points_int ? static_cast<std::int64_t>(points_int->size()) : 0; }

void Surface::project_surface() {
  const Eigen::MatrixXd outer = corners_matrix(required(su_3d_i, "outer"), "surface " + name + " outer ring");
  if (outer.rows() == 0) throw core::ValueError("surface " + name + ": the outer ring has no corners");
  // The plane comes from the outer ring alone; the holes are projected onto that same plane below.
  b3d.emplace(outer);
  const Eigen::MatrixXd in_frame = b3d->test_z_value(outer);
  // The largest height of an outer corner off the plane. It needs at least one row, which the
  // check above ensures, and a large value is only reported, not refused.
  delta_z = in_frame.col(2).cwiseAbs().maxCoeff();
  if (delta_z > 1) info("max delta z: " + core::float_repr(delta_z));
  outer_2d = rows_of(b3d->on_plane_xoy_2d(outer));
  holes_2d.clear();
  // The key must be present even for a surface without holes, with an empty list.
  const Json& holes = required(su_3d_i, "holes");
  if (!holes.is_array()) throw core::TypeError("surface " + name + ": holes must be a list of rings");
  for (std::size_t k = 0; k < holes.size(); ++k) {
    Eigen::MatrixXd hole = corners_matrix(holes[k], "surface " + name + " hole " + std::to_string(k));
    holes_2d.push_back(rows_of(b3d->on_plane_xoy_2d(hole)));
  }
}

void Surface::make_continual_density() {
  const double max_texture_length = number(pref("max_texture_length", 2048), "the preference max_texture_length");
  // The default of 2048 gives 512; 800 would give 200 and is raised to 256, 8192 would give 2048
  // and is lowered to 1024.
  cont_resolution = std::clamp<std::int64_t>(trunc_int(max_texture_length / 4), 256, 1024);
}

// The gap is stored here as given, in metres. store_layout later replaces both distances with
// micrometres, so their unit depends on whether a lattice has been built. A complex definition
// sets nothing here.
void Surface::make_density() {
  if (sensor_def->is_density()) {
    density = number(sensor_def->density(), "the sensor density");
  } else if (sensor_def->is_grid()) {
    horiz_dist = vert_dist = number(sensor_def->gap(), "the sensor gap");
  }
}

// Surface polygon and area

void Surface::make_polygon() {
  outer_2d_int = closed_ccw_ring(outer_2d, "surface " + name + " outer ring");
  holes_2d_int.clear();
  for (std::size_t k = 0; k < holes_2d.size(); ++k)
    holes_2d_int.push_back(closed_ccw_ring(holes_2d[k], "surface " + name + " hole " + std::to_string(k)));
  // Even-odd filling also resolves an outline that crosses itself, so poly may hold several outer
  // rings even without holes.
  poly = holes_2d_int.empty() ? simplify_even_odd(outer_2d_int) : difference_even_odd(outer_2d_int, holes_2d_int);
  // Must come before the split, so that the copies in main_outer_ and main_holes_ are closed too.
  close_rings(poly);
  split_by_orientation(poly, main_outer_, main_holes_);
  main_region_ = RegionLocator(main_outer_, main_holes_);
}

void Surface::compute_area() {
  outer_area = signed_area(outer_2d_int) / MUNIT2;
  if (!holes_2d_int.empty()) {
    area = sum_of_areas(poly) / MUNIT2;
    // Cutting holes cannot enlarge a simple outline, but one that crosses itself can have signed
    // parts that cancel in outer_area. The surface is then marked as small and the size limit is
    // not consulted.
    if (area > outer_area) {
      info("Error: wrong surface area (area > outer_area), skip it");
      info("Error: this surface is maybe not connex or such problem)");
      small_area = true;
      return;
    }
  } else {
    area = outer_area;
  }
  info("surface area: " + core::float_repr(area));
  // Only the flag is set: construction goes on, and make_sensors_on_grid drops the points at the
  // end.
  if (area <= limit_small_area) {
    small_area = true;
    // Below a square millimetre the corners were most likely given in metres.
    if (area > 0 && area < MICROMETRE_HINT_AREA)
      info("surface too small: its area is " + core::float_repr(area) +
           " m², since its corners are read in micrometres (1 m = 1000000)");
    else
      info("surface too small");
  }
}

// Inward offset polygon

void Surface::make_offset_polygon(std::optional<double> threshold, bool check_small_area) {
  // Without an argument the definition's edge distance is used. An explicit 0.0 counts as given
  // and does not fall back to it.
  if (!threshold) {
    const Json& edge = definition().edge();
    if (edge.is_null())
      throw core::TypeError("surface " + name + ": the sensor definition " + core::repr(definition().name()) +
                            " has no edge distance to offset by");
    threshold = number(edge, "the sensor edge distance");
  }
  const std::int64_t th = offset_distance(*threshold);
  offset_poly.clear();
  offset_outer_.clear();
  offset_holes_.clear();

  // A negative distance shrinks the polygon. It can split into several rings or vanish.
  Rings sol = offset_mitre(poly, static_cast<double>(-th));
  // With nothing left, every offset member is reset so that no value of an earlier call survives.
  // With check_small_area false the surface itself is not marked as small.
  if (sol.empty()) {
    if (check_small_area) {
      small_area = true;
      info("surface offsetted is null");
    }
    offset_points.reset();
    offset_area = 0.0;
    offset_bounding_box.reset();
    offset_region_ = RegionLocator();
    return;
  }
  IntPoints flat;
  // The corners are copied to the flat list before the ring is closed: offset_points holds each
  // corner once, while offset_poly repeats the first one as the edge walk needs. The move comes
  // last because it empties the ring.
  for (auto& ring : sol) {
    flat.insert(flat.end(), ring.begin(), ring.end());
    ring.push_back(ring.front());
    offset_poly.push_back(std::move(ring));
  }
  offset_points = std::move(flat);
  offset_area = sum_of_areas(offset_poly) / MUNIT2;
  split_by_orientation(offset_poly, offset_outer_, offset_holes_);
  offset_region_ = RegionLocator(offset_outer_, offset_holes_);

  // The bounding rectangle is shrunk by the same distance, so that lattices laid over it match the
  // offset polygon. It vanishes when a side is shorter than about twice that distance.
  Ring box;
  for (Eigen::Index i = 0; i < 4; ++i)
    box.push_back({trunc_int(b3d->bounding_rectangle_xoy_2d(i, 0)), trunc_int(b3d->bounding_rectangle_xoy_2d(i, 1))});
  box.push_back(box.front());
  Rings box_sol = offset_mitre({box}, static_cast<double>(-th));
  if (box_sol.empty()) {
    if (check_small_area) {
      info("surface below 2 edge threshold, no sensor possible");
      small_area = true;
    }
    offset_bounding_box.reset();
  } else {
    offset_bounding_box = std::move(box_sol.front());
  }
}

// Point-in-surface and rectangle tests

bool Surface::inside(const IntPoint& point) const { return offset_region_.contains(point); }

// Tests against the whole polygon, without the border that inside() leaves out.
bool Surface::inside_main(const IntPoint& point) const { return main_region_.contains(point); }

// Equal opposite sides only prove a parallelogram; the area settles the right angle. Sides of 2 m
// and 1 m leaning by 30 degrees have an area of 1.73, not 2, and fail. It reads `area`, so
// compute_area must have run.
bool Surface::_test_is_rectangle() const {
  if (!holes_2d_int.empty()) return false;
  if (outer_2d.size() != 4) return false;
  const auto& c = outer_2d;
  const double d0 = get_distance(c[0], c[1]) / MUNIT;
  const double d1 = get_distance(c[1], c[2]) / MUNIT;
  const double d2 = get_distance(c[2], c[3]) / MUNIT;
  const double d3 = get_distance(c[3], c[0]) / MUNIT;
  if (std::abs(d0 - d2) > 5 * EPSILON) return false;
  if (std::abs(d1 - d3) > 5 * EPSILON) return false;
  if (std::abs(d0 * d1 - area) > area * EPSILON) return false;
  return true;
}

// The first answer is kept for good, so a later change of the corners or the area would go
// unnoticed.
bool Surface::is_rectangle() {
  if (!_is_rectangle_cache) _is_rectangle_cache = _test_is_rectangle();
  return *_is_rectangle_cache;
}

// Mesh dispatch

void Surface::make_sensors_on_grid() {
  generate_mesh();
  // Two or three sensors are cut down to the first one.
  if (nb_sensors() > 1 && nb_sensors() < 4) points_int->resize(1);
  // Comes after the mesh because the generators can raise small_area themselves. The list becomes
  // absent, not merely empty.
  if (small_area) points_int.reset();
}

// A definition that is neither a density nor complex is treated as a regular grid.
void Surface::generate_mesh() {
  if (definition().is_density())
    gen_mesh_std();
  else if (definition().is_complex())
    gen_mesh_norm();
  else
    gen_mesh_grid();
}

void Surface::gen_mesh_std() { mesh_by_shape(&Surface::gen_mesh_rectangle_std, &Surface::gen_mesh_polygon_std); }

// Does not go through mesh_by_shape: here a rectangle gets its full grid whatever one_area says.
void Surface::gen_mesh_norm() {
  if (is_rectangle())
    gen_mesh_rectangle_norm();
  else
    gen_mesh_polygon_norm();
}

void Surface::gen_mesh_grid() {
  mesh_by_shape(&Surface::gen_mesh_rectangle_regular, &Surface::gen_mesh_polygon_regular);
}

// one_area is handled here for rectangles only; the polygon generators deal with it themselves,
// since their centre may lie outside the surface.
void Surface::mesh_by_shape(void (Surface::*rectangle)(), void (Surface::*polygon)()) {
  if (!is_rectangle())
    (this->*polygon)();
  else if (one_area)
    generate_mesh_one();
  else
    (this->*rectangle)();
}

void Surface::generate_mesh_one() {
  if (outer_2d_int.size() < 4) throw core::IndexError("surface " + name + ": fewer than four outer corners");
  // Four rows, not five: the closing copy would pull the mean toward the first corner. For a
  // square from (0, 0) to (1000, 1000) that starts at the origin, it would give (400, 400) instead
  // of (500, 500).
  points_int = IntPoints{trunc_point(mean_of_rows(outer_2d_int, 4))};
  vert_nb = 1;
  horiz_nb = 1;
}

// Rectangle grids

void Surface::store_layout(const GridLayout& layout) {
  // Every lattice made by std_lattice or regular_lattice overwrites these four, so they describe
  // the latest one.
  horiz_nb = layout.horiz_nb;
  vert_nb = layout.vert_nb;
  horiz_dist = layout.horiz_dist;
  vert_dist = layout.vert_dist;
}

void Surface::gen_mesh_rectangle_std() { points_int = _square_std_grid(require_offset_points()); }

IntPoints Surface::_square_std_grid(const Rectangle& rectangle) { return std_lattice(rectangle).points(); }

// The count follows the area of the whole surface, although the rectangle passed in is usually the
// smaller, offset one.
Lattice Surface::std_lattice(const Rectangle& rectangle) {
  Lattice lattice = square_std_grid(rectangle, area, density, core::truthy(definition().nine()));
  store_layout(lattice.layout());
  return lattice;
}

void Surface::gen_mesh_rectangle_regular() {
  // Forces centring, so a rectangle ignores the preference try_center_sensor_grid.
  points_int = _square_regular_grid(require_offset_points(), std::nullopt, true);
}

IntPoints Surface::_square_regular_grid(const Rectangle& rectangle, std::optional<double> distance, bool force_center,
                                        bool waste) {
  return regular_lattice(rectangle, distance, force_center, waste).points();
}

Lattice Surface::regular_lattice(const Rectangle& rectangle, std::optional<double> distance, bool force_center,
                                 bool waste) {
  // A distance passed in is already in micrometres; the definition's gap is in metres and is
  // converted here.
  const double d = distance ? *distance : number(definition().gap(), "the sensor gap") * MUNIT;
  Lattice lattice = square_regular_grid(rectangle, d, force_center || center_grid, waste);
  store_layout(lattice.layout());
  return lattice;
}

// EN 12464-1 grids and border flags

void Surface::gen_mesh_rectangle_norm() {
  // Uses the outline itself and not an offset: counting whole cells and centring them keeps the
  // points half a step or more away from any side that is at least one step long.
  const Rectangle& rect = outer_2d_int;
  if (rect.size() < 4) throw core::IndexError("surface " + name + ": fewer than four outer corners");
  const auto p_m = norm_grid_step(norm(difference(rect[1], rect[0])), norm(difference(rect[3], rect[0])));
  if (!p_m) return;
  points_int = _square_regular_grid(rect, *p_m * MUNIT, true, true);
  filter_50cm_border();
}

std::optional<double> Surface::norm_grid_step(double w, double h) {
  // A side below 10 000 micrometres, 1 cm, ends the mesh: the empty list and the flag are set
  // here, so callers just return when they get no value.
  if (w < 10000 || h < 10000) {
    points_int = IntPoints{};
    small_area = true;
    return std::nullopt;
  }
  const double p_m = en_12464_cell_size(w, h);
  info("EN 12464 grid step:", p_m);
  return p_m;
}

// Marks points and removes none: sensors_breeam_50 gets a 1 for each point far enough from the
// border and a 0 for the others, in the order of points_int. Without the breeam setting or a
// calculation section it is left untouched.
void Surface::filter_50cm_border() {
  if (!core::truthy(ctx.is_breeam())) return;
  const Json c = ctx.get("calculation", "");
  if (!core::truthy(c)) return;
  if (!c.is_object()) throw core::TypeError("the calculation section must be a dictionary, got " + core::repr(c));
  const double th =
      number(c.contains("exclude_distance") ? c["exclude_distance"] : Json(0.0), "the calculation's exclude_distance");
  const std::size_t count = static_cast<std::size_t>(nb_sensors());
  // With nothing to exclude each point is marked 1, and the offset polygon stays as it was.
  if (th <= 0.0) {
    sensors_breeam_50 = std::vector<int>(count, 1);
    return;
  }
  // Replaces the offset polygon that inside() tests against, so this must run after the points
  // have been chosen. The false keeps a vanished offset from marking the surface as small.
  make_offset_polygon(th, false);
  std::vector<int> flags;
  flags.reserve(count);
  if (points_int)
    for (const auto& p : *points_int) flags.push_back(inside(p) ? 1 : 0);
  sensors_breeam_50 = std::move(flags);
}

void Surface::gen_mesh_polygon_norm() {
  const RealPoints br = rows_of(b3d->bounding_rectangle_xoy_2d);
  if (one_area) {
    const IntPoint centre = trunc_point(mean_of_rows(br));
    // Tested against the whole polygon because the offset for this grid is made further down. A
    // centre in a hole or in the notch of an L falls through to the search on a grid.
    if (inside_main(centre)) {
      set_one_point(centre);
      filter_50cm_border();
      return;
    }
  }
  const auto step = norm_grid_step(norm({br[1][0] - br[0][0], br[1][1] - br[0][1]}),
                                   norm({br[3][0] - br[0][0], br[3][1] - br[0][1]}));
  if (!step) return;
  const double p_m = *step;
  const double dist = p_m * MUNIT;
  // The border grows with the step: 0.7 m and the default of 0.25 give 0.175 m.
  const double th = p_m * number(pref("en12464_non_square_border", 0.25), "the preference en12464_non_square_border");
  make_offset_polygon(th, true);
  // The flag may also date from compute_area; either way the box below might be absent, so the
  // method stops first.
  if (small_area) {
    points_int = IntPoints{};
    return;
  }
  const IntPoints& bb = require_offset_box();
  if (one_area) {
    if (one_point_from_grid(_square_regular_grid(bb, dist)))
      filter_50cm_border();
    else
      no_one_point();
    return;
  }
  // Passes `dist` in micrometres, so the definition's gap is not consulted.
  points_int = best_corner_order(bb, dist);
  filter_50cm_border();
}

// Polygon density and regular grids

void Surface::gen_mesh_polygon_std() {
  const IntPoints& br = require_offset_box();
  if (one_area) {
    if (one_point_before_grid(br)) return;
    if (!one_point_from_grid(_square_std_grid(br))) no_one_point();
    return;
  }
  // Also stores horiz_dist and vert_dist, which the next lines read.
  const Lattice grid_internal = std_lattice(br);

  // Spacing of the check grid (the smaller step) and of the boundary walk (the larger).
  std::int64_t step = trunc_int(std::min(horiz_dist, vert_dist));
  std::int64_t step_max = trunc_int(std::max(horiz_dist, vert_dist));
  // A side with a single point has a step of 0, so the other side's step serves for both. When
  // both are 0 the spacing comes from the density: 0.25 per square metre gives 1 / 0.5 = 2 m, or 2
  // 000 000.
  if (step == 0) step = step_max;
  if (step == 0) {
    if (!(density > 0.0))
      throw core::ValueError("surface " + name + ": the sensor density " + core::float_repr(density) +
                             " must be above 0 sensors per square metre");
    step = step_max = trunc_int((1 / std::sqrt(density)) * MUNIT);
  }
  const double r1 = number(pref("grid_step_ratio1", 0.72), "the preference grid_step_ratio1");
  const double r2 = number(pref("grid_step_ratio2", 0.20), "the preference grid_step_ratio2");
  // With a step of 1 000 000 and the default ratios the coarse cells are about 360 000 wide and
  // the fine ones about 100 000.
  CheckGrid check(static_cast<double>(step), r1, r2);
  // Only affects how the accepted points are stored, not the outcome of a test; an axis of -1 is
  // ignored.
  check.prefer_rows_along(grid_internal.row_axis());

  // Internal points inside the offset polygon, accepted without a spacing test.
  IntPoints good_points = inside_points(grid_internal);
  // Lattice points are recorded first so that they take precedence: boundary candidates too close
  // to them are refused.
  for (const auto& p : good_points) check.add(p);

  // Walk every offset ring, outer rings first, one candidate every step_max along each edge.
  const double walk = static_cast<double>(step_max);
  for (const Rings* rings : {&offset_outer_, &offset_holes_}) {
    for (const auto& ring : *rings) {
      // The rings are closed, so consecutive pairs include the edge back to the first corner.
      for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        const RealPoint p0 = to_real(ring[i]);
        const RealPoint p1 = to_real(ring[i + 1]);
        const RealPoint edge{p1[0] - p0[0], p1[1] - p0[1]};
        const double d = norm(edge);
        if (step_max == 0) throw core::ZeroDivisionError("surface " + name + ": boundary walk step of 0");
        const RealPoint unit = normalize(edge);
        const RealPoint v{unit[0] * walk, unit[1] * walk};
        // An edge of 2.5 m with a walk of 1 m gets candidates at 1 m and 2 m; a shorter edge than
        // the walk gets none. j starts at 1, so the edge's first corner is left to the corner pass
        // below.
        const std::int64_t qt = trunc_int(d / walk);
        for (std::int64_t j = 1; j <= qt; ++j) {
          const auto jj = static_cast<double>(j);
          const IntPoint pi{trunc_int(p0[0] + v[0] * jj), trunc_int(p0[1] + v[1] * jj)};
          // Accepting a candidate also records it, so it blocks later ones, including those on
          // other rings.
          if (check.test_add(pi)) good_points.push_back(pi);
        }
      }
    }
  }

  // The corners of every offset ring, under the fine test when corners are asked for.
  const bool corner = core::truthy(definition().corner());
  // The flat list has no closing copies, so each corner is tried once. The fine test lets corners
  // sit closer to accepted points than the coarse one.
  for (const auto& p : require_offset_points())
    if (corner ? check.test_add_close(p) : check.test_add(p)) good_points.push_back(p);
  points_int = std::move(good_points);
}

void Surface::gen_mesh_polygon_regular() {
  const IntPoints& br = require_offset_box();
  if (one_area) {
    if (one_point_before_grid(br)) return;
    if (!one_point_from_grid(_square_regular_grid(br))) no_one_point();
    return;
  }
  points_int = best_corner_order(br, std::nullopt);
}

// Helpers of the generators

const SensorDefinition& Surface::definition() const {
  if (!sensor_def) throw core::ValueError("surface " + name + " has no sensor definition in this run");
  return *sensor_def;
}

// Returns a reference to the stored list, which the next make_offset_polygon replaces.
const IntPoints& Surface::require_offset_points() const {
  if (!offset_points) throw core::ValueError("surface " + name + " has no inward offset polygon");
  return *offset_points;
}

const IntPoints& Surface::require_offset_box() const {
  if (!offset_bounding_box) throw core::ValueError("surface " + name + " has no inward offset bounding rectangle");
  return *offset_bounding_box;
}

void Surface::set_one_point(const IntPoint& point) {
  points_int = IntPoints{point};
  vert_nb = 1;
  horiz_nb = 1;
}

bool Surface::one_point_if_inside(const RealPoint& candidate) {
  // Truncated before the test, so that the point tested is the one stored.
  const IntPoint point = trunc_point(candidate);
  if (!inside(point)) return false;
  set_one_point(point);
  return true;
}

bool Surface::one_point_before_grid(const IntPoints& box) {
  const IntPoints& vertices = require_offset_points();
  // For a triangle the centroid is tried first, since the centre of its box can fall on or outside
  // an edge. Then come the centre of the box and, last, the mean of all offset corners, hole
  // corners included.
  if (vertices.size() == 3 && one_point_if_inside(mean_of_rows(vertices))) return true;
  if (box.size() < 4)
    throw core::IndexError("surface " + name + ": the offset bounding rectangle has fewer than four corners");
  if (one_point_if_inside(mean_of_rows(box, 4))) return true;
  return one_point_if_inside(mean_of_rows(vertices));
}

bool Surface::one_point_from_grid(const IntPoints& grid) {
  if (grid.empty()) return false;
  // For a 3 x 3 lattice this is index 4, the centre. If it lies outside, the first point inside in
  // lattice order is taken.
  const IntPoint& middle = grid[grid.size() / 2];
  if (inside(middle)) {
    set_one_point(middle);
    return true;
  }
  for (const auto& p : grid) {
    if (inside(p)) {
      set_one_point(p);
      return true;
    }
  }
  return false;
}

void Surface::no_one_point() {
  info("no one_point found for surface");
  points_int = IntPoints{};
  // Makes make_sensors_on_grid drop the list altogether.
  small_area = true;
}

IntPoints Surface::inside_points(const Lattice& lattice) const {
  IntPoints inside_points;
  // Reserves for the whole lattice, the most that can be kept.
  inside_points.reserve(lattice.size());
  lattice.append_contained(offset_region_, inside_points);
  return inside_points;
}

IntPoints Surface::best_corner_order(const IntPoints& box, std::optional<double> distance) {
  IntPoints good_points = inside_points(regular_lattice(box, distance));
  if (box.size() < 4)
    throw core::IndexError("surface " + name + ": the offset bounding rectangle has fewer than four corners");
  Rectangle br(box.begin(), box.begin() + 4);
  for (int turn = 0; turn < 3; ++turn) {
    // Moves corner 0 on by one, which swaps the width and height sides and starts the lattice
    // elsewhere. Without centring, the unspanned remainder then falls along other sides, so the
    // number of points inside can change.
    br = {br[1], br[2], br[3], br[0]};
    IntPoints test = inside_points(regular_lattice(br, distance));
    // Strictly more points are needed to win, so a tie keeps the earlier corner.
    if (test.size() > good_points.size()) good_points = std::move(test);
  }
  return good_points;
}

}  // namespace karvo::gensensors
