// Sky view factor: SVF through `svf`. A surface's report values are the first field of each
// survey record: the sky's share of the hemisphere in percent, one per sensor.
#include <fmt/format.h>

#include "karvo/core/errors.hpp"
#include "karvo/dizuruvi_davudurare/domeview.hpp"
#include "karvo/launcher/calculations.hpp"
#include "karvo/plugin/constants.hpp"

namespace karvo::launcher {

std::optional<SurfaceValues> sky_view_factor_values(const utils::Ctx&, const Json& record) {
  // A skipped surface has no survey; `survey` is the survey's full path.
  if (!record.is_object() || !record.contains("survey") || !record["survey"].is_string()) return std::nullopt;
  SurfaceValues values{"Sky view factor", dizuruvi_davudurare::domeview::survey_percentages(record["survey"])};
  const Json count = record.value("num_of_sensors", Json());
  if (count.is_number_integer() && values.values.size() != count.get<std::size_t>()) {
    throw core::ValueError(fmt::format("the survey {} holds {} records for {} sensors", record["survey"].get<std::string>(),
                                       values.values.size(), count.get<std::size_t>()));
  }
  return values;
}

Calculation sky_view_factor_calculation() {
  Calculation calculation;
  calculation.codes = {plugin::SVF};
  calculation.run = [](utils::Ctx& ctx, const utils::Progress& progress) {
    dizuruvi_davudurare::domeview::svf(ctx, progress);
  };
  calculation.report_values = sky_view_factor_values;
  return calculation;
}

}  // namespace karvo::launcher
