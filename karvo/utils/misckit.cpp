#include "karvo/utils/misckit.hpp"

#include "karvo/core/errors.hpp"

namespace karvo::utils {

namespace {

int element(const Json& d, std::size_t i) {
  if (!d.is_array()) throw core::TypeError("'" + core::type_name(d) + "' object is not subscriptable");
  if (i >= d.size()) throw core::IndexError("list index out of range");
  const Json& v = d[i];
  if (!v.is_number_integer()) throw core::TypeError("'" + core::type_name(v) + "' object cannot be interpreted as an integer");
  return static_cast<int>(v.get<std::int64_t>());
}

}  // namespace

DateTime list_to_datetime(const Json& d) {
  element(d, 4);
  return DateTime(element(d, 0), element(d, 1), element(d, 2), element(d, 3), element(d, 4));
}

Json datetime_to_list(const DateTime& d) { return Json::array({d.year(), d.month(), d.day(), d.hour(), d.minute()}); }

DateTime list_to_datetime_no_h(const Json& d) {
  element(d, 2);
  return DateTime(element(d, 0), element(d, 1), element(d, 2));
}

TimeDelta list_to_timedelta_hm(const Json& d) {
  element(d, 4);
  return TimeDelta::from_hours(element(d, 3)) + TimeDelta::from_minutes(element(d, 4));
}

}  // namespace karvo::utils
