// Reading the survey files of the annual calculations for the launcher's report values. A
// survey is the surface's sensor-file header ("#" lines), then one row per time step: month,
// day, hour, direct normal and diffuse horizontal irradiance, then the values of the sensors
// (one block of one value per sensor, or two blocks for the watt reduction factor). Rows are
// streamed one at a time, so a survey of any size is read in bounded memory; every row must
// hold as many values as the first, and every field must be a finite number.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace karvo::launcher {

// One data row of a survey; `values` lives until the callback returns.
struct SurveyRow {
  std::size_t line = 0;  // in the file, counted from 1
  int month = 0;
  int day = 0;
  double hour = 0.0;
  double direct = 0.0;
  double diffuse = 0.0;
  std::span<const double> values;
};

// Calls `row` for every data row, in file order; "#" lines before the first row are the
// header; blank lines are passed over. Returns the number of rows. ValueError naming the file
// and line for a row of fewer than five fields, a field that is no finite number, a month or
// day that is not whole, a row whose value count differs from the first row's, or bytes that
// are not UTF-8; OSError when the file cannot be read.
std::size_t for_each_survey_row(const std::string& path, const std::function<void(const SurveyRow&)>& row);

// Per column of values, the sum over all rows, and the number of rows.
struct SurveySums {
  std::size_t rows = 0;
  std::vector<double> sums;
};
SurveySums survey_sums(const std::string& path);

}  // namespace karvo::launcher
