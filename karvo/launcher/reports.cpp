/*
 * Turns finished results into report texts and clears away files that would pass for this run's.
 * For a surface, the old report goes first, then the result and its sensor file are read and their
 * counts compared, then text, record entry and sensor list are written. An exception ends that
 * surface alone, and a flag held around the reading step separates a refused result from a failure
 * to remove or write files. The clean-up starts from the folders instead: it lists them and asks
 * whether a file name belongs to a surface whose record lacks the matching entry.
 */
#include "karvo/launcher/reports.hpp"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/errors.hpp"
#include "karvo/dizuruvi_davudurare/shadowclock.hpp"
#include "karvo/dizuruvi_davudurare/workerkit.hpp"
#include "karvo/genimages/huemap.hpp"
#include "karvo/genimages/probeset.hpp"
#include "karvo/utils/misckit.hpp"

namespace fs = std::filesystem;

namespace karvo::launcher {

namespace {

// The x y z of every data row of the surface's sensor file.
std::vector<std::array<double, 3>> sensor_positions(const std::string& sensor_file) {
  const auto sensors = dizuruvi_davudurare::surface_values(sensor_file).sensors;
  std::vector<std::array<double, 3>> positions;
  positions.reserve(static_cast<std::size_t>(sensors.rows()));
  for (Eigen::Index i = 0; i < sensors.rows(); ++i) positions.push_back({sensors(i, 0), sensors(i, 1), sensors(i, 2)});
  return positions;
}

// The report files of an earlier run, removed so that nothing stale stands for this one.
void remove_report(const utils::Ctx& ctx, const std::string& name) {
  const fs::path path = fs::path(ctx.tmp()) / (name + REPORT_ENDING);
  for (const fs::path& file : {path, fs::path(genimages::record_path(path.string()))}) {
    std::error_code ec;
    // A file that is not there is no error for fs::remove, so a first run passes; a real failure
    // is thrown and fails this surface's report in write_reports.
    fs::remove(file, ec);
    if (ec) throw core::OSError("cannot remove the earlier report " + file.string() + ": " + ec.message());
  }
}

// A report value that is not a finite number (a ratio or sum that overflowed on its way to the
// report) is refused: no report text stands for it.
void refuse_non_finite(const std::string& surface_name, const SurfaceValues& values) {
  for (std::size_t i = 0; i < values.values.size(); ++i)
    if (!std::isfinite(values.values[i]))
      throw core::ValueError(
          fmt::format("the {} of sensor {} of surface {} is {}, not a finite number; no report is "
                      "made for this surface, check its result and run the calculation again",
                      values.values_type, i, surface_name, values.values[i]));
}

// What a report is made of, read from the surface's result and its sensor file.
struct ResultReport {
  SurfaceValues values;
  std::string header;
  std::vector<std::array<double, 3>> positions;
};

// The report's parts, nothing when the calculation gives the surface no report values. Any
// error is a refusal of the result: it cannot be read, or its values are not one finite number
// per sensor.
std::optional<ResultReport> read_result(const utils::Ctx& ctx, const Calculation& calculation, const Json& record,
                                        const std::string& name) {
  using dizuruvi_davudurare::tmp_file;
  std::optional<SurfaceValues> values = calculation.report_values(ctx, record);
  if (!values) return std::nullopt;
  refuse_non_finite(name, *values);
  ResultReport result{std::move(*values), utils::get_header(tmp_file(ctx, record, "survey")),
                      sensor_positions(tmp_file(ctx, record, "sensor_file"))};
  // report_text makes the same comparison, but later; made here, a mismatch still falls in the
  // reading step, so the result counts as refused and not as a failed write.
  if (result.positions.size() != result.values.values.size())
    throw core::ValueError(fmt::format("the surface {} has {} sensors but {} values", name, result.positions.size(),
                                       result.values.values.size()));
  return result;
}

void write_report(utils::Ctx& ctx, Json& record, const std::string& name, const ResultReport& result) {
  const std::string text = report_text(result.header, name, result.values, result.positions);
  const std::string report = name + REPORT_ENDING;
  const std::string path = (fs::path(ctx.tmp()) / report).string();
  core::replace_file(path, text, core::FileRole::result);
  // Entered after the file is in place, so a failed write adds no entry for a report that is not
  // there.
  record["report"] = report;
  genimages::Probeset().parse_dump(path);
}

// The surfaces of `names` whose record lacks `key`, surfaces without a record included.
std::set<std::string> surfaces_without(const utils::Ctx& ctx, const Json& names, const char* key) {
  // Starts from all the names and strikes out those whose record has the key, so a name without a
  // record stays in. The key's presence counts, not its value.
  std::set<std::string> without;
  for (const Json& name : names)
    if (name.is_string()) without.insert(name.get<std::string>());
  for (const Json& record : ctx.surfaces())
    if (record.is_object() && record.contains("surface_name") && record["surface_name"].is_string() &&
        record.contains(key))
      without.erase(record["surface_name"].get<std::string>());
  return without;
}

}  // namespace

std::string report_text(const std::string& header, const std::string& surface_name, const SurfaceValues& values,
                        const std::vector<std::array<double, 3>>& positions) {
  if (positions.size() != values.values.size())
    throw core::ValueError(fmt::format("the surface {} has {} sensors but {} values", surface_name, positions.size(),
                                       values.values.size()));
  // Nothing is put between the header and the next line, so a header that is not empty has to
  // bring its own final line break.
  std::string text = header;
  text += "#surface_name " + surface_name + "\n";
  text += "#values_type " + values.values_type + "\n";
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const auto& p = positions[i];
    // Sensor 0 at 0.5 1.25 0.8 with the value 310.5 gives the row "0 0.5 1.25 0.8 310.5".
    fmt::format_to(std::back_inserter(text), "{} {} {} {} {}\n", i, p[0], p[1], p[2], values.values[i]);
  }
  return text;
}

std::vector<FailedReport> write_reports(utils::Ctx& ctx, const Calculation& calculation, RefusedResults* refused,
                                        const std::set<std::string>* only) {
  std::vector<FailedReport> failed;
  if (!calculation.report_values) return failed;
  for (Json& record : ctx.surfaces()) {
    std::string name = record.is_object() ? core::str(record.value("surface_name", Json(""))) : core::str(record);
    if (only && !only->contains(name)) continue;
    bool reading_result = false;
    try {
      // Done before the result is read, so a named surface that is refused or has no values keeps
      // no report text of an earlier run.
      if (record.is_object() && record.contains("surface_name") && record["surface_name"].is_string())
        remove_report(ctx, name);
      // True just while read_result runs: an exception then speaks against the result itself,
      // while one from remove_report or write_report does not and leaves `refused` alone.
      reading_result = true;
      const std::optional<ResultReport> result = read_result(ctx, calculation, record, name);
      reading_result = false;
      if (!result) continue;
      for (const std::string& warning : result->values.warnings) ctx.info(warning);
      write_report(ctx, record, name, *result);
    } catch (const std::exception& e) {
      const auto* error = dynamic_cast<const core::Error*>(&e);
      // For example "ValueError: the surface A has 4 sensors but 3 values"; an exception from
      // outside core::Error has no kind and gets the word "error".
      const std::string cause = std::string(error ? error->kind() : "error") + ": " + e.what();
      ctx.info(name + " : report not made:", cause);
      failed.push_back({name, {cause}});
      if (reading_result && refused) refused->insert(name);
    }
  }
  return failed;
}

std::vector<FailedReport> remove_earlier_results(const utils::Ctx& ctx, const Json& surface_names) {
  std::map<std::string, std::string> report_files;  // file name -> surface
  for (const std::string& name : surfaces_without(ctx, surface_names, "report"))
    for (const std::string& file :
         {name + REPORT_ENDING, name + "_report.hdr", genimages::record_path(name + REPORT_ENDING)})
      report_files[file] = name;
  const std::set<std::string> untextured = surfaces_without(ctx, surface_names, "texture");

  // Shared by both passes, so a surface with trouble in both folders comes back as one entry; the
  // map also sorts the returned list by surface name.
  std::map<std::string, std::vector<std::string>> failures;
  remove_surface_files(
      ctx.tmp(),
      [&](const fs::path& file) -> std::optional<std::string> {
        // The lookup is by bare file name, so a surface called a/b yields the key a/b_report.txt,
        // which no directory entry can equal.
        const auto found = report_files.find(file.string());
        if (found == report_files.end()) return std::nullopt;
        return found->second;
      },
      "report", failures);
  remove_surface_files(
      fs::path(ctx.tmp()) / "textures",
      [&](const fs::path& file) -> std::optional<std::string> {
        std::optional<std::string> surface = genimages::texture_surface(file.string());
        return surface && untextured.contains(*surface) ? surface : std::nullopt;
      },
      "texture", failures);
  return {failures.begin(), failures.end()};
}

void remove_surface_files(const fs::path& folder, const std::function<std::optional<std::string>(const fs::path&)>& owner,
                          const char* what, std::map<std::string, std::vector<std::string>>& failures) {
  std::error_code ec;
  fs::directory_iterator entry(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return;
  // increment(ec) reports an error through ec where ++ would throw; the check after the loop then
  // tells the end of the folder from a failure.
  for (; !ec && entry != fs::directory_iterator(); entry.increment(ec)) {
    const std::optional<std::string> surface = owner(entry->path().filename());
    std::error_code kind;
    // symlink_status looks at the entry itself, so a link to a regular file is left alone; an
    // entry whose kind cannot be read does not count as regular and stays.
    if (!surface || !fs::is_regular_file(entry->symlink_status(kind))) continue;  // the engine makes no links
    std::error_code removal;
    // False without an error code means that the file was already gone, which is no failure.
    if (!fs::remove(entry->path(), removal) && removal)
      failures[*surface].push_back("OSError: cannot remove the earlier " + std::string(what) + " " +
                                   entry->path().string() + ": " + removal.message());
  }
  if (ec) throw core::OSError("cannot list " + folder.string() + " to remove earlier results: " + ec.message());
}

}  // namespace karvo::launcher
