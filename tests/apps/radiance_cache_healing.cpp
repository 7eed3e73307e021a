// `karvo run` with the real Radiance programs (KARVO_RADIANCE names the installation) on cache
// entries that a later step refuses: only an input at fault is removed (a program failing on a
// sound cached input keeps it), and a cached result that a later step refuses (the report step
// too), or one that cannot be read, is computed again in the same run, so that this run and the
// runs after it give a fresh run's values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "karvo/core/process.hpp"
#include "karvo/core/sha256.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/misckit.hpp"
#include "support/launcher_project.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using karvo::testing::write_file;

namespace {

constexpr const char* PARAMETERS = "-ab 1 -ad 64 -lw 1e-2 -u-";
// The unprivileged user that runs karvo where the tests run as root, whom a mode stops.
constexpr const char* NOBODY = "65534";

struct RunOutcome {
  int code = -1;
  std::string out, err;
};

class CacheHealing : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("KARVO_RADIANCE");
    if (!root || !*root) GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
    radiance = root;
  }

  // The tiny project (one 2 m x 2 m floor of four sensors) computing `code`.
  fs::path project(const std::string& code) {
    const Json description = karvo::testing::tiny_project_for(code, PARAMETERS);
    const fs::path folder = dir / ("project " + code);
    fs::create_directories(folder);
    return karvo::testing::write_project(folder, description);
  }

  // `karvo run`, as the user `user` when one is given.
  RunOutcome run(const fs::path& file, const fs::path& top, const fs::path& installation = {},
                 const std::string& user = "") {
    karvo::core::RunOptions options;
    options.inherit_env = true;
    std::vector<std::string> args = {"run",        file.string(),
                                     "--radiance", installation.empty() ? radiance.string() : installation.string(),
                                     "--tmp",      top.string()};
    karvo::core::Command command{cli.string(), args};
    if (!user.empty()) {
      args.insert(args.begin(), {"--reuid=" + user, "--regid=" + user, "--clear-groups", cli.string()});
      command = {"setpriv", args};
    }
    const karvo::core::RunResult result = karvo::core::run(command, options);
    return {result.exit_codes.at(0), result.out, result.err.at(0)};
  }

  // A Radiance installation of the real programs, some of them replaced by the shell scripts
  // of `scripts` (program name -> script body, in which REAL stands for the real program).
  fs::path installation(const std::string& name, const std::map<std::string, std::string>& scripts) {
    const fs::path root = dir / name;
    std::map<std::string, std::string> bodies;
    for (const auto& [program, script] : scripts) {
      std::string body = script;
      for (std::size_t at; (at = body.find("REAL")) != std::string::npos;)
        body.replace(at, 4, "'" + (radiance / "bin" / program).string() + "'");
      bodies[program] = body + "\n";
    }
    karvo::testing::wrap_radiance(radiance, root, bodies);
    return root;
  }

  // The path of the entry of `name` in the cache under `top`.
  static std::string entry_path(const fs::path& top, const std::string& name) {
    return (top / "cache" / name.substr(0, 1) / name.substr(1, 1) / name).string();
  }

  // The cache entry under `top` of the survey of the floor, as the context names it.
  static std::string survey_entry(const fs::path& top) {
    const Json ctx = Json::parse(read_file(top / "ctx.json"));
    return entry_path(top, ctx.at("surfaces").at(0).at("survey_print").get<std::string>());
  }

  // The entry at `path` made to hold `bytes`, with a check record that matches them.
  static void forge_entry(const std::string& path, const std::string& bytes) {
    write_file(path, bytes);
    write_file(path + karvo::utils::CHECK_SUFFIX, "karvo cache entry check 1\nsize " + std::to_string(bytes.size()) +
                                                      "\nsha256 " + karvo::core::hex_text(karvo::core::sha256(bytes)) +
                                                      "\n");
  }

  fs::path radiance;
  TempDir dir;
  fs::path cli = KARVO_CLI;  // the karvo executable that `run` runs
};

// The daylight coefficients come from the cache and the hourly matrix is computed from them: an
// rmtxop that fails for a reason of its own (out of memory) fails the run, and the coefficients'
// entry stays, so rfluxmtx runs neither in that run nor in the next one with the real rmtxop,
// which gives a fresh run's report.
TEST_F(CacheHealing, AProgramThatFailsOnACachedInputKeepsIt) {
  const fs::path file = project("WA");
  const fs::path top = dir / "top";
  const RunOutcome fresh = run(file, top);
  ASSERT_EQ(fresh.code, 0) << fresh.out << fresh.err;
  const std::string report = read_file(top / "tmp" / "floor_report.txt");
  const std::string dc = karvo::testing::cache_entry_holding(top, top / "tmp" / "floor_watt_DC.dmx");
  ASSERT_FALSE(dc.empty());
  const std::string dc_bytes = read_file(dc);
  for (const char* later : {"floor_watt_irr.dat", "floor_watt_irr.txt"}) {
    const std::string entry = karvo::testing::cache_entry_holding(top, top / "tmp" / later);
    ASSERT_FALSE(entry.empty()) << later;
    fs::remove(entry);
    fs::remove(entry + karvo::utils::CHECK_SUFFIX);
  }

  const fs::path marker = dir / "rfluxmtx ran";
  const std::string rfluxmtx = "echo ran >> '" + marker.string() + "'\nexec REAL \"$@\"";
  const RunOutcome failed = run(
      file, top,
      installation("rmtxop out of memory",
                   {{"rfluxmtx", rfluxmtx}, {"rmtxop", "cat > /dev/null\necho 'rmtxop: out of memory' >&2\nexit 1"}}));
  EXPECT_EQ(failed.code, 1) << failed.out << failed.err;
  EXPECT_NE(failed.err.find("rmtxop"), std::string::npos) << failed.err;
  const std::string log = read_file(top / "log.txt");
  EXPECT_EQ(log.find("was refused"), std::string::npos) << log;
  EXPECT_EQ(read_file(dc), dc_bytes);
  EXPECT_FALSE(fs::exists(marker));

  const RunOutcome again = run(file, top, installation("rfluxmtx logged", {{"rfluxmtx", rfluxmtx}}));
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(read_file(top / "tmp" / "floor_report.txt"), report);
}

// The survey's last line with one value more: no longer one value per sensor.
std::string one_value_more(std::string survey) { return survey.insert(survey.size() - 1, " 1"); }

// The survey without its last line: a record short.
std::string one_line_less(std::string survey) {
  survey.pop_back();
  return survey.substr(0, survey.rfind('\n') + 1);
}

// A cached result of other bytes whose check record matches them, which a later step refuses (the
// report step, the extraction of a sun-exposure survey's zip, the survey made from a cached
// shading file): the entry is named in a warning, removed, and the surface computed again in the
// same run, which gives the fresh run's report, and so does the run after it, from the cache.
TEST_F(CacheHealing, ACachedResultThatALaterStepRefusesIsComputedAgain) {
  const std::string by_report = " was refused by the step that makes floor_report.txt";
  const struct {
    const char* code;
    const char* survey;  // in tmp: the file whose bytes, changed by `other`, the entry gets
    std::function<std::string(std::string)> other;
    bool zipped;  // the changed bytes zipped, as the survey's zip entry holds them
    std::string refusal;
    bool upstream = false;  // the entry is the file's own, and the survey's entry is removed
  } cases[] = {
      {"SE", "floor_sunexposure.txt", one_value_more, true, by_report},
      {"SE", "floor_sunexposure.zip", [](std::string) { return std::string("no zip"); }, false,
       " cannot be unpacked (Not a zip archive"},
      {"SE", "floor_shading.txt", [](std::string) { return std::string("bright\n"); }, false,
       " was refused by the step that makes floor_sunexposure.txt", true},
      {"WA", "floor_watt_irr.txt", one_value_more, false, by_report},
      {"DA", "floor_DA_illu.txt", one_value_more, false, by_report},
      {"WRF", "floor_wrf_irr.txt", one_value_more, false, by_report},
      {"DF", "floor_df.txt", one_line_less, false, by_report},
      {"SVF", "floor_svf.txt", one_line_less, false, by_report},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.survey);
    const fs::path file = project(c.code);
    const fs::path top = dir / (std::string("top ") + c.code + " " + c.survey);
    const RunOutcome fresh = run(file, top);
    ASSERT_EQ(fresh.code, 0) << fresh.out << fresh.err;
    const std::string report = read_file(top / "tmp" / "floor_report.txt");
    std::string entry = survey_entry(top);
    if (c.upstream) {
      fs::remove(entry);
      fs::remove(entry + karvo::utils::CHECK_SUFFIX);
      entry = karvo::testing::cache_entry_holding(top, top / "tmp" / c.survey);
    }
    std::string other = c.other(read_file(top / "tmp" / c.survey));
    if (c.zipped) {
      const fs::path survey = dir / "zipped" / c.survey;
      write_file(survey, other);
      karvo::utils::zip_file(survey.string(), survey.string() + ".zip");
      other = read_file(survey.string() + ".zip");
    }
    forge_entry(entry, other);

    const RunOutcome healed = run(file, top);
    EXPECT_EQ(healed.code, 0) << healed.out << healed.err;
    EXPECT_NE(healed.err.find("Warning: cache entry " + entry + c.refusal), std::string::npos) << healed.err;
    EXPECT_NE(healed.err.find(", it is removed and computed again"), std::string::npos) << healed.err;
    EXPECT_EQ(read_file(top / "tmp" / "floor_report.txt"), report);

    const RunOutcome after = run(file, top);
    EXPECT_EQ(after.code, 0) << after.out << after.err;
    EXPECT_EQ(after.err.find("Warning: cache entry"), std::string::npos) << after.err;
    EXPECT_NE(read_file(top / "log.txt").find("found in cache"), std::string::npos);
    EXPECT_EQ(read_file(top / "tmp" / "floor_report.txt"), report);
  }
}

// A cached illuminance picture cut short, whose check record matches it: the picture step names
// the entry in a warning, removes it and renders the picture again, which gives the fresh run's
// picture, and so does the run after it, from the cache.
// A picture's bytes after its header, which holds the time it was made.
std::string after_header(const std::string& picture) { return picture.substr(picture.find("\n\n")); }

TEST_F(CacheHealing, ACachedPictureCutShortIsRenderedAgain) {
  const fs::path file = project("ILL");
  const fs::path top = dir / "top ILL";
  const RunOutcome fresh = run(file, top);
  ASSERT_EQ(fresh.code, 0) << fresh.out << fresh.err;
  const fs::path picture = top / "tmp" / "floor_report.hdr";
  const std::string rendered = read_file(picture);
  const std::string entry = karvo::testing::cache_entry_holding(top, picture);
  forge_entry(entry, rendered.substr(0, rendered.size() / 2));

  const RunOutcome healed = run(file, top);
  EXPECT_EQ(healed.code, 0) << healed.out << healed.err;
  EXPECT_NE(healed.err.find("Warning: cache entry " + entry + " is no picture of"), std::string::npos) << healed.err;
  EXPECT_TRUE(after_header(read_file(picture)) == after_header(rendered)) << "rendered again as before";

  const RunOutcome after = run(file, top);
  EXPECT_EQ(after.code, 0) << after.out << after.err;
  EXPECT_EQ(after.err.find("Warning: cache entry"), std::string::npos) << after.err;
  EXPECT_NE(read_file(top / "log.txt").find("HDR file found in cache"), std::string::npos);
  EXPECT_TRUE(after_header(read_file(picture)) == after_header(rendered)) << "taken from the cache";
}

// Every entry of the cache made unreadable (mode 0; the sun-exposure run's files are links of
// its entries and share their mode): each is named in a warning and computed again, so the run
// gives the fresh run's report, and so does the run after it. A mode does not stop root, so
// where the tests run as root karvo runs as an unprivileged user.
TEST_F(CacheHealing, AnUnreadableCachedResultIsComputedAgain) {
  const std::string user = ::geteuid() == 0 ? NOBODY : "";
  if (!user.empty()) {
    // The build folder and the installation may lie where the user cannot reach them (CI's clone
    // and its shared folder): copies of karvo and of the installation are run.
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
    cli = dir / "karvo";
    fs::copy_file(KARVO_CLI, cli);
    fs::copy(radiance, dir / "radiance", fs::copy_options::recursive);
    radiance = dir / "radiance";
    fs::permissions(cli, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    for (const fs::path& program : {cli, radiance / "bin" / "rtrace"}) {
      karvo::core::RunOptions options;
      const karvo::core::RunResult can = karvo::core::run(
          {"setpriv", {"--reuid=" + user, "--regid=" + user, "--clear-groups", "test", "-x", program.string()}},
          options);
      if (can.exit_codes.at(0) != 0) GTEST_SKIP() << "user " << user << " cannot run " << program;
    }
  }
  for (const char* code : {"SE", "WA", "DF"}) {
    SCOPED_TRACE(code);
    const fs::path file = project(code);
    const fs::path top = dir / (std::string("top ") + code);
    const RunOutcome fresh = run(file, top, {}, user);
    ASSERT_EQ(fresh.code, 0) << fresh.out << fresh.err;
    const std::string report = read_file(top / "tmp" / "floor_report.txt");
    std::vector<std::string> entries;
    for (const auto& record : fs::recursive_directory_iterator(top / "cache"))
      if (record.path().extension() == karvo::utils::CHECK_SUFFIX)
        entries.push_back((record.path().parent_path() / record.path().stem()).string());
    ASSERT_FALSE(entries.empty());
    for (const std::string& entry : entries) fs::permissions(entry, fs::perms::none, fs::perm_options::replace);

    const RunOutcome healed = run(file, top, {}, user);
    EXPECT_EQ(healed.code, 0) << healed.out << healed.err;
    EXPECT_NE(healed.err.find("Warning: cache entry " + survey_entry(top) + " cannot be read: Permission denied"),
              std::string::npos)
        << healed.err;
    EXPECT_EQ(read_file(top / "tmp" / "floor_report.txt"), report);

    const RunOutcome after = run(file, top, {}, user);
    EXPECT_EQ(after.code, 0) << after.out << after.err;
    EXPECT_EQ(after.err.find("Warning: cache entry"), std::string::npos) << after.err;
    EXPECT_EQ(read_file(top / "tmp" / "floor_report.txt"), report);
  }
}

// A project of two surfaces, the floor's cached daylight factors refused by the report step: the
// floor alone is calculated again, and every hint of the status file meanwhile is the total of
// both surfaces' sensors, as the launcher shows progress against it.
TEST_F(CacheHealing, TheStatusTotalStaysThatOfAllTheSurfacesWhileOneIsCalculatedAgain) {
  Json description = karvo::testing::tiny_project_for("DF", PARAMETERS);
  Json deck = description["surfaces"][0];
  deck["name"] = "deck";
  deck["id"] = 8;
  for (Json& corner : deck["outer"]) corner[0] = corner[0].get<std::int64_t>() + 3000000;
  description["surfaces"].push_back(deck);
  const fs::path folder = dir / "two surfaces";
  fs::create_directories(folder);
  const fs::path file = karvo::testing::write_project(folder, description);
  const fs::path top = dir / "top two surfaces";
  const RunOutcome fresh = run(file, top);
  ASSERT_EQ(fresh.code, 0) << fresh.out << fresh.err;
  const Json ctx = Json::parse(read_file(top / "ctx.json"));
  ASSERT_EQ(ctx.at("total_sensors"), 8);
  std::string entry;
  for (const Json& record : ctx.at("surfaces"))
    if (record.at("surface_name") == "floor") entry = entry_path(top, record.at("survey_print").get<std::string>());
  ASSERT_FALSE(entry.empty());
  forge_entry(entry, one_line_less(read_file(top / "tmp" / "floor_df.txt")));
  for (const auto& snapshot : fs::directory_iterator(top))
    if (snapshot.path().filename().string().starts_with("status.json_")) fs::remove(snapshot.path());

  const RunOutcome healed = run(file, top);
  EXPECT_EQ(healed.code, 0) << healed.out << healed.err;
  EXPECT_NE(healed.err.find("Warning: cache entry " + entry + " was refused by the step that makes floor_report.txt"),
            std::string::npos)
      << healed.err;
  std::vector<Json> hints;
  for (int state = 1; fs::exists(top / ("status.json_" + std::to_string(state))); ++state) {
    const Json record = Json::parse(read_file(top / ("status.json_" + std::to_string(state))));
    if (record.contains("hint")) hints.push_back(record.at("hint"));
  }
  EXPECT_EQ(hints, (std::vector<Json>{8, 8})) << healed.out;
}

}  // namespace
