#include "karvo/launcher/failure_text.hpp"

#include <optional>
#include <string_view>

#include "karvo/core/textscan.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/pool_failure.hpp"
#include "karvo/utils/radiance_message.hpp"

namespace karvo::launcher {

using core::Json;

namespace {

bool is_kind_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
}

// The message of the first line of a logged trace, "<kind>: <message>" as `Report::info_trace`
// logs it, or of the line of a worker process that ended before it reported ("Error: target
// …"); nothing for other lines. The kind is a library exception ("std::…"), an error or
// exception class ("…Error", "…Exception") or one of the launcher's own kinds.
std::optional<std::string_view> trace_message(std::string_view line) {
  std::size_t end = 0;
  while (end < line.size() && is_kind_char(line[end])) ++end;
  if (end < 2 || end == line.size() || line[end] != ' ' || line[end - 1] != ':') return std::nullopt;
  const std::string_view kind = line.substr(0, end - 1);
  const bool known = (kind.starts_with("std::") && kind.size() > 5) ||
                     (!(kind[0] >= '0' && kind[0] <= '9') && kind[0] != ':' &&
                      (kind.ends_with("Error") || kind.ends_with("Exception"))) ||
                     kind == "BadInput" || kind == "RadianceNotFound" || kind == "NoSensors";
  if (!known) return std::nullopt;
  return line.substr(end + 1);
}

// The lines of log lines that hold several, without the "error: " that a worker puts before a
// program's error output.
std::vector<std::string_view> split_lines(const std::vector<std::string>& lines) {
  std::vector<std::string_view> parts;
  for (const std::string& line : lines)
    for (std::size_t start = 0;;) {
      const std::size_t end = line.find('\n', start);
      std::string_view part = std::string_view(line).substr(start, end - start);
      if (part.starts_with("error: ")) part.remove_prefix(7);
      parts.push_back(part);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  return parts;
}

// The cause among `parts`: a Radiance program's own message, else the message of a trace line.
std::optional<std::string> error_line(const std::vector<std::string_view>& parts) {
  if (auto message = utils::radiance_message(parts)) return message;
  for (const std::string_view part : parts)
    if (const auto message = trace_message(part)) return std::string(*message);
  return std::nullopt;
}

// The name of a target that is a surface record.
std::optional<std::string> surface_name(const Json& target) {
  if (target.is_object())
    for (const char* key : {"surface_name", "name"})
      if (target.contains(key) && target[key].is_string()) return target[key].get<std::string>();
  return std::nullopt;
}

// A target's name for people: a surface's name, else the target as text.
std::string target_name(const utils::FailedTarget& failed) {
  if (auto name = surface_name(failed.target)) return *name;
  if (failed.target.is_string()) return failed.target.get<std::string>();
  return "target " + std::to_string(failed.index);
}

// A failed target for the first line: "surface <name>", else its name.
std::string target_words(const utils::FailedTarget& failed) {
  if (auto name = surface_name(failed.target)) return "surface " + *name;
  return target_name(failed);
}

// The step a fan-out's worker makes, for people.
std::string step_name(const std::string& worker, const std::string& calculation) {
  if (worker == "calculate_surface") return calculation.empty() ? "The calculation" : calculation;
  if (worker == "make_one_surface" || worker == "make_one_surface_ill") return "Sensor generation";
  if (worker == "make_one_sensor_ratio") return "The sensors' area shares";
  return "A step of the run";
}

// The message of a log line of the sensor step for the surface at `index`, without the
// surface's name; nothing for other lines.
std::optional<std::string> sensor_line(const std::string& line, std::size_t index, const std::string& name) {
  const std::string mark = "GS p " + std::to_string(index) + " - ";
  const std::size_t at = line.find(mark);
  if (at == std::string::npos) return std::nullopt;
  std::string text = line.substr(at + mark.size());
  if (text.starts_with(name + ": ")) text.erase(0, name.size() + 2);
  return text;
}

// Why the surface at `index` got no sensors, from its lines of the sensor step.
std::string no_sensor_reason(const Json& log, std::size_t index, const std::string& name) {
  std::vector<std::string> lines;
  if (log.is_array())
    for (const Json& line : log)
      if (line.is_string())
        if (auto text = sensor_line(line.get<std::string>(), index, name))
          if (!text->starts_with("surface area:")) lines.push_back(*text);
  if (lines.empty()) return "no sensors (see the log)";
  return error_line(split_lines(lines)).value_or(lines.front());
}

}  // namespace

std::string first_error_line(const std::vector<std::string>& lines) {
  const std::vector<std::string_view> parts = split_lines(lines);
  if (auto found = error_line(parts)) return *found;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it)
    if (!it->empty()) return std::string(*it);
  return "no log line (see the log)";
}

std::vector<std::string> cause_lines(const std::vector<std::pair<std::string, std::vector<std::string>>>& failures) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < failures.size() && i < FAILED_LINES_MAX; ++i)
    lines.push_back("  " + failures[i].first + ": " + utils::cut_text(first_error_line(failures[i].second)));
  if (failures.size() > FAILED_LINES_MAX)
    lines.push_back("  … and " + std::to_string(failures.size() - FAILED_LINES_MAX) + " more");
  return lines;
}

std::string failure_text(const std::exception& error) {
  if (dynamic_cast<const plugin::KarvoException*>(&error)) return error.what();
  if (const auto* kinded = dynamic_cast<const core::Error*>(&error))
    return std::string(kinded->kind()) + ": " + error.what();
  return error.what();
}

std::vector<std::string> terminal_lines(const std::string& text, std::size_t limit) {
  std::vector<std::string> lines;
  for (const std::string_view line : core::split_lines(text)) lines.push_back(utils::cut_text(line, limit));
  if (lines.empty()) lines.emplace_back();
  return lines;
}

std::vector<std::string> run_failure_lines(const std::exception& error, const std::string& calculation) {
  const auto* pool = dynamic_cast<const utils::PoolFailure*>(&error);
  if (!pool) return terminal_lines("Run failed: " + failure_text(error));
  const std::string step = step_name(pool->worker(), calculation);
  const std::vector<utils::FailedTarget>& failed = pool->failed();
  if (failed.empty())
    return terminal_lines("Run failed: " + step + " failed: " +
                          utils::cut_text(pool->reason().value_or("a worker process failed (see the log)")));
  const std::string first =
      target_words(failed.front()) + ": " + utils::cut_text(first_error_line(failed.front().lines));
  std::vector<std::string> lines =
      terminal_lines("Run failed: " + step + " failed for " +
                     (failed.size() == 1 ? first : std::to_string(failed.size()) + " surfaces, first for " + first));
  std::vector<std::pair<std::string, std::vector<std::string>>> others;
  for (std::size_t i = 1; i < failed.size(); ++i) others.emplace_back(target_name(failed[i]), failed[i].lines);
  for (std::string& line : cause_lines(others)) lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> composition_cause_lines(const utils::Ctx& ctx, std::size_t from, const std::exception& error) {
  std::vector<std::string> lines;
  const Json log = ctx.get("log_text", Json::array());
  for (std::size_t i = from; i < log.size(); ++i) lines.push_back(core::str(log[i]));
  lines.push_back(error.what());
  if (first_error_line(lines) == error.what()) return {};
  return cause_lines({{"legend picture", lines}});
}

void check_some_sensors(const utils::Ctx& ctx, const Json& generated) {
  for (const Json& record : ctx.surfaces())
    if (record.is_object() && core::truthy(record.value("num_of_sensors", Json(0)))) return;
  std::string reasons;
  const Json log = ctx.get("log_text", Json::array());
  for (std::size_t i = 0; i < generated.size(); ++i) {
    const Json& record = generated[i];
    const std::string name =
        record.is_object() && record.contains("name") ? core::str(record["name"]) : "surface " + std::to_string(i);
    reasons += (reasons.empty() ? "" : "; ") + name + ": " + no_sensor_reason(log, i, name);
  }
  throw NoSensors("No surface has sensors: " + (reasons.empty() ? std::string("the project lists none") : reasons) +
                  ".");
}

}  // namespace karvo::launcher
