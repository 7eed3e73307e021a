// Sensor area shares: for every sensor of a sensor description file, the area of the surface
// that is nearer to it than to any other sensor (its Voronoi cell, through Qhull, clipped to
// the surface polygon through Clipper), in square metres. Reads `sensors_2d`,
// `bound_rect_2d` and `poly` (plane frame, micrometres) and rewrites the file with
// `sensor_area` (one value per sensor) and `sensor_area_sum`.
#pragma once

#include <string>

#include "karvo/gensensors/planepoints.hpp"
#include "karvo/utils/ctx.hpp"

namespace karvo::gensensors {

// Adds the two members to the description file `sfile`; a file without sensors is left as it
// is. The context is not used. Errors (unreadable file, missing member, bad geometry, no
// diagram) pass on and leave the file as it was.
void make_sensor_ratio(const utils::Ctx& ctx, const std::string& sfile);

// The rings of `snake` intersected with `clip_box`, both filled even-odd; empty when they do
// not meet. ClipperError when the library refuses the rings.
Rings clip(const Ring& snake, const Rings& clip_box);

// The cells of the Voronoi diagram of `sites` (one per site, vertices truncated to whole
// micrometres, in order around the site); a site that coincides with an earlier one gets no
// ring. ValueError when the diagram cannot be built.
Rings voronoi_cells(const std::vector<IntPoint>& sites);

}  // namespace karvo::gensensors
