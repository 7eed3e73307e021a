// The frame's check of the scene prints once a calculation is over: the programs read the files
// that a print covers while the calculation runs, so what it stored under a print that no longer
// holds is taken out of the cache with a warning naming what changed; a calculation that stored
// nothing takes no print again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/dizuruvi_davudurare/framework.hpp"
#include "karvo/dizuruvi_davudurare/scene_print.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/status.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::dizuruvi_davudurare {
namespace {

using core::Json;
using testing::write_file;

class CalculationPrints : public ::testing::Test {
 protected:
  CalculationPrints()
      : ctx(Json{{"prefered_tmp", (dir / "top").string()},
                 {"tmp_dir", (dir / "top" / "tmp").string()},
                 {"work_dir", (dir / "work").string()},
                 {"env_raybin", (dir / "radiance" / "bin").string()},
                 {"env_raylib", (dir / "radiance" / "lib").string()},
                 {"long_name", "Daylight factor"},
                 {"values_to_calculate", "DF"},
                 {"status_file", (dir / "status.json").string()}}) {
    fs::create_directories(dir / "top" / "tmp");
    utils::Status(ctx.at("status_file").get<std::string>()).start();
    // A scene file without a Radiance header counts whole: its change changes the print.
    write_file(dir / "work" / "scene.oct", "the scene\n");
    utils::set_cache_index(ctx);
  }

  // The frame around `calculation`, with a sensor step that does nothing.
  void frame(const CalculationFunction& calculation) {
    calcul_frame(ctx, calculation, {[](Ctx&) {}, [](Ctx&) {}});
  }
  bool logged(const std::string& piece) const {
    return ctx.get("log_text", Json::array()).dump().find(piece) != std::string::npos;
  }
  std::string entry(const Json& keys) { return utils::cache_path(ctx, utils::shasum(keys)); }

  testing::TempDir dir;
  Ctx ctx;
};

TEST_F(CalculationPrints, WhatWasStoredUnderAPrintThatNoLongerHoldsIsRemoved) {
  const Json before = Json::array({"found", 1});
  const Json kept = Json::array({"kept", 1});
  write_file(dir / "result", "values\n");
  utils::store_cache(ctx, before, (dir / "result").string());
  const std::string scene = fs::weakly_canonical(dir / "work" / "scene.oct").string();
  struct Case {
    const char* what;
    bool store;
    std::string change;  // the scene's new text, "" for none, "-" to remove it
    bool fail;
    std::string warned;  // what the warning names, "" for no warning
  };
  const std::vector<Case> cases = {
      {"stored, the scene as it was", true, "", false, ""},
      {"stored, the scene changed", true, "another scene\n", false, "the octree " + scene},
      {"stored, then the calculation failed", true, "a third scene\n", true, "the octree " + scene},
      {"stored, the scene gone", true, "-", false,
       "the scene of the octree " + scene + ", which cannot be read any more"},
      {"nothing stored: no print taken again", false, "a fourth scene\n", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "work" / "scene.oct", "the scene\n");
    ctx.info_clear();
    const Json stored = Json::array({"stored", c.what});
    const auto calculation = [&](Ctx& run) {
      record_scene_print(run, "octree_print", "scene.oct");
      EXPECT_TRUE(utils::find_cached(run, before).has_value());
      if (c.store) utils::store_cache(run, stored, (dir / "result").string());
      if (c.change == "-")
        fs::remove(dir / "work" / "scene.oct");
      else if (!c.change.empty())
        write_file(dir / "work" / "scene.oct", c.change);
      if (c.fail) throw core::ValueError("the calculation failed");
    };
    if (c.fail) {
      EXPECT_THROW(frame(calculation), core::ValueError);
    } else {
      frame(calculation);
    }
    EXPECT_EQ(fs::exists(entry(stored)), c.store && c.warned.empty());
    EXPECT_EQ(fs::exists(entry(stored) + utils::CHECK_SUFFIX), c.store && c.warned.empty());
    EXPECT_TRUE(utils::find_cached(ctx, before).has_value()) << "an entry found, not stored, stays";
    EXPECT_EQ(logged("Warning: the scene changed while the calculation read it: " + c.warned), !c.warned.empty())
        << ctx.at("log_text").dump();
    if (!c.warned.empty()) {
      EXPECT_TRUE(logged("the 1 cache entry it stored is removed")) << ctx.at("log_text").dump();
    }
    EXPECT_FALSE(ctx.contains("scene_prints"));
    EXPECT_FALSE(ctx.contains("cache_new_entries"));
  }
  // Outside a calculation nothing records what stores write.
  utils::store_cache(ctx, kept, (dir / "result").string());
  EXPECT_TRUE(utils::new_entries(ctx).empty());
}

TEST(ChangedParts, NameWhatChangedAppearedOrWent) {
  const PrintParts before = {{"/w/a.cal", "1"}, {"/w/b.cal", "2"}, {"c.cal (not found)", "none"}};
  const PrintParts after = {{"/w/a.cal", "1"}, {"/w/b.cal", "3"}, {"/w/c.cal", "4"}};
  EXPECT_EQ(changed_parts(before, after), (std::vector<std::string>{"/w/b.cal", "/w/c.cal", "c.cal (not found)"}));
  EXPECT_TRUE(changed_parts(before, before).empty());
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
