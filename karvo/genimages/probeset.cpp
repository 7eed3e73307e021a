#include "karvo/genimages/probeset.hpp"

#include <fmt/format.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>

#include "karvo/core/errors.hpp"
#include "karvo/core/pyvalue.hpp"
#include "karvo/plugin/vector_utils.hpp"
#include "karvo/utils/planebox.hpp"

namespace fs = std::filesystem;

namespace karvo::genimages {

using core::Json;

namespace {

// ---------------------------------------------------------------------------------------------
// Files

core::OSError os_error(int code, const std::string& path) {
  return core::OSError("[Errno " + std::to_string(code) + "] " + std::strerror(code) + ": " + core::text_repr(path));
}

std::string read_bytes(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw os_error(EISDIR, path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw os_error(errno, path);
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw os_error(errno, path);
  return std::move(content).str();
}

// `bytes` written to a temporary file beside `target`, then renamed over it.
void replace_file(const std::string& target, const std::string& bytes) {
  const std::string temporary = target + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw os_error(errno, temporary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      int code = errno;
      std::remove(temporary.c_str());
      throw os_error(code, temporary);
    }
  }
  std::error_code ec;
  fs::rename(temporary, target, ec);
  if (ec) {
    std::remove(temporary.c_str());
    throw os_error(ec.value(), target);
  }
}

// ---------------------------------------------------------------------------------------------
// Report text

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// Lines ended by "\n", "\r\n" or "\r"; a last line without an end counts.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A number field: the common decimal forms at once, the others (sign "+", underscores,
// "infinity") as float() reads them.
double real_of(std::string_view word) {
  double value = 0.0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec == std::errc() && end == word.data() + word.size()) return value;
  return core::to_float(word);
}

// Where a report's parse failed: the error of its kind, with the file and the line.
template <class Error>
[[noreturn]] void fail_at(const std::string& file, std::size_t line, const std::string& what) {
  throw Error(fmt::format("report {} line {}: {}", file, line, what));
}

std::string_view word(const std::vector<std::string_view>& words, std::size_t i, const std::string& file,
                      std::size_t line) {
  if (i >= words.size())
    fail_at<core::IndexError>(file, line,
                              fmt::format("'{}' needs {} words, the line has {}", words[0], i + 1, words.size()));
  return words[i];
}

class ReportParser {
 public:
  ReportParser(Probeset& list, std::string file) : list_(list), file_(std::move(file)) {}

  template <class Read>
  auto number(Read read, std::string_view text, std::size_t line) {
    try {
      return read(text);
    } catch (const core::ValueError& e) {
      fail_at<core::ValueError>(file_, line, e.what());
    }
  }

  void header_line(std::string_view text, std::size_t line) {
    auto words = words_of(text.substr(1));
    if (words.empty()) return;
    auto real = [&](std::size_t i) { return number(real_of, word(words, i, file_, line), line); };
    auto integer = [&](std::size_t i) {
      return number([](std::string_view w) { return core::to_int(w); }, word(words, i, file_, line), line);
    };
    if (countdown_ > 0) {
      for (Eigen::Index k = 0; k < 3; ++k) list_.corner_points(row_, k) = static_cast<float>(real(k));
      --countdown_;
      ++row_;
      return;
    }
    const std::string_view key = words[0];
    if (key == "surface_name") {
      list_.surface_name = std::string(word(words, 1, file_, line));
    } else if (key == "coord") {
      std::int64_t n = integer(1);
      if (n < 0) fail_at<core::ValueError>(file_, line, fmt::format("a corner count of {} is negative", n));
      list_.num_corners = n;
      list_.corner_points = CornerPoints::Zero(n, 3);
      row_ = 0;
      countdown_ = n;
    } else if (key == "horiz_distance") {
      list_.horiz_dist = real(1);
    } else if (key == "vert_distance") {
      list_.vert_dist = real(1);
    } else if (key == "horiz_number") {
      list_.horiz_nb = integer(1);
    } else if (key == "vert_number") {
      list_.vert_nb = integer(1);
    } else if (key == "normal") {
      list_.normal = Normal{{real(1), real(2), real(3)}, 64};
    } else if (key == "values_type") {
      std::string joined;
      for (std::size_t i = 1; i < words.size(); ++i) joined += (i > 1 ? "_" : "") + std::string(words[i]);
      list_.values_type = joined;
    } else if (key == "area") {
      list_.area = real(1);
    }
  }

  // One row of the data table: at least five number fields; a "#" starts a comment.
  void data_line(std::string_view text, std::size_t line) {
    if (auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
    std::array<double, 5> fields{};
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && is_space(text[i])) ++i;
      std::size_t start = i;
      while (i < text.size() && !is_space(text[i])) ++i;
      if (i == start) break;
      if (count < fields.size()) fields[count] = number(real_of, text.substr(start, i - start), line);
      ++count;
    }
    if (count == 0) return;
    if (count < fields.size())
      fail_at<core::ValueError>(file_, line, fmt::format("a data row needs 5 fields, this one has {}", count));
    Sensor sensor({fields[1], fields[2], fields[3]}, list_.normal);
    sensor.value = fields[4];
    list_.append(sensor);
  }

 private:
  Probeset& list_;
  std::string file_;
  std::int64_t countdown_ = 0;
  Eigen::Index row_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Stored record

constexpr const char* RECORD_FORMAT = "karvo sensor list";
constexpr std::int64_t RECORD_VERSION = 1;

// A record that is no sensor list of this format and version: restoring gives nothing.
struct Unreadable {};

void put_le(std::vector<std::uint8_t>& bytes, std::uint64_t word, int size) {
  for (int b = 0; b < size; ++b) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
}

std::uint64_t get_le(const std::uint8_t* p, int size) {
  std::uint64_t word = 0;
  for (int b = 0; b < size; ++b) word |= static_cast<std::uint64_t>(p[b]) << (8 * b);
  return word;
}

// {"bits": 32 or 64, "shape": [...], "data": the elements little-endian, row after row}.
Json real_array(int bits, const std::vector<std::size_t>& shape, const std::vector<double>& values) {
  std::vector<std::uint8_t> data;
  data.reserve(values.size() * static_cast<std::size_t>(bits / 8));
  for (double v : values) {
    if (bits == 32)
      put_le(data, std::bit_cast<std::uint32_t>(static_cast<float>(v)), 4);
    else
      put_le(data, std::bit_cast<std::uint64_t>(v), 8);
  }
  Json array = Json::object();
  array["bits"] = bits;
  array["shape"] = shape;
  array["data"] = Json::binary(std::move(data));
  return array;
}

struct Elements {
  int bits = 64;
  std::vector<double> values;
};

// An array of `rows` x `cols` elements (`rows` any when unset; `cols` 0 for a vector) of one
// of the widths allowed.
Elements elements_of(const Json& array, std::optional<std::size_t> rows, std::size_t cols,
                     std::initializer_list<int> widths) {
  if (!array.is_object()) throw Unreadable{};
  auto bits = array.find("bits");
  auto shape = array.find("shape");
  auto data = array.find("data");
  if (bits == array.end() || shape == array.end() || data == array.end()) throw Unreadable{};
  if (!bits->is_number_integer() || std::find(widths.begin(), widths.end(), bits->get<int>()) == widths.end())
    throw Unreadable{};
  if (!shape->is_array() || shape->size() != (cols == 0 ? 1u : 2u) || !data->is_binary()) throw Unreadable{};
  for (const Json& n : *shape)
    if (!n.is_number_unsigned()) throw Unreadable{};
  const std::size_t n = (*shape)[0].get<std::size_t>();
  if ((rows && n != *rows) || (cols != 0 && (*shape)[1].get<std::size_t>() != cols)) throw Unreadable{};
  Elements elements;
  elements.bits = bits->get<int>();
  const std::size_t count = n * (cols == 0 ? 1 : cols);
  const std::size_t size = static_cast<std::size_t>(elements.bits / 8);
  const auto& bytes = data->get_binary();
  if (n > bytes.size() || bytes.size() != count * size) throw Unreadable{};
  elements.values.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = bytes.data() + i * size;
    elements.values[i] = size == 4 ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(get_le(p, 4))))
                                   : std::bit_cast<double>(get_le(p, 8));
  }
  return elements;
}

Json point_or_null(const std::optional<Eigen::Vector2d>& point) {
  if (!point) return nullptr;
  return real_array(64, {2}, {point->x(), point->y()});
}

std::optional<Eigen::Vector2d> point_of(const Json& value) {
  if (value.is_null()) return std::nullopt;
  Elements e = elements_of(value, 2, 0, {64});
  return Eigen::Vector2d(e.values[0], e.values[1]);
}

std::vector<std::uint8_t> encode(const Probeset& list) {
  const std::size_t n = list.sensors.size();
  std::vector<double> coords, normals, values;
  coords.reserve(3 * n);
  normals.reserve(3 * n);
  values.reserve(n);
  int normal_bits = n > 0 ? list.sensors[0].normal.bits : list.normal.bits;
  for (const Sensor& sensor : list.sensors) {
    coords.insert(coords.end(), sensor.coord.begin(), sensor.coord.end());
    normals.insert(normals.end(), sensor.normal.xyz.begin(), sensor.normal.xyz.end());
    values.push_back(sensor.value);
    if (sensor.normal.bits != normal_bits) normal_bits = 64;  // mixed widths keep every digit
  }
  Json sensors = Json::object();
  sensors["count"] = n;
  sensors["coord"] = real_array(64, {n, 3}, coords);
  sensors["normal"] = real_array(normal_bits, {n, 3}, normals);
  sensors["value"] = real_array(64, {n}, values);

  const auto rows = static_cast<std::size_t>(list.corner_points.rows());
  std::vector<double> corners(list.corner_points.data(), list.corner_points.data() + list.corner_points.size());
  Json record = Json::object();
  record["format"] = RECORD_FORMAT;
  record["version"] = RECORD_VERSION;
  record["sensors"] = std::move(sensors);
  record["surface_name"] = list.surface_name;
  record["num_corners"] = list.num_corners;
  record["corner_points"] = real_array(32, {rows, 3}, corners);
  record["horiz_dist"] = list.horiz_dist;
  record["vert_dist"] = list.vert_dist;
  record["horiz_nb"] = list.horiz_nb;
  record["vert_nb"] = list.vert_nb;
  record["normal"] = real_array(list.normal.bits, {3}, {list.normal.xyz.begin(), list.normal.xyz.end()});
  record["values_type"] = list.values_type;
  record["bound_x"] = list.bound_x;
  record["bound_y"] = list.bound_y;
  record["vect_x"] = point_or_null(list.vect_x);
  record["vect_y"] = point_or_null(list.vect_y);
  record["bound_rect_0"] = point_or_null(list.bound_rect_0);
  record["area"] = list.area;
  return Json::to_cbor(record);
}

void read_sensors(const Json& value, Probeset& list) {
  if (!value.is_object() || !value.contains("count") || !value["count"].is_number_unsigned()) throw Unreadable{};
  const std::size_t n = value["count"].get<std::size_t>();
  auto column = [&](const char* key, std::size_t cols, std::initializer_list<int> widths) {
    if (!value.contains(key)) throw Unreadable{};
    return elements_of(value[key], n, cols, widths);
  };
  Elements coords = column("coord", 3, {64});
  Elements normals = column("normal", 3, {32, 64});
  Elements values = column("value", 0, {64});
  list.sensors.clear();
  list.sensors.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double* c = &coords.values[3 * i];
    const double* m = &normals.values[3 * i];
    Sensor sensor({c[0], c[1], c[2]}, Normal{{m[0], m[1], m[2]}, normals.bits});
    sensor.value = values.values[i];
    list.sensors.push_back(sensor);
  }
}

// Fields of the record over a new list; every field's kind and shape checked.
Probeset decode(const Json& record) {
  if (!record.is_object() || record.value("format", Json()) != RECORD_FORMAT ||
      record.value("version", Json()) != RECORD_VERSION)
    throw Unreadable{};
  Probeset list;
  auto text = [](const Json& v) {
    if (!v.is_string()) throw Unreadable{};
    return v.get<std::string>();
  };
  auto integer = [](const Json& v) {
    if (!v.is_number_integer()) throw Unreadable{};
    return v.get<std::int64_t>();
  };
  auto real = [](const Json& v) {
    if (!v.is_number_float()) throw Unreadable{};
    return v.get<double>();
  };
  for (const auto& [key, value] : record.items()) {
    if (key == "sensors") {
      read_sensors(value, list);
    } else if (key == "surface_name") {
      list.surface_name = text(value);
    } else if (key == "num_corners") {
      list.num_corners = integer(value);
    } else if (key == "corner_points") {
      Elements e = elements_of(value, std::nullopt, 3, {32});
      list.corner_points = CornerPoints(static_cast<Eigen::Index>(e.values.size() / 3), 3);
      for (std::size_t i = 0; i < e.values.size(); ++i) list.corner_points.data()[i] = static_cast<float>(e.values[i]);
    } else if (key == "horiz_dist") {
      list.horiz_dist = real(value);
    } else if (key == "vert_dist") {
      list.vert_dist = real(value);
    } else if (key == "horiz_nb") {
      list.horiz_nb = integer(value);
    } else if (key == "vert_nb") {
      list.vert_nb = integer(value);
    } else if (key == "normal") {
      Elements e = elements_of(value, 3, 0, {32, 64});
      list.normal = Normal{{e.values[0], e.values[1], e.values[2]}, e.bits};
    } else if (key == "values_type") {
      list.values_type = text(value);
    } else if (key == "bound_x") {
      list.bound_x = real(value);
    } else if (key == "bound_y") {
      list.bound_y = real(value);
    } else if (key == "vect_x") {
      list.vect_x = point_of(value);
    } else if (key == "vect_y") {
      list.vect_y = point_of(value);
    } else if (key == "bound_rect_0") {
      list.bound_rect_0 = point_of(value);
    } else if (key == "area") {
      list.area = real(value);
    }
  }
  return list;
}

template <class Pick>
double extreme(const Probeset& list, Pick pick, const char* name) {
  if (list.sensors.empty()) throw core::ValueError(std::string(name) + " of an empty sensor list");
  double result = list.sensors[0].value;
  for (const Sensor& sensor : list.sensors) {
    if (std::isnan(sensor.value)) return sensor.value;
    result = pick(result, sensor.value);
  }
  return result;
}

}  // namespace

Probeset::Probeset() : corner_points(CornerPoints::Zero(1, 3)) {}

void Probeset::parse_dump(const std::string& report_file) {
  const std::string record = record_path(report_file);
  std::error_code ec;
  fs::remove(record, ec);
  if (ec) throw os_error(ec.value(), record);

  const std::string text = read_bytes(report_file);
  const std::vector<std::string_view> lines = lines_of(text);
  std::size_t first_data = 0;
  while (first_data < lines.size() && !lines[first_data].empty() && lines[first_data][0] == '#') ++first_data;

  ReportParser parser(*this, report_file);
  for (std::size_t i = 0; i < first_data; ++i) parser.header_line(lines[i], i + 1);
  sensors.reserve(sensors.size() + lines.size() - first_data);
  for (std::size_t i = first_data; i < lines.size(); ++i) parser.data_line(lines[i], i + 1);

  compute_boundaries();
  std::vector<std::uint8_t> bytes = encode(*this);
  replace_file(record, std::string(bytes.begin(), bytes.end()));
}

void Probeset::compute_boundaries() {
  try {
    utils::Planebox box(corner_points.cast<double>());
    auto corner = [&](int row) { return Eigen::Vector2d(box.rect_xoy_3d(row, 0), box.rect_xoy_3d(row, 1)); };
    const Eigen::Vector2d r0 = corner(0);
    const Eigen::Vector2d vx = corner(1) - r0;
    const Eigen::Vector2d vy = corner(3) - r0;
    auto length = [](const Eigen::Vector2d& v) {
      double n = plugin::norm(v);
      return n > 0.0 ? n : 0.0;
    };
    bound_x = length(vx);
    bound_y = length(vy);
    bound_rect_0 = r0;
    vect_x = vx;
    vect_y = vy;
  } catch (const std::exception&) {
    bound_x = 0.0;
    bound_y = 0.0;
  }
}

Eigen::MatrixX3d Probeset::all_coords() const {
  Eigen::MatrixX3d coords(static_cast<Eigen::Index>(sensors.size()), 3);
  for (std::size_t i = 0; i < sensors.size(); ++i)
    for (int k = 0; k < 3; ++k) coords(static_cast<Eigen::Index>(i), k) = sensors[i].coord[static_cast<std::size_t>(k)];
  return coords;
}

Eigen::VectorXd Probeset::all_values() const {
  Eigen::VectorXd values(static_cast<Eigen::Index>(sensors.size()));
  for (std::size_t i = 0; i < sensors.size(); ++i) values(static_cast<Eigen::Index>(i)) = sensors[i].value;
  return values;
}

double Probeset::max_value() const {
  return extreme(*this, [](double a, double b) { return std::max(a, b); }, "max_value");
}

double Probeset::min_value() const {
  return extreme(*this, [](double a, double b) { return std::min(a, b); }, "min_value");
}

std::optional<Probeset> Probeset::load_by_name(const std::string& report_file) {
  std::error_code ec;
  if (!fs::exists(report_file, ec)) return std::nullopt;
  const std::string path = record_path(report_file);
  std::string bytes;
  try {
    bytes = read_bytes(path);
  } catch (const core::OSError&) {
    return std::nullopt;
  }
  try {
    return decode(Json::from_cbor(bytes, true, true));
  } catch (const Json::parse_error& e) {
    if (std::string_view(e.what()).find("unexpected end of input") != std::string_view::npos)
      throw core::ValueError("sensor list record " + path +
                             " ends before it is complete; run the calculation again to rebuild it");
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

std::optional<Probeset> sensors_load_by_name(const std::string& report_file) {
  return Probeset::load_by_name(report_file);
}

std::string record_path(const std::string& report_file) {
  std::size_t name_start = report_file.find_last_of("/\\") + 1;  // npos + 1 is 0
#ifndef _WIN32
  name_start = report_file.rfind('/') + 1;
#endif
  std::size_t dot = report_file.rfind('.');
  if (dot != std::string::npos && dot > name_start) {
    for (std::size_t i = name_start; i < dot; ++i)
      if (report_file[i] != '.') return report_file.substr(0, dot) + ".ssr";
  }
  return report_file + ".ssr";
}

}  // namespace karvo::genimages
