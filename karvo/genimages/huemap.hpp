// False-colour textures: `Huemap(ctx, report).create_image()` turns one surface's result into
// the texture that the host applies to it, in `ctx.tmp`/textures (the caller's folder), and
// records its bare name as `texture` in `report.value`.
//
// - Illuminance pictures (`ILL`): the surface's HDR picture (`report.value["report"]`) is scaled
//   by `pcomb`, coloured with the palette (`grey_hdr_to_fc`) and converted by `ra_gif` into a
//   GIF texture, which stands only when it is a whole GIF (`gif_fault`).
// - Every other calculation: the sensor list stored beside the surface's report text
//   (`Probeset::load_by_name`) gives a single-colour 16 x 16 texture (one sensor, or values
//   equal within 0.001 + 0.001 |max|), or a picture of its values: interpolated over a grid of
//   the surface's bounding rectangle (radial basis up to `rbf_max_sensors` sensors, falling
//   back to linear with nearest borders, then to nearest values) or painted as the sensors'
//   Voronoi cells; grey levels of
//   the project's interval, smoothed, coloured with `pil_palette`, antialiased and saved
//   (PNG unless the preference `image_format` names another format).
//
// Skipped without an error (no texture): no stored sensor list, no sensors, a bounding
// rectangle with a side of 0 or less, interpolation given up; the log lines say why. Every other
// error reaches the caller, with the report's lines logged so far and no `texture`.
#pragma once

#include <Eigen/Dense>
#include <istream>
#include <optional>
#include <string>
#include <utility>

#include "karvo/core/clipadapter.hpp"
#include "karvo/genimages/greyraster.hpp"
#include "karvo/genimages/probeset.hpp"
#include "karvo/utils/ctx.hpp"
#include "karvo/utils/fanout.hpp"
#include "karvo/utils/planebox.hpp"

namespace karvo::genimages {

// Default of the preference `max_texture_length`: the longest texture side in pixels.
inline constexpr int DEF_TEXTURE_SIZE = 2048;

// Default of the preference `rbf_max_sensors`: above this sensor count the radial basis is not
// tried and the linear step makes the texture.
inline constexpr int DEF_RBF_MAX_SENSORS = 4000;

// The intersection of the closed polygon `snake` with `clip_box` (even-odd filling, Clipper's
// solution unchanged, rings without closing point); empty when they do not meet. ClipperError
// for a polygon that Clipper refuses (fewer than three distinct points, all on one line).
core::Rings clip(const core::Ring& snake, const core::Ring& clip_box);

// Whether `format` names a picture format of the textures: png, jpg, jpeg, gif, bmp, tif, tiff
// or webp, compared without case.
bool is_texture_format(const core::Json& format);

// Why the GIF read from `in` is no whole picture ("it is empty", "it ends before its trailer",
// ...), empty when it is one: the header, the logical screen and its colour table, then blocks
// through to the trailer, among them at least one image (its descriptor of a size above 0, its
// colour table, its LZW code size and data sub-blocks) and extensions (their sub-blocks). Reads
// the blocks one after another, skipping their contents, so that any size is checked in little
// memory; the picture is not decoded.
std::string gif_fault(std::istream& in);

// The surface whose texture a file of this bare name could be: the name's stem when its
// extension is a texture format (is_texture_format, any case), else nothing.
std::optional<std::string> texture_surface(const std::string& file_name);

// (width, height) in pixels, or (columns, rows) of the interpolation grid.
using SizePair = std::pair<std::int64_t, std::int64_t>;

class Huemap {
 public:
  // Reads the settings. KeyError for a report value without `surface_name`, a context without
  // `palette` or `env_raybin`; outside ILL runs KarvoException for a preference `image_format`
  // that is no picture format Magick++ writes (png, jpg, jpeg, gif, bmp, tif, tiff, webp,
  // compared without case).
  Huemap(const utils::Ctx& ctx, utils::Report& report);

  // The chosen road; returns `report`.
  utils::Report& create_image();

  template <class... Words>
  void info(const Words&... words) {
    report.info(words...);
  }

  // Sensor road.
  void _create_falsecolor_image_files_from_sensors();
  bool _load_sensors();
  void make_image_file(const RgbPicture& image);
  void _create_mono_color_image_file(double value);

  // Texture size and pixel grid: `target_size` is (pixels along the y side, along the x side),
  // `image_resolution` (points along x, along y) = (rows, columns) of the grid.
  bool _gen_pixel_coordinates_2D();
  void make_target_texture_size();
  void make_image_resolution_for_interpolation();
  void make_sensor_points_2d();
  // Points (n rows of 1 to 3 coordinates) into the plane frame of `box3d`, a missing
  // coordinate taken as 1. KarvoException "Wrong number of dimensions" for other column counts.
  Eigen::MatrixXd _transform_sensors(const Eigen::MatrixXd& sensor_points) const;

  // Interpolation onto the grid, with its fall-backs and their log lines.
  void _calculate_pixel_values_2D_interpolation();
  void _detailed_error_message();  // inside a handler only
  Eigen::VectorXd _rbf_interpolation(const Eigen::MatrixX2d& coordinates, const Eigen::VectorXd& values,
                                     const Eigen::VectorXd& pixels_x, const Eigen::VectorXd& pixels_y) const;
  // "linear" (fill outside the hull: 2 x max_value unless given) or "nearest".
  Eigen::VectorXd _grid_data_interpolation(const Eigen::MatrixX2d& coordinates, const Eigen::VectorXd& values,
                                           const Eigen::VectorXd& pixels_x, const Eigen::VectorXd& pixels_y,
                                           const std::string& base_interpolation,
                                           std::optional<double> fill = std::nullopt) const;

  // Grey pictures and the texture file.
  GreyPicture _create_falsecolor_voronoi_image();
  GreyPicture _create_falsecolor_interpolated_image() const;
  void _create_falsecolor_image_file();

  // Picture road.
  void _create_falsecolor_image_files_from_hdr();
  void _ra_gif(const std::string& img_hdr, const std::string& img_gif);

  // Fields, in the order construction sets them.
  const utils::Ctx& ctx;
  utils::Report& report;
  std::string name;
  core::Json palette;
  std::string algorithm;
  std::optional<Probeset> sensors;
  std::optional<Eigen::VectorXd> pixel_values;  // grid point (i, j) at i * cy + j
  std::string raybin;
  std::optional<Eigen::MatrixX2d> pixel_matrix;  // row i * cy + j: x, y of grid point (i, j)
  double max_value = 0.0;
  std::optional<Eigen::MatrixXd> surface_corner_points;
  std::optional<utils::Planebox> box3d;
  std::optional<SizePair> image_resolution;
  std::optional<Eigen::MatrixX2d> sensor_points_2d;
  std::optional<SizePair> target_size;
  std::optional<SizePair> target_size_dbl;
  double bnd_x = 0.0;
  double bnd_y = 0.0;
  bool voronoi = false;
  std::string texture_name;
  Eigen::Vector2d start = Eigen::Vector2d::Zero();
};

}  // namespace karvo::genimages
