// The scene print: the octree's layout read defensively, Radiance's look-up of the names, and
// the walk through the octrees of instances and the files of meshes, to any depth, each file
// once.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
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
using plugin::KarvoException;
using testing::error_of;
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

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
