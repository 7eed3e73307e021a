// The launcher's side of the annual irradiance (WA codes) and the watt reduction factor (WRF
// codes): the check of the project description before the run, and the values of each
// surface's report text, taken from its survey.
//  - WA, `calc_type` "kwh": the irradiation over the run's period per sensor, kWh/m2: the sum
//    of the survey's hourly values (W/m2 over one hour each) / 1000. "watt": the mean
//    irradiance over the survey's time steps, W/m2.
//  - WRF: per sensor 100 x the sum of the main-scene values / the sum of the base-scene values,
//    the share in percent of the open scene's irradiation that reaches the sensor; 0, with one
//    warning per surface, where the base sum is 0.
#pragma once

#include <optional>

#include "karvo/core/pyvalue.hpp"
#include "karvo/launcher/calculations.hpp"
#include "karvo/launcher/survey_rows.hpp"
#include "karvo/utils/ctx.hpp"

namespace karvo::launcher {

// The table entry of an irradiance calculation: its codes and entry, the check below, and its
// report values.
Calculation irradiance_calculation(std::vector<std::string> codes, decltype(Calculation::run) run,
                                   decltype(Calculation::report_values) report_values);

// BadInput unless the description's calculation section holds `parameters` as a text: project
// loading completes it only for DA, DF and ILL, and every irradiance worker reads it.
void require_parameters_text(const Json& description);

// The WA values of a survey's sums; ValueError for a calc_type other than "kwh" or "watt".
SurfaceValues irradiation_values(const SurveySums& sums, const Json& calc_type);
// The WRF values of a survey's sums (main block, then base block); ValueError for an odd
// number of columns. `surface_name` names the surface in the warning.
SurfaceValues reduction_values(const SurveySums& sums, const std::string& surface_name);

// The values of a surface record whose worker wrote a survey (its key `survey`, inside
// ctx.tmp); nothing for a skipped surface. ValueError for a survey without rows.
std::optional<SurfaceValues> irradiation_report_values(const utils::Ctx& ctx, const Json& record);
std::optional<SurfaceValues> reduction_report_values(const utils::Ctx& ctx, const Json& record);

}  // namespace karvo::launcher
