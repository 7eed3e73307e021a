/*
 * Drives the launcher's own steps in the order a run takes them: finding Radiance, reading the
 * project file, turning it into the context dictionary, looking up the calculation and printing
 * the closing summary. The two fixtures work in a temporary folder, one with several made-up
 * installations and one with project files that are written and read back for each check. Expected
 * texts are spelled out, so a change to a message in the launcher has to be made here as well. The
 * example project is the one case that joins the steps: its context goes on into readsetup, and
 * the filled context is checked afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "karvo/dizuruvi_davudurare/readsetup.hpp"
#include "karvo/launcher/calculations.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/misckit.hpp"
#include "support/ctx.hpp"
#include "support/launcher_project.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using namespace karvo::launcher;
using namespace karvo::plugin;
using karvo::testing::make_radiance_folder;
using karvo::testing::TempDir;

namespace {

// The ending that every expected RadianceNotFound text below shares. It starts with a space
// because it is joined straight after the full stop of the sentence that names the cause.
const std::string HOW_TO =
    " Install Radiance and put its bin folder on PATH, or name its installation folder (the one that holds bin and "
    "lib) with --radiance DIR or the project's \"radiance\" entry.";

// Four candidate installations in one folder: opt (from --radiance), proj (the project's
// entry), and on PATH: first/bin without rtrace, second/bin with it.
class RadianceDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    make_radiance_folder(dir / "opt");
    make_radiance_folder(dir / "proj");
    fs::create_directories(dir / "first" / "bin");
    make_radiance_folder(dir / "second");
    // first comes before second, so a search that settles for the first folder of PATH, without
    // looking for rtrace in it, gives the wrong installation.
    path_env = (dir / "first" / "bin").string() + ":" + (dir / "second" / "bin").string();
  }
  std::string at(const std::string& name) const { return (dir / name).string(); }

  TempDir dir;
  std::string path_env;
};

// Each row drops the source that won the row before, while path_env stays the same, so the result
// shows the ranking alone: option, then project entry, then PATH.
TEST_F(RadianceDiscovery, OptionThenProjectThenPath) {
  struct Case {
    std::string option, project, path, bin;
  };
  const std::vector<Case> cases = {
      {"opt", "proj", "PATH", "opt"},
      {"", "proj", "PATH", "proj"},
      {"", "", "PATH", "second"},
  };
  for (const auto& c : cases) {
    // An empty name is passed on as an empty text, which means "not given". Sent through at() it
    // would become the path of the temporary folder itself and count as a chosen folder.
    RadianceInstall found =
        find_radiance(c.option.empty() ? "" : at(c.option), c.project.empty() ? "" : at(c.project), path_env);
    EXPECT_EQ(found.bin, (dir / c.bin / "bin").string()) << c.bin;
    EXPECT_EQ(found.lib, (dir / c.bin / "lib").string()) << c.bin;
  }
}

// A folder that the user named is binding. Complete installations stand ready further down the
// ranking in both checks, and the error must still be about the named folder.
TEST_F(RadianceDiscovery, AChosenFolderThatIsNoInstallationIsReportedNotPassedOver) {
  fs::path root = dir / "first";
  // first has a bin folder but no rtrace in it, so the message names the missing program by its
  // full path.
  EXPECT_EQ(karvo::testing::error_of<RadianceNotFound>([&] { find_radiance(root.string(), at("proj"), path_env); }),
            "Radiance not found: the folder '" + root.string() + "' given with --radiance has no program '" +
                (root / "bin" / "rtrace").string() + "'." + HOW_TO);
  // The false leaves out the lib folder, so rtrace is found and the check after it, for the
  // library folder, is the one that fails.
  make_radiance_folder(dir / "nolib", false);
  root = dir / "nolib";
  // The same rule for the project's entry: path_env still leads to second, yet the search must not
  // go on to it.
  EXPECT_EQ(karvo::testing::error_of<RadianceNotFound>([&] { find_radiance("", root.string(), path_env); }),
            "Radiance not found: the folder '" + root.string() +
                "' of the project's \"radiance\" entry has no "
                "library folder '" +
                (root / "lib").string() + "'." + HOW_TO);
}

TEST_F(RadianceDiscovery, PathSkipsFoldersWithoutAnExecutableRtrace) {
  // This installation has its lib folder and an rtrace file, but the file is not executable, which
  // must count the same as no rtrace at all.
  make_radiance_folder(dir / "plain", true, false);
  // The leading colon makes an empty first entry in PATH. It has to be passed over like the plain
  // folder after it, so that second is reached as the fourth entry, behind first.
  std::string path = ":" + (dir / "plain" / "bin").string() + ":" + path_env;
  EXPECT_EQ(find_radiance("", "", path).bin, (dir / "second" / "bin").string());
}

// On PATH the first executable rtrace decides. bare stands before the complete second, and the
// missing lib folder ends the search with an error instead of moving it on.
TEST_F(RadianceDiscovery, RtraceOnPathWithoutLibraryFolder) {
  make_radiance_folder(dir / "bare", false);
  fs::path bin = dir / "bare" / "bin";
  EXPECT_EQ(karvo::testing::error_of<RadianceNotFound>([&] { find_radiance("", "", bin.string() + ":" + path_env); }),
            "Radiance not found: the program '" + (bin / "rtrace").string() + "' on PATH has no library folder '" +
                (dir / "bare" / "lib").string() + "' beside its folder." + HOW_TO);
}

// With no option and no entry, and a PATH whose one folder lacks rtrace, the message has to list
// all three sources, so the user sees each place that could be filled in.
TEST_F(RadianceDiscovery, NothingFound) {
  EXPECT_EQ(
      karvo::testing::error_of<RadianceNotFound>([&] { find_radiance("", "", (dir / "first" / "bin").string()); }),
      "Radiance not found: no program rtrace in the folders of PATH, no --radiance DIR and no \"radiance\" entry "
      "in the project." +
          HOW_TO);
}

// A project written into a temporary folder, read back as the launcher reads it.
class ProjectInput : public ::testing::Test {
 protected:
  // The file lands in dir, which makes dir the base against which the relative paths of the
  // description are resolved. Calling it again with a changed description gives the project as
  // changed.
  ProjectFile write(const Json& description) {
    return read_project_file(karvo::testing::write_project(dir.path(), description).string());
  }
  // Goes through the written file and not straight from the Json value, so a test sees what
  // survives as JSON text. Errors of reading and of building the context both come out of this one
  // call.
  Json dict(const Json& description, const LaunchOptions& options = {}) {
    return context_dict(write(description), options, radiance);
  }

  TempDir dir;
  // The fixture does not create these folders. The tests expect the two texts to arrive unchanged
  // in the context, as env_raybin and env_raylib.
  RadianceInstall radiance{"/radiance/bin", "/radiance/lib"};
};

// Covers the two bases for relative paths: entries of the project file start from the file's
// folder, while the --tmp option starts from the current folder.
TEST_F(ProjectInput, RelativePathsAreTakenFromTheProjectFilesFolder) {
  Json description = karvo::testing::tiny_project();
  description["project"]["work_dir"] = "work";
  description["pref"] = {{"root_tmp", "runs"}};
  description["radiance"] = "../radiance";
  fs::create_directories(dir / "sub");
  fs::copy_file(karvo::testing::fixture("weather/mannheim.epw"), dir / "sub" / "absolute.epw");
  // The one absolute path of the project. It must come out as it went in, without the project
  // folder put in front.
  description["project"]["weather_file"] = (dir / "sub" / "absolute.epw").string();

  ProjectFile project = write(description);
  Json dico = context_dict(project, {}, radiance);
  EXPECT_EQ(dico["project"]["weather_file"], (dir / "sub" / "absolute.epw").string());
  EXPECT_EQ(dico["project"]["scene_files"],
            Json::array({(dir / "materials.rad").string(), (dir / "ground.rad").string()}));
  EXPECT_EQ(dico["project"]["work_dir"], (dir / "work").string());
  EXPECT_EQ(dico["pref"]["root_tmp"], (dir / "runs").string());
  // The entry "../radiance" climbs out of the project folder, and the \"..\" must be resolved: for
  // a project in /a/b the result is /a/radiance, not /a/b/../radiance.
  EXPECT_EQ(project_radiance_dir(project), (dir.path().parent_path() / "radiance").string());
  EXPECT_EQ(dico["prefered_tmp"], (dir / "runs").string());  // the run folder, in its normal form

  LaunchOptions options;
  // Four spellings of one folder must give one text, without a trailing slash or a dot. Here the
  // base is the current folder, and the option wins over the root_tmp \"runs\" that the project
  // still holds.
  for (const char* tmp : {"relative_top", "relative_top/", "relative_top/.", "./relative_top//"}) {
    options.tmp = tmp;
    EXPECT_EQ(context_dict(project, options, radiance)["prefered_tmp"], (fs::current_path() / "relative_top").string())
        << tmp;
  }
  // The same normal form is asked of the project's entry, in the preference itself as well as in
  // the run folder taken from it; \"runs/../runs\" must shrink to runs.
  for (const char* root : {"runs/", "./runs/.", "runs/../runs"}) {
    description["pref"] = {{"root_tmp", root}};
    Json again = context_dict(write(description), {}, radiance);
    EXPECT_EQ(again["pref"]["root_tmp"], (dir / "runs").string()) << root;
    EXPECT_EQ(again["prefered_tmp"], (dir / "runs").string()) << root;
  }
}

// These are the names under which later steps look up the run's settings, so renaming a key in the
// launcher breaks its readers even where the value is right.
TEST_F(ProjectInput, ContextKeysOfTheRun) {
  Json description = karvo::testing::tiny_project();
  description["north_angle"] = 12.5;
  Json dico = dict(description);
  EXPECT_EQ(dico["values_to_calculate"], "SE");
  EXPECT_EQ(dico["env_raybin"], "/radiance/bin");
  EXPECT_EQ(dico["env_raylib"], "/radiance/lib");
  EXPECT_EQ(dico["north_angle"], 12.5);
  EXPECT_EQ(dico["scale"], description["scale"]);
  EXPECT_EQ(dico["palette"], Json::object());
  EXPECT_FALSE(dico.contains("calculation"));
  EXPECT_EQ(dico["surfaces"][0]["id"], 7);
  // Only the type is checked, since no particular number is promised for it.
  EXPECT_TRUE(dico["running_id"].is_number_integer());
}

// The second surface is a copy of the first with another name, because names must differ, and
// without id and holes, so that both have to be filled in.
TEST_F(ProjectInput, SurfaceRecordsGetTheirDefaults) {
  Json description = karvo::testing::tiny_project();
  Json second = description["surfaces"][0];
  second["name"] = "roof";
  second.erase("id");
  second.erase("holes");
  description["surfaces"].push_back(second);
  Json surfaces = dict(description)["surfaces"];
  // The default id is the position counted from 1, so the record at index 1 gets 2. It does not go
  // on from the first surface's own id 7, which would give 8.
  EXPECT_EQ(surfaces[1]["id"], 2);
  EXPECT_EQ(surfaces[1]["holes"], Json::array());
  EXPECT_EQ(surfaces[0]["holes"], Json::array());
}

// Three layers, the later one winning: built-in defaults, then the project's pref entry, then the
// command line options.
TEST_F(ProjectInput, PreferencesOverTheDefaults) {
  Json defaults = default_preferences();
  // The number of threads depends on the machine, so the expected value is asked of the same
  // helper and not written as a number.
  EXPECT_EQ(defaults, (Json{{"num_threads", karvo::utils::available_cpu()}, {"caching_nb", 10}, {"root_tmp", ""}}));

  Json description = karvo::testing::tiny_project();
  EXPECT_EQ(dict(description)["pref"], defaults);

  // One entry replaces a default, and the other, zip_details, has no default and must be passed
  // through. caching_nb is not named and so keeps its 10.
  description["pref"] = {{"num_threads", 3}, {"zip_details", false}};
  Json pref = dict(description)["pref"];
  EXPECT_EQ(pref["num_threads"], 3);
  EXPECT_EQ(pref["zip_details"], false);
  EXPECT_EQ(pref["caching_nb"], 10);

  LaunchOptions options;
  // The project still asks for 3 threads at this point, so a 5 in the result shows that the option
  // has the last word.
  options.threads = 5;
  EXPECT_EQ(dict(description, options)["pref"]["num_threads"], 5);
}

TEST_F(ProjectInput, TheCacheSwitchesFollowCachingNb) {
  Json description = karvo::testing::tiny_project();
  Json on = dict(description);
  // The text carries the program version and the nine sensor settings in alphabetical order, with
  // null for a setting without a value. It therefore changes with the version or with any of these
  // settings.
  EXPECT_EQ(on["caching_sensors"], std::string("karvo ") + VERSION +
                                       " sensors {\"en12464_non_square_border\": null, \"grid_step_ratio1\": null, "
                                       "\"grid_step_ratio2\": null, \"max_texture_length\": null, \"one_area\": "
                                       "null, \"sensors_adaptive_plane_offset\": null, \"sensors_plane_offset\": "
                                       "null, \"small_area\": null, \"try_center_sensor_grid\": null}");
  EXPECT_EQ(on["caching_sensors_ok"], true);
  // A caching_nb of 0 turns the cache off: the text becomes empty and the switch false, where the
  // default of 10 gave both.
  description["pref"] = {{"caching_nb", 0}};
  Json off = dict(description);
  EXPECT_EQ(off["caching_sensors"], "");
  EXPECT_EQ(off["caching_sensors_ok"], false);
}

// Each case spoils a single entry of a good project. The message must lead the user to that entry,
// with list positions counted from 0 as in surfaces[0].outer[1].
TEST_F(ProjectInput, WrongEntriesAreNamed) {
  struct Case {
    const char* name;
    // Changes the fresh description in place before it is written to the file.
    std::function<void(Json&)> change;
    std::string message;  // a part of the message
  };
  const std::vector<Case> cases = {
      {"unknown entry", [](Json& d) { d["surface"] = Json::array(); }, "Unknown entry \"surface\" in the project file"},
      {"no scene files", [](Json& d) { d["project"].erase("scene_files"); },
       "project.scene_files must list the Radiance scene files"},
      {"scene file missing", [](Json& d) { d["project"]["scene_files"].push_back("walls.rad"); },
       "Scene file not found: '"},
      {"scene file no text", [](Json& d) { d["project"]["scene_files"] = Json::array({3}); },
       "project.scene_files[0] must be a path (a non-empty text), not 3."},
      {"weather file missing", [](Json& d) { d["project"]["weather_file"] = "nowhere.epw"; },
       "Weather file not found: '"},
      {"weather file no text", [](Json& d) { d["project"]["weather_file"] = 5; },
       "project.weather_file must be a path (a text), not a number: 5"},
      {"no surfaces", [](Json& d) { d["surfaces"] = Json::array(); },
       "surfaces must be a list of at least one surface record, not []."},
      {"surface no object", [](Json& d) { d["surfaces"][0] = "floor"; },
       "surfaces[0] must be a surface record (an object), not a text."},
      {"name with a separator", [](Json& d) { d["surfaces"][0]["name"] = "../floor"; },
       "surfaces[0].name \"../floor\" names the surface's files: it must not hold folder separators."},
      {"same name twice", [](Json& d) { d["surfaces"].push_back(d["surfaces"][0]); },
       "surfaces[1].name \"floor\" is used by another surface"},
      {"corners in metres",
       [](Json& d) {
         // 2.0 is a whole number but is held as a floating-point one, and that is enough to refuse
         // it: corners are integers in micrometres, and a fraction hints at metres.
         d["surfaces"][0]["outer"][1] = Json::array({2.0, 0, 0});
       },
       "surfaces[0].outer[1] must be a corner [x, y, z] in integer micrometres (1 m = 1000000), not [2.0, 0, 0]."},
      {"two corners",
       [](Json& d) {
         // Both corners are well formed, so it is their count that is refused; an outline needs
         // three.
         d["surfaces"][0]["outer"] = Json::array({{0, 0, 0}, {1, 0, 0}});
       },
       "surfaces[0].outer must be a list of at least three corners [x, y, z]"},
      {"bad hole", [](Json& d) { d["surfaces"][0]["holes"] = Json::array({Json::array()}); },
       "surfaces[0].holes[0] must be a list of at least three corners"},
      {"no grid", [](Json& d) { d["surfaces"][0].erase("grid"); },
       "surfaces[0].grid must be the sensor layout (an object with name, type and its sizes), not missing."},
      {"grid type", [](Json& d) { d["surfaces"][0]["grid"]["type"] = "1"; },
       "surfaces[0].grid.type must be 1 (regular grid), 2 (density grid) or 3 (grid of the lighting norm), not \"1\"."},
      {"grid size", [](Json& d) { d["surfaces"][0]["grid"].erase("gap"); },
       "surfaces[0].grid lacks \"gap\", which a regular grid (type 1) needs."},
      {"density grid",
       [](Json& d) {
         // The type 2.0 is accepted as 2, unlike a corner's 2.0, so the check gets as far as the
         // sizes. Edge, density and corner are given, which leaves \"nine\" as the one to be
         // named.
         d["surfaces"][0]["grid"] = {{"name", "g"}, {"type", 2.0}, {"edge", 0.5}, {"density", 4}, {"corner", true}};
       },
       "surfaces[0].grid lacks \"nine\", which a density grid (type 2) needs."},
      {"north angle text", [](Json& d) { d["north_angle"] = "north"; },
       "north_angle must be a number of degrees, not \"north\"."},
      {"pref no object", [](Json& d) { d["pref"] = Json::array(); },
       "pref must be an object of preferences, not a list."},
  };
  for (const auto& c : cases) {
    // A new description for every case, so that no damage carries over and hides the message of
    // the next one.
    Json description = karvo::testing::tiny_project();
    c.change(description);
    std::string message = karvo::testing::error_of<BadInput>([&] { dict(description); });
    // Looks for a part of the message, as some go on with paths in the temporary folder. The case
    // name and the whole message are shown on failure.
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
  }
}

// The counterpart of WrongEntriesAreNamed: a missing scale, or a project entry that is a text and
// no object, must pass through context_dict without an error and without being filled in.
TEST_F(ProjectInput, SectionsThatAreMissingAreLeftToProjectLoading) {
  Json description = karvo::testing::tiny_project();
  description.erase("scale");
  description["project"] = "nowhere";
  Json dico = dict(description);
  EXPECT_FALSE(dico.contains("scale"));
  EXPECT_EQ(dico["project"], "nowhere");
}

TEST(ProjectFileReading, UnreadableProjectFiles) {
  TempDir dir;
  // The text breaks off after a comma, so it is not valid JSON; list.json below is valid but holds
  // the wrong kind of value.
  karvo::testing::write_file(dir / "bad.json", "{\"calculation_code\": \"SE\",");
  karvo::testing::write_file(dir / "list.json", "[1, 2]");
  struct Case {
    fs::path path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {dir / "none.json", "Project file not found: '" + (dir / "none.json").string() + "'."},
      {dir.path(), "Project file '" + dir.str() + "' is a folder; give the project description (JSON)."},
      {dir / "list.json",
       "Bad project file: " + (dir / "list.json").string() + " holds a list; a project description is a JSON object."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(karvo::testing::error_of<BadInput>([&] { read_project_file(c.path.string()); }), c.message);
  // Kept out of the table because the parser's own words follow the launcher's, so only the
  // beginning can be compared. rfind with position 0 gives 0 exactly when the text starts with the
  // given part.
  std::string bad = karvo::testing::error_of<BadInput>([&] { read_project_file((dir / "bad.json").string()); });
  EXPECT_EQ(bad.rfind("Bad project file: " + (dir / "bad.json").string() + ": not valid JSON", 0), 0u) << bad;
}

TEST(CalculationEntry, EveryCodeRunsItsEntryAndOthersAreRefused) {
  // The order counts too, since available_codes() must return the same sequence. A new calculation
  // has to be added here at its place in that order.
  const std::vector<std::string> codes = {SE,         SEHR,  SEOCC, SECOM, SECLEAR, SECLEARHR, SECLEAROCC,
                                          SECLEARCOM, S65,   DF,    ILL,   SVF,     DA,        WA,
                                          WAHR,       WAOCC, WACOM, WRF,   WRFHR,   WRFOCC,    WRFCOM};
  for (const std::string& code : codes) EXPECT_TRUE(static_cast<bool>(calculation_entry(code))) << code;
  EXPECT_EQ(available_codes(), codes);
  struct Case {
    Json code;
    std::string message;
  };
  // Codes are case-sensitive, so \"se\" is unknown, and a null entry is worded as a missing one.
  // The message lists the codes alphabetically, unlike available_codes(), and the expected text
  // stops partway through that list.
  const std::vector<Case> cases = {
      {"se", "Unknown calculation code \"se\" in calculation_code; the codes are DA, DF, ILL, SE, SEHR,"},
      {nullptr, "calculation_code must name the calculation (a text such as \"SE\"), not be missing."},
      {1, "calculation_code must name the calculation (a text such as \"SE\"), not 1."},
  };
  for (const auto& c : cases) {
    std::string message = karvo::testing::error_of<BadInput>([&] { calculation_entry(c.code); });
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  }
}

TEST(ExampleProject, LoadsThroughProjectLoading) {
  TempDir dir;
  make_radiance_folder(dir / "radiance");
  LaunchOptions options;
  // Puts the run folder in the temporary folder; the ctx.json looked for at the end is expected
  // there.
  options.tmp = (dir / "top").string();
  ProjectFile project = read_project_file(karvo::testing::example_project().string());
  // The result is not needed: the call throws BadInput, and so fails the test, if the example
  // names an unknown calculation.
  calculation_entry(project.description["calculation_code"]);
  // The project entry and PATH are passed as empty texts, so the made-up folder is the one source
  // and an installation on the machine plays no part.
  karvo::utils::Ctx ctx(context_dict(project, options, find_radiance((dir / "radiance").string(), "", "")));
  // Everything below reads what readsetup has put into ctx, so the test stops here if it throws.
  ASSERT_NO_THROW(karvo::dizuruvi_davudurare::readsetup(ctx));

  fs::path folder = karvo::testing::example_project().parent_path();
  EXPECT_EQ(ctx["long_name"], "Sun exposure");
  EXPECT_EQ(ctx["scale"]["start_date"], Json::array({2017, 6, 12, 0, 0}));
  // The end is noted as the start of 18 June, while the log line checked below lets the period run
  // to 23:59, so the last day counts in full.
  EXPECT_EQ(ctx["scale"]["actual_end_date"], Json::array({2017, 6, 18, 0, 0}));
  EXPECT_EQ(ctx["project"]["weather_file"], (folder / "mannheim.epw").string());
  EXPECT_EQ(ctx["project"]["scene_files"],
            Json::array({(folder / "materials.rad").string(), (folder / "blocks.rad").string(),
                         (folder / "ground.rad").string()}));
  EXPECT_EQ(ctx.surfaces().size(), 3u);
  std::string log = karvo::core::str(ctx["log_text"]);
  EXPECT_NE(log.find("Period: 06-12 - 06-18 / 00:00 - 23:59"), std::string::npos) << log;
  EXPECT_NE(log.find("Time zone: UTC+1:00"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(dir / "top" / "ctx.json"));
}

// The summary counts the pixels of the illuminance pictures as pixels and the other
// calculations' sensors as sensors.
TEST(Summary, PixelsForThePicturesSensorsOtherwise) {
  TempDir dir;
  for (const std::string code : {ILL, SE}) {
    // Both rounds use the same numbers and differ only in the code, so the word for what is
    // counted is all that may change in the output.
    const karvo::utils::Ctx ctx(Json{{"prefered_tmp", dir.str()},
                                     {"values_to_calculate", code},
                                     {"long_name", "Values"},
                                     {"total_sensors", 12},
                                     {"surfaces", {{{"surface_name", "ground"}, {"num_of_sensors", 12}}}},
                                     {"log_text", Json::array()}});
    std::ostringstream out;
    // roof has no record in the context. It must still count, giving 2 surfaces, and get its own
    // line that points to the log.
    print_summary(out, ctx, Json{"ground", "roof"});
    const std::string word = code == ILL ? "pixels" : "sensors";
    EXPECT_EQ(out.str().rfind("Done: Values, 2 surfaces, 12 " + word + "\n  ground: 12 " + word +
                                  "\n      no result file (see the log)\n  roof: no " + word + " (see the log)\n",
                              0),
              0u)
        << out.str();
  }
}

}  // namespace
