// The project-loading driver: section test, order of the checks per calculation code,
// the entries it writes and the saved context file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "karvo/dizuruvi_davudurare/readsetup.hpp"
#include "karvo/plugin/constants.hpp"
#include "support/readsetup_ctx.hpp"

namespace karvo::dizuruvi_davudurare {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace karvo::testing;

// Sections with which every calculation code loads: no place name, no albedo, no value type.
Json full_sections() {
  Json profile = Json::object();
  // The hours and months only need to be valid for the occupancy check; the months 1 to 3 need not
  // match the June period below.
  for (int i = 1; i <= 7; ++i) profile["day_" + std::to_string(i)] = {{"start_hour", 8}, {"end_hour", 18}};
  profile["months"] = {1, 2, 3};
  return {
      {"project",
       {{"latitude", 49.5},
        {"longitude", 8.47},
        {"tz", 60},
        {"weather_file", "mannheim.epw"},
        {"sky", {{"date", {2017, 6, 21, 12, 0}}, {"sky_type", "sunny"}}}}},
      {"scale", {{"season", "period"}, {"start_date", {2017, 6, 1, 0, 0}}, {"end_date", {2017, 6, 30, 0, 0}}}},
      {"palette", Json::object()},
      {"calculation", {{"occupancy", {{"profile", profile}}}}},
  };
}

// Builds the context only; each test calls readsetup itself, so it can still change entries in
// between.
utils::Ctx loaded_ctx(const TempDir& dir, const Json& code, const Json& sections = full_sections()) {
  return readsetup_ctx(dir, code, sections);
}

// Matches a whole log line, not a part of it.
bool has_line(const utils::Ctx& ctx, const std::string& line) {
  const auto lines = log_lines(ctx);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The checks that a successful load has visibly run.
std::set<std::string> checks_seen(const utils::Ctx& ctx) {
  // Each check is recognised by a trace it leaves in the context or the log. These marks rely on
  // inputs that lack the entries in question: a ground_albedo given in the sections, for example,
  // would look like a check that ran.
  std::set<std::string> seen;
  const Json project = ctx.at("project");
  const Json scale = ctx.at("scale");
  const Json sky = project.value("sky", Json::object());
  // The sections give no place name, so this placeholder can only come from the location check.
  if (project.value("location", Json()) == "no_name") seen.insert("location");
  if (project.contains("ground_albedo")) seen.insert("albedo");
  if (has_line(ctx, "Dizuruvi Factor calculated for CIE overcast sky.")) seen.insert("df_sky");
  // The sky type is already in the input; solar_time is the part that the check adds.
  if (sky.value("sky_type", "") == "sunny" && sky.contains("solar_time")) seen.insert("custom_sky");
  // All three entries are required, so a common step that was only partly done is not counted.
  if (scale.contains("calc_type") && ctx.at("palette").contains("palette_type") && scale.contains("time_step"))
    seen.insert("common");
  if (scale.contains("actual_end_date")) seen.insert("season");
  if (has_line(ctx, "Period: see preferences for complex period definition")) seen.insert("complex");
  // The default object covers contexts without a calculation section, which some codes accept.
  const Json calc = ctx.get("calculation", Json::object());
  if (calc.contains("diffuse")) seen.insert("da");
  // The parameter text tells DF and ILL apart. DA writes a text of its own that matches neither
  // and is recognised by its diffuse switch.
  if (calc.value("parameters", "") == "-ab 5 -av 0 0 0 -ad 1024 -as 512 -aa 0.1 -lw 2e-3") seen.insert("df_params");
  if (calc.value("parameters", "") == "-w -ab 0") seen.insert("ill_params");
  return seen;
}

// The two flags stand apart from the set because a passed weather file or occupancy check leaves
// no mark that checks_seen looks for. They are tested by removing the input and expecting the
// error.
struct CodeChecks {
  const char* code;
  std::set<std::string> checks;  // besides the weather file and the occupancy profile
  bool weather_file;
  bool occupancy;
};

TEST(Readsetup, ChecksRunForEachCode) {
  // Sets are compared for equality, so a check that runs for the wrong code fails the test just as
  // a missing one does.
  const std::set<std::string> se = {"location", "common", "season"};
  const std::set<std::string> se_com = {"location", "common", "complex"};
  const std::set<std::string> wa = {"location", "albedo", "common", "season"};
  const std::set<std::string> wa_com = {"location", "albedo", "common", "complex"};
  const CodeChecks cases[] = {
      {"DA", {"location", "albedo", "common", "season", "da"}, true, true},
      {"DF", {"location", "albedo", "df_sky", "common", "df_params"}, false, false},
      {"ILL", {"location", "albedo", "custom_sky", "common", "ill_params"}, false, false},
      {"SE", se, true, false},
      {"SEHR", se, true, false},
      {"SEOCC", se, true, false},
      {"SECOM", se_com, true, false},
      {"S65", se, false, false},
      {"SECLEAR", se, false, false},
      {"SECLEARHR", se, false, false},
      {"SECLEAROCC", se, false, false},
      {"SECLEARCOM", se_com, false, false},
      {"WA", wa, true, false},
      {"WAHR", wa, true, false},
      {"WAOCC", wa, true, false},
      {"WRF", wa, true, false},
      {"WRFHR", wa, true, false},
      {"WRFOCC", wa, true, false},
      {"WACOM", wa_com, true, false},
      {"WRFCOM", wa_com, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Without a record in the shared parameters the code cannot load, so the test stops here with
    // a clear cause.
    ASSERT_EQ(plugin::params().count(c.code), 1u);
    TempDir dir;
    auto ctx = loaded_ctx(dir, c.code);
    readsetup(ctx);
    EXPECT_EQ(checks_seen(ctx), c.checks);

    // Codes that need no weather file must load without an error, shown by the empty text.
    Json sections = full_sections();
    sections["project"].erase("weather_file");
    auto no_weather = loaded_ctx(dir, c.code, sections);
    EXPECT_EQ(raised([&] { readsetup(no_weather); }),
              c.weather_file ? "KarvoException: Weather file not defined." : "");

    // Only the occupancy entry goes; the calculation section stays, so the error comes from the
    // occupancy check and not from a missing section. Of the codes listed, DA alone requires it.
    sections = full_sections();
    sections["calculation"].erase("occupancy");
    auto no_occupancy = loaded_ctx(dir, c.code, sections);
    EXPECT_EQ(raised([&] { readsetup(no_occupancy); }),
              c.occupancy ? "KarvoException: No 'occupancy' section defined." : "");
  }
}

TEST(Readsetup, CodeOutsideTheTwentyRunsTheCommonChecksOnly) {
  std::string other;
  const std::set<std::string> twenty = {"DA",      "DF",        "ILL",        "SE",         "SEHR",   "SEOCC", "SECOM",
                                        "SECLEAR", "SECLEARHR", "SECLEAROCC", "SECLEARCOM", "S65",    "WA",    "WAHR",
                                        "WAOCC",   "WACOM",     "WRF",        "WRFHR",      "WRFOCC", "WRFCOM"};
  // Each match overwrites the one before, so the last unknown code in iteration order is used.
  for (const auto& [code, record] : plugin::params().items())
    if (!twenty.count(code)) other = code;
  if (other.empty()) GTEST_SKIP() << "the shared parameters hold no other calculation code";
  TempDir dir;
  // An empty project and an unsupported season would stop a code such as SE. They pass here
  // because neither the location nor the season check may run.
  Json sections = {{"project", Json::object()}, {"scale", {{"season", "nothing"}}}, {"palette", Json::object()}};
  auto ctx = loaded_ctx(dir, other, sections);
  readsetup(ctx);
  EXPECT_EQ(checks_seen(ctx), std::set<std::string>{"common"});
  // The common checks write no log line when no calc_type is given.
  EXPECT_TRUE(log_lines(ctx).empty());
}

TEST(Readsetup, LogLinesFollowTheOrderOfTheChecks) {
  Json sections = full_sections();
  // The wrong value type makes the common checks log a warning, which gives this otherwise silent
  // step a visible place in the order: after the sky line for DF, before the period line for DA.
  sections["scale"]["calc_type"] = "no such value type";
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"DF", {"Dizuruvi Factor calculated for CIE overcast sky.", "Warning: Wrong 'calc values'"}},
      {"DA", {"Warning: Wrong 'calc values'", "Period: 06-01 - 06-30 / 00:00 - 23:59"}},
  };
  for (const auto& [code, after_location] : cases) {
    SCOPED_TRACE(code);
    TempDir dir;
    auto ctx = loaded_ctx(dir, code, sections);
    readsetup(ctx);
    // The time zone is given in minutes, so 60 reads as UTC+1:00.
    std::vector<std::string> expected = {"Location coordinates: 49.50 N  8.47 E", "Time zone: UTC+1:00"};
    expected.insert(expected.end(), after_location.begin(), after_location.end());
    const auto lines = log_lines(ctx);
    // The lengths must agree before the loop indexes both lists. Lines are then compared by their
    // beginning, since some carry further text.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], StartsWith(expected[i]));
  }
}

struct DriverFault {
  const char* name;
  Json code;
  Json sections;  // replaces the full sections wholesale
  std::string error;
};

Json without(const char* key) {
  Json sections = full_sections();
  sections.erase(key);
  return sections;
}

// The new value replaces the whole section and is not merged into it, so a scale holding just a
// season has lost its dates.
Json replacing(const char* key, const Json& value) {
  Json sections = full_sections();
  sections[key] = value;
  return sections;
}

TEST(Readsetup, FirstFaultInStepOrderIsReported) {
  // Both sections are missing, and the message must name the project because it is tested first.
  Json project_and_palette = without("project");
  project_and_palette.erase("palette");
  // An empty error means that the load must succeed: SE does so without a calculation section,
  // while DA and DF stop, each with its own wording.
  const DriverFault cases[] = {
      {"project missing", "SE", without("project"), "KarvoException: Missing project section."},
      {"project and palette missing: project named", "SE", project_and_palette,
       "KarvoException: Missing project section."},
      {"project a list", "SE", replacing("project", {1}), "KarvoException: Missing project section."},
      {"scale a list", "SE", replacing("scale", Json::array()), "KarvoException: Missing scale section."},
      {"scale a text", "SE", replacing("scale", "June"), "KarvoException: Missing scale section."},
      {"scale null", "SE", replacing("scale", nullptr), "KarvoException: Missing scale section."},
      {"palette missing", "DF", without("palette"), "KarvoException: Missing palette section."},
      {"palette a number", "DF", replacing("palette", 3), "KarvoException: Missing palette section."},
      {"SE needs no calculation section", "SE", without("calculation"), ""},
      {"DA stops without calculation section", "DA", without("calculation"),
       "KarvoException: No 'calculation' section defined."},
      {"DF stops without calculation section", "DF", without("calculation"),
       "KarvoException: No 'calculation' section defined"},
      {"a failing check stops the load", "SE", replacing("scale", {{"season", "no such season"}}),
       "KarvoException: season 'no such season' not supported."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The sections are put in after construction, which itself wants a dictionary as project.
    auto ctx = loaded_ctx(dir, c.code);
    // Kept in a named variable because items() refers to the object it is called on; a temporary
    // would be gone before the loop body runs.
    const Json full = full_sections();
    for (const auto& [key, value] : full.items()) {
      if (c.sections.contains(key)) {
        ctx[key] = c.sections[key];
      } else {
        // A section absent from the case has to be removed, as the context was built with the full
        // set.
        ctx.erase(key);
      }
    }
    EXPECT_EQ(raised([&] { readsetup(ctx); }), c.error);
  }
}

// An unknown code and a null code both fail on the lookup, before anything is written: long_name
// is one of the first entries a load sets, and it must still be absent.
TEST(Readsetup, CalculationCodeComesFirst) {
  TempDir dir;
  for (const Json& code : {Json("NO SUCH CODE"), Json()}) {
    auto ctx = readsetup_ctx(dir, code);
    EXPECT_THAT(raised([&] { readsetup(ctx); }), StartsWith("KeyError: ")) << code.dump();
    EXPECT_FALSE(ctx.contains("long_name"));
  }
}

TEST(Readsetup, RadianceFoldersAfterTheSections) {
  TempDir dir;
  Json sections = without("project");
  // This folder is never created. With the project missing as well, the section error must win.
  sections["env_raybin"] = (dir / "no" / "bin").string();
  auto ctx = loaded_ctx(dir, "SE", sections);
  EXPECT_EQ(raised([&] { readsetup(ctx); }), "KarvoException: Missing project section.");

  sections = full_sections();
  // SE also needs a weather file, so two faults compete here. The Radiance error must come first,
  // and the absent location shows that the location check had not started.
  sections["project"].erase("weather_file");
  sections["env_raybin"] = (dir / "no" / "bin").string();
  auto no_radiance = loaded_ctx(dir, "SE", sections);
  EXPECT_THAT(raised([&] { readsetup(no_radiance); }),
              StartsWith("KarvoException: Path to Radiance binaries doesn't exist "));
  EXPECT_FALSE(no_radiance["project"].contains("location"));
}

TEST(Readsetup, SuccessfulLoadSavesTheCompletedContext) {
  TempDir dir;
  Json sections = full_sections();
  // Leftovers of an earlier run: cache_used must be reset and long_name replaced from the
  // constants, whereas target_ok and cache_idx must pass through unchanged.
  sections["cache_used"] = true;
  sections["target_ok"] = {{{"surface_name", "f_1"}}};
  sections["cache_idx"] = "index.json";
  sections["long_name"] = "an older title";
  auto ctx = loaded_ctx(dir, "SEHR", sections);
  readsetup(ctx);
  EXPECT_EQ(ctx["cache_used"], false);
  EXPECT_EQ(ctx["long_name"], ctx.get_constant("long_name"));
  EXPECT_EQ(ctx["palette"]["palette_type"], "auto");

  // Reads the file back, since correct entries in memory would not show that they were saved after
  // the last change.
  const Json saved = Json::parse(testing::read_file(ctx.at("json_file").get<std::string>()));
  EXPECT_EQ(saved["cache_used"], false);
  EXPECT_EQ(saved["long_name"], ctx.get_constant("long_name"));
  EXPECT_EQ(saved["target_ok"], sections["target_ok"]);
  EXPECT_EQ(saved["cache_idx"], "index.json");
  // The end date is exclusive: 30 June 00:00 becomes the last minute before it, 29 June 23:59.
  EXPECT_EQ(saved["scale"]["actual_end_date"], Json({2017, 6, 29, 23, 59}));
  EXPECT_EQ(saved["project"]["location"], "no_name");
}

TEST(Readsetup, FailedLoadLeavesTheFileAndKeepsTheCompletions) {
  TempDir dir;
  // The period starts in August and ends in June, so the season check fails, after the location,
  // albedo and common checks have done their work.
  Json sections =
      replacing("scale", {{"season", "period"}, {"start_date", {2017, 8, 1, 0, 0}}, {"end_date", {2017, 6, 1, 0, 0}}});
  sections["cache_used"] = true;
  auto ctx = loaded_ctx(dir, "WA", sections);
  const std::string file = ctx.at("json_file").get<std::string>();
  // A marker that a save would overwrite; the file must still hold exactly this text after the
  // failed load.
  testing::write_file(file, "{\"before\": 1}");
  EXPECT_THAT(raised([&] { readsetup(ctx); }), StartsWith("KarvoException: Can't run calculation 'start date' "));
  EXPECT_EQ(testing::read_file(file), "{\"before\": 1}");
  // Nothing is rolled back: entries completed before the fault stay in the context, and only the
  // file is spared. cache_used is still true because it is reset only once the checks have passed.
  EXPECT_EQ(ctx["long_name"], ctx.get_constant("long_name"));
  EXPECT_EQ(ctx["cache_used"], true);
  EXPECT_EQ(ctx["project"]["location"], "no_name");
  EXPECT_TRUE(ctx["project"].contains("ground_albedo"));
  EXPECT_TRUE(ctx["scale"].contains("time_step"));
  // The period line is logged only for a valid period, so it must not appear here.
  EXPECT_THAT(log_lines(ctx), Not(Contains(HasSubstr("Period:"))));
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
