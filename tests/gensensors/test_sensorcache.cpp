// The sensor cache look-up: its keys, a hit that restores both files and rebuilds the sensor
// record, the misses, and cached file names that would leave the temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "karvo/core/errors.hpp"
#include "karvo/gensensors/sensorcache.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/misckit.hpp"
#include "sensor_fixture.hpp"
#include "support/ctx.hpp"
#include "surface_fixture.hpp"

namespace karvo::gensensors {
namespace {

namespace fs = std::filesystem;
using karvo::testing::read_file;
using karvo::testing::write_file;
using testing::cache_on;
using testing::folder_names;
using testing::in_tmp;
using testing::TestRun;
using utils::Report;

// The record text of the grid form for `facade()`, as the original wrote it.
const char* const FACADE_GRID_TEXT =
    "{\"grid\": [1, 0.1, 0.5, null, \"\", null, null], \"holes\": [], \"id\": 7, \"name\": \"Fa\\u00e7ade\", "
    "\"outer\": [[0, 0, 0], [2000000, 0, 0], [2000000, 1000000, 0], [0, 1000000, 0]]}";

// The "ç" tests both spellings in a key: raw in the label, escaped in the record text. The id 7
// and the name differ from those in `description()`, so a rebuilt record shows which of the two it
// was taken from.
Json facade() {
  return {{"name", "Façade"},
          {"id", 7},
          {"grid", {{"name", "grid"}, {"type", 1}, {"edge", 0.1}, {"gap", 0.5}}},
          {"outer", {{0, 0, 0}, {2000000, 0, 0}, {2000000, 1000000, 0}, {0, 1000000, 0}}},
          {"holes", Json::array()}};
}

// A run with the sensor cache on under `tag`, and the keys that its look-up gives.
struct CacheRun {
  // Starts with look-ups forbidden, because only then are keys certain to come back; a hit returns
  // none. They are switched on afterwards, so that the tests' own look-ups read the cache.
  explicit CacheRun(const Json& tag = "tag", bool raster = false) : run(cache_on(tag, false)), raster(raster) {
    Report report;
    keys = *lookup(report).keys;
    run.ctx()["caching_sensors_ok"] = true;
  }

  // `keys` belongs to the default record. Entries stored under it are found only by a look-up for
  // that same record, with the tag and kind of the constructor.
  SensorCacheLookup lookup(Report& report, const Json& record = facade()) {
    return raster ? check_cached_sensors_file_ill(report, run.ctx(), record)
                  : check_cached_sensors_file(report, run.ctx(), record);
  }

  // Stores `content`, or the file `source`, as the entry of `key`.
  std::string store(const Json& key, const std::string& content) {
    // One scratch file serves every call. Its name has no bearing on the entry, which is named
    // after the key.
    const fs::path source = dir / "entry";
    write_file(source, content);
    return store_file(key, source);
  }
  // Returns the entry's name, which the tests compare with the names that a look-up puts into
  // `cache_buf`. Raster tests call it directly to store an archive as it is.
  std::string store_file(const Json& key, const fs::path& source) {
    utils::CacheBuffer recorded;  // the run's index is not in the test
    return utils::store_cache(run.ctx(), key, source.string(), &recorded);
  }

  // Kept apart from the run's temporary folder, so that a listing of that folder shows only what
  // the look-up wrote.
  karvo::testing::TempDir dir;
  TestRun run;
  bool raster;
  SensorCacheKeys keys;
};

// Name, id and file names all differ from `facade()`, and the three points give a sensor count of
// 3. The file names are Json rather than strings, so that a test can also pass a number.
Json description(const Json& sensor_file = "other_sensors.pts", const Json& file = "other_sensors.json") {
  return {{"sensor_file", sensor_file},
          {"file", file},
          {"name", "Other"},
          {"sensors_2d", {{1, 2}, {3, 4}, {5, 6}}},
          {"id", 9},
          {"area", 2.0}};
}

// Keys

// Each preference that the sensor code reads, and the border band of a BREEAM run, changes the
// tag; so does a value of another kind.
TEST(SensorCacheKeys, SettingsTagFollowsEverySettingThatShapesTheSensors) {
  // Thread count is no sensor setting, so this context has to give the same tag as an empty one.
  const Json plain = {{"pref", {{"num_threads", 2}}}};
  const std::string base = sensor_settings_tag(plain);
  EXPECT_EQ(sensor_settings_tag(Json::object()), base);
  EXPECT_EQ(sensor_settings_tag({{"pref", {{"num_threads", 8}, {"caching_nb", 3}}}}), base) << "no sensor setting";
  // Collects every tag seen so far, starting with the base, so each new one is compared with all
  // the earlier ones and not only with its neighbour.
  std::set<std::string> tags = {base};
  for (const char* key :
       {"one_area", "small_area", "sensors_plane_offset", "sensors_adaptive_plane_offset", "try_center_sensor_grid",
        "max_texture_length", "en12464_non_square_border", "grid_step_ratio1", "grid_step_ratio2"}) {
    // 2 and 2.0 are equal as numbers but must give different tags, as must false. With nine
    // settings and three values that makes 27 tags besides the base.
    for (const Json& value : {Json(2), Json(2.0), Json(false)}) {
      // A copy for each value, so that just one setting is present at a time.
      Json context = plain;
      context["pref"][key] = value;
      EXPECT_TRUE(tags.insert(sensor_settings_tag(context)).second) << key << " " << value.dump();
    }
  }
  // The distance counts only in a BREEAM run: 0.5 is appended as it stands, a calculation with
  // parameters but no distance counts as 0.0, and an empty calculation adds nothing, like a run
  // with the flag off.
  const Json band = {{"breeam", true}, {"calculation", {{"exclude_distance", 0.5}}}};
  EXPECT_EQ(sensor_settings_tag(band), base + " breeam exclude_distance 0.5");
  EXPECT_EQ(sensor_settings_tag({{"breeam", true}, {"calculation", {{"parameters", "-ab 1"}}}}),
            base + " breeam exclude_distance 0.0");
  EXPECT_EQ(sensor_settings_tag({{"breeam", false}, {"calculation", {{"exclude_distance", 0.5}}}}), base);
  EXPECT_EQ(sensor_settings_tag({{"breeam", true}, {"calculation", Json::object()}}), base);
}

TEST(SensorCacheKeys, GridKeysCarryTheDefinitionsIdentifiers) {
  struct Case {
    Json tag;
    const char* points_entry;
    const char* description_entry;
  };
  // The hashes are fixed on purpose. Any change in how a key is written, even a space or the form
  // of a number, gives other entry names, and entries stored before would no longer be found. The
  // tags are a string and a number, as both kinds go into the key unchanged.
  const Case cases[] = {
      {"tag", "06734b8866764f05321ddbf3c7395ba191bbf13f63a73da83b9fb1ca016ff771",
       "1c540e2fa0afbc0fa230684564f010b971bed530d401d0b6f35a16f5ef86cc62"},
      {3, "c9e4211750f1afc93cdf9fe9f47df0425adf04b4180b24e212b87eb5192a1a2e",
       "c938706255c26a1962dde5d3b26e4430f558be2a98d588d9276dac780c6c7db6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag.dump());
    TestRun run(cache_on(c.tag, false));
    Report report;
    const SensorCacheLookup found = check_cached_sensors_file(report, run.ctx(), facade());
    EXPECT_FALSE(found.found);
    ASSERT_TRUE(found.keys.has_value());
    // A key is a label with the surface name, the tag and the record text. In that text the grid
    // definition has become a list without its name, and the members are sorted. The two keys
    // differ only in the "json_" of the label.
    EXPECT_EQ(found.keys->points, Json::array({"rad_layer_sensor_Façade", c.tag, FACADE_GRID_TEXT}));
    EXPECT_EQ(found.keys->description, Json::array({"json_rad_layer_sensor_Façade", c.tag, FACADE_GRID_TEXT}));
    EXPECT_EQ(utils::shasum(found.keys->points), c.points_entry);
    EXPECT_EQ(utils::shasum(found.keys->description), c.description_entry);
    EXPECT_TRUE(report.cache_buf.empty()) << "look-ups forbidden";
    EXPECT_TRUE(report.value.is_null());
    EXPECT_TRUE(folder_names(run.ctx().tmp()).empty());
  }
}

TEST(SensorCacheKeys, RasterKeysTakeTheRecordAsItIsAndShowInOneLine) {
  TestRun run(cache_on(3, false));
  Report report;
  // Unlike the grid form, the raster form leaves the definition as a dictionary, with its name,
  // and only sorts the members. Its labels carry "ill", so both kinds of entry can exist for one
  // surface.
  const SensorCacheLookup found = check_cached_sensors_file_ill(report, run.ctx(), facade());
  ASSERT_TRUE(found.keys.has_value());
  EXPECT_EQ(utils::shasum(found.keys->points), "43e669b827cfbb7e9ecb7cd6764cf0dd782d9cfd390249846fb53165d8e9a2d9");
  EXPECT_EQ(utils::shasum(found.keys->description), "f0701626150717eaad38b00f85eea0b169a386a306083a8c6b069998e2a10ef9");
  const std::string text =
      "{\"grid\": {\"edge\": 0.1, \"gap\": 0.5, \"name\": \"grid\", \"type\": 1}, \"holes\": [], \"id\": 7, "
      "\"name\": \"Fa\\\\u00e7ade\", \"outer\": [[0, 0, 0], [2000000, 0, 0], [2000000, 1000000, 0], [0, 1000000, "
      "0]]}";
  // The line shows the keys as a tuple of two lists. The backslash of the escaped "ç" is doubled
  // within the quoted record text, while the label shows the letter itself.
  EXPECT_EQ(display_keys(*found.keys), "(['rad_layer_sensor_ill_Façade', 3, '" + text +
                                           "'], ['json_rad_layer_sensor_ill_Façade', 3, '" + text + "'])");
}

TEST(SensorCacheKeys, WhatChangesTheKey) {
  auto with_grid = [](const Json& grid) {
    Json r = facade();
    r["grid"] = grid;
    return r;
  };
  // The same members as `facade()`, put in by another order both in the record and inside the
  // grid, since sorting the outer level alone would not be enough.
  Json reordered = Json::object();
  for (const char* key : {"holes", "outer", "grid", "id", "name"}) reordered[key] = facade()[key];
  reordered["grid"] = {{"gap", 0.5}, {"type", 1}, {"edge", 0.1}, {"name", "grid"}};
  struct Case {
    const char* what;
    Json a, b;
    bool raster;
    bool same;
  };
  // Keys compare text, not geometry: edge 1 and edge 1.0 describe the same grid but get separate
  // entries. For a regular grid the name is dropped from the key; for a norm grid it stays, since
  // there the name tells the definitions apart.
  const Case cases[] = {
      {"member order at any depth", facade(), reordered, false, true},
      {"member order, raster", facade(), reordered, true, true},
      {"edge 1 or 1.0", with_grid({{"name", "g"}, {"type", 1}, {"edge", 1}, {"gap", 0.5}}),
       with_grid({{"name", "g"}, {"type", 1}, {"edge", 1.0}, {"gap", 0.5}}), false, false},
      {"regular grids differing in name only", with_grid({{"name", "a"}, {"type", 1}, {"edge", 0.1}, {"gap", 0.5}}),
       with_grid({{"name", "b"}, {"type", 1}, {"edge", 0.1}, {"gap", 0.5}}), false, true},
      {"norm grids differing in name", with_grid({{"name", "EN 12464-1"}, {"type", 3}}),
       with_grid({{"name", "EN 12464-2"}, {"type", 3}}), false, false},
      {"raster keys see the grid's name", with_grid({{"name", "a"}, {"type", 1}, {"edge", 0.1}, {"gap", 0.5}}),
       with_grid({{"name", "b"}, {"type", 1}, {"edge", 0.1}, {"gap", 0.5}}), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun run(cache_on("tag", false));
    Report report;
    // Returns the keys by value. The look-up result is a temporary, so a reference into it would
    // dangle once the lambda returns.
    auto keys_of = [&](const Json& record) {
      return *(c.raster ? check_cached_sensors_file_ill(report, run.ctx(), record)
                        : check_cached_sensors_file(report, run.ctx(), record))
                  .keys;
    };
    EXPECT_EQ(keys_of(c.a).points == keys_of(c.b).points, c.same);
  }
}

// Settings and misses

TEST(SensorCacheLookup, CacheOffAnswersAtOnce) {
  // Each of these values counts as off. The record has neither name nor grid and the settings lack
  // "caching_sensors_ok", so the test also shows that the look-up answers before it reads any of
  // them.
  for (const Json& tag : {Json(nullptr), Json(false), Json(0), Json(""), Json::array(), Json::object()}) {
    SCOPED_TRACE(tag.dump());
    TestRun run(Json{{"caching_sensors", tag}});
    Report report;
    const SensorCacheLookup found = check_cached_sensors_file(report, run.ctx(), Json{{"id", 1}});
    EXPECT_FALSE(found.found);
    EXPECT_FALSE(found.keys.has_value());
    EXPECT_TRUE(report.cache_buf.empty());
    EXPECT_TRUE(report.infos.empty());
  }
}

TEST(SensorCacheLookup, MissingSettingsAndRecordMembers) {
  Json no_grid = facade();
  no_grid.erase("grid");
  Json no_name = facade();
  no_name.erase("name");
  struct Case {
    const char* what;
    Json settings;
    Json record;
  };
  // A missing setting is an error and not another way of saying off: null switches the cache off,
  // while an absent "caching_sensors" throws. The same holds for "caching_sensors_ok" as soon as
  // there is a tag.
  const Case cases[] = {{"no caching_sensors", Json::object(), facade()},
                        {"tag on, no caching_sensors_ok", Json{{"caching_sensors", "tag"}}, facade()},
                        {"record without name", cache_on(), no_name},
                        {"record without grid", cache_on(), no_grid}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun run(c.settings);
    Report report;
    EXPECT_THROW(check_cached_sensors_file(report, run.ctx(), c.record), core::KeyError);
    EXPECT_TRUE(report.cache_buf.empty());
  }
  TestRun run(cache_on());
  Report report;
  Json odd_type = facade();
  // The members are all present, but type 4 has no list of identifiers, so no key can be formed.
  // The look-up throws and does not fall back on some other key.
  odd_type["grid"] = {{"name", "x"}, {"type", 4}};
  EXPECT_THROW(check_cached_sensors_file(report, run.ctx(), odd_type), core::Error) << "no identifier list";
}

TEST(SensorCacheLookup, OnlyTheDescriptionEntryIsAMiss) {
  CacheRun cache;
  // Stores the description alone. Both entries are needed for a hit, as a description without its
  // points is of no use to the run.
  const std::string name = cache.store(cache.keys.description, core::dump_file_json(description()));
  Report report;
  const SensorCacheLookup found = cache.lookup(report);
  EXPECT_FALSE(found.found);
  ASSERT_TRUE(found.keys.has_value());
  EXPECT_EQ(found.keys->points, cache.keys.points);
  // The entry found is listed in spite of the miss. The worker's own list later begins with it,
  // ahead of the pair it stores.
  EXPECT_EQ(report.cache_buf, std::vector<std::string>{name});
  EXPECT_TRUE(report.value.is_null());
  // The description is not restored on its own, so a miss leaves no half of a pair in the folder.
  EXPECT_TRUE(folder_names(cache.run.ctx().tmp()).empty());
}

TEST(SensorCacheLookup, DamagedDescriptionEntryIsAMiss) {
  // The first content is no JSON at all. The second has the form of JSON, but its string holds the
  // byte 0xff, which does not occur in UTF-8.
  for (const std::string& content : {std::string("not json"), std::string("{\"name\": \"\xff\"}")}) {
    CacheRun cache;
    const std::string points = cache.store(cache.keys.points, "points");
    const std::string json = cache.store(cache.keys.description, content);
    Report report;
    const SensorCacheLookup found = cache.lookup(report);
    // A description that cannot be parsed counts as a miss, so the surface is generated anew. One
    // that parses but lacks what the record needs throws instead, as the test of bad descriptions
    // shows.
    EXPECT_FALSE(found.found);
    EXPECT_TRUE(found.keys.has_value()) << "the caller regenerates and stores again";
    EXPECT_EQ(report.cache_buf, (std::vector<std::string>{points, json}));
    EXPECT_TRUE(folder_names(cache.run.ctx().tmp()).empty());
  }
}

// Hits

TEST(SensorCacheLookup, HitRestoresBothFilesAndRebuildsTheRecord) {
  CacheRun cache;
  const std::string points = cache.store(cache.keys.points, "#coord 4\n");
  const std::string json = cache.store(cache.keys.description, core::dump_file_json(description()));
  Report report;
  const SensorCacheLookup found = cache.lookup(report);
  EXPECT_TRUE(found.found);
  // No keys after a hit, which tells the caller that there is nothing to store.
  EXPECT_FALSE(found.keys.has_value());
  // "file" becomes "sensor_file_json", "name" becomes "surface_name", and the count is the length
  // of "sensors_2d", here 3. The area stays in the file and does not enter the record.
  EXPECT_EQ(report.value, (Json{{"sensor_file", "other_sensors.pts"},
                                {"sensor_file_json", "other_sensors.json"},
                                {"surface_name", "Other"},
                                {"num_of_sensors", 3},
                                {"id", 9}}))
      << "taken from the cached description, not from the record";
  EXPECT_EQ(report.cache_buf, (std::vector<std::string>{points, json}));
  EXPECT_EQ(report.infos, std::vector<std::string>{"Other: sensors file found in cache"});
  EXPECT_FALSE(report.error);
  EXPECT_FALSE(report.cache);
  // The files get the names written in the cached description, not names formed from the surface
  // that was looked up.
  EXPECT_EQ(read_file(in_tmp(cache.run.ctx(), "other_sensors.pts")), "#coord 4\n");
  EXPECT_EQ(read_file(in_tmp(cache.run.ctx(), "other_sensors.json")), core::dump_file_json(description()));
}

TEST(SensorCacheLookup, RasterHitExtractsThePointFileBesideItsArchive) {
  CacheRun cache("tag", true);
  // The file to be packed has the name that the description gives as "sensor_file", because the
  // extracted file is expected under that name.
  const fs::path source = cache.dir / "face_continual.pts";
  write_file(source, "pixels\n");
  utils::zip_file(source.string());
  // For a raster the point entry is the archive, not the plain file, so it is stored without going
  // through `store`.
  cache.store_file(cache.keys.points, source.string() + ".zip");
  Json d = description("face_continual.pts", "face_continual.json");
  // A raster description has no list of points. The count comes from the resolution instead: 4
  // times 3 gives 12.
  d.erase("sensors_2d");
  d["resolution"] = {4, 3};
  cache.store(cache.keys.description, core::dump_file_json(d));
  Report report;
  ASSERT_TRUE(cache.lookup(report).found);
  EXPECT_EQ(report.value, (Json{{"sensor_file", "face_continual.pts"},
                                {"sensor_file_json", "face_continual.json"},
                                {"surface_name", "Other"},
                                {"resolution", {4, 3}},
                                {"num_of_sensors", 12},
                                {"id", 9}}));
  // The archive stays beside the extracted file, the same three files that the raster worker
  // leaves after generating with the cache on.
  EXPECT_EQ(folder_names(cache.run.ctx().tmp()),
            (std::vector<std::string>{"face_continual.json", "face_continual.pts", "face_continual.pts.zip"}));
  EXPECT_EQ(read_file(in_tmp(cache.run.ctx(), "face_continual.pts")), "pixels\n");
}

TEST(SensorCacheLookup, BadCachedDescriptionsLeaveTheReportWithoutRecord) {
  Json no_id = description();
  no_id.erase("id");
  Json bad_resolution = description();
  bad_resolution["resolution"] = {4};
  struct Case {
    const char* what;
    Json description;
    bool raster;
  };
  // All three are well-formed JSON, so they pass the parser and fail only when the record is
  // built. That is an error, not a miss.
  const Case cases[] = {{"without id", no_id, false},
                        {"not a dictionary", Json::array({1, 2}), false},
                        {"resolution of one number", bad_resolution, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CacheRun cache("tag", c.raster);
    cache.store(cache.keys.points, "points");
    cache.store(cache.keys.description, core::dump_file_json(c.description));
    Report report;
    EXPECT_THROW(cache.lookup(report), core::Error);
    EXPECT_TRUE(report.value.is_null());
    // Both entries are listed before the description is used, so the names remain in the report
    // even though the look-up throws.
    EXPECT_EQ(report.cache_buf.size(), 2u);
    // The throw comes before anything is left in the folder, so the run never sees files without a
    // record.
    EXPECT_TRUE(folder_names(cache.run.ctx().tmp()).empty());
  }
}

TEST(SensorCacheLookup, CachedNamesThatLeaveTheFolderAreRefused) {
  // Both kinds of slash and the drive prefix are refused on every platform, not just where they
  // have a meaning. The dots and the empty string name no file, and the number 5 is no string at
  // all.
  const Json names[] = {"../escaped.pts", "sub/escaped.pts", "sub\\escaped.pts", "C:escaped.pts", "..", ".", "", 5};
  for (bool raster : {false, true}) {
    for (const Json& name : names) {
      // Each name is tried in either member while the other one stays valid, so a check on just
      // one of them would not pass. With both kinds of look-up that makes 32 combinations.
      for (bool as_point_file : {true, false}) {
        SCOPED_TRACE(name.dump() + (as_point_file ? " as sensor_file" : " as file") + (raster ? " raster" : ""));
        CacheRun cache("tag", raster);
        Json d = as_point_file ? description(name) : description("other_sensors.pts", name);
        // A valid resolution, so that a raster look-up cannot fail for want of one and the error
        // has to come from the name.
        d["resolution"] = {2, 2};
        cache.store(cache.keys.points, "points");
        cache.store(cache.keys.description, core::dump_file_json(d));
        Report report;
        const std::string message = karvo::testing::error_of<core::ValueError>([&] { cache.lookup(report); });
        EXPECT_NE(message.find("which is no file name inside the run's temporary folder"), std::string::npos)
            << message;
        EXPECT_TRUE(report.value.is_null());
        // The line announcing a hit is absent as well: the names are checked before the look-up
        // reports success.
        EXPECT_TRUE(report.infos.empty());
        const fs::path tmp = cache.run.ctx().tmp();
        EXPECT_TRUE(folder_names(tmp).empty());
        // The parent is where "../escaped.pts" would land, out of sight of the folder listing
        // above.
        EXPECT_FALSE(fs::exists(tmp.parent_path() / "escaped.pts"));
      }
    }
  }
}

}  // namespace
}  // namespace karvo::gensensors
