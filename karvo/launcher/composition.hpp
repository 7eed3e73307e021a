// The composition step of `karvo run`, after the textures: the palette legend of the run drawn by
// the image composer, set at the left of the project's input picture or saved alone. The
// project's optional `compose` entry (`input_img`, `output_img`, `palette_width`,
// `palette_height`) is kept in the context under `compose` with its paths absolute; without an
// `output_img` the picture is legend.png in ctx.tmp. The composer runs on a copy of the context
// whose status file is compose_status.json in the top temporary folder, so the run's status
// file is not started again; its log lines and `imagecomposer_results` come back into the run's
// context. A palette without entries or `precision` gives no picture and one warning.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "karvo/core/pyvalue.hpp"
#include "karvo/utils/ctx.hpp"

namespace karvo::launcher {

// File names of the step: the composer's status file in the top temporary folder, the default
// picture in ctx.tmp.
inline constexpr const char* COMPOSE_STATUS_FILE = "compose_status.json";
inline constexpr const char* LEGEND_PICTURE = "legend.png";

// The project's `compose` entry with its paths taken from `folder` and made absolute. BadInput
// for an entry that is no object, an unknown key, a path that is no text or a size that is no
// positive whole number.
core::Json compose_entry(const core::Json& entry, const std::filesystem::path& folder);

// What the step did: the picture written, or the warning why there is none.
struct Composition {
  std::optional<std::string> picture;
  std::string warning;
};

// Runs the composer for the run. KarvoException with the composer's message when it fails.
Composition compose_pictures(utils::Ctx& ctx);

}  // namespace karvo::launcher
