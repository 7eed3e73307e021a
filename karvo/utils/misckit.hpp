// Small shared helpers of the runtime: date lists, paths, text files, the child-process
// environment, processor count, memory use and zip archives. Stateless; failures are the
// platform's errors (index, value, type, OS) and pass to the caller unchanged.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "karvo/core/datetime.hpp"
#include "karvo/core/errors.hpp"
#include "karvo/core/process.hpp"
#include "karvo/core/pyvalue.hpp"

namespace karvo::utils {

using core::DateTime;
using core::Json;
using core::TimeDelta;

class Ctx;

// A file that is no zip archive, or an archive whose content is damaged.
class BadZipFile : public core::Error {
public:
  using Error::Error;
  const char* kind() const noexcept override { return "BadZipFile"; }
};

// [year, month, day, hour, minute] -> date-time. IndexError with fewer than five elements,
// ValueError for no valid date-time, TypeError for elements that are not whole numbers.
DateTime list_to_datetime(const Json& d);
// date-time -> [year, month, day, hour, minute]
Json datetime_to_list(const DateTime& d);
// [year, month, day, ...] -> that day at 00:00 (three elements suffice).
DateTime list_to_datetime_no_h(const Json& d);
// d[3] hours plus d[4] minutes, not reduced.
TimeDelta list_to_timedelta_hm(const Json& d);

// The digits behind the last "f_" that digits follow (per line; the last line with a match
// decides), leading zeros kept; nothing when there is none.
std::optional<std::string> filename_to_id(const std::string& filename);

// `path` resolved against `dir` (a relative path is joined to it and normalised; an absolute
// one is taken as it is) when an entry of that name exists; nothing otherwise or for an
// empty or missing path.
std::optional<std::string> abs_path(const std::optional<std::string>& path, const std::string& dir);
// `abs_path` of each text of `path_list` (a list of texts or nothing, or one text), keeping
// those that exist, in order. TypeError for an element of another kind.
std::vector<std::string> abs_path_list(const Json& path_list, const std::string& dir);

// Writes the lines of `input_file` that do not begin with "#" to `out_dir`/<stem>.tmp and
// returns that path. OSError for files that cannot be read or written, ValueError for
// bytes that are not UTF-8.
std::string uncommented_file(const std::string& input_file, const std::string& out_dir);
// The leading lines of `input_file` that begin with `comment`, each with its line feed.
std::string get_header(const std::string& input_file, const std::string& comment = "#");

// Bytes read as ISO 8859-1 (every byte one character), in UTF-8: the text fields of weather
// files. A program's output is read by utils::program_text.
std::string latin1_text(const std::string& bytes);

// A folder list: the non-empty texts of `first` in order, then this process's own value of the
// environment variable `variable` when it has one, joined by the path-list separator.
std::string folder_list(const std::vector<std::string>& first, const char* variable);

// The search path of Radiance programs: `raybin` first, then this process's own PATH when it
// has one, so that the commands of scene files ("!cat part.rad", "!xform …") find the
// programs they name, Radiance's first.
std::string radiance_search_path(const std::string& raybin);

// The search path of Radiance's files: "." (the folder the program runs in, the work folder),
// `raylib`, then this process's own RAYPATH when it has one, as Radiance's own default begins
// with the current folder: "!xform part.rad", function, data and picture files of a scene are
// found beside it.
std::string radiance_library_path(const std::string& raylib);

// The environment for Radiance programs: this process's own, with TMP and TEMP set to
// ctx.tmp, PATH to radiance_search_path(ctx.raybin), RAYPATH to radiance_library_path(ctx.raylib)
// (and SystemRoot kept on Windows). KeyError when the context lacks one of those folders.
core::Environment process_environment(const Ctx& ctx);

// Processors online (NUMBER_OF_PROCESSORS on Windows); 1 when unknown.
int available_cpu();
// Resident memory of this process in megabytes of 1048576 bytes. OSError when unreadable.
double memory_usage();

// Packs `src` into the archive `dest` (`src` + ".zip" when empty) as its one deflated member,
// named by the base name of `src`; an existing archive is replaced. `src` is deleted after
// success when `keep` is false.
void zip_file(const std::string& src, const std::string& dest = "", bool keep = true);
// Extracts every member of `src_zip` into `folder` (created when missing), replacing files
// of the same names. Leading separators, drive letters and "." and ".." parts of member
// names are dropped, both "/" and "\" separating parts; a member that would still land
// outside `folder` (through a symbolic link inside it) is refused with OSError. OSError for
// a missing archive, BadZipFile for one that is not a zip archive or is damaged. `src_zip`
// is deleted after success when `keep` is false.
void unzip_file(const std::string& src_zip, const std::string& folder, bool keep = true);

}  // namespace karvo::utils
