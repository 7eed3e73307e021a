/*
 * Turns pictures into plain bytes that tests can compare and print, and writes pictures of a
 * single colour.
 */
#include "support/pictures.hpp"

#include "karvo/core/picture_file.hpp"

namespace karvo::testing {

Pixels pixels_of(const Magick::Image& image) {
  Pixels pixels{image.columns(), image.rows(), {}};
  // Three bytes a pixel, so 2 x 2 pixels take 12; the buffer must have its full size before
  // write() fills it through the bare pointer.
  pixels.rgb.resize(pixels.width * pixels.height * 3);
  Magick::Image copy = image;
  copy.write(0, 0, pixels.width, pixels.height, "RGB", Magick::CharPixel, pixels.rgb.data());
  return pixels;
}

void PrintTo(const Pixels& pixels, std::ostream* out) {
  *out << pixels.width << " x " << pixels.height << " picture";
  // A picture without pixels has no first pixel to print.
  if (pixels.rgb.size() >= 3)
    *out << ", first pixel (" << int(pixels.rgb[0]) << ", " << int(pixels.rgb[1]) << ", " << int(pixels.rgb[2]) << ")";
}

Pixels picture_pixels(const std::filesystem::path& path) { return pixels_of(core::read_picture(path)); }

void write_plain_picture(const std::filesystem::path& path, std::size_t width, std::size_t height,
                         const std::array<int, 3>& colour) {
  // The library must be started before the first Magick object is made.
  core::start_picture_library();
  Magick::Image image(Magick::Geometry(width, height),
                      Magick::ColorRGB(colour[0] / 255.0, colour[1] / 255.0, colour[2] / 255.0));
  image.type(MagickCore::TrueColorType);
  core::write_picture(image, path, core::FileRole::working);
}

}  // namespace karvo::testing
