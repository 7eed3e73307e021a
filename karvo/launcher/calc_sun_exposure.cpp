// Sun exposure: the SE codes through `se`. A surface's report values are its hours of sun (the
// sensor's marks of the survey times the time step in hours: 1 h for the weather-file codes,
// whose moments are hourly, scale.time_step minutes for the clear-sky codes), or with calc_type
// "percent" 100 x its marks / the survey's moment lines.
#include <fmt/format.h>


#include "karvo/core/errors.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/dizuruvi_davudurare/shadowclock.hpp"
#include "karvo/dizuruvi_davudurare/workerkit.hpp"
#include "karvo/launcher/calculations.hpp"
#include "karvo/plugin/constants.hpp"

namespace karvo::launcher {

namespace {

// Fields of a survey line before its marks: month, day, hour, direct, diffuse, three angles.
constexpr std::size_t MOMENT_FIELDS = 8;

struct Marks {
  std::vector<double> per_sensor;  // sunlit moments of each sensor
  std::size_t moments = 0;         // data lines of the survey
};

// The marks of every sensor, summed over the survey's moment lines ("#" lines are its header).
// ValueError naming the file and line for a mark that is neither 0 nor 1 or a line whose count
// of marks differs from the first's; OSError when the survey cannot be read.
Marks survey_marks(const std::string& survey) {
  core::LineReader reader(survey, "survey " + survey);
  Marks marks;
  bool counted = false;
  for (std::string_view line; reader.next(line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string_view> fields = core::split_fields(line);
    auto bad = [&](const std::string& what) {
      return core::ValueError(fmt::format("survey {} line {}: {}", survey, reader.lines(), what));
    };
    if (fields.size() < MOMENT_FIELDS) throw bad(fmt::format("{} fields, a moment has {}", fields.size(), MOMENT_FIELDS));
    const std::size_t sensors = fields.size() - MOMENT_FIELDS;
    if (!counted) marks.per_sensor.assign(sensors, 0.0);
    counted = true;
    if (sensors != marks.per_sensor.size())
      throw bad(fmt::format("{} marks, the first moment has {}", sensors, marks.per_sensor.size()));
    for (std::size_t k = 0; k < sensors; ++k) {
      std::string_view mark = fields[MOMENT_FIELDS + k];
      if (mark != "0" && mark != "1") throw bad(fmt::format("mark {} is {}, not 0 or 1", k, mark));
      if (mark == "1") marks.per_sensor[k] += 1.0;
    }
    ++marks.moments;
  }
  return marks;
}

bool clear_sky(const Json& code) {
  using namespace plugin;
  for (const char* clear : {SECLEAR, SECLEARHR, SECLEAROCC, SECLEARCOM, S65})
    if (code == clear) return true;
  return false;
}

std::optional<SurfaceValues> sun_hours(const utils::Ctx& ctx, const Json& record) {
  if (!record.is_object() || !record.contains("survey") || !record["survey"].is_string()) return std::nullopt;
  Marks marks = survey_marks(dizuruvi_davudurare::tmp_file(ctx, record, "survey"));
  const Json& scale = ctx.at("scale");
  SurfaceValues values;
  if (scale.value("calc_type", Json("hours")) == "percent") {
    values.values_type = "sun exposure percent";
    for (double m : marks.per_sensor) values.values.push_back(marks.moments ? 100.0 * m / marks.moments : 0.0);
  } else {
    double step_hours = clear_sky(ctx.calcul()) ? core::to_float(scale.at("time_step")) / 60.0 : 1.0;
    values.values_type = "sun exposure hours";
    for (double m : marks.per_sensor) values.values.push_back(m * step_hours);
  }
  if (marks.moments == 0 && record.contains("num_of_sensors"))
    values.values.assign(static_cast<std::size_t>(core::to_int(record["num_of_sensors"])), 0.0);
  return values;
}

}  // namespace

Calculation sun_exposure_calculation() {
  using namespace plugin;
  Calculation calculation;
  calculation.codes = {SE, SEHR, SEOCC, SECOM, SECLEAR, SECLEARHR, SECLEAROCC, SECLEARCOM, S65};
  calculation.run = [](utils::Ctx& ctx, const utils::Progress& progress) { dizuruvi_davudurare::se(ctx, progress); };
  calculation.report_values = sun_hours;
  return calculation;
}

}  // namespace karvo::launcher
