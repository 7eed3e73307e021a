// The preference sky_subdivision is refused before the run unless it is 1, 2 or 4.
#include <gtest/gtest.h>

#include <string>

#include "karvo/launcher/input_checks.hpp"
#include "karvo/launcher/launcher.hpp"
#include "support/ctx.hpp"
#include "support/launcher_project.hpp"
#include "support/tempdir.hpp"

namespace karvo::launcher {
namespace {

TEST(SkySubdivisionPref, OnlyTheReinhartSubdivisionsPass) {
  karvo::testing::TempDir dir;
  const RadianceInstall radiance{"/radiance/bin", "/radiance/lib"};
  const struct {
    Json value;           // null: not given
    const char* refused;  // the value's text in the message, or nullptr when it passes
  } cases[] = {{nullptr, nullptr}, {1, nullptr},   {2, nullptr}, {4, nullptr},
               {4.0, nullptr},     {3, "3"},       {0, "0"},     {-2, "-2"},
               {"2", "\"2\""},     {true, "true"}, {2.5, "2.5"}, {Json::array({1}), "[1]"}};
  for (const auto& c : cases) {
    Json description = karvo::testing::tiny_project();
    description["calculation_code"] = "WA";
    description["calculation"] = {{"parameters", "-ab 1"}};
    // The null case leaves out the whole section "pref", which shows that a project without the
    // preference passes.
    if (!c.value.is_null()) description["pref"] = {{"sky_subdivision", c.value}};
    const ProjectFile project = read_project_file(karvo::testing::write_project(dir.path(), description).string());
    if (!c.refused) {
      EXPECT_NO_THROW(context_dict(project, {}, radiance)) << c.value;
      continue;
    }
    // The whole message is compared. It quotes the value as JSON text, so the text "2" keeps its
    // quotation marks and the list shows as [1].
    EXPECT_EQ(karvo::testing::error_of<BadInput>([&] { context_dict(project, {}, radiance); }),
              std::string("The preference sky_subdivision is the Reinhart subdivision of the annual sky: 1 (145 "
                          "patches), 2 (577, the default) or 4 (2305), not ") +
                  c.refused + ".");
  }
}

}  // namespace
}  // namespace karvo::launcher
