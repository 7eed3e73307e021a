#include "karvo/genimages/greyraster.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "karvo/core/errors.hpp"
#include "karvo/core/picture_file.hpp"

namespace karvo::genimages {

namespace {

template <class Picture>
Magick::Image to_magick(const Picture& picture, const char* map, const std::uint8_t* data) {
  core::start_picture_library();
  return Magick::Image(picture.width, picture.height, map, Magick::CharPixel, data);
}

GreyPicture grey_of(Magick::Image& image) {
  GreyPicture out(image.columns(), image.rows());
  image.write(0, 0, out.width, out.height, "I", Magick::CharPixel, out.pixels.data());
  return out;
}

RgbPicture rgb_of(Magick::Image& image) {
  RgbPicture out{image.columns(), image.rows(), {}};
  out.rgb.resize(out.width * out.height * 3);
  image.write(0, 0, out.width, out.height, "RGB", Magick::CharPixel, out.rgb.data());
  return out;
}

void resize_image(Magick::Image& image, std::size_t width, std::size_t height, Resample resample) {
  if (width == 0 || height == 0)
    throw core::ValueError("cannot resize a picture to " + std::to_string(width) + " x " + std::to_string(height));
  image.filterType(resample == Resample::bilinear ? Magick::TriangleFilter : Magick::PointFilter);
  Magick::Geometry size(width, height);
  size.aspect(true);
  image.resize(size);
}

// The point filter's enlargement by a whole factor k repeats every pixel as a block of k x k:
// that factor for such a resize (0 for any other), done here without the library's round trip.
template <class Picture>
std::size_t whole_factor(const Picture& picture, std::size_t width, std::size_t height, Resample resample) {
  if (resample != Resample::nearest || picture.width == 0 || picture.height == 0) return 0;
  const std::size_t factor = width / picture.width;
  return factor >= 1 && width == factor * picture.width && height == factor * picture.height ? factor : 0;
}

// The rows of `pixels` (`width` pixels of `channels` bytes each) with every pixel repeated
// `factor` times along the row and every row `factor` times.
std::vector<std::uint8_t> repeated(const std::vector<std::uint8_t>& pixels, std::size_t width, std::size_t height,
                                   std::size_t channels, std::size_t factor) {
  const std::size_t row_bytes = width * channels * factor;
  std::vector<std::uint8_t> out(row_bytes * height * factor);
  auto to = out.begin();
  for (std::size_t y = 0; y < height; ++y) {
    const auto row = to;
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* pixel = &pixels[(y * width + x) * channels];
      for (std::size_t k = 0; k < factor; ++k)
        for (std::size_t c = 0; c < channels; ++c) *to++ = pixel[c];
    }
    for (std::size_t k = 1; k < factor; ++k) to = std::copy(row, row + static_cast<std::ptrdiff_t>(row_bytes), to);
  }
  return out;
}

bool is_whole(double size) { return std::isfinite(size) && size == std::floor(size); }

std::uint8_t clipped_level(double scaled) {
  if (std::isnan(scaled)) return 0;
  return static_cast<std::uint8_t>(std::clamp(scaled, 0.0, 255.0));
}

// JPEG and WebP: the formats whose quality setting decides their loss.
bool is_lossy(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return extension == ".jpg" || extension == ".jpeg" || extension == ".webp";
}

}  // namespace

double grey_factor(double maxi, double mini) { return maxi == mini ? 0.0 : 255.0 / (maxi - mini); }

std::uint8_t floor_level(double value, double mini, double factor) {
  return clipped_level(std::floor((value - mini) * factor));
}

std::uint8_t round_level(double value, double mini, double factor) {
  return clipped_level(core::round_half_even((value - mini) * factor));
}

GreyPicture resize(const GreyPicture& picture, std::size_t width, std::size_t height, Resample resample) {
  if (const std::size_t factor = whole_factor(picture, width, height, resample)) {
    GreyPicture out;
    out.width = width;
    out.height = height;
    out.pixels = repeated(picture.pixels, picture.width, picture.height, 1, factor);
    return out;
  }
  Magick::Image image = to_magick(picture, "I", picture.pixels.data());
  resize_image(image, width, height, resample);
  return grey_of(image);
}

RgbPicture resize(const RgbPicture& picture, std::size_t width, std::size_t height, Resample resample) {
  if (const std::size_t factor = whole_factor(picture, width, height, resample))
    return RgbPicture{width, height, repeated(picture.rgb, picture.width, picture.height, 3, factor)};
  Magick::Image image = to_magick(picture, "RGB", picture.rgb.data());
  resize_image(image, width, height, resample);
  return rgb_of(image);
}

GreyPicture median_filter(const GreyPicture& picture, double size) {
  if (!is_whole(size) || size < 1 || std::fmod(size, 2.0) == 0.0) throw core::ValueError("bad filter size");
  Magick::Image image = to_magick(picture, "I", picture.pixels.data());
  image.medianFilter(size);  // ImageMagick 6 takes the window's width here
  return grey_of(image);
}

GreyPicture mode_filter(const GreyPicture& picture, double size) {
  if (!is_whole(size) || size < 0) throw core::ValueError("bad filter size");
  const auto half = static_cast<std::ptrdiff_t>(size) / 2;
  const auto width = static_cast<std::ptrdiff_t>(picture.width);
  const auto height = static_cast<std::ptrdiff_t>(picture.height);
  GreyPicture out = picture;
  std::array<int, 256> histogram{};
  for (std::ptrdiff_t y = 0; y < height; ++y) {
    const std::ptrdiff_t y0 = std::max<std::ptrdiff_t>(0, y - half), y1 = std::min(height - 1, y + half);
    for (std::ptrdiff_t x = 0; x < width; ++x) {
      const std::ptrdiff_t x0 = std::max<std::ptrdiff_t>(0, x - half), x1 = std::min(width - 1, x + half);
      for (std::ptrdiff_t yy = y0; yy <= y1; ++yy)
        for (std::ptrdiff_t xx = x0; xx <= x1; ++xx)
          ++histogram[picture.pixels[static_cast<std::size_t>(yy * width + xx)]];
      int best = 256;
      int count = 0;
      for (std::ptrdiff_t yy = y0; yy <= y1; ++yy)
        for (std::ptrdiff_t xx = x0; xx <= x1; ++xx) {
          const int level = picture.pixels[static_cast<std::size_t>(yy * width + xx)];
          const int c = histogram[static_cast<std::size_t>(level)];
          if (c > count || (c == count && level < best)) {
            count = c;
            best = level;
          }
        }
      for (std::ptrdiff_t yy = y0; yy <= y1; ++yy)
        for (std::ptrdiff_t xx = x0; xx <= x1; ++xx)
          histogram[picture.pixels[static_cast<std::size_t>(yy * width + xx)]] = 0;
      if (count > 2) out.pixels[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(best);
    }
  }
  return out;
}

GreyPicture gaussian_blur(const GreyPicture& picture, double radius) {
  Magick::Image image = to_magick(picture, "I", picture.pixels.data());
  image.blur(0.0, radius);
  return grey_of(image);
}

RgbPicture with_palette(const GreyPicture& picture, const core::Json& palette) {
  if (!palette.is_array()) throw core::TypeError("the palette must be a list of numbers, got " + core::repr(palette));
  std::array<std::array<std::uint8_t, 3>, 256> colours{};
  for (std::size_t k = 0; k < palette.size() && k < 768; ++k) {
    const core::Json& entry = palette[k];
    const double v = entry.is_number() ? entry.get<double>() : -1.0;
    if (!(v >= 0 && v <= 255 && v == std::floor(v)))
      throw core::ValueError("palette entries must be whole numbers from 0 to 255, got " + core::repr(entry));
    colours[k / 3][k % 3] = static_cast<std::uint8_t>(v);
  }
  RgbPicture out{picture.width, picture.height, {}};
  out.rgb.resize(picture.pixels.size() * 3);
  for (std::size_t k = 0; k < picture.pixels.size(); ++k) {
    const auto& c = colours[picture.pixels[k]];
    std::copy(c.begin(), c.end(), out.rgb.begin() + static_cast<std::ptrdiff_t>(3 * k));
  }
  return out;
}

void fill_polygon(GreyPicture& picture, const core::Ring& polygon, std::uint8_t level) {
  if (polygon.empty() || picture.width == 0 || picture.height == 0) return;
  std::int64_t top = polygon[0][1], bottom = polygon[0][1];
  for (const auto& p : polygon) {
    top = std::min(top, p[1]);
    bottom = std::max(bottom, p[1]);
  }
  top = std::max<std::int64_t>(top, 0);
  bottom = std::min<std::int64_t>(bottom, static_cast<std::int64_t>(picture.height) - 1);
  const auto last_column = static_cast<double>(picture.width - 1);
  const std::size_t n = polygon.size();
  std::vector<std::pair<double, double>> spans;
  std::vector<double> crossings;
  for (std::int64_t row = top; row <= bottom; ++row) {
    spans.clear();
    crossings.clear();
    const auto r = static_cast<double>(row);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& a = polygon[i];
      const auto& b = polygon[(i + 1) % n];
      const auto xa = static_cast<double>(a[0]), ya = static_cast<double>(a[1]);
      const auto xb = static_cast<double>(b[0]), yb = static_cast<double>(b[1]);
      if (ya == yb) {
        if (ya == r) spans.emplace_back(std::min(xa, xb), std::max(xa, xb));  // a border along the row
        continue;
      }
      if (r < std::min(ya, yb) || r > std::max(ya, yb)) continue;
      const double x = xa + (r - ya) * (xb - xa) / (yb - ya);
      spans.emplace_back(x, x);  // the border's own point
      if ((ya <= r && r < yb) || (yb <= r && r < ya)) crossings.push_back(x);
    }
    std::sort(crossings.begin(), crossings.end());
    for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) spans.emplace_back(crossings[k], crossings[k + 1]);
    for (const auto& [from, to] : spans) {
      const double c0 = std::max(0.0, std::ceil(from));
      const double c1 = std::min(last_column, std::floor(to));
      for (double c = c0; c <= c1; ++c) picture.at(static_cast<std::size_t>(c), static_cast<std::size_t>(row)) = level;
    }
  }
}

void save_picture(const RgbPicture& picture, const std::string& path) {
  Magick::Image image = to_magick(picture, "RGB", picture.rgb.data());
  // Quality is what lossy formats use; ImageMagick reads it as PNG's compression instead.
  if (is_lossy(path)) image.quality(100);
  core::write_picture(image, path, core::FileRole::result);  // a texture
}

}  // namespace karvo::genimages
