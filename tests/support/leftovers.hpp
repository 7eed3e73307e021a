// What a writer leaves under a temporary name: the files of a folder named as
// core::temporary_beside names them (NAME.PID-N.tmp); and what a worker leaves of its working
// files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace karvo::testing {

// The names of the files directly in `folder` that carry a temporary name, sorted.
std::vector<std::string> temporaries_in(const std::filesystem::path& folder);

// The same, with the working files that the calculation workers remove once their programs are
// done: *.tmp (the daylight factor's comment-free sensor rows), the illuminance pictures'
// rasters (*_continual.pts) and rtrace's ambient files (*_ambient.amb).
std::vector<std::string> working_files_in(const std::filesystem::path& folder);

}  // namespace karvo::testing
