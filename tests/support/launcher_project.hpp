// Test helpers for the launcher: a small valid project description, a project folder with
// its scene and weather files, and Radiance installation folders to be found or not.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "karvo/core/pyvalue.hpp"

namespace karvo::testing {

// A sun-exposure project over 18 June 2017 at Mannheim with one 2 m x 2 m ground surface
// (a regular 1 m grid, four sensors) and the relative files weather.epw, materials.rad and
// ground.rad.
core::Json tiny_project();

// tiny_project computing `code` (SE, DF, SVF, ILL, WA, DA, WRF) with what the code needs: the
// scale's kind, light options (`df_parameters` for DF, short annual ones else), a June
// occupancy profile for DA, a noon sky and the example's palette for ILL.
core::Json tiny_project_for(const std::string& code,
                            const std::string& df_parameters = "-ab 1 -ad 64 -as 0 -aa 0 -lw 1e-2 -u-");

// Writes `description` as project.json into `folder` with the files tiny_project names;
// returns the project file's path.
std::filesystem::path write_project(const std::filesystem::path& folder, const core::Json& description);

// `oconv args…` of the Radiance installation `radiance`, run in `folder` (RAYPATH "." and then
// its lib) into `octree`; the test fails with oconv's error output when it does.
void make_octree(const std::string& radiance, const std::filesystem::path& folder, const std::vector<std::string>& args,
                 const std::filesystem::path& octree);

// An installation folder at `root`: bin/rtrace (executable unless told otherwise) and, when
// `with_lib`, the folder lib.
void make_radiance_folder(const std::filesystem::path& root, bool with_lib = true, bool executable = true);

// The installation `real` (bin and lib) laid anew at `root` with some programs replaced: every
// program a link to the real one but those of `scripts` (program name -> the body of a shell
// script, to which "#!/bin/sh" is put first), and lib a link to the real lib.
void wrap_radiance(const std::filesystem::path& real, const std::filesystem::path& root,
                   const std::map<std::string, std::string>& scripts);

// The path of the cache entry under the run folder `top` that holds the bytes of `file`; the test
// fails when none does.
std::string cache_entry_holding(const std::filesystem::path& top, const std::filesystem::path& file);

// The example's project file, examples/courtyard/project.json of the source tree.
std::filesystem::path example_project();

}  // namespace karvo::testing
