// Sun exposure: the SE codes through `se`.
#include "karvo/dizuruvi_davudurare/shadowclock.hpp"
#include "karvo/launcher/calculations.hpp"
#include "karvo/plugin/constants.hpp"

namespace karvo::launcher {

Calculation sun_exposure_calculation() {
  using namespace plugin;
  Calculation calculation;
  calculation.codes = {SE, SEHR, SEOCC, SECOM, SECLEAR, SECLEARHR, SECLEAROCC, SECLEARCOM, S65};
  calculation.run = [](utils::Ctx& ctx, const utils::Progress& progress) { dizuruvi_davudurare::se(ctx, progress); };
  return calculation;
}

}  // namespace karvo::launcher
