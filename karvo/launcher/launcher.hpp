// The launcher of `karvo run PROJECT.json`: reads a project description (JSON, described in
// docs/PROJECT_FORMAT.md), finds the Radiance installation, builds the run context from the
// project and the preferences, takes the top temporary folder's lock and catches SIGINT and
// SIGTERM (run_guard.hpp), starts the status file, loads the project (`readsetup`), cleans
// the result cache and registers the run in its index, runs the calculation through
// `calcul_frame` (printing the surfaces done as the workers' reports come back), saves the
// context (ctx.json) and the log (log.txt) in the top temporary folder, and prints one summary
// entry per surface with its sensors and result files.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/core/pyvalue.hpp"
#include "karvo/dizuruvi_davudurare/framework.hpp"
#include "karvo/utils/ctx.hpp"
#include "karvo/utils/fanout.hpp"

namespace karvo::launcher {

using core::Json;

// Exit codes of `karvo run`.
inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_RUN_FAILED = 1;
inline constexpr int EXIT_BAD_INPUT = 2;
inline constexpr int EXIT_NO_RADIANCE = 3;
inline constexpr int EXIT_FOLDER_IN_USE = 4;  // another run holds the top temporary folder
// Stopped by SIGINT or SIGTERM: 128 + the signal, 130 or 143.

// Preference defaults that the launcher sets when the project does not.
inline constexpr int CACHING_NB_DEFAULT = 10;
// Name of the status file in the top temporary folder.
inline constexpr const char* STATUS_FILE = "status.json";

// Bad usage or bad project input; the message is shown as it stands.
class BadInput : public core::Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "BadInput"; }
};

// No usable Radiance installation; the message says what was looked for and what to do.
class RadianceNotFound : public core::Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "RadianceNotFound"; }
};

struct LaunchOptions {
  std::string project_file;
  std::optional<int> threads;  // over the preference num_threads
  std::string tmp;             // the top temporary folder (context key prefered_tmp)
  std::string radiance;        // the installation folder holding bin and lib
  std::string cache_from;      // a second, read-only cache root (context key prefered_tmp_alter)
  bool quiet = false;          // print nothing but errors
};

// A Radiance installation: the program folder and the library folder, absolute.
struct RadianceInstall {
  std::string bin;
  std::string lib;
};

// The folder given (`--radiance`, else the project's setting: `where` tells which) must hold
// bin/rtrace and lib; without either, the folder on `path_env` that holds an executable
// rtrace, with ../lib beside it. RadianceNotFound otherwise.
RadianceInstall find_radiance(const std::string& option_dir, const std::string& project_dir,
                              const std::string& path_env);

// A project description as read from its file; `folder` is the file's folder, absolute.
struct ProjectFile {
  std::filesystem::path path;
  std::filesystem::path folder;
  Json description;
};

// BadInput for a missing or unreadable file, text that is not JSON, or no JSON object.
ProjectFile read_project_file(const std::string& path);

// The installation folder the project names under `radiance`, absolute; "" when none.
std::string project_radiance_dir(const ProjectFile& project);

// num_threads = the processors available, caching_nb = CACHING_NB_DEFAULT, root_tmp = "".
Json default_preferences();
// The defaults, the project's `pref` over them, then `--threads`; root_tmp taken from the
// project file's folder when relative, in its normal form (core::normal_folder). BadInput for a
// `pref` that is no object.
Json run_preferences(const ProjectFile& project, const LaunchOptions& options);

// The entry function of a calculation code: `se` for the sun-exposure codes, handed
// `progress` for its fan-out. BadInput for an unknown code and for a code that is not available
// yet (the message names it).
dizuruvi_davudurare::CalculationFunction calculation_entry(const Json& code, const utils::Progress& progress = nullptr);

// The dictionary of the run context: the project sections with their paths made absolute,
// the surface records, the preferences, the Radiance folders, the cache switches, the top
// temporary folder in its normal form (`--tmp`, else the preference root_tmp, else the system's
// default), the BREEAM switch and the read-only cache root
// (`--cache-from`, else the preference prefered_tmp_alter). BadInput for entries that the launcher reads and that are
// wrong (the sections themselves are left to project loading).
Json context_dict(const ProjectFile& project, const LaunchOptions& options, const RadianceInstall& radiance);

// The progress of a fan-out, "surfaces done: <done> of <total>" as each report comes back: on
// a terminal (`overwrite`) each line replaces the last and the last ends with a line break;
// otherwise one line each.
utils::Progress progress_printer(std::ostream& out, bool overwrite);

// The summary: one entry per surface of the project, in its order, with its sensors and the
// full paths of its result files, or why it has none; then the context and log files.
void print_summary(std::ostream& out, const utils::Ctx& ctx, const Json& surface_names);

// The whole run; returns the exit code. Progress and the summary go to `out`, messages of
// failures to `err`.
int run_project(const LaunchOptions& options, std::ostream& out, std::ostream& err);

}  // namespace karvo::launcher
