// Surface meshing: one analysis surface of the run, from its surface record (outer ring and
// hole rings as 3-D corners in integer micrometres, the sensor definition under `grid`) and
// the run context's preferences, to its sensor points on the surface's own plane. The
// surface is projected into the plane frame of its outer ring, becomes an integer polygon
// with holes, an area and an inward offset polygon, and one grid generator (regular, density
// or EN 12464-1; for rectangles or any polygon) lays the points in integer micrometres of that
// frame, with the grid steps and counts and, in BREEAM runs, one border flag per point. The
// sensor files are written from these fields by the sensor worker; nothing here writes files.
#pragma once

#include <Eigen/Dense>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "karvo/core/pyvalue.hpp"
#include "karvo/gensensors/planepoints.hpp"
#include "karvo/gensensors/probegrids.hpp"
#include "karvo/gensensors/ringlocator.hpp"
#include "karvo/gensensors/sensordef.hpp"
#include "karvo/utils/ctx.hpp"
#include "karvo/utils/planebox.hpp"

namespace karvo::gensensors {

// Tolerance of the rectangle test.
inline constexpr double EPSILON = 0.001;
// Square metres: at or below the first a surface gets one sensor, at or below the second none.
inline constexpr double ONE_AREA = 0.1;
inline constexpr double SMALL_AREA = 0.01;
// Below this area, m², "surface too small" says that the corners are read in micrometres.
inline constexpr double MICROMETRE_HINT_AREA = 1e-6;

// The border distance of an inward offset in whole micrometres: `threshold` metres truncated,
// then 50 less above 10000 or 10 less above 1000.
std::int64_t offset_distance(double threshold);

class Surface {
 public:
  // Builds the surface from its record: preferences, sensor definition (none in the
  // illuminance-picture run), plane projection, polygon, area and, for a regular or density
  // definition, the inward offset by the definition's edge. Errors reach the caller.
  Surface(utils::Ctx& ctx, Json& surface_dic);

  // One run-log line: the surface's name with ":" appended, then the words.
  template <class... Words>
  void info(const Words&... words) {
    ctx.info(name + ":", words...);
  }
  // The run's preference `key`, or `default_value` when it has none.
  Json pref(const std::string& key, const Json& default_value) const { return ctx.pref(key, default_value); }

  // 0 without points, else the number of points.
  std::int64_t nb_sensors() const;

  void project_surface();
  void make_continual_density();
  void make_density();
  void make_polygon();
  void compute_area();
  // Shrinks `poly` and the plane bounding rectangle by `threshold` metres (the definition's
  // edge when not given) into the offset fields. An empty result marks the surface small and
  // is logged only when `check_small_area` is true.
  void make_offset_polygon(std::optional<double> threshold = std::nullopt, bool check_small_area = true);

  // The point lies in the inward offset polygon (as the last offset left it) / in the surface
  // polygon: inside or on an outer ring, and not strictly inside any hole ring.
  bool inside(const IntPoint& point) const;
  bool inside_main(const IntPoint& point) const;

  bool _test_is_rectangle() const;
  // The rectangle test, computed on first use and kept.
  bool is_rectangle();

  // Sensor points: the generator chosen by the definition and the shape, then at most one of
  // two or three points, and none on a surface marked small.
  void make_sensors_on_grid();
  void generate_mesh();
  void gen_mesh_std();
  void gen_mesh_norm();
  void gen_mesh_grid();
  void generate_mesh_one();

  void gen_mesh_rectangle_std();
  IntPoints _square_std_grid(const Rectangle& rectangle);
  void gen_mesh_rectangle_regular();
  // `distance` in micrometres, the definition's gap when not given.
  IntPoints _square_regular_grid(const Rectangle& rectangle, std::optional<double> distance = std::nullopt,
                                 bool force_center = false, bool waste = false);
  void gen_mesh_rectangle_norm();
  void filter_50cm_border();
  void gen_mesh_polygon_norm();
  void gen_mesh_polygon_std();
  void gen_mesh_polygon_regular();

  // The rings of the surface polygon and of the inward offset polygon, split by orientation.
  const Rings& main_outer() const { return main_outer_; }
  const Rings& main_holes() const { return main_holes_; }
  const Rings& offset_outer() const { return offset_outer_; }
  const Rings& offset_holes() const { return offset_holes_; }

  // Fields, in the order the constructor sets them.
  utils::Ctx& ctx;
  std::string tmp;
  Json calcul;
  Json& su_3d_i;
  std::string name;
  double limit_one_area = ONE_AREA;
  double limit_small_area = SMALL_AREA;
  bool small_area = false;
  bool one_area = false;
  double plane_offset = 0.001;  // metres
  bool adaptive_plane_offset = true;
  std::optional<SensorDefinition> sensor_def;
  bool center_grid = true;
  double delta_z = 0.0;  // micrometres: largest distance of an outer corner from the plane
  std::optional<utils::Planebox> b3d;
  RealPoints outer_2d;  // plane frame, micrometres
  std::vector<RealPoints> holes_2d;
  Ring outer_2d_int;        // closed, counter-clockwise
  Rings holes_2d_int;       // closed, counter-clockwise too
  Rings poly;               // outer minus holes, closed rings in Clipper's order
  double outer_area = 0.0;  // square metres
  double area = 0.0;
  Rings offset_poly;
  std::optional<IntPoints> offset_points;
  double offset_area = 0.0;
  std::optional<IntPoints> offset_bounding_box;
  std::string file_name;
  std::string sensors_fn;
  std::vector<std::int64_t> resolution;
  std::optional<bool> _is_rectangle_cache;
  double horiz_dist = 0.0;  // micrometres once a grid is laid
  double vert_dist = 0.0;
  std::int64_t horiz_nb = 0;
  std::int64_t vert_nb = 0;
  double density = 0.0;  // sensors per square metre
  std::int64_t cont_resolution = 0;
  std::optional<IntPoints> points_int;    // plane frame, micrometres
  std::optional<Eigen::MatrixXd> points;  // model space, metres
  std::optional<std::vector<int>> sensors_breeam_50;
  Eigen::Vector3d normal = Eigen::Vector3d::Zero();
  std::optional<Eigen::MatrixXd> box_3d_m;
  std::optional<Eigen::VectorXd> size_m;

 private:
  // A polygon generator for a surface that is not a rectangle, one centred sensor for a
  // one-sensor rectangle, else the rectangle generator.
  void mesh_by_shape(void (Surface::*rectangle)(), void (Surface::*polygon)());
  // The EN 12464-1 step in metres for sides `w` and `h`, logged; below 1 cm the surface is
  // left without points, marked small, and there is no step.
  std::optional<double> norm_grid_step(double w, double h);
  const SensorDefinition& definition() const;
  const IntPoints& require_offset_points() const;
  const IntPoints& require_offset_box() const;
  void store_layout(const GridLayout& layout);
  // The lattices of `_square_std_grid` and `_square_regular_grid`, their layout stored.
  Lattice std_lattice(const Rectangle& rectangle);
  Lattice regular_lattice(const Rectangle& rectangle, std::optional<double> distance = std::nullopt,
                          bool force_center = false, bool waste = false);
  // Single-point exits of the polygon generators.
  void set_one_point(const IntPoint& point);
  bool one_point_if_inside(const RealPoint& candidate);
  bool one_point_before_grid(const IntPoints& box);
  bool one_point_from_grid(const IntPoints& grid);
  void no_one_point();
  // The lattice points inside the offset polygon, in lattice order.
  IntPoints inside_points(const Lattice& lattice) const;
  // The inside points of the regular grid laid from each corner of `box` in turn, the first
  // of the largest kept.
  IntPoints best_corner_order(const IntPoints& box, std::optional<double> distance);

  Rings main_outer_;
  Rings main_holes_;
  Rings offset_outer_;
  Rings offset_holes_;
  RegionLocator main_region_;
  RegionLocator offset_region_;
};

}  // namespace karvo::gensensors
