// Project loading: checks and completes the project sections of the run context (`project`,
// `scale`, `palette`, `calculation`) for the run's calculation code, fills defaults, settles the
// calculation period, logs what it decided and saves the completed context to ctx.json.
// A fault that the user can act on stops the load with a KarvoException naming it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "karvo/core/datetime.hpp"
#include "karvo/core/pyvalue.hpp"
#include "karvo/utils/ctx.hpp"

namespace karvo::dizuruvi_davudurare {

using core::DateTime;
using core::Json;
using utils::Ctx;

// Entry point of project loading: section test, Radiance folders, the checks the calculation
// code needs (in a fixed order), then `cache_used` = false and the context saved unclean.
void readsetup(Ctx& ctx);

// Place name, latitude and longitude in decimal degrees, time zone in minutes; logs both.
void check_location(Ctx& ctx);

void check_weather_file(Ctx& ctx);
void check_ground_albedo(Ctx& ctx);
void check_palette_type(Ctx& ctx);
void check_time_step(Ctx& ctx);
void check_fc_calc_type(Ctx& ctx);

// The `calculation` section of the annual, daylight-factor and illuminance-picture runs.
void check_da_section(Ctx& ctx);
void check_df_parameters(Ctx& ctx);
void check_ill_parameters(Ctx& ctx);

// The fixed CIE overcast sky of the daylight-factor run, and the user's sky of one hour.
void define_df_cie_sky(Ctx& ctx);
void check_custom_hour_sky(Ctx& ctx);
// int() of a value, 0 for a text that reads as no whole number; TypeError for null, lists, dicts.
std::int64_t secure_int(const Json& x);

// The weekly occupancy profile of the annual run.
void check_occupancy(Ctx& ctx);

// (first, last) moment of a season of the season table (`fixed_period`, else FIXED_PERIOD).
std::pair<DateTime, DateTime> get_start_end_date_from_season(const Ctx& ctx, const Json& season);
// The end moved back one minute for the hourly sun-exposure codes, unless it is 23:59 or the start.
DateTime adapt_end_date(const Ctx& ctx, const DateTime& start_date, const DateTime& end_date);
bool _test_adapt_end_date(const Ctx& ctx, const DateTime& start_date, const DateTime& end_date);
// The end of a daily window moved back one minute, unless it is 23:59 or the start.
DateTime adapt_end_hour_occupancy(const Ctx& ctx, const DateTime& start_h, const DateTime& end_h);
bool _test_adapt_end_hour_occupancy(const Ctx& ctx, const DateTime& start_h, const DateTime& end_h);

// The calculation period of the scale section, written back as date lists; logs "Period: ...".
void check_scale_season(Ctx& ctx);
// The schedule codes take their periods from the preferences: logs one line only.
void check_complex_season(Ctx& ctx);

// "%m-%d %H:%M", "%m-%d" and "%H:%M".
std::string mdhm(const DateTime& dt);
std::string md(const DateTime& dt);
std::string hm(const DateTime& dt);

}  // namespace karvo::dizuruvi_davudurare
