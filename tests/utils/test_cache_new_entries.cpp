// The run's new entries: what the stores of a calculation wrote, from any process, so that the
// calculation can take it back; look-ups record nothing there, and taking back never touches the
// alternate root.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/utils/caching.hpp"
#include "support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;
namespace ku = karvo::utils;
using karvo::core::Json;
using karvo::testing::TempDir;
using karvo::testing::write_file;
using Names = std::vector<std::string>;

// Each test gets its own TempDir, so the main root "top" and the alternate root "other" both start
// without a cache.
class NewEntries : public ::testing::Test {
 protected:
  ku::Ctx make_ctx(const fs::path& top, Json extra = Json::object()) {
    Json dico = {{"prefered_tmp", top.string()}, {"values_to_calculate", "DF"}, {"running_id", 7}};
    // Entries of `extra` replace defaults of the same key.
    dico.update(extra);
    return ku::Ctx(dico);
  }
  // Each call rewrites the same file in place. A linked entry is that very file, so the next call
  // changes its bytes too; the tests therefore check such an entry by name and existence, not by
  // content.
  fs::path content(const std::string& text) {
    write_file(dir_ / "content", text);
    return dir_ / "content";
  }
  static std::string name(const Json& keys) { return ku::shasum(keys); }

  TempDir dir_;
};

TEST_F(NewEntries, StoresAreRecordedLookUpsAreNot) {
  ku::Ctx ctx = make_ctx(dir_ / "top", {{"prefered_tmp_alter", (dir_ / "other").string()}});
  // Without a run index there is no list: the stores write as before.
  ku::begin_new_entries(ctx);
  // The context has no run index yet, and recording a name without one raises KeyError; a buffer
  // takes the name instead.
  ku::CacheBuffer buffer;
  ku::store_cache(ctx, Json::array({"before"}), content("0").string(), &buffer);
  EXPECT_TRUE(ku::new_entries(ctx).empty());

  ku::set_cache_index(ctx);
  const Json alternate = Json::array({"alternate"});
  {
    // The alternate entry is stored through a context whose main root is "other", so `ctx` has no
    // part in this store and its list can't gain the name.
    ku::Ctx other = make_ctx(dir_ / "other");
    ku::CacheBuffer ignored;
    ku::store_cache(other, alternate, content("alt").string(), &ignored);
  }
  // Begun again now that the run index is set. "before" was stored earlier, so it must stay off
  // the list even after the look-up below finds it.
  ku::begin_new_entries(ctx);
  ku::store_cache(ctx, Json::array({"copied"}), content("1").string(), &buffer);
  ku::store_cache_linked(ctx, Json::array({"linked"}), content("2").string(), &buffer);
  ku::store_cache_locked(ctx, Json::array({"locked"}), content("3").string());
  ku::store_cache(ctx, Json::array({"copied"}), content("1 again").string());  // once in the list
  EXPECT_TRUE(ku::find_cached(ctx, Json::array({"before"}), &buffer).has_value());
  // This look-up copies the alternate entry into the main cache, yet the copy must not count as a
  // new entry.
  EXPECT_TRUE(ku::find_cached_extended(ctx, alternate, &buffer).has_value());
  const Names stored = {name(Json::array({"copied"})), name(Json::array({"linked"})), name(Json::array({"locked"}))};
  EXPECT_EQ(ku::new_entries(ctx), stored);

  // The count is of entries: three names give 3, although their check records are removed as well.
  EXPECT_EQ(ku::drop_new_entries(ctx, stored), 3u);
  for (const std::string& entry : stored) {
    const std::string path = ku::cache_path(ctx, entry);
    EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_FALSE(fs::exists(path + ku::CHECK_SUFFIX)) << path;
  }
  EXPECT_TRUE(fs::exists(dir_ / "content")) << "a linked entry's own file stays";
  EXPECT_TRUE(ku::find_cached(ctx, Json::array({"before"})).has_value());
  // Dropped again: none found, the alternate root untouched whatever is named.
  EXPECT_EQ(ku::drop_new_entries(ctx, {name(alternate)}), 1u) << "the main cache's copy of it";
  EXPECT_TRUE(fs::exists(*ku::cache_path_alter(ctx, name(alternate))));
  EXPECT_EQ(ku::drop_new_entries(ctx, stored), 0u);

  // The path is read first because end_new_entries takes the key out of the context.
  const std::string list = ctx.at("cache_new_entries").get<std::string>();
  EXPECT_TRUE(fs::exists(list));
  ku::end_new_entries(ctx);
  EXPECT_FALSE(fs::exists(list));
  EXPECT_FALSE(ctx.contains("cache_new_entries"));
  ku::store_cache(ctx, Json::array({"after"}), content("4").string());
  EXPECT_TRUE(ku::new_entries(ctx).empty());
}

// Forked workers store at once; each name is in the list, whole. A list that cannot be written
// fails the store before its entry is written.
TEST_F(NewEntries, ManyWorkersAndAListThatCannotBeWritten) {
  ku::Ctx ctx = make_ctx(dir_ / "top");
  ku::set_cache_index(ctx);
  ku::begin_new_entries(ctx);
  constexpr int kWorkers = 6;
  constexpr int kStores = 40;
  std::vector<pid_t> children;
  for (int worker = 0; worker < kWorkers; ++worker) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 0;
      try {
        for (int i = 0; i < kStores; ++i) {
          // Each worker has a content file of its own, so the workers don't overwrite each other's
          // source.
          write_file(dir_ / ("content" + std::to_string(worker)), std::to_string(i));
          // With a buffer the names stay out of the shared run index, which leaves the new-entries
          // list as the file the workers append to together.
          ku::CacheBuffer buffer;
          ku::store_cache(ctx, Json::array({worker, i}), (dir_ / ("content" + std::to_string(worker))).string(),
                          &buffer);
        }
      } catch (...) {
        // No exception may leave the child's branch, or the child would go on running the parent's
        // test; the exit code carries the failure instead.
        code = 1;
      }
      // _exit skips destructors, so a finished child doesn't remove the TempDir that its siblings
      // and the parent still use.
      _exit(code);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const Names stored = ku::new_entries(ctx);
  // 6 workers with 40 stores each give 240 different keys; a lost or repeated name changes the
  // count, and a garbled one fails the search below.
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kWorkers * kStores));
  for (int worker = 0; worker < kWorkers; ++worker)
    for (int i = 0; i < kStores; ++i)
      EXPECT_NE(std::find(stored.begin(), stored.end(), name(Json::array({worker, i}))), stored.end());

  const fs::path list = ctx.at("cache_new_entries").get<std::string>();
  fs::remove(list);
  // A folder in the list's place makes writing fail for root as well, which permission bits would
  // not.
  fs::create_directory(list);
  EXPECT_THROW(ku::store_cache(ctx, Json::array({"unrecorded"}), content("x").string()), karvo::core::OSError);
  // Had the entry been written first, it would exist without being listed, and the run could not
  // take it back.
  EXPECT_FALSE(fs::exists(ku::cache_path(ctx, name(Json::array({"unrecorded"})))));
  EXPECT_THROW(ku::new_entries(ctx), karvo::core::OSError);
  // Ending also clears the empty folder that now stands at the list's path.
  ku::end_new_entries(ctx);
  EXPECT_FALSE(fs::exists(list));
}

}  // namespace
