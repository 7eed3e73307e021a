#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "karvo/core/errors.hpp"
#include "karvo/core/sha256.hpp"
#include "karvo/utils/caching.hpp"
#include "support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;
namespace ku = karvo::utils;
using karvo::core::Json;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using karvo::testing::write_file;
using Names = std::vector<std::string>;

// The run index of a "SE" run without a run number: shasum of ["SE", 0, "v2"].
constexpr const char* kSeRunIndex = "dcbba00902f7b83ce9c647a55e79f5b188dbef6cdc8515305651f70433cd5026";

std::string hex_bytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// A run context on its own top temporary folder, with short lock time-outs.
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ku::cache_lock_timeouts();
    ku::cache_lock_timeouts() = {0.3, 0.3};
  }
  void TearDown() override {
    ku::cache_lock_timeouts() = saved_;
    ku::cache_hooks() = {};
  }

  ku::Ctx make_ctx(Json extra = Json::object()) {
    Json dico = {{"prefered_tmp", top().string()}, {"values_to_calculate", "SE"}};
    dico.update(extra);
    return ku::Ctx(dico);
  }
  fs::path top() const { return dir_ / "top"; }
  fs::path cache_dir() const { return top() / "cache"; }
  fs::path content(const std::string& name, const std::string& text) {
    write_file(dir_ / name, text);
    return dir_ / name;
  }
  Names index_at(const std::string& path) { return ku::loads(read_file(path)); }
  void write_index(const std::string& path, const Names& names) { write_file(path, ku::dumps(names)); }
  static bool logged(const ku::Ctx& ctx, const std::string& piece) {
    return ctx.get("log_text", Json::array()).dump().find(piece) != std::string::npos;
  }
  static std::set<std::string> folder_names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& f : fs::directory_iterator(folder)) names.insert(f.path().filename().string());
    return names;
  }
  // An entry stored under another root (an alternate cache root), as a run there stores it.
  std::string store_under(const fs::path& root, const Json& keys, const std::string& text) {
    ku::Ctx other(Json{{"prefered_tmp", root.string()}, {"values_to_calculate", "SE"}});
    ku::CacheBuffer ignored;
    ku::store_cache(other, keys, content("stored elsewhere", text).string(), &ignored);
    return ku::cache_path(other, ku::shasum(keys));
  }

  TempDir dir_;
  ku::CacheLockTimeouts saved_;
};

TEST(CacheKeys, KeyTextsAndDigests) {
  struct Case {
    Json keys;
    const char* digest;
  };
  const Case cases[] = {
      {Json::array(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Json::array({"abc", 0, 2.5}),
       "6b024d901a92ae9303a72900bb1d39a5308a497d7d552272fb84c9db8ce08cf0"},  // abc-*-0-*-2.5
      {Json::array({"a-*-b"}), "956f40d3c0976e93239a2d10b3ff1606cffe59d55d3a5644db88f2352e58e5ce"},
      {Json::array({"a", "b"}), "956f40d3c0976e93239a2d10b3ff1606cffe59d55d3a5644db88f2352e58e5ce"},
      {Json::array({7}), "7902699be42c8a8e46fbbb4501726517e86b22c56a189f7625a6da49081b2451"},
      {Json::array({"7"}), "7902699be42c8a8e46fbbb4501726517e86b22c56a189f7625a6da49081b2451"},
      {Json::array({"é"}), "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c"},
      // 120.0-*-0.1-*-1e-05-*-1e+16-*--3
      {Json::array({120.0, 0.1, 1e-05, 1e16, -3}), "65af0bb955b9aadf86e650d9f97735ee337ff2ebdd14cb0e134ba127e14ec97e"},
      {Json::array({"SE", 0, "v2"}), kSeRunIndex},
      {Json::array({nullptr, 0, "v2"}), "b852cd60c23942dbc13e71f144bb1af1bf5e56fd9242a56014e411cc54bb5ae4"},
      {Json::array({"cache"}), ku::CACHE_FILE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys.dump());
    EXPECT_EQ(ku::shasum(c.keys), c.digest);
  }
  EXPECT_EQ(std::string(ku::CACHE_FILE).substr(0, 2), "5e");
  EXPECT_THROW(ku::shasum("abc"), karvo::core::TypeError);
}

TEST_F(CacheTest, EntryPaths) {
  const ku::Ctx ctx = make_ctx();
  const std::string path = ku::cache_path(ctx, ku::CACHE_FILE);
  EXPECT_EQ(path, (cache_dir() / "5" / "e" / ku::CACHE_FILE).string());
  EXPECT_TRUE(fs::is_directory(cache_dir() / "5" / "e"));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(ku::cache_path(ctx, ku::CACHE_FILE), path);
  EXPECT_EQ(ku::cache_path(ctx, "3fa9"), (cache_dir() / "3" / "f" / "3fa9").string());
  EXPECT_THROW(ku::cache_path(ctx, "a"), karvo::core::IndexError);

  ku::Ctx no_top = make_ctx();
  no_top.erase("prefered_tmp");
  fs::remove_all(cache_dir());
  EXPECT_THROW(ku::cache_path(no_top, "ab"), karvo::core::KeyError);
  EXPECT_FALSE(fs::exists(cache_dir()));
}

TEST_F(CacheTest, AlternatePaths) {
  const fs::path alter = dir_ / "alter";
  // No alternate root: nothing, even with a cache folder in the current folder.
  fs::create_directories(dir_ / "cache" / "a" / "b");
  const fs::path previous = fs::current_path();
  fs::current_path(dir_.path());
  const auto none = ku::cache_path_alter(make_ctx(), "ab12");
  const auto empty = ku::cache_path_alter(make_ctx({{"prefered_tmp_alter", ""}}), "ab12");
  fs::current_path(previous);
  EXPECT_FALSE(none);
  EXPECT_FALSE(empty);

  const ku::Ctx ctx = make_ctx({{"prefered_tmp_alter", alter.string()}});
  EXPECT_FALSE(ku::cache_path_alter(ctx, "ab12"));
  EXPECT_FALSE(fs::exists(alter));
  fs::create_directories(alter / "cache" / "a" / "b");
  EXPECT_EQ(ku::cache_path_alter(ctx, "ab12"), (alter / "cache" / "a" / "b" / "ab12").string());
}

TEST(CacheIndexFile, EncodingOfKnownLists) {
  // Reference bytes: 12 digest bytes, payload xor digest, 20 digest bytes. The second list's
  // payload is 68 bytes long, so the digest repeats from payload byte 32 (file offset 44) on.
  struct Case {
    Names names;
    const char* hex;
  };
  const Case cases[] = {
      {{}, "4f53cda18c2baa0c0354bb5f140e9a3ecbe5ed12ab4d8e11ba873c2f11161202b945"},
      {{ku::CACHE_FILE},
       "349970efba4c2786fd103c706fbb458a8b2944e398200a110955a044c9a3b7805754986e31ab7c70a952b7f255ae16d98d2e1fe39e750b1"
       "1"
       "5804f54dccf7e1d451549b3a30aa7e72f957e4fc06a852b23e33c374ffc584b06235fd5b529a4e11ca34d2c5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names.size());
    const std::string bytes = ku::dumps(c.names);
    EXPECT_EQ(bytes, hex_bytes(c.hex));
    EXPECT_EQ(bytes.size(), Json(c.names).dump().size() + 32);
    EXPECT_EQ(ku::loads(bytes), c.names);
  }
}

TEST(CacheIndexFile, RoundTripsAndDeterminism) {
  Names many;
  for (int i = 0; i < 5000; ++i) many.push_back(ku::shasum(Json::array({i})));
  for (const Names& names : {Names{}, Names{ku::CACHE_FILE}, many}) {
    SCOPED_TRACE(names.size());
    EXPECT_EQ(ku::loads(ku::dumps(names)), names);
    EXPECT_EQ(ku::dumps(names), ku::dumps(names));
  }
}

TEST(CacheIndexFile, DamagedFilesAreRejected) {
  const std::string good = ku::dumps({"a", "b"});
  const std::string payload = Json(Names{"a", "b"}).dump();
  auto flipped = [&](std::size_t at) {
    std::string bytes = good;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", "", "too short"},
      {"32 bytes", std::string(32, 'x'), "too short"},
      {"payload byte changed", flipped(14), "digest"},
      {"head byte changed", flipped(3), "digest"},
      {"tail byte changed", flipped(good.size() - 1), "digest"},
      {"zero key around a plain payload", std::string(12, '\0') + payload + std::string(20, '\0'), "digest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ku::loads(c.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const karvo::core::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST_F(CacheTest, RunRegistration) {
  ku::Ctx ctx = make_ctx();
  ku::set_cache_index(ctx);
  const std::string run_index = (cache_dir() / "d" / "c" / kSeRunIndex).string();
  const std::string global = (cache_dir() / "5" / "e" / ku::CACHE_FILE).string();
  EXPECT_EQ(ctx.at("cache_idx"), run_index);
  EXPECT_TRUE(fs::is_directory(fs::path(run_index).parent_path()));
  EXPECT_FALSE(fs::exists(run_index));
  EXPECT_EQ(index_at(global), Names{kSeRunIndex});
  EXPECT_FALSE(fs::exists(global + ".lock"));
  EXPECT_FALSE(fs::exists(global + ".tmp"));

  // The same run again, and a context whose run number is 0: one run index, listed again.
  ku::Ctx same = make_ctx({{"running_id", 0}});
  ku::set_cache_index(same);
  EXPECT_EQ(same.at("cache_idx"), run_index);
  EXPECT_EQ(index_at(global), (Names{kSeRunIndex, kSeRunIndex}));

  ku::Ctx other = make_ctx({{"running_id", 12}, {"values_to_calculate", "DF"}});
  ku::set_cache_index(other);
  EXPECT_EQ(index_at(global).back(), "a4d14f4d687f467c67f798fbfea73a3b83e32429ee029cf215a84ace89cb81fc");
}

TEST_F(CacheTest, RecordingNames) {
  ku::Ctx bare = make_ctx();  // no cache_idx
  ku::CacheBuffer buffer;
  ku::store_calc(bare, "/some/folder/abcdef", &buffer);
  EXPECT_EQ(buffer, Names{"abcdef"});
  EXPECT_FALSE(fs::exists(cache_dir()));
  ku::store_buffer_cache(bare, nullptr);
  ku::store_buffer_cache(bare, Json::array());
  bare["cache_idx"] = nullptr;
  ku::store_buffer_cache(bare, Json::array());
  ku::store_calc(bare, "/x/abcdef", &buffer);  // a buffer needs no run index

  ku::Ctx ctx = make_ctx();
  ku::set_cache_index(ctx);
  const std::string run_index = ctx.at("cache_idx");
  ku::store_calc(ctx, "/x/e1");
  EXPECT_EQ(index_at(run_index), Names{"e1"});
  ku::store_calc(ctx, "/x/e1");
  EXPECT_EQ(index_at(run_index), (Names{"e1", "e1"}));
  write_index(run_index, {"c"});
  ku::store_buffer_cache(ctx, Json::array({"a", "b", "a"}));
  EXPECT_EQ(index_at(run_index), (Names{"c", "a", "b", "a"}));
  EXPECT_FALSE(fs::exists(run_index + ".lock"));
}

TEST_F(CacheTest, RecordingWithoutRunIndex) {
  ku::Ctx ctx = make_ctx();
  EXPECT_THROW(ku::store_calc(ctx, "/x/e1"), karvo::core::KeyError);
  EXPECT_THROW(ku::store_buffer_cache(ctx, Json::array({"a"})), karvo::core::KeyError);
  ctx["cache_idx"] = nullptr;
  EXPECT_THROW(ku::store_calc(ctx, "/x/e1"), karvo::core::TypeError);
  EXPECT_THROW(ku::store_buffer_cache(ctx, Json::array({"a"})), karvo::core::TypeError);
}

TEST_F(CacheTest, LockTimeOuts) {
  struct Case {
    const char* name;
    std::function<void(ku::Ctx&)> action;
    std::string guarded;  // the index file whose lock is held
    std::string prefix;
    bool registers = false;
  };
  const std::string global = (cache_dir() / "5" / "e" / ku::CACHE_FILE).string();
  const std::string run_index = (cache_dir() / "d" / "c" / kSeRunIndex).string();
  const Case cases[] = {
      {"store_calc", [](ku::Ctx& c) { ku::store_calc(c, "/x/e1"); }, run_index, "store_calc cant lock "},
      {"store_buffer_cache", [](ku::Ctx& c) { ku::store_buffer_cache(c, Json::array({"a"})); }, run_index,
       "store_buffer_cache cant lock "},
      {"set_cache_index", [](ku::Ctx& c) { ku::set_cache_index(c); }, global, "store_calc cant lock ", true},
      {"clean_cache", [](ku::Ctx& c) { ku::clean_cache(c); }, global, "clean_cache cant lock "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cache_dir());
    ku::Ctx ctx = make_ctx({{"cache_idx", run_index}});
    if (c.registers) ctx.erase("cache_idx");  // the call sets it before it seeks the lock
    write_index(global, {"r1"});
    write_index(run_index, {"e0"});
    write_file(c.guarded + ".lock", "");
    try {
      c.action(ctx);
      ADD_FAILURE() << "no error";
    } catch (const karvo::core::ValueError& e) {
      EXPECT_EQ(e.what(), c.prefix + c.guarded + ".lock");
    }
    EXPECT_EQ(index_at(global), Names{"r1"});
    EXPECT_EQ(index_at(run_index), Names{"e0"});
    EXPECT_TRUE(fs::exists(c.guarded + ".lock"));  // someone else's lock stays
    EXPECT_EQ(ctx.at("cache_idx"), run_index);
  }
}

TEST_F(CacheTest, DamagedIndexStartsAgain) {
  ku::Ctx ctx = make_ctx();
  ku::set_cache_index(ctx);
  const std::string run_index = ctx.at("cache_idx");
  for (const std::string& damage : {std::string("short"), std::string(40, 'z')}) {
    SCOPED_TRACE(damage.size());
    write_file(run_index, damage);
    ku::store_calc(ctx, "/x/e1");
    EXPECT_EQ(index_at(run_index), Names{"e1"});
    EXPECT_TRUE(logged(ctx, "is damaged")) << ctx.get("log_text").dump();
    ctx["log_text"] = Json::array();
  }
  const std::string global = ku::cache_path(ctx, ku::CACHE_FILE);
  std::string cut = read_file(global);
  write_file(global, cut.substr(0, cut.size() - 1));
  ku::set_cache_index(ctx);
  EXPECT_EQ(index_at(global), Names{kSeRunIndex});
}

TEST_F(CacheTest, StoreAndFind) {
  ku::Ctx ctx = make_ctx();
  const Json keys = Json::array({"sensors", 3, 0.5});
  ku::CacheBuffer buffer;
  EXPECT_FALSE(ku::find_cached(ctx, keys, &buffer));
  EXPECT_TRUE(buffer.empty());
  const std::string name = ku::shasum(keys);
  const fs::path folder = cache_dir() / name.substr(0, 1) / name.substr(1, 1);
  EXPECT_TRUE(fs::is_directory(folder));

  EXPECT_EQ(ku::store_cache(ctx, keys, content("a.txt", "first").string(), &buffer), name);
  EXPECT_EQ(ku::store_cache(ctx, keys, content("b.txt", "second").string(), &buffer), name);
  const auto found = ku::find_cached(ctx, keys, &buffer);
  ASSERT_TRUE(found);
  EXPECT_EQ(fs::path(*found).filename().string(), name);
  EXPECT_EQ(read_file(*found), "second");
  ku::find_cached(ctx, keys, &buffer);
  EXPECT_EQ(buffer, (Names{name, name, name, name}));
  // Only the entry and its check record are left in its folder: no temporary file.
  EXPECT_EQ(folder_names(folder), (std::set<std::string>{name, name + ".check"}));

  const fs::path dest = dir_ / "out" / "copy.txt";
  fs::create_directories(dest.parent_path());
  write_file(dest, "older and longer content");
  EXPECT_TRUE(ku::retrieve_cached(*found, dest.string()));
  EXPECT_EQ(read_file(dest), "second");
}

// A working copy that already holds the entry's bytes is left as it is (a rerun in the same
// folder); one that differs, or is no regular file, is replaced.
TEST_F(CacheTest, RetrievalLeavesAWorkingCopyThatHoldsTheEntry) {
  ku::Ctx ctx = make_ctx();
  const Json keys = Json::array({"working copy"});
  ku::CacheBuffer buffer;
  ku::store_cache(ctx, keys, content("result.txt", "the result\n").string(), &buffer);
  const auto found = ku::find_cached(ctx, keys, &buffer);
  ASSERT_TRUE(found);
  const auto inode = [](const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"the same bytes", [](const fs::path& p) { write_file(p, "the result\n"); }, true},
      {"other bytes of the same size", [](const fs::path& p) { write_file(p, "the resulT\n"); }, false},
      {"a longer text that starts alike", [](const fs::path& p) { write_file(p, "the result\nand more"); }, false},
      {"a shorter one", [](const fs::path& p) { write_file(p, "the"); }, false},
      {"a link to the same bytes", [&](const fs::path& p) { fs::create_symlink(dir_ / "result.txt", p); }, false},
      {"nothing", [](const fs::path&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dest = dir_ / "copies" / c.what;
    fs::create_directories(dest.parent_path());
    c.make(dest);
    const ino_t before = inode(dest);
    EXPECT_TRUE(ku::retrieve_cached(*found, dest.string()));
    EXPECT_EQ(read_file(dest), "the result\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest)));
    EXPECT_EQ(inode(dest) == before, c.kept);
  }
}

TEST_F(CacheTest, StoreWithoutContentWritesOneSpace) {
  ku::Ctx ctx = make_ctx();
  ku::CacheBuffer buffer;
  for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const Json keys = Json::array({"marker", none.has_value()});
    ku::store_cache(ctx, keys, none, &buffer);
    const auto found = ku::find_cached(ctx, keys, &buffer);
    ASSERT_TRUE(found);
    EXPECT_EQ(read_file(*found), " ");
    EXPECT_TRUE(ku::retrieve_cached(*found, (dir_ / "one.txt").string()));
    EXPECT_EQ(read_file(dir_ / "one.txt"), " ");
  }
}

TEST_F(CacheTest, StoreRecordsInRunIndexWithoutBuffer) {
  ku::Ctx ctx = make_ctx();
  ku::set_cache_index(ctx);
  const Json keys = Json::array({"result"});
  const std::string name = ku::store_cache(ctx, keys, content("r.txt", "r").string());
  ku::find_cached(ctx, keys);
  EXPECT_EQ(index_at(ctx.at("cache_idx")), (Names{name, name}));
}

TEST_F(CacheTest, FailedStoresRecordNothing) {
  ku::Ctx ctx = make_ctx();
  ku::CacheBuffer buffer;
  const Json keys = Json::array({"missing"});
  const std::function<void(const std::string&)> stores[] = {
      [&](const std::string& path) { ku::store_cache(ctx, keys, path, &buffer); },
      [&](const std::string& path) { ku::store_cache_linked(ctx, keys, path, &buffer); },
  };
  for (const auto& store : stores)
    for (const fs::path& unreadable : {dir_ / "nowhere.txt", dir_.path()}) {
      try {
        store(unreadable.string());
        ADD_FAILURE() << "no error for " << unreadable;
      } catch (const karvo::core::OSError& e) {
        EXPECT_NE(std::string(e.what()).find(unreadable.string()), std::string::npos) << e.what();
      }
    }
  EXPECT_TRUE(buffer.empty());
  EXPECT_FALSE(ku::find_cached(ctx, keys, &buffer));
  const std::string name = ku::shasum(keys);
  const fs::path folder = cache_dir() / name.substr(0, 1) / name.substr(1, 1);
  EXPECT_TRUE(fs::is_empty(folder));  // the temporary file is gone too

  EXPECT_FALSE(ku::retrieve_cached((dir_ / "gone").string(), (dir_ / "dest").string()));  // gone: a miss
  EXPECT_FALSE(fs::exists(dir_ / "dest"));
}

// A file hashed as it was written is linked under the caller's check while its size is the one
// hashed; any other size is read and hashed again, so that the record is always the file's.
TEST_F(CacheTest, LinkedStoreTakesTheWritersCheck) {
  ku::Ctx ctx = make_ctx();
  const std::string text = "shading answers\n";
  const std::string real = karvo::core::hex_text(karvo::core::sha256(text));
  struct Case {
    const char* what;
    ku::EntryCheck written;
    const char* record_sha;  // null: the file's own
  };
  const std::string other(64, 'a');
  const std::vector<Case> cases = {{"the writer's check", {text.size(), real}, nullptr},
                                   {"a check of another size", {text.size() + 1, other}, nullptr},
                                   {"taken as given", {text.size(), other}, other.c_str()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json keys = Json::array({"written", c.what});
    const fs::path file = content(std::string(c.what) + ".txt", text);
    ku::CacheBuffer buffer;
    const std::string name = ku::store_cache_linked(ctx, keys, file.string(), c.written, &buffer);
    const fs::path entry = ku::cache_path(ctx, name);
    EXPECT_TRUE(fs::equivalent(entry, file));
    EXPECT_NE(read_file(entry.string() + ".check").find("sha256 " + std::string(c.record_sha ? c.record_sha : real)),
              std::string::npos);
  }
}

// A linked entry and its file are one: storing and finding give the file's bytes without a copy.
TEST_F(CacheTest, LinkedStoreIsTheFileItself) {
  ku::Ctx ctx = make_ctx();
  ku::CacheBuffer buffer;
  const Json keys = Json::array({"rays", 2});
  const std::string name = ku::shasum(keys);
  const fs::path folder = cache_dir() / name.substr(0, 1) / name.substr(1, 1);
  const fs::path rays = content("rays.dat", std::string("ray\0bytes\n", 10));
  EXPECT_EQ(ku::store_cache_linked(ctx, keys, rays.string(), &buffer), name);
  const auto found = ku::find_cached(ctx, keys, &buffer);
  ASSERT_TRUE(found);
  EXPECT_EQ(read_file(*found), read_file(rays));
  EXPECT_TRUE(fs::equivalent(*found, rays));
  EXPECT_EQ(fs::hard_link_count(rays), 2u);
  EXPECT_EQ(buffer, (Names{name, name}));
  // Taken back onto its own file, as a rerun of the worker does: nothing to copy.
  EXPECT_TRUE(ku::retrieve_cached(*found, rays.string()));
  EXPECT_TRUE(fs::equivalent(*found, rays));
  EXPECT_EQ(read_file(rays), std::string("ray\0bytes\n", 10));

  // Stored again from another file: the entry is that file, the first one is left alone.
  const fs::path shading = content("shading.dat", "shading");
  ku::store_cache_linked(ctx, keys, shading.string(), &buffer);
  EXPECT_TRUE(fs::equivalent(*found, shading));
  EXPECT_EQ(fs::hard_link_count(rays), 1u);
  EXPECT_EQ(read_file(rays), std::string("ray\0bytes\n", 10));
  // And again from the same file, whose link the entry already is.
  ku::store_cache_linked(ctx, keys, shading.string(), &buffer);
  EXPECT_EQ(fs::hard_link_count(shading), 2u);
  EXPECT_EQ(folder_names(folder), (std::set<std::string>{name, name + ".check"}));  // no temporary

  // A copied store over a linked entry replaces the entry, not the file's bytes.
  ku::store_cache(ctx, keys, content("copied.dat", "copied").string(), &buffer);
  EXPECT_EQ(read_file(*found), "copied");
  EXPECT_EQ(read_file(shading), "shading");
  EXPECT_EQ(fs::hard_link_count(shading), 1u);

  // An empty file is linked as it is, not stored as the marker of no content.
  const Json empty_keys = Json::array({"empty"});
  const fs::path empty = content("empty.dat", "");
  ku::store_cache_linked(ctx, empty_keys, empty.string(), &buffer);
  const auto empty_entry = ku::find_cached(ctx, empty_keys, &buffer);
  ASSERT_TRUE(empty_entry);
  EXPECT_EQ(read_file(*empty_entry), "");
  EXPECT_TRUE(fs::equivalent(*empty_entry, empty));
}

// Where no link can be made the file is copied: from another file system, and from a pipe
// (a link would make the entry a pipe).
TEST_F(CacheTest, LinkedStoreCopiesWhereNoLinkCanBeMade) {
  ku::Ctx ctx = make_ctx();
  ku::CacheBuffer buffer;
  const Json piped = Json::array({"piped"});
  const fs::path fifo = dir_ / "content.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto previous_sigpipe = signal(SIGPIPE, SIG_IGN);  // a store that closes the pipe early fails the test
  std::thread feeder([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd >= 0 && write(fd, "through a pipe", 14) >= 0) close(fd);
  });
  // The feeder waits for a reader: one is opened in any case before joining it.
  auto join_feeder = [&] {
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    feeder.join();
    if (fd >= 0) close(fd);
    signal(SIGPIPE, previous_sigpipe);
  };
  try {
    ku::store_cache_linked(ctx, piped, fifo.string(), &buffer);
  } catch (...) {
    join_feeder();
    throw;
  }
  join_feeder();
  const auto piped_entry = ku::find_cached(ctx, piped, &buffer);
  ASSERT_TRUE(piped_entry);
  EXPECT_TRUE(fs::is_regular_file(*piped_entry));
  EXPECT_EQ(read_file(*piped_entry), "through a pipe");

  struct stat shm {
  }, cache{};
  const fs::path other = fs::path("/dev/shm") / ("karvo-linked-" + std::to_string(getpid()));
  if (stat("/dev/shm", &shm) != 0 || stat(cache_dir().c_str(), &cache) != 0 || shm.st_dev == cache.st_dev ||
      access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no writable /dev/shm on another file system than " << cache_dir();
  write_file(other, "on another device");
  const Json keys = Json::array({"across devices"});
  const std::string name = ku::shasum(keys);
  try {
    ku::store_cache_linked(ctx, keys, other.string(), &buffer);
  } catch (...) {
    fs::remove(other);
    throw;
  }
  const auto found = ku::find_cached(ctx, keys, &buffer);
  fs::remove(other);
  ASSERT_TRUE(found);
  EXPECT_EQ(read_file(*found), "on another device");
  EXPECT_EQ(fs::hard_link_count(*found), 1u);
  const fs::path folder = cache_dir() / name.substr(0, 1) / name.substr(1, 1);
  EXPECT_EQ(folder_names(folder), (std::set<std::string>{name, name + ".check"}));  // no temporary
}

TEST_F(CacheTest, UnreadableEntryIsAMiss) {
  ku::Ctx ctx = make_ctx();
  ku::CacheBuffer buffer;
  const Json keys = Json::array({"odd"});
  fs::create_directories(ku::cache_path(ctx, ku::shasum(keys)));  // something that reads as no file
  EXPECT_FALSE(ku::find_cached(ctx, keys, &buffer));
  EXPECT_FALSE(ku::find_cached_extended(ctx, keys, &buffer));
  EXPECT_TRUE(buffer.empty());
  EXPECT_TRUE(logged(ctx, "is no regular file"));
}

// What can stand at a cache path in place of a regular file: a folder (with a file in it), a
// pipe without a writer and a link to an endless device. A look-up must neither block on it nor
// read it; SIGALRM ends the test binary if one does.
struct OddFile {
  const char* kind;
  std::function<void(const fs::path&)> make;
};
const OddFile kOddFiles[] = {
    {"folder", [](const fs::path& p) { write_file(p / "inside", "x"); }},
    {"pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
    {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
};

bool something_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// An entry or a check record replaced by something odd is damaged: a warning, a miss, the odd
// file and the entry removed from the main cache, and the next store and look-up work again.
TEST_F(CacheTest, OddEntriesAndRecordsAreDamaged) {
  const std::pair<const char*, const char*> places[] = {
      {"", "is no regular file"},
      {".check", "has a check record that is no regular file"},
  };
  for (const OddFile& odd : kOddFiles)
    for (const auto& [suffix, logged_text] : places) {
      SCOPED_TRACE(std::string(odd.kind) + " at the entry" + suffix);
      ku::Ctx ctx = make_ctx();
      ku::CacheBuffer buffer;
      const Json keys = Json::array({"odd", odd.kind, suffix});
      ku::store_cache(ctx, keys, content("odd.txt", "stored").string(), &buffer);
      const std::string entry = ku::cache_path(ctx, ku::shasum(keys));
      fs::remove(entry + suffix);
      odd.make(entry + suffix);
      buffer.clear();
      alarm(60);
      EXPECT_FALSE(ku::find_cached(ctx, keys, &buffer));
      alarm(0);
      EXPECT_TRUE(buffer.empty());
      EXPECT_TRUE(logged(ctx, "Warning: cache entry " + entry + " " + logged_text)) << ctx.at("log_text").dump();
      EXPECT_FALSE(something_at(entry));
      // A whole record is left for the next store to replace.
      EXPECT_EQ(something_at(entry + ".check"), std::string(suffix).empty());

      odd.make(entry + suffix);  // met by a store too, which puts the entry in its place
      ku::store_cache(ctx, keys, content("odd.txt", "stored again").string(), &buffer);
      const auto found = ku::find_cached(ctx, keys, &buffer);
      ASSERT_TRUE(found);
      EXPECT_EQ(read_file(*found), "stored again");
    }
}

// In the alternate root the same is skipped with a warning and left as it is; nothing is copied.
TEST_F(CacheTest, OddAlternateEntriesAndRecordsAreSkipped) {
  const fs::path alter = dir_ / "alter";
  ku::Ctx ctx = make_ctx({{"prefered_tmp_alter", alter.string()}});
  ku::CacheBuffer buffer;
  for (const OddFile& odd : kOddFiles)
    for (const char* suffix : {"", ".check"}) {
      SCOPED_TRACE(std::string(odd.kind) + " at the entry" + suffix);
      const Json keys = Json::array({"odd in the alternate root", odd.kind, suffix});
      const std::string alter_entry = store_under(alter, keys, "abcdef");
      fs::remove(alter_entry + suffix);
      odd.make(alter_entry + suffix);
      alarm(60);
      EXPECT_FALSE(ku::find_cached_extended(ctx, keys, &buffer));
      alarm(0);
      EXPECT_TRUE(logged(ctx, "Warning: cache entry " + alter_entry + " ")) << ctx.at("log_text").dump();
      EXPECT_TRUE(logged(ctx, "it is skipped"));
      EXPECT_TRUE(something_at(alter_entry));
      EXPECT_TRUE(something_at(alter_entry + ".check"));
      const std::string main_entry = ku::cache_path(ctx, ku::shasum(keys));
      EXPECT_FALSE(something_at(main_entry));
      EXPECT_FALSE(something_at(main_entry + ".check"));
      EXPECT_TRUE(folder_names(fs::path(main_entry).parent_path()).empty());  // no temporary left
    }
  EXPECT_TRUE(buffer.empty());
}

// A run index or the global index replaced by something odd starts again empty with a warning;
// cleaning then deletes nothing.
TEST_F(CacheTest, OddIndexFilesStartAgain) {
  for (const OddFile& odd : kOddFiles) {
    SCOPED_TRACE(odd.kind);
    ku::Ctx ctx = make_ctx();
    ku::set_cache_index(ctx);
    const std::string run_index = ctx.at("cache_idx");
    const std::string global = ku::cache_path(ctx, ku::CACHE_FILE);
    ku::store_calc(ctx, "/x/e0");
    ku::store_cache(ctx, Json::array({"kept"}), content("kept.txt", "kept").string());
    const std::string kept = ku::cache_path(ctx, ku::shasum(Json::array({"kept"})));

    fs::remove(run_index);
    odd.make(run_index);
    alarm(60);
    ku::store_calc(ctx, "/x/e1");
    alarm(0);
    EXPECT_EQ(index_at(run_index), Names{"e1"});
    EXPECT_TRUE(logged(ctx, "Warning: cache index " + run_index + " is no regular file, it starts again empty"))
        << ctx.at("log_text").dump();

    fs::remove(global);
    odd.make(global);
    ctx["pref"] = {{"caching_nb", 5}};
    alarm(60);
    ku::clean_cache(ctx);
    alarm(0);
    EXPECT_TRUE(logged(ctx, "Warning: cache index " + global + " is no regular file"));
    EXPECT_TRUE(logged(ctx, "cache not cleaned"));
    EXPECT_EQ(index_at(global), Names{});
    EXPECT_TRUE(fs::exists(kept));
    fs::remove_all(top());
  }
}

// A hit changes nothing in the cache: no entry, record or index is written again.
TEST_F(CacheTest, NothingIsStoredBackAfterAHit) {
  const fs::path alter = dir_ / "alter";
  ku::Ctx ctx = make_ctx({{"prefered_tmp_alter", alter.string()}});
  ku::set_cache_index(ctx);
  const Json keys = Json::array({"hit"});
  ku::store_cache(ctx, keys, content("hit.txt", "a result").string());
  const Json alter_keys = Json::array({"hit in the alternate root"});
  store_under(alter, alter_keys, "another result");
  ku::CacheBuffer buffer;
  ASSERT_TRUE(ku::find_cached_extended(ctx, alter_keys, &buffer));  // copied once
  const auto snapshot = [&] {
    std::map<std::string, std::pair<ino_t, std::int64_t>> files;
    for (const auto& f : fs::recursive_directory_iterator(cache_dir())) {
      struct stat st {};
      if (::lstat(f.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
        files[f.path().string()] = {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return files;
  };
  const auto before = snapshot();
  for (const Json& k : {keys, alter_keys}) {
    const auto found = ku::find_cached(ctx, k, &buffer);
    ASSERT_TRUE(found);
    EXPECT_TRUE(ku::retrieve_cached(*found, (dir_ / "working copy").string()));
    EXPECT_EQ(ku::find_cached_extended(ctx, k, &buffer), found);
  }
  EXPECT_EQ(snapshot(), before);
}

// An entry that does not match its check record is a miss: logged with its path, removed, and
// stored anew by the next store; its record is removed when the record itself is damaged, and
// a whole one is left for the next store to replace (it may be a store's, written before its
// entry). A linked entry is its result file: a change of that file in place is found too.
TEST_F(CacheTest, DamagedEntriesAreMissesAndRemoved) {
  const std::string stored = "0123456789 a stored result\n";  // 27 bytes
  std::string changed = stored;
  changed[3] = 'x';
  struct Damage {
    const char* name;
    std::function<void(const fs::path& bytes, const std::string& entry)> apply;
    const char* logged;
    bool warned = true;  // an entry of an earlier version is no damage to warn of
    bool record_left = true;
  };
  const Damage damages[] = {
      {"cut", [&](const fs::path& f, const std::string&) { write_file(f, stored.substr(0, 10)); },
       "is cut short: 10 of its 27 bytes"},
      {"emptied", [](const fs::path& f, const std::string&) { write_file(f, ""); }, "is empty"},
      {"changed", [&](const fs::path& f, const std::string&) { write_file(f, changed); }, "has changed since"},
      {"grown", [&](const fs::path& f, const std::string&) { write_file(f, stored + "more"); },
       "holds 31 bytes where 27 were stored"},
      {"no check record", [](const fs::path&, const std::string& e) { fs::remove(e + ".check"); },
       "has no check record (stored by an earlier version)", false, false},
      {"damaged check record", [](const fs::path&, const std::string& e) { write_file(e + ".check", "size 27\n"); },
       "has a damaged check record", true, false},
      {"unreadable", [](const fs::path& f, const std::string&) { fs::permissions(f, fs::perms::none); },
       "cannot be read"},
  };
  using Store = std::function<void(ku::Ctx&, const Json&, const fs::path&, ku::CacheBuffer*)>;
  const std::pair<const char*, Store> stores[] = {
      {"copied",
       [](ku::Ctx& c, const Json& k, const fs::path& f, ku::CacheBuffer* b) { ku::store_cache(c, k, f.string(), b); }},
      {"locked", [](ku::Ctx& c, const Json& k, const fs::path& f,
                    ku::CacheBuffer* b) { ku::store_cache_locked(c, k, f.string(), b); }},
      {"linked", [](ku::Ctx& c, const Json& k, const fs::path& f,
                    ku::CacheBuffer* b) { ku::store_cache_linked(c, k, f.string(), b); }},
  };
  for (const auto& [kind, store] : stores)
    for (const Damage& damage : damages) {
      SCOPED_TRACE(std::string(kind) + ", " + damage.name);
      if (std::string(damage.name) == "unreadable" && geteuid() == 0) continue;  // root reads it all the same
      ku::Ctx ctx = make_ctx();
      ku::CacheBuffer buffer;
      const Json keys = Json::array({kind, damage.name});
      const fs::path file = content(std::string(kind) + damage.name, stored);
      store(ctx, keys, file, &buffer);
      const std::string entry = ku::cache_path(ctx, ku::shasum(keys));
      damage.apply(std::string(kind) == "linked" ? file : fs::path(entry), entry);
      buffer.clear();
      EXPECT_FALSE(ku::find_cached(ctx, keys, &buffer));
      EXPECT_TRUE(buffer.empty());
      EXPECT_EQ(logged(ctx, "Warning: cache entry"), damage.warned);
      EXPECT_TRUE(logged(ctx, entry + " " + damage.logged)) << ctx.at("log_text").dump();
      EXPECT_TRUE(logged(ctx, "it is removed and computed again"));
      EXPECT_FALSE(fs::exists(entry));
      EXPECT_EQ(fs::exists(entry + ".check"), damage.record_left);
      EXPECT_TRUE(fs::exists(file));  // a linked entry's result file stays

      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
      write_file(file, stored);
      store(ctx, keys, file, &buffer);
      const auto found = ku::find_cached(ctx, keys, &buffer);
      ASSERT_TRUE(found);
      EXPECT_EQ(read_file(*found), stored);
    }
}

// An entry of the alternate root that does not match its record is skipped: nothing is copied
// into the main cache and the alternate root is left as it is. A damaged entry of the main cache
// gives way to a sound one there.
TEST_F(CacheTest, DamagedAlternateEntriesAreSkipped) {
  const fs::path alter = dir_ / "alter";
  ku::Ctx ctx = make_ctx({{"prefered_tmp_alter", alter.string()}});
  ku::CacheBuffer buffer;
  const std::pair<const char*, std::function<void(const std::string&)>> damages[] = {
      {"is cut short: 3 of its 6 bytes", [](const std::string& e) { write_file(e, "abc"); }},
      {"has no check record", [](const std::string& e) { fs::remove(e + ".check"); }},
  };
  for (const auto& [text, damage] : damages) {
    SCOPED_TRACE(text);
    const Json keys = Json::array({"alternate", text});
    const std::string alter_entry = store_under(alter, keys, "abcdef");
    damage(alter_entry);
    const fs::path before = alter / "cache";
    std::map<std::string, std::string> files;
    for (const auto& f : fs::recursive_directory_iterator(before))
      if (f.is_regular_file()) files[f.path().string()] = read_file(f.path());
    EXPECT_FALSE(ku::find_cached_extended(ctx, keys, &buffer));
    EXPECT_TRUE(logged(ctx, alter_entry + " " + text));
    EXPECT_TRUE(logged(ctx, "it is skipped"));
    for (const auto& [path, bytes] : files) EXPECT_EQ(read_file(path), bytes) << path;
    const std::string main_entry = ku::cache_path(ctx, ku::shasum(keys));
    EXPECT_FALSE(fs::exists(main_entry));
    EXPECT_FALSE(fs::exists(main_entry + ".check"));
  }
  EXPECT_TRUE(buffer.empty());

  const Json keys = Json::array({"sound in the alternate root"});
  const std::string alter_entry = store_under(alter, keys, "sound");
  ku::store_cache(ctx, keys, content("main.txt", "main!").string(), &buffer);
  const std::string main_entry = ku::cache_path(ctx, ku::shasum(keys));
  write_file(main_entry, "cut");
  EXPECT_EQ(ku::find_cached_extended(ctx, keys, &buffer), main_entry);
  EXPECT_EQ(read_file(main_entry), "sound");
  EXPECT_EQ(ku::find_cached(ctx, keys, &buffer), main_entry);

  // A later step refuses what the look-up gave: the main cache's copy goes, the alternate stays.
  ku::discard_cached(ctx, alter_entry, "was refused");
  EXPECT_TRUE(logged(ctx, main_entry + " was refused, it is removed and computed again"));
  EXPECT_FALSE(fs::exists(main_entry));
  EXPECT_FALSE(fs::exists(main_entry + ".check"));
  EXPECT_EQ(read_file(alter_entry), "sound");
  EXPECT_TRUE(fs::exists(alter_entry + ".check"));
}

TEST_F(CacheTest, ExtendedLookUpInAlternateRoot) {
  const fs::path alter = dir_ / "alter";
  ku::Ctx ctx = make_ctx({{"prefered_tmp_alter", alter.string()}});
  ku::CacheBuffer buffer;
  const Json only_alter = Json::array({"only in the alternate root"});
  const std::string name = ku::shasum(only_alter);
  const fs::path alter_entry = store_under(alter, only_alter, std::string("bytes\0of a result", 17));

  // The caller gets the checked copy in the main cache, not the alternate path.
  const std::string main_entry = ku::cache_path(ctx, name);
  EXPECT_EQ(ku::find_cached_extended(ctx, only_alter, &buffer), main_entry);
  EXPECT_EQ(read_file(main_entry), read_file(alter_entry));
  EXPECT_EQ(read_file(main_entry + ".check"), read_file(alter_entry.string() + ".check"));
  EXPECT_EQ(buffer, Names{name});
  EXPECT_EQ(ku::find_cached_extended(ctx, only_alter, &buffer), main_entry);

  // Entry folder in the alternate root without the file: nothing, nothing copied.
  const Json sibling = Json::array({"sibling"});
  const std::string sibling_name = ku::shasum(sibling);
  fs::create_directories(alter / "cache" / sibling_name.substr(0, 1) / sibling_name.substr(1, 1));
  EXPECT_FALSE(ku::find_cached_extended(ctx, sibling, &buffer));
  EXPECT_FALSE(fs::exists(ku::cache_path(ctx, sibling_name)));

  // In both roots: the main path.
  const Json both = Json::array({"both"});
  ku::store_cache(ctx, both, content("m.txt", "main").string(), &buffer);
  const std::string both_name = ku::shasum(both);
  store_under(alter, both, "alter");
  EXPECT_EQ(ku::find_cached_extended(ctx, both, &buffer), ku::cache_path(ctx, both_name));

  // No alternate root: as the plain look-up.
  ku::Ctx plain = make_ctx();
  EXPECT_FALSE(ku::find_cached_extended(plain, Json::array({"absent"}), &buffer));
  EXPECT_EQ(ku::find_cached_extended(plain, both, &buffer), ku::find_cached(plain, both, &buffer));
}

TEST_F(CacheTest, LockedStoreWaitsForTheLock) {
  ku::Ctx ctx = make_ctx();
  ku::cache_lock_timeouts().entry = 5;
  const Json keys = Json::array({"locked"});
  const std::string entry = ku::cache_path(ctx, ku::shasum(keys));
  write_file(entry + ".lock", "");
  const auto start = std::chrono::steady_clock::now();
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs::remove(entry + ".lock");
  });
  ku::CacheBuffer buffer;
  try {
    ku::store_cache_locked(ctx, keys, content("l.txt", "locked content").string(), &buffer);
  } catch (...) {
    holder.join();
    throw;
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  holder.join();
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_EQ(read_file(entry), "locked content");
  EXPECT_EQ(buffer, Names{ku::shasum(keys)});
  EXPECT_FALSE(fs::exists(entry + ".lock"));

  const fs::path dest = dir_ / "back.txt";
  EXPECT_TRUE(ku::retrieve_cached_locked(entry, dest.string()));
  EXPECT_EQ(read_file(dest), "locked content");
  EXPECT_FALSE(fs::exists(entry + ".lock"));
}

TEST_F(CacheTest, LockedOperationsTimeOut) {
  ku::Ctx ctx = make_ctx();
  const Json keys = Json::array({"held"});
  const std::string entry = ku::cache_path(ctx, ku::shasum(keys));
  write_file(entry + ".lock", "");
  ku::CacheBuffer buffer;
  try {
    ku::store_cache_locked(ctx, keys, content("h.txt", "h").string(), &buffer);
    ADD_FAILURE() << "no error";
  } catch (const karvo::core::ValueError& e) {
    EXPECT_EQ(e.what(), "store_cache cant lock " + entry + ".lock");
  }
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(buffer.empty());

  const std::string nowhere = (dir_ / "no folder" / "entry").string();
  try {
    (void)ku::retrieve_cached_locked(nowhere, (dir_ / "dest").string());
    ADD_FAILURE() << "no error";
  } catch (const karvo::core::ValueError& e) {
    EXPECT_EQ(e.what(), "retrieve_cached cant lock " + nowhere + ".lock");
  }
  EXPECT_FALSE(fs::exists(dir_ / "dest"));
}

// A store killed half-way leaves no entry: the next look-up is a miss.
TEST_F(CacheTest, StoreKilledMidwayIsAMiss) {
  ku::Ctx ctx = make_ctx();
  const Json keys = Json::array({"large result"});
  const std::string name = ku::shasum(keys);
  const std::string entry = ku::cache_path(ctx, name);
  const fs::path folder = fs::path(entry).parent_path();
  // The content comes through a pipe, so the child is held inside the copy.
  const fs::path fifo = dir_ / "content.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ku::CacheBuffer buffer;
    ku::store_cache(ctx, keys, fifo.string(), &buffer);
    _exit(0);
  }
  const auto previous_sigpipe = signal(SIGPIPE, SIG_IGN);  // a child that dies early must not end the test
  FILE* feed = std::fopen(fifo.c_str(), "wb");
  ASSERT_NE(feed, nullptr);
  const std::string chunk(1 << 16, 'x');
  auto written_so_far = [&]() -> std::uintmax_t {
    std::uintmax_t size = 0;
    for (const auto& f : fs::directory_iterator(folder)) size += f.file_size();
    return size;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (written_so_far() < (4u << 20) && std::chrono::steady_clock::now() < deadline)
    std::fwrite(chunk.data(), 1, chunk.size(), feed);
  ASSERT_GE(written_so_far(), 4u << 20) << "the child did not copy";
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  std::fclose(feed);
  signal(SIGPIPE, previous_sigpipe);
  ASSERT_TRUE(WIFSIGNALED(status));

  ku::CacheBuffer buffer;
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(ku::find_cached(ctx, keys, &buffer));
  EXPECT_TRUE(buffer.empty());
  // A later store completes, and cleaning removes the left-over part.
  ku::store_cache(ctx, keys, content("full.txt", "complete").string(), &buffer);
  EXPECT_EQ(read_file(*ku::find_cached(ctx, keys, &buffer)), "complete");
  ku::clean_cache(ctx);
  EXPECT_TRUE(fs::is_empty(folder));
}

// Another worker on the same cache removes an entry between a look-up and its retrieval: the
// retrieval says it is gone and leaves the destination as it was, the next look-up misses, and
// the caller's store puts it back.
TEST_F(CacheTest, EntryGoneBeforeRetrievalIsAMiss) {
  ku::Ctx ctx = make_ctx();
  ku::CacheBuffer buffer;
  const Json keys = Json::array({"removed meanwhile"});
  ku::store_cache(ctx, keys, content("r.txt", "a result").string(), &buffer);
  const fs::path dest = dir_ / "working copy";
  write_file(dest, "an earlier file");
  ku::cache_hooks().found = [&](const std::string& entry) {
    ku::discard_cached(ctx, entry, "was refused by another worker");
  };
  const auto found = ku::find_cached(ctx, keys, &buffer);
  ASSERT_TRUE(found);
  ku::cache_hooks() = {};
  EXPECT_FALSE(ku::retrieve_cached(*found, dest.string()));
  EXPECT_EQ(read_file(dest), "an earlier file");
  EXPECT_FALSE(ku::find_cached(ctx, keys, &buffer));
  ku::store_cache(ctx, keys, content("r.txt", "computed again").string(), &buffer);
  const auto again = ku::find_cached(ctx, keys, &buffer);
  ASSERT_TRUE(again);
  EXPECT_TRUE(ku::retrieve_cached(*again, dest.string()));
  EXPECT_EQ(read_file(dest), "computed again");
}

// A look-up that comes between a store's steps never removes what the store puts in place: one
// between the store's check record and its entry's rename (over an earlier entry of other
// bytes, or none) is a miss, and one that found an earlier entry faulty while a whole store ran
// before its removal leaves the store's entry. Afterwards the look-up finds the stored bytes.
TEST_F(CacheTest, LookUpInterleavedWithAStoreKeepsTheStoredEntry) {
  struct Interleaving {
    const char* name;
    const char* earlier;  // the entry's bytes before the store, nothing for none
    bool damaged;         // the earlier entry changed since it was stored
    bool during_store;    // the look-up runs inside the store, else the store inside the look-up
  };
  const Interleaving cases[] = {
      {"look-up between record and rename, no earlier entry", nullptr, false, true},
      {"look-up between record and rename, an earlier entry", "earlier result", false, true},
      {"look-up between record and rename, a damaged earlier entry", "earlier result", true, true},
      {"store between a look-up's check and its removal", "earlier result", true, false},
  };
  for (const Interleaving& c : cases) {
    SCOPED_TRACE(c.name);
    ku::Ctx ctx = make_ctx();
    ku::CacheBuffer buffer;
    const Json keys = Json::array({"interleaved", c.name});
    const std::string entry = ku::cache_path(ctx, ku::shasum(keys));
    if (c.earlier) ku::store_cache(ctx, keys, content("earlier.txt", c.earlier).string(), &buffer);
    if (c.damaged) write_file(entry, "changed in place");
    const fs::path fresh = content("fresh.txt", "the fresh result");
    std::optional<std::optional<std::string>> seen;
    bool interleaved = false;  // once only: the step inside runs without the hook
    if (c.during_store) {
      ku::cache_hooks().recorded = [&](const std::string&) {
        if (std::exchange(interleaved, true)) return;
        seen = ku::find_cached(ctx, keys, &buffer);
      };
      ku::store_cache(ctx, keys, fresh.string(), &buffer);
    } else {
      ku::cache_hooks().removing = [&](const std::string&) {
        if (std::exchange(interleaved, true)) return;
        ku::store_cache(ctx, keys, fresh.string(), &buffer);
      };
      seen = ku::find_cached(ctx, keys, &buffer);
    }
    ku::cache_hooks() = {};
    ASSERT_TRUE(seen);
    EXPECT_FALSE(*seen);
    const auto found = ku::find_cached(ctx, keys, &buffer);
    ASSERT_TRUE(found) << ctx.at("log_text").dump();
    EXPECT_EQ(read_file(*found), "the fresh result");
    EXPECT_EQ(folder_names(fs::path(entry).parent_path()),
              (std::set<std::string>{fs::path(entry).filename().string(),
                                     fs::path(entry).filename().string() + ".check"}));  // nothing moved aside is left
    fs::remove_all(top());
  }
}

// A cache with three runs registered as A, B, C, B: the run indexes list entries, one file
// per entry in its entry folder.
class CleanTest : public CacheTest {
 protected:
  void build(ku::Ctx& ctx, const Names& registrations) {
    runs_ = {{"A", ku::shasum(Json::array({"run A"}))},
             {"B", ku::shasum(Json::array({"run B"}))},
             {"C", ku::shasum(Json::array({"run C"}))}};
    entries_ = {{"onlyA", entry_name("onlyA")},
                {"AB", entry_name("AB")},
                {"onlyB", entry_name("onlyB")},
                {"onlyC", entry_name("onlyC")}};
    const std::map<std::string, Names> listed = {{"A", {"onlyA", "AB"}}, {"B", {"AB", "onlyB"}}, {"C", {"onlyC"}}};
    for (const auto& [run, names] : listed) {
      Names full;
      for (const auto& n : names) full.push_back(entries_.at(n));
      write_index(ku::cache_path(ctx, runs_.at(run)), full);
    }
    for (const auto& [key, name] : entries_) write_file(ku::cache_path(ctx, name), key);
    Names global;
    for (const auto& r : registrations) global.push_back(runs_.at(r));
    write_index(ku::cache_path(ctx, ku::CACHE_FILE), global);
    ctx["cache_idx"] = ku::cache_path(ctx, runs_.at("C"));
  }
  static std::string entry_name(const std::string& key) { return ku::shasum(Json::array({key})); }
  bool has(const ku::Ctx& ctx, const std::string& name) { return fs::exists(ku::cache_path(ctx, name)); }
  // The runs and entries that survived, by their labels.
  std::string survivors(const ku::Ctx& ctx) {
    std::string out;
    for (const auto& [label, name] : runs_)
      if (has(ctx, name)) out += label + " ";
    for (const auto& [label, name] : entries_)
      if (has(ctx, name)) out += label + " ";
    return out;
  }
  Names global_labels(const ku::Ctx& ctx) {
    Names labels;
    for (const auto& name : index_at(ku::cache_path(ctx, ku::CACHE_FILE)))
      for (const auto& [label, run] : runs_)
        if (run == name) labels.push_back(label);
    return labels;
  }
  std::map<std::string, std::string> runs_, entries_;
};

TEST_F(CleanTest, KeepsTheMostRecentRegistrations) {
  struct Case {
    Json caching_nb;  // null: no preference
    Names registrations;
    Names kept;
    const char* survivors;
  };
  const Case cases[] = {
      {nullptr, {"A", "B", "C", "B"}, {}, ""},
      {0, {"A", "B", "C", "B"}, {}, ""},
      {-1, {"A", "B", "C", "B"}, {}, ""},
      {2, {"A", "B", "C", "B"}, {"C", "B"}, "B C AB onlyB onlyC "},
      {2, {"A", "C", "B", "B"}, {"B", "B"}, "B AB onlyB "},
      {10, {"A", "C"}, {"A", "C"}, "A C AB onlyA onlyC "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caching_nb.dump() + " " + Json(c.registrations).dump());
    fs::remove_all(top());
    ku::Ctx ctx = c.caching_nb.is_null() ? make_ctx() : make_ctx({{"pref", {{"caching_nb", c.caching_nb}}}});
    build(ctx, c.registrations);
    ku::clean_cache(ctx);
    EXPECT_EQ(global_labels(ctx), c.kept);
    EXPECT_EQ(survivors(ctx), c.survivors);
    EXPECT_TRUE(ctx.at("cache_idx").is_null());
    for (const auto& [label, name] : entries_)
      EXPECT_TRUE(fs::is_directory(fs::path(ku::cache_path(ctx, name)).parent_path()));
  }
}

TEST_F(CleanTest, WithoutGlobalIndex) {
  ku::Ctx fresh = make_ctx();
  ku::clean_cache(fresh);  // a fresh top folder: only the global index's folder appears
  EXPECT_TRUE(fs::is_directory(cache_dir() / "5" / "e"));
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(cache_dir()), fs::recursive_directory_iterator()), 2);
  EXPECT_TRUE(fresh.at("cache_idx").is_null());

  ku::Ctx ctx = make_ctx({{"pref", {{"caching_nb", 5}}}});
  build(ctx, {"A"});
  fs::remove(ku::cache_path(ctx, ku::CACHE_FILE));
  ku::clean_cache(ctx);
  EXPECT_EQ(survivors(ctx), "");
  EXPECT_FALSE(fs::exists(ku::cache_path(ctx, ku::CACHE_FILE)));
}

TEST_F(CleanTest, WhatTheFilePassesLookAt) {
  ku::Ctx ctx = make_ctx({{"pref", {{"caching_nb", 1}}}});
  build(ctx, {"B"});
  const std::string kept = entries_.at("onlyB");
  std::string upper = kept;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const fs::path global = ku::cache_path(ctx, ku::CACHE_FILE);
  const fs::path elsewhere = cache_dir() / "0" / "0" / kept;  // kept name, other folder
  const fs::path level2 = cache_dir() / "1" / kept;           // kept name, first-level folder
  const fs::path level2_other = cache_dir() / "1" / "stray";
  const fs::path case_differs = cache_dir() / "0" / "0" / upper;
  const fs::path dotted = cache_dir() / "0" / "0" / ".hidden";
  const fs::path in_cache_dir = cache_dir() / "top level file";
  const fs::path deep = cache_dir() / "0" / "0" / "deeper" / "file";
  const fs::path empty_folder = cache_dir() / "f" / "f";
  const fs::path kept_check = ku::cache_path(ctx, kept) + ".check";
  const fs::path leftovers[] = {global.string() + ".tmp", ku::cache_path(ctx, kept) + ".lock",
                                ku::cache_path(ctx, runs_.at("B")) + ".tmp",
                                ku::cache_path(ctx, entries_.at("onlyA")) + ".check"};
  for (const auto& f : {elsewhere, level2, level2_other, case_differs, dotted, in_cache_dir, deep, kept_check})
    write_file(f, "x");
  for (const auto& f : leftovers) write_file(f, "x");
  fs::create_directories(empty_folder);

  ku::clean_cache(ctx);
  for (const auto& f : {elsewhere, level2, in_cache_dir, deep, kept_check}) EXPECT_TRUE(fs::exists(f)) << f;
  for (const auto& f : {level2_other, case_differs, dotted}) EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::is_directory(empty_folder));
  EXPECT_EQ(survivors(ctx), "B AB onlyB ");
}

TEST_F(CleanTest, AbsentOrDamagedRunIndexes) {
  // A kept run whose run index is absent protects nothing but its name.
  ku::Ctx ctx = make_ctx({{"pref", {{"caching_nb", 2}}}});
  build(ctx, {"A", "C"});
  const std::string missing_run = ku::shasum(Json::array({"run D"}));
  write_index(ku::cache_path(ctx, ku::CACHE_FILE), {runs_.at("C"), missing_run});
  std::error_code not_empty;
  fs::remove(fs::path(ku::cache_path(ctx, missing_run)).parent_path(), not_empty);
  ku::clean_cache(ctx);
  EXPECT_EQ(survivors(ctx), "C onlyC ");
  EXPECT_TRUE(fs::is_directory(fs::path(ku::cache_path(ctx, missing_run)).parent_path()));

  // A damaged run index (cut by a crash, or something odd in its place): named in one warning and
  // removed, and the cleaning goes on without it, so that the entries only it named go; the next
  // cleaning warns of nothing.
  struct Damage {
    const char* kind;
    std::function<void(const fs::path&)> make;
    const char* fault;
  };
  std::vector<Damage> damages = {
      {"cut", [](const fs::path& p) { write_file(p, std::string(50, 'q')); }, "is damaged (index file digest"}};
  for (const OddFile& odd : kOddFiles) damages.push_back({odd.kind, odd.make, "is no regular file"});
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.kind);
    fs::remove_all(top());
    ku::Ctx damaged = make_ctx({{"pref", {{"caching_nb", 2}}}});
    build(damaged, {"A", "B"});
    const std::string run_a = ku::cache_path(damaged, runs_.at("A"));
    fs::remove(run_a);
    damage.make(run_a);
    alarm(60);
    ku::clean_cache(damaged);
    alarm(0);
    const Json log = damaged.get("log_text", Json::array());
    ASSERT_EQ(log.size(), 1u) << log.dump();
    const std::string line = log[0].get<std::string>();
    EXPECT_NE(line.find("Warning: cache index " + run_a + " " + damage.fault), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(", it is removed")) << line;
    EXPECT_FALSE(something_at(run_a));
    EXPECT_EQ(survivors(damaged), "B AB onlyB ");

    ku::Ctx next = make_ctx({{"pref", {{"caching_nb", 2}}}});
    ku::clean_cache(next);
    EXPECT_EQ(next.get("log_text", Json::array()), Json::array());
    EXPECT_EQ(survivors(next), "B AB onlyB ");
  }
}

TEST_F(CleanTest, DamagedGlobalIndexStartsAgainEmptyAndDeletesNothing) {
  ku::Ctx ctx = make_ctx({{"pref", {{"caching_nb", 2}}}});
  build(ctx, {"A", "B"});
  const std::string global = ku::cache_path(ctx, ku::CACHE_FILE);
  write_file(global, read_file(global).substr(0, 20));
  ku::clean_cache(ctx);
  EXPECT_TRUE(logged(ctx, "is damaged"));
  EXPECT_EQ(index_at(global), Names{});
  EXPECT_EQ(survivors(ctx), "A B C AB onlyA onlyB onlyC ");
  EXPECT_TRUE(logged(ctx, "cache not cleaned"));
  EXPECT_TRUE(ctx.at("cache_idx").is_null());
}

}  // namespace
