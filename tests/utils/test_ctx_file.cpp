// The context file: its exact bytes, load and dump under the lock, the transient keys.
#include <gtest/gtest.h>

#include <filesystem>

#include "karvo/core/errors.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/ctx.hpp"
#include "support/ctx.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::error_of;
using karvo::testing::FakeTime;
using karvo::testing::read_file;
using karvo::testing::TempHome;
using karvo::testing::write_file;
using karvo::utils::Ctx;

namespace {

constexpr double kJune21 = 1624284187.999999;  // 2021-06-21T14:03:07.999999 UTC

const char* const kTransient[] = {"cache_buffer",       "cache_idx",       "caching_sensors_ok", "caching_sensors",
                                  "caching_texture_ok", "caching_texture", "report_base_print",  "target_ok"};

// A context whose folders lie in `top`.
Ctx context_in(const fs::path& top) { return Ctx(Json{{"prefered_tmp", top.string()}}); }

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Equal as dictionaries, whatever the order of their keys.
nlohmann::json unordered(const Json& value) { return nlohmann::json::parse(value.dump()); }

}  // namespace

TEST(CtxFile, RoundTripWithTheExactBytes) {
  TempHome home;
  const std::string top = (home / "top").string();
  FakeTime time{kJune21, 0.0};
  auto clock = time.install();

  Ctx ctx(Json{{"prefered_tmp", top},
               {"surfaces", {{{"name", "Fa\u00e7ade \u00e9"}, {"b", 1}, {"a", {0.1, 1e-05, 3.0}}}}},
               {"pref", {{"z", nullptr}, {"num_threads", 4}}},
               {"quoted", "a\"b\\c\n"},
               {"empty_list", Json::array()},
               {"empty_dict", Json::object()},
               {"flag", false},
               {"big", 12345678901234}});
  ctx["platform"] = {{"release", "R"}, {"platform", "P"}};
  ctx["date"] = "2001-01-01T00:00:00+00:00";
  ctx.add_prefix("GS");
  ctx.tag_info(false);
  ctx.info("hello");
  ctx.dump();

  const std::string expected = std::string(R"({
    "big": 12345678901234,
    "date": "2021-06-21T14:03:07+00:00",
    "empty_dict": {},
    "empty_list": [],
    "flag": false,
    "initialized_vars": true,
    "json_file": "TOP/ctx.json",
    "log_file": "TOP/log.txt",
    "log_text": [
        "hello"
    ],
    "platform": {
        "platform": "P",
        "release": "R"
    },
    "pref": {
        "num_threads": 4,
        "z": null
    },
    "prefered_tmp": "TOP",
    "quoted": "a\"b\\c\n",
    "surfaces": [
        {
            "a": [
                0.1,
                1e-05,
                3.0
            ],
            "b": 1,
            "name": "Façade é"
        }
    ],
    "textures_dir": "TOP/fc_images",
    "tmp_dir": "TOP/tmp",
    "version": "VERSION",
    "work_dir": "TOP"
})");
  std::string want = expected;
  for (std::size_t at; (at = want.find("TOP")) != std::string::npos;) want.replace(at, 3, top);
  want.replace(want.find("VERSION"), 7, karvo::plugin::VERSION);
  EXPECT_EQ(read_file(fs::path(top) / "ctx.json"), want);
  EXPECT_EQ(ctx.at("date"), "2021-06-21T14:03:07+00:00") << "the live context gets the date too";
  EXPECT_EQ(entries(top), (std::vector<std::string>{"ctx.json", "tmp"})) << "no lock or temporary file is left";

  Ctx loaded((fs::path(top) / "ctx.json").string());
  Json saved = ctx.to_dict();
  for (const auto& [key, value] : saved.items()) {
    if (key == "platform") continue;  // read again at construction
    EXPECT_EQ(unordered(loaded.at(key)), unordered(value)) << key;
  }
  EXPECT_TRUE(loaded.at("big").is_number_integer());
  EXPECT_TRUE(loaded.at("surfaces")[0]["a"][2].is_number_float());
  EXPECT_EQ(loaded.at("_prefix"), Json::array()) << "the stack is never saved";
  EXPECT_EQ(loaded.at("_tag_info"), true);
}

TEST(CtxFile, DumpCleansTheTransientKeysUnlessAskedNot) {
  TempHome home;
  for (bool clean : {true, false}) {
    SCOPED_TRACE(clean);
    Ctx ctx = context_in(home / "top");
    for (const char* key : kTransient) ctx[key] = key;
    ctx["return_message"] = "kept\n";
    ctx.dump(clean);
    Json file = Json::parse(read_file(home / "top" / "ctx.json"));
    for (const char* key : kTransient) {
      EXPECT_EQ(file.contains(key), !clean) << key;
      EXPECT_EQ(ctx.contains(key), !clean) << key;
    }
    EXPECT_EQ(file["return_message"], "kept\n");
  }
  Ctx bare = context_in(home / "top");
  Json before = bare.data();
  bare.clean_keys();
  EXPECT_EQ(bare.data(), before);
}

TEST(CtxFile, DestinationLeavesTheContextFileAlone) {
  TempHome home;
  Ctx ctx = context_in(home / "top");
  const fs::path dest = home / "elsewhere.json";
  ctx["marker"] = 1;
  ctx.dump(true, dest.string());
  EXPECT_TRUE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(home / "elsewhere.json.lock"));
  EXPECT_FALSE(fs::exists(home / "top" / "ctx.json"));
  EXPECT_EQ(ctx.at("json_file"), (home / "top" / "ctx.json").string());

  ctx.dump(true, "");  // an empty destination means json_file
  ctx["marker"] = 2;
  ctx.load();
  EXPECT_EQ(ctx.at("marker"), 1);
}

TEST(CtxFile, LoadMergesTopLevelMembersWhole) {
  TempHome home;
  Ctx ctx = context_in(home / "top");
  ctx["pref"] = {{"a", 1}, {"b", 2}};
  ctx["kept"] = "yes";
  const fs::path file = home / "in.json";
  write_file(file, R"({"pref": {"c": 3}, "added": [1, 2.0, "\u00e9"]})");
  ctx.load(file.string());
  EXPECT_EQ(ctx.at("pref"), (Json{{"c", 3}}));
  EXPECT_EQ(ctx.at("added"), (Json::array({1, 2.0, "\u00e9"})));
  EXPECT_EQ(ctx.at("kept"), "yes");
  EXPECT_FALSE(fs::exists(home / "in.json.lock"));
}

TEST(CtxFile, LoadFailuresLeaveTheContextUnchanged) {
  TempHome home;
  Ctx ctx = context_in(home / "top");
  const Json before = ctx.data();
  struct Case {
    const char* name;
    std::string content;
    std::function<void(const std::string&)> expect;
  };
  const fs::path file = home / "bad.json";
  const auto value_error = [&](const std::string& path) { EXPECT_THROW(ctx.load(path), karvo::core::ValueError); };
  const Case cases[] = {
      {"empty file", "", value_error},
      {"not JSON", "{\"a\": ", value_error},
      {"not UTF-8", "{\"a\": \"\xff\"}", value_error},
      {"not an object", "[1, 2]",
       [&](const std::string& path) { EXPECT_THROW(ctx.load(path), karvo::core::TypeError); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    write_file(file, test.content);
    test.expect(file.string());
    EXPECT_EQ(ctx.data(), before);
    EXPECT_FALSE(fs::exists(home / "bad.json.lock"));
  }
  EXPECT_THROW(ctx.load((home / "missing.json").string()), karvo::core::OSError);
  EXPECT_FALSE(fs::exists(home / "missing.json.lock"));
  EXPECT_EQ(ctx.data(), before);
}

TEST(CtxFile, WithoutAPathNothingIsTouched) {
  TempHome home;
  Ctx ctx = context_in(home / "top");
  ctx.erase("json_file");
  for (const char* key : kTransient) ctx[key] = 1;
  EXPECT_THROW(ctx.load(), karvo::core::TypeError);
  EXPECT_THROW(ctx.dump(), karvo::core::TypeError);
  EXPECT_FALSE(ctx.contains("cache_idx")) << "the clean step runs before";
  EXPECT_TRUE(ctx.contains("date"));
  EXPECT_EQ(entries(home / "top"), (std::vector<std::string>{"tmp"}));
}

TEST(CtxFile, LockTimeOutsNameTheLockFile) {
  TempHome home;
  Ctx ctx = context_in(home / "top");
  FakeTime time{kJune21, 1.0};  // a second per reading: 60 s pass at once
  auto clock = time.install();

  const std::string missing = (home / "no" / "such" / "x.json").string();
  EXPECT_EQ(error_of<karvo::core::ValueError>([&] { ctx.dump(true, missing); }), "dump cant lock " + missing + ".lock");
  EXPECT_EQ(error_of<karvo::core::ValueError>([&] { ctx.load(missing); }), "load cant lock " + missing + ".lock");
  EXPECT_FALSE(fs::exists(home / "no"));

  // A holder whose lock stays fresh for the whole wait: the file stays as it was.
  const fs::path file = home / "top" / "ctx.json";
  write_file(file, "old");
  write_file(home / "top" / "ctx.json.lock", "");
  time.at = std::chrono::duration<double>(
                std::chrono::file_clock::to_sys(fs::last_write_time(home / "top" / "ctx.json.lock")).time_since_epoch())
                .count() -
            100;
  EXPECT_EQ(error_of<karvo::core::ValueError>([&] { ctx.dump(); }), "dump cant lock " + file.string() + ".lock");
  EXPECT_EQ(read_file(file), "old");
  EXPECT_TRUE(fs::exists(home / "top" / "ctx.json.lock")) << "another holder's lock stays";
}

TEST(CtxFile, AnAbandonedLockDoesNotBlock) {
  TempHome home;
  Ctx ctx = context_in(home / "top");
  const fs::path lock = home / "top" / "ctx.json.lock";
  write_file(lock, "");
  fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::seconds(61));
  ctx.dump();
  EXPECT_TRUE(fs::exists(home / "top" / "ctx.json"));
  EXPECT_FALSE(fs::exists(lock));
}

TEST(CtxFile, AFailedDumpKeepsTheEarlierFile) {
  TempHome home;
  Ctx ctx = context_in(home / "top");
  ctx.dump();
  const fs::path file = home / "top" / "ctx.json";
  const std::string before = read_file(file);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);

  ctx["blob"] = Json::binary({1, 2, 3});  // has no JSON form
  EXPECT_THROW(ctx.dump(), karvo::core::TypeError);
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(entries(home / "top"), (std::vector<std::string>{"ctx.json", "tmp"}));

  ctx.erase("blob");
  ctx["more"] = true;
  ctx.dump();
  EXPECT_NE(read_file(file), before);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
      << "the replaced file keeps its permissions";
}
