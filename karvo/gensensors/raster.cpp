/*
 * Lays a pixel raster over the bounding rectangle of a surface and writes one sensor line per
 * pixel, position then direction, with a description file beside it. The raster size follows from
 * the rectangle's sides and the surface's pixel count for the long side. Pixel centres are
 * computed and tested in the plane frame in micrometres, then mapped to model space for writing.
 * The raster step stores the resolution on the surface and the export step reads it, so the raster
 * must be made first.
 */
#include "karvo/gensensors/raster.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "karvo/core/errors.hpp"
#include "karvo/core/jsonwrite.hpp"
#include "karvo/gensensors/sensorfiles.hpp"

namespace karvo::gensensors {

namespace fs = std::filesystem;

namespace {

RealPoint add(const RealPoint& a, const RealPoint& b) { return {a[0] + b[0], a[1] + b[1]}; }
RealPoint scale(const RealPoint& a, double k) { return {a[0] * k, a[1] * k}; }

RealPoint corner(const Eigen::Matrix<double, 4, 2>& rect, int k) { return {rect(k, 0), rect(k, 1)}; }

// Pixel centres (plane frame, micrometres) row by row from the top, and whether each lies on
// the surface.
struct Pixels {
  Eigen::MatrixXd centres;
  std::vector<bool> inside;
};

Pixels pixel_centres(const Surface& surface, std::int64_t rw, std::int64_t rh) {
  const auto& rect = surface.b3d->bounding_rectangle_xoy_2d;
  const RealPoint c0 = corner(rect, 0);
  const RealPoint v = {rect(3, 0) - c0[0], rect(3, 1) - c0[1]};
  const RealPoint u = {rect(1, 0) - c0[0], rect(1, 1) - c0[1]};
  // The steps divide the sides exactly, so the pixels fill the rectangle but need not be square: 3
  // m by 2 m at 100 pixels gives 100 by 66, with steps of 30 mm and about 30.3 mm.
  const RealPoint dv = scale(normalize(v), norm(v) / static_cast<double>(rh));
  const RealPoint du = scale(normalize(u), norm(u) / static_cast<double>(rw));
  // Half a step below corner 0, because the row factor runs from rh down to 1: with rh = 2 the
  // rows lie at 1.5 and 0.5 steps above that corner.
  const RealPoint p0 = add(add(c0, scale(dv, -0.5)), scale(du, 0.5));

  Pixels pixels;
  const auto count = static_cast<Eigen::Index>(rw * rh);
  pixels.centres.resize(count, 2);
  pixels.inside.resize(static_cast<std::size_t>(count));
  Eigen::Index k = 0;
  for (std::int64_t i = 0; i < rh; ++i) {
    const RealPoint row = add(p0, scale(dv, static_cast<double>(rh - i)));
    for (std::int64_t j = 0; j < rw; ++j, ++k) {
      const RealPoint c = add(row, scale(du, static_cast<double>(j)));
      pixels.centres(k, 0) = c[0];
      pixels.centres(k, 1) = c[1];
      // Tested against the surface polygon, not the inward offset one, so pixels close to the edge
      // count too.
      pixels.inside[static_cast<std::size_t>(k)] = surface.inside_main(trunc_point(c));
    }
  }
  return pixels;
}

// Streams the lines in blocks, so that a large raster never sits in memory twice.
void write_raster_file(const std::string& path, const Eigen::MatrixXd& positions, const std::vector<bool>& inside,
                       const Eigen::Vector3d& normal) {
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out) throw core::OSError("cannot create " + core::text_repr(path) + ": " + std::strerror(errno));
  constexpr std::size_t block = 1 << 20;
  std::string text;
  text.reserve(block + 512);
  const Eigen::Vector3d zero = Eigen::Vector3d::Zero();
  for (Eigen::Index k = 0; k < positions.rows(); ++k) {
    // A pixel off the surface keeps its line but gets a zero direction, so the file has rw * rh
    // lines whatever the outline.
    const Eigen::Vector3d& d = inside[static_cast<std::size_t>(k)] ? normal : zero;
    for (double x : {positions(k, 0), positions(k, 1), positions(k, 2), d[0], d[1], d[2]}) {
      append_number(text, x, std::chars_format::scientific, 18);
      text.push_back(' ');
    }
    text.back() = '\n';
    if (text.size() >= block || k + 1 == positions.rows()) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      text.clear();
    }
  }
  out.close();
  // Closing flushes what is still buffered and a failed stream stays failed, so this one test also
  // catches errors of earlier blocks.
  if (!out) throw core::OSError("cannot write " + core::text_repr(path) + ": " + std::strerror(errno));
}

}  // namespace

std::array<std::int64_t, 2> raster_size(double width, double height, std::int64_t cont_resolution) {
  const auto c = static_cast<double>(cont_resolution);
  // The long side gets the full count and the short side is truncated: 4 by 3 at 100 gives 100 by
  // 75, while 10 by 0.05 gives 0 rows, which the caller rejects.
  if (height > width) return {trunc_int((c * width) / height), cont_resolution};
  return {cont_resolution, trunc_int((c * height) / width)};
}

void make_sensors_continual(Surface& surface) {
  const auto& rect = surface.b3d->bounding_rectangle_xoy_2d;
  const double w = get_distance(corner(rect, 1), corner(rect, 0));
  const double h = get_distance(corner(rect, 3), corner(rect, 0));
  // A degenerate rectangle skips the division by its sides and falls into the error below, before
  // the surface or a file is touched.
  const std::array<std::int64_t, 2> size =
      w > 0 && h > 0 ? raster_size(w, h, surface.cont_resolution) : std::array<std::int64_t, 2>{0, 0};
  if (size[0] <= 0 || size[1] <= 0)
    throw core::ValueError(fmt::format(
        "Warning: surface {}: its bounding rectangle of {} m by {} m gives no raster pixel across its short side at "
        "{} pixels along the long one; a raster needs a short side of at least 1/{} of the long side",
        surface.name, core::float_repr(w / MUNIT), core::float_repr(h / MUNIT), surface.cont_resolution,
        surface.cont_resolution));
  const auto [rw, rh] = size;
  surface.resolution = {rw, rh};

  const Pixels pixels = pixel_centres(surface, rw, rh);
  Eigen::MatrixXd positions = surface.b3d->xoy_2d_to_orig(pixels.centres) / MUNIT;
  if (surface.b3d->need_flip) positions = positions.colwise().reverse().eval();
  write_raster_file((fs::path(surface.tmp) / surface.file_name).string(), positions, pixels.inside, surface.normal);
}

void export_continual_sensors(const Surface& surface) {
  Json description = surface_description(surface);
  description["resolution"] = surface.resolution;
  write_text_file((fs::path(surface.tmp) / surface.sensors_fn).string(), core::dump_file_json(description));
}

}  // namespace karvo::gensensors
