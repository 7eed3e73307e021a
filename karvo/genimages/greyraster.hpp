// The raster steps of the textures: 8-bit grey pictures and 24-bit RGB pictures held as bytes,
// grey levels of values, polygon filling, the mode filter, and, through Magick++ (one thread
// only, so that the pool's fork stays safe), resizing (bilinear: triangle filter; nearest:
// point filter), the median filter, the Gaussian blur and saving in the format that the file
// name's extension names (the lossy ones at quality 100). A palette turns grey levels into colours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "karvo/core/clipadapter.hpp"
#include "karvo/core/pyvalue.hpp"

namespace karvo::genimages {

// Pixels row by row from the top, each row `width` pixels from the left.
struct GreyPicture {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> pixels;

  GreyPicture() = default;
  GreyPicture(std::size_t width, std::size_t height, std::uint8_t level = 0)
      : width(width), height(height), pixels(width * height, level) {}
  std::uint8_t& at(std::size_t column, std::size_t row) { return pixels[row * width + column]; }
  std::uint8_t at(std::size_t column, std::size_t row) const { return pixels[row * width + column]; }
};

// Red, green and blue per pixel, in the order of GreyPicture.
struct RgbPicture {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> rgb;
};

enum class Resample { nearest, bilinear };

// 255 / (maxi - mini), 0 when they are equal.
double grey_factor(double maxi, double mini);
// (value - mini) x factor rounded down, or to the nearest level (halves to even), limited to
// 0..255; NaN gives 0, infinities the nearer end.
std::uint8_t floor_level(double value, double mini, double factor);
std::uint8_t round_level(double value, double mini, double factor);

// A nearest enlargement by a whole factor (the antialias step's doubling) repeats the pixels
// here, as the library's point filter does, without its round trip.
GreyPicture resize(const GreyPicture& picture, std::size_t width, std::size_t height, Resample resample);
RgbPicture resize(const RgbPicture& picture, std::size_t width, std::size_t height, Resample resample);

// Median of the size x size window (the picture's edge repeated beyond it). ValueError "bad
// filter size" for a size that is not an odd whole number of at least 1.
GreyPicture median_filter(const GreyPicture& picture, double size);
// Each pixel takes the most frequent level of its window (x and y from -size/2 to size/2, cut
// at the picture's borders) when it occurs more than twice, the lowest such level on ties;
// otherwise it keeps its own. ValueError "bad filter size" for a size that is not whole.
GreyPicture mode_filter(const GreyPicture& picture, double size);
// Gaussian blur of standard deviation `radius` pixels.
GreyPicture gaussian_blur(const GreyPicture& picture, double radius);

// Level g takes (p[3g], p[3g+1], p[3g+2]) of the flat list p; levels beyond its end are black.
// ValueError for entries that are not whole numbers from 0 to 255.
RgbPicture with_palette(const GreyPicture& picture, const core::Json& palette);

// Fills with `level` every pixel (column, row) that lies inside the polygon or on its border
// (even-odd inside); the corners are pixel positions, the closing corner may be repeated.
void fill_polygon(GreyPicture& picture, const core::Ring& polygon, std::uint8_t level);

// Writes the picture in the format of the name's extension, replacing a file of that name whole
// (the name taken literally, core::write_picture); the lossy formats (JPEG, WebP) at quality
// 100. OSError naming the path when it cannot be written; the earlier file, or none, is left.
void save_picture(const RgbPicture& picture, const std::string& path);

}  // namespace karvo::genimages
