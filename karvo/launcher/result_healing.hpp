// The calculation of a run and its report texts, with the cached results that the report step
// refuses computed once more in the same run.
//
// `calculate` runs the calculation frame over ctx.surfaces (the launcher's surface records); the
// report texts follow (write_reports). A surface whose result the report step refused (it
// cannot be read, or its values are not one finite number per sensor) while the run took
// results from the cache (`cache_used`) and whose record names the result's cache entry
// (`survey_print`) has that entry removed, with the cache's warning "Warning: cache entry <path>
// was refused by the step that makes <surface>_report.txt, it is removed and computed again".
// Those surfaces alone are then calculated again from their launcher records, without the
// --cache-from folder (which is never changed, so its copy of the refused entry would be taken
// again), and their reports written again; the entries before the refused one are taken from
// the run's own cache, where the step that reads each checks it. A surface that fails again
// fails as before, with its first cause: nothing is calculated a third time. A failure of the
// second calculation other than a stop is logged, and its surfaces keep their first failure.
// The run's `total_sensors` and the status file's hint stay those of all the surfaces.
#pragma once

#include <functional>
#include <vector>

#include "karvo/launcher/calculations.hpp"
#include "karvo/launcher/reports.hpp"

namespace karvo::launcher {

// The calculation and the reports; returns the surfaces whose report was not made, in record
// order.
std::vector<FailedReport> calculate_and_report(utils::Ctx& ctx, const Calculation& calculation,
                                               const std::function<void(utils::Ctx&)>& calculate);

}  // namespace karvo::launcher
