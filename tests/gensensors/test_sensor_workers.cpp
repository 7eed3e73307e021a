// The sensor workers: sensor files with and without the sensor cache, cache hits, surfaces
// that drop out with a warning, tasks that fail, and a frame run over the real workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "karvo/dizuruvi_davudurare/framework.hpp"
#include "karvo/gensensors/sensor_workers.hpp"
#include "karvo/gensensors/sensorcache.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/status.hpp"
#include "sensor_fixture.hpp"
#include "support/ctx.hpp"
#include "surface_fixture.hpp"

namespace karvo::gensensors {
namespace {

namespace fs = std::filesystem;
using karvo::testing::read_file;
using testing::cache_off;
using testing::cache_on;
using testing::floor_rect;
using testing::folder_names;
using testing::in_tmp;
using testing::record;
using testing::regular_def;
using testing::TestRun;
using utils::Report;

// The whole line for a surface named "face", the name that the fixture's records carry here. The
// tests compare it for equality, so a change of wording or prefix shows up in each of them; cases
// with another name or none spell out their own line.
const char* const SKIPPED = "face: Warning: problem with sensors generation, surface will be skipped";

// 2 by 1 gives the "surface area: 2.0" that the log checks expect. Each call builds a new record,
// so a test may erase or overwrite members without touching another test's surface.
Json wall() { return record(floor_rect(2, 1), regular_def(0.1, 0.5)); }

// `base` is taken by value, so the caller's settings stay as they were. The merge is one level
// deep: an `extra` with "pref" replaces the whole "pref" object and does not add to it.
Json with(Json base, const Json& extra) {
  for (const auto& [key, value] : extra.items()) base[key] = value;
  return base;
}

// The entry names of the surface's two keys, from a look-up that may not look.
std::vector<std::string> entry_names(const Json& settings, const Json& surface, bool raster = false) {
  // With look-ups forbidden the keys always come back. A look-up that hits returns no keys, and
  // reading them at the end would then be undefined. The probe has a folder of its own, so it
  // leaves the files of the run under test alone.
  TestRun probe(with(settings, {{"caching_sensors_ok", false}}));
  Report report;
  // `raster` must match the worker under test: the two look-ups build different keys for the same
  // surface, and the names would not agree.
  const SensorCacheLookup found = raster ? check_cached_sensors_file_ill(report, probe.ctx(), surface)
                                         : check_cached_sensors_file(report, probe.ctx(), surface);
  // An entry is named by the hash of its key. The order, points and then description, is the one
  // in which the workers list what they stored.
  return {utils::shasum(found.keys->points), utils::shasum(found.keys->description)};
}

fs::path entry_path(const utils::Ctx& ctx, const std::string& name) { return utils::cache_path(ctx, name); }

TEST(SensorWorker, CacheOffGivesTheRecordAndTheSurfacesLines) {
  TestRun run(cache_off());
  const Report report = make_one_surface(run.ctx(), wall());
  // Fatal, because the lines below index into the record.
  ASSERT_FALSE(report.error);
  ASSERT_TRUE(report.value.is_object());
  // The mesh decides the exact count, so the test reads it from the record and then requires the
  // record and the log line to agree on it.
  const std::int64_t sensors = report.value["num_of_sensors"];
  EXPECT_GT(sensors, 3);
  EXPECT_EQ(report.value, testing::grid_record("face", sensors));
  EXPECT_EQ(report.infos, (std::vector<std::string>{"face: surface area: 2.0",
                                                    "face: number of sensors generated: " + std::to_string(sensors)}));
  EXPECT_GT(report.stamp, 0.0);
  EXPECT_TRUE(report.cache_buf.empty());
  EXPECT_FALSE(report.cache);
  EXPECT_TRUE(run.log().empty()) << "the copy's log is handed over and emptied";
  EXPECT_EQ(folder_names(run.ctx().tmp()), (std::vector<std::string>{"face_sensors.json", "face_sensors.pts"}));
}

// The run itself has look-ups forbidden by the `false`, yet it still stores: that setting governs
// reading only. The expected names come from settings without it, which shows that it has no part
// in the keys.
TEST(SensorWorker, StoresBothFilesUnderTheLookupsKeys) {
  TestRun run(cache_on("tag", false));
  const Report report = make_one_surface(run.ctx(), wall());
  const std::vector<std::string> names = entry_names(cache_on("tag"), wall());
  EXPECT_EQ(report.cache_buf, names) << "point entry, then description entry";
  // Index 0 is the point file and index 1 the description. Swapped entries would still pass the
  // name check above if both lists were swapped, but not this comparison of contents.
  EXPECT_EQ(read_file(entry_path(run.ctx(), names[0])), read_file(in_tmp(run.ctx(), "face_sensors.pts")));
  EXPECT_EQ(read_file(entry_path(run.ctx(), names[1])), read_file(in_tmp(run.ctx(), "face_sensors.json")));
}

TEST(SensorWorker, CacheHitRebuildsTheRecordWithoutMeshing) {
  TestRun run(cache_on());
  const Report first = make_one_surface(run.ctx(), wall());
  const std::string points = read_file(in_tmp(run.ctx(), "face_sensors.pts"));
  // Empties the folder, so that files present after the second call can only have been written by
  // that call. The names are collected before the first removal.
  for (const auto& name : folder_names(run.ctx().tmp())) fs::remove(in_tmp(run.ctx(), name));

  const Report hit = make_one_surface(run.ctx(), wall());
  EXPECT_EQ(hit.value, first.value);
  EXPECT_EQ(hit.cache_buf, first.cache_buf) << "the two entries found";
  // The area and count lines of a generated surface are missing, which is the sign that the
  // surface was not meshed again.
  EXPECT_EQ(hit.infos, std::vector<std::string>{"face: sensors file found in cache"});
  EXPECT_FALSE(hit.error);
  EXPECT_FALSE(hit.cache);
  EXPECT_TRUE(run.log().empty());
  EXPECT_EQ(read_file(in_tmp(run.ctx(), "face_sensors.pts")), points);
}

TEST(SensorWorker, OneEntryFoundIsListedBeforeTheStoredPair) {
  TestRun run(cache_on());
  make_one_surface(run.ctx(), wall());
  const std::vector<std::string> names = entry_names(cache_on(), wall());
  // Only the point entry goes. One entry without the other is no hit, so the worker has to
  // generate the surface again.
  fs::remove(entry_path(run.ctx(), names[0]));
  const Report again = make_one_surface(run.ctx(), wall());
  // The look-up lists the description entry it found, then the store lists points and description.
  // The description's name therefore appears twice, and users of `cache_buf` must accept
  // duplicates.
  EXPECT_EQ(again.cache_buf, (std::vector<std::string>{names[1], names[0], names[1]}));
  EXPECT_TRUE(fs::exists(entry_path(run.ctx(), names[0])));
}

TEST(SensorWorker, SurfaceWithoutSensorsStoresNothing) {
  TestRun run(cache_on());
  // The hole takes 6.76 out of 9, so 2.24 of the area remains, but the grid places no sensor on
  // it. That is a valid result: the record comes back with a count of 0 and no error, and only the
  // store is left out.
  const Report report =
      make_one_surface(run.ctx(), record(floor_rect(3, 3), regular_def(0, 5.0), {floor_rect(2.6, 2.6, 0.2, 0.2)}));
  EXPECT_EQ(report.value, testing::grid_record("face", 0, 1, false));
  EXPECT_TRUE(report.cache_buf.empty());
  EXPECT_EQ(report.infos.back(), "face: number of sensors generated: 0");
  EXPECT_FALSE(report.error);
}

TEST(SensorWorker, FailingSurfacesDropOutWithTheWarning) {
  Json two_corners = wall();
  // A ring of two corners spans no plane, so the failure comes from the geometry and not from a
  // missing member.
  two_corners["outer"] = Json::array({{0, 0, 0}, {1000000, 0, 0}});
  Json nameless = wall();
  nameless.erase("name");
  Json escaping = wall();
  escaping["name"] = "../face";
  const Json ill = {{"values_to_calculate", "ILL"}};
  // `settings` makes the run, and `raster` picks the worker that receives `surface`. `warning` has
  // to match in full, `trace` only at its beginning.
  struct Case {
    const char* what;
    Json settings;
    Json surface;
    bool raster;
    std::string warning;
    std::string trace;  // the start of the first trace line
  };
  // An empty `trace` matches any line, so the first case checks only that some trace line follows
  // the warning. The nameless surface needs the cache off here: with it on, the look-up asks for
  // the name first and the whole task fails instead.
  const Case cases[] = {
      {"a ring the plane box refuses", cache_off(), two_corners, false, SKIPPED, ""},
      {"no name, cache off", cache_off(), nameless, false,
       "None: Warning: problem with sensors generation, surface will be skipped", "KeyError: name"},
      {"a name leading out of the folder", cache_on(), escaping, false,
       "../face: Warning: problem with sensors generation, surface will be skipped", "ValueError: the surface name"},
      {"raster of a surface too small", with(cache_on(), ill), record(floor_rect(0.05, 0.05), nullptr), true, SKIPPED,
       "IndexError: "},
      {"raster of a long thin surface", with(cache_off(), ill), record(floor_rect(10, 0.005), nullptr), true, SKIPPED,
       "ValueError: Warning: surface face: its bounding rectangle of 10.0 m by 0.005 m gives no raster pixel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun run(c.settings);
    const Report report =
        c.raster ? make_one_surface_ill(run.ctx(), c.surface) : make_one_surface(run.ctx(), c.surface);
    EXPECT_FALSE(report.error) << "the surface drops out, the step goes on";
    EXPECT_TRUE(report.value.is_null());
    // Fatal, since the next lines read the first two entries.
    ASSERT_GE(report.infos.size(), 2u) << "the warning, then the trace";
    EXPECT_EQ(report.infos[0], c.warning);
    EXPECT_TRUE(report.infos[1].starts_with(c.trace)) << report.infos[1];
    EXPECT_TRUE(report.cache_buf.empty());
    EXPECT_TRUE(folder_names(run.ctx().tmp()).empty());
    // "../face" with the suffix "_sensors.pts" would end up in the parent of the temporary folder,
    // which the check of the folder itself cannot see.
    EXPECT_FALSE(fs::exists(fs::path(run.ctx().tmp()).parent_path() / "face_sensors.pts"));
  }
}

TEST(SensorWorker, FailedStoreDropsTheSurfaceItsWarningAnnounces) {
  TestRun run(cache_on());
  // A plain file in this place lets the look-up pass as a miss, while the store has no folder to
  // write to. The failure thus comes after the sensors have been generated.
  karvo::testing::write_file(fs::path(run.ctx().top_tmp()) / "cache", "a file where the cache folder belongs");
  const Report report = make_one_surface(run.ctx(), wall());
  EXPECT_FALSE(report.error);
  EXPECT_TRUE(report.value.is_null());
  ASSERT_GE(report.infos.size(), 3u);
  // Area and count are already logged at positions 0 and 1, so the warning is third. Surfaces that
  // fail earlier have it at position 0.
  EXPECT_EQ(report.infos[2], SKIPPED) << "after the surface's own lines";
}

TEST(SensorWorker, FailedLookupFailsTheTaskAndTheStep) {
  // The same surface only drops out when the cache is off. With the cache on, the look-up needs
  // the name for its keys, and an error there is reported as the task's own.
  Json nameless = wall();
  nameless.erase("name");
  TestRun run(cache_on());
  const Report report = make_one_surface(run.ctx(), nameless);
  EXPECT_TRUE(report.error);
  EXPECT_EQ(report.infos, std::vector<std::string>{"KeyError: name"}) << "no skip warning";

  TestRun parent(with(cache_on(), {{"pref", {{"num_threads", 1}}}}));
  // The first setting lacks only "caching_sensors_ok", the second lacks both. The text searched
  // for below is the beginning of either key's error, so one check serves both passes.
  for (const Json& settings : {Json{{"caching_sensors", "tag"}}, Json::object()}) {
    // A fresh copy for each pass, with both settings erased before `with` puts back what the pass
    // calls for; otherwise the parent's values would hide the gap.
    Json ctx_data = parent.ctx().data();
    ctx_data.erase("caching_sensors");
    ctx_data.erase("caching_sensors_ok");
    utils::Ctx ctx = utils::Ctx::restore(with(ctx_data, settings));
    ctx.info_clear();
    // The pool turns the failed report into an exception that names only the task. The cause, the
    // missing key, is found in the log alone.
    const std::string message = karvo::testing::error_of<plugin::KarvoException>([&] {
      utils::pool_function(ctx, {"make_one_surface", make_one_surface}, Json::array({wall()}));
    });
    EXPECT_EQ(message, "Error in pool_function (make_one_surface), see log for trace.");
    EXPECT_NE(ctx.at("log_text").back().get<std::string>().find("KeyError: caching_sensors"), std::string::npos);
  }
}

TEST(SensorWorker, RasterStoresItsArchiveAndLogsTheKeys) {
  const Json ill = {{"values_to_calculate", "ILL"}, {"pref", {{"max_texture_length", 1024}}}};
  const Json surface = record(floor_rect(2, 1), nullptr);
  TestRun run(with(cache_on(3), ill));
  const Report report = make_one_surface_ill(run.ctx(), surface);
  ASSERT_TRUE(report.value.is_object()) << (report.infos.empty() ? "" : report.infos.back());
  // 256 by 128 keeps the 2 to 1 shape of the surface, and the count is their product, 32768
  // pixels.
  EXPECT_EQ(report.value["resolution"], Json::array({256, 128}));
  EXPECT_EQ(report.value["num_of_sensors"], 256 * 128);
  ASSERT_EQ(report.infos.size(), 4u);
  EXPECT_EQ(report.infos[0], "face: surface area: 2.0");
  // The tag 3 appears as a number, and the grid as null because the record was made without a
  // definition.
  EXPECT_TRUE(report.infos[1].starts_with("(['rad_layer_sensor_ill_face', 3, '{\"grid\": null, "));
  EXPECT_EQ(report.infos[2], "face_continual.pts");
  EXPECT_EQ(report.infos[3], "face_continual.json");
  EXPECT_EQ(folder_names(run.ctx().tmp()),
            (std::vector<std::string>{"face_continual.json", "face_continual.pts", "face_continual.pts.zip"}));
  // The last argument asks for the raster keys; the grid keys of the same surface would give other
  // names.
  EXPECT_EQ(report.cache_buf, entry_names(with(cache_on(3), ill), surface, true));

  // The same surface with the cache off: neither an archive nor lines about keys and files, since
  // those belong to the store.
  TestRun plain(with(cache_off(), ill));
  const Report off = make_one_surface_ill(plain.ctx(), surface);
  EXPECT_EQ(off.infos, std::vector<std::string>{"face: surface area: 2.0"});
  EXPECT_EQ(folder_names(plain.ctx().tmp()), (std::vector<std::string>{"face_continual.json", "face_continual.pts"}));

  for (const auto& name : folder_names(run.ctx().tmp())) fs::remove(in_tmp(run.ctx(), name));
  const Report hit = make_one_surface_ill(run.ctx(), surface);
  EXPECT_EQ(hit.value, report.value);
  EXPECT_EQ(hit.infos, std::vector<std::string>{"face: sensors file found in cache"});
  // The file unpacked from the cache is compared with one computed by a separate run, so packing
  // and unpacking must not change a byte.
  EXPECT_EQ(read_file(in_tmp(run.ctx(), "face_continual.pts")), read_file(in_tmp(plain.ctx(), "face_continual.pts")));
}

// A frame run over three surfaces, twice: the second finds every sensor file in the cache.

TEST(SensorWorkerFrame, SecondRunTakesTheSensorFilesFromTheCache) {
  karvo::testing::TempDir dir;
  Json surfaces = Json::array();
  // Widths 2, 3 and 4 with their own names and ids, so the surfaces share no cache entry and the
  // expected numbers are multiples of three.
  for (int k = 0; k < 3; ++k) {
    Json s = record(floor_rect(2 + k, 1), regular_def(0.1, 0.5));
    s["name"] = "wall " + std::to_string(k);
    s["id"] = k;
    surfaces.push_back(s);
  }
  // Both runs use the same "prefered_tmp", which is how the second one meets the first one's
  // entries. Only "running_id" differs; a change to the tag between the runs would turn the hits
  // into misses.
  auto frame_run = [&](int running_id, std::vector<std::string>& log) {
    utils::Ctx ctx(Json{{"prefered_tmp", (dir / "top").string()},
                        {"work_dir", (dir / "work").string()},
                        {"long_name", "Daylight factor"},
                        {"values_to_calculate", "DF"},
                        {"status_file", (dir / "status.json").string()},
                        {"pref", {{"num_threads", 2}}},
                        {"caching_sensors", "v1"},
                        {"caching_sensors_ok", true},
                        {"running_id", running_id}});
    ctx.info_clear();
    ctx.set_surfaces(surfaces);
    // Comes before the frame, because the workers' entries are recorded in the index that is read
    // back through "cache_idx".
    utils::set_cache_index(ctx);
    utils::Status(ctx.at("status_file").get<std::string>()).start();
    Json seen;
    // The callback copies the surfaces as the frame sees them, by then the sensor records and no
    // longer the input surfaces.
    dizuruvi_davudurare::calcul_frame(ctx, [&](utils::Ctx& c) { seen = c.surfaces(); });
    log = ctx.at("log_text").get<std::vector<std::string>>();
    return std::make_pair(ctx, seen);
  };
  // Put back after each run, so that the second run starts where the first did and the test does
  // not end inside the temporary folder.
  const fs::path cwd = fs::current_path();
  std::vector<std::string> first_log, second_log;
  auto [first, first_seen] = frame_run(1, first_log);
  fs::current_path(cwd);
  ASSERT_EQ(first_seen.size(), 3u);
  for (const Json& r : first_seen) {
    const std::string name = r["surface_name"];
    EXPECT_TRUE(fs::exists(in_tmp(first, name + "_sensors.pts")));
    const Json d = testing::file_json(in_tmp(first, name + "_sensors.json"));
    EXPECT_EQ(d["sensor_area"].size(), r["num_of_sensors"].get<std::size_t>()) << "area shares added";
  }
  std::vector<std::string> index = utils::loads(read_file(first.at("cache_idx").get<std::string>()));
  // Sorted, so that comparing the two runs does not depend on the order in which two threads
  // recorded their entries.
  std::sort(index.begin(), index.end());
  EXPECT_EQ(index.size(), 9u) << "per surface the two sensor files and the area shares in the run's index";
  // Keeps the descriptions with the area shares already added, as the reference for the second
  // run.
  std::vector<std::string> first_descriptions;
  for (const Json& r : first_seen)
    first_descriptions.push_back(read_file(in_tmp(first, r["sensor_file_json"].get<std::string>())));

  auto [second, second_seen] = frame_run(2, second_log);
  fs::current_path(cwd);
  EXPECT_EQ(second_seen, first_seen);
  int found = 0;
  // Each matching line adds 1, so 3 means one hit for each surface.
  for (const std::string& line : second_log) found += line.ends_with(": sensors file found in cache");
  EXPECT_EQ(found, 3);
  std::vector<std::string> second_index = utils::loads(read_file(second.at("cache_idx").get<std::string>()));
  std::sort(second_index.begin(), second_index.end());
  EXPECT_EQ(second_index, index) << "the entries found are recorded too, so that cleaning keeps them";
  for (std::size_t k = 0; k < second_seen.size(); ++k)
    EXPECT_EQ(read_file(in_tmp(second, second_seen[k]["sensor_file_json"].get<std::string>())), first_descriptions[k])
        << "the area shares taken from the cache are the computed ones, byte for byte";
}

}  // namespace
}  // namespace karvo::gensensors
