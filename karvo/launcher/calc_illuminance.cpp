// Illuminance pictures: ILL through `illum`. The surface's report is the worker's picture, so
// the launcher writes no report text for it.
#include "karvo/dizuruvi_davudurare/luxpic.hpp"
#include "karvo/launcher/calculations.hpp"
#include "karvo/plugin/constants.hpp"

namespace karvo::launcher {

Calculation illuminance_calculation() {
  Calculation calculation;
  calculation.codes = {plugin::ILL};
  calculation.run = [](utils::Ctx& ctx, const utils::Progress& progress) {
    dizuruvi_davudurare::luxpic::illum(ctx, progress);
  };
  return calculation;
}

}  // namespace karvo::launcher
