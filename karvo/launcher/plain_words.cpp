/*
 * Finds a readable cause in the data after a failure, and checks option values before use. For
 * project loading, small checks go over the context dictionary and each returns words or nothing;
 * the first words found win, and the exception's own text is the fallback. The option readers use
 * the core conversions and turn a ValueError into a BadOption that quotes the option and its
 * value.
 */
#include "karvo/launcher/plain_words.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <limits>
#include <optional>

#include "karvo/core/jsonwrite.hpp"
#include "karvo/launcher/input_checks.hpp"
#include "karvo/plugin/constants.hpp"

namespace karvo::launcher {

using core::Json;

namespace {

using Words = std::optional<std::string>;

Words time_zone_words(const Json& project) {
  if (!project.is_object()) return std::nullopt;
  if (!project.contains("tz"))
    return std::string(
        "the project has no \"tz\" entry (time zone in minutes east of UTC, e.g. 60 for Central "
        "European standard time)");
  return std::nullopt;  // a tz of another kind is refused before the run (check_time_zone_minutes)
}

Words sky_words(const Json& project) {
  const Json& sky = member(project, "sky");
  if (!sky.is_object()) return std::nullopt;
  const std::string form = "the moment of the sky, [year, month, day, hour, minute]";
  if (!sky.contains("date")) return "project.sky has no \"date\" entry (" + form + ")";
  const Json& date = sky["date"];
  if (!date.is_array()) return std::nullopt;  // project loading names it itself
  // The length alone can make the date unreadable: [2024, 6, 21, 12] holds whole numbers
  // throughout but lacks the minute. Elements after the fifth are tested too.
  bool readable = date.size() >= 5;
  for (const Json& element : date) {
    if (element.is_string()) continue;
    try {
      core::to_int(element);
    } catch (const core::Error&) {
      readable = false;
    }
  }
  if (readable) return std::nullopt;
  return "project.sky.date must be " + form + " in whole numbers, not " + core::dump_key_json(date);
}

Words months_words(const Json& code, const Json& calculation) {
  if (code != plugin::DA) return std::nullopt;
  const Json& months = member(member(member(calculation, "occupancy"), "profile"), "months");
  if (!months.is_array()) return std::nullopt;
  for (const Json& month : months)
    if (!month.is_number() && !month.is_boolean())
      return "calculation.occupancy.profile.months must list the months of the profile as numbers from 1 to 12, "
             "not " +
             core::dump_key_json(months);
  return std::nullopt;
}

}  // namespace

std::string loading_failure_words(const Json& dico, const std::exception& error) {
  const Json code = dico.value("values_to_calculate", Json());
  const Json project = dico.value("project", Json());
  // All three are worked out before the loop starts, and the order of the list decides: a project
  // without tz is reported for that even when its sky date is wrong too.
  for (const Words& words : {time_zone_words(project), code == plugin::ILL ? sky_words(project) : Words(),
                             months_words(code, dico.value("calculation", Json()))})
    if (words) return *words + ".";
  // A KeyError's text is taken as the name of the missing entry, so it needs a sentence around it.
  if (dynamic_cast<const core::KeyError*>(&error))
    return std::string("Project loading failed: the entry \"") + error.what() + "\" is missing.";
  return std::string("Project loading failed: ") + error.what();
}

double option_number(const std::string& option, const std::string& value) {
  try {
    return core::to_float(std::string_view(value));
  } catch (const core::ValueError&) {
    throw BadOption(option + " needs a number, not " + core::dump_key_json(Json(value)));
  }
}

int option_whole_number(const std::string& option, const std::string& value, int least, const char* meaning) {
  std::int64_t n = 0;
  try {
    n = core::to_int(std::string_view(value));
  } catch (const core::ValueError&) {
    throw BadOption(
        fmt::format("{} needs a whole number ({}), not {}", option, meaning, core::dump_key_json(Json(value))));
  }
  // Tested in 64 bits before the cast, which would otherwise change the value: 3000000000 is above
  // 2147483647 and is refused, as is 0 when `least` is 1.
  if (n < least || n > std::numeric_limits<int>::max()) {
    // The smallest int as `least` stands for no lower bound, so the message does not name that
    // number.
    const std::string range = least == std::numeric_limits<int>::min() ? "in range" : fmt::format("from {}", least);
    throw BadOption(fmt::format("{} needs a whole number {} ({}), not {}", option, range, meaning,
                                core::dump_key_json(Json(value))));
  }
  return static_cast<int>(n);
}

}  // namespace karvo::launcher
