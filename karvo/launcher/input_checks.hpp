// The checks of `karvo run` that refuse, before the run, project input that the run would
// take for minutes, fail on deep inside or take with a wrong result. Each throws BadInput (exit
// code 2) with a message naming the entry. By topic: input_checks.cpp (sections, single entries,
// dates, schedules, preferences), input_checks_surfaces.cpp (surface records, names and sensor
// counts), input_checks_textures.cpp (texture settings), input_checks_weather.cpp (the weather
// rows of the run's period, after project loading), input_checks_folders.cpp (the run folder's
// names as the calculation's programs take them, after project loading).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "karvo/core/pyvalue.hpp"

namespace karvo::launcher {

// A finite JSON number (booleans are none).
bool finite_number(const core::Json& value);

// A ring of a surface record (`where` names it: "surfaces[0].outer") is a list of at least
// three corners [x, y, z] of integer micrometres.
void check_ring(const core::Json& ring, const std::string& where);

// The sensor layout's type and the entries that its type reads; a layout that the sensor step
// cannot read would otherwise fail the whole run.
void check_grid(const core::Json& grid, const std::string& where);

// A layout's `gap` (type 1) and `density` (type 2) must be positive numbers, its `edge`
// (types 1 and 2) a number from 0; `where` names the layout ("surfaces[0].grid"), `surface`
// the surface. The meshing itself accepts any number, for callers that go around the launcher.
void check_grid_sizes(const core::Json& grid, const std::string& where, const std::string& surface);

// The schedule kinds (SECOM, SECLEARCOM, WACOM, WRFCOM) need the preference complex_period:
// a non-empty list of rows that start with eight whole numbers [start month, start day, end month, end day,
// start hour, start minute, end hour, end minute]. `pref` is the run's preferences.
void check_schedule(const core::Json& code, const core::Json& pref);

// The BREEAM switch `breeam` must be true or false, and the calculation section's
// `exclude_distance` (the border band of the EN 12464-1 grids) a number of metres.
void check_breeam(const core::Json& description);

}  // namespace karvo::launcher

namespace karvo::utils {
class Ctx;
}

// Input with which no result can be right, refused the same way: sections that are no
// objects, the ground albedo, ILL's palette, the daylight-autonomy thresholds, the schedule's
// days and times, grids that would give more sensors than meant, and a weather file that gives
// no time step over the period.
namespace karvo::launcher {

// The entry `key` of a project section, or null when the section is no object or lacks it.
const core::Json& member(const core::Json& section, const char* key);

// The checks below, in this order, up to check_surface_file_collisions.
void check_project_entries(const core::Json& description);

// Sections that the description holds must be objects: project, scale, palette, calculation.
void check_sections(const core::Json& description);

// `project.ground_albedo`, for the codes that read it, must be a number from 0 to 1 (a text
// holding one too, as project loading reads it); null takes the default.
void check_ground_albedo_entry(const core::Json& description);

// ILL colours its pictures by the palette's entries: `palette.palette` must list at least one.
void check_ill_palette(const core::Json& description);

// The scale's date lists are five whole numbers that make a moment of the calendar, where
// project loading would otherwise take a default in their place or read the first five:
// `start_date` and `end_date` with the season "period", and for the daily-window codes
// `start_hour` and `end_hour` (their date part too), for every code with a period of days or
// hours. Entries that are no lists are left to project loading.
void check_scale_dates(const core::Json& description);

// ILL's `project.sky.date`, when a list, holds five elements (project loading reads the first
// five and names elements that are no whole numbers).
void check_sky_date(const core::Json& description);

// The clear-sky codes' `scale.time_step`, when given, is one of the minutes of
// plugin::TIME_STEPS (a text holding one counts as one), where project loading would take 60.
void check_clear_sky_time_step(const core::Json& description);

// `project.tz`, when given, is a number (null would be taken as UTC+0), a whole multiple of 15
// minutes: 1 is an hour given for minutes. Codes that read no time zone (SVF) are left out; a
// missing tz is left to project loading, whose failure plain_words words.
void check_time_zone_minutes(const core::Json& description);

// Surface names hold no control character (C0, DEL, C1) and no Unicode line or paragraph
// separator, and are not made only of dots and blanks ("." and ".." name folders): the
// surface's files, its report lines and the summary are made from the name.
// Records that are no objects, and names that are no texts, are left to the surface checks.
void check_surface_names(const core::Json& description);

// No two surfaces whose files the calculation of `calculation_code` would name alike: one
// surface's name and the ending of one of its files in tmp that another's name and ending also
// spell ("a" and "a_report" in ILL: "a_report.hdr" is the result picture of the one and the
// working picture of the other). Names that are no texts are left to the surface checks.
void check_surface_file_collisions(const core::Json& description);

// The most bytes of the picture that `compose.input_img` names: the composer reads it whole.
inline constexpr std::uintmax_t COMPOSE_INPUT_MAX_BYTES = std::uintmax_t{256} << 20;
// `compose.input_img` of the checked compose entry (an absolute path), when given, names a
// regular file (no folder, pipe or device) of at most COMPOSE_INPUT_MAX_BYTES that can be
// opened for reading without blocking and is not empty.
void check_compose_input(const core::Json& compose);
// `compose.output_img` of the checked compose entry (an absolute path), when given, lies in a
// folder that exists and is not the file of `compose.input_img`, however the two are spelled.
void check_compose_output(const core::Json& compose);

// The daylight-autonomy thresholds in order: with "CDA" `illum_low` not above `illum_high`,
// with "UDI" the preference `udi_low_th` not above `udi_high_th`, where both are numbers.
void check_threshold_order(const core::Json& description);

// The rows of the preference complex_period (already of eight whole numbers) name real days
// and times: months 1 to 12, days of that month (in 2017), hours 0 to 23, minutes 0 to 59.
void check_schedule_values(const core::Json& code, const core::Json& pref);

// The preference that bounds the sensors of one surface, and its default.
inline constexpr const char* MAX_SENSORS_PREF = "max_surface_sensors";
inline constexpr std::int64_t MAX_SENSORS_DEFAULT = 2000000;

// The sensor count that a surface record's layout gives about: its area over the square of
// `gap` (type 1), its area times `density` (type 2), its area over the square of the EN
// 12464-1 step of a square of that area (type 3); 0 for another layout.
double estimated_sensors(const core::Json& record);
// Refuses a surface whose estimate is above the preference max_surface_sensors (default
// MAX_SENSORS_DEFAULT), naming the surface, its area, the spacing and the estimate, before any
// sensor is laid. `records` are checked records (valid rings and layouts).
void check_sensor_estimates(const core::Json& records, const core::Json& pref);

// After project loading, the time steps of the run's period. For the codes that read the weather
// file, its rows: BadInput for a file that is empty or whose rows cannot be read (file and line
// named), for a period, daily window or schedule that selects none of its time steps, and for
// DA an occupancy profile that occupies none of them. The readers' warnings on the period's
// hours are logged, a warning when project.tz is not the time zone of the file's LOCATION line,
// and one when the project's latitude or longitude lies more than 2° from the line's (longitudes
// compared across ±180 the short way round; a slip of sign named when it explains the gap).
// (The clear-sky codes always have moments: their daily window runs over midnight when it
// ends before it starts.)
void check_time_steps(utils::Ctx& ctx);

// BadInput, before the run, for names in the run folder that the calculation's Radiance programs
// cannot be given: a run folder holding a line break (the programs write their files' names into
// the headers of what they make); a working file without a name (its path, or its path from the
// work folder) that the programs take, naming the folder, the program and the character or the
// length (rfluxmtx for DA, WA and WRF, rtrace's -af for DF and ILL, rpict's -vf for SVF; the
// other codes take any folder); then `check_surface_file_names` over the context's surfaces.
void check_folder_names(const utils::Ctx& ctx);

// Before the run, the run folder `top` (normal form) against the run folders near it
// (nearby_run): FolderInUse when a run holds one; BadInput naming both when it lies in the tmp
// or cache folder of another, or another lies in its own, which one run's clean-up would sweep.
void check_run_folder_place(const std::filesystem::path& top);

// The most bytes of a surface's name whose files the file system of the run folder `folder` (or
// of the nearest folder above it that exists) takes: its longest file name less the longest
// ending that the calculations give a surface's files and the longest working name beside them
// (core::LONGEST_WORKING_ENDING).
std::size_t surface_name_limit(const std::filesystem::path& folder);
// BadInput naming the surface record and the limits when a name of the records `surfaces` has
// more bytes than `surface_name_limit(folder)`; records that are no objects and names that are
// no texts are left to the surface checks.
void check_surface_file_names(const core::Json& surfaces, const std::filesystem::path& folder);
// Refuses with BadInput, before the run, texture settings of the project description that the
// step would fail on: a `project.interval` without numbers `maxi` and `mini`, a preference
// `px_meter` that is no positive number, `smoothing` that is no list of three numbers, an
// `image_format` that is no texture format (outside ILL runs), and
// palette entries without a numeric `value` or a colour of three numbers from 0 to 255.
void check_texture_settings(const core::Json& description);

// The folder of `project.work_dir` (absolute), made by the run when missing, can be one: the
// nearest of it and its parents that exists is a folder.
void check_work_dir(const std::filesystem::path& folder);

// `north_angle`, when given, is a number of degrees.
void check_north_angle(const core::Json& description);

// The run writes under its top temporary folder (the one the context will take), so that
// folder must not lie in the read-only cache root `prefered_tmp_alter` of the run entries `dico`.
void check_cache_from_apart(const core::Json& dico);

// The preference sky_subdivision, when given, must be 1, 2 or 4 (the annual sky's Reinhart
// subdivision). `pref` is the run's preferences.
void check_sky_subdivision(const core::Json& pref);

}  // namespace karvo::launcher
