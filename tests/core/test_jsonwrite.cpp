/*
 * Checks the JSON reader and writer against bytes fixed beforehand, some in fixture files and some
 * in the source. Values go out through dump_file_json, dump_key_json or dump_json with a default
 * JsonForm and are compared byte for byte. Text that parse_json accepts is checked by its values
 * or by writing it out again, and refused text by the ValueError it raises. No state passes from
 * one test to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/core/jsonwrite.hpp"
#include "support/tempdir.hpp"

// The expected bytes were written by Python 3.11's json module: the file form with
// json.dumps(v, sort_keys=True, indent=4, separators=(",", ": "), ensure_ascii=False), the
// key form with json.dumps(v, sort_keys=True).

namespace karvo::core {
namespace {

using karvo::testing::fixture;
using karvo::testing::read_file;

TEST(JsonWrite, EveryKindMatchesWhatPythonWrote) {
  const Json value = parse_json(read_file(fixture("json/every_kind.input.json")), "every_kind.input.json");
  const std::string file_form = read_file(fixture("json/every_kind.file.json"));
  const std::string key_form = read_file(fixture("json/every_kind.key.json"));

  EXPECT_EQ(dump_file_json(value), file_form);
  EXPECT_EQ(dump_key_json(value), key_form);
  // Both forms read back to the same value.
  EXPECT_EQ(dump_key_json(parse_json(file_form)), key_form);
  EXPECT_EQ(dump_file_json(parse_json(key_form)), file_form);
}

TEST(JsonWrite, ScalarsAndEmptyContainers) {
  struct Case {
    Json value;
    std::string file_form;
    std::string key_form;
  };
  // The nested object is given "b" before "a" and comes back with "a" first, since both forms sort
  // their keys. The key form is pure ASCII: U+1F600 lies above U+FFFF and becomes the surrogate
  // pair d83d, de00, and even 0x7f is escaped. The file form keeps all three characters as they
  // are.
  const std::vector<Case> cases = {
      {1.0, "1.0", "1.0"},
      {Json(""), "\"\"", "\"\""},
      {Json::object(), "{}", "{}"},
      {Json::array(), "[]", "[]"},
      {Json::array({Json::array()}), "[\n    []\n]", "[[]]"},
      {Json::object({{"b", Json::array({1, Json::object({{"a", Json::array()}})})}, {"a", "\u00e9\U0001f600\x7f"}}),
       "{\n    \"a\": \"\u00e9\U0001f600\x7f\",\n    \"b\": [\n        1,\n        {\n            \"a\": []\n        "
       "}\n    ]\n}",
       "{\"a\": \"\\u00e9\\ud83d\\ude00\\u007f\", \"b\": [1, {\"a\": []}]}"},
      // Bytes that are no UTF-8 are written as U+FFFD.
      {Json("a\x80z"), "\"a\xEF\xBF\xBDz\"", "\"a\\ufffdz\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dump_file_json(c.value), c.file_form) << c.key_form;
    EXPECT_EQ(dump_key_json(c.value), c.key_form) << c.key_form;
  }
}

TEST(JsonWrite, UnsortedFormKeepsInsertionOrder) {
  const Json value = Json::object({{"b", 1}, {"a", Json::array({2.5, nullptr})}});
  EXPECT_EQ(dump_json(value, JsonForm{}), "{\"b\": 1, \"a\": [2.5, null]}");
}

TEST(ParseJson, SpecialNumbersOutsideStringsOnly) {
  const Json value = parse_json(R"({"NaN": NaN, "list": [Infinity, -Infinity, "NaN", "\u0001NaN", -0.0, 1e16]})");
  EXPECT_TRUE(std::isnan(value["NaN"].get<double>()));
  const Json& list = value["list"];
  EXPECT_EQ(list[0].get<double>(), INFINITY);
  EXPECT_EQ(list[1].get<double>(), -INFINITY);
  EXPECT_EQ(list[2], "NaN");
  EXPECT_EQ(list[3], "\x01NaN");
  // -0.0 == 0.0 holds, so only the sign bit shows that the minus survived.
  EXPECT_TRUE(list[4].is_number_float() && std::signbit(list[4].get<double>()));
  EXPECT_EQ(list[5].get<double>(), 1e16);
  EXPECT_EQ(dump_key_json(value), R"({"NaN": NaN, "list": [Infinity, -Infinity, "NaN", "\u0001NaN", -0.0, 1e+16]})");
}

TEST(ParseJson, DuplicateKeyKeepsItsFirstPlaceAndLastValue) {
  EXPECT_EQ(dump_json(parse_json(R"({"a":1,"b":2,"a":3})"), JsonForm{}), R"({"a": 3, "b": 2})");
}

TEST(ParseJson, RefusesWhatPythonRefuses) {
  for (const std::string text :
       {"-NaN", "nan", "[1,]", "", "NaNx", "[Infinity1]", "{\"a\" 1}", "[1] x", "Infinity-1", "1NaN", "[\"open"}) {
    try {
      parse_json(text, "ctx.json");
      ADD_FAILURE() << "accepted " << text;
    } catch (const ValueError& e) {
      // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
      // rest of the message free.
      EXPECT_EQ(std::string(e.what()).rfind("ctx.json: not valid JSON", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace karvo::core
