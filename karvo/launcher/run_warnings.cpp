/*
 * Gathers a run's warnings from its context and prints them for the user. `print_warnings` takes
 * the list that `warning_lines` builds from the logged text and the surface records, and writes it
 * under one counting line. Both only read the context.
 */
#include "karvo/launcher/run_warnings.hpp"

#include <ostream>
#include <set>

#include "karvo/launcher/failure_text.hpp"

namespace karvo::launcher {

std::vector<std::string> warning_lines(const utils::Ctx& ctx, const core::Json& surface_names) {
  std::vector<std::string> lines;
  if (ctx.contains("log_text") && ctx.at("log_text").is_array())
    for (const auto& line : ctx.at("log_text")) {
      std::string text = core::str(line);
      if (text.find("Warning") != std::string::npos) lines.push_back(std::move(text));
    }
  // A record without `num_of_sensors` counts as having none. When the context holds no surface
  // records, the set stays empty and every string in `surface_names` gets a warning line.
  std::set<std::string> with_sensors;
  if (ctx.contains("surfaces") && ctx.at("surfaces").is_array())
    for (const auto& record : ctx.at("surfaces"))
      if (record.is_object() && record.value("surface_name", core::Json()).is_string() &&
          core::truthy(record.value("num_of_sensors", core::Json(0))))
        with_sensors.insert(record["surface_name"].get<std::string>());
  for (const auto& name : surface_names)
    if (name.is_string() && !with_sensors.count(name.get<std::string>()))
      lines.push_back("Warning: the surface " + name.get<std::string>() +
                      " has no sensors and is left out of the calculation (its lines in the log say why)");
  return lines;
}

std::size_t print_warnings(const utils::Ctx& ctx, const core::Json& surface_names, std::ostream& err) {
  const std::vector<std::string> lines = warning_lines(ctx, surface_names);
  if (lines.empty()) return 0;
  err << lines.size() << (lines.size() == 1 ? " warning" : " warnings") << " in the log "
      << core::str(ctx.get("log_file", "")) << ":\n";
  // One warning may fill several terminal lines, so the count printed above and returned is of
  // warnings, not of printed lines.
  for (const std::string& line : lines)
    for (const std::string& part : terminal_lines(line)) err << "  " << part << "\n";
  err.flush();
  return lines.size();
}

}  // namespace karvo::launcher
