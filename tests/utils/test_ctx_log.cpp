// The run log: line forms, the prefix stack, log.txt and the indented rendering.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "karvo/core/errors.hpp"
#include "karvo/utils/ctx.hpp"
#include "support/ctx.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::FakeTime;
using karvo::testing::FrozenUtc;
using karvo::testing::read_file;
using karvo::testing::ScopedTimeZone;
using karvo::testing::TempHome;
using karvo::utils::Ctx;

namespace {

constexpr double k140509 = 50709.25;  // 14:05:09.25 on the first day of the epoch, UTC

Json last_line(const Ctx& ctx) { return ctx.at("log_text").back(); }

}  // namespace

TEST(CtxLog, LineForms) {
  FrozenUtc frozen(k140509);
  struct Case {
    const char* name;
    std::vector<Json> values;
    std::vector<std::string> stack;
    bool tagged;
    std::string line;
  };
  const Case cases[] = {
      {"tagged, empty stack", {"Start", 3}, {}, true, "14:05:09 - Start 3"},
      {"tagged, one word", {"Start", 3}, {"GS"}, true, "14:05:09 - GS - Start 3"},
      {"tagged, nested words", {"Start", 3}, {"A", "B"}, true, "14:05:09 - A B - Start 3"},
      {"untagged ignores the stack", {"Start", 3}, {"GS"}, false, "Start 3"},
      {"tagged, no values", {}, {}, true, "14:05:09 -"},
      {"tagged, no values, a word", {}, {"GS"}, true, "14:05:09 - GS -"},
      {"untagged, no values", {}, {"GS"}, false, ""},
      {"scalars", {0.0, 3, true, nullptr, "", "x"}, {}, false, "0.0 3 True None  x"},
      {"floats", {12.5, 1e-05, 1.5e16, 3.0}, {}, false, "12.5 1e-05 1.5e+16 3.0"},
      {"containers", {Json::array({1, 2.5, "t"}), Json{{"a", 1}}}, {}, false, "[1, 2.5, 't'] {'a': 1}"},
      {"texts go in unchanged", {"a - b\nc"}, {}, false, "a - b\nc"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Ctx ctx = karvo::testing::context_with_prefixes(test.stack);
    ctx.tag_info(test.tagged);
    ctx.info_values(test.values);
    EXPECT_EQ(ctx.at("log_text"), Json::array({test.line}));
  }
}

TEST(CtxLog, TaggedLinesCarryTheLocalTimeOfDay) {
  TempHome home;
  Ctx ctx;
  EXPECT_FALSE(ctx.contains("log_text")) << "construction makes no log";
  ctx.info("Start", 3);
  EXPECT_TRUE(std::regex_match(last_line(ctx).get<std::string>(), std::regex(R"(\d\d:\d\d:\d\d - Start 3)")))
      << last_line(ctx);

  ScopedTimeZone zone("XST-2");  // two hours east of UTC
  FakeTime time{k140509, 0.0};
  auto clock = time.install();
  ctx.info("x");
  EXPECT_EQ(last_line(ctx), "16:05:09 - x");
}

TEST(CtxLog, PrefixStackAndTagging) {
  FrozenUtc frozen(k140509);
  Ctx ctx;
  ctx.add_prefix("A");
  ctx.add_prefix("B");
  ctx.info("1");
  ctx.pop_prefix();
  ctx.info("2");
  ctx.pop_prefix();
  ctx.info("3");
  ctx.pop_prefix();  // an empty stack: nothing happens
  ctx.add_prefix("C");
  ctx.tag_info(false);
  ctx.info("4");
  ctx.tag_info(true);
  ctx.info("5");
  EXPECT_EQ(ctx.at("log_text"),
            (Json::array({"14:05:09 - A B - 1", "14:05:09 - A - 2", "14:05:09 - 3", "4", "14:05:09 - C - 5"})));

  ctx.erase("_prefix");
  ctx.info("6");
  EXPECT_EQ(last_line(ctx), "14:05:09 - 6") << "a missing stack is empty";
  ctx.pop_prefix();
  EXPECT_EQ(ctx.at("_prefix"), Json::array());

  ctx.erase("_tag_info");
  EXPECT_EQ(ctx.at("log_text").size(), 6u);
  EXPECT_THROW(ctx.info("7"), karvo::core::KeyError);
  EXPECT_EQ(ctx.at("log_text").size(), 6u) << "nothing logged";

  Json taken = ctx.at("log_text");
  ctx.info_clear();
  EXPECT_EQ(ctx.at("log_text"), Json::array());
  EXPECT_EQ(taken.size(), 6u);
}

TEST(CtxLog, DumpLogWritesEachLine) {
  TempHome home;
  Ctx ctx;
  const fs::path file = ctx.at("log_file").get<std::string>();
  karvo::testing::write_file(file, "old content\n");

  ctx.info_clear();
  ctx.dump_log();
  EXPECT_EQ(read_file(file), "") << "an empty log";

  ctx["log_text"] = Json::array({"first", "bad \xff byte", 7, "third \u00e9"});
  ctx.dump_log();
  EXPECT_EQ(read_file(file), "first\n7\nthird \u00e9\n") << "a line without an encoded form is left out";
  EXPECT_EQ(ctx.at("log_text").size(), 4u);

  ctx.erase("log_text");
  EXPECT_THROW(ctx.dump_log(), karvo::core::KeyError);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(read_file(file), "") << "emptied before the missing log is noticed";

  ctx.info("x");
  ctx["log_file"] = (home / "missing" / "log.txt").string();
  EXPECT_THROW(ctx.dump_log(), karvo::core::OSError);
  ctx.erase("log_file");
  EXPECT_THROW(ctx.dump_log(), karvo::core::KeyError);
}

TEST(CtxLog, IndentedRendering) {
  const std::pair<Json, std::string> cases[] = {
      {Json{{"b", 1}, {"a", {{"c", "x"}}}}, "\n" + std::string(14, ' ') + "a: " + "\n" + std::string(22, ' ') +
                                                "c: 'x'" + "\n" + std::string(14, ' ') + "b: 1"},
      {Json{{"e", Json::object()}, {"l", Json::array({Json{{"k", 1}}, nullptr})}},
       "\n" + std::string(14, ' ') + "e: \n" + "\n" + std::string(14, ' ') + "l: [{'k': 1}, None]"},
      {Json{{"a_key_longer_than_fifteen", true}, {"\u00e9t\u00e9", 0.5}},
       "\na_key_longer_than_fifteen: True\n" + std::string(12, ' ') + "\u00e9t\u00e9: 0.5"},
      {Json::object(), "\n"},
      {Json("text"), "'text'"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(Ctx::_sh(value, 8), text) << value.dump();
  EXPECT_EQ(Ctx::_sh(Json{{"k", 1}}), "\n      k: 1") << "col 0 by default";

  TempHome home;
  Ctx ctx;
  std::string shown = ctx.show();
  EXPECT_EQ(shown.rfind("\n        _prefix: []\n      _tag_info: True\n", 0), 0u) << shown;
  EXPECT_NE(shown.find("\n       platform: \n"), std::string::npos);
  EXPECT_NE(shown.back(), '\n');
}
