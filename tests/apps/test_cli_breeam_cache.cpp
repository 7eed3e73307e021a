// `karvo run` refuses, before the run, a BREEAM switch or border band of the wrong kind and a
// read-only cache root that is missing or that would be written into.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "karvo/core/process.hpp"
#include "support/fake_radiance.hpp"
#include "support/launcher_project.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::TempDir;

namespace {

// Starts the karvo executable once per entry of a table, each with one wrong project entry or
// cache option, and compares exit code and messages. A fake Radiance records the programs started,
// and the empty folder `top` is the run folder of every case, so the two together show whether
// anything went ahead. The table is built from paths alone; the text file and the run folder it
// names are made afterwards, before the loop.
TEST(KarvoRunBreeamAndCacheFrom, WrongEntriesAreRefusedBeforeTheRun) {
  TempDir dir;
  karvo::testing::FakeRadiance fake;
  const fs::path top = dir / "top";
  fs::create_directories(dir / "earlier");
  // The change is made in memory before the file is written, so the program reads a tiny project
  // that differs in that one place. Returns the path as text, ready to be an argument.
  const auto project = [&](const std::string& name, const std::function<void(Json&)>& change) {
    Json description = karvo::testing::tiny_project();
    change(description);
    fs::create_directories(dir / name);
    return karvo::testing::write_project(dir / name, description).string();
  };
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::vector<std::string> options;
    std::string err;  // standard error, whole
  };
  // Two cases lead to this one path, by the option and by the preference, and it is never created.
  const std::string missing = (dir / "nowhere").string();
  const std::vector<Case> cases = {
      {"breeam a text",
       [](Json& d) { d["breeam"] = "yes"; },
       {},
       "breeam must be true or false (whether the run follows BREEAM), not \"yes\".\n"},
      {"breeam a number",
       [](Json& d) { d["breeam"] = 1; },
       {},
       "breeam must be true or false (whether the run follows BREEAM), not 1.\n"},
      {"exclude_distance a text",
       [](Json& d) {
         d["calculation"] = {{"exclude_distance", "0.5 m"}};
       },
       {},
       "calculation.exclude_distance must be a number of metres (the border band of the EN 12464-1 grids whose "
       "sensors BREEAM leaves out), not \"0.5 m\".\n"},
      {"exclude_distance a boolean",
       [](Json& d) {
         // A boolean is not taken as the number 1, just as the number 1 above is not taken as
         // true.
         d["calculation"] = {{"exclude_distance", true}};
       },
       {},
       "calculation.exclude_distance must be a number of metres (the border band of the EN 12464-1 grids whose "
       "sensors BREEAM leaves out), not true.\n"},
      {"--cache-from missing",
       [](Json&) {},
       {"--cache-from", missing},
       "Cache folder not found: '" + missing +
           "' (given with --cache-from); name the top temporary folder of an earlier run, whose cache is read and "
           "never written.\n"},
      {"the preference missing",
       [](Json& d) {
         // A relative path counts from the project's folder: this is case 5, its project lies in
         // p5, and p5/../nowhere is the `missing` of the expected message.
         d["pref"] = {{"prefered_tmp_alter", "../nowhere"}};
       },
       {},
       "Cache folder not found: '" + missing +
           "' (of the preference prefered_tmp_alter); name the top temporary folder of an earlier run, whose cache "
           "is read and never written.\n"},
      {"--cache-from a file",
       [](Json&) {},
       {"--cache-from", (dir / "file.txt").string()},
       "Cache folder not found: '" + (dir / "file.txt").string() +
           "' (given with --cache-from); name the top temporary folder of an earlier run, whose cache is read and "
           "never written.\n"},
      {"the run folder inside the cache root",
       [](Json&) {},
       {"--cache-from", dir.str()},
       "The cache folder '" + dir.str() + "' is read only, but the run's top temporary folder '" + top.string() +
           "' lies in it; give the run another folder with --tmp.\n"},
      {"the run folder the cache root",
       [](Json&) {},
       {"--cache-from", top.string()},
       "The cache folder '" + top.string() + "' is read only, but the run's top temporary folder '" + top.string() +
           "' lies in it; give the run another folder with --tmp.\n"},
  };
  // Exists but is no folder, so the message must be the same as for a missing path.
  karvo::testing::write_file(dir / "file.txt", "");
  // Must exist before the loop: fs::is_empty throws on a path that is not there.
  fs::create_directories(top);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The index gives each project a folder of its own, p0 to p8.
    std::vector<std::string> args = {
        "run", project("p" + std::to_string(i), c.change), "--radiance", fake.root().string(), "--tmp", top.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    karvo::core::RunOptions options;
    options.inherit_env = true;
    const karvo::core::RunResult result = karvo::core::run({KARVO_CLI, args}, options);
    EXPECT_EQ(result.exit_codes.at(0), 2) << c.name << ": " << result.err.at(0);
    // The whole text is compared, so a second message or a warning would fail the case.
    EXPECT_EQ(result.err.at(0), c.err) << c.name;
    // Refused before anything is written: no Radiance program ran, the run folder stays empty.
    EXPECT_TRUE(fake.journal().empty()) << c.name;
    EXPECT_TRUE(fs::is_empty(top)) << c.name;
  }
}

}  // namespace
