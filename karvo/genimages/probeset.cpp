/*
 * Turns a surface's report text into a Probeset and stores that list as a binary record, which it
 * can read back later. parse_dump hands the leading "#" lines and then the rest to ReportParser,
 * which writes straight into the list; the bounding rectangle follows, and encode packs the
 * result. On the way back load_by_name reads the file, RecordReader checks the framing and decode
 * fills a new list. The JSON map keeps descriptors with offsets into one shared byte string, so
 * arrays must be added before the record is assembled. CutShort and Unreadable carry the outcome
 * of a failed restore up to load_by_name.
 */
#include "karvo/genimages/probeset.hpp"

#include <fmt/format.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <type_traits>
#include <string_view>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/errors.hpp"
#include "karvo/core/pyvalue.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/plugin/vector_utils.hpp"
#include "karvo/utils/planebox.hpp"

namespace fs = std::filesystem;

namespace karvo::genimages {

using core::Json;

namespace {

// ---------------------------------------------------------------------------------------------
// Files

core::OSError os_error(int code, const std::string& path) {
  // Code 2 gives "[Errno 2] ", the system's text for that code, ": " and text_repr of the path.
  return core::OSError("[Errno " + std::to_string(code) + "] " + std::strerror(code) + ": " + core::text_repr(path));
}

// A file's bytes, read at once into a buffer that is not cleared first.
class FileBytes {
 public:
  explicit FileBytes(const std::string& path) {
    std::error_code ec;
    // A directory can be opened for reading on Linux and would fail only later, so it is turned
    // away first. An error of the check itself is dropped: a missing path goes on to the open,
    // which reports its own errno.
    if (fs::is_directory(path, ec)) throw os_error(EISDIR, path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw os_error(errno, path);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    // tellg gives -1 on failure; cast to size_t that would ask for an enormous buffer, so the test
    // comes before the allocation.
    if (size < 0) throw os_error(errno, path);
    data_ = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(size));
    in.read(data_.get(), size);
    // The count really read, not the size asked for: a file that shrank in between gives a shorter
    // view. Such a short read sets eofbit and failbit but not badbit, so it passes the next test.
    size_ = static_cast<std::size_t>(in.gcount());
    if (in.bad()) throw os_error(errno, path);
  }
  // Valid only while this object lives. The lines in parse_dump and the columns of a RecordReader
  // point into this buffer.
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Report text

// A number field as float() reads it; ValueError with float()'s message otherwise.
double real_of(std::string_view word) {
  double value = 0.0;
  if (core::parse_number(word, value)) return value;
  return core::to_float(word);
}

// Where a report's parse failed: the error of its kind, with the file and the line.
template <class Error>
[[noreturn]] void fail_at(const std::string& file, std::size_t line, const std::string& what) {
  throw Error(fmt::format("report {} line {}: {}", file, line, what));
}

// Word `i` of a header line. The message quotes words[0], so the list must not be empty;
// header_line returns before that case. "coord" alone with i = 1 gives "'coord' needs 2 words, the
// line has 1".
std::string_view word(const std::vector<std::string_view>& words, std::size_t i, const std::string& file,
                      std::size_t line) {
  if (i >= words.size())
    fail_at<core::IndexError>(file, line,
                              fmt::format("'{}' needs {} words, the line has {}", words[0], i + 1, words.size()));
  return words[i];
}

// Lines must come in file order, headers before data: the corner countdown runs from one header
// line to the next, and each sensor copies the list's normal as it stands when its row is read.
// The list is held by reference and must outlive the parser.
class ReportParser {
 public:
  ReportParser(Probeset& list, std::string file) : list_(list), file_(std::move(file)) {}

  // Runs one conversion and rethrows its ValueError with the file and line in front; other
  // exceptions pass through. fail_at never returns, so the catch branch needs no value of the
  // deduced type.
  template <class Read>
  auto number(Read read, std::string_view text, std::size_t line) {
    try {
      return read(text);
    } catch (const core::ValueError& e) {
      fail_at<core::ValueError>(file_, line, e.what());
    }
  }

  void header_line(std::string_view text, std::size_t line) {
    // Drops the leading "#". The text must not be empty, which parse_dump ensures by passing only
    // lines that begin with that character.
    auto words = core::split_fields(text.substr(1));
    // A bare "#" is skipped even between corner lines, and takes no corner row.
    if (words.empty()) return;
    auto real = [&](std::size_t i) { return number(real_of, word(words, i, file_, line), line); };
    auto integer = [&](std::size_t i) {
      return number([](std::string_view w) { return core::to_int(w); }, word(words, i, file_, line), line);
    };
    // While corners are due, a line is read as three numbers before any key is looked at, so a key
    // line in that place fails as a ValueError on its first word. Words after the third are
    // ignored.
    if (countdown_ > 0) {
      for (Eigen::Index k = 0; k < 3; ++k) list_.corner_points(row_, k) = static_cast<float>(real(k));
      --countdown_;
      ++row_;
      return;
    }
    // A key that matches no branch is passed over without an error.
    const std::string_view key = words[0];
    if (key == "surface_name") {
      list_.surface_name = std::string(word(words, 1, file_, line));
    } else if (key == "coord") {
      std::int64_t n = integer(1);
      if (n < 0) fail_at<core::ValueError>(file_, line, fmt::format("a corner count of {} is negative", n));
      list_.num_corners = n;
      // Allocates all rows at once, so row_ stays within the matrix for the n lines that follow. A
      // second "coord" line starts over with a new matrix; a count of 0 leaves no rows and the
      // next line is read as a key again.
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
      // Joins the words after the key with "_": "values_type A B" gives "A_B", and the key alone
      // gives an empty string rather than an IndexError.
      for (std::size_t i = 1; i < words.size(); ++i) joined += (i > 1 ? "_" : "") + std::string(words[i]);
      list_.values_type = joined;
    } else if (key == "area") {
      list_.area = real(1);
    }
  }

  // One row of the data table: at least five number fields; a "#" starts a comment.
  void data_line(std::string_view text, std::size_t line) {
    // "1 2 3 4 5 # note" keeps its five fields, while a line that starts with "#" becomes empty
    // and is skipped below like a blank one.
    if (auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
    std::array<double, 5> fields{};
    std::size_t count = 0;
    std::size_t pos = 0;
    for (std::string_view field = core::next_field(text, pos); !field.empty(); field = core::next_field(text, pos)) {
      // Fields after the fifth are counted but never converted, so they may hold text.
      if (count < fields.size()) fields[count] = number(real_of, field, line);
      ++count;
    }
    if (count == 0) return;
    if (count < fields.size())
      fail_at<core::ValueError>(file_, line, fmt::format("a data row needs 5 fields, this one has {}", count));
    // The first field must be a number but is not kept: "7 0.1 0.2 0.3 55" gives the coordinates
    // 0.1, 0.2, 0.3 and the value 55.
    Sensor sensor({fields[1], fields[2], fields[3]}, list_.normal);
    sensor.value = fields[4];
    list_.append(sensor);
  }

 private:
  Probeset& list_;
  std::string file_;
  // Corner lines still due, and below it the next row to fill. After a "coord" line the two add up
  // to its count until another such line resets them.
  std::int64_t countdown_ = 0;
  Eigen::Index row_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Stored record
//
// A CBOR sequence of three items: the byte length of the second (an unsigned of 4 bytes), the
// record map (format name, version, every field; an array as {"bits": 32 or 64, "shape": [...],
// "offset": where its elements start in the third item}) and one byte string (of 8 length bytes)
// holding every array's elements little-endian, row after row. The sensors are stored
// column-wise (coord, normal, value), so that restoring copies whole columns.

constexpr const char* RECORD_FORMAT = "karvo sensor list";
// encode writes this number and decode compares it, so changing it makes records stored earlier
// restore as nothing. A change of the layout needs a new number.
constexpr std::int64_t RECORD_VERSION = 1;
// Lengths are written at full width even when small, so positions can be computed without parsing:
// a map of 10 bytes starts 1a 00 00 00 0a.
constexpr std::size_t MAP_HEAD = 5;     // 0x1a and 4 bytes
constexpr std::size_t COLUMNS_HEAD = 9;  // 0x5b and 8 bytes

// A record that is no sensor list of this format and version: restoring gives nothing.
struct Unreadable {};
// A record that ends before it is complete.
struct CutShort {};

// Appends the low `size` bytes, highest first, as CBOR orders its lengths: 300 in 4 bytes gives 00
// 00 01 2c. Higher bits are dropped, so the value must fit.
void put_be(std::string& bytes, std::uint64_t word, int size) {
  for (int b = size - 1; b >= 0; --b) bytes.push_back(static_cast<char>(word >> (8 * b)));
}

// The reverse of put_be, without a range check: the caller makes sure that `size` bytes lie at
// `at`. The cast to uint8_t keeps bytes above 0x7f from being sign-extended into the higher ones.
std::uint64_t get_be(std::string_view bytes, std::size_t at, int size) {
  std::uint64_t word = 0;
  for (int b = 0; b < size; ++b) word = word << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(b)]);
  return word;
}

// Shifting out the low byte first gives the same bytes on any host: 1.0 in 32 bits is 0x3f800000
// and is stored as 00 00 80 3f. The 32-bit form rounds each value to float.
template <class Word>
void put_elements(std::string& columns, const std::vector<double>& values) {
  for (double v : values) {
    Word word;
    if constexpr (sizeof(Word) == 4)
      word = std::bit_cast<std::uint32_t>(static_cast<float>(v));
    else
      word = std::bit_cast<std::uint64_t>(v);
    for (std::size_t b = 0; b < sizeof(Word); ++b) columns.push_back(static_cast<char>(word >> (8 * b)));
  }
}

// Element `i` of a column of 32-bit or 64-bit little-endian reals.
template <class Word>
Word little_endian(const char* p) {
  Word word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // An element may start at any byte of the record, so it is copied rather than read through a
    // cast pointer, which could be misaligned.
    std::memcpy(&word, p, sizeof word);
  } else {
    for (std::size_t b = 0; b < sizeof word; ++b) word |= static_cast<Word>(static_cast<std::uint8_t>(p[b])) << (8 * b);
  }
  return word;
}

// Widening a float to double is exact, so a 32-bit element narrowed again later gives the same
// float. The index is not checked here.
double element(const char* p, int bits, std::size_t i) {
  if (bits == 64) return std::bit_cast<double>(little_endian<std::uint64_t>(p + 8 * i));
  return static_cast<double>(std::bit_cast<float>(little_endian<std::uint32_t>(p + 4 * i)));
}

// array() and point() append elements and return the descriptor to put in the map; bytes() joins
// both. An array added after bytes() would be absent from its result.
class RecordWriter {
 public:
  Json array(int bits, const std::vector<std::size_t>& shape, const std::vector<double>& values) {
    Json array = Json::object();
    array["bits"] = bits;
    array["shape"] = shape;
    // Taken before the elements are appended. With two sensors the coordinates start at 0 and take
    // 6 x 8 bytes, so the next array starts at 48.
    array["offset"] = columns_.size();
    if (bits == 32)
      put_elements<std::uint32_t>(columns_, values);
    else
      put_elements<std::uint64_t>(columns_, values);
    return array;
  }
  Json point(const std::optional<Eigen::Vector2d>& point) {
    if (!point) return nullptr;
    return array(64, {2}, {point->x(), point->y()});
  }
  std::string bytes(const Json& record) const {
    std::vector<std::uint8_t> map = Json::to_cbor(record);
    std::string bytes;
    bytes.reserve(MAP_HEAD + map.size() + COLUMNS_HEAD + columns_.size());
    bytes.push_back('\x1a');
    // The map must stay below 4 GiB to fit this length; the elements, which grow with the sensors,
    // have an 8-byte length.
    put_be(bytes, map.size(), 4);
    bytes.append(map.begin(), map.end());
    bytes.push_back('\x5b');
    put_be(bytes, columns_.size(), 8);
    return bytes + columns_;
  }

 private:
  std::string columns_;
};

// Owns the parsed map but only views the columns, so the bytes passed in must outlive the reader
// and each Column taken from it.
class RecordReader {
 public:
  // The record map and the columns of `bytes`; CutShort when the bytes end before the sequence
  // does, Unreadable for anything else that is not the sequence.
  explicit RecordReader(std::string_view bytes) {
    // Sizes are tested before the bytes they cover are indexed. An empty file counts as cut short,
    // not as unreadable.
    if (bytes.size() < MAP_HEAD) throw CutShort{};
    if (bytes[0] != '\x1a') throw Unreadable{};
    const std::uint64_t map_size = get_be(bytes, 1, 4);
    const std::size_t columns_at = MAP_HEAD + map_size;
    // Also covers the marker and the length read below, which together are the COLUMNS_HEAD bytes
    // at columns_at.
    if (bytes.size() < columns_at + COLUMNS_HEAD) throw CutShort{};
    try {
      // The first flag makes bytes left over inside the map's slice an error, the second makes
      // errors arrive as exceptions, which become Unreadable.
      record_ = Json::from_cbor(bytes.substr(MAP_HEAD, map_size), true, true);
    } catch (const Json::exception&) {
      throw Unreadable{};
    }
    if (bytes[columns_at] != '\x5b') throw Unreadable{};
    const std::uint64_t columns_size = get_be(bytes, columns_at + 1, 8);
    const std::size_t left = bytes.size() - columns_at - COLUMNS_HEAD;
    // The columns must fill the rest exactly. With 100 bytes left, a stated 120 is a cut record,
    // which load_by_name reports as an error, while a stated 80 means extra bytes and restores
    // nothing.
    if (left < columns_size) throw CutShort{};
    if (left > columns_size) throw Unreadable{};
    columns_ = bytes.substr(columns_at + COLUMNS_HEAD);
  }

  const Json& record() const { return record_; }

  // The elements of an array of `rows` x `cols` (`rows` any when unset; `cols` 0 for a vector)
  // of one of the widths allowed, where they lie in the columns.
  struct Column {
    int bits = 64;
    // Elements, not rows: 4 rows of 3 give 12.
    std::size_t count = 0;
    const char* data = nullptr;
    double operator[](std::size_t i) const { return element(data, bits, i); }
  };
  Column column(const Json& array, std::optional<std::size_t> rows, std::size_t cols,
                std::initializer_list<int> widths) const {
    // Each kind is checked before its get: Json's own type error is not among the exceptions that
    // load_by_name handles.
    if (!array.is_object() || array.size() != 3) throw Unreadable{};
    auto bits = array.find("bits");
    auto shape = array.find("shape");
    auto offset = array.find("offset");
    if (bits == array.end() || shape == array.end() || offset == array.end()) throw Unreadable{};
    if (!bits->is_number_integer() || std::find(widths.begin(), widths.end(), bits->get<int>()) == widths.end())
      throw Unreadable{};
    if (!shape->is_array() || shape->size() != (cols == 0 ? 1u : 2u) || !offset->is_number_unsigned())
      throw Unreadable{};
    for (const Json& n : *shape)
      if (!n.is_number_unsigned()) throw Unreadable{};
    const std::uint64_t n = (*shape)[0].get<std::uint64_t>();
    if ((rows && n != *rows) || (cols != 0 && (*shape)[1].get<std::uint64_t>() != cols)) throw Unreadable{};
    Column column;
    column.bits = bits->get<int>();
    const std::uint64_t at = offset->get<std::uint64_t>();
    const std::uint64_t size = static_cast<std::uint64_t>(column.bits / 8);
    // Bounding both numbers first keeps the arithmetic below in range: the product cannot
    // overflow, and the subtraction cannot wrap below zero. No valid array is refused, since a row
    // takes at least 4 bytes.
    if (n > columns_.size() || at > columns_.size()) throw Unreadable{};
    column.count = n * (cols == 0 ? 1 : cols);
    // 10 rows of 3 at 64 bits need 240 bytes from `at` on.
    if (column.count * size > columns_.size() - at) throw Unreadable{};
    column.data = columns_.data() + at;
    return column;
  }

  std::optional<Eigen::Vector2d> point(const Json& value) const {
    if (value.is_null()) return std::nullopt;
    Column c = column(value, 2, 0, {64});
    return Eigen::Vector2d(c[0], c[1]);
  }

 private:
  Json record_;
  std::string_view columns_;
};

std::string encode(const Probeset& list) {
  const std::size_t n = list.sensors.size();
  std::vector<double> coords, normals, values;
  coords.reserve(3 * n);
  normals.reserve(3 * n);
  values.reserve(n);
  // The column has a single width, taken from the first sensor or, without sensors, from the
  // list's normal. When widths differ, the 32-bit normals come back marked as 64-bit.
  int normal_bits = n > 0 ? list.sensors[0].normal.bits : list.normal.bits;
  for (const Sensor& sensor : list.sensors) {
    coords.insert(coords.end(), sensor.coord.begin(), sensor.coord.end());
    normals.insert(normals.end(), sensor.normal.xyz.begin(), sensor.normal.xyz.end());
    values.push_back(sensor.value);
    if (sensor.normal.bits != normal_bits) normal_bits = 64;  // mixed widths keep every digit
  }
  RecordWriter writer;
  Json sensors = Json::object();
  sensors["count"] = n;
  sensors["coord"] = writer.array(64, {n, 3}, coords);
  sensors["normal"] = writer.array(normal_bits, {n, 3}, normals);
  sensors["value"] = writer.array(64, {n}, values);

  const auto rows = static_cast<std::size_t>(list.corner_points.rows());
  // CornerPoints is row-major, so its raw data already runs x, y, z row after row, as the shape
  // {rows, 3} states.
  std::vector<double> corners(list.corner_points.data(), list.corner_points.data() + list.corner_points.size());
  Json record = Json::object();
  record["format"] = RECORD_FORMAT;
  record["version"] = RECORD_VERSION;
  record["sensors"] = std::move(sensors);
  record["surface_name"] = list.surface_name;
  record["num_corners"] = list.num_corners;
  record["corner_points"] = writer.array(32, {rows, 3}, corners);
  record["horiz_dist"] = list.horiz_dist;
  record["vert_dist"] = list.vert_dist;
  record["horiz_nb"] = list.horiz_nb;
  record["vert_nb"] = list.vert_nb;
  record["normal"] = writer.array(list.normal.bits, {3}, {list.normal.xyz.begin(), list.normal.xyz.end()});
  record["values_type"] = list.values_type;
  record["bound_x"] = list.bound_x;
  record["bound_y"] = list.bound_y;
  record["vect_x"] = writer.point(list.vect_x);
  record["vect_y"] = writer.point(list.vect_y);
  record["bound_rect_0"] = writer.point(list.bound_rect_0);
  record["area"] = list.area;
  // Comes after the last array, because it copies the columns as they stand.
  return writer.bytes(record);
}

// "count" is the one row number that all three columns must match; a missing or differing column
// makes the whole record unreadable.
void read_sensors(const RecordReader& reader, const Json& value, Probeset& list) {
  if (!value.is_object() || !value.contains("count") || !value["count"].is_number_unsigned()) throw Unreadable{};
  const std::size_t n = value["count"].get<std::size_t>();
  auto column = [&](const char* key, std::size_t cols, std::initializer_list<int> widths) {
    if (!value.contains(key)) throw Unreadable{};
    return reader.column(value[key], n, cols, widths);
  };
  const auto coords = column("coord", 3, {64});
  const auto normals = column("normal", 3, {32, 64});
  const auto values = column("value", 0, {64});
  list.sensors.clear();
  // Reserved only after the column checks have shown that n rows lie in the bytes, so a count far
  // beyond the data throws before memory is asked for.
  list.sensors.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Sensor 2 takes elements 6, 7 and 8 of both columns.
    Sensor sensor({coords[3 * i], coords[3 * i + 1], coords[3 * i + 2]},
                  Normal{{normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]}, normals.bits});
    sensor.value = values[i];
    list.sensors.push_back(sensor);
  }
}

// Fields of the record over a new list; every field's kind and shape checked.
Probeset decode(const RecordReader& reader) {
  const Json& record = reader.record();
  // value() works only on an object, so that is tested first. A missing key gives null, which
  // equals neither constant.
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
  // A double is written as a CBOR float even when it is whole, so 2.0 passes this test while an
  // integer item does not.
  auto real = [](const Json& v) {
    if (!v.is_number_float()) throw Unreadable{};
    return v.get<double>();
  };
  // Keys may come in any order. One that is absent leaves the new list's default, and an unknown
  // one is ignored.
  for (const auto& [key, value] : record.items()) {
    if (key == "sensors") {
      read_sensors(reader, value, list);
    } else if (key == "surface_name") {
      list.surface_name = text(value);
    } else if (key == "num_corners") {
      list.num_corners = integer(value);
    } else if (key == "corner_points") {
      const auto corners = reader.column(value, std::nullopt, 3, {32});
      list.corner_points = CornerPoints(static_cast<Eigen::Index>(corners.count / 3), 3);
      for (std::size_t i = 0; i < corners.count; ++i) list.corner_points.data()[i] = static_cast<float>(corners[i]);
    } else if (key == "horiz_dist") {
      list.horiz_dist = real(value);
    } else if (key == "vert_dist") {
      list.vert_dist = real(value);
    } else if (key == "horiz_nb") {
      list.horiz_nb = integer(value);
    } else if (key == "vert_nb") {
      list.vert_nb = integer(value);
    } else if (key == "normal") {
      const auto normal = reader.column(value, 3, 0, {32, 64});
      list.normal = Normal{{normal[0], normal[1], normal[2]}, normal.bits};
    } else if (key == "values_type") {
      list.values_type = text(value);
    } else if (key == "bound_x") {
      list.bound_x = real(value);
    } else if (key == "bound_y") {
      list.bound_y = real(value);
    } else if (key == "vect_x") {
      list.vect_x = reader.point(value);
    } else if (key == "vect_y") {
      list.vect_y = reader.point(value);
    } else if (key == "bound_rect_0") {
      list.bound_rect_0 = reader.point(value);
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
    // std::max and std::min would drop a NaN, since comparisons with it are false; returning at
    // once lets it reach the caller.
    if (std::isnan(sensor.value)) return sensor.value;
    result = pick(result, sensor.value);
  }
  return result;
}

}  // namespace

// The row count is dynamic, so without this the matrix would start with no rows at all.
Probeset::Probeset() : corner_points(CornerPoints::Zero(1, 3)) {}

void Probeset::parse_dump(const std::string& report_file) {
  const std::string record = record_path(report_file);
  std::error_code ec;
  // A record that does not exist is no error here, so a first run goes on.
  fs::remove(record, ec);
  if (ec) throw os_error(ec.value(), record);

  const FileBytes text(report_file);
  const std::vector<std::string_view> lines = core::split_lines(text.view());
  // The header is the unbroken run of lines starting with "#". Any other line ends it, even an
  // empty one; later "#" lines go to data_line, which skips them.
  std::size_t first_data = 0;
  while (first_data < lines.size() && !lines[first_data].empty() && lines[first_data][0] == '#') ++first_data;

  ReportParser parser(*this, report_file);
  for (std::size_t i = 0; i < first_data; ++i) parser.header_line(lines[i], i + 1);
  sensors.reserve(sensors.size() + lines.size() - first_data);
  for (std::size_t i = first_data; i < lines.size(); ++i) parser.data_line(lines[i], i + 1);

  // Must run before encode, which stores the rectangle with the other fields.
  compute_boundaries();
  core::replace_file(record, encode(*this), core::FileRole::result);
}

void Probeset::compute_boundaries() {
  try {
    utils::Planebox box(corner_points.cast<double>());
    auto corner = [&](int row) { return Eigen::Vector2d(box.rect_xoy_3d(row, 0), box.rect_xoy_3d(row, 1)); };
    // Corner 0 is the origin and its neighbours 1 and 3 give the sides: rows (0,0), (4,0), (4,2),
    // (0,2) give bound_x = 4 and bound_y = 2.
    const Eigen::Vector2d r0 = corner(0);
    const Eigen::Vector2d vx = corner(1) - r0;
    const Eigen::Vector2d vy = corner(3) - r0;
    auto length = [](const Eigen::Vector2d& v) {
      double n = plugin::norm(v);
      // A NaN length fails the comparison and becomes 0.0 too.
      return n > 0.0 ? n : 0.0;
    };
    bound_x = length(vx);
    bound_y = length(vy);
    // Set after the lengths, so an exception from anything above leaves these three as they were.
    bound_rect_0 = r0;
    vect_x = vx;
    vect_y = vy;
  } catch (const std::exception&) {
    bound_x = 0.0;
    bound_y = 0.0;
  }
}

// Row i is sensors[i], the same index as in all_values; an empty list gives a 0 x 3 matrix.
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
  // Declared outside the try because decode reads through views into it; optional because a
  // FileBytes cannot exist without a file.
  std::optional<FileBytes> bytes;
  try {
    bytes.emplace(path);
  } catch (const core::OSError&) {
    return std::nullopt;
  }
  try {
    // The temporary reader lasts until decode returns, and the list copies what it needs, so
    // nothing in the result points into the bytes.
    return decode(RecordReader(bytes->view()));
  } catch (const CutShort&) {
    throw core::ValueError("sensor list record " + path +
                           " ends before it is complete; run the calculation again to rebuild it");
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

std::optional<Probeset> sensors_load_by_name(const std::string& report_file) {
  return Probeset::load_by_name(report_file);
}

// "out/run.1.txt" gives "out/run.1.ssr". "a.b/report" gets ".ssr" appended, as its dot lies in the
// directory; so do ".hidden", whose dot starts the name, and "..txt", which has only dots before
// its last one.
std::string record_path(const std::string& report_file) {
  std::size_t name_start = report_file.find_last_of("/\\") + 1;  // npos + 1 is 0
#ifndef _WIN32
  // Outside Windows a backslash is an ordinary character of a file name, so only "/" ends the
  // directory part.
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
