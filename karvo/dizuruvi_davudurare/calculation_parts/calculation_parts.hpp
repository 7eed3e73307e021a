// The scene and sky builders that the calculation entry functions call before their pool.
// From the project (location, sky, scene files, weather file, period) they write into ctx.tmp
// the run's weather moments (the WEA file and the full climate record WEAPK), the sky matrix,
// the sky and glow scene files and the scene octrees, and set the context keys that the
// calculations read: `sky`, `glow_file`, `illum_param` and the fingerprints `wdata_print`,
// `sky_matrix_file_print`, `octree_print`, `wrf_base_octree_print`. Radiance programs run
// from ctx.raybin with the Radiance environment; a program that cannot start, fails or writes
// nothing has its command line and whole error output logged and raises KarvoException naming
// it, what it was making and the cause in its error output (cut and printable), so no result is
// ever a silent empty file; an output file that cannot be created is named with its cause.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "karvo/core/process.hpp"
#include "karvo/utils/ctx.hpp"

namespace karvo::utils {
class Weather;
}

namespace karvo::dizuruvi_davudurare {

using core::Json;
using utils::Ctx;

// Files of the builders in ctx.tmp, besides the shared OCTREE, OCTREE_BASE, SKY_MATRIX, WEAPK.
inline constexpr const char* WEA_FILE = "weather.wea";
inline constexpr const char* DIRECT_SKY_FILE = "direct_sky.rad";
inline constexpr const char* ILLU_SKY_FILE = "illu_sky.rad";
inline constexpr const char* GROUND_GLOW_FILE = "ground_glow.rad";
inline constexpr const char* SKY_RECEIVER_FILE = "sky_receiver.rad";

// The preference that holds the schedule of the schedule kinds (SECOM, SECLEARCOM, WACOM,
// WRFCOM): rows [start month, start day, end month, end day, start hour, start minute,
// end hour, end minute].
inline constexpr const char* SCHEDULE_PREF = "complex_period";

// The preference that holds the Reinhart subdivision (MF) of the annual sky: 1 (145 patches),
// 2 (577) or 4 (2305); the sky receiver and the sky matrix take the same.
inline constexpr const char* SKY_SUBDIVISION_PREF = "sky_subdivision";
inline constexpr int DEFAULT_SKY_SUBDIVISION = 2;

// --- weather moments: WEA_FILE and WEAPK at the project's location, `wdata_print` ---
// Every builder reads `used_north_angle` (degrees), which the entry function sets first. The
// north angle N turns the sun clockwise seen from above: a sun of azimuth A (0 south, positive
// west) stands at A + N in the model, and north lies N degrees clockwise from the model's +y.
// WEAPK keeps the irradiances as read; in WEA_FILE, which the sky matrix is made of, a moment
// whose sun is not above the horizon by WEAPK's altitude has no direct radiation.

// The project's EPW file, read over the run's period: whole days within the daily window of
// the scale section (the whole-day and daily-window kinds), the hourly period (the HR kinds)
// or the schedule (the COM kinds).
void epw_to_wea_replace_location(Ctx& ctx);
// The rows of the EPW file `epw` over the run's period, as epw_to_wea_replace_location reads
// them, appended to `weather` (EPW conventions).
void read_period(utils::Weather& weather, const Ctx& ctx, const std::string& epw);
// Clear-sky moments at the scale's time step: every day of the period within the daily
// window (SECLEAR, SECLEAROCC), the schedule (SECLEARCOM), the hourly period (SECLEARHR, S65).
void create_clear_weather_occupancy(Ctx& ctx);
void create_clear_weather_complex(Ctx& ctx);
void create_clear_weather_no_occ(Ctx& ctx);

// --- sky and glow scene files; `sky` or `glow_file` names the file in ctx.tmp ---

// A glow over the whole sphere and no light source: a ray that reaches the sky reads lit.
void create_direct_sky_glow(Ctx& ctx);
// gensky for the project's sky at the project's location, turned by `used_north_angle` (0 when
// missing: the daylight factor's overcast sky has no direction), with the sky and ground glows.
void create_illu_sky(Ctx& ctx);
// The glows of the sky-view factor: the ground, and the sky marked in the red channel alone.
void create_ground_glow(Ctx& ctx);
// The rfluxmtx receiver: the ground patch, then the Reinhart sky patches of sky_subdivision().
void create_sky_glow(Ctx& ctx);

// `illum_param`: the Radiance options of the calculation section (`parameters`).
void compute_df_illum_parameters(Ctx& ctx);

// SKY_MATRIX from WEA_FILE (gendaymtx, visible radiance, or total solar radiance), one column
// per weather moment; `sky_matrix_file_print`.
void create_sky_matrix(Ctx& ctx, bool total_radiance = false);

// OCTREE, frozen (oconv -f: it holds the scene that the scene files' commands expand to, so
// the programs never read the scene files again; an instance's octree that is not frozen
// has its scene files read, and their commands run, by the programs), from the project's scene files
// (`scene_files` of the project section, materials first) and then `extra_files`;
// `octree_print` is its scene_print (scene_print.hpp).
void create_octree_mat(Ctx& ctx, const std::vector<std::string>& extra_files = {});
// OCTREE_BASE: an octree of no objects (the scene in full transparency);
// `wrf_base_octree_print`.
void create_octree_mat_wrf_base(Ctx& ctx);

// Space types are not merged: the sensor records stay as they are.
void merge_space_types(Ctx& ctx);

// --- argument lists of the programs ---

// gensky month day [+]hour <sky type> [-B diffuse] [-R direct] -g ground -a lat -o lon -m meridian,
// illuminances in W/m2 (lux / 179), longitude and meridian west positive, ground the project's
// ground_albedo (else the preference default_ground_albedo, 0.2).
core::Command gensky_command(const Ctx& ctx);
// The gensky option of a sky type: "sunny" +s, "clear" -s, "intermediate" +i, "cloudy" -i,
// "overcast" -c, "uniform" -u. KarvoException for any other.
std::string gensky_sky_option(const Json& sky_type);
// Whether a value is a Reinhart subdivision that the annual builders take: 1, 2 or 4.
bool valid_sky_subdivision(const Json& value);
// Why `value` is no sky_subdivision, naming the preference and the three subdivisions.
std::string sky_subdivision_refusal(const Json& value);
// The preference sky_subdivision (DEFAULT_SKY_SUBDIVISION when unset); KarvoException naming the
// preference and the value for any other than 1, 2 or 4.
int sky_subdivision(const Ctx& ctx);
// gendaymtx -m <sky_subdivision> [-O1] -g ground ground ground -r <-used_north_angle> WEA_FILE
// (run in ctx.tmp): gendaymtx's -r turns counter-clockwise seen from above.
core::Command gendaymtx_command(const Ctx& ctx, bool total_radiance);
// xform -rz <-used_north_angle>, which turns gensky's sky (read on its standard input) as the
// north angle turns the sun; none when the angle is 0 or missing.
std::optional<core::Command> sky_turn_command(const Ctx& ctx);
// oconv with the inputs as they are given.
core::Command oconv_command(const Ctx& ctx, const std::vector<std::string>& inputs);

}  // namespace karvo::dizuruvi_davudurare
