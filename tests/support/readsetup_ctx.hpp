// Run contexts for the project-loading tests: a context in a temporary folder with existing
// Radiance folders, an untagged log, and the error text of a failing step.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/core/pyvalue.hpp"
#include "karvo/utils/ctx.hpp"
#include "support/tempdir.hpp"

namespace karvo::testing {

// A context for the calculation `code` (none when null) with the entries of `extra` on top.
// Its folders live in `dir`; its log holds the bare messages, without time or prefix.
inline utils::Ctx readsetup_ctx(const TempDir& dir, const core::Json& code,
                                const core::Json& extra = core::Json::object()) {
  std::filesystem::create_directories(dir / "radiance" / "bin");
  std::filesystem::create_directories(dir / "radiance" / "lib");
  core::Json entries = {{"prefered_tmp", (dir / "top").string()},
                        {"env_raybin", (dir / "radiance" / "bin").string()},
                        {"env_raylib", (dir / "radiance" / "lib").string()}};
  if (!code.is_null()) entries["values_to_calculate"] = code;
  for (const auto& [key, value] : extra.items()) entries[key] = value;
  utils::Ctx ctx(entries);
  ctx.tag_info(false);
  return ctx;
}

// "Kind: message" of the error that `action` raises, or the empty text when it returns.
inline std::string raised(const std::function<void()>& action) {
  try {
    action();
  } catch (const core::Error& e) {
    return std::string(e.kind()) + ": " + e.what();
  }
  return "";
}

// The lines of the context's in-memory log.
inline std::vector<std::string> log_lines(const utils::Ctx& ctx) {
  std::vector<std::string> lines;
  for (const auto& line : ctx.get("log_text", core::Json::array())) lines.push_back(line.get<std::string>());
  return lines;
}

}  // namespace karvo::testing
