#include "karvo/launcher/survey_rows.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <string_view>

#include "karvo/core/errors.hpp"
#include "karvo/core/pyvalue.hpp"

namespace karvo::launcher {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The fields of a line as numbers; ValueError naming the field that is no finite number.
void parse_fields(std::string_view line, std::vector<double>& fields, const std::string& path, std::size_t line_no) {
  fields.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    if (i == start) break;
    const std::string_view field = line.substr(start, i - start);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size() || !std::isfinite(value)) {
      throw core::ValueError(fmt::format("survey {} line {}: {} is not a finite number; run the calculation again",
                                         path, line_no, core::text_repr(field)));
    }
    fields.push_back(value);
  }
}

int whole(double value, const char* what, const std::string& path, std::size_t line_no) {
  if (value != std::trunc(value) || std::fabs(value) > 1e6) {
    throw core::ValueError(fmt::format("survey {} line {}: the {} {} is not a whole number", path, line_no, what,
                                       core::float_repr(value)));
  }
  return static_cast<int>(value);
}

}  // namespace

std::size_t for_each_survey_row(const std::string& path, const std::function<void(const SurveyRow&)>& row) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw core::OSError("cannot open the survey " + path);
  std::string line;
  std::vector<double> fields;
  std::size_t line_no = 0, rows = 0, values = 0;
  bool in_header = true;
  while (std::getline(in, line)) {
    ++line_no;
    if (in_header && line.starts_with('#')) continue;
    in_header = false;
    parse_fields(line, fields, path, line_no);
    if (fields.size() < 5) {
      throw core::ValueError(fmt::format(
          "survey {} line {}: {} fields, a row holds month, day, hour, direct and diffuse irradiance and the values",
          path, line_no, fields.size()));
    }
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
    r.values = std::span<const double>(fields).subspan(5);
    row(r);
    ++rows;
  }
  if (in.bad()) throw core::OSError("cannot read the survey " + path);
  return rows;
}

SurveySums survey_sums(const std::string& path) {
  SurveySums result;
  result.rows = for_each_survey_row(path, [&result](const SurveyRow& row) {
    if (result.sums.empty()) result.sums.assign(row.values.size(), 0.0);
    for (std::size_t k = 0; k < row.values.size(); ++k) result.sums[k] += row.values[k];
  });
  return result;
}

}  // namespace karvo::launcher
