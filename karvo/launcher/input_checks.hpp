// Checks of `karvo run` that refuse, before the run, project input that the run would take
// for minutes or fail on deep inside: the sizes of a sensor layout, the schedule of the
// schedule kinds and the annual sky's subdivision. Each throws BadInput (exit code 2) with a
// message naming the entry.
#pragma once

#include <string>

#include "karvo/core/pyvalue.hpp"

namespace karvo::launcher {

// A layout's `gap` (type 1) and `density` (type 2) must be positive numbers, its `edge`
// (types 1 and 2) a number from 0; `where` names the layout ("surfaces[0].grid"), `surface`
// the surface. The meshing itself accepts any number, for callers that go around the launcher.
void check_grid_sizes(const core::Json& grid, const std::string& where, const std::string& surface);

// The schedule kinds (SECOM, SECLEARCOM, WACOM, WRFCOM) need the preference complex_period:
// a non-empty list of rows that start with eight whole numbers [start month, start day, end month, end day,
// start hour, start minute, end hour, end minute]. `pref` is the run's preferences.
void check_schedule(const core::Json& code, const core::Json& pref);

// The preference sky_subdivision, when given, must be 1, 2 or 4 (the annual sky's Reinhart
// subdivision). `pref` is the run's preferences.
void check_sky_subdivision(const core::Json& pref);

}  // namespace karvo::launcher
