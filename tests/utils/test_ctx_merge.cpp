// Log merging: worker blocks in stamp order, lines under one header, another context's log.
#include <gtest/gtest.h>

#include <cmath>

#include "karvo/core/errors.hpp"
#include "karvo/utils/ctx.hpp"
#include "support/ctx.hpp"

using namespace karvo::testing;
using karvo::core::Json;
using karvo::utils::Ctx;
using karvo::utils::LogBlock;

namespace {

constexpr double k100005 = 36005.9;  // 10:00:05.9 UTC on the first day of the epoch
constexpr double k100007 = 36007.4;

Json lines(std::initializer_list<const char*> texts) {
  Json list = Json::array();
  for (const char* text : texts) list.push_back(text);
  return list;
}

}  // namespace

TEST(CtxMerge, SortExtendOrdersBlocksByStampThenLinesThenPrefix) {
  TempHome home;
  ScopedTimeZone utc("UTC");
  struct Case {
    const char* name;
    std::vector<LogBlock> items;
    std::vector<std::string> stack;
    Json expected;
  };
  const Case cases[] = {
      {"by stamp",
       {{100.0, {"b"}, "p 0"}, {50.0, {"a"}, "p 1"}},
       {},
       lines({"00:00:50 - p 1 - a", "00:01:40 - p 0 - b"})},
      {"equal stamps: by lines",
       {{7.0, {"b"}, "p 0"}, {7.0, {"a"}, "p 1"}},
       {},
       lines({"00:00:07 - p 1 - a", "00:00:07 - p 0 - b"})},
      {"a leading part first",
       {{7.0, {"a", "b"}, "p 0"}, {7.0, {"a"}, "p 1"}},
       {},
       lines({"00:00:07 - p 1 - a", "00:00:07 - p 0 - a", "00:00:07 - p 0 - b"})},
      {"equal stamps and lines: by prefix text",
       {{7.0, {"x"}, "p 2"}, {7.0, {"x"}, "p 10"}},
       {},
       lines({"00:00:07 - p 10 - x", "00:00:07 - p 2 - x"})},
      {"the worked example",
       {{k100007, {"a", "b"}, "p 0"}, {k100005, {"c"}, "p 1"}},
       {"GS"},
       lines({"10:00:05 - GS p 1 - c", "10:00:07 - GS p 0 - a", "10:00:07 - GS p 0 - b"})},
      {"nested stack words", {{k100005, {"c"}, "p 1"}}, {"A", "B"}, lines({"10:00:05 - A B p 1 - c"})},
      {"whole seconds of the stamp", {{3600.5, {"x"}, "p 0"}}, {}, lines({"01:00:00 - p 0 - x"})},
      {"an item without lines adds nothing", {{1.0, {}, "p 0"}}, {}, Json::array()},
      {"no items", {}, {}, Json::array()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Ctx ctx = context_with_prefixes(test.stack);
    ctx.info_sort_extend(test.items);
    EXPECT_EQ(ctx.at("log_text"), test.expected);
  }
}

TEST(CtxMerge, SortExtendAppendsAfterTheOldLinesWhateverTheTagging) {
  FrozenUtc frozen(k100007 + 3600);
  Ctx ctx;
  ctx.info("old");
  ctx.tag_info(false);
  std::vector<LogBlock> items{{k100007, {"late"}, "p 0"}, {k100005, {"early"}, "p 1"}};
  ctx.info_sort_extend(items);
  EXPECT_EQ(ctx.at("log_text"), lines({"11:00:07 - old", "10:00:05 - p 1 - early", "10:00:07 - p 0 - late"}));
  EXPECT_EQ(items[0].prefix, "p 1") << "the caller's list is left sorted";

  ctx["_prefix"] = Json::array({1});
  EXPECT_THROW(ctx.info_sort_extend(items), karvo::core::TypeError);
  ctx["_prefix"] = Json::array();
  std::vector<LogBlock> broken{{k100005, {"x"}, "p 0"}, {std::nan(""), {"y"}, "p 1"}};
  EXPECT_THROW(ctx.info_sort_extend(broken), karvo::core::ValueError) << "a stamp without a time of day";
  EXPECT_EQ(broken[1].prefix, "p 1") << "sorted last";
  EXPECT_EQ(ctx.at("log_text"),
            lines({"11:00:07 - old", "10:00:05 - p 1 - early", "10:00:07 - p 0 - late", "10:00:05 - p 0 - x"}))
      << "the items before the failing one stay in an existing log";

  Ctx fresh;
  EXPECT_THROW(fresh.info_sort_extend(broken), karvo::core::ValueError);
  EXPECT_FALSE(fresh.contains("log_text")) << "a context without a log receives none";
}

TEST(CtxMerge, ExtendPutsLinesUnderOneHeader) {
  FrozenUtc frozen(k100005);
  struct Case {
    const char* name;
    Json prefix;
    std::vector<Json> messages;
    Json stamp;
    std::vector<std::string> stack;
    Json expected;
  };
  const Case cases[] = {
      {"text prefix", "W", {"x", 2.5}, "12:00:00", {}, lines({"12:00:00 - W - x", "12:00:00 - W - 2.5"})},
      {"number prefix", 7, {"x"}, "12:00:00", {}, lines({"12:00:00 - 7 - x"})},
      {"empty prefix", "", {"x"}, "12:00:00", {}, lines({"12:00:00 -  - x"})},
      {"stack words, no dash before the prefix", "W", {"x"}, "12:00:00", {"GS"}, lines({"12:00:00 - GS W - x"})},
      {"no time stamp: now", "W", {"x"}, nullptr, {}, lines({"10:00:05 - W - x"})},
      {"empty time stamp: now", "W", {"x"}, "", {}, lines({"10:00:05 - W - x"})},
      {"no messages", "W", {}, "12:00:00", {}, Json::array()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Ctx ctx = context_with_prefixes(test.stack);
    ctx.info_extend(test.prefix, test.messages, test.stamp);
    EXPECT_EQ(ctx.at("log_text"), test.expected);
  }

  Ctx ctx;
  ctx.info_extend(std::string("W"), {"x"}, 3600.5);
  EXPECT_EQ(ctx.at("log_text"), lines({"01:00:00 - W - x"})) << "an epoch stamp gives its time of day";
  EXPECT_THROW(ctx.info_extend("W", {"y"}, Json(5)), karvo::core::TypeError);
  EXPECT_EQ(ctx.at("log_text").size(), 1u) << "nothing appended";
}

TEST(CtxMerge, MergeFromAnotherContext) {
  TempHome home;
  Ctx other;
  other["log_text"] = lines({"u", "v"});
  Ctx ctx;
  ctx.info_merge_from(other);
  ctx.info_merge_from(other, "A");
  EXPECT_EQ(ctx.at("log_text"), lines({"u", "v", "A - u", "A - v"}));
  EXPECT_EQ(other.at("log_text"), lines({"u", "v"}));

  other.info_merge_from(other, "B");
  EXPECT_EQ(other.at("log_text"), lines({"u", "v", "B - u", "B - v"})) << "into itself: doubled";

  Ctx fresh;
  fresh.info_merge_from(Json{{"no_log", 1}});
  EXPECT_EQ(fresh.at("log_text"), Json::array()) << "the key exists afterwards";
}
