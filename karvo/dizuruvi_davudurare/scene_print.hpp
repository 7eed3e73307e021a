// The fingerprint of a scene as the Radiance programs will read it: the scene octree's bytes
// after its header, and every file that its objects name, found where Radiance looks for it
// (`radiance_file`), with the bytes found. The octree of an `instance` and the mesh of a `mesh`
// are read in turn for the files that they name, to any depth, each file once; the scene files
// of an octree that is not frozen, which the renderers read again, count with the scene that
// `oconv -f` makes of them (what their commands draw included) and what it names. The builders
// put the print into the context (`octree_print`, `wrf_base_octree_print`); the workers put
// it into their cache keys, so that a change to any of those files is computed anew while the
// same bytes elsewhere or with new modification times are not. Files are read defensively: one
// cut short, with counts past its end or laid out otherwise is refused, never read past.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "karvo/core/sha256.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/ctx.hpp"

namespace karvo::dizuruvi_davudurare {

// A print: SHA-256 of bytes, files and items framed by their size.
class PrintHash {
 public:
  void update(std::string_view bytes) { sha_.update(bytes); }
  // The file's bytes from `offset` on, read in blocks.
  // `also`, when given, is fed the same bytes.
  void update_file(const std::filesystem::path& path, std::uintmax_t offset = 0, core::Sha256* also = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw plugin::KarvoException("Can't read " + path.string() + ": " + std::strerror(errno));
    in.seekg(static_cast<std::streamoff>(offset));
    std::array<char, 1 << 16> block;
    while (in.read(block.data(), block.size()) || in.gcount() > 0) {
      const std::string_view bytes(block.data(), static_cast<std::size_t>(in.gcount()));
      update(bytes);
      if (also) also->update(bytes);
    }
    if (in.bad()) throw plugin::KarvoException("Can't read " + path.string());
  }
  // Items are framed by their size, so that they never run into each other.
  void item(std::string_view bytes) {
    update(fmt::format("{}:", bytes.size()));
    update(bytes);
  }
  void file_item(const std::filesystem::path& path, std::uintmax_t offset = 0, core::Sha256* also = nullptr) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) throw plugin::KarvoException("Can't read " + path.string() + ": " + ec.message());
    if (offset > size) throw plugin::KarvoException("Can't read " + path.string() + ": cut short");
    update(fmt::format("{}:", size - offset));
    update_file(path, offset, also);
  }
  std::string hex() { return sha_.hex(); }

 private:
  core::Sha256 sha_;
};

// Freezes the scene files (paths, or commands beginning with '!', in oconv's order) that the
// octree `octree` names into one frozen octree, as `oconv -f` writes it from the current folder,
// and returns the file written; KarvoException when they cannot be read or a scene command
// among them fails (a program not found, a non-zero exit: its objects would be left out).
using FreezeScene = std::function<std::filesystem::path(const std::filesystem::path& octree,
                                                        const std::vector<std::string>& scene_files)>;

// One part of a print, to tell what changed between two prints of one scene: a file named (its
// path as found, or the name with " (not found)"), or the scene frozen from an octree's scene
// files, in plain words, with the SHA-256 of its bytes.
struct PrintPart {
  std::string what;
  std::string digest;
  bool operator==(const PrintPart&) const = default;
};
using PrintParts = std::vector<PrintPart>;

// What differs between two prints' parts, in plain words: each part whose bytes changed, that
// appeared or that went, in the order first found.
std::vector<std::string> changed_parts(const PrintParts& before, const PrintParts& after);

// SHA-256 (lower-case hex) of the octree after its header (which holds oconv's command line
// with the folders), then of every file that its objects name and the programs load while
// they run (function, data, picture, font, BSDF, instance and mesh files: each string
// argument of each object), each name with the bytes of the file that `radiance_file` finds,
// or with none; every item framed by its length. The octree of an `instance` and the mesh file
// of a `mesh` (as obj2mesh writes it, with the materials it holds) are read in turn for what
// they name, to any depth; each file is read once, however often and from wherever it is
// named. An octree that is not frozen names its scene files, which the renderers open from the
// current folder (not on RAYPATH; a name beginning with '!' is a command that they run): each
// counts with its bytes, found as the other names, and, with `freeze` given, the frozen octree
// that `freeze` makes of them counts after its header and is read in turn like the others (one
// that names scene files itself counts as an octree laid out otherwise). A file without a Radiance
// header is taken whole. The same scene of the same bytes gives the same print wherever it
// lies and whenever its files were written.
// KarvoException for an octree (or a file it names, at any depth) that cannot be read or is
// not laid out as oconv or obj2mesh writes it; with `unread` given, such a file counts by its
// bytes alone and `unread` gets the first reason. What `freeze` raises goes to the caller.
// `parts`, when given, receives the parts of the print (the octree itself first).
std::string octree_print(const std::string& octree, const std::string& raypath, std::string* unread = nullptr,
                         const FreezeScene& freeze = {}, PrintParts* parts = nullptr);

// The file that Radiance reads for a name in a scene: an absolute name, or one beginning with
// '.', as it is (from the current folder); "~/..." in HOME; else the first folder of
// `raypath` (separated as RAYPATH is) that holds it, an empty element meaning the current
// folder. Nothing when no regular file is found.
std::optional<std::filesystem::path> radiance_file(const std::string& name, const std::string& raypath);

// The print of `octree` with its files looked up on the RAYPATH of the Radiance programs
// (utils::process_environment), from the current folder, where the programs run; the scene
// files of an octree that is not frozen are frozen by the installation's oconv run there, with
// that environment, into a working file in ctx.tmp() (removed before the return). A file laid
// out otherwise (another Radiance version) counts by its bytes, with a warning in the log that a
// change to the files it names is not seen. KarvoException naming the octree and with oconv's
// error output when such scene files cannot be read (rtrace would stop at them too), and, first
// in the words of its programs ("xform: cannot find file …"), when a scene command among them
// fails (the renderers would leave its objects out).
std::string scene_print(utils::Ctx& ctx, const std::filesystem::path& octree, PrintParts* parts = nullptr);

// The programs read the files that a scene print covers while the calculation runs, after the
// print was taken: a builder sets `key` to the print of `octree` and keeps it, with its parts,
// under `scene_prints` so that the print can be taken again once the calculation is over.
void record_scene_print(utils::Ctx& ctx, const std::string& key, const std::filesystem::path& octree);
// Each kept print taken again, from the current folder: what changed since, in plain words
// (the octree's scene read again and a file that changed, appeared or went; a scene that cannot
// be read any more, with the reason), empty when every print is as it was.
std::vector<std::string> scene_changes(utils::Ctx& ctx);
// The kept prints dropped.
void forget_scene_prints(utils::Ctx& ctx);

}  // namespace karvo::dizuruvi_davudurare
