// Watt reduction factor: the WRF codes through `wrf`; report values in percent of the base scene.
#include "karvo/dizuruvi_davudurare/trimrate.hpp"
#include "karvo/launcher/calculations.hpp"
#include "karvo/launcher/irradiance_values.hpp"
#include "karvo/plugin/constants.hpp"

namespace karvo::launcher {

Calculation watt_reduction_calculation() {
  using namespace plugin;
  return irradiance_calculation(
      {WRF, WRFHR, WRFOCC, WRFCOM},
      [](utils::Ctx& ctx, const utils::Progress& progress) { dizuruvi_davudurare::trimrate::wrf(ctx, progress); },
      reduction_report_values);
}

}  // namespace karvo::launcher
