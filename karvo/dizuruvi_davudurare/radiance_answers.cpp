/*
 * Tests whether an answer is whole and returns the first thing wrong as a phrase without its
 * subject, so that a caller can put a program or path before it; an empty string means nothing was
 * found wrong. Text from memory and text from a file run through the same row counter,
 * shape_fault, fed by a callback. A matrix goes through read_matrix_header first, which leaves its
 * reader at the first text row, while binary values are read through a second stream that starts
 * at data_start. For a matrix product, row_peaks runs on the right factor and its result is then
 * handed to product_fault with the left one.
 */
#include "karvo/dizuruvi_davudurare/radiance_answers.hpp"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "karvo/core/errors.hpp"
#include "karvo/core/pyvalue.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/dizuruvi_davudurare/workerkit.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/radiance_message.hpp"

namespace karvo::dizuruvi_davudurare {

namespace fs = std::filesystem;

namespace {

// A finite number of a field.
std::optional<double> number(std::string_view field) {
  // Text that does not parse and a value that is NaN or infinite both come back as nothing, so the
  // callers need a single test.
  double value = 0.0;
  if (!core::parse_number(field, value) || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The field must be used up to its end: "12" gives 12, while "12x", " 12", "+12" and an empty
// field give nothing, as does a number beyond 64 bits. from_chars skips no blanks and takes no
// plus sign.
std::optional<std::int64_t> whole(std::string_view field) {
  std::int64_t value = 0;
  const char* end = field.data() + field.size();
  const auto [ptr, ec] = std::from_chars(field.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// The count of the fields of `line`; the first that is no finite number, or that `refuse`
// refuses, goes to `odd` with its place and the reason.
std::size_t count_fields(std::string_view line, const ValueFault& refuse, std::size_t& odd_at, std::string_view& odd,
                         std::string& why) {
  std::size_t count = 0, pos = 0;
  // An empty field is the sign that the line has no more fields.
  for (std::string_view field = core::next_field(line, pos); !field.empty(); field = core::next_field(line, pos)) {
    ++count;
    // After the first odd field the rest are still counted, because shape_fault needs the full
    // count: it reports a wrong number of values before a wrong value.
    if (!odd.empty()) continue;
    const std::optional<double> value = number(field);
    // Without `refuse` each finite value is accepted. `why` is set anew for each field up to the
    // first odd one, so it ends up empty or with that field's reason.
    why = !value ? "not a finite number" : refuse ? refuse(*value) : "";
    if (!why.empty()) {
      odd = field;
      // `count` has already been raised, so the place starts at 1.
      odd_at = count;
    }
  }
  return count;
}

// Counts the lines that `next(line, ended)` gives against `rows` lines of `fields` values.
template <class Next>
std::string shape_fault(Next&& next, std::size_t rows, std::size_t fields, const ValueFault& refuse) {
  std::string_view line;
  bool ended = true;
  std::size_t count = 0;
  while (next(line, ended)) {
    ++count;
    // Stops at the first surplus row, so an answer that is far too long is not read to its end.
    if (count > rows) return fmt::format("holds more than {} rows", rows);
    // Tested before the fields, since a cut number can still parse: "12.5" cut down to "12" would
    // otherwise pass as a value.
    if (!ended) return fmt::format("ends in row {} cut short (no line end)", count);
    std::string_view odd;
    std::size_t odd_at = 0;
    std::string why;
    // The count goes first: with `fields` 3, the row "1 nan" is reported as holding 2 values, not
    // for its nan.
    if (const std::size_t got = count_fields(line, refuse, odd_at, odd, why); got != fields) {
      return fmt::format("row {} holds {} values where {} belong", count, got, fields);
    }
    if (!odd.empty()) return fmt::format("row {} value {} is {}, {}", count, odd_at, core::text_repr(odd), why);
  }
  // With `rows` 0 an empty answer passes.
  if (count < rows) return fmt::format("holds {} of {} rows", count, rows);
  return "";
}

// Reads a Radiance file a line at a time, without a UTF-8 check.
core::LineReader::Options unchecked() {
  // A binary matrix has raw number bytes behind its text header, and those are not UTF-8 in
  // general.
  core::LineReader::Options options;
  options.utf8 = core::LineReader::Utf8Check::none;
  return options;
}

// Whether a matrix of the header's BYTEORDER (BigEndian or LittleEndian) is read swapped here.
bool byte_order_swapped(std::string_view order) {
  // With any other word the values are taken in this machine's own order, which is also the
  // default for a header without a BYTEORDER line.
  if (order == "BigEndian") return std::endian::native != std::endian::big;
  if (order == "LittleEndian") return std::endian::native != std::endian::little;
  return false;
}

// Reads the binary values from byte `start` on, `size` bytes each, a chunk at a time, and hands
// each chunk's values (bytes in file order) to `take(index of the first, bytes, count)`, which
// returns false to stop. The fault when the file cannot be read or ends before `count` values.
template <class Take>
std::string read_binary(const std::string& path, std::uintmax_t start, std::size_t size, std::uint64_t count,
                        Take&& take) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot be read: it cannot be opened";
  in.seekg(static_cast<std::streamoff>(start));
  // Room for 16384 whole values, 64 KiB for floats and 128 KiB for doubles. As the size is a
  // multiple of the value size, no value is split between two chunks.
  std::vector<char> chunk(size << 14);
  std::uint64_t index = 0;
  while (index < count && in) {
    // The limit keeps the read from passing the last wanted value. Bytes behind it go unnoticed
    // here, which is why checked_matrix_fault compares the file size itself.
    in.read(chunk.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), (count - index) * size)));
    // A short read puts the stream in a failed state and so ends the loop, but gcount still tells
    // what arrived. The division drops a value that was cut in the middle.
    const std::uint64_t got = static_cast<std::uint64_t>(in.gcount()) / size;
    // A stop asked for by `take` also returns the empty string, so a caller that stops early must
    // keep its own note of the reason.
    if (got > 0 && !take(index, chunk.data(), static_cast<std::size_t>(got))) return "";
    index += got;
  }
  // Asked before the count, because a failed read leaves the count short too and would otherwise
  // be reported as an early end.
  if (in.bad()) return "cannot be read: a read failed";
  if (index < count) return fmt::format("cannot be read: it ended after {} of {} values", index, count);
  return "";
}

// A binary value of `size` bytes (4: float, 8: double) in file order.
double binary_value(const char* bytes, std::size_t size, bool swapped) {
  // The bytes are swapped as an integer before they are taken as a float. For 1.0 in a big-endian
  // file the bytes are 3F 80 00 00; a little-endian machine loads 0x0000803F, and the swap makes
  // it 0x3F800000. Widening the float to double loses nothing.
  if (size == 4) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, bytes, 4);
    if (swapped) bits = __builtin_bswap32(bits);
    return std::bit_cast<float>(bits);
  }
  std::uint64_t bits = 0;
  std::memcpy(&bits, bytes, 8);
  if (swapped) bits = __builtin_bswap64(bits);
  return std::bit_cast<double>(bits);
}

// Gives 0 for each other format, ascii and an empty one included, so callers must treat text
// matrices separately before they take 0 as an unknown format.
std::size_t value_size(const std::string& format) { return format == "float" ? 4 : format == "double" ? 8 : 0; }

// Hands every value of the matrix whose header `reader` has just read, in file order, to
// `take(index, value)`; a text field that is no number is NaN. The fault when it cannot be read.
std::string each_value(const std::string& path, core::LineReader& reader, const MatrixHeader& header,
                       const std::function<void(std::uint64_t index, double value)>& take) {
  const std::optional<std::uint64_t> count = header.values();
  if (!count) return "has counts beyond 64 bits";
  if (header.format.empty() || header.format == "ascii") {
    std::uint64_t index = 0;
    std::string_view line;
    // Values are numbered on across line breaks, so the layout of the lines has no effect on
    // `index`. Text that ends early just leads to fewer calls of `take`; the callers are expected
    // to pass a matrix already found complete.
    while (index < *count && reader.next(line)) {
      std::size_t pos = 0;
      for (std::string_view field = core::next_field(line, pos); !field.empty() && index < *count;
           field = core::next_field(line, pos)) {
        double value = 0.0;
        // A field that from_chars leaves partly unread, or finds out of range, gets a second try
        // with parse_number before it counts as NaN.
        const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
        if ((ec != std::errc() || ptr != field.data() + field.size()) && !core::parse_number(field, value))
          value = std::numeric_limits<double>::quiet_NaN();
        take(index++, value);
      }
    }
    return "";
  }
  const std::size_t size = value_size(header.format);
  if (size == 0) return fmt::format("has the format {}, which is no matrix format", core::text_repr(header.format));
  // The file is opened a second time for the values; `reader` served only to find data_start. The
  // callback returns true throughout because `take` has no way to stop the reading.
  return read_binary(path, header.data_start, size, *count, [&](std::uint64_t first, const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) take(first + i, binary_value(bytes + i * size, size, header.swapped));
    return true;
  });
}

// Rows are counted from where the reader stands, so after read_matrix_header the first line of
// values is row 1.
std::string file_shape_fault(core::LineReader& reader, std::size_t rows, std::size_t fields,
                             const ValueFault& refuse = {}) {
  return shape_fault(
      [&](std::string_view& line, bool& ended) {
        if (!reader.next(line)) return false;
        ended = reader.line_ended();
        return true;
      },
      rows, fields, refuse);
}

std::string unreadable(const core::OSError& error) { return std::string("cannot be read: ") + error.what(); }

// A negative count gives nothing as well, which covers the -1 of a MatrixHeader whose counts were
// not filled in. {3, 4, 3} gives 36.
std::optional<std::uint64_t> product(std::initializer_list<std::int64_t> counts) {
  std::uint64_t total = 1;
  for (const std::int64_t count : counts) {
    if (count < 0 || __builtin_mul_overflow(total, static_cast<std::uint64_t>(count), &total)) return std::nullopt;
  }
  return total;
}

}  // namespace

// `pos` lives outside the callback and carries the place from one row to the next. "1 2\n3 4"
// gives "1 2" as ended and "3 4" as not ended, so with 2 rows the fault is a cut in row 2.
std::string text_fault(std::string_view text, std::size_t rows, std::size_t fields, const ValueFault& refuse) {
  std::size_t pos = 0;
  return shape_fault(
      [&](std::string_view& line, bool& ended) {
        // A final line break moves `pos` to the size of the text, so no empty row is counted after
        // it. An empty line in between does count, as a row of 0 values.
        if (pos >= text.size()) return false;
        const std::size_t end = text.find('\n', pos);
        ended = end != std::string_view::npos;
        line = text.substr(pos, ended ? end - pos : std::string_view::npos);
        pos = ended ? end + 1 : text.size();
        return true;
      },
      rows, fields, refuse);
}

std::string text_file_fault(const std::string& path, std::size_t rows, std::size_t fields, const ValueFault& refuse) {
  // The try spans both the opening and the reading, so an OSError from either becomes a fault text
  // instead of leaving the function.
  try {
    core::LineReader reader(path, path, unchecked());
    return utils::answer_fault(path, file_shape_fault(reader, rows, fields, refuse));
  } catch (const core::OSError& error) {
    return utils::answer_fault(path, unreadable(error));
  }
}

// For 3 rows, 4 columns and 3 components, values() is 36 and row_values() is 12.
std::optional<std::uint64_t> MatrixHeader::values() const { return product({nrows, ncols, ncomp}); }
std::optional<std::uint64_t> MatrixHeader::row_values() const { return product({ncols, ncomp}); }

std::optional<MatrixHeader> read_matrix_header(core::LineReader& reader, std::string& fault) {
  std::string_view line;
  if (!reader.next(line) || !line.starts_with("#?RADIANCE")) {
    fault = "holds no Radiance matrix header";
    return std::nullopt;
  }
  // A header without NCOMP means one number per cell, while NROWS and NCOLS must be given. An
  // NCOMP line that whole() cannot read replaces the 1 by nothing, and the header is then refused
  // below.
  std::optional<std::int64_t> nrows, ncols, ncomp = 1;
  MatrixHeader header;
  bool ended = false;
  while (reader.next(line)) {
    if (line.empty()) {
      ended = true;
      break;
    }
    // The keys count only at the start of a line, and the substr offsets are their lengths with
    // the equals sign. Other header lines are passed over, and of a repeated key the last one
    // holds.
    if (line.starts_with("NROWS=")) nrows = whole(line.substr(6));
    if (line.starts_with("NCOLS=")) ncols = whole(line.substr(6));
    if (line.starts_with("NCOMP=")) ncomp = whole(line.substr(6));
    if (line.starts_with("FORMAT=")) header.format = std::string(line.substr(7));
    if (line.starts_with("BYTEORDER=")) header.swapped = byte_order_swapped(line.substr(10));
  }
  if (!ended) {
    fault = "has a header without its end (the blank line)";
    return std::nullopt;
  }
  // A matrix of 0 rows or 0 columns is let through, but NCOMP must be at least 1 because
  // row_peaks, product_fault and checked_matrix_fault divide by it.
  if (!nrows || !ncols || !ncomp || *nrows < 0 || *ncols < 0 || *ncomp < 1) {
    fault = "has no counts NROWS, NCOLS and NCOMP in its header";
    return std::nullopt;
  }
  header.nrows = *nrows;
  header.ncols = *ncols;
  header.ncomp = *ncomp;
  // Must be taken while the blank line is still the reader's current one. That line is nothing but
  // its line break: if it starts at byte 120, the values start at 121.
  header.data_start = reader.line_offset() + 1;  // after the blank line
  return header;
}

MatrixHeader matrix_header(const std::string& path, const std::string& what) {
  std::string fault;
  try {
    core::LineReader reader(path, path, unchecked());
    // A refused header and a read error both leave their text in `fault` and meet at the throw
    // below.
    if (std::optional<MatrixHeader> header = read_matrix_header(reader, fault)) return *header;
  } catch (const core::OSError& error) {
    fault = unreadable(error);
  }
  throw plugin::KarvoException(fmt::format("the {} {} {}", what, path, fault));
}

namespace {

std::string too_large(const MatrixHeader& header) {
  return fmt::format("has the counts NROWS={} x NCOLS={} x NCOMP={}, beyond what a file can hold", header.nrows,
                     header.ncols, header.ncomp);
}

// Lets an OSError pass to matrix_fault, which turns it into a fault. The header's counts are
// compared first, so a matrix of the wrong shape is refused before its values are read.
std::string checked_matrix_fault(const std::string& path, std::int64_t rows, std::int64_t cols) {
  core::LineReader reader(path, path, unchecked());
  std::string fault;
  const std::optional<MatrixHeader> header = read_matrix_header(reader, fault);
  if (!header) return fault;
  if (header->nrows != rows) return fmt::format("has NROWS={} where {} rows belong", header->nrows, rows);
  if (cols >= 0 && header->ncols != cols)
    return fmt::format("has NCOLS={} where {} columns belong", header->ncols, cols);
  const std::optional<std::uint64_t> values = header->values();
  const std::optional<std::uint64_t> per_row = header->row_values();
  const std::size_t size = value_size(header->format);
  std::uint64_t bytes = 0;
  // For a text format `size` is 0 and 1 is used in its place; `bytes` matters only for the binary
  // formats further down. A float matrix of 2 x 3 x 3 needs 18 x 4 = 72 bytes. The test of
  // `per_row` allows the cast to size_t for the text rows.
  if (!values || !per_row || *per_row > std::numeric_limits<std::size_t>::max() ||
      __builtin_mul_overflow(*values, std::max<std::uint64_t>(size, 1), &bytes)) {
    return too_large(*header);
  }
  if (header->format.empty() || header->format == "ascii") {
    return file_shape_fault(reader, static_cast<std::size_t>(header->nrows), static_cast<std::size_t>(*per_row));
  }
  if (size == 0) return fmt::format("has the format {}, which is no matrix format", core::text_repr(header->format));
  std::error_code ec;
  const std::uintmax_t total = fs::file_size(path, ec);
  if (ec) return "cannot be read: " + ec.message();
  // These numbers are unsigned, so a file shorter than data_start has to be counted as 0 bytes;
  // the plain difference would wrap to a huge number.
  const std::uintmax_t got = total >= header->data_start ? total - header->data_start : 0;
  // An exact match is asked for, so surplus bytes are refused like missing ones, before any value
  // is read.
  if (got != bytes) {
    return fmt::format("holds {} bytes of values where NROWS={} x NCOLS={} x NCOMP={} {} numbers make {}", got,
                       header->nrows, header->ncols, header->ncomp, header->format, bytes);
  }
  std::optional<std::uint64_t> odd;
  const std::string unread = read_binary(
      path, header->data_start, size, *values, [&](std::uint64_t first, const char* bytes_at, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
          if (!std::isfinite(binary_value(bytes_at + i * size, size, header->swapped))) {
            // read_binary reports no fault after this stop, so `odd` alone carries the finding
            // out.
            odd = first + i;
            return false;
          }
        }
        return true;
      });
  if (!unread.empty()) return unread;
  if (!odd) return "";
  // With NCOLS 4 and NCOMP 3 a row has 12 numbers: index 19 gives row 19 / 12 + 1 = 2 and column
  // 19 % 12 / 3 + 1 = 3. `per_row` cannot be 0 here, as an odd value was found in it.
  return fmt::format("row {} column {} holds a {} value that is not a finite number (NaN or infinity)",
                     *odd / *per_row + 1, *odd % *per_row / static_cast<std::uint64_t>(header->ncomp) + 1,
                     header->format);
}

}  // namespace

std::string matrix_fault(const std::string& path, std::int64_t rows, std::int64_t cols) {
  try {
    return utils::answer_fault(path, checked_matrix_fault(path, rows, cols));
  } catch (const core::OSError& error) {
    return utils::answer_fault(path, unreadable(error));
  }
}

std::vector<double> row_peaks(const std::string& path, const std::string& what) {
  std::string fault;
  std::vector<double> peaks;
  try {
    core::LineReader reader(path, path, unchecked());
    const std::optional<MatrixHeader> header = read_matrix_header(reader, fault);
    const std::optional<std::uint64_t> per_row = header ? header->row_values() : std::nullopt;
    const std::optional<std::uint64_t> size = header ? product({header->nrows, header->ncomp}) : std::nullopt;
    // The header's counts have not been compared with the file's contents, so the number of peaks
    // is limited before memory is asked for: 2^32 doubles already take 32 GiB. Without a header
    // `fault` is set already, and both branches are passed by.
    if (header && (!per_row || !size || *size > (std::uint64_t{1} << 32))) {
      fault = too_large(*header);
    } else if (header) {
      peaks.assign(static_cast<std::size_t>(*size), 0.0);
      const auto ncomp = static_cast<std::uint64_t>(header->ncomp);
      fault = each_value(path, reader, *header, [&](std::uint64_t index, double value) {
        // Evaluated from left to right: with 12 values per row and 3 components, index 19 goes to
        // 19 / 12 * 3 + 19 % 3 = 4, the second component of the second row. The order must stay as
        // it is, because product_fault relies on it.
        double& peak = peaks[static_cast<std::size_t>(index / *per_row * ncomp + index % ncomp)];
        // NaN passes on: a product with it is no finite number either.
        if (!(std::fabs(value) <= peak)) peak = std::fabs(value);
      });
    }
  } catch (const core::OSError& error) {
    fault = unreadable(error);
  }
  if (!fault.empty()) throw plugin::KarvoException(fmt::format("the {} {} {}", what, path, fault));
  return peaks;
}

std::string product_fault(const std::string& path, const std::vector<double>& peaks, const std::string& other) {
  std::string fault;
  try {
    core::LineReader reader(path, path, unchecked());
    const std::optional<MatrixHeader> header = read_matrix_header(reader, fault);
    if (!header) return fault;
    const std::optional<std::uint64_t> per_row = header->row_values();
    // `peaks` has one number per row and component of the right factor, so the sizes agree when
    // its rows equal the columns here at the same NCOMP, such as 4 x 3 = 12.
    if (!per_row || *per_row != peaks.size()) return "";
    const auto ncomp = static_cast<std::uint64_t>(header->ncomp);
    std::vector<double> sums(static_cast<std::size_t>(ncomp), 0.0);
    std::uint64_t row = 0;
    const std::string unread = each_value(path, reader, *header, [&](std::uint64_t index, double value) {
      // each_value cannot be stopped from here, so after the first finding the remaining values
      // are read and ignored.
      if (!fault.empty()) return;
      // Values come row after row, so one set of sums, cleared at each new row, is enough for the
      // whole matrix.
      if (index / *per_row != row) {
        row = index / *per_row;
        std::fill(sums.begin(), sums.end(), 0.0);
      }
      const std::uint64_t at = index % *per_row;
      double& sum = sums[static_cast<std::size_t>(index % ncomp)];
      // `at` counts column by column with the components inside, the same order as row_peaks'
      // rows: 7 with 3 components is column 3, component 2, and meets the peak of row 3, component
      // 2. Adding magnitudes leaves no room for terms of opposite sign to cancel, so the test is
      // on the strict side.
      sum += std::fabs(value) * peaks[static_cast<std::size_t>(at)];
      if (!std::isfinite(sum)) {
        fault = fmt::format(
            "row {} component {}: its values times {} exceed the range of finite numbers (at column {}, {})", row + 1,
            index % ncomp + 1, other, at / ncomp + 1, value);
      }
    });
    // A read error takes precedence over an overflow found in the part that was read.
    if (!unread.empty()) return unread;
  } catch (const core::OSError& error) {
    return unreadable(error);
  }
  return fault;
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
    // The mark ends in "!", so a closing quote at the end of the line is a later character than
    // the opening one, and the length computed below cannot wrap.
    if (at == std::string_view::npos || !line.ends_with('"')) continue;
    // Steps back by one so that the "!" stays in the command: a line ending in `bad status from
    // "!cat part.rad"` gives `!cat part.rad`.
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
  // Takes off one line break only. A second one, or a carriage return, is left for the next test
  // to refuse, so "50 3.14\n" is a record and "50 3.14\n\n" is not.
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
    // Raised before lines are skipped, so the error names the line's place in the file and not the
    // number of the record.
    ++line_no;
    if (!line.empty() && line.front() == '#') continue;
    const std::vector<std::string_view> fields = core::split_fields(line);
    // Catches lines that hold nothing but separators, besides the empty ones.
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
  // Covers both a file without content and one whose very first line is empty.
  if (header_lines == 0) return "is empty or has no header";
  // Reaching the end of the file while reading this line means that it has no line break, so no
  // pixels can follow it.
  if (!header_end || !std::getline(in, line) || in.eof()) return "has no resolution line";
  const std::vector<std::string_view> fields = core::split_fields(line);
  // The number of fields is tested before they are indexed; any other number leaves `y` and `x`
  // unset and leads to the message below.
  const auto y = fields.size() == 4 ? whole(fields[1]) : std::nullopt;
  const auto x = fields.size() == 4 ? whole(fields[3]) : std::nullopt;
  if (fields.size() != 4 || fields[0] != "-Y" || fields[2] != "+X" || !y || !x) {
    return fmt::format("has the resolution line {} where -Y {} +X {} belongs", core::text_repr(line), height, width);
  }
  if (*y != height || *x != width) {
    return fmt::format("is {} x {} pixels where {} x {} were asked", *x, *y, width, height);
  }
  // The file was opened in binary mode, so the position after the resolution line is the byte
  // offset of the first pixel.
  const auto start = static_cast<std::uintmax_t>(in.tellg());
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return "cannot be measured: " + ec.message();
  // For 4 x 2 rays 32 bytes are wanted. A file with 30 of them is reported as holding 7 of 8
  // pixels, since the division drops the partial one.
  const std::uintmax_t want = 4 * static_cast<std::uintmax_t>(width) * static_cast<std::uintmax_t>(height);
  const std::uintmax_t got = size - start;
  if (got == want) return "";
  if (got < want) return fmt::format("holds {} of {} pixels", got / 4, want / 4);
  return fmt::format("holds {} bytes of pixels where {} belong", got, want);
}

}  // namespace karvo::dizuruvi_davudurare
