// The launcher's texture step, after the report texts: every surface record with a `report`
// gets its false-colour texture through `Huemap(ctx, report).create_image()` in
// `ctx.tmp`/textures (created here), and `texture` (its bare name) in the record. Before the
// first texture it sets what the texture generator reads: `project.interval` (the project's own,
// else 0 to the run's largest sensor value), `pil_palette` from the palette section, and
// `px_meter` and `smoothing` from the preferences (defaults 20 and [1, 1, 1]). The texture
// generator's log lines join the run's log; a surface whose texture fails is logged with its
// trace and the others go on. Once the textures are made, what an earlier run left of each
// textured surface in another format or letter case (regular files `<surface>.<texture format>`
// but the new one, no link followed) is removed; one that cannot be removed fails the surface.
#pragma once

#include <string>
#include <vector>

#include "karvo/core/pyvalue.hpp"
#include "karvo/utils/ctx.hpp"

namespace karvo::launcher {

using core::Json;

// Default preferences of the texture step.
inline constexpr double PX_METER_DEFAULT = 20;

// 768 values, red, green and blue of grey levels 0 to 255. Level g shows the value
// mini + g (maxi - mini) / 255: with palette entries it takes the colour of that value's class
// as pcomb's palette classes give it (below the first entry's value the first colour; from
// entry k's value to just below entry k + 1's the colour of entry k; the last colour beyond);
// without entries the colour ramp blue, green, red at v = g / 255. KeyError for an entry
// without `value` or `color`, ValueError for a colour that is not three numbers 0 to 255.
Json pil_palette(const Json& palette_section, double maxi, double mini);

// Sets `project.interval` when the project has none, `pil_palette`, `px_meter` and `smoothing`.
void set_texture_keys(utils::Ctx& ctx);

// The texture step; returns the names of the surfaces whose texture failed, in record order,
// and with `failure_lines` the log lines of each of them.
std::vector<std::string> make_textures(utils::Ctx& ctx, std::vector<std::vector<std::string>>* failure_lines = nullptr);

}  // namespace karvo::launcher
