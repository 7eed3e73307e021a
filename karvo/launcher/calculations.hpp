// The calculations that `karvo run` drives: per calculation its codes, the entry function that
// `calcul_frame` runs, the checks of the project description made before the run, and the
// values of each surface's report text after it. Each calculation is defined in a file of its
// own (calc_<name>.cpp) and listed once in calculations().
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "karvo/core/pyvalue.hpp"
#include "karvo/utils/ctx.hpp"
#include "karvo/utils/fanout.hpp"

namespace karvo::launcher {

using core::Json;

// The values of one surface's report text: the words of its `values_type` header line and one
// value per sensor, in sensor-file order.
struct SurfaceValues {
  std::string values_type;
  std::vector<double> values;
};

struct Calculation {
  std::vector<std::string> codes;
  // The entry function, handed the launcher's progress callback for its fan-out.
  std::function<void(utils::Ctx&, const utils::Progress&)> run;
  // Refuses what the run would fail on, before any work (BadInput); may be empty.
  std::function<void(const Json& description)> check;
  // The report values of one surface record after the run; nothing when the surface gets no
  // report text from the launcher. May be empty.
  std::function<std::optional<SurfaceValues>(const utils::Ctx&, const Json& record)> report_values;
};

Calculation sun_exposure_calculation();
Calculation daylight_factor_calculation();
Calculation illuminance_calculation();
Calculation sky_view_factor_calculation();
// The report values of a sky-view-factor surface: the percent of each survey record; nothing
// without a survey. ValueError when the records do not match the sensor count.
std::optional<SurfaceValues> sky_view_factor_values(const utils::Ctx& ctx, const Json& record);
Calculation annual_illuminance_calculation();

// Every calculation of `karvo run`, in the order their codes are listed to users.
const std::vector<Calculation>& calculations();

// The calculation that computes `code`; nullptr when none does.
const Calculation* find_calculation(const std::string& code);

// The codes that `karvo run` computes, in the table's order.
std::vector<std::string> available_codes();

}  // namespace karvo::launcher
