// Construction of the run context, its folders, accessors and small operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "karvo/core/errors.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/ctx.hpp"
#include "support/ctx.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::error_of;
using karvo::testing::ScopedEnv;
using karvo::testing::TempDir;
using karvo::testing::TempHome;
using karvo::utils::Ctx;

namespace {

// Builds the expected paths with fs::path's operator/, which puts in the separator. The second
// part has to stay relative, because an absolute one would replace the first.
std::string join(const std::string& a, const std::string& b) { return (fs::path(a) / b).string(); }

}  // namespace

// The home folder is shared by the whole loop, so from the second argument on root/tmp already
// exists and construction has to accept that.
TEST(CtxConstruction, FalsyArgumentsGiveTheSameFreshContext) {
  TempHome home;
  const std::string root = home.default_root();
  for (const Json& arg : {Json(nullptr), Json::object(), Json(""), Json(false), Json(0), Json(0.0), Json::array()}) {
    SCOPED_TRACE(arg.dump());
    Ctx ctx(arg);
    EXPECT_EQ(ctx.at("initialized_vars"), true);
    EXPECT_EQ(ctx.at("_prefix"), Json::array());
    EXPECT_EQ(ctx.at("_tag_info"), true);
    EXPECT_EQ(ctx.at("surfaces"), Json::array());
    EXPECT_EQ(ctx.at("version"), karvo::plugin::VERSION);
    EXPECT_EQ(ctx.at("prefered_tmp"), root);
    EXPECT_EQ(ctx.at("tmp_dir"), join(root, "tmp"));
    EXPECT_EQ(ctx.at("work_dir"), root);
    EXPECT_EQ(ctx.at("json_file"), join(root, "ctx.json"));
    EXPECT_EQ(ctx.at("log_file"), join(root, "log.txt"));
    EXPECT_EQ(ctx.at("textures_dir"), join(root, "fc_images"));
    EXPECT_TRUE(fs::is_directory(join(root, "tmp")));
    // The textures folder is only named at construction, while the tmp folder is also created on
    // disk.
    EXPECT_FALSE(fs::exists(join(root, "fc_images")));
    EXPECT_TRUE(ctx.at("platform").at("platform").is_string());
    EXPECT_TRUE(ctx.at("platform").at("release").is_string());
    // log_text is absent until something is logged, so a reader can't count on the key in a fresh
    // context.
    EXPECT_FALSE(ctx.contains("log_text"));
  }
  Ctx plain;
  // Comparing the whole data also catches keys that the list above doesn't name.
  EXPECT_EQ(plain.data(), Ctx(Json::object()).data());
}

// The error text is the value in Python's printed form, not JSON: true reads True, null reads None
// and strings take single quotes, so [1,"a",null] becomes [1, 'a', None].
TEST(CtxConstruction, OtherTruthyValuesAreValueErrorsWithTheirPrintedForm) {
  TempHome home;
  const std::pair<Json, std::string> cases[] = {
      {Json(42), "42"}, {Json(2.5), "2.5"}, {Json(true), "True"}, {Json::array({1, "a", nullptr}), "[1, 'a', None]"}};
  for (const auto& [arg, message] : cases) {
    EXPECT_EQ(error_of<karvo::core::ValueError>([&] { Ctx ctx(arg); }), message);
  }
  // Library is the first folder of the default root below home, so its absence shows that the
  // argument was refused before any folder was made.
  EXPECT_FALSE(fs::exists(home / "Library")) << "no folder is made for a bad argument";
}

// HOME points to a folder that doesn't exist, which shows that the default root is computed as
// text alone and leaves the disk untouched.
TEST(CtxConstruction, DefaultRootIsUnderTheHomeFolder) {
  ScopedEnv home("HOME", "/somewhere/me");
  EXPECT_EQ(Ctx::get_system_default_tmp(), "/somewhere/me/Library/Caches/Tessavo");
  EXPECT_FALSE(fs::exists("/somewhere/me"));
}

// The top folder comes from prefered_tmp, then pref's root_tmp, then the default root. The work
// folder comes from the project's work_dir, then the context's, then the top folder. Empty text
// passes to the next choice, but a relative work_dir goes straight to the top folder: project
// "bare" with context C gives P, not C.
TEST(CtxConstruction, FolderPrecedence) {
  TempHome home;
  const std::string r = (home / "R").string(), p = (home / "P").string(), pw = (home / "PW").string(),
                    c = (home / "C").string(), def = home.default_root();
  struct Case {
    const char* name;
    Json dico;
    // Expected folders: top carries tmp, ctx.json and log.txt, while work carries fc_images. With
    // top P and work C, tmp_dir is P/tmp but textures_dir is C/fc_images.
    std::string top, work;
  };
  const Case cases[] = {
      {"root_tmp alone", {{"pref", {{"root_tmp", r}}}}, r, r},
      {"prefered_tmp wins over root_tmp", {{"pref", {{"root_tmp", r}}}, {"prefered_tmp", p}}, p, p},
      {"empty root_tmp counts as missing", {{"pref", {{"root_tmp", ""}}}}, def, def},
      {"root_tmp holding nothing counts as missing", {{"pref", {{"root_tmp", nullptr}}}}, def, def},
      {"project work_dir wins over the context's",
       {{"prefered_tmp", p}, {"project", {{"work_dir", pw}}}, {"work_dir", c}},
       p,
       pw},
      {"empty project work_dir gives the context's",
       {{"prefered_tmp", p}, {"project", {{"work_dir", ""}}}, {"work_dir", c}},
       p,
       c},
      {"relative project work_dir gives the top folder",
       {{"prefered_tmp", p}, {"project", {{"work_dir", "bare"}}}, {"work_dir", c}},
       p,
       p},
      {"relative context work_dir gives the top folder", {{"prefered_tmp", p}, {"work_dir", "bare"}}, p, p},
      {"derived keys of the argument are derived anew",
       {{"prefered_tmp", p}, {"tmp_dir", c}, {"json_file", "x"}, {"log_file", "y"}, {"textures_dir", "z"}},
       p,
       p},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Ctx ctx(test.dico);
    EXPECT_EQ(ctx.at("prefered_tmp"), test.top);
    EXPECT_EQ(ctx.at("tmp_dir"), join(test.top, "tmp"));
    EXPECT_EQ(ctx.at("json_file"), join(test.top, "ctx.json"));
    EXPECT_EQ(ctx.at("log_file"), join(test.top, "log.txt"));
    EXPECT_EQ(ctx.at("work_dir"), test.work);
    EXPECT_EQ(ctx.at("textures_dir"), join(test.work, "fc_images"));
    EXPECT_TRUE(fs::is_directory(test.work));
    EXPECT_TRUE(fs::is_directory(join(test.top, "tmp")));
  }
}

// Unlike a relative work_dir, a relative prefered_tmp is kept as given, so the folders are made
// below whatever the current directory is during construction.
TEST(CtxConstruction, RelativeTopFolderStaysRelative) {
  TempHome home;
  fs::path before = fs::current_path();
  fs::current_path(home.path());
  Ctx ctx(Json{{"prefered_tmp", "reltop"}, {"work_dir", "relwork"}});
  // The current directory belongs to the whole process, so it is put back before the checks, and
  // the folder is then looked up through home.
  fs::current_path(before);
  EXPECT_EQ(ctx.at("tmp_dir"), "reltop/tmp");
  EXPECT_EQ(ctx.at("work_dir"), "reltop");
  EXPECT_TRUE(fs::is_directory(home / "reltop" / "tmp"));
}

// With initialized_vars set, the six folder and file entries are taken as they stand, even
// relative ones that a fresh construction would derive again, and root_tmp is not consulted.
TEST(CtxConstruction, InitializedDictionaryKeepsItsFolders) {
  TempHome home;
  // Neither parent folder exists yet, so construction has to create the whole chain and not just
  // the last part.
  const std::string work = (home / "w" / "deep").string(), tmp = (home / "t" / "tmp").string();
  Json dico = {{"initialized_vars", true}, {"prefered_tmp", "relative/top"},
               {"work_dir", work},         {"tmp_dir", tmp},
               {"json_file", "a.json"},    {"log_file", "b.txt"},
               {"textures_dir", "tex"},    {"pref", {{"root_tmp", (home / "ignored").string()}}}};
  Ctx ctx(dico);
  for (const char* key : {"prefered_tmp", "work_dir", "tmp_dir", "json_file", "log_file", "textures_dir"})
    EXPECT_EQ(ctx.at(key), dico[key]) << key;
  EXPECT_TRUE(fs::is_directory(work));
  EXPECT_TRUE(fs::is_directory(tmp));
  EXPECT_FALSE(fs::exists(home / "ignored"));
}

// An initialized dictionary gets no defaults for its folders: a missing entry is an error whose
// text is the bare key name.
TEST(CtxConstruction, InitializedDictionaryWithoutFolderKeysIsAKeyError) {
  TempHome home;
  const std::string work = (home / "w").string();
  EXPECT_EQ(error_of<karvo::core::KeyError>([&] {
              Ctx(Json{{"initialized_vars", true}, {"work_dir", work}});
            }),
            "tmp_dir");
  EXPECT_TRUE(fs::is_directory(work)) << "the work folder is made before tmp_dir is read";
  EXPECT_EQ(error_of<karvo::core::KeyError>([&] {
              Ctx(Json{{"initialized_vars", true}, {"tmp_dir", work}});
            }),
            "work_dir");
}

// A null is judged by its place: here a null prefered_tmp, work_dir or project is an error,
// whereas a null root_tmp counts as missing and falls through to the default.
TEST(CtxConstruction, EntriesOfTheWrongKindAreTypeErrors) {
  TempHome home;
  const std::string p = (home / "P").string();
  const std::pair<const char*, Json> cases[] = {
      {"prefered_tmp not a text", {{"prefered_tmp", 5}}},
      {"prefered_tmp holding nothing", {{"prefered_tmp", nullptr}}},
      {"context work_dir not a text", {{"prefered_tmp", p}, {"work_dir", nullptr}}},
      {"project not a dictionary", {{"prefered_tmp", p}, {"project", Json::array({1})}}},
      {"project holding nothing", {{"prefered_tmp", p}, {"project", nullptr}}},
      {"project work_dir not a text", {{"prefered_tmp", p}, {"project", {{"work_dir", 7}}}}},
      {"pref not a dictionary", {{"pref", "x"}}},
      {"root_tmp not a text", {{"pref", {{"root_tmp", 3}}}}},
  };
  for (const auto& [name, dico] : cases) {
    SCOPED_TRACE(name);
    // The braces matter: written as a statement, Ctx(dico); would declare a new default-built
    // variable called dico, and the argument would never reach the constructor.
    EXPECT_THROW(Ctx{dico}, karvo::core::TypeError);
  }
}

// The top folder is a separate, free path, so the failure can come only from the work folder,
// whose place a regular file takes.
TEST(CtxConstruction, FileInTheWayOfTheWorkFolderIsAnOSError) {
  TempHome home;
  karvo::testing::write_file(home / "work", "x");
  EXPECT_THROW(Ctx(Json{{"prefered_tmp", (home / "top").string()}, {"work_dir", (home / "work").string()}}),
               karvo::core::OSError);
}

// Prefix, tag setting, log and surfaces are all given non-default values first, so that a copy
// that reset them to defaults would show up.
TEST(CtxConstruction, CopiesAreDeepAndKeepTheirSourceFolders) {
  TempHome home;
  Ctx source(Json{{"pref", {{"root_tmp", (home / "R").string()}}}, {"surfaces", {{{"name", "s1"}}}}});
  source.add_prefix("GS");
  source.tag_info(false);
  source.info("line");

  // The data of a built context already holds initialized_vars, so constructing from it keeps the
  // stored folders. That is why the changed root_tmp below has no effect.
  Json dico = source.data();
  dico["pref"]["root_tmp"] = (home / "other").string();  // a saved context keeps its folders
  fs::remove_all(home / "R" / "tmp");
  Ctx copy(dico);
  EXPECT_TRUE(fs::is_directory(home / "R" / "tmp")) << "missing folders are made again";
  EXPECT_FALSE(fs::exists(home / "other"));
  for (const char* key : {"prefered_tmp", "tmp_dir", "work_dir", "surfaces", "_prefix", "_tag_info", "log_text"})
    EXPECT_EQ(copy.at(key), source.at(key)) << key;

  // Changes go into nested values on purpose: a copy that shared its lists with the source would
  // pass the equality checks above and fail here.
  copy.surfaces()[0]["name"] = "changed";
  copy.add_prefix("B");
  copy.info("more");
  EXPECT_EQ(source.surfaces()[0]["name"], "s1");
  EXPECT_EQ(source.at("_prefix"), Json::array({"GS"}));
  EXPECT_EQ(source.at("log_text").size(), 1u);

  // Constructing from a context's own data changes nothing, so saving and loading can be repeated
  // without drift.
  Ctx copy_of_copy(copy.data());
  EXPECT_EQ(copy_of_copy.data(), copy.data());

  Ctx plain = source;  // the member copy
  plain.surfaces().push_back(1);
  EXPECT_EQ(source.surfaces().size(), 1u);
}

// restore takes the dictionary as it is: it makes no folders and rewrites no entry, unlike the
// constructor, which makes missing folders again even for initialized data.
TEST(CtxConstruction, RestoringSerializedKeysRunsNoConstruction) {
  TempHome home;
  Ctx source(Json{{"prefered_tmp", (home / "top").string()}});
  source.tag_info(false);
  Json sent = Json::from_cbor(Json::to_cbor(source.data()));
  // Removing the folders first makes any creation by restore visible.
  fs::remove_all(home / "top");
  // A plain text replaces the usual platform dictionary as a marker; if restore filled the entry
  // in again, the equality check would fail.
  sent["platform"] = "as sent";
  Ctx restored = Ctx::restore(sent);
  EXPECT_EQ(restored.data(), sent);
  EXPECT_FALSE(fs::exists(home / "top")) << "no folder made";
  EXPECT_THROW(Ctx::restore(Json::array()), karvo::core::TypeError);
}

TEST(CtxAccessors, MissingRequiredKeysAreKeyErrorsNamingTheKey) {
  TempHome home;
  // Construction doesn't supply env_raybin or env_raylib, so both are set by hand to let every
  // accessor succeed before its key is removed.
  Ctx ctx;
  ctx["env_raybin"] = "/rad/bin";
  ctx["env_raylib"] = "/rad/lib";
  const std::pair<const char*, std::function<void(const Ctx&)>> cases[] = {
      {"work_dir", [](const Ctx& c) { c.work_dir(); }},         {"tmp_dir", [](const Ctx& c) { c.tmp(); }},
      {"tmp_dir", [](const Ctx& c) { c.short_tmp(); }},         {"prefered_tmp", [](const Ctx& c) { c.top_tmp(); }},
      {"textures_dir", [](const Ctx& c) { c.textures_dir(); }}, {"env_raybin", [](const Ctx& c) { c.raybin(); }},
      {"env_raylib", [](const Ctx& c) { c.raylib(); }},         {"surfaces", [](const Ctx& c) { c.surfaces(); }},
  };
  for (const auto& [key, read] : cases) {
    // A new copy for each row keeps one erased key from affecting the next. The read is first
    // shown to work, so the later error can be due only to the erased key.
    Ctx without = ctx;
    EXPECT_NO_THROW(read(without)) << key;
    without.erase(key);
    EXPECT_EQ(error_of<karvo::core::KeyError>([&] { read(without); }), key);
  }
}

TEST(CtxAccessors, StoredValuesAndDefaults) {
  TempHome home;
  Ctx ctx;
  ctx["env_raybin"] = "/rad/bin";
  ctx["env_raylib"] = "/rad/lib";
  EXPECT_EQ(ctx.short_tmp(), ctx.at("tmp_dir")) << "no short form outside Windows";
  EXPECT_EQ(ctx.raybin(), "/rad/bin");
  EXPECT_EQ(ctx.raylib(), "/rad/lib");
  EXPECT_EQ(ctx.top_tmp(), ctx.at("prefered_tmp"));

  EXPECT_EQ(ctx.alter_tmp(), "");
  EXPECT_EQ(ctx.calcul(), nullptr);
  EXPECT_EQ(ctx.is_breeam(), false);
  EXPECT_EQ(ctx.project(), Json::object());
  // Without a stored project the accessor hands out an empty section detached from the context, so
  // this write is lost. Once the entry exists, the same call gives the stored section and writes
  // persist.
  ctx.project()["work_dir"] = "x";
  EXPECT_FALSE(ctx.contains("project")) << "the empty section is not stored";
  ctx["debug"] = true;
  // debug() stays null although a debug entry was just set, so that entry doesn't control the
  // result.
  EXPECT_EQ(ctx.debug(), nullptr);

  ctx["prefered_tmp_alter"] = "/alter";
  ctx["values_to_calculate"] = "DF";
  ctx["breeam"] = 0;
  ctx["project"] = {{"a", 1}};
  EXPECT_EQ(ctx.alter_tmp(), "/alter");
  EXPECT_EQ(ctx.calcul(), "DF");
  EXPECT_EQ(ctx.is_breeam(), 0) << "returned unconverted";
  // The equality above would also accept 0.0, since JSON numbers compare by value; this line pins
  // the integer type.
  EXPECT_TRUE(ctx.is_breeam().is_number_integer());
  ctx.project()["b"] = 2;
  EXPECT_EQ(ctx.at("project"), (Json{{"a", 1}, {"b", 2}})) << "the stored section itself";
  ctx["values_to_calculate"] = nullptr;
  EXPECT_EQ(ctx.calcul(), nullptr);
}

TEST(CtxAccessors, SurfacesAreTheStoredListItself) {
  TempHome home;
  Ctx ctx;
  ctx.surfaces().push_back({{"name", "a"}});
  EXPECT_EQ(ctx.at("surfaces").size(), 1u);
  ctx.set_surfaces(Json::array({1, 2}));
  EXPECT_EQ(ctx.at("surfaces"), Json::array({1, 2}));
}

// The default replaces a missing entry only. A stored null is returned as null, so callers that
// pass a default can still receive null.
TEST(CtxAccessors, PreferenceReads) {
  TempHome home;
  Ctx ctx;
  EXPECT_EQ(ctx.pref("x", 5), 5) << "no pref";
  ctx["pref"] = Json::object();
  EXPECT_EQ(ctx.pref("x", 5), 5) << "pref without x";
  EXPECT_EQ(ctx.pref("x"), nullptr) << "no default";
  ctx["pref"]["x"] = nullptr;
  EXPECT_EQ(ctx.pref("x", 5), nullptr) << "present and holding nothing";
  ctx["pref"] = Json::array();
  EXPECT_THROW(ctx.pref("x", 5), karvo::core::TypeError);
}

// The lookup goes in steps that each raise a KeyError: the values_to_calculate entry, then that
// code in the parameter table, then the requested name within it.
TEST(CtxAccessors, GetConstantReadsTheCalculationCode) {
  TempHome home;
  Ctx ctx;
  EXPECT_EQ(error_of<karvo::core::KeyError>([&] { ctx.get_constant("long_name"); }), "values_to_calculate");
  ctx["values_to_calculate"] = "NOT_A_CODE";
  EXPECT_THROW(ctx.get_constant("long_name"), karvo::core::KeyError);
  const Json& params = karvo::plugin::params();
  if (params.empty()) GTEST_SKIP() << "no calculation parameters in this build";
  // Taking the first code from the table keeps the test free of any particular code, but that
  // entry must have a long_name for the comparison below.
  const std::string code = params.begin().key();
  ctx["values_to_calculate"] = code;
  EXPECT_EQ(ctx.get_constant("long_name"), params[code]["long_name"]);
  EXPECT_THROW(ctx.get_constant("no_such_key"), karvo::core::KeyError);
}

// A newline is added only when the message doesn't already end in one. "x\n\n" stays as it is,
// then the empty message adds a single "\n", giving three. A call without a message acts like an
// empty one.
TEST(CtxOperations, AddMessage) {
  TempHome home;
  const std::pair<std::vector<std::optional<std::string>>, std::string> cases[] = {
      {{"a", "b\n"}, "a\nb\n"},
      {{std::nullopt}, "\n"},
      {{"x\n\n", ""}, "x\n\n\n"},
  };
  for (const auto& [messages, expected] : cases) {
    Ctx ctx;
    for (const auto& msg : messages) msg ? ctx.add_message(*msg) : ctx.add_message();
    EXPECT_EQ(ctx.at("return_message"), expected);
  }
}

// The prefix and tag setting are left out of the copy, but the logged lines in log_text stay in
// it.
TEST(CtxOperations, ToDictIsADeepCopyWithoutTheLogState) {
  TempHome home;
  Ctx ctx;
  ctx.add_prefix("GS");
  ctx.info("a");
  ctx.add_message("m");
  Json copy = ctx.to_dict();
  EXPECT_FALSE(copy.contains("_prefix"));
  EXPECT_FALSE(copy.contains("_tag_info"));
  for (const char* key : {"log_text", "platform", "return_message", "surfaces"}) EXPECT_EQ(copy[key], ctx.at(key));
  copy["log_text"].push_back("b");
  EXPECT_EQ(ctx.at("log_text").size(), 1u);
  EXPECT_TRUE(ctx.contains("_prefix"));
}

// The library folder is compared with the whole RAYPATH, not with its parts. From /other, the
// first call gives /rad/lib:/other, which still differs from /rad/lib, so the second call puts the
// folder in front again. Starting unset, the first call makes the two equal and the second changes
// nothing.
TEST(CtxOperations, SetRaypathSequences) {
  TempHome home;
  struct Case {
    const char* name;
    // No value means the variable is unset, which is kept distinct from an empty one both here and
    // in the expected result.
    std::optional<std::string> before;
    Json raylib;
    int calls;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"unset: the library folder", std::nullopt, "/rad/lib", 1, "/rad/lib"},
      {"unset, twice: unchanged the second time", std::nullopt, "/rad/lib", 2, "/rad/lib"},
      {"already the library folder", "/rad/lib", "/rad/lib", 1, "/rad/lib"},
      {"another folder: put in front", "/other", "/rad/lib", 1, "/rad/lib:/other"},
      {"another folder, twice: in front again", "/other", "/rad/lib", 2, "/rad/lib:/rad/lib:/other"},
      {"empty library folder: untouched", "/other", "", 1, "/other"},
      {"library folder holding nothing: untouched", std::nullopt, nullptr, 1, std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ScopedEnv raypath("RAYPATH", test.before);
    Ctx ctx;
    ctx["env_raylib"] = test.raylib;
    for (int i = 0; i < test.calls; ++i) ctx.set_raypath();
    const char* now = std::getenv("RAYPATH");
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, test.after);
  }
  ScopedEnv raypath("RAYPATH", "/other");
  Ctx ctx;
  EXPECT_EQ(error_of<karvo::core::KeyError>([&] { ctx.set_raypath(); }), "env_raylib");
  // The missing key is reported before the environment is touched.
  EXPECT_STREQ(std::getenv("RAYPATH"), "/other");
}

// The check asks whether the paths exist, not whether they are folders, so a plain file passes for
// both. Binaries are checked first: when both paths are missing, only the binaries are reported.
TEST(CtxOperations, CheckRadiance) {
  TempHome home;
  karvo::testing::write_file(home / "file", "");
  const std::string bin = (home / "bin").string(), lib = (home / "lib").string(), file = (home / "file").string();
  fs::create_directories(bin);
  fs::create_directories(lib);
  const std::string missing_bin = (home / "no_bin").string(), missing_lib = (home / "no_lib").string();
  struct Case {
    std::string raybin, raylib;
    std::string error;  // empty: passes
  };
  const Case cases[] = {
      {bin, lib, ""},
      {file, file, ""},
      {missing_bin, missing_lib, "Path to Radiance binaries doesn't exist " + missing_bin},
      {bin, missing_lib, "Path to Radiance libraries doesn't exist " + missing_lib},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.raybin + " " + test.raylib);
    Ctx ctx;
    ctx["env_raybin"] = test.raybin;
    ctx["env_raylib"] = test.raylib;
    if (test.error.empty())
      EXPECT_NO_THROW(ctx.check_radiance());
    else
      EXPECT_EQ(error_of<karvo::plugin::KarvoException>([&] { ctx.check_radiance(); }), test.error);
  }
}
