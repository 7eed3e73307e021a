#include "karvo/dizuruvi_davudurare/radiance_answers.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "karvo/core/errors.hpp"
#include "karvo/core/pyvalue.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/dizuruvi_davudurare/workerkit.hpp"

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

}  // namespace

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
