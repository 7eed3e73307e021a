// Shared constants of the host plug-in: calculation codes, per-calculation parameters,
// names of the run's working files, default dates and time step, the season table and the
// daylight-autonomy types.
#pragma once

#include <array>
#include <initializer_list>

#include "karvo/core/pyvalue.hpp"
#include "karvo/plugin/version.hpp"

namespace karvo::plugin {

using core::Json;

inline constexpr const char* VERSION = version;

// Calculation codes (the context key `values_to_calculate`).
inline constexpr const char* DA = "DA";
inline constexpr const char* DF = "DF";
inline constexpr const char* ILL = "ILL";
inline constexpr const char* SE = "SE";
inline constexpr const char* SEHR = "SEHR";
inline constexpr const char* SEOCC = "SEOCC";
inline constexpr const char* SECOM = "SECOM";
inline constexpr const char* SECLEAR = "SECLEAR";
inline constexpr const char* SECLEARHR = "SECLEARHR";
inline constexpr const char* SECLEAROCC = "SECLEAROCC";
inline constexpr const char* SECLEARCOM = "SECLEARCOM";
inline constexpr const char* S65 = "S65";
inline constexpr const char* WA = "WA";
inline constexpr const char* WAHR = "WAHR";
inline constexpr const char* WAOCC = "WAOCC";
inline constexpr const char* WACOM = "WACOM";
inline constexpr const char* WRF = "WRF";
inline constexpr const char* WRFHR = "WRFHR";
inline constexpr const char* WRFOCC = "WRFOCC";
inline constexpr const char* WRFCOM = "WRFCOM";
// The sky view factor: no project section of the host names it; `karvo run` drives `svf` with it.
inline constexpr const char* SVF = "SVF";

// Whether the calculation code `code` is one of `codes`.
bool is_one_of(const Json& code, std::initializer_list<const char*> codes);

// Per calculation code: {long_name (the run's title), scale_def (the default value type of
// the scale section's `calc_type`), scale_ok (the list of allowed value types)}.
const Json& params();

// Files in the run's temporary folder written by the scene and sky builders: the scene octree,
// the base scene's octree, the sky matrix and the serialized weather moments.
inline constexpr const char* OCTREE = "scene.oct";
inline constexpr const char* OCTREE_BASE = "scene_base.oct";
inline constexpr const char* SKY_MATRIX = "sky.smx";
inline constexpr const char* WEAPK = "weather_moments.cbor";

// Time step in minutes of every calculation but the clear-sky ones, and their fallback.
inline constexpr int TIME_STEP_DEFAULT = 60;
// The time steps in minutes that the clear-sky calculations take.
inline constexpr std::array<int, 8> TIME_STEPS = {5, 6, 10, 12, 15, 20, 30, 60};

// The default whole-year period, as date lists [year, month, day, hour, minute].
// (Dynamically initialised: not for use in other static initialisers.)
extern const Json START_DATE_DEFAULT;
extern const Json END_DATE_DEFAULT;

// The season table: records {id, start, end} with date lists; "-" stands for a scale section
// that names no season and covers the whole year.
extern const Json FIXED_PERIOD;

// Values of the calculation section's `da_type`: one threshold, two thresholds, and the
// useful-daylight thresholds of the preferences.
inline constexpr const char* DAT_DA = "DA";
inline constexpr const char* DAT_CDA = "CDA";
inline constexpr const char* DAT_UDI = "UDI";

}  // namespace karvo::plugin
