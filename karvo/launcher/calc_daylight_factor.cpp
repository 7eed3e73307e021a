// Daylight factor: the DF code through `df`; the report values are the daylight factors in
// percent (100 times the ratios of the DF file), in sensor order.
#include "karvo/dizuruvi_davudurare/overcaster.hpp"
#include "karvo/dizuruvi_davudurare/workerkit.hpp"
#include "karvo/launcher/calculations.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/plugin/constants.hpp"

namespace karvo::launcher {

Calculation daylight_factor_calculation() {
  Calculation calculation;
  calculation.codes = {plugin::DF};
  calculation.run = [](utils::Ctx& ctx, const utils::Progress& progress) { dizuruvi_davudurare::df(ctx, progress); };
  calculation.check = [](const Json& description) {
    if (!description.contains("calculation") || !description["calculation"].is_object())
      throw BadInput(
          "No 'calculation' section defined: a daylight-factor run needs one (an object; {} takes the default "
          "Radiance parameters).");
  };
  calculation.report_values = [](const utils::Ctx& ctx, const Json& record) -> std::optional<SurfaceValues> {
    if (!record.is_object() || !record.contains("survey") || !record["survey"].is_string()) return std::nullopt;
    SurfaceValues values{"daylight factor percent", {}};
    const std::string df_file = dizuruvi_davudurare::tmp_file(ctx, record, "survey");
    for (const double ratio : dizuruvi_davudurare::overcaster::df_values(df_file))
      values.values.push_back(100 * ratio);
    return values;
  };
  return calculation;
}

}  // namespace karvo::launcher
