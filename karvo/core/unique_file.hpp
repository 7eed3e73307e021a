// New files under unique names: a file created exclusively in a folder, its name the prefix, a
// random part and the suffix, so that no existing file is ever taken over and calls in several
// processes sharing the folder never collide. The file is left empty and closed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace karvo::core {

// The random part of a unique name: UNIQUE_PART_LENGTH of these characters.
inline constexpr std::string_view UNIQUE_PART_CHARACTERS = "abcdefghijklmnopqrstuvwxyz0123456789_";
inline constexpr std::size_t UNIQUE_PART_LENGTH = 8;

// Creates the new, empty file `folder`/<prefix><8 random characters><suffix> (readable and
// writable by the owner only) and returns its path. OSError naming the folder when it cannot be
// created there (no such folder, no permission, every name tried taken).
std::filesystem::path create_unique_file(const std::filesystem::path& folder, std::string_view prefix,
                                         std::string_view suffix);

// The working files of one step, removed when the step ends, whatever happened in it.
class WorkingFiles {
 public:
  WorkingFiles() = default;
  ~WorkingFiles();
  WorkingFiles(const WorkingFiles&) = delete;
  WorkingFiles& operator=(const WorkingFiles&) = delete;

  // A file of the step, removed with the others; returns it.
  std::filesystem::path add(std::filesystem::path file);

 private:
  std::vector<std::filesystem::path> files_;
};

}  // namespace karvo::core
