/*
 * Feeds literal JSON dicts to SensorDefinition and checks which of the grid, density and complex
 * flags come out, which missing key is reported first, and what the cache identifiers and the
 * snake name look like. A dict passes through the constructor, which checks the keys its type
 * needs, and the queries then work on the finished object. The last test covers two free
 * functions, one of which turns integer micrometres into metres.
 */
#include <gtest/gtest.h>

#include "karvo/core/errors.hpp"
#include "karvo/gensensors/sensordef.hpp"

namespace karvo::gensensors {
namespace {

TEST(SensorDefinition, KindsAndCacheIdentifiers) {
  struct Case {
    Json dict;
    bool grid, density, complex;
    Json identifiers;
  };
  // The identifiers stand in the order type, edge, gap, density, name, corner, nine. The name is
  // filled in for type 3 and left as an empty string for types 1 and 2, and keys foreign to the
  // type become null: the last grid row gives density 4 and still expects null. Type 3 counts as
  // complex for the exact spelling of the norm, not for its lower-case form.
  const Case cases[] = {
      {{{"name", "EN 12464-1"}, {"type", 3}},
       false,
       false,
       true,
       {3, nullptr, nullptr, nullptr, "EN 12464-1", nullptr, nullptr}},
      {{{"name", "en 12464-1"}, {"type", 3}},
       false,
       false,
       false,
       {3, nullptr, nullptr, nullptr, "en 12464-1", nullptr, nullptr}},
      {{{"name", "EN 12464-1"}, {"type", 2}, {"edge", 0.5}, {"density", 4}, {"corner", true}, {"nine", false}},
       false,
       true,
       false,
       {2, 0.5, nullptr, 4, "", true, false}},
      {{{"name", "g"}, {"type", 1.0}, {"edge", 0.1}, {"gap", 0.5}},
       true,
       false,
       false,
       {1.0, 0.1, 0.5, nullptr, "", nullptr, nullptr}},
      {{{"name", "g"}, {"type", 1}, {"edge", 0.1}, {"gap", 0.5}, {"density", 4}, {"corner", true}},
       true,
       false,
       false,
       {1, 0.1, 0.5, nullptr, "", nullptr, nullptr}},
  };
  for (const auto& c : cases) {
    SensorDefinition d(c.dict);
    SCOPED_TRACE(c.dict.dump());
    EXPECT_EQ(d.is_grid(), c.grid);
    EXPECT_EQ(d.is_density(), c.density);
    EXPECT_EQ(d.is_complex(), c.complex);
    // Comparing the dumped text keeps 1.0 and 1 apart, so the number form of the type is part of
    // the expectation.
    EXPECT_EQ(d.identifier_list_for_cache().dump(), c.identifiers.dump());
  }
}

TEST(SensorDefinition, UnknownTypesHaveOnlyNameAndType) {
  // The string "1" is not the number 1. Construction has to succeed for these types; the error
  // comes from asking for the edge or the identifiers, even though the dict holds an edge.
  for (const Json& type : {Json("1"), Json(4), Json(nullptr)}) {
    SensorDefinition d({{"name", "x"}, {"type", type}, {"edge", 0.1}, {"gap", 1}});
    EXPECT_FALSE(d.is_grid());
    EXPECT_FALSE(d.is_density());
    EXPECT_FALSE(d.is_complex());
    EXPECT_THROW(d.identifier_list_for_cache(), core::ValueError);
    EXPECT_THROW(d.edge(), core::ValueError);
  }
}

TEST(SensorDefinition, FirstMissingKeyIsNamed) {
  struct Case {
    Json dict;
    const char* key;
  };
  // The first row lacks the name and the grid keys too, yet the name is reported, which fixes the
  // order of the checks.
  const Case cases[] = {
      {{{"type", 1}}, "name"},
      {{{"name", "x"}}, "type"},
      {{{"name", "x"}, {"type", 1}, {"gap", 1}}, "edge"},
      {{{"name", "x"}, {"type", 2}, {"edge", 0.1}, {"density", 1}, {"corner", false}}, "nine"},
  };
  for (const auto& c : cases) {
    try {
      SensorDefinition d(c.dict);
      ADD_FAILURE() << "no error for " << c.dict.dump();
    } catch (const core::KeyError& e) {
      EXPECT_STREQ(e.what(), c.key);
    }
  }
}

TEST(SensorDefinition, SnakeName) {
  struct Case {
    const char* name;
    const char* snake;
  };
  // A space becomes an underscore while a tab and the listed punctuation vanish, so "EN 12464-1"
  // gives "EN_124641". Letters and signs beyond ASCII stay.
  const Case cases[] = {
      {"EN 12464-1", "EN_124641"}, {"-.,;!", ""}, {"Büro 2²", "Büro_2²"}, {"a\tb", "ab"}, {"日本 語", "日本_語"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SensorDefinition({{"name", c.name}, {"type", 3}}).snake_name(), c.snake) << c.name;
}

TEST(ModuleFunctions, MajorThAndMetres) {
  // Zero has its own result: 0.5 and 1.0 gain 0.01, but 0 gives 0.002.
  EXPECT_EQ(major_th(0), 0.002);
  EXPECT_EQ(major_th(0.5), 0.51);
  EXPECT_EQ(major_th(1.0), 1.01);
  EXPECT_EQ(to_meter_float(Json::parse("[[1000000, -2500000, 3], [0, 0, 0]]")).dump(),
            "[[1.0,-2.5,3e-06],[0.0,0.0,0.0]]");
}

}  // namespace
}  // namespace karvo::gensensors
