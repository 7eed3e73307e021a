// Annual irradiance: the WA codes through `watt`; report values in kWh/m2 or W/m2.
#include "karvo/dizuruvi_davudurare/yearflux.hpp"
#include "karvo/launcher/calculations.hpp"
#include "karvo/launcher/irradiance_values.hpp"
#include "karvo/plugin/constants.hpp"

namespace karvo::launcher {

Calculation annual_irradiance_calculation() {
  using namespace plugin;
  return irradiance_calculation(
      {WA, WAHR, WAOCC, WACOM},
      [](utils::Ctx& ctx, const utils::Progress& progress) { dizuruvi_davudurare::yearflux::watt(ctx, progress); },
      irradiation_report_values);
}

}  // namespace karvo::launcher
