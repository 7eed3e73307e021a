// The scene print: the octree's layout read defensively, Radiance's look-up of the names, and
// the walk through the octrees of instances, the files of meshes and the scene files of octrees
// that are not frozen, to any depth, each file once.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "karvo/dizuruvi_davudurare/scene_print.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "octree_bytes.hpp"
#include "support/ctx.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::dizuruvi_davudurare {
namespace {

using octree_bytes::frozen_octree;
using octree_bytes::mesh_file;
using octree_bytes::octree_body;
using octree_bytes::octree_header;
using octree_bytes::SceneObject;
using plugin::KarvoException;
using testing::error_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(ScenePrint, RefusesWhatOconvDoesNotWrite) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string body;
    const char* reason;
  };
  const std::string empty = octree_body();
  std::string wide = empty;
  wide[1] = '\x2b';  // 16-byte objects
  std::string node = empty;
  node.back() = '\x07';
  const std::string scene = empty + "polygon" + '\0' + '\0' + '\x01';  // one type, an object of type 1
  const std::string tree = empty.substr(0, empty.size() - 1);
  std::string types = empty;
  for (int i = 0; i < 129; ++i) types += std::string("t\0", 2);
  const std::vector<Case> cases = {
      {"cut in the cube", empty.substr(0, 5), "it ends early"},
      {"cut in the tree", empty.substr(0, empty.size() - 1), "it ends early"},
      {"object size", wide, "an object size of 16 bytes"},
      {"tree node", node, "a tree node 7"},
      {"object type", scene, "an object of type 1"},
      {"huge count", tree + std::string("\x01\x7f\xff\xff\xff", 5), "it ends early"},
      {"negative count", tree + std::string("\x01\xff\xff\xff\xff", 5), "a count of -1"},
      {"type count", types + '\0', "more than 128 object types"},
      {"long text", std::string("\x01\x1f", 2) + std::string(70000, 'x'), "a text longer than 65536 bytes"},
  };
  const fs::path octree = dir / "scene.oct";
  for (const Case& c : cases) {
    write_file(octree, octree_header("oconv -f scene.rad") + c.body);
    const std::string refusal =
        "Can't read the octree " + octree.string() + " (" + c.reason + "): it is not what oconv writes.";
    EXPECT_EQ(error_of<KarvoException>([&] { octree_print(octree.string(), ""); }), refusal) << c.what;
    // Asked for the reason instead, the print is of the octree's bytes alone.
    std::string unread;
    const std::string print = octree_print(octree.string(), "", &unread);
    EXPECT_EQ(unread, refusal) << c.what;
    write_file(octree, octree_header("oconv -f /elsewhere/scene.rad") + c.body);
    EXPECT_EQ(octree_print(octree.string(), "", &unread), print) << c.what;
    write_file(octree, octree_header("oconv -f scene.rad") + c.body + "more");
    EXPECT_NE(octree_print(octree.string(), "", &unread), print) << c.what;
  }
  write_file(octree, "#?RADIANCE\noconv scene.rad\n");
  EXPECT_EQ(error_of<KarvoException>([&] { octree_print(octree.string(), ""); }),
            "Can't read the octree " + octree.string() + ": its header has no end");
}

// Radiance's own look-up: absolute names and names beginning with '.' as they are, others in
// RAYPATH's folders in turn, an empty element being the current folder.
TEST(ScenePrint, NamedFilesAreFoundWhereRadianceLooksForThem) {
  TempDir dir;
  const fs::path first = dir / "first";
  const fs::path second = dir / "second";
  write_file(second / "both.cal", "2");
  write_file(first / "both.cal", "1");
  write_file(second / "second.cal", "2");
  write_file(dir / "here.cal", "0");
  write_file(dir / "both.cal", "0");
  fs::create_directories(first / "folder.cal");
  const std::string raypath = first.string() + ":" + second.string();
  struct Case {
    std::string name;
    std::string raypath;
    std::optional<fs::path> found;
  };
  const std::vector<Case> cases = {
      {"both.cal", raypath, first / "both.cal"},
      {"second.cal", raypath, second / "second.cal"},
      {"here.cal", raypath, std::nullopt},
      {"here.cal", raypath + ":", "here.cal"},
      {"both.cal", ".:" + raypath, "./both.cal"},  // the programs' own RAYPATH: the work folder first
      {"second.cal", ".:" + raypath, second / "second.cal"},
      {"./here.cal", raypath, "./here.cal"},
      {"../" + dir.path().filename().string() + "/here.cal", raypath,
       "../" + dir.path().filename().string() + "/here.cal"},
      {(second / "second.cal").string(), first.string(), second / "second.cal"},
      {(first / "second.cal").string(), raypath, std::nullopt},
      {"folder.cal", raypath, std::nullopt},
      {"", raypath, std::nullopt},
  };
  const fs::path back = fs::current_path();
  fs::current_path(dir.path());
  for (const Case& c : cases) EXPECT_EQ(radiance_file(c.name, c.raypath), c.found) << c.name << " in " << c.raypath;
  fs::current_path(back);
}

// Each file that the scene names as an instance's octree or a mesh's file is read in turn for
// what it names: a function file four levels down is in the print.
TEST(ScenePrint, InstancesAndMeshesAreFollowedToAnyDepth) {
  TempDir dir;
  const fs::path top = dir / "top.oct";
  write_file(top, frozen_octree({{"instance", "first", {"a.oct"}}}));
  write_file(dir / "a.oct", frozen_octree({{"instance", "second", {"b.oct", "-t", "1", "0", "0"}}}));
  write_file(dir / "b.oct", frozen_octree({{"plastic", "grey", {}}, {"mesh", "m", {"c.rtm"}}}));
  write_file(dir / "c.rtm", mesh_file({{"brightfunc", "patt", {"A1", "deep.cal"}}}));
  write_file(dir / "deep.cal", "A1 = 1;\n");
  auto print = [&] { return octree_print(top.string(), dir.str()); };
  const std::string first = print();
  write_file(dir / "deep.cal", "A1 = 2;\n");
  const std::string changed = print();
  EXPECT_NE(changed, first) << "the function file that the mesh's material names";
  fs::remove(dir / "deep.cal");
  EXPECT_NE(print(), changed) << "the function file gone";
  EXPECT_NE(print(), first);
  write_file(dir / "deep.cal", "A1 = 1;\n");
  EXPECT_EQ(print(), first);

  // A mesh that is not laid out as obj2mesh writes it counts by its bytes, with the reason.
  write_file(dir / "c.rtm", mesh_file({}).substr(0, 70));
  std::string unread;
  const std::string cut = octree_print(top.string(), dir.str(), &unread);
  EXPECT_EQ(unread,
            "Can't read the mesh " + (dir / "c.rtm").string() + " (it ends early): it is not what obj2mesh writes.");
  EXPECT_NE(cut, first);
  EXPECT_EQ(error_of<KarvoException>([&] { print(); }), unread);
  // A file without a Radiance header is taken whole, naming nothing.
  write_file(dir / "c.rtm", "no mesh");
  EXPECT_NO_THROW(print());
  EXPECT_NE(print(), cut);
}

// Octrees that name each other, or name one octree twice at every level, are read once each:
// the walk ends, and what the last of them names is in the print.
TEST(ScenePrint, EachFileOnceThroughCyclesAndRepeats) {
  TempDir dir;
  const fs::path top = dir / "top.oct";
  write_file(top, frozen_octree({{"instance", "a", {"a.oct"}}}));
  write_file(dir / "a.oct", frozen_octree({{"instance", "b", {"b.oct"}}, {"brightfunc", "f", {"A1", "x.cal"}}}));
  write_file(dir / "b.oct", frozen_octree({{"instance", "back", {"a.oct"}}, {"instance", "top", {"top.oct"}}}));
  write_file(dir / "x.cal", "A1 = 1;\n");
  const std::string cycle = octree_print(top.string(), dir.str());
  write_file(dir / "x.cal", "A1 = 2;\n");
  EXPECT_NE(octree_print(top.string(), dir.str()), cycle);

  // 2^40 ways down through 40 octrees, each naming the next under two names.
  constexpr int kLevels = 40;
  auto level = [&](int n) { return "level" + std::to_string(n) + ".oct"; };
  for (int n = 0; n < kLevels; ++n)
    write_file(dir / level(n), frozen_octree({{"instance", "by name", {level(n + 1)}},
                                              {"instance", "by path", {(dir / level(n + 1)).string()}}}));
  write_file(dir / level(kLevels), frozen_octree({{"brightfunc", "f", {"A1", "last.cal"}}}));
  write_file(dir / "last.cal", "A1 = 1;\n");
  const std::string chain = octree_print((dir / level(0)).string(), dir.str());
  write_file(dir / "last.cal", "A1 = 2;\n");
  EXPECT_NE(octree_print((dir / level(0)).string(), dir.str()), chain);
}

// An octree that is not frozen names its scene files, which the renderers open from the current
// folder (not on RAYPATH) and whose commands they run. Each such octree's scene is frozen once,
// its scene files given as paths from the current folder (none taken for an option), and what
// the frozen scene names is followed in turn, also through a cycle of such octrees; a frozen
// scene that names scene files again is refused, not frozen once more.
TEST(ScenePrint, OctreesNotFrozenAreFollowedThroughTheirFrozenScene) {
  TempDir dir;
  const fs::path work = dir / "work";
  const fs::path lib = dir / "lib";
  write_file(work / "top.oct", frozen_octree({{"instance", "part", {"./part.oct"}}}));
  write_file(work / "part.oct",
             octree_header("oconv mats.rad -i !genpart") + octree_body({"mats.rad", "-i", "!genpart"}));
  write_file(work / "mats.rad", "brightfunc f A1 ./x.cal\n");
  write_file(work / "-i", "instance inner ./inner.oct\n");
  write_file(work / "inner.oct", octree_header("oconv inner.rad") + octree_body({"inner.rad"}));
  write_file(work / "inner.rad", "instance back ./part.oct\nbrightfunc g A1 y.cal\n");
  write_file(work / "x.cal", "A1 = 1;\n");
  write_file(lib / "y.cal", "A1 = 1;\n");
  write_file(lib / "inner.rad", "brightfunc g A1 other.cal\n");

  // oconv -f in small: a scene file holds a line per object ("type name string…"), a command
  // draws what `drawn` holds for it.
  std::map<std::string, std::string> drawn = {{"!genpart", ""}};
  std::vector<std::pair<fs::path, std::vector<std::string>>> calls;
  const FreezeScene freeze = [&](const fs::path& octree, const std::vector<std::string>& files) {
    calls.emplace_back(octree, files);
    std::vector<SceneObject> objects;
    for (const std::string& file : files) {
      std::istringstream lines(file[0] == '!' ? drawn.at(file) : read_file(file));
      for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        SceneObject& object = objects.emplace_back();
        words >> object.type >> object.name;
        for (std::string word; words >> word;) object.strings.push_back(word);
      }
    }
    const fs::path frozen = dir / ("frozen" + std::to_string(calls.size()) + ".oct");
    write_file(frozen, frozen_octree(objects));
    return frozen;
  };
  const fs::path back = fs::current_path();
  fs::current_path(work);
  const std::string raypath = ".:" + lib.string();
  auto print = [&] {
    calls.clear();
    return octree_print("top.oct", raypath, nullptr, freeze);
  };
  const std::string first = print();
  const fs::path here = fs::current_path();
  const std::vector<std::pair<fs::path, std::vector<std::string>>> frozen_once = {
      {"./part.oct", {(here / "mats.rad").string(), (here / "-i").string(), "!genpart"}},
      {"./inner.oct", {(here / "inner.rad").string()}}};
  EXPECT_EQ(calls, frozen_once);
  EXPECT_EQ(print(), first);

  struct Case {
    const char* what;
    std::function<void()> change;
    std::function<void()> undo;
    bool counts;
  };
  const std::vector<Case> cases = {
      {"a function file that a scene file names", [&] { write_file(work / "x.cal", "A1 = 2;\n"); },
       [&] { write_file(work / "x.cal", "A1 = 1;\n"); }, true},
      {"a function file on RAYPATH that the next such octree's scene file names",
       [&] { write_file(lib / "y.cal", "A1 = 2;\n"); }, [&] { write_file(lib / "y.cal", "A1 = 1;\n"); }, true},
      {"what a command draws", [&] { drawn["!genpart"] = "brightfunc h A1 ./x.cal\n"; },
       [&] { drawn["!genpart"] = ""; }, true},
      {"a file of a scene file's name further on RAYPATH",
       [&] { write_file(lib / "inner.rad", "brightfunc g A1 y.cal\n"); },
       [&] { write_file(lib / "inner.rad", "brightfunc g A1 other.cal\n"); }, false},
  };
  for (const Case& c : cases) {
    c.change();
    EXPECT_EQ(print() != first, c.counts) << c.what;
    c.undo();
    EXPECT_EQ(print(), first) << c.what;
  }

  // Without a freeze the scene files count by their bytes alone.
  const std::string bytes = octree_print("top.oct", raypath);
  write_file(work / "x.cal", "A1 = 2;\n");
  EXPECT_EQ(octree_print("top.oct", raypath), bytes);

  const FreezeScene not_frozen = [](const fs::path& octree, const std::vector<std::string>&) {
    return octree;
  };
  std::string unread;
  EXPECT_NE(octree_print("top.oct", raypath, &unread, not_frozen), bytes);
  EXPECT_EQ(unread,
            "Can't read the octree ./part.oct (scene files named in a frozen octree): it is not what oconv writes.");
  fs::current_path(back);
}

// The parts of a print name each file found (by its real path, with the SHA-256 of its bytes) and
// each name not found, and keeping them leaves the print as it is; a change names its file.
TEST(ScenePrint, PartsNameWhatThePrintHolds) {
  TempDir dir;
  write_file(dir / "lib" / "x.cal", "A1 = 1;\n");
  write_file(dir / "top.oct", frozen_octree({{"brightfunc", "f", {"x.cal", "gone.cal", "x.cal"}}}));
  const std::string raypath = (dir / "lib").string();
  const std::string top = (dir / "top.oct").string();
  PrintParts parts;
  const std::string print = octree_print(top, raypath, nullptr, {}, &parts);
  EXPECT_EQ(print, octree_print(top, raypath));
  const std::string x_cal = fs::weakly_canonical(dir / "lib" / "x.cal").string();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].what, "the octree " + fs::weakly_canonical(top).string());
  EXPECT_EQ(parts[1], (PrintPart{"gone.cal (not found)", "none"}));
  EXPECT_EQ(parts[2], (PrintPart{x_cal, core::hex_text(core::sha256("A1 = 1;\n"))}));

  write_file(dir / "lib" / "x.cal", "A1 = 2;\n");
  PrintParts changed;
  EXPECT_NE(octree_print(top, raypath, nullptr, {}, &changed), print);
  EXPECT_EQ(changed_parts(parts, changed), std::vector<std::string>{x_cal});
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
