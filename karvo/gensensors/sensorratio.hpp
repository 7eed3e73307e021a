// Sensor area shares: for every sensor of a sensor description file, the area of the surface
// that is nearer to it than to any other sensor (its Voronoi cell, through Qhull, clipped to
// the surface polygon through Clipper), in square metres. Reads `sensors_2d`,
// `bound_rect_2d` and `poly` (plane frame, micrometres) and rewrites the file with
// `sensor_area` (one value per sensor) and `sensor_area_sum`.
// While the sensor cache is on, the rewritten file goes to the result cache, keyed by the bytes
// the file held before the step, so that a rerun over the same sensors takes it from there.
#pragma once

#include <optional>
#include <string>

#include "karvo/gensensors/planepoints.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/ctx.hpp"

namespace karvo::gensensors {

// Adds the two members to the description file `sfile`; a file without sensors is left as it
// is. The context is not used. Errors (unreadable file, missing member, bad geometry, no
// diagram) pass on and leave the file as it was.
void make_sensor_ratio(const utils::Ctx& ctx, const std::string& sfile);

// The cache key of the area shares of the description file `sfile` as it is now, before the
// step: ["sensor_area_" + its file name, the sensor cache tag (`caching_sensors`), the SHA-256
// of its bytes in hexadecimal]. Nothing when the sensor cache is off or the file cannot be read
// (the step then says why).
std::optional<core::Json> sensor_ratio_keys(const utils::Ctx& ctx, const std::string& sfile);

// The description file `sfile` as the step rewrote it for the bytes of `keys`, taken from the
// cache when the sensor cache allows look-ups (`caching_sensors_ok`); the entry goes to `found`.
// False when the step is to run: no entry, or one gone since its look-up.
bool restore_sensor_ratio(utils::Ctx& ctx, const core::Json& keys, const std::string& sfile, utils::CacheBuffer& found);

// The rings of `snake` intersected with `clip_box`, both filled even-odd; empty when they do
// not meet. ClipperError when the library refuses the rings.
Rings clip(const Ring& snake, const Rings& clip_box);

// The cells of the Voronoi diagram of `sites` (one per site, vertices truncated to whole
// micrometres, in order around the site); a site that coincides with an earlier one gets no
// ring. ValueError when the diagram cannot be built.
Rings voronoi_cells(const std::vector<IntPoint>& sites);

}  // namespace karvo::gensensors
