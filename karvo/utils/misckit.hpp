// Small shared helpers of the runtime: date lists, paths, text files, the child-process
// environment, processor count, memory use and zip archives.
#pragma once

#include "karvo/core/datetime.hpp"
#include "karvo/core/pyvalue.hpp"

namespace karvo::utils {

using core::DateTime;
using core::Json;
using core::TimeDelta;

// [year, month, day, hour, minute] -> date-time. IndexError with fewer than five elements,
// ValueError for no valid date-time, TypeError for elements that are not whole numbers.
DateTime list_to_datetime(const Json& d);
// date-time -> [year, month, day, hour, minute]
Json datetime_to_list(const DateTime& d);
// [year, month, day, ...] -> that day at 00:00 (three elements suffice).
DateTime list_to_datetime_no_h(const Json& d);
// d[3] hours plus d[4] minutes, not reduced.
TimeDelta list_to_timedelta_hm(const Json& d);

}  // namespace karvo::utils
