/*
 * Runs pool_function, Report, compute_chunk_size and del_pool_dir against real child processes. A
 * typical test builds a Ctx with make_ctx, passes it to pool_function with a Worker and a list of
 * targets, and reads the outcome from the context: target_ok, cache_buffer, cache_used and
 * log_text. Workers run in other processes, so what they learn has to come back in their Report,
 * in a file, or through the way they die. The log holds one line before the pool starts, and
 * new_lines and the size checks count on it.
 */
#include "karvo/utils/fanout.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "karvo/core/errors.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/core/stopping.hpp"
#include "support/processes.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::TempDir;
using karvo::testing::write_file;
using namespace karvo::utils;
using ::testing::EndsWith;
using ::testing::HasSubstr;

namespace {

// Wall-clock seconds since the epoch as a double, the form in which a test can compare it with
// Report::stamp.
double now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// A live context in its own folder, with a log and the given preferences.
Ctx make_ctx(const TempDir& dir, Json pref) {
  Ctx ctx(Json{{"prefered_tmp", dir.str()}, {"pref", std::move(pref)}});
  // Exactly one line goes in: new_lines skips one by default, and a log size of 1 means that the
  // pool added nothing.
  ctx.info("before the pool");
  return ctx;
}

Json range(int n) {
  // Starting from an explicit array makes range(0) an empty list; a default Json would be null.
  Json targets = Json::array();
  for (int i = 0; i < n; ++i) targets.push_back(i);
  return targets;
}

// Everything but the value keeps its default, so such a report adds no log line, no cache name and
// no error.
Report value_of(const Json& value) {
  Report report;
  report.value = value;
  return report;
}

// The log lines added after the first `skip` lines.
std::vector<std::string> new_lines(const Ctx& ctx, std::size_t skip = 1) {
  // A `skip` at or beyond the end of the log gives an empty list, not an error.
  std::vector<std::string> lines;
  const Json& log = ctx.at("log_text");
  for (std::size_t i = skip; i < log.size(); ++i) lines.push_back(log[i].get<std::string>());
  return lines;
}

// Searches the whole log, the line from make_ctx included, so `part` must not occur in "before the
// pool".
bool any_line(const Ctx& ctx, const std::string& part) {
  for (const auto& line : ctx.at("log_text"))
    if (line.get<std::string>().find(part) != std::string::npos) return true;
  return false;
}

// The pool's failure: KarvoException with its message; returns false when nothing was raised.
bool raises_pool_error(const std::function<void()>& call, const std::string& name) {
  // Only KarvoException is caught. An exception of another type leaves this function and fails the
  // test by itself. A wrong message is recorded by EXPECT_EQ, yet the result is still true,
  // because something of the right type was raised.
  try {
    call();
  } catch (const karvo::plugin::KarvoException& e) {
    EXPECT_EQ(std::string(e.what()), "Error in pool_function (" + name + "), see log for trace.");
    return true;
  }
  return false;
}

// No child process of this test is left, running or unreaped.
void expect_no_children() {
  // waitpid sets errno only when it fails, so an older value is cleared first. A result of 0 would
  // mean a child still running and a positive one a child nobody had reaped; only -1 with ECHILD
  // means there is none.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Signal 0 sends nothing and only asks whether the pid exists. That also succeeds for a zombie, so
// the state is read from /proc, where it is the third word after the pid and the name: "Z" is a
// zombie, "X" a dead process.
bool running(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, name, state;
  stat >> pid_text >> name >> state;
  return state != "Z" && state != "X";
}

// A process that was sent SIGKILL is gone (or a zombie) well before it would end by itself.
bool ends_soon(pid_t pid) {
  // Polls, since the processes asked about need not be children of this one and waitpid could not
  // wait for them.
  return karvo::testing::holds_within(karvo::testing::HANG_LIMIT, [&] { return !running(pid); });
}

}  // namespace

// Text is joined the way Python prints it: true becomes True, nullptr becomes None, and a string
// gets quotes inside an array but not as an argument of its own. The stamp starts at 0.0 and moves
// with the lines.
TEST(Report, LinesAndStamps) {
  Report report;
  EXPECT_EQ(report.stamp, 0.0);
  double before = now();
  report.info(1, "a", 2.5);
  EXPECT_GE(report.stamp, before);
  // A call without arguments still adds a line, an empty one.
  report.info();
  report.info("flag", true, nullptr, 0.0, Json::array({1, "x"}));
  EXPECT_EQ(report.infos, (std::vector<std::string>{"1 a 2.5", "", "flag True None 0.0 [1, 'x']"}));

  // With the stamp back at zero, the next checks show that extending by an empty list sets the
  // stamp although it adds no line.
  report.stamp = 0.0;
  report.info_extend(Json::array());
  EXPECT_EQ(report.infos.size(), 3u);
  EXPECT_GT(report.stamp, 0.0);
  // Elements that are not strings are turned into text: the number 7 is stored as "7".
  report.info_extend(Json::array({"from the copy", 7}));
  EXPECT_EQ(report.infos.back(), "7");
  EXPECT_FALSE(report.cache);
  report.cache_used();
  EXPECT_TRUE(report.cache);
}

// The first line carries the kind before the message: library errors by their bare name, standard
// ones with "std::". A message with a newline becomes several entries, so "first\nsecond" gives
// "ValueError: first" and then plain "second". A thrown int has no message and gets a fixed text.
TEST(Report, TraceNamesTheKindAndSplitsLines) {
  struct Case {
    std::function<void()> raise;
    std::vector<std::string> lines;
  } cases[] = {
      {[] { throw karvo::core::KeyError("surfaces"); }, {"KeyError: surfaces"}},
      {[] { throw std::out_of_range("index 4"); }, {"std::out_of_range: index 4"}},
      {[] { throw karvo::core::ValueError("first\nsecond"); }, {"ValueError: first", "second"}},
      {[] { throw 42; }, {"unknown exception"}},
  };
  for (const auto& c : cases) {
    Report report;
    try {
      c.raise();
    } catch (...) {
      // info_trace takes no argument and describes the exception being handled, so it has to be
      // called inside the catch block.
      report.info_trace();
    }
    EXPECT_EQ(report.infos, c.lines);
    EXPECT_GT(report.stamp, 0.0);
  }
}

// A report must survive the trip through JSON and CBOR unchanged, nulls inside its value included.
// The key order is part of the check, and from_json refuses a record that lacks fields.
TEST(Report, TravelsAsJsonWithItsFieldsInOrder) {
  Report report;
  report.info("x");
  report.value = Json{{"name", "wall"}, {"area", 12.5}, {"nothing", nullptr}};
  report.error = true;
  report.cache_buf = {"a1", "b2"};
  Json record = report.to_json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"infos", "value", "face", "error", "stamp", "cache", "cache_buf"}));
  Report back = Report::from_json(Json::from_cbor(Json::to_cbor(record)));
  EXPECT_EQ(back.to_json(), record);
  EXPECT_THROW(Report::from_json(Json{{"infos", Json::array()}}), karvo::core::KeyError);
}

// The rows fit targets / (3 * threads), rounded down and never below 1. So 100 targets on 4
// threads give 100 / 12 = 8, 35 on 2 give 35 / 6 = 5, and 10 on 4 would give 0 and are raised to
// 1.
TEST(ComputeChunkSize, Table) {
  TempDir dir;
  struct Case {
    int targets, threads, chunk;
  } cases[] = {{0, 4, 1}, {2, 4, 1}, {10, 4, 1}, {24, 4, 2}, {30, 4, 2}, {100, 4, 8}, {100, 3, 11}, {35, 2, 5}};
  for (const auto& c : cases) {
    Ctx ctx = make_ctx(dir, Json{{"num_threads", c.threads}});
    EXPECT_EQ(compute_chunk_size(ctx, range(c.targets)), c.chunk) << c.targets << " targets, " << c.threads;
  }
  // A missing num_threads is a TypeError here and a zero one a ZeroDivisionError, whereas
  // pool_function answers the same settings with KeyError and ValueError.
  EXPECT_THROW(compute_chunk_size(make_ctx(dir, Json::object()), range(9)), karvo::core::TypeError);
  EXPECT_THROW(compute_chunk_size(make_ctx(dir, Json{{"num_threads", 0}}), range(9)), karvo::core::ZeroDivisionError);
}

// The cases vary processes and run length, with more processes than targets (8 for 5) and a run
// longer than the list (20 for 6). The results must come out in target order each time, whichever
// process finishes first.
TEST(PoolFunction, ValuesAndCacheNamesInTargetOrder) {
  TempDir dir;
  struct Case {
    int threads, chunk, targets;
  } cases[] = {{1, 1, 7}, {3, 1, 10}, {3, 4, 10}, {4, 3, 11}, {8, 1, 5}, {2, 20, 6}};
  Worker worker{"calculate_surface", [](Ctx&, const Json& target) {
                  int i = target.get<int>();
                  // Values and cache names follow different rules, so that one can be missing
                  // without the other. With 7 targets, 1 and 4 have a null value and the result is
                  // [0, 20, 30, 50, 60], yet target 4 still delivers its two cache names.
                  Report report = value_of(i % 3 == 1 ? Json(nullptr) : Json(i * 10));
                  if (i % 2 == 0) report.cache_buf = {"entry_" + std::to_string(i), "extra_" + std::to_string(i)};
                  return report;
                }};
  for (const auto& c : cases) {
    Ctx ctx = make_ctx(dir, Json{{"num_threads", c.threads}});
    pool_function(ctx, worker, range(c.targets), c.chunk);
    Json values = Json::array(), names = Json::array();
    for (int i = 0; i < c.targets; ++i) {
      if (i % 3 != 1) values.push_back(i * 10);
      if (i % 2 == 0) names.insert(names.end(), {"entry_" + std::to_string(i), "extra_" + std::to_string(i)});
    }
    EXPECT_EQ(ctx.at("target_ok"), values) << c.threads << "/" << c.chunk;
    EXPECT_EQ(ctx.at("cache_buffer"), names);
    // The key appears only when a report calls cache_used(), which none does here.
    EXPECT_FALSE(ctx.contains("cache_used"));
    EXPECT_EQ(ctx.at("log_text").size(), 1u);
    expect_no_children();
  }
}

// Null is the one value that is left out of target_ok. False, 0, an empty string and an empty
// array are results like any other, so a test for emptiness in place of one for null would lose
// them.
TEST(PoolFunction, OnlyNothingDropsOut) {
  TempDir dir;
  Ctx ctx = make_ctx(dir, Json{{"num_threads", 2}});
  Json targets = Json::parse(R"([null, false, {"d": [1, 2.5, "x"]}, 0, "", []])");
  pool_function(ctx, Worker{"make_one_surface", [](Ctx&, const Json& target) { return value_of(target); }}, targets);
  EXPECT_EQ(ctx.at("target_ok"), Json::parse(R"([false, {"d": [1, 2.5, "x"]}, 0, "", []])"));
}

TEST(PoolFunction, TakesTheSurfacesOfTheContextItself) {
  TempDir dir;
  Worker worker{"w", [](Ctx&, const Json& surface) { return value_of(surface["name"]); }};
  // Whatever the number of keys, adding target_ok to the context must not pull the targets away.
  for (int extra = 0; extra < 20; ++extra) {
    Ctx ctx = make_ctx(dir, Json{{"num_threads", 2}});
    for (int k = 0; k < extra; ++k) ctx["key_" + std::to_string(k)] = k;
    ctx.set_surfaces(Json::parse(R"([{"name": "wall"}, {"name": "roof"}, {"name": "floor"}])"));
    pool_function(ctx, worker, ctx.surfaces());
    EXPECT_EQ(ctx.at("target_ok"), Json::parse(R"(["wall", "roof", "floor"])")) << extra;
  }
}

// With no targets both result lists are empty arrays, not null, and no error is raised. An earlier
// cache_used stays as it was, and is not created when absent.
TEST(PoolFunction, EmptyTargetListChangesOnlyTheResults) {
  TempDir dir;
  struct Case {
    Json cache_used;
  } cases[] = {{nullptr}, {true}};
  for (const auto& c : cases) {
    Ctx ctx = make_ctx(dir, Json{{"num_threads", 4}});
    if (!c.cache_used.is_null()) ctx["cache_used"] = c.cache_used;
    pool_function(ctx, Worker{"w", [](Ctx&, const Json&) { return Report(); }}, Json::array());
    EXPECT_EQ(ctx.at("target_ok"), Json::array());
    EXPECT_EQ(ctx.at("cache_buffer"), Json::array());
    EXPECT_EQ(ctx.at("log_text").size(), 1u);
    EXPECT_EQ(ctx.get("cache_used"), c.cache_used);
  }
}

// Four processes let the four targets sleep side by side, so their last lines are stamped at about
// 300 ms for target 0, 150 ms for target 1 and at once for target 3. The blocks are therefore
// merged in the order 3, 1, 0, and the two lines of target 0 stay together.
TEST(PoolFunction, LogBlocksMergeByStampUnderTheirMarks) {
  TempDir dir;
  // Target 0 logs last, target 2 logs nothing, target 3 logs first.
  Worker worker{"make_one_surface", [](Ctx&, const Json& target) {
                  int i = target.get<int>();
                  Report report = value_of(i);
                  if (i == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    report.info("a");
                    report.info("b");
                  } else if (i == 1) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                    report.info("c");
                  } else if (i == 3) {
                    report.info("d", 3);
                  }
                  return report;
                }};
  struct Case {
    std::vector<std::string> prefixes;
    std::string marks;
  } cases[] = {{{}, " - "}, {{"GS"}, " - GS "}, {{"A", "B"}, " - A B "}};
  for (const auto& c : cases) {
    Ctx ctx = make_ctx(dir, Json{{"num_threads", 4}});
    // The prefixes of the context come before the "p" mark with the target's number.
    for (const auto& word : c.prefixes) ctx.add_prefix(word);
    pool_function(ctx, worker, range(4));
    auto lines = new_lines(ctx);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_THAT(lines[0], EndsWith(c.marks + "p 3 - d 3"));
    EXPECT_THAT(lines[1], EndsWith(c.marks + "p 1 - c"));
    EXPECT_THAT(lines[2], EndsWith(c.marks + "p 0 - a"));
    EXPECT_THAT(lines[3], EndsWith(c.marks + "p 0 - b"));
    EXPECT_EQ(lines[2].substr(0, 8), lines[3].substr(0, 8));  // one block, one time of day
  }
}

// Here the worker returns normally and reports the failure through the error flag. One such report
// fails the whole call and leaves target_ok null, but the logs, cache names and cache_used of all
// targets are merged before the exception is raised.
TEST(PoolFunction, AFailingWorkerRaisesAfterEverythingIsMerged) {
  TempDir dir;
  Ctx ctx = make_ctx(dir, Json{{"num_threads", 2}});
  Worker worker{"calculate_surface", [](Ctx&, const Json& target) {
                  int i = target.get<int>();
                  Report report = value_of(i);
                  report.info("surface", i);
                  if (i == 1) {
                    report.info("Traceback of surface 1");
                    report.error = true;
                  }
                  if (i == 2) report.cache_used();
                  report.cache_buf = {"entry_" + std::to_string(i)};
                  return report;
                }};
  EXPECT_TRUE(raises_pool_error([&] { pool_function(ctx, worker, range(4)); }, "calculate_surface"));
  EXPECT_TRUE(ctx.at("target_ok").is_null());
  EXPECT_EQ(ctx.at("cache_buffer"), Json::parse(R"(["entry_0", "entry_1", "entry_2", "entry_3"])"));
  EXPECT_EQ(ctx.at("cache_used"), true);
  // Four "surface" lines, one for each target, and the extra line of target 1.
  EXPECT_EQ(new_lines(ctx).size(), 5u);
  EXPECT_TRUE(any_line(ctx, " - p 1 - Traceback of surface 1"));
  expect_no_children();
}

// An exception that leaves the worker counts as a failed target, and its trace is logged under
// that target's mark. Each line of a longer message gets the mark, so "two\nlines" shows up twice
// with "p 2".
TEST(PoolFunction, EscapingExceptionsBecomeFailedTargetsWithTheirTrace) {
  TempDir dir;
  Ctx ctx = make_ctx(dir, Json{{"num_threads", 2}});
  Worker worker{"calculate_surface", [](Ctx&, const Json& target) -> Report {
                  if (target == 1) throw karvo::core::KeyError("sensor_file");
                  if (target == 2) throw std::runtime_error("two\nlines");
                  return value_of(target);
                }};
  EXPECT_TRUE(raises_pool_error([&] { pool_function(ctx, worker, range(4)); }, "calculate_surface"));
  EXPECT_TRUE(any_line(ctx, " - p 1 - KeyError: sensor_file"));
  EXPECT_TRUE(any_line(ctx, " - p 2 - std::runtime_error: two"));
  EXPECT_TRUE(any_line(ctx, " - p 2 - lines"));
  EXPECT_TRUE(ctx.at("target_ok").is_null());
  expect_no_children();
}

// Runs of two put targets 2 and 3 in the same run. Target 2 kills its own process before
// reporting, and the single new log line shows that target 3 was not lost with it.
TEST(PoolFunction, AWorkerThatDiesFailsItsTargetAndThePoolGoesOn) {
  TempDir dir;
  struct Case {
    std::string name;
    std::function<void()> die;
    std::string how;
  } cases[] = {
      {"signal", [] { raise(SIGKILL); }, "was killed by signal 9 (Killed)"},
      {"exit", [] { std::exit(3); }, "exited with code 3"},
      {"abort", [] { std::abort(); }, "was killed by signal 6 (Aborted)"},
  };
  for (const auto& c : cases) {
    // The pointer is kept for comparison, not the text. It has to be the same after the pool,
    // which means that the pool leaves TMPDIR alone in this process.
    const char* old_tmpdir = std::getenv("TMPDIR");
    Ctx ctx = make_ctx(dir, Json{{"num_threads", 2}});
    Worker worker{"calculate_surface", [&](Ctx&, const Json& target) {
                    if (target == 2) c.die();
                    return value_of(target);
                  }};
    EXPECT_TRUE(raises_pool_error([&] { pool_function(ctx, worker, range(6), 2); }, "calculate_surface")) << c.name;
    auto lines = new_lines(ctx);
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_THAT(lines[0], EndsWith(" - p 2 - Error: target 2 failed: its worker process " + c.how +
                                   " before it reported"));
    EXPECT_TRUE(ctx.at("target_ok").is_null());
    EXPECT_FALSE(fs::exists(dir / "pool_tmp"));
    EXPECT_EQ(std::getenv("TMPDIR"), old_tmpdir);
    expect_no_children();
  }
}

// The runs are 0-2, 3-5 and 6-8. Target 4 kills its parent, the process in charge of the run, so
// targets 4 and 5 both fail with the same cause although 5 never started. Target 3 had already
// reported and must not be named as failed.
TEST(PoolFunction, ALostWorkerProcessStopsThePool) {
  TempDir dir;
  Ctx ctx = make_ctx(dir, Json{{"num_threads", 2}});
  std::string pids = (dir / "pids").string();
  fs::create_directories(pids);
  // Runs of three: target 4 kills the worker process that runs it, then lingers.
  Worker worker{"calculate_surface", [&](Ctx&, const Json& target) {
                  int i = target.get<int>();
                  // Each target process leaves an empty file named after its pid, so that the end
                  // of the test can check on processes it has no other link to.
                  write_file(fs::path(pids) / std::to_string(getpid()), "");
                  if (i == 4) {
                    kill(getppid(), SIGKILL);
                    std::this_thread::sleep_for(std::chrono::seconds(karvo::testing::LINGER_SECONDS));
                  }
                  // Target 3 alone does not sleep, so it finishes early, while the other run is
                  // still busy when the kill comes.
                  if (i != 3) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                  return value_of(i);
                }};
  auto begin = std::chrono::steady_clock::now();
  // The time limit matters as much as the exception: target 4 is asleep, and the pool must not
  // wait for it to wake.
  EXPECT_TRUE(raises_pool_error([&] { pool_function(ctx, worker, range(9), 3); }, "calculate_surface"));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, karvo::testing::HANG_LIMIT);
  EXPECT_TRUE(any_line(ctx, " - p 4 - Error: target 4 failed: its worker process was killed by signal 9 (Killed)"));
  EXPECT_TRUE(any_line(ctx, " - p 5 - Error: target 5 failed: its worker process was killed by signal 9 (Killed)"));
  EXPECT_FALSE(any_line(ctx, "target 3 failed"));
  EXPECT_TRUE(ctx.at("target_ok").is_null());
  expect_no_children();
  for (const auto& entry : fs::directory_iterator(pids))
    EXPECT_TRUE(ends_soon(std::stoi(entry.path().filename().string()))) << entry.path();
}

// The targets would sleep for LINGER_SECONDS, and the stop request arrives after 500 ms. The pool
// raises Interrupted, not KarvoException, and also notes the stop in the log.
TEST(PoolFunction, AStopRequestEndsEveryPoolProcessBeforeItRaises) {
  TempDir dir;
  Ctx ctx = make_ctx(dir, Json{{"num_threads", 2}});
  fs::path pids = dir / "pids";
  fs::create_directories(pids);
  Worker worker{"calculate_surface", [&](Ctx&, const Json& target) {
                  write_file(pids / std::to_string(getpid()), "");
                  std::this_thread::sleep_for(std::chrono::seconds(karvo::testing::LINGER_SECONDS));
                  return value_of(target);
                }};
  {
    // The request stands as long as this object lives, hence the inner block: the second call
    // below needs it still standing, and after the block stop_signal() must be 0 again.
    karvo::testing::TimedStop stop(std::chrono::milliseconds(500));
    auto begin = std::chrono::steady_clock::now();
    EXPECT_THROW(pool_function(ctx, worker, range(4)), karvo::core::Interrupted);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, karvo::testing::HANG_LIMIT);
    EXPECT_TRUE(any_line(ctx, "Error in pool_function (calculate_surface): the run was stopped by a signal"));
    EXPECT_TRUE(ctx.at("target_ok").is_null());
    expect_no_children();  // the pool's orphans were reaped too
    // One look at each pid without polling, since the processes have to be gone by the time the
    // exception arrives.
    for (const auto& entry : fs::directory_iterator(pids))
      EXPECT_FALSE(running(std::stoi(entry.path().filename().string()))) << entry.path();

    // With the request standing, no pool starts.
    fs::remove_all(pids);
    fs::create_directories(pids);
    // A target that had started would have left a pid file, so the empty folder proves that none
    // did.
    EXPECT_THROW(pool_function(ctx, worker, range(4)), karvo::core::Interrupted);
    EXPECT_TRUE(fs::is_empty(pids));
  }
  EXPECT_EQ(karvo::core::stop_signal(), 0);
}

// pool_maxtasksperchild counts runs, not targets: 6 targets in runs of 2 make 3 runs, and with a
// limit of 1 they take 3 processes. Seven runs with a limit of 3 are split 3 + 3 + 1, also 3
// processes. An explicit null means no limit, so 40 runs share one process, while a missing entry
// does bring a limit: 20 runs take 2.
TEST(PoolFunction, WorkerProcessesAreReplacedAfterTheirRuns) {
  TempDir dir;
  struct Case {
    Json maxtasks;  // null: leave the entry out
    bool present;
    int targets, chunk, processes;
  } cases[] = {
      {2, true, 6, 1, 3}, {1, true, 6, 2, 3}, {nullptr, true, 40, 1, 1}, {nullptr, false, 20, 1, 2}, {3, true, 7, 1, 3},
  };
  // A target runs in a child of the worker process, so the parent's pid identifies the worker
  // process.
  Worker worker{"w", [](Ctx&, const Json&) { return value_of(static_cast<int>(getppid())); }};
  for (const auto& c : cases) {
    // With one process at a time, the number of distinct pids depends on the replacement alone and
    // not on how runs are shared out.
    Json pref{{"num_threads", 1}};
    if (c.present) pref["pool_maxtasksperchild"] = c.maxtasks;
    Ctx ctx = make_ctx(dir, pref);
    pool_function(ctx, worker, range(c.targets), c.chunk);
    const Json& pids = ctx.at("target_ok");
    std::set<int> distinct;
    for (const auto& pid : pids) distinct.insert(pid.get<int>());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(c.processes)) << c.maxtasks << " " << c.targets;
    // The target's parent is never the test process itself.
    EXPECT_EQ(distinct.count(static_cast<int>(getpid())), 0u);
    for (int pid : distinct) EXPECT_FALSE(running(pid)) << "worker process " << pid << " outlived the pool";
    expect_no_children();
  }
}

// Eight targets in runs of 3 split into 0-2, 3-5 and 6-7, the last one shorter. A limit of one run
// per process gives every run its own pid, which makes the borders visible.
TEST(PoolFunction, RunsAreConsecutiveTargetsInOneProcess) {
  TempDir dir;
  Ctx ctx = make_ctx(dir, Json{{"num_threads", 2}, {"pool_maxtasksperchild", 1}});
  pool_function(ctx, Worker{"w", [](Ctx&, const Json&) { return value_of(static_cast<int>(getppid())); }}, range(8), 3);
  const Json& pids = ctx.at("target_ok");
  ASSERT_EQ(pids.size(), 8u);
  std::vector<std::vector<int>> runs = {{0, 1, 2}, {3, 4, 5}, {6, 7}};
  std::set<int> run_pids;
  for (const auto& run : runs) {
    for (int i : run) EXPECT_EQ(pids[i], pids[run[0]]) << i;
    run_pids.insert(pids[run[0]].get<int>());
  }
  EXPECT_EQ(run_pids.size(), 3u);
}

// One process and one run of five make all targets share a worker process, where changes would
// leak if they could. Each target still finds an empty log, no mark and a count of 0, and its
// writes reach neither the next target nor the caller's context.
TEST(PoolFunction, EveryTargetStartsFromThePristineSnapshot) {
  TempDir dir;
  Ctx ctx = make_ctx(dir, Json{{"num_threads", 1}});
  ctx["shared"] = Json{{"count", 0}};
  Worker worker{"calculate_surface", [](Ctx& copy, const Json& target) {
                  Report report;
                  // These are read before the worker changes its copy; afterwards they would show
                  // its own writes.
                  report.value = Json{{"log_before", copy.at("log_text").size()},
                                      {"mark_before", copy.contains("shading_exposure_print")},
                                      {"count_before", copy.at("shared")["count"]}};
                  copy.info("surface", target);
                  copy["shading_exposure_print"] = target;
                  copy.at("shared")["count"] = copy.at("shared")["count"].get<int>() + 1;
                  report.value["line"] = copy.at("log_text").back();
                  return report;
                }};
  pool_function(ctx, worker, range(5), 5);
  ASSERT_EQ(ctx.at("target_ok").size(), 5u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(ctx.at("target_ok")[i],
              (Json{{"log_before", 0}, {"mark_before", false}, {"count_before", 0}, {"line", "surface " + std::to_string(i)}}));
  EXPECT_FALSE(ctx.contains("shading_exposure_print"));
  EXPECT_EQ(ctx.at("shared")["count"], 0);
  EXPECT_EQ(ctx.at("_tag_info"), true);
}

// The pool process takes a constructed context over instead of copying it; any other is
// copied. Either way every target sees what the copy `Ctx(data)` holds, key order included,
// with the log emptied and untagged.
TEST(PoolFunction, TheSnapshotIsTheContextsCopyWithoutItsLog) {
  TempDir dir;
  Ctx constructed = make_ctx(dir, Json{{"num_threads", 2}});
  // Keys out of alphabetical order, at the top and nested, so that a sorted copy would give a
  // different dump.
  constructed["zeta"] = 1;
  constructed["alpha"] = Json{{"b", 2}, {"a", 1}};
  Ctx restored = Ctx::restore(Json{{"zeta", 1},
                                  {"prefered_tmp", dir.str()},
                                  {"pref", Json{{"num_threads", 2}}},
                                  {"log_text", Json::array({"before the pool"})}});
  // The test covers both paths only if the two contexts really differ in this respect, so that is
  // asserted before the pool runs.
  ASSERT_TRUE(Ctx::holds_constructed(constructed.data()));
  ASSERT_FALSE(Ctx::holds_constructed(restored.data()));
  Worker worker{"w", [](Ctx& copy, const Json&) {
                  Report report;
                  report.value = copy.data().dump();
                  return report;
                }};
  for (Ctx* ctx : {&constructed, &restored}) {
    pool_function(*ctx, worker, range(3));
    // Built after the pool has run, so the state at the time of the snapshot has to be restored:
    // log empty, tags off, target_ok null and no cache_buffer yet.
    Ctx expected(ctx->data());
    expected.info_clear();
    expected.tag_info(false);
    expected["target_ok"] = nullptr;
    expected.erase("cache_buffer");
    ASSERT_EQ(ctx->at("target_ok").size(), 3u);
    for (const auto& seen : ctx->at("target_ok")) EXPECT_EQ(seen, expected.data().dump());
  }
}

// A worker that replaces the surfaces holding its target still has the target it was given,
// and targets that are the old results are run whole.
TEST(PoolFunction, TargetsStayWhateverHoldsThem) {
  TempDir dir;
  Ctx ctx = make_ctx(dir, Json{{"num_threads", 2}});
  ctx.set_surfaces(Json::parse(R"([{"name": "wall"}, {"name": "roof"}])"));
  pool_function(ctx,
                Worker{"w",
                       [](Ctx& copy, const Json& surface) {
                         // Empties the surfaces before the target's name is read; the target must
                         // not be a mere view into them.
                         copy.set_surfaces(Json::array());
                         return value_of(surface["name"]);
                       }},
                ctx.surfaces());
  EXPECT_EQ(ctx.at("target_ok"), Json::parse(R"(["wall", "roof"])"));
  // The targets are the very entry the pool resets to null. If they were not secured before the
  // reset, this call would have nothing to run.
  pool_function(ctx, Worker{"w", [](Ctx&, const Json& name) { return value_of(name.get<std::string>() + "!"); }},
                ctx.at("target_ok"));
  EXPECT_EQ(ctx.at("target_ok"), Json::parse(R"(["wall!", "roof!"])"));
}

// About 500,000 bytes come back for each target. The blobs differ in letter and in length (300000
// to 300003), so a cut or swapped one is noticed.
TEST(PoolFunction, LargeTargetsAndValuesCrossWhole) {
  TempDir dir;
  Ctx ctx = make_ctx(dir, Json{{"num_threads", 3}});
  Json targets = Json::array();
  for (int i = 0; i < 4; ++i) targets.push_back(Json{{"id", i}, {"blob", std::string(300000 + i, 'a' + i)}});
  pool_function(ctx, Worker{"w", [](Ctx&, const Json& target) {
                  Report report = value_of(target);
                  report.value["echo"] = std::string(200000, 'z');
                  return report;
                }},
                targets, 2);
  ASSERT_EQ(ctx.at("target_ok").size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ctx.at("target_ok")[i]["blob"], targets[i]["blob"]);
    EXPECT_EQ(ctx.at("target_ok")[i]["echo"].get<std::string>().size(), 200000u);
  }
}

// The callback runs in this process, or `calls` would stay empty. It counts targets and not runs:
// 7 targets in runs of 2 give seven calls, (1, 7) to (7, 7), and none with 0.
TEST(PoolFunction, ProgressIsReportedAsReportsArrive) {
  TempDir dir;
  Ctx ctx = make_ctx(dir, Json{{"num_threads", 3}});
  std::vector<std::pair<std::size_t, std::size_t>> calls;
  pool_function(ctx, Worker{"w", [](Ctx&, const Json& t) { return value_of(t); }}, range(7), 2,
                [&](std::size_t done, std::size_t total) { calls.emplace_back(done, total); });
  ASSERT_EQ(calls.size(), 7u);
  for (std::size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k], std::make_pair(k + 1, std::size_t{7}));
}

TEST(PoolFunction, SettingsAndInputErrors) {
  TempDir dir;
  Worker worker{"w", [](Ctx&, const Json& t) { return value_of(t); }};
  struct Case {
    std::string name;
    std::function<void(Ctx&)> prepare;
    int chunk;
    std::string kind;
  } cases[] = {
      {"no pref", [](Ctx& ctx) { ctx.erase("pref"); }, 1, "KeyError"},
      {"no num_threads", [](Ctx& ctx) { ctx["pref"] = Json::object(); }, 1, "KeyError"},
      {"zero processes", [](Ctx& ctx) { ctx["pref"]["num_threads"] = 0; }, 1, "ValueError"},
      {"bad maxtasks", [](Ctx& ctx) { ctx["pref"]["pool_maxtasksperchild"] = 0; }, 1, "ValueError"},
      {"no log", [](Ctx& ctx) { ctx.erase("log_text"); }, 1, "KeyError"},
      {"zero chunk", [](Ctx&) {}, 0, "ValueError"},
  };
  for (const auto& c : cases) {
    Ctx ctx = make_ctx(dir, Json{{"num_threads", 2}});
    // An old result is planted so that the null check below shows it cleared even when the call
    // fails on its settings.
    ctx["target_ok"] = Json::array({1});
    c.prepare(ctx);
    try {
      pool_function(ctx, worker, range(3), c.chunk);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const karvo::core::Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
    }
    EXPECT_TRUE(ctx.at("target_ok").is_null()) << c.name;
    expect_no_children();
  }
}

// fork copies only the calling thread, and a lock held by another one would stay locked in the
// child. The pool therefore counts threads first, here the main one and `other`, and raises
// OSError.
TEST(PoolFunction, RefusesToForkBesideAnotherThread) {
  TempDir dir;
  Ctx ctx = make_ctx(dir, Json{{"num_threads", 2}});
  std::atomic<bool> done{false};
  std::thread other([&] {
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  try {
    pool_function(ctx, Worker{"w", [](Ctx&, const Json& t) { return value_of(t); }}, range(2));
    ADD_FAILURE() << "forked beside a thread";
  } catch (const karvo::core::OSError& e) {
    EXPECT_THAT(e.what(), HasSubstr("runs 2 threads"));
  }
  // The thread must be told to stop and joined on this path too: destroying a joinable std::thread
  // ends the program.
  done = true;
  other.join();
  expect_no_children();
}

// A folder that is not there and one that can be removed, contents included, both leave the log
// alone. Only a path that is not a folder adds a line, and that is a warning, not an exception.
TEST(DelPoolDir, RemovesTheFolderOrWarns) {
  TempDir dir;
  Ctx ctx = make_ctx(dir, Json{{"num_threads", 1}});
  std::string folder = (dir / "pool_tmp").string();

  del_pool_dir(ctx);
  EXPECT_EQ(ctx.at("log_text").size(), 1u);

  write_file(fs::path(folder) / "left" / "by.worker", "x");
  del_pool_dir(ctx);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(ctx.at("log_text").size(), 1u);

  write_file(folder, "a file, not a folder");
  del_pool_dir(ctx);
  auto lines = new_lines(ctx);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], EndsWith(" - Warning: Can't delete temp directory " + folder));
}
