/*
 * Follows a status file through its life: start writes state 1, update counts on from the state
 * found in the file, and remove deletes the file. Each successful write also leaves a numbered
 * copy, status.json_1, _2 and so on, equal to the file at that moment. The tests often use a fresh
 * Status object for each step, which shows that the count lives in the file and not in the object.
 * Failures must leave the folder as it was.
 */
#include "karvo/utils/status.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "karvo/core/errors.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using karvo::testing::write_file;
using karvo::utils::Status;

namespace {

Json read_json(const fs::path& path) { return Json::parse(read_file(path)); }

// Follows the iteration order of the record, so the tests that use it compare the order of the
// keys too.
std::vector<std::string> keys_of(const Json& record) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  return keys;
}

// A set, because a directory lists its entries in no fixed order. Comparing it whole also reveals
// stray files, such as a temporary one left behind.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The record with its date replaced by a fixed text, so that whole files can be compared.
std::string without_date(std::string text) {
  // The pattern stops at the next quote, so only the date's value is replaced and the layout
  // around it stays under test.
  return std::regex_replace(text, std::regex(R"("date": "[^"]*")"), R"("date": "D")");
}

}  // namespace

// The folder "run" does not exist beforehand; start has to create it.
TEST(Status, StartWritesTheFileAndTheFirstSnapshot) {
  TempDir dir;
  std::string path = (dir / "run" / "status.json").string();
  Status(path).start();
  EXPECT_EQ(names_in(dir / "run"), (std::set<std::string>{"status.json", "status.json_1"}));
  Json record = read_json(path);
  EXPECT_EQ(keys_of(record), (std::vector<std::string>{"date", "state"}));
  EXPECT_EQ(record["state"], 1);
  // The six decimals are optional, so a date with whole seconds passes too.
  EXPECT_TRUE(std::regex_match(record["date"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")))
      << record["date"];
  EXPECT_EQ(read_file(path), read_file(path + "_1"));
}

// Three separate objects write in turn, so states 2 and 3 can only come from reading the file. The
// second hint is identical to the first and still counts as a step.
TEST(Status, SnapshotsOfAStartAndTwoHints) {
  TempDir dir;
  std::string path = (dir / "status.json").string();
  Status(path).start(Json{{"status", "started"}});
  Status(path).update(Json{{"status", "hint"}, {"hint", 1250}});
  Status(path).update(Json{{"status", "hint"}, {"hint", 1250}});

  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"status.json", "status.json_1", "status.json_2", "status.json_3"}));
  // Fixes the text exactly: keys in sorted order, four blanks of indentation and no newline at the
  // end.
  struct Case {
    std::string file, text;
  } cases[] = {
      {"status.json_1", "{\n    \"date\": \"D\",\n    \"state\": 1,\n    \"status\": \"started\"\n}"},
      {"status.json_2", "{\n    \"date\": \"D\",\n    \"hint\": 1250,\n    \"state\": 2,\n    \"status\": \"hint\"\n}"},
      {"status.json_3", "{\n    \"date\": \"D\",\n    \"hint\": 1250,\n    \"state\": 3,\n    \"status\": \"hint\"\n}"},
      {"status.json", "{\n    \"date\": \"D\",\n    \"hint\": 1250,\n    \"state\": 3,\n    \"status\": \"hint\"\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_date(read_file(dir / c.file)), c.text) << c.file;
  EXPECT_EQ(read_file(path), read_file(path + "_3"));
}

// An update does not merge: "status" and "extra" from the start are gone, and what carries over is
// the state, raised from 1 to 2. The object's own content shows the new state as well.
TEST(Status, UpdateKeepsOnlyTheState) {
  TempDir dir;
  std::string path = (dir / "status.json").string();
  Status(path).start(Json{{"status", "started"}, {"extra", "x"}});
  Status status(path);
  status.update();
  EXPECT_EQ(keys_of(read_json(path)), (std::vector<std::string>{"date", "state"}));
  EXPECT_EQ(read_json(path)["state"], 2);
  EXPECT_EQ(status.content["state"], 2);

  Status(path).update(Json{{"name", "Büro"}});
  EXPECT_NE(read_file(path).find("\"name\": \"B\xC3\xBCro\""), std::string::npos) << read_file(path);
}

TEST(Status, StartAgainBeginsAtOneAndMarksTheCallersDictionary) {
  TempDir dir;
  std::string path = (dir / "status.json").string();
  Json first{{"status", "started"}, {"round", 1}};
  Status(path).start(first);
  // start puts state 0 into the caller's own dictionary, while the file already says 1. An empty
  // dictionary, tested at the end, is left without the mark.
  EXPECT_EQ(first["state"], 0);
  Status(path).update(Json{{"status", "hint"}, {"hint", 3}});
  Json second{{"status", "started"}, {"round", 2}};
  Status(path).start(second);
  EXPECT_EQ(second["state"], 0);
  // The count begins again in spite of the earlier states, so the new start overwrites snapshot
  // _1.
  EXPECT_EQ(read_json(path)["state"], 1);
  EXPECT_EQ(read_json(path + "_1")["round"], 2);
  EXPECT_EQ(read_json(path + "_2")["hint"], 3);  // an older sequence's snapshot stays
  Json empty = Json::object();
  Status(path).start(empty);
  EXPECT_TRUE(empty.empty());
}

// A file that exists but holds nothing, be it zero bytes or {}, is given at least 0.2 s before the
// error. A missing file and a record without a state have no such minimum.
TEST(Status, UpdateWithoutAStartedFileFails) {
  struct Case {
    std::string name;
    std::optional<std::string> content;
    double min_wait;
  } cases[] = {
      {"missing", std::nullopt, 0.0},
      {"empty object", "{}", 0.2},
      {"zero bytes", "", 0.2},
      {"no state", R"({"status": "hint"})", 0.0},
  };
  for (const auto& c : cases) {
    TempDir folder;
    std::string path = (folder / "status.json").string();
    // Written only if the case has content, which keeps "missing" apart from "zero bytes".
    if (c.content) write_file(path, *c.content);
    auto begin = std::chrono::steady_clock::now();
    try {
      Status(path).update(Json{{"status", "hint"}, {"hint", 5}});
      ADD_FAILURE() << c.name << ": no error";
    } catch (const karvo::core::ValueError& e) {
      EXPECT_STREQ(e.what(), "Empty status file.") << c.name;
    }
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GE(waited, c.min_wait) << c.name;
    // The upper limit shows that the wait is bounded, with half a second of room for a slow
    // machine.
    EXPECT_LT(waited, c.min_wait + 0.5) << c.name;
    // The failed update must add neither a snapshot nor a status file of its own.
    EXPECT_EQ(names_in(folder.path()).size(), c.content ? 1u : 0u) << c.name;
  }
}

// Text that is not JSON gives a ValueError and a state that is not a number a TypeError. In both
// cases the file keeps its bytes and no snapshot appears.
TEST(Status, BadContentWritesNothing) {
  TempDir dir;
  std::string path = (dir / "status.json").string();
  write_file(path, "{not json");
  EXPECT_THROW(Status(path).update(), karvo::core::ValueError);
  write_file(path, R"({"state": "two"})");
  EXPECT_THROW(Status(path).update(), karvo::core::TypeError);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"status.json"});
  EXPECT_EQ(read_file(path), R"({"state": "two"})");
}

// An update must not write into the existing file. Replacing it by a finished new one lets a
// reader that already has it open go on with the old content, where truncating would show it half
// a record.
TEST(Status, AReaderOfTheOldFileStillReadsItWhole) {
  TempDir dir;
  std::string path = (dir / "status.json").string();
  Status(path).start(Json{{"status", "started"}});
  std::string before = read_file(path);
  std::ifstream reader(path, std::ios::binary);  // opened before the next write
  Status(path).update(Json{{"status", "hint"}, {"hint", 7}});
  std::string seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, before);
  EXPECT_EQ(read_json(path)["hint"], 7);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(Status, RemoveLeavesTheSnapshots) {
  TempDir dir;
  std::string path = (dir / "status.json").string();
  Status(path).start();
  Status(path).update();
  Status status(path);
  status.remove();
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"status.json_1", "status.json_2"}));
  // Removing a file that is already gone is no error, and neither is an empty path.
  status.remove();
  Status("").remove();
  EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

TEST(Status, AFileWithoutFolderPartGoesToTheCurrentFolder) {
  TempDir dir;
  fs::path previous = fs::current_path();
  // The current folder belongs to the whole process, so the old one is put back before the next
  // test.
  fs::current_path(dir.path());
  Status("status.json").start();
  fs::current_path(previous);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"status.json", "status.json_1"}));
}
