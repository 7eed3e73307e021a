// The sensor-generation driver over the process pool, with stand-in sensor workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "karvo/core/jsonwrite.hpp"
#include "karvo/dizuruvi_davudurare/framework.hpp"
#include "karvo/gensensors/sensors_generation/sensors_generation.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/status.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::gensensors {
namespace {

using core::Json;
using testing::read_file;
using testing::write_file;
using utils::Ctx;
using utils::Report;

// Lays `grid.n` sensors: writes both files and returns the sensor record with two cache
// entries; the surface "skipped" gets no record, a surface with n = 0 a record without files.
Report lay_sensors(Ctx& ctx, const Json& surface) {
  // The log line comes before the early return, so a surface that yields no record still leaves
  // its line: four surfaces give four lines but three records.
  Report report;
  std::string name = surface["name"];
  report.info(name, "laid");
  if (name == "skipped") return report;
  // A count of 0 leaves both file names empty and the cache buffer unset. The empty name is how a
  // record says that it has no file.
  int count = surface["grid"]["n"];
  std::string points = count ? name + "_sensors.pts" : "";
  std::string description = count ? name + "_sensors.json" : "";
  if (count) {
    // One newline per sensor, so n = 3 writes three bytes. The description holds just the count,
    // which makes the bytes of "a" (3) and "c" (5) differ; the cache test below depends on that.
    write_file(fs::path(ctx.tmp()) / points, std::string(static_cast<std::size_t>(count), '\n'));
    write_file(fs::path(ctx.tmp()) / description, Json{{"num", count}}.dump());
    report.cache_buf = {name + "-points", name + "-description"};
  }
  // The record holds bare file names, not paths. The area workers open the string they get as it
  // stands, so the step between has to hand them a name that opens.
  report.value = {{"sensor_file", points},
                  {"sensor_file_json", description},
                  {"surface_name", name},
                  {"num_of_sensors", count},
                  {"id", surface["id"]}};
  return report;
}

// Adds the area shares to the description file it is given.
Report add_areas(Ctx&, const Json& path) {
  // Reads, extends and rewrites the file in place, so "num" survives and only the new key is
  // added. A missing or empty file makes the parse throw.
  Json description = Json::parse(read_file(path.get<std::string>()));
  description["sensor_area"] = Json::array({0.5, 0.5});
  write_file(path.get<std::string>(), description.dump());
  Report report;
  report.value = true;
  return report;
}

// Other area shares, to tell a computed file from one the cache gave.
Report add_other_areas(Ctx&, const Json& path) {
  Json description = Json::parse(read_file(path.get<std::string>()));
  description["sensor_area"] = Json::array({9.0});
  write_file(path.get<std::string>(), description.dump());
  Report report;
  report.value = true;
  return report;
}

// Reports its failure through the error flag and does not throw. Tests that expect no pool pass it
// as the worker, because one call of it would make the step raise.
Report failing(Ctx&, const Json&) {
  Report report;
  report.info("Traceback: bad polygon");
  report.error = true;
  return report;
}

// The number of sensors goes in as the grid's "n", which lay_sensors reads back. The rings stay
// empty since no worker here looks at them.
Json surface(const std::string& name, int sensors, int id) {
  return {{"name", name}, {"id", id}, {"outer", Json::array()}, {"holes", Json::array()}, {"grid", {{"n", sensors}}}};
}

// The four surfaces cover each outcome of lay_sensors: files for "a" and "c", a record without
// files for "empty", no record for "skipped". The total is therefore 3 + 0 + 5 = 8, although
// "skipped" asks for 2 more.
class SensorGeneration : public ::testing::Test {
 protected:
  SensorGeneration() : ctx(Json{{"prefered_tmp", dir.str()}, {"pref", {{"num_threads", 2}}}}) {
    ctx.info_clear();
    utils::set_cache_index(ctx);
    ctx.set_surfaces(
        Json::array({surface("a", 3, 10), surface("skipped", 2, 11), surface("empty", 0, 12), surface("c", 5, 13)}));
  }

  // Works only after generate_sensors has replaced the list: the surfaces set up by the
  // constructor carry "name", their records "surface_name".
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Json& r : ctx.surfaces()) out.push_back(r["surface_name"]);
    return out;
  }

  // Must stay above ctx: members are initialised in declaration order, and the initialiser of ctx
  // reads dir.str().
  testing::TempDir dir;
  Ctx ctx;
};

TEST_F(SensorGeneration, SurfacesBecomeTheWorkersRecordsInSurfaceOrder) {
  generate_sensors(ctx, {"make_one_surface", lay_sensors});
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "empty", "c"}));
  // Index 2 is "c", the fourth surface laid out, because "skipped" left no gap in the list.
  EXPECT_EQ(ctx.surfaces()[2], (Json{{"sensor_file", "c_sensors.pts"},
                                     {"sensor_file_json", "c_sensors.json"},
                                     {"surface_name", "c"},
                                     {"num_of_sensors", 5},
                                     {"id", 13}}));
  EXPECT_EQ(ctx.at("total_sensors"), 8);
  EXPECT_TRUE(fs::exists(fs::path(ctx.tmp()) / "a_sensors.pts"));
  EXPECT_EQ(ctx.at("log_text").size(), 4u) << "one line per surface, merged by the pool";
  // The order is that of the surfaces, points before description, even with two workers. "skipped"
  // and "empty" add nothing.
  EXPECT_EQ(utils::loads(read_file(ctx.at("cache_idx").get<std::string>())),
            (std::vector<std::string>{"a-points", "a-description", "c-points", "c-description"}))
      << "the run's cache index lists the workers' entries, so that cleaning keeps them";
  EXPECT_TRUE(ctx.at("target_ok").is_null());
  EXPECT_TRUE(ctx.at("cache_buffer").is_null()) << "the cache entries are taken over once";
}

// An empty list is a valid run: the total is written as 0, whereas after a failed step the key is
// absent.
TEST_F(SensorGeneration, NoSurfaceGivesNoSensors) {
  ctx.set_surfaces(Json::array());
  generate_sensors(ctx, {"make_one_surface", lay_sensors});
  EXPECT_TRUE(ctx.surfaces().empty());
  EXPECT_EQ(ctx.at("total_sensors"), 0);
}

// The list and the total may be replaced only once the workers' reports are accepted, so after an
// error the caller still has the surfaces it put in.
TEST_F(SensorGeneration, FailingWorkerFailsTheStepAndKeepsTheSurfaceRecords) {
  Json before = ctx.surfaces();
  try {
    generate_sensors(ctx, {"make_one_surface", failing});
    ADD_FAILURE() << "nothing raised";
  } catch (const plugin::KarvoException& e) {
    // The message names the function from the worker pair, not the surface that failed; the trace
    // itself goes to the log.
    EXPECT_STREQ(e.what(), "Error in pool_function (make_one_surface), see log for trace.");
  }
  EXPECT_EQ(ctx.surfaces(), before);
  EXPECT_FALSE(ctx.contains("total_sensors"));
}

TEST_F(SensorGeneration, AreaSharesGoToEveryDescriptionFileOfTheRecords) {
  generate_sensors(ctx, {"make_one_surface", lay_sensors});
  Json records = ctx.surfaces();
  compute_sensors_ratio(ctx, {"make_one_sensor_ratio", add_areas});
  // The step changes the files alone. Records stay equal, and "empty", whose description name is
  // empty, is passed over without an error.
  EXPECT_EQ(ctx.surfaces(), records);
  for (const char* name : {"a", "c"}) {
    Json description = Json::parse(read_file(fs::path(ctx.tmp()) / (std::string(name) + "_sensors.json")));
    EXPECT_EQ(description["sensor_area"], Json::array({0.5, 0.5})) << name;
  }
}

// The area shares through the cache: a description file whose bytes were seen before gets the
// file the step made of them, without the pool; any other goes to the worker and is stored.
TEST_F(SensorGeneration, AreaSharesOfUnchangedFilesComeFromTheCache) {
  // The two workers write different shares, so the text of sensor_area tells where a file came
  // from: [0.5,0.5] is the first step's result out of the cache, [9.0] means that the worker ran
  // again.
  struct Case {
    const char* what;
    Json settings;
    bool changed_c;       // c's description differs from the first run's
    const char* areas_a;  // a's areas after the second step
    const char* areas_c;
    std::size_t new_entries;  // entries the second step adds to the run's index
  };
  // Forbidding look-ups does not stop storing, so that case still adds 2 entries; only the empty
  // tag turns both off and adds 0. With "c" changed, "a" is found and "c" computed, again 2
  // entries.
  const std::vector<Case> cases = {
      {"same files, look-ups allowed",
       {{"caching_sensors", "tag"}, {"caching_sensors_ok", true}},
       false,
       "[0.5,0.5]",
       "[0.5,0.5]",
       2},
      {"c changed", {{"caching_sensors", "tag"}, {"caching_sensors_ok", true}}, true, "[0.5,0.5]", "[9.0]", 2},
      {"look-ups forbidden", {{"caching_sensors", "tag"}, {"caching_sensors_ok", false}}, false, "[9.0]", "[9.0]", 2},
      {"another tag", {{"caching_sensors", "other"}, {"caching_sensors_ok", true}}, false, "[9.0]", "[9.0]", 2},
      {"cache off", {{"caching_sensors", ""}, {"caching_sensors_ok", false}}, false, "[9.0]", "[9.0]", 0},
  };
  for (const Case& c : cases) {
    // Each case has its own folder and context, so that what one case stores is not found by the
    // next.
    testing::TempDir top;
    Ctx run(Json{{"prefered_tmp", top.str()},
                 {"pref", {{"num_threads", 2}}},
                 {"caching_sensors", "tag"},
                 {"caching_sensors_ok", true}});
    run.info_clear();
    utils::set_cache_index(run);
    // Kept because generate_sensors overwrites the run's list with records, and the second round
    // needs the original surfaces again.
    const Json surfaces = ctx.surfaces();
    run.set_surfaces(surfaces);
    generate_sensors(run, {"make_one_surface", lay_sensors});
    const Json records = run.surfaces();
    compute_sensors_ratio(run, {"make_one_sensor_ratio", add_areas});
    const auto index = [&] { return utils::loads(read_file(run.at("cache_idx").get<std::string>())); };
    // Four entries come from lay_sensors, two each for "a" and "c", and two from the area step: 6.
    const std::size_t stored = index().size();
    EXPECT_EQ(stored, 6u) << c.what << ": the sensor entries and one area-share entry per file";

    // The sensor step again: the files as the sensors left them.
    run.set_surfaces(surfaces);
    // Without this the descriptions would still hold the first step's sensor_area, and their bytes
    // would no longer be those the cache has seen.
    generate_sensors(run, {"make_one_surface", lay_sensors});
    // Has to follow the sensor step, which would otherwise write the count 5 back over the 6.
    if (c.changed_c) write_file(fs::path(run.tmp()) / "c_sensors.json", Json{{"num", 6}}.dump());
    // Applied after the sensor step, so that the case's settings bear on the second area step
    // alone.
    for (const auto& [key, value] : c.settings.items()) run[key] = value;
    // Counted here so that whatever the repeated sensor step adds to the index stays out of the
    // difference.
    const std::size_t before = index().size();
    compute_sensors_ratio(run, {"make_one_sensor_ratio", add_other_areas});
    EXPECT_EQ(run.surfaces(), records) << c.what;
    EXPECT_EQ(Json::parse(read_file(fs::path(run.tmp()) / "a_sensors.json"))["sensor_area"].dump(), c.areas_a)
        << c.what;
    EXPECT_EQ(Json::parse(read_file(fs::path(run.tmp()) / "c_sensors.json"))["sensor_area"].dump(), c.areas_c)
        << c.what;
    EXPECT_EQ(index().size() - before, c.new_entries) << c.what << ": entries found or stored are recorded";
  }
}

TEST_F(SensorGeneration, AreaSharesFoundForEveryFileStartNoPool) {
  ctx["caching_sensors"] = "tag";
  ctx["caching_sensors_ok"] = true;
  const Json surfaces = ctx.surfaces();
  generate_sensors(ctx, {"make_one_surface", lay_sensors});
  compute_sensors_ratio(ctx, {"make_one_sensor_ratio", add_areas});
  ctx.set_surfaces(surfaces);
  generate_sensors(ctx, {"make_one_surface", lay_sensors});
  // A pool run leaves target_ok null, as the first test shows, so a marker that survives proves
  // that none ran. The failing worker is a second guard: it would raise.
  ctx["target_ok"] = "untouched";
  compute_sensors_ratio(ctx, {"make_one_sensor_ratio", failing});
  EXPECT_EQ(ctx.at("target_ok"), "untouched") << "no pool ran";
  EXPECT_EQ(Json::parse(read_file(fs::path(ctx.tmp()) / "c_sensors.json"))["sensor_area"], Json::array({0.5, 0.5}));
}

TEST_F(SensorGeneration, RecordsWithoutDescriptionFilesStartNoPool) {
  // A hand-made record whose description name is empty leaves nothing to compute. The fixture
  // never sets target_ok, so the key must still be absent.
  ctx.set_surfaces(Json::array({{{"surface_name", "empty"}, {"sensor_file_json", ""}, {"num_of_sensors", 0}}}));
  compute_sensors_ratio(ctx, {"make_one_sensor_ratio", failing});
  EXPECT_FALSE(ctx.contains("target_ok"));
}

TEST_F(SensorGeneration, FrameRunsTheCalculationOnTheSensorRecords) {
  ctx["long_name"] = "Sun exposure";
  ctx["values_to_calculate"] = "SE";
  ctx["status_file"] = (dir / "status.json").string();
  utils::Status(ctx.at("status_file").get<std::string>()).start();
  Json seen;
  // The calculation copies the list it sees. Equality with the final list shows that it ran after
  // both steps and that nothing changed the records later.
  dizuruvi_davudurare::calcul_frame(ctx, [&](Ctx& c) { seen = c.surfaces(); },
                                    {[](Ctx& c) {
                                       generate_sensors(c, {"make_one_surface", lay_sensors});
                                     },
                                     [](Ctx& c) {
                                       compute_sensors_ratio(c, {"make_one_sensor_ratio", add_areas});
                                     }});
  EXPECT_EQ(seen, ctx.surfaces());
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "empty", "c"}));
  // The hint in the status file is the total number of sensors, 3 + 0 + 5.
  EXPECT_EQ(Json::parse(read_file(dir / "status.json"))["hint"], 8);
  Json description = Json::parse(read_file(fs::path(ctx.tmp()) / "c_sensors.json"));
  EXPECT_TRUE(description.contains("sensor_area"));
  // Four and not six: this run sets no caching tag, so the area step stores nothing and the sensor
  // entries stand alone.
  EXPECT_EQ(utils::loads(read_file(ctx.at("cache_idx").get<std::string>())).size(), 4u);
  std::vector<std::string> log = ctx.at("log_text");
  ASSERT_EQ(log.size(), 7u) << "Start, four surface lines, Calculate, End";
  for (std::size_t i = 1; i <= 4; ++i)
    EXPECT_NE(log[i].find(" - GS p "), std::string::npos) << "the surfaces' lines under the prefix: " << log[i];
  // Looks through the whole log, so the test does not depend on which of the four places the line
  // of "a" takes.
  EXPECT_NE(
      std::find_if(log.begin(), log.end(), [](const std::string& line) { return line.ends_with("GS p 0 - a laid"); }),
      log.end());
  // Cuts the line after its first " - ", so that the part before it is not compared.
  EXPECT_EQ(log[5].substr(log[5].find(" - ") + 3), "Calculate Sun exposure");
}

TEST(SensorWorker, FollowsTheRunsKind) {
  struct Case {
    Json kind;
    std::string worker;
  };
  // Only "ILL" selects another worker; a null kind falls back to the general one.
  const std::vector<Case> cases = {{"ILL", "make_one_surface_ill"},
                                   {"DF", "make_one_surface"},
                                   {"SE", "make_one_surface"},
                                   {nullptr, "make_one_surface"}};
  for (const Case& c : cases) {
    Ctx ctx(Json{{"prefered_tmp", testing::TempDir().str()}, {"values_to_calculate", c.kind}});
    EXPECT_EQ(sensor_worker(ctx).name, c.worker) << c.kind;
  }
  EXPECT_EQ(sensor_ratio_worker().name, "make_one_sensor_ratio");
}

}  // namespace
}  // namespace karvo::gensensors
