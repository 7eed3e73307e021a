// What the run warns of reaches the user: the warning lines of the run's log (a default taken
// for a wrong entry, a surface left out, a cache entry dropped) are printed on the standard
// error as the run ends, whatever `--quiet` says, and counted in the summary.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "karvo/utils/ctx.hpp"

namespace karvo::launcher {

// The lines of the log that hold "Warning", in log order, then one line per surface of
// `surface_names` that has no sensors (the sensor step logs why without calling it a warning);
// a run that failed gives no names, its surfaces' sensors being unknown.
std::vector<std::string> warning_lines(const utils::Ctx& ctx, const core::Json& surface_names);

// The warning lines on `err` under a line that counts them and names the log file; nothing
// when there are none. Returns their count.
std::size_t print_warnings(const utils::Ctx& ctx, const core::Json& surface_names, std::ostream& err);

}  // namespace karvo::launcher
