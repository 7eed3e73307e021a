/*
 * Builds what the launcher tests work on: project descriptions, folders to run them in, and
 * Radiance folders that are stubbed or partly replaced. tiny_project_for edits the JSON of
 * tiny_project, and write_project puts a description on disk beside the scene and weather files
 * that this JSON names, so a file name changed in one must change in the other. make_octree and
 * cache_entry_holding report a failure to the running test and then return to the caller.
 */
#include "support/launcher_project.hpp"

#include <gtest/gtest.h>

#include "karvo/core/process.hpp"
#include "support/examples.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::testing {

// The corners in `outer` are in micrometres (2000000 is 2 m) while the grid's gap is in metres.
// Start and end are the same date, which makes the period a single day.
core::Json tiny_project() {
  return core::Json::parse(R"({
    "calculation_code": "SE",
    "project": {"location": "Mannheim", "latitude": 49.52, "longitude": 8.55, "tz": 60,
                "weather_file": "weather.epw", "scene_files": ["materials.rad", "ground.rad"]},
    "scale": {"season": "period", "start_date": [2017, 6, 18, 0, 0], "end_date": [2017, 6, 18, 0, 0],
              "calc_type": "hours"},
    "palette": {},
    "surfaces": [{"name": "floor", "id": 7,
                  "outer": [[0, 0, 0], [2000000, 0, 0], [2000000, 2000000, 0], [0, 2000000, 0]],
                  "holes": [], "grid": {"name": "grid 1 m", "type": 1, "edge": 0.5, "gap": 1.0}}]
  })");
}

core::Json tiny_project_for(const std::string& code, const std::string& df_parameters) {
  core::Json description = tiny_project();
  description["calculation_code"] = code;
  if (code == "DF") {
    // Replaces the whole scale, so the season and the dates go too.
    description["scale"] = {{"calc_type", "percent"}};
    description["calculation"] = {{"parameters", df_parameters}};
  } else if (code != "SE") {
    const char* light = "-ab 1 -ad 64 -lw 1e-2 -u-";
    // ILL passes through here as well and gets "percent", until its own block below replaces the
    // scale.
    description["scale"]["calc_type"] = code == "WA" ? "kwh" : "percent";
    description["calculation"] = {{"parameters", light}};
    description["pref"] = {{"parameters_dir", light}};
  }
  if (code == "ILL") {
    // A picture under the sunny sky of noon, with the example's palette.
    const core::Json example = core::Json::parse(read_file(example_file("courtyard/illuminance.json")));
    description["palette"] = example["palette"];
    description["project"]["interval"] = example["project"]["interval"];
    description["project"]["sky"] = {{"date", {2017, 6, 16, 12, 0}}, {"sky_type", "sunny"}};
    description["scale"] = {{"calc_type", "lux"}};
  }
  if (code == "DA") {
    core::Json profile = {{"months", {6}}};
    for (int weekday = 1; weekday <= 7; ++weekday)
      profile["day_" + std::to_string(weekday)] = {{"start_hour", 6}, {"end_hour", 20}};
    // update() adds to the light parameters set above; an assignment would drop them.
    description["calculation"].update({{"da_type", "DA"}, {"illum_low", 300}, {"occupancy", {{"profile", profile}}}});
  }
  return description;
}

fs::path write_project(const fs::path& folder, const core::Json& description) {
  write_file(folder / "materials.rad", "void plastic grey\n0\n0\n5 0.5 0.5 0.5 0 0\n");
  // The polygon reaches 5 m past the 2 m surface on each side and lies 1 cm beneath it, so the two
  // do not coincide. Its modifier `grey` must be defined before it is used, hence materials.rad
  // ahead of ground.rad in scene_files.
  write_file(folder / "ground.rad",
             "grey polygon site\n0\n0\n12\n -5 -5 -0.01\n 7 -5 -0.01\n 7 7 -0.01\n -5 7 -0.01\n");
  fs::copy_file(fixture("weather/mannheim.epw"), folder / "weather.epw", fs::copy_options::overwrite_existing);
  fs::path path = folder / "project.json";
  write_file(path, description.dump(2));
  return path;
}

void make_octree(const std::string& radiance, const fs::path& folder, const std::vector<std::string>& args,
                 const fs::path& octree) {
  core::RunOptions options;
  options.env = {{"RAYPATH", ".:" + (fs::path(radiance) / "lib").string()},
                 {"PATH", (fs::path(radiance) / "bin").string()}};
  options.cwd = folder;
  options.output = core::OutputFile{octree};
  const core::RunResult made = core::run({(fs::path(radiance) / "bin" / "oconv").string(), args}, options);
  EXPECT_TRUE(made.ok()) << made.err.at(0);
}

void make_radiance_folder(const fs::path& root, bool with_lib, bool executable) {
  write_file(root / "bin" / "rtrace", "#!/bin/sh\n");
  fs::permissions(root / "bin" / "rtrace", executable ? fs::perms::owner_all : fs::perms::owner_read);
  if (with_lib) fs::create_directories(root / "lib");
}

void wrap_radiance(const fs::path& real, const fs::path& root, const std::map<std::string, std::string>& scripts) {
  fs::create_directories(root / "bin");
  // A replaced program gets no link, so that its script is not written where a link to the real
  // one stands. `real` should be absolute, as a relative link target is resolved from the folder
  // of the link.
  for (const auto& entry : fs::directory_iterator(real / "bin"))
    if (!scripts.contains(entry.path().filename().string()))
      fs::create_symlink(entry.path(), root / "bin" / entry.path().filename());
  for (const auto& [program, body] : scripts) {
    write_file(root / "bin" / program, "#!/bin/sh\n" + body);
    fs::permissions(root / "bin" / program, fs::perms::owner_all, fs::perm_options::replace);
  }
  fs::create_directory_symlink(real / "lib", root / "lib");
}

std::string cache_entry_holding(const fs::path& top, const fs::path& file) {
  const std::string bytes = read_file(file);
  // Files ending in .check are passed over, and the first match in the iterator's unspecified
  // order is returned.
  for (const auto& entry : fs::recursive_directory_iterator(top / "cache"))
    if (entry.is_regular_file() && entry.path().extension() != ".check" && read_file(entry.path()) == bytes)
      return entry.path().string();
  ADD_FAILURE() << "no entry holds " << file;
  return {};
}

fs::path example_project() {
  // Two levels up from the fixtures folder is the source tree: /a/tests/fixtures gives /a. A
  // trailing slash would use up one of the two steps.
  return fs::path(KARVO_TEST_FIXTURES).parent_path().parent_path() / "examples" / "courtyard" / "project.json";
}

}  // namespace karvo::testing
