// The continuous raster of an illuminance-picture surface: one point per picture pixel over
// the surface's bounding rectangle in its plane, `cont_resolution` pixels along the longer
// side, each with the surface normal where the pixel's centre lies on the surface and the
// zero vector elsewhere. Writes into ctx.tmp the raster point file "<name>_continual.pts"
// (one "x y z dx dy dz" line per pixel, row by row from the top, numbers in %.18e) and the
// raster description file "<name>_continual.json" (resolution and surface geometry).
#pragma once

#include <array>
#include <cstdint>

#include "karvo/gensensors/probeplan.hpp"

namespace karvo::gensensors {

inline constexpr const char* CONTINUAL_PTS = "_continual.pts";
inline constexpr const char* CONTINUAL_JSON = "_continual.json";

// [columns, rows] of a W x H rectangle: `cont_resolution` along the longer side (W when the
// sides are equal), the other side truncated in proportion. Either count may be 0.
std::array<std::int64_t, 2> raster_size(double width, double height, std::int64_t cont_resolution);

// Sets `resolution` and writes the raster point file. ValueError, before anything is set or
// written, when the rectangle gives no pixel across one of its sides.
void make_sensors_continual(Surface& surface);
// Writes the raster description file.
void export_continual_sensors(const Surface& surface);

}  // namespace karvo::gensensors
