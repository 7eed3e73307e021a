// Helpers of the sensor-file tests: files of a run's temporary folder read back as lines or
// JSON, and the sensor cache settings of a run context.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "karvo/core/jsonwrite.hpp"
#include "karvo/utils/ctx.hpp"
#include "support/tempdir.hpp"

namespace karvo::gensensors::testing {

inline std::filesystem::path in_tmp(const utils::Ctx& ctx, const std::string& name) {
  return std::filesystem::path(ctx.tmp()) / name;
}

// The lines of a text, without their line feeds (a final line feed ends the last line).
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline std::vector<std::string> file_lines(const std::filesystem::path& path) {
  return lines_of(karvo::testing::read_file(path));
}

inline core::Json file_json(const std::filesystem::path& path) {
  return core::parse_json(karvo::testing::read_file(path), path.string());
}

// Context entries of a run with the sensor cache on under `tag` (look-ups allowed or not).
inline core::Json cache_on(const core::Json& tag = "tag", bool lookups = true) {
  return {{"caching_sensors", tag}, {"caching_sensors_ok", lookups}};
}

inline core::Json cache_off() { return {{"caching_sensors", false}, {"caching_sensors_ok", false}}; }

// A grid sensor record: its two file names (both empty for a surface without sensors), the
// surface name, the sensor count and the id.
inline core::Json grid_record(const std::string& stem, std::int64_t sensors, const core::Json& id = 1,
                              bool files = true) {
  return {{"sensor_file", files ? stem + "_sensors.pts" : ""},
          {"sensor_file_json", files ? stem + "_sensors.json" : ""},
          {"surface_name", stem},
          {"num_of_sensors", sensors},
          {"id", id}};
}

// The names of the files in a folder, sorted.
inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace karvo::gensensors::testing
