/*
 * Turns the sums of a survey file into the values reported for the sensors of a surface.
 * irradiation_report_values and reduction_report_values both read the survey named in the
 * surface's record and then divide its sums: the first by a fixed factor or the number of rows,
 * the second by the base scene's sums. A record that names no survey gives no values, while a
 * survey without rows is an error. irradiance_calculation bundles the codes and functions of one
 * calculation with the check that its Radiance parameters are given as text.
 */
#include "karvo/launcher/irradiance_values.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "karvo/core/errors.hpp"
#include "karvo/core/jsonwrite.hpp"
#include "karvo/launcher/launcher.hpp"

namespace karvo::launcher {

namespace fs = std::filesystem;

namespace {

// The sums of the survey that the record names; nothing without one.
std::optional<SurveySums> record_sums(const utils::Ctx& ctx, const Json& record) {
  if (!record.is_object() || !record.contains("survey") || !record["survey"].is_string()) return std::nullopt;
  const std::string path = (fs::path(ctx.tmp()) / record["survey"].get<std::string>()).string();
  SurveySums sums = survey_sums(path);
  // Refusing zero rows here also keeps irradiation_values from dividing by 0 for "watt".
  if (sums.rows == 0) throw core::ValueError("survey " + path + " holds no time step; run the calculation again");
  return sums;
}

std::string surface_name(const Json& record) {
  return record.contains("surface_name") ? core::str(record["surface_name"]) : std::string();
}

}  // namespace

Calculation irradiance_calculation(std::vector<std::string> codes, decltype(Calculation::run) run,
                                   decltype(Calculation::report_values) report_values) {
  Calculation calculation;
  calculation.codes = std::move(codes);
  calculation.run = std::move(run);
  calculation.check = require_parameters_text;
  calculation.report_values = std::move(report_values);
  return calculation;
}

// section and parameters stay null pointers for an absent part, so the message can name the
// outermost level that is missing or of the wrong type.
void require_parameters_text(const Json& description) {
  const Json* section = description.contains("calculation") ? &description["calculation"] : nullptr;
  const Json* parameters =
      section && section->is_object() && section->contains("parameters") ? &(*section)["parameters"] : nullptr;
  if (parameters && parameters->is_string()) return;
  const std::string found = !section || section->is_null() ? "no calculation section"
                            : !section->is_object()        ? "calculation " + core::dump_key_json(*section)
                            : !parameters                  ? "no calculation.parameters"
                                          : "calculation.parameters " + core::dump_key_json(*parameters);
  throw BadInput(
      "The irradiance calculations need calculation.parameters, the Radiance options of the scene's "
      "daylight coefficients as one text such as \"-ab 3 -ad 4096 -lw 1e-4\"; the project has " +
      found + ".");
}

// A sensor whose hourly values add up to 4000 over 8 rows gives 4000 / 1000 = 4 kWh/m2 as "kwh"
// and 4000 / 8 = 500 W/m2 as "watt".
SurfaceValues irradiation_values(const SurveySums& sums, const Json& calc_type) {
  SurfaceValues result;
  double divisor = 0.0;
  if (calc_type == "kwh") {
    // Each row is one hour of the weather file: W/m2 over 1 h is Wh/m2.
    result.values_type = "irradiation kWh/m2";
    divisor = 1000.0;
  } else if (calc_type == "watt") {
    result.values_type = "irradiance W/m2";
    divisor = static_cast<double>(sums.rows);
  } else {
    throw core::ValueError("scale.calc_type " + core::dump_key_json(calc_type) +
                           " is no value type of the irradiance; it is \"kwh\" or \"watt\"");
  }
  result.values.reserve(sums.sums.size());
  for (const double sum : sums.sums) result.values.push_back(sum / divisor);
  return result;
}

SurfaceValues reduction_values(const SurveySums& sums, const std::string& surface_name) {
  if (sums.sums.size() % 2 != 0) {
    throw core::ValueError(fmt::format(
        "the watt reduction factor survey of {} holds {} values per time step; it holds the main scene's values, "
        "then as many of the base scene",
        surface_name, sums.sums.size()));
  }
  // Sensor k of the main scene pairs with entry n + k of the base scene, which is why an odd count
  // is refused. The sums [30, 40, 60, 0] give 100 * 30 / 60 = 50 % for the first sensor and, as
  // its base is 0, a factor of 0 for the second, with one dark sensor in the warning.
  const std::size_t n = sums.sums.size() / 2;
  SurfaceValues result;
  result.values_type = "WRF %";
  result.values.reserve(n);
  std::size_t dark = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double base = sums.sums[n + k];
    if (base == 0.0) ++dark;
    result.values.push_back(base == 0.0 ? 0.0 : 100.0 * sums.sums[k] / base);
  }
  if (dark > 0) {
    result.warnings.push_back(fmt::format(
        "Warning: surface {}: the base scene's irradiation is 0 at {} of {} sensors; their factor is set to 0",
        surface_name, dark, n));
  }
  return result;
}

std::optional<SurfaceValues> irradiation_report_values(const utils::Ctx& ctx, const Json& record) {
  const std::optional<SurveySums> sums = record_sums(ctx, record);
  if (!sums) return std::nullopt;
  // A scale section without calc_type is reported as "kwh".
  return irradiation_values(*sums, ctx.at("scale").value("calc_type", Json("kwh")));
}

std::optional<SurfaceValues> reduction_report_values(const utils::Ctx& ctx, const Json& record) {
  const std::optional<SurveySums> sums = record_sums(ctx, record);
  if (!sums) return std::nullopt;
  return reduction_values(*sums, surface_name(record));
}

}  // namespace karvo::launcher
