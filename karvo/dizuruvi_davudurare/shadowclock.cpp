#include "karvo/dizuruvi_davudurare/shadowclock.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <numbers>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/plugin/vector_utils.hpp"

namespace karvo::dizuruvi_davudurare {

namespace fs = std::filesystem;

namespace {

constexpr double PI = std::numbers::pi;
constexpr std::size_t READ_CHUNK = std::size_t{1} << 20;

// White space that separates fields, as the text splitting of the original does for ASCII.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || (c >= '\x1c' && c <= '\x1f'); }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Offset of the first byte that does not start a valid UTF-8 sequence (overlong forms,
// surrogates and code points above U+10FFFF are invalid), or npos.
std::size_t invalid_utf8_at(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // bounds of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return i;
    }
    if (i + length > text.size()) return i;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf)) return i;
    }
    i += length;
  }
  return std::string_view::npos;
}

void require_utf8(std::string_view text, const std::string& what) {
  const std::size_t at = invalid_utf8_at(text);
  if (at == std::string_view::npos) return;
  throw core::ValueError(fmt::format("{} is not UTF-8 text: byte 0x{:02x} at offset {} starts no character", what,
                                     static_cast<unsigned char>(text[at]), at));
}

// float() of a field: the decimal forms directly, every other spelling through the value layer.
bool parse_number(std::string_view field, double& value) {
  const char* end = field.data() + field.size();
  auto [ptr, ec] = std::from_chars(field.data(), end, value);
  if (ec == std::errc() && ptr == end) return true;
  try {
    value = core::to_float(field);
    return true;
  } catch (const core::ValueError&) {
    return false;
  }
}

// The fields of a text, split at runs of blanks.
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

std::string read_bytes(const std::string& path, const std::string& what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw core::OSError(fmt::format("cannot open the {} {}", what, path));
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw core::OSError(fmt::format("cannot read the {} {}", what, path));
  return bytes;
}

// Rows of numbers of a sensor file, "#" comments and empty lines skipped.
SensorMatrix read_sensor_matrix(const std::string& path) {
  const std::string text = read_bytes(path, "sensor file");
  require_utf8(text, "sensor file " + path);
  std::vector<double> values;
  std::size_t columns = 0, rows = 0, line_no = 0, pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    while (end < text.size() && !is_line_end(text[end])) ++end;
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    ++line_no;
    line = line.substr(0, line.find('#'));
    const std::vector<std::string_view> fields = split_fields(line);
    if (fields.empty()) continue;
    if (rows > 0 && fields.size() != columns) {
      throw core::ValueError(
          fmt::format("sensor file {} line {}: {} values where the rows before hold {}; every "
                      "sensor row needs the same count",
                      path, line_no, fields.size(), columns));
    }
    columns = fields.size();
    for (std::string_view field : fields) {
      double value = 0.0;
      if (!parse_number(field, value)) {
        throw core::ValueError(
            fmt::format("sensor file {} line {}: {} is not a number", path, line_no, core::text_repr(field)));
      }
      values.push_back(value);
    }
    ++rows;
  }
  if (rows == 0) {
    throw core::ValueError(
        fmt::format("sensor file {} holds no sensor row; generate the sensors of the surface again", path));
  }
  if (columns < 6) {
    throw core::ValueError(
        fmt::format("sensor file {}: rows of {} values, a sensor row holds six (x y z nx ny nz)", path, columns));
  }
  return Eigen::Map<SensorMatrix>(values.data(), static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(columns));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Incidence geometry

SurfaceValues surface_values(const std::string& sensor_file) {
  SurfaceValues surface;
  surface.sensors = read_sensor_matrix(sensor_file);
  surface.number_of_sensors = static_cast<std::size_t>(surface.sensors.rows());
  surface.norm_vect = Eigen::Vector3d(surface.sensors(0, 3), surface.sensors(0, 4), surface.sensors(0, 5));
  std::tie(surface.norm_alti, surface.norm_azi) = plugin::altitude_azimuth(surface.norm_vect);
  return surface;
}

bool sunlit(double alt, double direct, double minimal_irradiance) { return alt > 0 && direct >= minimal_irradiance; }

Eigen::Vector3d sun_vector(double alt, double azi) {
  return {-std::cos(alt) * std::sin(azi), -std::cos(alt) * std::cos(azi), std::sin(alt)};
}

double fold_horizontal(double h) {
  // Whole degrees of the magnitude, taken afresh for each step.
  double n = std::trunc(std::fabs(h));
  if (n >= 360) h = h - plugin::sign(h) * 360.0;
  n = std::trunc(std::fabs(h));
  if (n > 180) h = -plugin::sign(h) * (360.0 - n);
  return h;
}

Incidence incidence(double alt, double azi, const SurfaceValues& surface) {
  Incidence result;
  result.sun_vect = sun_vector(alt, azi);
  const Eigen::Vector3d& n = surface.norm_vect;
  const Eigen::Vector3d& s = result.sun_vect;
  double val = n.x() * s.x() + n.y() * s.y() + n.z() * s.z();
  // Limited to [-1, 1]; a value that is no number becomes -1.
  if (!(val > -1)) val = -1;
  if (!(val < 1)) val = 1;
  result.angle = std::acos(val) * 180 / PI;
  result.angle_vert = std::fabs(alt - surface.norm_alti) * 180 / PI;
  result.angle_horz = fold_horizontal((azi - surface.norm_azi) * 180 / PI);
  result.facing = -90.0 <= result.angle && result.angle <= 90.0;
  return result;
}

std::optional<Incidence> moment_incidence(double alt, double azi, double direct, double minimal_irradiance,
                                          const SurfaceValues& surface) {
  if (!sunlit(alt, direct, minimal_irradiance)) return std::nullopt;
  return incidence(alt, azi, surface);
}

// ---------------------------------------------------------------------------------------------
// Ray file

std::string sensors_content(const SensorMatrix& sensors) {
  std::string text;
  auto out = std::back_inserter(text);
  for (Eigen::Index r = 0; r < sensors.rows(); ++r) {
    for (Eigen::Index c = 0; c < sensors.cols(); ++c) {
      if (c > 0) text.push_back(' ');
      const double value = sensors(r, c);
      if (std::isnan(value)) {
        text += "nan";  // the C library would print a negative NaN as "-nan"
      } else {
        fmt::format_to(out, "{:.18e}", value);
      }
    }
    text.push_back('\n');
  }
  return text;
}

std::string ray_origin(double x, double y, double z) { return fmt::format("{:.3f} {:.3f} {:.3f} ", x, y, z); }

std::string ray_direction(const Eigen::Vector3d& direction) {
  return fmt::format("{:.6f} {:.6f} {:.6f}\n", direction.x(), direction.y(), direction.z());
}

// ---------------------------------------------------------------------------------------------
// Shading file reader

ShadingReader::ShadingReader(const std::string& path, Log log, std::uintmax_t limit)
    : path_(path), log_(std::move(log)) {
  std::error_code ec;
  const std::uintmax_t file_size = fs::file_size(path, ec);
  if (ec) throw core::OSError(fmt::format("cannot take the size of the shading file {}: {}", path, ec.message()));
  file_.open(path, std::ios::binary);
  if (!file_) throw core::OSError(fmt::format("cannot open the shading file {}", path));
  if (file_size > limit) {
    log_(fmt::format("File {}: limit_memory {}, file size {}. Switch to line-by-line reading",
                     fs::path(path).filename().string(), limit, file_size));
    line_by_line_ = true;
    return;
  }
  // Whole-file mode: one read of the size taken, then whatever the file gained since.
  buffer_.resize(static_cast<std::size_t>(file_size));
  file_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  buffer_.resize(static_cast<std::size_t>(file_.gcount()));
  if (file_.bad()) throw core::OSError(fmt::format("cannot read the shading file {}", path));
  if (file_.peek() == std::ifstream::traits_type::eof()) eof_ = true;
  while (!eof_) refill();
  file_.close();
}

bool ShadingReader::refill() {
  if (eof_) return false;
  buffer_.erase(0, pos_);
  pos_ = 0;
  const std::size_t old_size = buffer_.size();
  buffer_.resize(old_size + READ_CHUNK);
  file_.read(buffer_.data() + old_size, static_cast<std::streamsize>(READ_CHUNK));
  const auto got = static_cast<std::size_t>(file_.gcount());
  buffer_.resize(old_size + got);
  if (file_.bad()) throw core::OSError(fmt::format("cannot read the shading file {}", path_));
  if (got == 0) eof_ = true;
  return got > 0;
}

bool ShadingReader::next_line(std::string_view& line) {
  for (;;) {
    const char* begin = buffer_.data() + pos_;
    const char* end = buffer_.data() + buffer_.size();
    const char* stop = std::find_if(begin, end, is_line_end);
    // A carriage return at the end of what is read may be the first half of "\r\n".
    const bool need_more = stop == end || (*stop == '\r' && stop + 1 == end);
    if (need_more && !eof_) {
      refill();
      continue;
    }
    if (begin == end) return false;
    line = std::string_view(begin, static_cast<std::size_t>(stop - begin));
    pos_ = static_cast<std::size_t>(stop - buffer_.data());
    if (stop != end) {
      ++pos_;
      if (*stop == '\r' && pos_ < buffer_.size() && buffer_[pos_] == '\n') ++pos_;
    }
    return true;
  }
}

std::string_view ShadingReader::next_mark() {
  std::string_view line;
  std::string_view field;
  if (next_line(line)) {
    require_utf8(line, fmt::format("shading file {} line {}", path_, index_ + 1));
    std::size_t start = 0;
    while (start < line.size() && is_blank(line[start])) ++start;
    std::size_t stop = start;
    while (stop < line.size() && !is_blank(line[stop])) ++stop;
    field = line.substr(start, stop - start);
  }
  if (field.empty()) {
    throw core::IndexError(
        fmt::format("shading file {} holds no result for ray {}: it has fewer results than the ray file has rays; "
                    "run the calculation again",
                    path_, index_ + 1));
  }
  ++index_;
  double value = 0.0;
  if (!parse_number(field, value)) {
    log_("bug for r: " + std::string(field));
    return "0 ";
  }
  return value > 0.0 ? "1 " : "0 ";
}

// ---------------------------------------------------------------------------------------------
// Survey file

void append_survey_line(std::string& out, int month, int day, double hour, double direct, double dif,
                        const std::optional<Incidence>& incidence, std::size_t number_of_sensors,
                        const std::function<std::string_view()>& next_mark) {
  auto it = std::back_inserter(out);
  fmt::format_to(it, "{} {} {:.3f} {:.0f} {:.0f} ", month, day, hour, direct, dif);
  if (incidence) {
    fmt::format_to(it, "{:.2f} {:.2f} {:.2f} ", incidence->angle, incidence->angle_vert, incidence->angle_horz);
    if (incidence->facing) {
      for (std::size_t i = 0; i < number_of_sensors; ++i) out += next_mark();
    } else {
      for (std::size_t i = 0; i < number_of_sensors; ++i) out += "0 ";
    }
  } else {
    out += "-1 -1 -1";
    for (std::size_t i = 0; i < number_of_sensors; ++i) out += " 0";
  }
  out += '\n';
}

}  // namespace karvo::dizuruvi_davudurare
