/*
 * Copies rings into Clipper paths, runs one library operation and copies the answer back, so no
 * library object outlives a call. The operations that return rings run inside `guarded`, while the
 * orientation, area and point tests call the library directly. Difference and intersection each
 * fill a fresh Clipper object and end in `execute_even_odd`.
 */
#include "karvo/core/clipadapter.hpp"

#include <clipper.hpp>
#include <exception>
#include <string>

namespace karvo::core {

namespace {

namespace cl = ClipperLib;

cl::Path to_path(const Ring& ring) {
  cl::Path path;
  path.reserve(ring.size());
  for (const auto& p : ring) path.emplace_back(p[0], p[1]);
  return path;
}

cl::Paths to_paths(const Rings& rings) {
  cl::Paths paths;
  paths.reserve(rings.size());
  for (const auto& ring : rings) paths.push_back(to_path(ring));
  return paths;
}

Rings to_rings(const cl::Paths& paths) {
  Rings rings;
  rings.reserve(paths.size());
  for (const auto& path : paths) {
    Ring ring;
    ring.reserve(path.size() + 1);
    for (const auto& p : path) ring.push_back({p.X, p.Y});
    rings.push_back(std::move(ring));
  }
  return rings;
}

// Runs one call of the library; its own exceptions become ClipperError.
template <class Call>
auto guarded(const char* what, Call&& call) {
  // ClipperError does not derive from the library's exception, so one thrown inside `call` passes
  // through unchanged; only the library's own messages get `what` in front.
  try {
    return call();
  } catch (const cl::clipperException& e) {
    throw ClipperError(std::string(what) + ": " + e.what());
  }
}

// The operation on the paths added, both filled even-odd.
Rings execute_even_odd(cl::Clipper& clipper, cl::ClipType type) {
  cl::Paths solution;
  if (!clipper.Execute(type, solution, cl::pftEvenOdd, cl::pftEvenOdd))
    throw ClipperError("Execution of clipper did not succeed!");
  // Outer rings and holes come back in one flat list; only their orientation tells them apart.
  return to_rings(solution);
}

}  // namespace

bool orientation(const Ring& ring) { return cl::Orientation(to_path(ring)); }

double signed_area(const Ring& ring) { return cl::Area(to_path(ring)); }

int point_in_ring(const IntPoint& point, const Ring& ring) {
  return cl::PointInPolygon(cl::IntPoint(point[0], point[1]), to_path(ring));
}

Rings difference_even_odd(const Ring& subject, const Rings& clips) {
  return guarded("polygon difference", [&] {
    cl::Clipper clipper;
    if (!clipper.AddPath(to_path(subject), cl::ptSubject, true))
      throw ClipperError("The path is invalid for clipping: the outer ring has no area");
    // `AddPaths` returns false only when it takes none of the rings: one usable hole ring is
    // enough, and an empty `clips` is refused. Where two hole rings overlap, the even count puts
    // the overlap outside the holes, so it stays in the result.
    if (!clipper.AddPaths(to_paths(clips), cl::ptClip, true))
      throw ClipperError("All paths are invalid for clipping: no hole ring has an area");
    return execute_even_odd(clipper, cl::ctDifference);
  });
}

Rings intersection_even_odd(const Ring& subject, const Rings& clips) {
  return guarded("polygon intersection", [&] {
    cl::Clipper clipper;
    if (!clipper.AddPaths(to_paths(clips), cl::ptClip, true))
      throw ClipperError("All paths are invalid for clipping: no clip ring has an area");
    // With both inputs unusable, the clip message above is the one raised; in the difference it is
    // the subject's.
    if (!clipper.AddPath(to_path(subject), cl::ptSubject, true))
      throw ClipperError("The path is invalid for clipping: the subject ring has no area");
    return execute_even_odd(clipper, cl::ctIntersection);
  });
}

Rings simplify_even_odd(const Ring& ring) {
  return guarded("polygon simplification", [&] {
    cl::Paths solution;
    cl::SimplifyPolygon(to_path(ring), solution, cl::pftEvenOdd);
    return to_rings(solution);
  });
}

Rings offset_mitre(const Rings& rings, double delta) {
  return guarded("polygon offset", [&] {
    cl::ClipperOffset offset;
    // Adding to an offset reports no refusal, so a degenerate ring is dropped without an error.
    offset.AddPaths(to_paths(rings), cl::jtMiter, cl::etClosedPolygon);
    cl::Paths solution;
    offset.Execute(solution, delta);
    return to_rings(solution);
  });
}

}  // namespace karvo::core
