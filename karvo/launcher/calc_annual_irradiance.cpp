// Annual irradiance: the WA codes through `watt`; report values in kWh/m2 or W/m2.
#include "karvo/dizuruvi_davudurare/yearflux.hpp"
#include "karvo/launcher/calculations.hpp"
#include "karvo/launcher/irradiance_values.hpp"
#include "karvo/plugin/constants.hpp"

namespace karvo::launcher {

Calculation annual_irradiance_calculation() {
  using namespace plugin;
  Calculation calculation;
  calculation.codes = {WA, WAHR, WAOCC, WACOM};
  calculation.run = [](utils::Ctx& ctx, const utils::Progress& progress) {
    dizuruvi_davudurare::yearflux::watt(ctx, progress);
  };
  calculation.check = require_parameters_text;
  calculation.report_values = irradiation_report_values;
  return calculation;
}

}  // namespace karvo::launcher
