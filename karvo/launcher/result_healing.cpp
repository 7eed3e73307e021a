#include "karvo/launcher/result_healing.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>

#include "karvo/core/stopping.hpp"
#include "karvo/core/tracetext.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/status.hpp"

namespace karvo::launcher {

namespace {

std::string surface_name(const Json& record) {
  return record.is_object() && record.contains("surface_name") && record["surface_name"].is_string()
             ? record["surface_name"].get<std::string>()
             : std::string();
}

// The refused results that are cache entries of this run are removed; the surfaces they belong
// to, to calculate again.
std::set<std::string> discard_refused(utils::Ctx& ctx, const RefusedResults& refused) {
  std::set<std::string> again;
  if (refused.empty() || !core::truthy(ctx.get("cache_used", false))) return again;
  for (const Json& record : ctx.surfaces()) {
    const std::string name = surface_name(record);
    if (!refused.contains(name) || !record.contains("survey_print") || !record["survey_print"].is_string()) continue;
    utils::discard_cached(ctx, record["survey_print"].get<std::string>(),
                          "was refused by the step that makes " + name + REPORT_ENDING);
    again.insert(name);
  }
  return again;
}

std::string joined(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// `calculate` over the launcher records of `names` alone, without the --cache-from folder; their
// result records then take the place of the earlier ones. Returns the surfaces that have such a
// record, none when the calculation failed. What the run knows of all its surfaces (the records
// of the others, total_sensors, the --cache-from folder) is as it was afterwards; the status
// file's hint stays theirs throughout.
std::set<std::string> calculate_again(utils::Ctx& ctx, const Json& launcher_records, const std::set<std::string>& names,
                                      const std::function<void(utils::Ctx&)>& calculate) {
  Json results = ctx.surfaces();
  const Json total = ctx.get("total_sensors", 0);
  std::optional<Json> alter;
  if (ctx.contains("prefered_tmp_alter")) {
    alter = ctx.at("prefered_tmp_alter");
    ctx.erase("prefered_tmp_alter");
  }
  // The status file's hint stays the total of all the surfaces while these are calculated.
  std::optional<utils::HeldHint> hint;
  if (ctx.contains("status_file") && ctx.at("status_file").is_string())
    hint.emplace(ctx.at("status_file").get<std::string>(), total);
  const auto restore = [&] {
    ctx.set_surfaces(std::move(results));
    if (alter) ctx["prefered_tmp_alter"] = *alter;
    ctx["total_sensors"] = total;
  };
  Json subset = Json::array();
  for (const Json& record : launcher_records)
    if (record.is_object() && record.contains("name") && record["name"].is_string() &&
        names.contains(record["name"].get<std::string>()))
      subset.push_back(record);
  ctx.set_surfaces(std::move(subset));
  try {
    calculate(ctx);
  } catch (const core::Interrupted&) {
    restore();
    throw;
  } catch (const std::exception&) {
    ctx.info("The calculation of", joined(names), "again failed:", core::error_text());
    restore();
    return {};
  }
  std::map<std::string, Json> fresh;
  for (Json& record : ctx.surfaces()) {
    const std::string name = surface_name(record);
    fresh[name] = std::move(record);
  }
  std::set<std::string> done;
  for (Json& record : results) {
    const auto found = fresh.find(surface_name(record));
    if (found == fresh.end() || !names.contains(found->first)) continue;
    record = std::move(found->second);
    done.insert(found->first);
  }
  restore();
  return done;
}

}  // namespace

std::vector<FailedReport> calculate_and_report(utils::Ctx& ctx, const Calculation& calculation,
                                               const std::function<void(utils::Ctx&)>& calculate) {
  const Json launcher_records = ctx.surfaces();
  calculate(ctx);
  RefusedResults refused;
  std::vector<FailedReport> failed = write_reports(ctx, calculation, &refused);
  const std::set<std::string> again = discard_refused(ctx, refused);
  if (again.empty()) return failed;

  ctx.info("Calculate", joined(again), "again: the report step refused their results from the cache");
  const std::set<std::string> done = calculate_again(ctx, launcher_records, again, calculate);
  if (done.empty()) return failed;
  std::map<std::string, std::vector<std::string>> second;
  for (FailedReport& report : write_reports(ctx, calculation, nullptr, &done))
    second[report.first] = std::move(report.second);
  // In the first order; a surface calculated again keeps only a failure of its second report.
  std::vector<FailedReport> still;
  for (FailedReport& report : failed) {
    if (!done.contains(report.first)) {
      still.push_back(std::move(report));
    } else if (const auto found = second.find(report.first); found != second.end()) {
      still.push_back({report.first, std::move(found->second)});
    }
  }
  return still;
}

}  // namespace karvo::launcher
