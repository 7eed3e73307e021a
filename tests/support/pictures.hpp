// Pictures in tests, their names taken literally: the pixels of a picture file or of a
// picture in memory, and a picture of one colour written to a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <vector>

namespace Magick {
class Image;
}

namespace karvo::testing {

// Red, green and blue per pixel, row by row from the top.
struct Pixels {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> rgb;
  bool operator==(const Pixels&) const = default;
};
// "<width> x <height> picture, first pixel (r, g, b)" in test failures.
void PrintTo(const Pixels& pixels, std::ostream* out);

Pixels pixels_of(const Magick::Image& image);
// The pixels of the picture file `path`, read through core::read_picture.
Pixels picture_pixels(const std::filesystem::path& path);
// A `width` x `height` picture of one colour, written through core::write_picture in the format
// of the extension.
void write_plain_picture(const std::filesystem::path& path, std::size_t width, std::size_t height,
                         const std::array<int, 3>& colour);

}  // namespace karvo::testing
