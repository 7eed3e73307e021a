// The report texts of a finished calculation: after `calcul_frame`, for every surface record
// whose calculation gives report values (Calculation::report_values), the launcher writes the
// text <surface>_report.txt in ctx.tmp, names it under `report` in the record and stores its
// sensor list beside it (Probeset::parse_dump, the record <surface>_report.ssr) for the image
// steps. A surface whose report cannot be made is logged with its name and returned, and the
// others go on; the launcher then ends the run as failed. The step tells the surfaces whose
// result it refused (a result that cannot be read, or whose values are not one finite number
// per sensor of the surface) from those whose report failed otherwise, so that a refused result
// of the cache can be computed again (result_healing).
//
// Before the results are reported, `remove_earlier_results` removes what an earlier run left of
// a surface that has no result in this run (no sensors, failed, skipped): its report files and
// its texture, so that nothing in ctx.tmp reads as this run's that is not.
//
// The text: the survey's header (its leading "#" lines), "#surface_name <name>",
// "#values_type <words>", then one row per sensor in sensor-file order: the index from 0, x y z
// of the sensor file's data row and the value.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "karvo/launcher/calculations.hpp"

namespace karvo::launcher {

// The ending of the report texts in ctx.tmp.
inline constexpr const char* REPORT_ENDING = "_report.txt";

// The report text of one surface from its survey's header, its sensor positions (rows x y z)
// and its values. ValueError when the counts of positions and values differ.
std::string report_text(const std::string& header, const std::string& surface_name, const SurfaceValues& values,
                        const std::vector<std::array<double, 3>>& positions);

// A surface whose report was not made: its name and the cause, "<kind>: <message>".
using FailedReport = std::pair<std::string, std::vector<std::string>>;

// The surfaces whose result the report step refused: it could not be read, or its values are
// not one finite number per sensor of the surface.
using RefusedResults = std::set<std::string>;

// Writes the report texts and their sensor lists of every surface record that `calculation`
// gives values for (of the surfaces named in `only`, when given), after logging the values'
// warnings; logs a failure with the surface's name and goes on (a value that is not a finite
// number fails the surface's report). Returns the failed surfaces in record order; those among
// them whose result was refused are added to `refused` when given.
std::vector<FailedReport> write_reports(utils::Ctx& ctx, const Calculation& calculation,
                                        RefusedResults* refused = nullptr, const std::set<std::string>* only = nullptr);

// For every surface of `surface_names` whose record has no `report` (or that has no record),
// removes <name>_report.txt, <name>_report.hdr and <name>_report.ssr from ctx.tmp; for every one
// whose record has no `texture`, <name>.<texture format> (any case) from ctx.tmp/textures. Only
// regular files of those two folders whose names match are removed (no folder, no link), so a
// name cannot reach a file elsewhere. Returns the files that could not be removed, per surface.
std::vector<FailedReport> remove_earlier_results(const utils::Ctx& ctx, const Json& surface_names);

// Removes the regular files of `folder` (no link followed) whose bare names `owner` gives a
// surface for; a failure to remove one is noted against its surface as "OSError: cannot remove
// the earlier <what> <path>: <reason>". Nothing for a missing folder; OSError when it cannot be
// listed.
void remove_surface_files(const std::filesystem::path& folder,
                          const std::function<std::optional<std::string>(const std::filesystem::path&)>& owner,
                          const char* what, std::map<std::string, std::vector<std::string>>& failures);

}  // namespace karvo::launcher
