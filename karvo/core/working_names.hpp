// The names of the engine's working files, and the form of the run folder they lie in.
//
// A working file is one that the engine, or a library it drives, writes under a name of its own
// and renames into place or removes when done: a process stopped or killed meanwhile leaves it.
// Every maker of such a name is here, beside the rule by which the run guard tells a killed
// run's working files from every other file, so that the two never drift apart:
// - beside a file: "<file>.<process id>-<count>.tmp" (`working_name_beside`: core::AtomicFile,
//   core::ChildOutput, utils::OptionFile), and libzip's own working file beside an archive it
//   writes under such a name, "<file>.<process id>-<count>.tmp.XXXXXX";
// - the lock files of utils::Locking, "<file>.lock";
// - in the run's tmp folder, made by core::create_unique_file: `UNIQUE_WORKING_NAMES`;
// - as earlier versions left them: "<archive>.zip.XXXXXX" and "<file>.part".
// Only the names are told here: which folders hold working files is the run guard's.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace karvo::core {

// `folder` as a run names and compares it: absolute, its links, "." and ".." resolved (as far as
// it exists), without a trailing separator.
std::filesystem::path normal_folder(const std::filesystem::path& folder);

// A new name beside `target` at each call in this process, "<target>.<process id>-<count>.tmp".
std::filesystem::path working_name_beside(const std::filesystem::path& target);

// What libzip adds to the name of an archive for its own working file: "." and six letters or digits.
inline constexpr std::size_t LIBZIP_ENDING_BYTES = 7;

// The longest ending that working names add to the name of a file: `working_name_beside`'s (a
// process id of at most 7 digits, a count of at most 10) followed by libzip's.
inline constexpr std::size_t LONGEST_WORKING_ENDING =
    std::string_view(".4194304-4294967295.tmp").size() + LIBZIP_ENDING_BYTES;

// A working file of the run's tmp folder made under a unique name: prefix, random part, suffix.
struct UniqueWorkingName {
  std::string_view prefix, suffix;
};

// The frozen scene of an instance's octree that is not frozen (scene_print).
inline constexpr UniqueWorkingName FROZEN_SCENE{"frozen_", ".oct"};
// The legend's pcomb function files, colour and label pictures and label text.
inline constexpr UniqueWorkingName LEGEND_FUNCTIONS_0{"pc0", ".cal"};
inline constexpr UniqueWorkingName LEGEND_FUNCTIONS_1{"pc1", ".cal"};
inline constexpr UniqueWorkingName LEGEND_COLOURS{"scol", ".hdr"};
inline constexpr UniqueWorkingName LEGEND_LABELS{"slab", ".hdr"};
inline constexpr UniqueWorkingName LEGEND_TEXT{"legend", ".tmp"};
inline constexpr std::array UNIQUE_WORKING_NAMES{FROZEN_SCENE,   LEGEND_FUNCTIONS_0, LEGEND_FUNCTIONS_1,
                                                 LEGEND_COLOURS, LEGEND_LABELS,      LEGEND_TEXT};

// The new, empty working file `folder`/<prefix><random part><suffix> (core::create_unique_file).
std::filesystem::path create_working_file(const std::filesystem::path& folder, const UniqueWorkingName& name);

// The name of the file that the working name `name` stands beside (a working name beside a file,
// libzip's over it, or an earlier version's); none for any other name, or one with a line end.
std::optional<std::string_view> working_name_target(std::string_view name);

// The lock file of utils::Locking beside a file: "<file>.lock".
inline constexpr std::string_view LOCK_ENDING = ".lock";

// The name of the file that the lock file `name` stands beside; none for any other name.
std::optional<std::string_view> lock_target(std::string_view name);

// Whether `name` is one that `create_working_file` gives.
bool is_unique_working_name(std::string_view name);

}  // namespace karvo::core
