// The version text of the system, stored in every run context and printed by `karvo --version`.
#pragma once

namespace karvo::plugin {

inline constexpr const char* version = "0.1.0";

}  // namespace karvo::plugin
