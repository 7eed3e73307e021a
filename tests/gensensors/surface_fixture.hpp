// Surfaces for the meshing tests: a run context in a temporary folder, surface records built
// from corners in metres, and the run log without time stamps.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "karvo/gensensors/probeplan.hpp"
#include "support/tempdir.hpp"

namespace karvo::gensensors::testing {

using Corners = std::vector<std::array<double, 3>>;

inline std::int64_t um(double metres) { return static_cast<std::int64_t>(std::llround(metres * MUNIT)); }

inline Json ring_json(const Corners& corners) {
  Json ring = Json::array();
  for (const auto& c : corners) ring.push_back({um(c[0]), um(c[1]), um(c[2])});
  return ring;
}

// A floor rectangle w x h metres with corner 0 at (x0, y0), counter-clockwise.
inline Corners floor_rect(double w, double h, double x0 = 0, double y0 = 0) {
  return {{x0, y0, 0}, {x0 + w, y0, 0}, {x0 + w, y0 + h, 0}, {x0, y0 + h, 0}};
}

// A clockwise floor rectangle, for holes given either way.
inline Corners floor_rect_cw(double w, double h, double x0 = 0, double y0 = 0) {
  return {{x0, y0, 0}, {x0, y0 + h, 0}, {x0 + w, y0 + h, 0}, {x0 + w, y0, 0}};
}

inline Json regular_def(double edge, double gap) {
  return {{"name", "grid"}, {"type", 1}, {"edge", edge}, {"gap", gap}};
}
inline Json density_def(double edge, double density, bool corner = false, bool nine = false) {
  return {{"name", "density"}, {"type", 2}, {"edge", edge}, {"density", density}, {"corner", corner}, {"nine", nine}};
}
inline Json norm_def() { return {{"name", "EN 12464-1"}, {"type", 3}}; }

inline Json record(const Corners& outer, const Json& grid, const std::vector<Corners>& holes = {}) {
  Json h = Json::array();
  for (const auto& hole : holes) h.push_back(ring_json(hole));
  return {{"name", "face"}, {"id", 1}, {"grid", grid}, {"outer", ring_json(outer)}, {"holes", h}};
}

// A run context in a temporary folder, with untagged log lines; `extra` entries are added.
class TestRun {
 public:
  explicit TestRun(const Json& extra = Json::object()) {
    Json dict = {{"prefered_tmp", dir_.str()}};
    for (const auto& [key, value] : extra.items()) dict[key] = value;
    ctx_ = std::make_unique<utils::Ctx>(dict);
    ctx_->tag_info(false);
  }

  utils::Ctx& ctx() { return *ctx_; }

  // A surface built from `rec`, which the run keeps alive with it.
  Surface& surface(Json rec) {
    records_.push_back(std::make_unique<Json>(std::move(rec)));
    surfaces_.push_back(std::make_unique<Surface>(*ctx_, *records_.back()));
    return *surfaces_.back();
  }

  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    for (const auto& line : ctx_->get("log_text", Json::array())) lines.push_back(line.get<std::string>());
    return lines;
  }

  void clear_log() { ctx_->info_clear(); }

 private:
  karvo::testing::TempDir dir_;
  std::unique_ptr<utils::Ctx> ctx_;
  std::vector<std::unique_ptr<Json>> records_;
  std::vector<std::unique_ptr<Surface>> surfaces_;
};

}  // namespace karvo::gensensors::testing
