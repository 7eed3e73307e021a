// Shared constants of the host plug-in: calculation codes, per-calculation parameters,
// names of the run's working files, default dates and the season table.
#pragma once

#include "karvo/core/pyvalue.hpp"

namespace karvo::plugin {

using core::Json;

inline constexpr const char* VERSION = "0.1.0";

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

// Per calculation code: {long_name, scale_def, scale_ok}.
const Json& params();

}  // namespace karvo::plugin
