// The run frame (log lines, status hint, sensor step, work folder, and what is left after a
// failure) and the work ordering of the sensor records.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/dizuruvi_davudurare/framework.hpp"
#include "karvo/utils/status.hpp"
#include "support/ctx.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::dizuruvi_davudurare {
namespace {

using core::Json;
using testing::error_of;
using testing::read_file;

// 2017-06-21 12:00:00 UTC, a Wednesday.
constexpr double kMidsummerNoon = 1498046400.0;

// Keeps the test process's current folder whatever a test does to it.
class FolderGuard {
 public:
  // The path is taken once, at construction, and fs::current_path() throws if the folder is
  // already gone, so a guard has to be made before a test removes the folder it stands in.
  FolderGuard() : folder_(fs::current_path()) {}
  ~FolderGuard() { fs::current_path(folder_); }

 private:
  fs::path folder_;
};

class Frame : public ::testing::Test {
 protected:
  // The initializer list can use dir because dir is declared before ctx; members are built in the
  // order of their declaration, whatever the order here.
  Frame()
      : ctx(Json{{"prefered_tmp", (dir / "top").string()},
                 {"work_dir", (dir / "work").string()},
                 {"long_name", "Sun exposure"},
                 {"values_to_calculate", "SE"},
                 {"status_file", (dir / "status.json").string()}}) {
    ctx.info_clear();
    // The frame adds its hint to an existing status file. Without this start, a run that writes a
    // hint ends in "Empty status file.", as the test that removes the file shows.
    utils::Status(ctx.at("status_file").get<std::string>()).start();
  }

  // A sensor step that logs, leaves `total` sensors (none when negative) and notes its calls.
  SensorSteps steps(int total = 7) {
    // Both closures hold this, so they must not outlive the fixture. total is captured by value
    // because the parameter is gone by the time the frame calls them.
    return {[this, total](Ctx& c) {
              std::error_code unreadable;
              // The error_code overload yields an empty path instead of throwing when the current
              // folder has been removed, so this step still works in the test that deletes it.
              calls.push_back("generate " + fs::current_path(unreadable).string());
              c.info("sensors laid");
              if (total >= 0) c["total_sensors"] = total;
            },
            [this](Ctx& c) {
              calls.push_back("ratio");
              // Reading the file inside the second step captures what the frame had written by
              // then, which proves that the hint comes before the area shares.
              status_seen = Json::parse(read_file(c.at("status_file").get<std::string>()));
            }};
  }

  std::vector<std::string> log() const { return ctx.at("log_text").get<std::vector<std::string>>(); }

  // A frame run with a calculation that does nothing.
  void run(int total = 7) {
    calcul_frame(
        ctx, [](Ctx&) {}, steps(total));
  }

  // The message of the error of kind E that the frame raises.
  template <class E>
  std::string failure(const CalculationFunction& calculation, const SensorSteps& sensor_steps) {
    // The lambda must throw an E; the text that comes back is then compared with the expected
    // message.
    return error_of<E>([&] { calcul_frame(ctx, calculation, sensor_steps); });
  }

  testing::FrozenUtc frozen{kMidsummerNoon};
  testing::TempDir dir;
  // Members are destroyed in reverse order, so the guard leaves the work folder before dir goes.
  // Declared above dir, it would act only after the temporary folder had been dealt with.
  FolderGuard guard;
  Ctx ctx;
  std::vector<std::string> calls;
  Json status_seen;
};

TEST_F(Frame, LogsStartCalculateAndEndAroundTheSensorStepAndTheCalculation) {
  fs::path started_in = fs::current_path();
  fs::path ran_in;
  Json returned;
  calcul_frame(
      ctx,
      [&](Ctx& c) {
        ran_in = fs::current_path();
        c.info("calculating");
        // The clock is frozen, so time passes only here: 12:00:00 plus 12.3 s gives the stamp
        // 12:00:12 and the duration 12.30 sec on the End line.
        frozen.time.at += 12.3;
      },
      steps());
  // The GS mark stands on the sensor step's line alone, so the prefix is pushed for that step and
  // popped before Calculate is logged.
  EXPECT_EQ(log(), (std::vector<std::string>{"12:00:00 - Start Sun exposure Wed Jun 21 12:00:00 2017",
                                             "12:00:00 - GS - sensors laid", "12:00:00 - Calculate Sun exposure",
                                             "12:00:00 - calculating", "12:00:12 - End Sun exposure 12.30 sec"}));
  // The sensor step still runs in the folder the process started in; the work folder is entered
  // after it, for the calculation, and left again at the end.
  EXPECT_EQ(calls, (std::vector<std::string>{"generate " + started_in.string(), "ratio"}));
  EXPECT_EQ(ran_in, fs::path(ctx.work_dir()));
  EXPECT_EQ(fs::current_path(), started_in);
  EXPECT_EQ(ctx.at("_prefix"), Json::array());
}

TEST_F(Frame, StartLineHoldsTheLocalDateInTwentyFourCharacters) {
  struct Case {
    double stamp;
    const char* zone;
    std::string date;
  };
  // The last two cases share one stamp. CET-1 is one hour ahead of UTC, which moves 23:59:59 on 31
  // December to 00:59:59 on 1 January and changes weekday, month and year.
  const std::vector<Case> cases = {
      {kMidsummerNoon, "UTC", "Wed Jun 21 12:00:00 2017"},
      {1496498709.0, "UTC", "Sat Jun  3 14:05:09 2017"},  // a blank before a one-digit day
      {1483228799.0, "UTC", "Sat Dec 31 23:59:59 2016"},
      {1483228799.0, "CET-1", "Sun Jan  1 00:59:59 2017"},  // local time, not UTC
  };
  for (const Case& c : cases) {
    testing::ScopedTimeZone zone(c.zone);
    frozen.time.at = c.stamp;
    // Clearing the log makes front() the Start line of this case and not that of the first one.
    ctx.info_clear();
    run();
    std::string start = log().front();
    std::string date = start.substr(start.size() - 24);
    EXPECT_EQ(date, c.date) << start;
    // Dropping 25 characters removes the date and the blank before it; skipping 11 removes the
    // time stamp "12:00:00 - ".
    EXPECT_EQ(start.substr(0, start.size() - 25).substr(11), "Start Sun exposure");
  }
}

TEST_F(Frame, StatusHintCarriesTheSensorCountBeforeTheAreaShares) {
  for (int total : {7, -1}) {
    calls.clear();
    run(total);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(status_seen["status"], "hint");
    EXPECT_EQ(status_seen["hint"], total < 0 ? 0 : total) << "no total_sensors gives the hint 0";
    // The first pass leaves 7 in the context. Unless it is erased, the pass with -1 would find
    // that count and never reach the default of 0.
    ctx.erase("total_sensors");
  }
  EXPECT_EQ(status_seen["state"], 3) << "start wrote state 1, each hint one more";
}

TEST_F(Frame, IlluminancePictureHasNoStatusHintNorAreaShares) {
  ctx["values_to_calculate"] = "ILL";
  // With the key gone, an attempt to write a hint would raise a KeyError, so a run that ends
  // normally shows that the status file was not touched.
  ctx.erase("status_file");
  run();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rfind("generate", 0), 0u);
  EXPECT_EQ(log().back().substr(11, 19), "End Sun exposure 0.");
}

TEST_F(Frame, MissingStatusFileStopsBeforeTheAreaSharesAndPopsThePrefix) {
  // Only the file goes and its key stays, which separates this ValueError from the KeyError of a
  // missing key.
  fs::remove(ctx.at("status_file").get<std::string>());
  bool called = false;
  EXPECT_EQ(failure<core::ValueError>([&](Ctx&) { called = true; }, steps()), "Empty status file.");
  EXPECT_EQ(calls.size(), 1u) << "only generate_sensors ran";
  EXPECT_FALSE(called);
  EXPECT_EQ(ctx.at("_prefix"), Json::array());
  ctx.info("later");
  EXPECT_EQ(log().back(), "12:00:00 - later") << "later lines carry no GS";
  EXPECT_EQ(log().size(), 3u) << "Start, the sensor line, the later line: no Calculate";
}

TEST_F(Frame, MissingStatusFileKeyIsAKeyErrorAfterTheSensors) {
  ctx.erase("status_file");
  // The single call recorded below shows that the key is looked up after the sensors are laid, so
  // their work is already done when this fails.
  EXPECT_EQ(failure<core::KeyError>([](Ctx&) {}, steps()), "status_file");
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Frame, FailingCalculationRestoresTheFolderAndLogsNoEnd) {
  fs::path started_in = fs::current_path();
  EXPECT_EQ(failure<core::ValueError>([](Ctx&) { throw core::ValueError("no sun"); }, steps()), "no sun");
  std::vector<std::string> lines = log();
  // The three lines are Start, the sensor line and Calculate; the End line is written only when
  // the calculation returns.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(11, 18), "Start Sun exposure");
  EXPECT_EQ(lines[2], "12:00:00 - Calculate Sun exposure");
  EXPECT_EQ(fs::current_path(), started_in);
}

TEST_F(Frame, FailingSensorStepCallsNoCalculation) {
  SensorSteps failing = {[](Ctx&) { throw core::OSError("disk full"); }, [](Ctx&) {}};
  bool called = false;
  EXPECT_EQ(failure<core::OSError>([&](Ctx&) { called = true; }, failing), "disk full");
  EXPECT_FALSE(called);
  EXPECT_EQ(ctx.at("_prefix"), Json::array());
  EXPECT_EQ(log().size(), 1u);
}

TEST_F(Frame, MissingLongNameFailsBeforeAnything) {
  ctx.erase("long_name");
  // long_name is needed for the Start line, so its lookup fails before a line is logged or a
  // sensor step is called.
  EXPECT_EQ(failure<core::KeyError>([](Ctx&) {}, steps()), "long_name");
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(log().empty());
}

TEST_F(Frame, WorkFolderThatCannotBeEnteredStopsBeforeTheCalculation) {
  ctx["work_dir"] = (dir / "missing").string();
  bool called = false;
  std::string message = failure<core::OSError>([&](Ctx&) { called = true; }, steps());
  EXPECT_NE(message.find((dir / "missing").string()), std::string::npos) << message;
  EXPECT_FALSE(called);
  // No Calculate line is there, so the folder is entered before that line is logged.
  EXPECT_EQ(log().size(), 2u) << "Start and the sensor line";
}

TEST_F(Frame, UnreadableCurrentFolderLeavesTheProcessInTheWorkFolder) {
  fs::path gone = dir / "gone";
  fs::create_directory(gone);
  fs::current_path(gone);
  // The process now stands in a folder that no longer exists, so the frame has no path to return
  // to. It finishes the run and stays in the work folder; the fixture's guard then brings the
  // process back.
  fs::remove(gone);
  run();
  EXPECT_EQ(log().back().substr(11, 16), "End Sun exposure");
  EXPECT_EQ(fs::current_path(), fs::path(ctx.work_dir()));
}

// --- work ordering ---

Json record(const std::string& name, const Json& count) {
  return {{"surface_name", name}, {"num_of_sensors", count}, {"sensor_file", name + "_sensors.pts"}};
}

Json records(const std::vector<int>& counts) {
  Json list = Json::array();
  // Each name is built from its count, so 50 becomes "s50" and an expected order can be read as a
  // list of sizes.
  for (int count : counts) list.push_back(record("s" + std::to_string(count), count));
  return list;
}

std::vector<std::string> names(const Ctx& ctx) {
  std::vector<std::string> out;
  for (const Json& r : ctx.surfaces()) out.push_back(r["surface_name"].get<std::string>());
  return out;
}

Ctx ordering_context(const Json& surfaces, const Json& threads) {
  Ctx ctx(Json{{"prefered_tmp", testing::TempDir().str()}});
  ctx.set_surfaces(surfaces);
  // A null threads leaves out pref altogether, which is how the case without num_threads is made.
  if (!threads.is_null()) ctx["pref"] = Json{{"num_threads", threads}};
  return ctx;
}

TEST(WorkOrdering, DealsTheLargestSurfacesOverTheBinsOfEachWave) {
  struct Case {
    std::string what;
    std::vector<int> counts;
    int threads;
    int chunk;
    std::vector<std::string> order;
  };
  // In the first case a wave takes 2 bins x 2 = 4 records. 50 opens bin 0 and 40 bin 1; 30 joins
  // the smaller sum, 40, and 20 then joins 50. Bin 0 is listed before bin 1: s50, s20, s40, s30.
  // The second wave deals 10 and 5.
  const std::vector<Case> cases = {
      {"two waves of two bins of two", {50, 40, 30, 20, 10, 5}, 2, 2, {"s50", "s20", "s40", "s30", "s10", "s5"}},
      {"equal sums go to the lowest bin", {9, 8, 3, 2, 1}, 2, 3, {"s9", "s2", "s1", "s8", "s3"}},
      {"a capacity of 0 gives the plain order", {5, 50, 20}, 3, 0, {"s50", "s20", "s5"}},
      {"one bin gives the plain order", {5, 50, 20, 40}, 1, 2, {"s50", "s40", "s20", "s5"}},
      {"a single wave lists bin after bin", {6, 5, 4, 1}, 3, 2, {"s6", "s5", "s4", "s1"}},
      {"no records", {}, 2, 2, {}},
  };
  for (const Case& c : cases) {
    Ctx ctx = ordering_context(records(c.counts), c.threads);
    cpu_sort_expo_items(ctx, c.chunk);
    EXPECT_EQ(names(ctx), c.order) << c.what;
  }
}

TEST(WorkOrdering, BothOrderingsDropRecordsWithoutSensorsAndKeepTiesInOrder) {
  // A record is dropped for a count of 0 or null, or for an empty sensor_file. The one named
  // zero_no_file raises nothing, so the file is looked up only when there are sensors. a and c tie
  // at 5 and keep their order.
  Json surfaces = {record("a", 5),
                   record("zero", 0),
                   {{"surface_name", "zero_no_file"}, {"num_of_sensors", 0}},
                   {{"surface_name", "empty_file"}, {"num_of_sensors", 3}, {"sensor_file", ""}},
                   record("b", 7),
                   record("c", 5),
                   record("null", nullptr)};
  const std::vector<std::string> expected = {"b", "a", "c"};
  Ctx single = ordering_context(surfaces, 4);
  sort_expo_items(single);
  EXPECT_EQ(names(single), expected);
  Ctx chunked = ordering_context(surfaces, 1);
  cpu_sort_expo_items(chunked, 2);
  EXPECT_EQ(names(chunked), expected);
  EXPECT_EQ(single.surfaces()[0], surfaces[4]) << "records are kept whole";
}

TEST(WorkOrdering, RecordsWithTheNeededKeyComeFirst) {
  Json surfaces = records({50, 40, 30});
  // Only a filled value counts as having the key: s40 moves ahead of the larger s50, while null
  // and an empty list stay in the second group, ordered by size.
  surfaces[1]["resolution"] = Json::array({4, 2});
  surfaces[2]["resolution"] = Json::array();
  surfaces[0]["resolution"] = nullptr;
  Ctx ctx = ordering_context(surfaces, 1);
  cpu_sort_expo_items(ctx, 1, "resolution");
  EXPECT_EQ(names(ctx), (std::vector<std::string>{"s40", "s50", "s30"}));

  // A record that lacks the key altogether is an error, unlike one that holds null.
  Ctx missing = ordering_context(records({50}), 1);
  EXPECT_EQ(error_of<core::KeyError>([&] { cpu_sort_expo_items(missing, 1, "resolution"); }), "resolution");
}

TEST(WorkOrdering, FaultsLeaveTheSurfacesAsTheyWere) {
  struct Case {
    std::string what;
    Json surfaces;
    Json threads;
    std::string kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a record without a count", Json::array({{{"sensor_file", "x.pts"}}}), 2, "KeyError", "num_of_sensors"},
      {"a count without a sensor file", Json::array({{{"num_of_sensors", 5}}}), 2, "KeyError", "sensor_file"},
      {"no num_threads, even for no record", Json::array(), nullptr, "TypeError", ""},
      {"no bin for a record", records({5}), 0, "IndexError", "list index out of range"},
  };
  for (const Case& c : cases) {
    Ctx ctx = ordering_context(c.surfaces, c.threads);
    try {
      cpu_sort_expo_items(ctx, 2);
      ADD_FAILURE() << c.what << ": nothing raised";
    } catch (const core::Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.what;
      // An empty message means that the text is not compared, only the kind.
      if (!c.message.empty()) {
        EXPECT_EQ(e.what(), c.message) << c.what;
      }
    }
    // The new order is stored only once it is complete, so a fault halfway leaves the list as it
    // was.
    EXPECT_EQ(ctx.surfaces(), c.surfaces) << c.what;
  }
  // Zero bins fail only when there is a record to place, so an empty list passes here where one
  // record gave the IndexError above.
  Ctx none = ordering_context(Json::array(), 0);
  cpu_sort_expo_items(none, 2);
  EXPECT_TRUE(none.surfaces().empty()) << "no bins and no record: an empty list";
  Ctx single = ordering_context(Json::array({{{"num_of_sensors", 5}}}), 1);
  EXPECT_EQ(error_of<core::KeyError>([&] { sort_expo_items(single); }), "sensor_file");
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
