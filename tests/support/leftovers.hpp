// What a writer leaves under a temporary name: the files of a folder named as
// core::temporary_beside names them (NAME.PID-N.tmp).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace karvo::testing {

// The names of the files directly in `folder` that carry a temporary name, sorted.
std::vector<std::string> temporaries_in(const std::filesystem::path& folder);

}  // namespace karvo::testing
