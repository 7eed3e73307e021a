// Every picture of a run under its own name in its own folder, with the real Radiance programs
// (KARVO_RADIANCE names the installation): sun-exposure runs over one day in run folders,
// project folders and surfaces whose names the raster library reads as patterns (`%d`, `%%`,
// `%03d`, `[0]`, `png:`, `*`, `?`, `~`, `@`), beside the folders and files those patterns name.
// The textures, the legend and the composed picture must be those of a plain-named run, pixel
// for pixel, and every file beside them must stay as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "karvo/core/pyvalue.hpp"
#include "support/examples.hpp"
#include "support/launcher_project.hpp"
#include "support/pictures.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::picture_pixels;
using karvo::testing::Pixels;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using karvo::testing::write_file;

namespace {

struct Case {
  const char* folder;   // of the run and of its project
  const char* reached;  // the folder beside it that the pattern names, or null
  const char* open;     // the surface in the sun
  const char* shaded;   // the surface under the roof: the name that the open one's pattern gives
  bool compose;         // the legend beside the project's picture, else alone
};

// Two 2 m x 2 m surfaces, one in the open and one under a roof 1 m above it, so that their
// textures differ; the palette in classes of 2 hours.
Json project(const Case& c) {
  Json description = karvo::testing::tiny_project();
  description["project"]["scene_files"].push_back("roof.rad");
  description["palette"] = Json::parse(R"({
    "legend": ["Sun exposure", "hours, 18 June"], "representation": "integer", "units": "h", "precision": 1,
    "minimalValue": 0, "maximalValue": 16,
    "palette": [{"value": 0, "color": [40, 40, 120]}, {"value": 4, "color": [60, 110, 200]},
                {"value": 8, "color": [80, 190, 170]}, {"value": 12, "color": [230, 220, 60]},
                {"value": 14, "color": [250, 150, 40]}, {"value": 16, "color": [250, 250, 250]}]})");
  const Json surface = description["surfaces"][0];
  Json open = surface, shaded = surface;
  open["name"] = c.open;
  shaded["name"] = c.shaded;
  shaded["id"] = 8;
  shaded["outer"] = Json::parse("[[10000000, 0, 0], [12000000, 0, 0], [12000000, 2000000, 0], [10000000, 2000000, 0]]");
  shaded["grid"]["gap"] = 0.5;
  description["surfaces"] = Json::array({open, shaded});
  if (c.compose)
    description["compose"] = {{"input_img", std::string("photo ") + c.open + ".png"},
                              {"output_img", std::string("composed ") + c.open + ".png"}};
  return description;
}

// The project and its files in `folder`: the project's picture and, under the name that its
// name's pattern gives, another one.
fs::path write_project(const Case& c, const fs::path& folder) {
  fs::create_directories(folder);
  write_file(folder / "roof.rad", "grey polygon roof\n0\n0\n12\n 9 -1 1\n 13 -1 1\n 13 3 1\n 9 3 1\n");
  if (c.compose) {
    karvo::testing::write_plain_picture(folder / (std::string("photo ") + c.open + ".png"), 90, 60, {180, 40, 40});
    karvo::testing::write_plain_picture(folder / (std::string("photo ") + c.shaded + ".png"), 90, 60, {40, 180, 40});
    write_file(folder / (std::string("composed ") + c.shaded + ".png"), "another composed picture");
  }
  return karvo::testing::write_project(folder, project(c));
}

// Every file below `folder` with its bytes.
std::map<fs::path, std::string> files_below(const fs::path& folder) {
  std::map<fs::path, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path()] = read_file(entry.path());
  return files;
}

// The pictures of one run: the textures by surface role, and the legend or the composed picture.
struct Pictures {
  std::optional<Pixels> open, shaded, legend;
};

Pictures run_case(const Case& c, const fs::path& top, const std::string& radiance) {
  const fs::path folder = top / c.folder;
  const fs::path project = write_project(c, folder / "project");
  if (c.reached) {
    // Another run's pictures where the pattern of this run's names leads.
    const fs::path other = top / c.reached / "run" / "tmp";
    for (const std::string& name : {std::string("legend.png"), std::string("textures/") + c.open + ".png",
                                    std::string("textures/") + c.shaded + ".png"})
      write_file(other / name, "another run's " + name);
  }
  const auto before = c.reached ? files_below(top / c.reached) : std::map<fs::path, std::string>{};

  const auto run = karvo::testing::run_project(project, folder / "run", radiance);
  Pictures pictures;
  EXPECT_EQ(run.exit_codes.at(0), 0) << run.out << run.err.at(0);
  if (run.exit_codes.at(0) != 0) return pictures;
  if (c.reached) {
    const auto after = files_below(top / c.reached);
    std::set<fs::path> changed;
    for (const auto& [path, bytes] : before)
      if (!after.contains(path) || after.at(path) != bytes) changed.insert(path);
    for (const auto& [path, bytes] : after)
      if (!before.contains(path)) changed.insert(path);
    EXPECT_EQ(changed, std::set<fs::path>{}) << "files of another run's folder";
  }

  const fs::path tmp = folder / "run" / "tmp";
  std::set<std::string> textures;
  for (const auto& entry : fs::directory_iterator(tmp / "textures")) textures.insert(entry.path().filename().string());
  EXPECT_EQ(textures, (std::set<std::string>{std::string(c.open) + ".png", std::string(c.shaded) + ".png"}));
  pictures.open = picture_pixels(tmp / "textures" / (std::string(c.open) + ".png"));
  pictures.shaded = picture_pixels(tmp / "textures" / (std::string(c.shaded) + ".png"));

  // The pictures of the run's folder: the legend alone, or none beside a composition.
  std::set<std::string> in_tmp;
  for (const auto& entry : fs::directory_iterator(tmp))
    if (entry.path().extension() == ".png") in_tmp.insert(entry.path().filename().string());
  EXPECT_EQ(in_tmp, c.compose ? std::set<std::string>{} : std::set<std::string>{"legend.png"});
  if (c.compose) {
    pictures.legend = picture_pixels(folder / "project" / (std::string("composed ") + c.open + ".png"));
    EXPECT_EQ(read_file(folder / "project" / (std::string("composed ") + c.shaded + ".png")),
              "another composed picture");
  } else {
    pictures.legend = picture_pixels(tmp / "legend.png");
  }
  return pictures;
}

TEST(PictureNames, EveryPictureUnderItsOwnNameInItsOwnFolder) {
  const char* radiance = std::getenv("KARVO_RADIANCE");
  if (radiance == nullptr || *radiance == '\0') GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
  TempDir dir;
  const Pictures alone = run_case({"plain", nullptr, "open", "shaded", false}, dir / "plain", radiance);
  const Pictures composed = run_case({"plain", nullptr, "open", "shaded", true}, dir / "plain composed", radiance);
  ASSERT_TRUE(alone.open && alone.shaded && alone.legend && composed.legend);
  ASSERT_NE(*alone.open, *alone.shaded) << "the roof's shadow shows";
  EXPECT_EQ(alone.legend->width, 200u);
  EXPECT_EQ(composed.legend->width, 290u);
  EXPECT_EQ(composed.legend->height, 60u);

  const Case cases[] = {
      {"100%d", "1000", "pct 50%d", "pct 500", false},
      {"p%%", "p%", "a%%b", "a%b", true},
      {"n%03d", "n000", "n%03d", "n000", false},
      {"scene[0]", "scene", "s[0]", "s", true},
      {"png:run", nullptr, "png:s", "gif:s", false},
      {"~ @ * ?", nullptr, "~s", "@s", true},
      {"*", nullptr, "*", "?", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const Pictures odd = run_case(c, dir / "odd", radiance);
    EXPECT_EQ(odd.open, alone.open);
    EXPECT_EQ(odd.shaded, alone.shaded);
    EXPECT_EQ(odd.legend, c.compose ? composed.legend : alone.legend);
  }
}

}  // namespace
