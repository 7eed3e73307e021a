/*
 * Turns a project file and the launch options into one finished calculation run and an exit code.
 * The checks come first: the project file is read, the calculation code is looked up, Radiance is
 * located, and the pieces are merged into one JSON dictionary. That dictionary becomes the run's
 * context, which the later stages read and change: loading, calculation with reports, textures,
 * the legend picture, and the final save. Input errors travel as exceptions up to run_project,
 * which words them for the error stream and picks the exit code. A failure after the context
 * exists also saves the context and the log.
 */
#include "karvo/launcher/launcher.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/jsonwrite.hpp"
#include "karvo/core/process.hpp"
#include "karvo/core/working_names.hpp"
#include "karvo/dizuruvi_davudurare/readsetup.hpp"
#include "karvo/genimages/probeset.hpp"
#include "karvo/gensensors/sensorcache.hpp"
#include "karvo/launcher/calculations.hpp"
#include "karvo/launcher/composition.hpp"
#include "karvo/launcher/failure_text.hpp"
#include "karvo/launcher/input_checks.hpp"
#include "karvo/launcher/plain_words.hpp"
#include "karvo/launcher/reports.hpp"
#include "karvo/launcher/result_healing.hpp"
#include "karvo/launcher/run_guard.hpp"
#include "karvo/launcher/run_warnings.hpp"
#include "karvo/launcher/textures.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/misckit.hpp"
#include "karvo/utils/status.hpp"

namespace fs = std::filesystem;

namespace karvo::launcher {

using namespace plugin;

namespace {

#ifdef _WIN32
constexpr const char* RTRACE = "rtrace.exe";
#else
constexpr const char* RTRACE = "rtrace";
#endif

// Starts with a space because it is appended to messages that already end in a full stop.
constexpr const char* RADIANCE_HOW_TO =
    " Install Radiance and put its bin folder on PATH, or name its installation folder (the one that holds bin and "
    "lib) with --radiance DIR or the project's \"radiance\" entry.";

// The set is sorted, so the message about an unknown entry lists the names alphabetically. An
// entry added to the project file format must be added here too, or context_dict refuses the file.
const std::set<std::string>& top_level_entries() {
  static const std::set<std::string> entries = {
      "calculation_code", "project",  "scale", "palette", "calculation", "surfaces",
      "north_angle",      "radiance", "pref",  "compose", "breeam"};
  return entries;
}

// The article is part of the answer, since callers put it straight after "not ": a list given as
// `pref` reads "not a list".
std::string kind_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    case Json::value_t::string:
      return "a text";
    case Json::value_t::array:
      return "a list";
    case Json::value_t::object:
      return "an object";
    default:
      return "binary data";
  }
}

// Works for any container of texts: {"DA", "DF"} gives "DA, DF", and an empty container gives an
// empty text. A set comes out sorted, a vector in its own order.
template <class Names>
std::string joined(const Names& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// `text` taken from `folder` when relative, made absolute and normal.
fs::path from_folder(const std::string& text, const fs::path& folder) {
  // With the folder /home/a/p, the text "../w/x.epw" becomes /home/a/w/x.epw. The normal form is
  // worked out on the text alone, so symbolic links are not followed.
  fs::path path(text);
  if (path.is_relative()) path = folder / path;
  return fs::absolute(path).lexically_normal();
}

// The error_code form keeps an unreadable path from throwing; it counts as no program. On Windows
// a regular file is enough, elsewhere the user must also have the right to execute it.
bool is_program(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
#ifdef _WIN32
  return true;
#else
  return ::access(path.c_str(), X_OK) == 0;
#endif
}

// Checks a folder the user named outright, so a missing program or library folder raises
// RadianceNotFound instead of letting the search go on. A relative `dir` is taken from the working
// folder; the project's entry arrives here already absolute. `given_by` is the phrase that tells
// the user where the folder was named.
RadianceInstall installation_at(const std::string& dir, const std::string& given_by) {
  fs::path root = fs::absolute(fs::path(dir)).lexically_normal();
  fs::path bin = root / "bin";
  fs::path lib = root / "lib";
  std::error_code ec;
  if (!is_program(bin / RTRACE))
    throw RadianceNotFound("Radiance not found: the folder " + quoted(root) + " " + given_by + " has no program " +
                           quoted(bin / RTRACE) + "." + RADIANCE_HOW_TO);
  if (!fs::is_directory(lib, ec))
    throw RadianceNotFound("Radiance not found: the folder " + quoted(root) + " " + given_by +
                           " has no library folder " + quoted(lib) + "." + RADIANCE_HOW_TO);
  return {bin.string(), lib.string()};
}

// The project's entry `key` as a text path taken from the project file's folder; nothing
// when absent, null or empty.
std::optional<fs::path> path_entry(const Json& section, const std::string& key, const std::string& where,
                                   const fs::path& folder) {
  // The null test must stand before the type test: null means "not given", while a number or a
  // list is an error. `where` is the entry's full name for the message, since `key` alone would
  // not say which section holds it.
  if (!section.contains(key) || section[key].is_null()) return std::nullopt;
  const Json& value = section[key];
  if (!value.is_string())
    throw BadInput(where + " must be a path (a text), not " + kind_of(value) + ": " + core::dump_key_json(value));
  if (value.get<std::string>().empty()) return std::nullopt;
  return from_folder(value.get<std::string>(), folder);
}

// The read-only cache root: `--cache-from` (taken from the working folder), else the preference
// prefered_tmp_alter (taken from the project file's folder); an existing folder.
std::optional<fs::path> cache_from(const LaunchOptions& options, const Json& pref, const fs::path& project_folder) {
  std::optional<fs::path> root;
  std::string given_by = "given with --cache-from";
  // The option wins outright: when it is given, the preference is not even looked at, so a faulty
  // preference raises nothing here.
  if (!options.cache_from.empty()) {
    root = fs::absolute(fs::path(options.cache_from)).lexically_normal();
  } else {
    root = path_entry(pref, "prefered_tmp_alter", "pref.prefered_tmp_alter", project_folder);
    given_by = "of the preference prefered_tmp_alter";
  }
  std::error_code ec;
  // No root at all is fine and is returned as nothing. A root that was named but is not a folder
  // is an error, so a mistyped path does not quietly run without the earlier cache.
  if (root && !fs::is_directory(*root, ec))
    throw BadInput("Cache folder not found: " + quoted(*root) + " (" + given_by +
                   "); name the top temporary folder of an earlier run, whose cache is read and never written.");
  return root;
}

void require_file(const fs::path& path, const std::string& what, const std::string& where) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    throw BadInput(what + " not found: " + quoted(path) + " (" + where +
                   "); relative paths are taken from the project file's folder.");
}

Json project_section(const ProjectFile& project) {
  // A `project` entry that is not an object is handed back as it stands, without any of the path
  // checks below.
  const Json& description = project.description;
  if (!description.contains("project") || !description["project"].is_object())
    return description.contains("project") ? description["project"] : Json();
  // A copy: the paths are replaced in it, and the description read from the file keeps the user's
  // own texts.
  Json section = description["project"];
  if (auto weather = path_entry(section, "weather_file", "project.weather_file", project.folder)) {
    require_file(*weather, "Weather file", "project.weather_file");
    section["weather_file"] = weather->string();
  }
  if (auto work = path_entry(section, "work_dir", "project.work_dir", project.folder)) {
    check_work_dir(*work);
    section["work_dir"] = work->string();
  }

  // The conditional mixes an element with a temporary, so `scenes` is bound to a copy whose life
  // is extended to the end of the function. Assigning section["scene_files"] below therefore does
  // not disturb it.
  const Json& scenes = section.contains("scene_files") ? section["scene_files"] : Json();
  if (!scenes.is_array() || scenes.empty())
    throw BadInput("project.scene_files must list the Radiance scene files (materials first, then the geometry), not " +
                   (scenes.is_null() ? std::string("be missing") : core::dump_key_json(scenes)) + ".");
  // The absolute paths keep the order of the list, which matters because materials must come
  // before the geometry that uses them.
  Json absolute = Json::array();
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    std::string where = "project.scene_files[" + std::to_string(i) + "]";
    if (!scenes[i].is_string() || scenes[i].get<std::string>().empty())
      throw BadInput(where + " must be a path (a non-empty text), not " + core::dump_key_json(scenes[i]) + ".");
    fs::path scene = from_folder(scenes[i].get<std::string>(), project.folder);
    require_file(scene, "Scene file", where);
    absolute.push_back(scene.string());
  }
  section["scene_files"] = std::move(absolute);
  return section;
}

// Checks the surfaces one by one and returns completed copies. The first fault ends the check with
// a message that names its place, such as surfaces[2].holes[0]; the index counts from 0, as in the
// JSON list.
Json surface_records(const Json& description) {
  const Json& surfaces = description.contains("surfaces") ? description["surfaces"] : Json();
  if (!surfaces.is_array() || surfaces.empty())
    throw BadInput("surfaces must be a list of at least one surface record, not " +
                   (surfaces.is_null() ? std::string("missing") : core::dump_key_json(surfaces)) + ".");
  Json records = Json::array();
  std::set<std::string> names;
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    std::string where = "surfaces[" + std::to_string(i) + "]";
    // The record is copied because `holes` and `id` may be filled in below, and the description is
    // const.
    Json record = surfaces[i];
    if (!record.is_object())
      throw BadInput(where + " must be a surface record (an object), not " + kind_of(record) + ".");
    const Json& name = record.contains("name") ? record["name"] : Json();
    if (!name.is_string() || name.get<std::string>().empty())
      throw BadInput(where + ".name must be a non-empty text, not " + core::dump_key_json(name) + ".");
    const std::string text = name.get<std::string>();
    if (text.find_first_of("/\\") != std::string::npos)
      throw BadInput(where + ".name " + core::dump_key_json(name) +
                     " names the surface's files: it must not hold folder separators.");
    // insert() reports false in `second` when the name is already in the set, so the later of two
    // equal names is the one refused. The comparison is exact, including upper and lower case.
    if (!names.insert(text).second)
      throw BadInput(
          where + ".name " + core::dump_key_json(name) +
          " is used by another surface; every surface needs a name of its own, since its files are named after it.");
    check_ring(record.contains("outer") ? record["outer"] : Json(), where + ".outer");
    // Absent and null both become an empty list, so the loop below and the later readers of the
    // record find a list in any case.
    if (!record.contains("holes") || record["holes"].is_null()) record["holes"] = Json::array();
    if (!record["holes"].is_array())
      throw BadInput(where + ".holes must be a list of rings, not " + kind_of(record["holes"]) + ".");
    for (std::size_t h = 0; h < record["holes"].size(); ++h)
      check_ring(record["holes"][h], where + ".holes[" + std::to_string(h) + "]");
    // The object test comes before the two grid checks, which are handed the grid itself.
    if (!record.contains("grid") || !record["grid"].is_object())
      throw BadInput(where + ".grid must be the sensor layout (an object with name, type and its sizes), not " +
                     (record.contains("grid") ? kind_of(record["grid"]) : std::string("missing")) + ".");
    check_grid(record["grid"], where + ".grid");
    check_grid_sizes(record["grid"], where + ".grid", text);
    // Counts from 1: the record at surfaces[0] gets id 1. An id that is present is kept unchanged.
    if (!record.contains("id")) record["id"] = static_cast<std::int64_t>(i + 1);
    records.push_back(std::move(record));
  }
  return records;
}

// The run number of the cache index (`running_id`): the start time in microseconds, so that every
// run registers a run index of its own and cleaning by caching_nb keeps whole runs.
std::int64_t run_number() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// The sensor cache tag: the version and what of the run shapes the sensors (the preferences
// of the sensor code, in a BREEAM run the border band).
std::string sensor_cache_tag(const Json& dico) {
  return std::string("karvo ") + VERSION + gensensors::sensor_settings_tag(dico);
}

// What the run's terminal lines count: the pixels of the illuminance pictures, else sensors.
const char* counted(const utils::Ctx& ctx) { return ctx.calcul() == ILL ? "pixels" : "sensors"; }

// Stage lines of the run around the frame's two steps.
class StageLines {
 public:
  StageLines(std::ostream& out, bool quiet) : out_(out), quiet_(quiet) {}

  dizuruvi_davudurare::SensorSteps sensor_steps() const {
    auto steps = dizuruvi_davudurare::default_sensor_steps();
    // The original step is copied out before the member is replaced. Calling
    // steps.generate_sensors from inside the wrapper instead would make it depend on the very
    // member being overwritten.
    auto generate = steps.generate_sensors;
    steps.generate_sensors = [this, generate](utils::Ctx& ctx) {
      line("Generating the sensors of " + std::to_string(ctx.surfaces().size()) + " surfaces");
      // Taken as a copy before the sensors are generated, because the step works on the context
      // and may change its records. check_some_sensors then gets both the surfaces as they were
      // asked for and the context as it came out.
      const Json surfaces = ctx.surfaces();
      generate(ctx);
      check_some_sensors(ctx, surfaces);
      line(std::string(ctx.calcul() == ILL ? "Pixels: " : "Sensors: ") + core::str(ctx.get("total_sensors", 0)) +
           " in all");
    };
    return steps;
  }

  // Wraps the entry so that its name is printed when the calculation starts. The long name is read
  // at that moment, not when the wrapper is made.
  dizuruvi_davudurare::CalculationFunction calculation(dizuruvi_davudurare::CalculationFunction entry) const {
    return [this, entry](utils::Ctx& ctx) {
      line("Calculating: " + core::str(ctx.get("long_name", "")));
      entry(ctx);
    };
  }

  void line(const std::string& text) const {
    // std::endl flushes, so the line is visible before the long step it announces begins.
    if (!quiet_) out_ << text << std::endl;
  }

 private:
  std::ostream& out_;
  bool quiet_;
};

// Saves the context and the log after a failure; a failure to save is reported with the file
// it names, not raised. Whether both were saved.
bool save_after_failure(utils::Ctx& ctx, std::ostream& err) {
  // The two saves have a try block each, so a context that cannot be written does not keep the log
  // from being written. The result is true when both succeeded.
  bool saved = true;
  try {
    ctx.dump();
  } catch (const std::exception& e) {
    err << "The context could not be saved to '" << core::str(ctx.get("json_file", "")) << "': " << e.what() << "\n";
    saved = false;
  }
  try {
    // A failure can come before anything was logged. The empty list gives dump_log an entry to
    // write in that case.
    if (!ctx.contains("log_text")) ctx["log_text"] = Json::array();
    ctx.dump_log();
  } catch (const std::exception& e) {
    err << "The log could not be saved to '" << core::str(ctx.get("log_file", "")) << "': " << e.what() << "\n";
    saved = false;
  }
  return saved;
}

// Whether `out` is the standard output and that is a terminal.
bool on_terminal(const std::ostream& out) {
#ifdef _WIN32
  return false;
#else
  // The stream is compared by address, so a file or string stream passed as `out` gives false even
  // when the program's standard output is a terminal.
  return &out == &std::cout && ::isatty(STDOUT_FILENO) == 1;
#endif
}

// Prints `lines`, one a line.
void print_lines(std::ostream& err, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) err << line << "\n";
}

}  // namespace

RadianceInstall find_radiance(const std::string& option_dir, const std::string& project_dir,
                              const std::string& path_env) {
  // The option comes first, then the project's entry, then PATH. A folder named by either of the
  // first two is final: if it is unusable, installation_at throws and PATH is not searched as a
  // fallback.
  if (!option_dir.empty()) return installation_at(option_dir, "given with --radiance");
  if (!project_dir.empty()) return installation_at(project_dir, "of the project's \"radiance\" entry");
  std::stringstream entries(path_env);
  std::string entry;
  while (std::getline(entries, entry, core::PATH_LIST_SEPARATOR)) {
    // Empty entries, such as the one between two separators in a row, are skipped; otherwise
    // fs::absolute would have to make a folder out of an empty text.
    if (entry.empty()) continue;
    fs::path bin = fs::absolute(fs::path(entry)).lexically_normal();
    if (!is_program(bin / RTRACE)) continue;
    // For the entry /opt/radiance/bin this gives /opt/radiance/lib. A link to the program in
    // another folder is not followed: a program found in /usr/local/bin needs /usr/local/lib.
    fs::path lib = (bin / "..").lexically_normal() / "lib";
    std::error_code ec;
    // The first program on PATH decides. If its library folder is missing the search ends here,
    // rather than taking a different installation further along PATH without telling the user.
    if (!fs::is_directory(lib, ec))
      throw RadianceNotFound("Radiance not found: the program " + quoted(bin / RTRACE) +
                             " on PATH has no library folder " + quoted(lib) + " beside its folder." + RADIANCE_HOW_TO);
    return {bin.string(), lib.string()};
  }
  throw RadianceNotFound(std::string("Radiance not found: no program ") + RTRACE + " in the folders of PATH, no " +
                         "--radiance DIR and no \"radiance\" entry in the project." + RADIANCE_HOW_TO);
}

ProjectFile read_project_file(const std::string& path) {
  ProjectFile project;
  std::error_code ec;
  project.path = fs::absolute(fs::path(path)).lexically_normal();
  // A missing path and a folder are told apart before opening, so that each gets a message of its
  // own.
  if (!fs::exists(project.path, ec)) throw BadInput("Project file not found: " + quoted(project.path) + ".");
  if (fs::is_directory(project.path, ec))
    throw BadInput("Project file " + quoted(project.path) + " is a folder; give the project description (JSON).");
  project.folder = project.path.parent_path();
  std::ifstream in(project.path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A failed open leaves the stream in its fail state, which is what this catches. An empty file
  // does not set that state on `in`; its empty text goes on to the parser.
  if (!in) throw BadInput("Project file " + quoted(project.path) + " cannot be read.");
  try {
    project.description = core::parse_json(text.str(), project.path.string());
  } catch (const core::ValueError& e) {
    throw BadInput(std::string("Bad project file: ") + e.what());
  }
  // The rest of the launcher looks up entries by key, so a list or a bare value at the top level
  // is stopped here.
  if (!project.description.is_object())
    throw BadInput("Bad project file: " + project.path.string() + " holds " + kind_of(project.description) +
                   "; a project description is a JSON object.");
  return project;
}

// An empty result stands for "not given", which is how find_radiance reads it. A value that is not
// a text raises BadInput.
std::string project_radiance_dir(const ProjectFile& project) {
  auto dir = path_entry(project.description, "radiance", "radiance", project.folder);
  return dir ? dir->string() : std::string();
}

Json default_preferences() {
  return Json{{"num_threads", utils::available_cpu()}, {"caching_nb", CACHING_NB_DEFAULT}, {"root_tmp", ""}};
}

// Builds the preferences in three layers, each overriding the one before: the defaults, the
// project's `pref`, the command line. With num_threads 4 in the project and 2 in the options, the
// run gets 2.
Json run_preferences(const ProjectFile& project, const LaunchOptions& options) {
  Json pref = default_preferences();
  const Json& given = project.description.contains("pref") ? project.description["pref"] : Json();
  if (!given.is_null() && !given.is_object())
    throw BadInput("pref must be an object of preferences, not " + kind_of(given) + ".");
  // Keys without a default are taken over as well, and a null in the project replaces the default
  // value.
  if (given.is_object())
    for (const auto& [key, value] : given.items()) pref[key] = value;
  // A relative root_tmp is tied to the project file's folder here, so the run folder does not
  // depend on where the program was started. A null or empty one stays as it is and counts as not
  // given in context_dict.
  if (auto root = path_entry(pref, "root_tmp", "pref.root_tmp", project.folder))
    pref["root_tmp"] = core::normal_folder(*root).string();
  if (options.threads) pref["num_threads"] = *options.threads;
  return pref;
}

dizuruvi_davudurare::CalculationFunction calculation_entry(const Json& code, const utils::Progress& progress) {
  if (!code.is_string())
    throw BadInput("calculation_code must name the calculation (a text such as \"SE\"), not " +
                   (code.is_null() ? std::string("be missing") : core::dump_key_json(code)) + ".");
  const std::string text = code.get<std::string>();
  std::vector<std::string> known;
  for (const auto& [name, entry] : params().items()) known.push_back(name);
  // Two refusals are kept apart: a code missing from params() is unknown, while one listed there
  // without a table entry is reported further down as not available yet.
  if (!params().contains(text))
    throw BadInput("Unknown calculation code \"" + text + "\" in calculation_code; the codes are " + joined(known) +
                   ".");
  const Calculation* calculation = find_calculation(text);
  if (calculation) {
    auto run = calculation->run;
    // `run` and `progress` are captured by value, so the returned function stays usable after this
    // call and after the caller's own `progress` is gone.
    return [run, progress](utils::Ctx& ctx) { run(ctx, progress); };
  }
  throw BadInput("Calculation " + text + " (" + params()[text]["long_name"].get<std::string>() +
                 ") is not available yet in karvo run; the available codes are " + joined(available_codes()) + ".");
}

Json context_dict(const ProjectFile& project, const LaunchOptions& options, const RadianceInstall& radiance) {
  const Json& description = project.description;
  // Unknown entries are refused before anything else is checked, so a misspelt key such as
  // "surface" is named directly instead of showing up as a missing "surfaces".
  for (const auto& [key, value] : description.items())
    if (!top_level_entries().contains(key))
      throw BadInput("Unknown entry \"" + key + "\" in the project file; its entries are " +
                     joined(top_level_entries()) + ".");

  // The order below matters: the preferences are merged before the checks and the cache settings
  // that read them, and the folders come before the check that compares them.
  Json dico = Json::object();
  dico["values_to_calculate"] = description.value("calculation_code", Json());
  if (description.contains("project")) dico["project"] = project_section(project);
  for (const char* section : {"scale", "palette", "calculation"})
    if (description.contains(section)) dico[section] = description[section];
  dico["surfaces"] = surface_records(description);
  check_north_angle(description);
  if (description.contains("north_angle")) dico["north_angle"] = description["north_angle"];
  if (description.contains("compose")) {
    // The entry is completed first, and the checks are run on the completed form, not on the
    // user's text.
    dico["compose"] = compose_entry(description["compose"], project.folder);
    check_compose_input(dico["compose"]);
    check_compose_output(dico["compose"]);
  }
  check_breeam(description);
  if (description.contains("breeam")) dico["breeam"] = description["breeam"];
  dico["pref"] = run_preferences(project, options);
  // Must follow the merge of the preferences, since prefered_tmp_alter may come from there. The
  // key is left out of the dictionary when no cache root was named.
  if (auto alter = cache_from(options, dico["pref"], project.folder)) dico["prefered_tmp_alter"] = alter->string();
  check_schedule(dico["values_to_calculate"], dico["pref"]);
  check_schedule_values(dico["values_to_calculate"], dico["pref"]);
  check_sensor_estimates(dico["surfaces"], dico["pref"]);
  check_sky_subdivision(dico["pref"]);
  dico["env_raybin"] = radiance.bin;
  dico["env_raylib"] = radiance.lib;
  // One preference governs both: with caching_nb at 0 no sensor tag is made and the sensor cache
  // is marked as off. The tag is built from `dico`, so the preferences have to be in it already.
  bool caching = core::truthy(dico["pref"]["caching_nb"]);
  dico["caching_sensors"] = caching ? sensor_cache_tag(dico) : std::string();
  dico["caching_sensors_ok"] = caching;
  dico["running_id"] = run_number();
  // The run folder in its normal form, which every comparison of folders takes.
  const std::string root_tmp = dico["pref"]["root_tmp"].is_string() ? dico["pref"]["root_tmp"].get<std::string>() : "";
  // The option --tmp comes first, then the preference root_tmp, then the system's default. A
  // relative --tmp is not tied to the project folder, unlike root_tmp.
  const fs::path top = !options.tmp.empty() ? fs::path(options.tmp)
                       : !root_tmp.empty()  ? fs::path(root_tmp)
                                            : fs::path(utils::Ctx::get_system_default_tmp());
  dico["prefered_tmp"] = core::normal_folder(top).string();
  // Stands last because it is given the dictionary with both the run folder and the cache root in
  // place.
  check_cache_from_apart(dico);
  return dico;
}

utils::Progress progress_printer(std::ostream& out, bool overwrite) {
  // The stream is captured by reference and must outlive the returned function. When overwriting,
  // each text starts with a carriage return and the line ends at the last surface: of 3 surfaces,
  // 1 and 2 are overwritten and 3 gets the line break. Otherwise each call prints a line of its
  // own.
  return [&out, overwrite](std::size_t done, std::size_t total) {
    out << (overwrite ? "\r" : "") << "surfaces done: " << done << " of " << total;
    if (!overwrite || done >= total) out << "\n";
    out.flush();
  };
}

void print_summary(std::ostream& out, const utils::Ctx& ctx, const Json& surface_names) {
  // The records are indexed by name because the loop below follows the order of `surface_names`,
  // and a surface may have lost its record during the run.
  Json by_name = Json::object();
  for (const auto& record : ctx.surfaces())
    if (record.is_object() && record.contains("surface_name") && record["surface_name"].is_string())
      by_name[record["surface_name"].get<std::string>()] = record;
  fs::path tmp(ctx.tmp());
  out << "Done: " << core::str(ctx.get("long_name", "")) << ", " << surface_names.size() << " surfaces, "
      << core::str(ctx.get("total_sensors", 0)) << " " << counted(ctx) << "\n";
  for (const auto& name_value : surface_names) {
    const std::string name = name_value.get<std::string>();
    // A surface without sensors has no record after the calculation, or one with the count 0.
    if (!by_name.contains(name) || !core::truthy(by_name[name].value("num_of_sensors", Json(0)))) {
      out << "  " << name << ": no " << counted(ctx) << " (see the log)\n";
      continue;
    }
    const Json& record = by_name[name];
    out << "  " << name << ": " << core::str(record.value("num_of_sensors", Json(0))) << " " << counted(ctx) << "\n";
    // Tracks the three result keys alone: a sensor list or a texture printed below does not count
    // as a result file.
    bool any = false;
    for (const char* key : {"survey", "survey_zip", "report"})
      if (record.contains(key) && record[key].is_string()) {
        out << "      " << (tmp / record[key].get<std::string>()).string() << "\n";
        any = true;
      }
    if (record.contains("report") && record["report"].is_string()) {
      // The sensor list has no key in the record; its path is derived from the report's. It is
      // printed if the file exists, so the summary does not point to a missing file.
      fs::path sensor_list = genimages::record_path((tmp / record["report"].get<std::string>()).string());
      std::error_code ec;
      if (fs::exists(sensor_list, ec)) out << "      " << sensor_list.string() << "\n";
    }
    if (record.contains("texture") && record["texture"].is_string())
      out << "      " << (tmp / "textures" / record["texture"].get<std::string>()).string() << "\n";
    if (!any) out << "      no result file (see the log)\n";
  }
  if (const Json results = ctx.get("imagecomposer_results", nullptr); results.is_object())
    out << "Legend picture: "
        << (fs::path(core::str(results.value("directory", Json("")))) / core::str(results.value("files", Json(""))))
               .string()
        << "\n";
  out << "Cache used: " << (core::truthy(ctx.get("cache_used", false)) ? "yes" : "no") << "\n";
  out << "Context: " << core::str(ctx.get("json_file", "")) << "\n";
  out << "Log: " << core::str(ctx.get("log_file", "")) << "\n";
  // Counted with the same function and the same names as the warnings themselves, so leaving out a
  // surface there changes this number too.
  out << "Warnings: " << warning_lines(ctx, surface_names).size() << "\n";
}

// Runs in phases with a try block each, since the same exception means something different in
// each: bad input before the context exists, a folder in use while it is set up, a failed load, a
// failed calculation.
int run_project(const LaunchOptions& options, std::ostream& out, std::ostream& err) {
  StageLines stages(out, options.quiet);
  Json dico;
  dizuruvi_davudurare::CalculationFunction entry;
  const Calculation* calculation = nullptr;
  try {
    ProjectFile project = read_project_file(options.project_file);
    utils::Progress progress;
    // In a quiet run `progress` keeps its default-constructed state and is passed on like that to
    // the calculation.
    if (!options.quiet) progress = progress_printer(out, on_terminal(out));
    const Json code = project.description.value("calculation_code", Json());
    // Must come before the lookup below: it throws unless the code is a text with a table entry.
    // That is why get<std::string>() can be used next, and why `calculation` can be dereferenced
    // later without a test.
    entry = calculation_entry(code, progress);
    calculation = find_calculation(code.get<std::string>());
    check_project_entries(project.description);
    if (calculation && calculation->check) calculation->check(project.description);
    check_texture_settings(project.description);
    const char* path_env = std::getenv("PATH");
    // getenv returns null when PATH is not set, and a std::string must not be built from null.
    RadianceInstall radiance = find_radiance(options.radiance, project_radiance_dir(project), path_env ? path_env : "");
    dico = context_dict(project, options, radiance);
    stages.line("Project: " + project.path.string());
    stages.line("Radiance: " + radiance.bin);
  } catch (const BadInput& e) {
    err << e.what() << "\n";
    return EXIT_BAD_INPUT;
  } catch (const RadianceNotFound& e) {
    err << e.what() << "\n";
    return EXIT_NO_RADIANCE;
  }

  // The names are kept apart from the context, whose records may change or vanish during the run.
  // Cleaning up, the summary and the warnings all go by this list.
  Json surface_names = Json::array();
  for (const auto& record : dico["surfaces"]) surface_names.push_back(record["name"]);

  // `guard` is built on the context and declared after it, so it is destroyed first. Swapping the
  // two would leave the guard with a context that is already gone.
  std::optional<utils::Ctx> ctx;
  std::optional<RunGuard> guard;
  // Dereferences both optionals, so it may be called only once the guard exists. The catch below
  // tests for that; the later ones come after both were set.
  auto stopped = [&] { return guard->stopped(*ctx, err, [&] { save_after_failure(*ctx, err); }); };
  try {
    // Done before the context is constructed, so that a refused place for the run folder is
    // reported first.
    check_run_folder_place(dico["prefered_tmp"].get<std::string>());
    ctx.emplace(dico);
    guard.emplace(*ctx);
    (*ctx)["status_file"] = (fs::path(ctx->top_tmp()) / STATUS_FILE).string();
    utils::Status(ctx->at("status_file").get<std::string>()).start(Json{{"status", "started"}});
    stages.line("Run folder: " + ctx->top_tmp());
  } catch (const FolderInUse& e) {
    err << e.what() << "\n";
    return EXIT_FOLDER_IN_USE;
  } catch (const BadInput& e) {
    err << e.what() << "\n";
    return EXIT_BAD_INPUT;
  } catch (const std::exception& e) {
    if (guard && guard->interrupted()) return stopped();
    print_lines(err, terminal_lines("Run failed before it started: " + failure_text(e)));
    return EXIT_RUN_FAILED;
  }

  try {
    dizuruvi_davudurare::readsetup(*ctx);
    check_time_steps(*ctx);
    check_folder_names(*ctx);
  } catch (const std::exception& e) {
    // Asked before the failure is worded: once the run was interrupted, whatever exception arrives
    // is reported as a stop and not as an input error.
    if (guard->interrupted()) return stopped();
    // These two types carry a message of their own that can be shown directly. Any other exception
    // is put into words by loading_failure_words with the help of the input.
    const bool worded = dynamic_cast<const KarvoException*>(&e) || dynamic_cast<const BadInput*>(&e);
    ctx->info("Project loading failed: " + failure_text(e));
    // The run's own files that cannot be written fail the run, whatever the input: loading's own
    // save of the context is then the failure itself.
    const bool saved = save_after_failure(*ctx, err);
    if (!saved && dynamic_cast<const core::OSError*>(&e))
      print_lines(err, terminal_lines("Run failed: " + failure_text(e)));
    else
      print_lines(err, worded ? terminal_lines(e.what(), INPUT_LINE_CHARS_MAX)
                              : terminal_lines(loading_failure_words(dico, e)));
    print_warnings(*ctx, Json::array(), err);
    // The exit code depends on the saves alone, not on which text was printed above: a faulty
    // input whose context or log could not be saved also ends with EXIT_RUN_FAILED.
    return saved ? EXIT_BAD_INPUT : EXIT_RUN_FAILED;
  }

  std::vector<FailedReport> failed_reports;
  std::vector<std::string> failed_textures;
  std::vector<std::vector<std::string>> texture_failures;
  // The log's length when the legend picture was begun; npos outside the composition.
  std::size_t composing = std::string::npos;
  try {
    utils::clean_cache(*ctx);
    utils::set_cache_index(*ctx);
    failed_reports = calculate_and_report(*ctx, *calculation, [&, calls = 0](utils::Ctx& c) mutable {
      // The counter lives in the lambda, hence `mutable`. The first call finds 0 and prints
      // nothing; a second call finds 1 and announces the repeated calculation.
      if (calls++ > 0) stages.line("Calculating again the surfaces whose results from the cache were refused");
      dizuruvi_davudurare::calcul_frame(c, stages.calculation(entry), stages.sensor_steps());
      guard->check();
    });
    failed_textures = make_textures(*ctx, &texture_failures);
    // Failures to remove earlier results join the failed reports, so they too are listed and make
    // the run end with EXIT_RUN_FAILED.
    for (FailedReport& failed : remove_earlier_results(*ctx, surface_names))
      failed_reports.push_back(std::move(failed));
    guard->check();
    composing = ctx->at("log_text").size();
    const Composition composition = compose_pictures(*ctx);
    // Reset as soon as the composition is over, so that a failure in the flush or the saves below
    // is not explained with lines of the legend picture.
    composing = std::string::npos;
    if (!composition.warning.empty()) stages.line(composition.warning);
    guard->check();
    // What the user reads is on the storage device before the context says the run is done.
    core::flush_results({ctx->tmp(), ctx->top_tmp()});
    ctx->dump();
    ctx->dump_log();
  } catch (const std::exception& e) {
    if (guard->interrupted()) return stopped();
    // NoSensors brings its own message for the user. Other failures are worded together with the
    // calculation's long name.
    std::vector<std::string> lines = dynamic_cast<const NoSensors*>(&e)
                                         ? terminal_lines(e.what())
                                         : run_failure_lines(e, core::str(ctx->get("long_name", "")));
    if (composing != std::string::npos)
      for (std::string& line : composition_cause_lines(*ctx, composing, e)) lines.push_back(std::move(line));
    // Logged before the save, so that the log on disk holds the reason for the failure.
    ctx->info("Run failed: " + failure_text(e));
    save_after_failure(*ctx, err);
    print_lines(err, lines);
    print_warnings(*ctx, Json::array(), err);
    err << "The log is in " << core::str(ctx->get("log_file", "")) << "\n";
    return EXIT_RUN_FAILED;
  }
  // Printed even if some reports or textures failed, so the user sees which surfaces did get their
  // files.
  if (!options.quiet) print_summary(out, *ctx, surface_names);
  if (failed_reports.empty() && failed_textures.empty()) {
    print_warnings(*ctx, surface_names, err);
    return EXIT_DONE;
  }
  if (!failed_reports.empty()) {
    std::vector<std::string> names;
    for (const FailedReport& failed : failed_reports) names.push_back(failed.first);
    err << "Run failed: reports could not be made for " << joined(names) << ":\n";
    for (const std::string& line : cause_lines(failed_reports)) err << line << "\n";
  }
  if (!failed_textures.empty()) {
    err << "Textures failed for " << joined(failed_textures) << ":\n";
    std::vector<std::pair<std::string, std::vector<std::string>>> causes;
    // The two lists run in parallel: texture_failures[i] holds the lines for failed_textures[i].
    // They are paired here because cause_lines takes each name together with its lines.
    for (std::size_t i = 0; i < failed_textures.size(); ++i)
      causes.emplace_back(failed_textures[i], texture_failures[i]);
    for (const std::string& line : cause_lines(causes)) err << line << "\n";
  }
  print_warnings(*ctx, surface_names, err);
  err << "The log is in " << core::str(ctx->get("log_file", "")) << "\n";
  // Failed reports and failed textures share this exit code, whether one surface is affected or
  // all of them.
  return EXIT_RUN_FAILED;
}

}  // namespace karvo::launcher
