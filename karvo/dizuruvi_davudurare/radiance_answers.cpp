#include "karvo/dizuruvi_davudurare/radiance_answers.hpp"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "karvo/core/errors.hpp"
#include "karvo/core/pyvalue.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/dizuruvi_davudurare/workerkit.hpp"
#include "karvo/plugin/exceptions.hpp"

namespace karvo::dizuruvi_davudurare {

namespace fs = std::filesystem;

namespace {

// A finite number of a field.
std::optional<double> number(std::string_view field) {
  double value = 0.0;
  if (!core::parse_number(field, value) || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::int64_t> whole(std::string_view field) {
  std::int64_t value = 0;
  const char* end = field.data() + field.size();
  const auto [ptr, ec] = std::from_chars(field.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// The count of the fields of `line`; the first that is no finite number goes to `odd`.
std::size_t count_fields(std::string_view line, std::size_t& odd_at, std::string_view& odd) {
  std::size_t count = 0, pos = 0;
  for (std::string_view field = core::next_field(line, pos); !field.empty(); field = core::next_field(line, pos)) {
    ++count;
    if (odd.empty() && !number(field)) {
      odd = field;
      odd_at = count;
    }
  }
  return count;
}

// Counts the lines that `next(line, ended)` gives against `rows` lines of `fields` values.
template <class Next>
std::string shape_fault(Next&& next, std::size_t rows, std::size_t fields) {
  std::string_view line;
  bool ended = true;
  std::size_t count = 0;
  while (next(line, ended)) {
    ++count;
    if (count > rows) return fmt::format("holds more than {} rows", rows);
    if (!ended) return fmt::format("ends in row {} cut short (no line end)", count);
    std::string_view odd;
    std::size_t odd_at = 0;
    if (const std::size_t got = count_fields(line, odd_at, odd); got != fields) {
      return fmt::format("row {} holds {} values where {} belong", count, got, fields);
    }
    if (!odd.empty())
      return fmt::format("row {} value {} is {}, not a finite number", count, odd_at, core::text_repr(odd));
  }
  if (count < rows) return fmt::format("holds {} of {} rows", count, rows);
  return "";
}

// Reads a Radiance file a line at a time, without a UTF-8 check.
core::LineReader::Options unchecked() {
  core::LineReader::Options options;
  options.utf8 = core::LineReader::Utf8Check::none;
  return options;
}

// Whether a matrix of the header's BYTEORDER (BigEndian or LittleEndian) is read swapped here.
bool byte_order_swapped(std::string_view order) {
  if (order == "BigEndian") return std::endian::native != std::endian::big;
  if (order == "LittleEndian") return std::endian::native != std::endian::little;
  return false;
}

// The index of the first binary value from byte `start` on, `size` bytes each, that is NaN or
// infinite: all bits of its exponent set.
std::optional<std::uintmax_t> first_odd_binary(const std::string& path, std::uintmax_t start, std::uintmax_t size,
                                               bool swapped) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(start));
  // The byte and the mask of the exponent's high bits, and of its low bits, in file order.
  const std::size_t high = swapped == (std::endian::native == std::endian::little) ? 0 : size - 1;
  const std::size_t low = swapped == (std::endian::native == std::endian::little) ? 1 : size - 2;
  const unsigned char low_mask = size == 4 ? 0x80 : 0xF0;
  std::vector<char> chunk(static_cast<std::size_t>(size) << 14);
  std::uintmax_t index = 0;
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    for (std::size_t at = 0; at + size <= got; at += size, ++index) {
      const auto hi = static_cast<unsigned char>(chunk[at + high]) & 0x7F;
      const auto lo = static_cast<unsigned char>(chunk[at + low]) & low_mask;
      if (hi == 0x7F && lo == low_mask) return index;
    }
  }
  return std::nullopt;
}

std::string file_shape_fault(core::LineReader& reader, std::size_t rows, std::size_t fields) {
  return shape_fault(
      [&](std::string_view& line, bool& ended) {
        if (!reader.next(line)) return false;
        ended = reader.line_ended();
        return true;
      },
      rows, fields);
}

}  // namespace

std::string text_fault(std::string_view text, std::size_t rows, std::size_t fields) {
  std::size_t pos = 0;
  return shape_fault(
      [&](std::string_view& line, bool& ended) {
        if (pos >= text.size()) return false;
        const std::size_t end = text.find('\n', pos);
        ended = end != std::string_view::npos;
        line = text.substr(pos, ended ? end - pos : std::string_view::npos);
        pos = ended ? end + 1 : text.size();
        return true;
      },
      rows, fields);
}

std::string text_file_fault(const std::string& path, std::size_t rows, std::size_t fields) {
  core::LineReader reader(path, path, unchecked());
  return file_shape_fault(reader, rows, fields);
}

std::string matrix_fault(const std::string& path, std::int64_t rows, std::int64_t cols) {
  core::LineReader reader(path, path, unchecked());
  std::string_view line;
  if (!reader.next(line) || !line.starts_with("#?RADIANCE")) return "holds no Radiance matrix header";
  std::optional<std::int64_t> nrows, ncols, ncomp = 1;
  std::string format;
  bool ended = false, swapped = false;
  while (reader.next(line)) {
    if (line.empty()) {
      ended = true;
      break;
    }
    if (line.starts_with("NROWS=")) nrows = whole(line.substr(6));
    if (line.starts_with("NCOLS=")) ncols = whole(line.substr(6));
    if (line.starts_with("NCOMP=")) ncomp = whole(line.substr(6));
    if (line.starts_with("FORMAT=")) format = std::string(line.substr(7));
    if (line.starts_with("BYTEORDER=")) swapped = byte_order_swapped(line.substr(10));
  }
  if (!ended) return "has a header without its end (the blank line)";
  if (!nrows || !ncols || !ncomp || *nrows < 0 || *ncols < 0 || *ncomp < 1) {
    return "has no counts NROWS, NCOLS and NCOMP in its header";
  }
  if (*nrows != rows) return fmt::format("has NROWS={} where {} rows belong", *nrows, rows);
  if (cols >= 0 && *ncols != cols) return fmt::format("has NCOLS={} where {} columns belong", *ncols, cols);
  const auto values = static_cast<std::uintmax_t>(*nrows) * static_cast<std::uintmax_t>(*ncols * *ncomp);
  if (format.empty() || format == "ascii") {
    return file_shape_fault(reader, static_cast<std::size_t>(*nrows), static_cast<std::size_t>(*ncols * *ncomp));
  }
  const std::uintmax_t size = format == "float" ? 4 : format == "double" ? 8 : 0;
  if (size == 0) return fmt::format("has the format {}, which is no matrix format", core::text_repr(format));
  std::error_code ec;
  const std::uintmax_t total = fs::file_size(path, ec);
  if (ec) return "cannot be measured: " + ec.message();
  const std::uintmax_t start = reader.line_offset() + 1;  // after the blank line
  const std::uintmax_t got = total - start;
  if (got != values * size) {
    return fmt::format("holds {} bytes of values where NROWS={} x NCOLS={} x NCOMP={} {} numbers make {}", got, *nrows,
                       *ncols, *ncomp, format, values * size);
  }
  const std::optional<std::uintmax_t> odd = first_odd_binary(path, start, size, swapped);
  if (!odd) return "";
  const auto per_row = static_cast<std::uintmax_t>(*ncols * *ncomp);
  return fmt::format("row {} column {} holds a {} value that is not a finite number (NaN or infinity)",
                     *odd / per_row + 1, *odd % per_row / static_cast<std::uintmax_t>(*ncomp) + 1, format);
}

void refuse_answer(const std::string& program, const std::string& surface, const std::string& file,
                   const std::string& fault) {
  throw plugin::KarvoException(
      fmt::format("{} gave an incomplete answer for surface {}: its answer for {} {}; nothing is stored for this "
                  "surface, run the calculation "
                  "again",
                  program, surface, file, fault));
}

std::optional<std::string> failed_scene_command(std::string_view error_output) {
  static constexpr std::string_view mark = ": warning - bad status from \"!";
  for (std::string_view line : core::split_lines(error_output)) {
    const std::size_t at = line.find(mark);
    if (at == std::string_view::npos || !line.ends_with('"')) continue;
    const std::size_t start = at + mark.size() - 1;
    return std::string(line.substr(start, line.size() - 1 - start));
  }
  return std::nullopt;
}

void refuse_failed_scene_command(const std::string& program, const std::string& surface,
                                 std::string_view error_output) {
  const std::optional<std::string> command = failed_scene_command(error_output);
  if (!command) return;
  throw plugin::KarvoException(
      fmt::format("{} failed for surface {}: the scene command \"{}\" failed (a program not found or a non-zero "
                  "exit: see its error output in the log), so its objects would be missing; nothing is stored for this "
                  "surface, mend the command and run again",
                  program, surface, *command));
}

std::optional<SvfRecord> svf_record(std::string_view output) {
  if (!output.empty() && output.back() == '\n') output.remove_suffix(1);
  if (output.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  const std::vector<std::string_view> fields = core::split_fields(output);
  if (fields.size() != 2) return std::nullopt;
  const auto percent = number(fields[0]);
  const auto steradians = number(fields[1]);
  if (!percent || !steradians) return std::nullopt;
  return SvfRecord{*percent, *steradians};
}

std::vector<double> survey_first_fields(const std::string& path) {
  const std::string text = file_bytes(path, "survey");
  std::vector<double> values;
  std::size_t line_no = 0;
  for (const std::string_view line : core::split_lines(text)) {
    ++line_no;
    if (!line.empty() && line.front() == '#') continue;
    const std::vector<std::string_view> fields = core::split_fields(line);
    if (fields.empty()) continue;
    const auto value = number(fields[0]);
    if (!value) {
      throw core::ValueError(
          fmt::format("survey {} line {}: {} is not a number", path, line_no, core::text_repr(fields[0])));
    }
    values.push_back(*value);
  }
  return values;
}

std::string picture_fault(const std::string& path, std::int64_t width, std::int64_t height) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot be opened";
  // The header ends at the first empty line; the resolution line follows.
  std::string line;
  bool header_end = false;
  std::size_t header_lines = 0;
  while (std::getline(in, line)) {
    if (line.empty()) {
      header_end = true;
      break;
    }
    ++header_lines;
  }
  if (header_lines == 0) return "is empty or has no header";
  if (!header_end || !std::getline(in, line) || in.eof()) return "has no resolution line";
  const std::vector<std::string_view> fields = core::split_fields(line);
  const auto y = fields.size() == 4 ? whole(fields[1]) : std::nullopt;
  const auto x = fields.size() == 4 ? whole(fields[3]) : std::nullopt;
  if (fields.size() != 4 || fields[0] != "-Y" || fields[2] != "+X" || !y || !x) {
    return fmt::format("has the resolution line {} where -Y {} +X {} belongs", core::text_repr(line), height, width);
  }
  if (*y != height || *x != width) {
    return fmt::format("is {} x {} pixels where {} x {} were asked", *x, *y, width, height);
  }
  const auto start = static_cast<std::uintmax_t>(in.tellg());
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return "cannot be measured: " + ec.message();
  const std::uintmax_t want = 4 * static_cast<std::uintmax_t>(width) * static_cast<std::uintmax_t>(height);
  const std::uintmax_t got = size - start;
  if (got == want) return "";
  if (got < want) return fmt::format("holds {} of {} pixels", got / 4, want / 4);
  return fmt::format("holds {} bytes of pixels where {} belong", got, want);
}

}  // namespace karvo::dizuruvi_davudurare
