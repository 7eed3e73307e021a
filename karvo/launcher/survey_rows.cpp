/*
 * Streams a survey file row by row to a callback, checking a row before handing it over.
 * `for_each_survey_row` parses into one reused vector, and `survey_sums` adds up the columns on
 * top of it. A bad row throws at once, when the rows before it have already reached the callback.
 */
#include "karvo/launcher/survey_rows.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string_view>

#include "karvo/core/errors.hpp"
#include "karvo/core/pyvalue.hpp"
#include "karvo/core/textscan.hpp"

namespace karvo::launcher {

namespace {

// ValueError naming the field of `line` that is no finite number.
[[noreturn]] void not_finite(std::string_view line, std::size_t index, const std::string& path, std::size_t line_no) {
  throw core::ValueError(fmt::format("survey {} line {}: {} is not a finite number; run the calculation again", path,
                                     line_no, core::text_repr(core::split_fields(line).at(index))));
}

int whole(double value, const char* what, const std::string& path, std::size_t line_no) {
  // The bound also keeps the cast below within the range of int: 3.0 gives 3, while 3.5 or 2e6
  // throws.
  if (value != std::trunc(value) || std::fabs(value) > 1e6) {
    throw core::ValueError(
        fmt::format("survey {} line {}: the {} {} is not a whole number", path, line_no, what, core::float_repr(value)));
  }
  return static_cast<int>(value);
}

}  // namespace

std::size_t for_each_survey_row(const std::string& path, const std::function<void(const SurveyRow&)>& row) {
  core::LineReader reader(path, "survey " + path);
  std::string_view line;
  std::vector<double> fields;
  std::size_t rows = 0, values = 0;
  bool in_header = true;
  while (reader.next(line)) {
    const std::size_t line_no = reader.lines();
    if (in_header && line.starts_with('#')) continue;
    // Any line without a leading '#' ends the header, a blank one too; a later '#' line is parsed
    // as a row.
    in_header = false;
    fields.clear();
    const std::size_t bad = core::append_numbers(line, fields);
    if (bad != std::string_view::npos) not_finite(line, bad, path, line_no);
    if (fields.empty()) continue;
    for (std::size_t k = 0; k < fields.size(); ++k)
      if (!std::isfinite(fields[k])) not_finite(line, k, path, line_no);
    if (fields.size() < 5) {
      throw core::ValueError(fmt::format(
          "survey {} line {}: {} fields, a row holds month, day, hour, direct and diffuse irradiance and the values",
          path, line_no, fields.size()));
    }
    // The first data row sets the width: 8 fields give 3 values, and later rows must hold 3 as
    // well. Exactly 5 fields are accepted as a row with no values.
    if (rows == 0) values = fields.size() - 5;
    if (fields.size() - 5 != values) {
      throw core::ValueError(fmt::format("survey {} line {}: {} values where the rows before hold {}", path, line_no,
                                         fields.size() - 5, values));
    }
    SurveyRow r;
    r.line = line_no;
    r.month = whole(fields[0], "month", path, line_no);
    r.day = whole(fields[1], "day", path, line_no);
    r.hour = fields[2];
    r.direct = fields[3];
    r.diffuse = fields[4];
    // A view into `fields`, which the next line clears and refills, so a callback must copy the
    // values it wants to keep.
    r.values = std::span<const double>(fields).subspan(5);
    row(r);
    ++rows;
  }
  return rows;
}

SurveySums survey_sums(const std::string& path) {
  SurveySums result;
  result.rows = for_each_survey_row(path, [&result](const SurveyRow& row) {
    // Sized from the first row; the equal width checked by the reader keeps the index below in
    // range. A survey without rows leaves `sums` empty.
    if (result.sums.empty()) result.sums.assign(row.values.size(), 0.0);
    for (std::size_t k = 0; k < row.values.size(); ++k) result.sums[k] += row.values[k];
  });
  return result;
}

}  // namespace karvo::launcher
