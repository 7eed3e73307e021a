#include "karvo/genimages/huemap.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/process.hpp"
#include "karvo/core/qhulldriver.hpp"
#include "karvo/genimages/legend.hpp"
#include "karvo/genimages/scatterfit.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/misckit.hpp"
#include "karvo/utils/radiance_message.hpp"

namespace fs = std::filesystem;

namespace karvo::genimages {

using core::Json;
using plugin::KarvoException;

namespace {

const Json& item(const Json& record, const std::string& key) {
  if (!record.is_object() || !record.contains(key)) throw core::KeyError(key);
  return record[key];
}

// (maxi, mini) of the project's value interval.
std::pair<double, double> interval_bounds(const utils::Ctx& ctx) {
  const Json& interval = item(ctx.at("project"), "interval");
  const double maxi = core::to_float(item(interval, "maxi"));
  const double mini = core::to_float(item(interval, "mini"));
  return {maxi, mini};
}

// `smoothing` unpacked as (mode, blur, median).
std::array<double, 3> smoothing_sizes(const utils::Ctx& ctx) {
  const Json& smoothing = ctx.at("smoothing");
  if (!smoothing.is_array()) throw core::TypeError("cannot unpack non-iterable " + core::type_name(smoothing) + " object");
  if (smoothing.size() < 3)
    throw core::ValueError("not enough values to unpack (expected 3, got " + std::to_string(smoothing.size()) + ")");
  if (smoothing.size() > 3) throw core::ValueError("too many values to unpack (expected 3)");
  std::array<double, 3> sizes{};
  for (std::size_t k = 0; k < 3; ++k) {
    if (!smoothing[k].is_number())
      throw core::TypeError("'>' not supported between instances of '" + core::type_name(smoothing[k]) + "' and 'int'");
    sizes[k] = smoothing[k].get<double>();
  }
  return sizes;
}

// A count of pixels or grid points: the ceiling of a non-negative real.
std::int64_t ceiling(double value) {
  const double c = std::ceil(value);
  if (!(c >= 0 && c < 9.0e15)) throw core::ValueError("cannot make a picture size of " + core::float_repr(value));
  return static_cast<std::int64_t>(c);
}

std::int64_t pixel_of(double value) {
  const double r = core::round_half_even(value);
  if (!(std::abs(r) < 9.0e15)) throw core::ValueError("cannot place a Voronoi vertex at " + core::float_repr(value));
  return static_cast<std::int64_t>(r);
}

const std::set<std::string>& texture_formats() {
  static const std::set<std::string> formats = {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp"};
  return formats;
}

std::string texture_extension(const utils::Ctx& ctx) {
  if (ctx.calcul() == plugin::ILL) return "gif";
  const Json format = ctx.pref("image_format", "png");
  if (!is_texture_format(format))
    throw KarvoException("The preference image_format " + core::repr(format) +
                         " is no picture format for textures; use png, jpg, jpeg, gif, bmp, tif, tiff or webp.");
  return format.get<std::string>();
}

// The child's error output in the log, after its command line.
void log_error_output(Huemap& map, const core::Command& command, const std::string& error_output) {
  if (error_output.empty()) return;
  map.info("command: " + core::command_line(command));
  map.info("error: " + utils::program_text(error_output));
}

// The GIF's blocks read in turn, their contents skipped.
class GifBlocks {
 public:
  explicit GifBlocks(std::istream& in) : in_(in) {}

  // The next `count` bytes into `to`; false when the file ends first.
  bool read(unsigned char* to, std::streamsize count) {
    in_.read(reinterpret_cast<char*>(to), count);
    return in_.gcount() == count;
  }
  bool skip(std::streamsize count) {
    in_.ignore(count);
    return in_.gcount() == count;
  }
  // Data sub-blocks up to their terminator; how many bytes of data, nothing when the file ends first.
  std::optional<std::size_t> sub_blocks() {
    std::size_t data = 0;
    for (unsigned char size = 0;;) {
      if (!read(&size, 1)) return std::nullopt;
      if (size == 0) return data;
      if (!skip(size)) return std::nullopt;
      data += size;
    }
  }
  // The colour table that the packed field `flags` announces.
  bool colour_table(unsigned char flags) { return (flags & 0x80) == 0 || skip(3 << ((flags & 0x07) + 1)); }

 private:
  std::istream& in_;
};

unsigned little_endian(const unsigned char* bytes) { return bytes[0] | (bytes[1] << 8); }

std::string written_gif_fault(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return in ? gif_fault(in) : "it cannot be read";
}

}  // namespace

std::string gif_fault(std::istream& in) {
  GifBlocks blocks(in);
  unsigned char bytes[9];
  if (!blocks.read(bytes, 6)) return in.gcount() == 0 ? "it is empty" : "it ends in its header";
  const std::string_view signature(reinterpret_cast<const char*>(bytes), 6);
  if (signature != "GIF87a" && signature != "GIF89a") return "it does not begin with a GIF header";
  if (!blocks.read(bytes, 7)) return "it ends in its logical screen descriptor";
  if (!blocks.colour_table(bytes[4])) return "it ends in its global colour table";
  int images = 0;
  for (unsigned char introducer = 0;;) {
    if (!blocks.read(&introducer, 1)) return "it ends before its trailer";
    if (introducer == 0x3B) return images > 0 ? "" : "it holds no image";
    if (introducer == 0x21) {
      if (!blocks.read(bytes, 1) || !blocks.sub_blocks()) return "it ends in an extension block";
      continue;
    }
    if (introducer != 0x2C) return "it holds the byte " + std::to_string(introducer) + " where a block should begin";
    ++images;
    const std::string image = "its image " + std::to_string(images);
    if (!blocks.read(bytes, 9)) return image + " ends in its descriptor";
    if (little_endian(bytes + 4) == 0 || little_endian(bytes + 6) == 0) return image + " has no pixels";
    if (!blocks.colour_table(bytes[8])) return image + " ends in its colour table";
    if (!blocks.read(bytes, 1)) return image + " ends before its data";
    if (bytes[0] < 1 || bytes[0] > 11) return image + " has the LZW code size " + std::to_string(bytes[0]);
    const std::optional<std::size_t> data = blocks.sub_blocks();
    if (!data) return image + " ends in its data";
    if (*data == 0) return image + " has no data";
  }
}

bool is_texture_format(const Json& format) {
  if (!format.is_string()) return false;
  std::string lower = format.get<std::string>();
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return texture_formats().contains(lower);
}

std::optional<std::string> texture_surface(const std::string& file_name) {
  const fs::path file(file_name);
  const std::string extension = file.extension().string();
  if (extension.size() < 2 || !is_texture_format(Json(extension.substr(1)))) return std::nullopt;
  return file.stem().string();
}

core::Rings clip(const core::Ring& snake, const core::Ring& clip_box) {
  return core::intersection_even_odd(snake, {clip_box});
}

Huemap::Huemap(const utils::Ctx& ctx, utils::Report& report)
    : ctx(ctx),
      report(report),
      name(core::str(item(report.value, "surface_name"))),
      palette(ctx.at("palette")),
      algorithm(core::str(ctx.pref("algorithm", "rbf"))),
      raybin(ctx.raybin()) {
  voronoi = algorithm == "voronoi";
  texture_name = name + "." + texture_extension(ctx);
}

utils::Report& Huemap::create_image() {
  if (ctx.calcul() == plugin::ILL)
    _create_falsecolor_image_files_from_hdr();
  else
    _create_falsecolor_image_files_from_sensors();
  return report;
}

// ---- Sensor road

void Huemap::_create_falsecolor_image_files_from_sensors() {
  if (!_load_sensors()) return;
  if (!_gen_pixel_coordinates_2D()) return;
  if (sensors->sensors_nb() == 1) {
    info(name + " : only one sensor,", "single color texture generated");
    _create_mono_color_image_file(sensors->all_values()[0]);
    return;
  }
  const double lo = sensors->min_value();
  const double hi = sensors->max_value();
  if (std::abs(lo - hi) <= 0.001 + 0.001 * std::abs(hi)) {
    info(name + " : all sensors have same value,", "single color texture generated");
    _create_mono_color_image_file(lo);
    return;
  }
  if (!voronoi) {
    _calculate_pixel_values_2D_interpolation();
    if (!pixel_values) return;
  }
  _create_falsecolor_image_file();
}

bool Huemap::_load_sensors() {
  const std::string report_file = (fs::path(ctx.tmp()) / core::str(item(report.value, "report"))).string();
  sensors = Probeset::load_by_name(report_file);
  if (!sensors) return false;
  if (sensors->sensors_nb() == 0) {
    info(name + " : Warning: zero sensor, skip surface");
    return false;
  }
  return true;
}

void Huemap::make_image_file(const RgbPicture& image) {
  const std::string dest = (fs::path(ctx.tmp()) / "textures" / texture_name).string();
  save_picture(image, dest);
  report.value["texture"] = texture_name;
  info(name + " : texture done");
}

void Huemap::_create_mono_color_image_file(double value) {
  const auto [max_s, min_s] = interval_bounds(ctx);
  const std::uint8_t gray_value = round_level(value, min_s, grey_factor(max_s, min_s));
  const GreyPicture im(16, 16, gray_value);
  make_image_file(with_palette(im, ctx.at("pil_palette")));
}

// ---- Texture size and pixel grid

bool Huemap::_gen_pixel_coordinates_2D() {
  bnd_x = sensors->bound_x;
  bnd_y = sensors->bound_y;
  if (bnd_x <= 0 || bnd_y <= 0) return false;
  if (!sensors->bound_rect_0 || !sensors->vect_x || !sensors->vect_y) return false;
  start = *sensors->bound_rect_0;
  make_target_texture_size();
  if (voronoi) {
    image_resolution.reset();
    pixel_matrix.reset();
    return true;
  }
  make_image_resolution_for_interpolation();
  const auto [cx, cy] = *image_resolution;
  const Eigen::Vector2d sx = *sensors->vect_x / static_cast<double>(cx);
  const Eigen::Vector2d sy = *sensors->vect_y / static_cast<double>(cy);
  Eigen::MatrixX2d grid(cx * cy, 2);
  for (std::int64_t i = 0; i < cx; ++i) {
    const Eigen::Vector2d row = start + (static_cast<double>(i) + 0.5) * sx;
    for (std::int64_t j = 0; j < cy; ++j)
      grid.row(i * cy + j) = (row + (static_cast<double>(j) + 0.5) * sy).transpose();
  }
  pixel_matrix = std::move(grid);
  return true;
}

void Huemap::make_target_texture_size() {
  const double p = core::to_float(ctx.at("px_meter"));
  double limit = core::to_float(ctx.pref("max_texture_length", DEF_TEXTURE_SIZE));
  double x = static_cast<double>(ceiling(bnd_x * p));
  double y = static_cast<double>(ceiling(bnd_y * p));
  bool forced = false;
  if (std::max(x, y) < 32) {
    limit = 32;
    forced = true;
  }
  if (forced || x > limit || y > limit) {
    if (x > y) {
      x = limit;
      y = std::min(static_cast<double>(ceiling(bnd_y * limit / bnd_x)), limit);
    } else {
      y = limit;
      x = std::min(static_cast<double>(ceiling(bnd_x * limit / bnd_y)), limit);
    }
  }
  if (x == 1 || y == 1) {
    x *= 2;
    y *= 2;
  }
  target_size = SizePair{ceiling(y), ceiling(x)};
  target_size_dbl = SizePair{2 * target_size->first, 2 * target_size->second};
}

void Huemap::make_image_resolution_for_interpolation() {
  const double ratio = core::to_float(ctx.pref("interpolation_ratio", 5));
  double cap = core::to_float(ctx.pref("interpolations_max", 20000));
  const auto n = static_cast<double>(sensors->sensors_nb());
  if (5 * n > cap) cap = 5 * n;
  const double linear_density = (std::sqrt(n) * ratio) / std::sqrt(bnd_x * bnd_y);
  std::int64_t cx = ceiling(bnd_x * linear_density);
  std::int64_t cy = ceiling(bnd_y * linear_density);
  const double points = static_cast<double>(cx) * static_cast<double>(cy);
  if (points > cap && cx > 20 && cy > 20) {
    const double dec = std::sqrt(cap / points);
    const std::int64_t dx = ceiling(static_cast<double>(cx) * dec);
    const std::int64_t dy = ceiling(static_cast<double>(cy) * dec);
    if (dx > 20 && dy > 20) {
      cx = dx;
      cy = dy;
    }
  }
  image_resolution = SizePair{cx, cy};
}

void Huemap::make_sensor_points_2d() {
  surface_corner_points = sensors->corner_points.cast<double>();
  if (!box3d) box3d.emplace(*surface_corner_points);
  sensor_points_2d = _transform_sensors(sensors->all_coords()).leftCols(2);
}

Eigen::MatrixXd Huemap::_transform_sensors(const Eigen::MatrixXd& sensor_points) const {
  try {
    return box3d->on_plane_xoy_3d(sensor_points);
  } catch (const core::ValueError&) {
    throw KarvoException("Wrong number of dimensions");
  }
}

// ---- Interpolation

void Huemap::_calculate_pixel_values_2D_interpolation() {
  make_sensor_points_2d();
  const Eigen::VectorXd values = sensors->all_values();
  max_value = sensors->max_value();
  const Eigen::VectorXd pixel_points_x = pixel_matrix->col(0);
  const Eigen::VectorXd pixel_points_y = pixel_matrix->col(1);
  const Eigen::MatrixX2d& points = *sensor_points_2d;

  if (algorithm == "rbf") {
    try {
      // Beyond the sensor limit the dense system costs n^2 memory and n^3 time: refused before
      // it is built.
      const Json max_sensors = ctx.pref("rbf_max_sensors", DEF_RBF_MAX_SENSORS);
      if (static_cast<double>(points.rows()) > core::to_float(max_sensors))
        throw MemoryError("the radial basis of " + std::to_string(points.rows()) +
                          " sensors is beyond the preference rbf_max_sensors (" + core::str(max_sensors) + ")");
      // The values and the values mirrored at their maximum, through one factorisation.
      const double lo = values.minCoeff();
      Eigen::MatrixXd sets(values.size(), 2);
      sets.col(0) = values.array() - lo;
      const double max_low = sets.col(0).maxCoeff();
      sets.col(1) = (-1.0 * sets.col(0).array()) + max_low;
      const Eigen::MatrixXd both = rbf_interpolation(points, sets, pixel_points_x, pixel_points_y);
      const Eigen::ArrayXd a = both.col(0).array();
      const Eigen::ArrayXd b = (both.col(1).array() - max_low) * -1.0;
      pixel_values = (((a + b) * 0.5) + lo).matrix();
      return;
    } catch (const std::exception&) {
      _detailed_error_message();
      info(name + " : RBF not possible, switching", "to linear_nn algorithm");
      algorithm = "linear_nn";
    }
  }

  try {
    // Outside the hull the nearest value always holds, whatever the threshold and the sign of
    // the largest value: the linear pass marks those places with NaN.
    const Eigen::VectorXd linear = _grid_data_interpolation(points, values, pixel_points_x, pixel_points_y, "linear",
                                                            std::numeric_limits<double>::quiet_NaN());
    const Eigen::VectorXd nearest = _grid_data_interpolation(points, values, pixel_points_x, pixel_points_y, "nearest");
    const double linear_th = core::to_float(ctx.pref("linear_threshold", 1.0));
    const double limit = max_value * linear_th;
    Eigen::VectorXd result(linear.size());
    for (Eigen::Index k = 0; k < linear.size(); ++k)
      result[k] = (std::isnan(linear[k]) || linear[k] > limit) ? nearest[k] : linear[k];
    pixel_values = std::move(result);
    return;
  } catch (const std::exception&) {
    info(name + " : ignoring some linear", "interpolation error");
    pixel_values.reset();
  }

  info(name + " : trying nearest value algorithm");
  try {
    pixel_values = _grid_data_interpolation(points, values, pixel_points_x, pixel_points_y, "nearest");
  } catch (const std::exception&) {
    _detailed_error_message();
    info(name + " : finally ignoring the error,", "skipping surface");
    pixel_values.reset();
  }
}

void Huemap::_detailed_error_message() {
  info(name + " : Error in image generation");
  report.info_trace(std::current_exception());
}

Eigen::VectorXd Huemap::_rbf_interpolation(const Eigen::MatrixX2d& coordinates, const Eigen::VectorXd& values,
                                           const Eigen::VectorXd& pixels_x, const Eigen::VectorXd& pixels_y) const {
  return rbf_interpolation(coordinates, values, pixels_x, pixels_y).col(0);
}

Eigen::VectorXd Huemap::_grid_data_interpolation(const Eigen::MatrixX2d& coordinates, const Eigen::VectorXd& values,
                                                 const Eigen::VectorXd& pixels_x, const Eigen::VectorXd& pixels_y,
                                                 const std::string& base_interpolation,
                                                 std::optional<double> fill) const {
  if (base_interpolation == "linear")
    return linear_interpolation(coordinates, values, pixels_x, pixels_y, fill.value_or(2 * max_value));
  if (base_interpolation == "nearest") return nearest_interpolation(coordinates, values, pixels_x, pixels_y);
  throw core::ValueError("Unknown interpolation method " + core::text_repr(base_interpolation));
}

// ---- Grey pictures and the texture file

GreyPicture Huemap::_create_falsecolor_voronoi_image() {
  make_sensor_points_2d();
  // The rectangle from `start` along vect_x and vect_y (vect_y points along -y in a flipped
  // frame); pixel rows run along vect_x, columns along vect_y.
  const Eigen::Vector2d vx = *sensors->vect_x;
  const Eigen::Vector2d vy = *sensors->vect_y;
  const double bx0 = std::min(start[0], start[0] + vx[0] + vy[0]);
  const double by0 = std::min(start[1], start[1] + vx[1] + vy[1]);
  const double bx1 = bx0 + bnd_x;
  const double by1 = by0 + bnd_y;
  const double large = ((bnd_y + bnd_x) + 2) * 2;
  std::vector<core::Point2> all_points = {
      {bx0 - large, by0 - large}, {bx0 - large, by1 + large}, {bx1 + large, by1 + large}, {bx1 + large, by0 - large}};
  for (Eigen::Index k = 0; k < sensor_points_2d->rows(); ++k)
    all_points.push_back({(*sensor_points_2d)(k, 0), (*sensor_points_2d)(k, 1)});
  const core::VoronoiDiagram vor = core::voronoi_diagram(all_points);

  const auto [max_s, min_s] = interval_bounds(ctx);
  const double reduc = grey_factor(max_s, min_s);
  const auto [xs, ys] = *target_size;

  // Fractions along the two sides: (x - x0) / bnd_x and (y - y0) / bnd_y in an upright frame.
  std::vector<core::IntPoint> int_vertices;
  int_vertices.reserve(vor.vertices.size());
  for (const auto& v : vor.vertices) {
    const double along_y = (v[1] - start[1]) / vy[1];
    const double along_x = (v[0] - start[0]) / vx[0];
    int_vertices.push_back(
        {pixel_of(along_y * static_cast<double>(xs) + 0.5), pixel_of(along_x * static_cast<double>(ys) + 0.5)});
  }
  const core::Ring clip_box = {{0, 0}, {xs - 1, 0}, {xs - 1, ys - 1}, {0, ys - 1}, {0, 0}};

  std::vector<core::Ring> regions;
  regions.reserve(all_points.size() - 4);
  for (std::size_t k = 4; k < all_points.size(); ++k) {
    core::Ring polygon;
    for (int v : vor.regions[k]) {
      const core::IntPoint& p = int_vertices[static_cast<std::size_t>(v)];
      if (std::find(polygon.begin(), polygon.end(), p) == polygon.end()) polygon.push_back(p);
    }
    const bool inside = std::all_of(polygon.begin(), polygon.end(), [&](const core::IntPoint& p) {
      return p[0] >= 0 && p[0] <= xs - 1 && p[1] >= 0 && p[1] <= ys - 1;
    });
    if (!inside) {
      core::Rings result;
      try {
        result = clip(polygon, clip_box);
      } catch (const core::ClipperError&) {
        result.clear();
      }
      polygon = result.empty() ? core::Ring{} : result.front();
    }
    regions.push_back(std::move(polygon));
  }

  const Eigen::VectorXd values = sensors->all_values();
  GreyPicture im(static_cast<std::size_t>(xs), static_cast<std::size_t>(ys), 0);
  const std::size_t pairs = std::min(regions.size(), static_cast<std::size_t>(values.size()));
  for (std::size_t k = 0; k < pairs; ++k) {
    const std::uint8_t g = round_level(values[static_cast<Eigen::Index>(k)], min_s, reduc);
    if (regions[k].size() < 2) continue;
    fill_polygon(im, regions[k], g);
  }

  const auto [mode, blur, median] = smoothing_sizes(ctx);
  if (median > 1) im = median_filter(im, median);
  if (blur > 1) im = gaussian_blur(im, blur);
  if (mode > 1) im = median_filter(im, mode);
  return im;
}

GreyPicture Huemap::_create_falsecolor_interpolated_image() const {
  const auto [cx, cy] = *image_resolution;
  const auto [maxi, mini] = interval_bounds(ctx);
  const double reduc = grey_factor(maxi, mini);
  GreyPicture grey(static_cast<std::size_t>(cy), static_cast<std::size_t>(cx));
  const Eigen::VectorXd& values = *pixel_values;
  if (values.size() != cx * cy)
    throw core::ValueError("cannot lay " + std::to_string(values.size()) + " values out as " + std::to_string(cx) +
                           " x " + std::to_string(cy));
  for (Eigen::Index k = 0; k < values.size(); ++k)
    grey.pixels[static_cast<std::size_t>(k)] = floor_level(values[k], mini, reduc);

  const Json method = ctx.pref("upscale_method", "BILINEAR");
  const Resample resample = method == "BILINEAR" ? Resample::bilinear : Resample::nearest;
  GreyPicture im = resize(grey, static_cast<std::size_t>(target_size->first),
                          static_cast<std::size_t>(target_size->second), resample);

  const auto [mode, blur, median] = smoothing_sizes(ctx);
  if (median > 1) {
    double demi = std::max(3.0, std::trunc(median / 2));
    if (std::fmod(demi, 2.0) == 0.0) demi += 1;
    im = median_filter(im, demi);
  }
  if (mode > 1) im = mode_filter(im, mode);
  if (blur > 1) im = gaussian_blur(im, blur);
  if (median > 1) im = median_filter(im, median);
  return im;
}

void Huemap::_create_falsecolor_image_file() {
  const GreyPicture grey = voronoi ? _create_falsecolor_voronoi_image() : _create_falsecolor_interpolated_image();
  RgbPicture rgb = with_palette(grey, ctx.at("pil_palette"));
  if (core::truthy(ctx.pref("texture_antialias", true))) {
    rgb = resize(rgb, static_cast<std::size_t>(target_size_dbl->first),
                 static_cast<std::size_t>(target_size_dbl->second), Resample::nearest);
    rgb = resize(rgb, static_cast<std::size_t>(target_size->first), static_cast<std::size_t>(target_size->second),
                 Resample::bilinear);
  }
  make_image_file(rgb);
}

// ---- Picture road

void Huemap::_create_falsecolor_image_files_from_hdr() {
  const fs::path tmp(ctx.short_tmp());
  const std::string report_file = (tmp / core::str(item(report.value, "report"))).string();
  const std::string pat_pic = (tmp / (name + ".pic")).string();
  const std::string fc_hdr = (tmp / (name + ".hdr")).string();

  const core::Command scale{(fs::path(raybin) / "pcomb").string(), {"-e", "lo=li(1)*179/100", "-o", report_file}};
  core::ChildOutput scaled_picture(pat_pic, core::FileRole::working);
  core::RunOptions options;
  options.env = utils::process_environment(ctx);
  options.output = core::OutputFile{scaled_picture.path()};
  const core::RunResult scaled = core::run(scale, options);
  log_error_output(*this, scale, scaled.err.empty() ? std::string() : scaled.err[0]);
  // A failed scaling leaves a picture without pixels that every later step would refuse.
  if (!scaled.ok()) throw KarvoException("Error in: " + core::command_line(scale));
  scaled_picture.commit();

  const Json& pl = item(palette, "palette");
  if (!pl.is_array() || pl.empty()) throw core::ValueError("max() arg is an empty sequence");
  double maxi = -std::numeric_limits<double>::infinity();
  double mini = std::numeric_limits<double>::infinity();
  for (const Json& entry : pl) {
    const double v = core::to_float(item(entry, "value"));
    maxi = std::max(maxi, v);
    mini = std::min(mini, v);
  }
  FalseColourOptions colouring;
  colouring.min_value = mini;
  colouring.palette = pl;
  colouring.output_image = fc_hdr;
  colouring.tmp_dir = tmp.string();
  colouring.radiance_path = raybin;
  grey_hdr_to_fc(pat_pic, maxi, colouring);

  const std::string img_gif = (tmp / "textures" / texture_name).string();
  _ra_gif(fc_hdr, img_gif);
  report.value["texture"] = texture_name;
  info(name + " : texture done");
}

void Huemap::_ra_gif(const std::string& img_hdr, const std::string& img_gif) {
  const std::string ragif = (fs::path(raybin) / "ra_gif").string();
  // Gamma 1 without dithering: the picture holds the palette's own screen colours, and every
  // pixel keeps the colour of its class.
  const std::vector<core::Command> commands = {{ragif, {"-g", "1", "-d", "-n", "20", img_hdr}},
                                               {ragif, {"-g", "1", "-d", "-n", "1", img_hdr}},
                                               {ragif, {"-g", "1", "-d", img_hdr}}};
  core::ChildOutput gif(img_gif, core::FileRole::result);
  core::RunOptions options;
  options.env = utils::process_environment(ctx);
  options.output = core::OutputFile{gif.path()};
  for (const auto& command : commands) {
    const core::RunResult result = core::run(command, options);
    if (result.ok()) {
      // An exit code of 0 alone proves nothing: only a whole picture stands as the texture.
      const std::string fault = written_gif_fault(gif.path());
      if (!fault.empty()) {
        log_error_output(*this, command, result.err.empty() ? std::string() : result.err[0]);
        throw KarvoException("ra_gif wrote no whole GIF picture (" + fault + "): " + core::command_line(command));
      }
      gif.commit();
      return;
    }
    log_error_output(*this, command, result.err.empty() ? std::string() : result.err[0]);
  }
  Json last = Json::array({commands.back().program});
  for (const auto& arg : commands.back().args) last.push_back(arg);
  throw KarvoException("Error in command execution " + core::repr(last));
}

}  // namespace karvo::genimages
