// Shared pieces of the texture tests: a context for the texture generator in a temporary
// folder (grey palette: level g is (g, g, g)), sensor lists of upright rectangles in the XoY
// plane (their plane frame is the model's own), and report texts stored with their records.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "karvo/genimages/huemap.hpp"
#include "karvo/genimages/probeset.hpp"
#include "support/tempdir.hpp"

namespace karvo::testing {

struct SensorAt {
  double x, y, value;
};

inline core::Json grey_palette() {
  core::Json p = core::Json::array();
  for (int g = 0; g < 256; ++g) p.insert(p.end(), {g, g, g});
  return p;
}

// A run context for textures: tmp_dir with its folder textures, the Radiance folders,
// interval 0 to 100, px_meter 20, smoothing (1, 1, 1), preferences `pref`.
struct TextureRun {
  TempDir dir;
  utils::Ctx ctx;
  explicit TextureRun(core::Json pref = core::Json::object(), const std::string& raybin = "/nonexistent/bin")
      : ctx(utils::Ctx::restore(core::Json{{"tmp_dir", dir.str()},
                                           {"env_raybin", raybin},
                                           {"env_raylib", "/nonexistent/lib"},
                                           {"palette", {{"palette", core::Json::array()}}},
                                           {"project", {{"interval", {{"maxi", 100}, {"mini", 0}}}}},
                                           {"pil_palette", grey_palette()},
                                           {"px_meter", 20},
                                           {"smoothing", {1, 1, 1}},
                                           {"pref", pref},
                                           {"_tag_info", false}})) {
    std::filesystem::create_directories(dir / "textures");
  }
  std::filesystem::path texture(const std::string& name) const { return dir / "textures" / name; }
};

// The sensor list of the rectangle (0, 0) .. (w, h) at z = 0 with these sensors.
inline genimages::Probeset rectangle_list(double w, double h, const std::vector<SensorAt>& sensors) {
  genimages::Probeset list;
  list.num_corners = 4;
  list.corner_points.resize(4, 3);
  list.corner_points << 0, 0, 0, float(w), 0, 0, float(w), float(h), 0, 0, float(h), 0;
  for (const auto& s : sensors) {
    genimages::Sensor sensor({s.x, s.y, 0.0}, genimages::Normal{});
    sensor.value = s.value;
    list.append(sensor);
  }
  list.compute_boundaries();
  return list;
}

// The report text of a rectangle list in `folder`, stored with its record; its bare name.
inline std::string write_rectangle_report(const std::filesystem::path& folder, const std::string& surface, double w,
                                          double h, const std::vector<SensorAt>& sensors) {
  std::string text = "#surface_name " + surface + "\n#coord 4\n#0 0 0\n#" + core::float_repr(w) + " 0 0\n#" +
                     core::float_repr(w) + " " + core::float_repr(h) + " 0\n#0 " + core::float_repr(h) +
                     " 0\n#normal 0 0 1\n#values_type test\n";
  for (std::size_t k = 0; k < sensors.size(); ++k)
    text += std::to_string(k) + " " + core::float_repr(sensors[k].x) + " " + core::float_repr(sensors[k].y) + " 0 " +
            core::float_repr(sensors[k].value) + "\n";
  const std::string name = surface + "_report.txt";
  write_file(folder / name, text);
  genimages::Probeset().parse_dump((folder / name).string());
  return name;
}

// A whole GIF89a of one pixel: the logical screen with a global table of two colours, the first
// of them (shade, shade, shade), and one image of code size 2 (clear, 0, end).
inline std::string whole_gif(unsigned char shade = 0) {
  const unsigned char bytes[] = {'G', 'I',  'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, shade, shade, shade, 255, 255,
                                 255, 0x2C, 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44,  0x01,  0,     0x3B};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// A report whose value names the surface and its report text.
inline utils::Report surface_report(const std::string& surface, const std::string& report_name = "") {
  utils::Report report;
  report.value = core::Json{{"surface_name", surface}};
  if (!report_name.empty()) report.value["report"] = report_name;
  return report;
}

}  // namespace karvo::testing
