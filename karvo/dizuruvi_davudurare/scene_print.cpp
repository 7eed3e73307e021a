#include "karvo/dizuruvi_davudurare/scene_print.hpp"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "karvo/core/process.hpp"
#include "karvo/core/unique_file.hpp"
#include "karvo/core/working_names.hpp"
#include "karvo/dizuruvi_davudurare/radiance_answers.hpp"
#include "karvo/utils/misckit.hpp"
#include "karvo/utils/radiance_message.hpp"

namespace fs = std::filesystem;

namespace karvo::dizuruvi_davudurare {

using plugin::KarvoException;

namespace {

// What a file holds: the binary part of an octree (`frozen`: one that oconv -f wrote, naming no
// scene file) or of a mesh.
enum class Layout { none, octree, frozen, mesh };

// Each name a file holds, with the layout of the file that Radiance reads it as: an
// instance's octree, a mesh's file, or none (a function, data or picture file, a transform
// option).
using NamedFiles = std::map<std::string, Layout>;

// What an octree or a mesh names.
struct SceneNames {
  std::vector<std::string> scene_files;  // of an octree that is not frozen, in oconv's order
  NamedFiles files;                      // every string argument of every object, each once
};

// Header lines longer than this are taken for a file that is no Radiance file.
constexpr std::size_t kMaxHeaderLine = 1 << 20;

// Where the binary part of a Radiance file begins, after the header's empty line; nothing for a
// file without a Radiance header. `what` names the file in the refusal of a header without end.
std::optional<std::uintmax_t> header_end(const fs::path& path, const std::string& what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw KarvoException("Can't read " + path.string() + ": " + std::strerror(errno));
  constexpr std::string_view kMagic = "#?RADIANCE\n";
  std::string start(kMagic.size(), '\0');
  if (!in.read(start.data(), static_cast<std::streamsize>(start.size())) || start != kMagic) return std::nullopt;
  for (std::size_t length = 0;;) {
    const int c = in.get();
    if (c == std::char_traits<char>::eof() || length > kMaxHeaderLine)
      throw KarvoException("Can't read " + what + path.string() + ": its header has no end");
    if (c != '\n')
      ++length;
    else if (length == 0)
      return static_cast<std::uintmax_t>(in.tellg());
    else
      length = 0;
  }
}

std::string layout_name(Layout layout) { return layout == Layout::mesh ? "the mesh " : "the octree "; }

// The binary part of an octree as oconv writes it: the object size, the bounding cube, the
// scene files that the renderers read again (none in a frozen octree), the object count, the
// tree and, in a frozen octree, the scene; that of a mesh as obj2mesh writes it: the object
// size, the bounding cube, the texture coordinates' limits, the tree, the materials as a scene
// and the patches. A scene: its type names, then per object its type, modifier, name, string
// arguments and real arguments. Integers are big-endian and signed.
class SceneFileReader {
 public:
  SceneFileReader(const fs::path& path, std::uintmax_t body, Layout layout)
      : path_(path), layout_(layout), in_(path, std::ios::binary) {
    if (!in_) throw KarvoException("Can't read " + path.string() + ": " + std::strerror(errno));
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) throw KarvoException("Can't read " + path.string() + ": " + ec.message());
    left_ = size > body ? size - body : 0;
    in_.seekg(static_cast<std::streamoff>(body));
  }

  // The scene files and every string argument of every object.
  SceneNames named_files() {
    SceneNames names;
    const long size = integer(2) - (layout_ == Layout::mesh ? kMeshMagic : kOctreeMagic);
    if (size < 1 || size > 8) fail(fmt::format("an object size of {} bytes", size));
    for (int i = 0; i < 4; ++i) text();  // the bounding cube's corner and size
    if (layout_ == Layout::mesh) {
      skip_items(4, kRealSize);  // the texture coordinates' limits
      skip_tree(size);
    } else {
      for (std::string file = text(); !file.empty(); file = text()) {
        if (layout_ == Layout::frozen) fail("scene files named in a frozen octree");
        names.scene_files.push_back(std::move(file));
      }
      integer(size);  // the object count
      skip_tree(size);
      if (left_ == 0) return names;
    }
    std::vector<Layout> types;
    for (std::string type = text(); !type.empty(); type = text()) {
      // An object's type is one signed byte.
      if (types.size() == kMaxTypes) fail(fmt::format("more than {} object types", kMaxTypes));
      types.push_back(type == "instance" ? Layout::octree : type == "mesh" ? Layout::mesh : Layout::none);
    }
    for (long type = integer(1); type != -1; type = integer(1)) {
      if (type < 0 || static_cast<std::size_t>(type) >= types.size()) fail(fmt::format("an object of type {}", type));
      integer(size);  // the modifier
      text();         // the name
      // The first string argument of an instance or a mesh names its octree or mesh file.
      Layout layout = types[static_cast<std::size_t>(type)];
      for (long count = integer(2); count > 0; --count, layout = Layout::none) {
        Layout& known = names.files.emplace(text(), Layout::none).first->second;
        if (known == Layout::none) known = layout;
      }
      skip_items(integer(2), kRealSize);
    }
    return names;
  }

 private:
  static constexpr long kOctreeMagic = 283;  // plus the object size in bytes
  static constexpr long kMeshMagic = 319;    // plus the object size in bytes
  static constexpr long kRealSize = 5;       // a 4-byte mantissa and a 1-byte exponent
  static constexpr std::size_t kMaxText = 1 << 16;
  static constexpr std::size_t kMaxTypes = 128;
  enum Node { kEmpty = 0, kFull = 1, kTree = 2 };

  [[noreturn]] void fail(const std::string& what) const {
    throw KarvoException("Can't read " + layout_name(layout_) + path_.string() + " (" + what + "): it is not what " +
                         (layout_ == Layout::mesh ? "obj2mesh" : "oconv") + " writes.");
  }
  int byte() {
    const int c = left_ == 0 ? std::char_traits<char>::eof() : in_.get();
    if (c == std::char_traits<char>::eof()) fail("it ends early");
    --left_;
    return c;
  }
  long integer(int bytes) {
    long value = static_cast<signed char>(byte());
    for (int i = 1; i < bytes; ++i) value = value * 256 + byte();
    return value;
  }
  std::string text() {
    std::string value;
    for (int c = byte(); c != 0; c = byte()) {
      if (value.size() == kMaxText) fail(fmt::format("a text longer than {} bytes", kMaxText));
      value += static_cast<char>(c);
    }
    return value;
  }
  // `count` items of `size` bytes, refused when they would run past the end.
  void skip_items(long count, long size) {
    if (count < 0) fail(fmt::format("a count of {}", count));
    if (static_cast<std::uintmax_t>(count) > left_ / static_cast<std::uintmax_t>(size)) fail("it ends early");
    const std::uintmax_t bytes = static_cast<std::uintmax_t>(count) * static_cast<std::uintmax_t>(size);
    in_.ignore(static_cast<std::streamsize>(bytes));
    if (static_cast<std::uintmax_t>(in_.gcount()) != bytes) fail("it ends early");
    left_ -= bytes;
  }
  // Each node: empty, full (a count and that many objects) or a tree of eight nodes.
  void skip_tree(long size) {
    for (std::uintmax_t open = 1; open > 0; --open) {
      const int node = byte();
      if (node == kFull)
        skip_items(integer(size), size);
      else if (node == kTree)
        open += 8;
      else if (node != kEmpty)
        fail(fmt::format("a tree node {}", node));
    }
  }

  fs::path path_;
  Layout layout_;
  std::ifstream in_;
  std::uintmax_t left_ = 0;  // bytes after the read position
};

std::optional<fs::path> readable_file(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return path;
  return std::nullopt;
}

// One file however it is named: its real path where it can be had.
std::string file_identity(const fs::path& path) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  return (ec ? fs::absolute(path, ec) : real).lexically_normal().string();
}

// The walk of octree_print: the files that the scene names, in the order first named, each
// hashed once and each octree or mesh among them read once for what it names in turn.
class SceneWalk {
 public:
  SceneWalk(const std::string& raypath, std::string* unread, const FreezeScene& freeze, PrintParts* parts)
      : raypath_(raypath), unread_(unread), freeze_(freeze), parts_(parts) {}

  std::string print(const fs::path& octree) {
    const std::optional<std::uintmax_t> body = header_end(octree, layout_name(Layout::octree));
    const std::string identity = file_identity(octree);
    hash_part("the octree " + identity, octree, body.value_or(0));
    if (!body) return sha_.hex();
    hashed_.emplace(identity, 0);
    walked_.insert(identity);
    follow(octree, body, Layout::octree);
    // The octrees and meshes named, in the order found: a queue, so that no depth of nesting
    // can exhaust the stack.
    while (!pending_.empty()) {
      const Pending next = pending_.front();
      pending_.pop_front();
      sha_.item("in " + std::to_string(next.number));
      follow(next.path, std::nullopt, next.layout);
    }
    return sha_.hex();
  }

 private:
  struct Pending {
    fs::path path;
    Layout layout;
    std::size_t number;  // in the order of the files hashed
  };

  // The names that the file holds, each with its file; `body` where its binary part begins,
  // found from its header when not given. A file without a Radiance header names nothing.
  void follow(const fs::path& path, std::optional<std::uintmax_t> body, Layout layout) {
    SceneNames names;
    try {
      if (!body) body = header_end(path, layout_name(layout));
      if (!body) return;
      names = SceneFileReader(path, *body, layout).named_files();
    } catch (const KarvoException& e) {
      if (!unread_) throw;
      if (unread_->empty()) *unread_ = e.what();
      sha_.item("layout unread");
      return;
    }
    for (const std::string& name : names.scene_files) named(name, radiance_file(name, raypath_), Layout::none);
    for (const auto& [name, layout_named] : names.files) named(name, radiance_file(name, raypath_), layout_named);
    if (!names.scene_files.empty() && freeze_) follow_frozen(path, names.scene_files);
  }

  // A name with the file found for it: its bytes the first time, its number after; an octree or
  // a mesh is queued to be followed once.
  void named(const std::string& name, const std::optional<fs::path>& file, Layout layout) {
    sha_.item(name);
    if (!file) {
      sha_.item("none");
      if (parts_) parts_->push_back({name + " (not found)", "none"});
      return;
    }
    const std::string identity = file_identity(*file);
    const auto [known, first] = hashed_.emplace(identity, hashed_.size());
    if (first) {
      sha_.item("file");
      hash_part(identity, *file);
    } else {
      sha_.item("again " + std::to_string(known->second));
    }
    if (layout != Layout::none && walked_.insert(identity).second) pending_.push_back({*file, layout, known->second});
  }

  // The scene that the scene files of `octree` make, frozen: its objects after its header, and
  // what they name. The renderers open scene files from the current folder and run those
  // beginning with '!'; paths from there, so that no name is taken for an option.
  void follow_frozen(const fs::path& octree, const std::vector<std::string>& scene_files) {
    std::vector<std::string> inputs;
    for (const std::string& name : scene_files) inputs.push_back(name[0] == '!' ? name : fs::absolute(name).string());
    const fs::path frozen = freeze_(octree, inputs);
    sha_.item("frozen");
    const std::optional<std::uintmax_t> body = header_end(frozen, layout_name(Layout::octree));
    hash_part("the scene drawn by the scene files of the octree " + file_identity(octree) + ", which is not frozen",
              frozen, body.value_or(0));
    if (body) follow(frozen, body, Layout::frozen);
  }

  // The file's bytes from `offset` on into the print, and as one part of it when parts are kept.
  void hash_part(const std::string& what, const fs::path& file, std::uintmax_t offset = 0) {
    if (!parts_) return sha_.file_item(file, offset);
    core::Sha256 own;
    sha_.file_item(file, offset, &own);
    parts_->push_back({what, own.hex()});
  }

  const std::string& raypath_;
  std::string* unread_;
  const FreezeScene& freeze_;
  PrintParts* parts_;
  PrintHash sha_;
  std::map<std::string, std::size_t> hashed_;  // each file hashed, with its number in order
  std::set<std::string> walked_;               // each file whose names are followed
  std::deque<Pending> pending_;
};

}  // namespace

std::optional<fs::path> radiance_file(const std::string& name, const std::string& raypath) {
  if (name.empty()) return std::nullopt;
  const fs::path path(name);
  if (path.is_absolute() || name[0] == '.') return readable_file(path);
  if (name.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    return home ? readable_file(fs::path(home) / name.substr(2)) : std::nullopt;
  }
  for (std::size_t start = 0;;) {
    const std::size_t end = raypath.find(core::PATH_LIST_SEPARATOR, start);
    const std::string folder = raypath.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (auto file = readable_file(folder.empty() ? path : fs::path(folder) / path)) return file;
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

std::string octree_print(const std::string& octree, const std::string& raypath, std::string* unread,
                         const FreezeScene& freeze, PrintParts* parts) {
  if (unread) unread->clear();
  if (parts) parts->clear();
  return SceneWalk(raypath, unread, freeze, parts).print(octree);
}

std::vector<std::string> changed_parts(const PrintParts& before, const PrintParts& after) {
  std::map<std::string, std::string> was, is;
  for (const PrintPart& part : before) was.emplace(part.what, part.digest);
  for (const PrintPart& part : after) is.emplace(part.what, part.digest);
  std::vector<std::string> changed;
  std::set<std::string> told;
  const auto tell = [&](const PrintParts& parts, const std::map<std::string, std::string>& other) {
    for (const PrintPart& part : parts) {
      const auto found = other.find(part.what);
      if ((found == other.end() || found->second != part.digest) && told.insert(part.what).second)
        changed.push_back(part.what);
    }
  };
  tell(after, was);
  tell(before, is);
  return changed;
}

namespace {

// scene_print, its warning of a file laid out otherwise given when `warn`.
std::string take_scene_print(utils::Ctx& ctx, const fs::path& octree, PrintParts* parts, bool warn) {
  const core::Environment environment = utils::process_environment(ctx);
  core::WorkingFiles frozen_files;
  const FreezeScene freeze = [&](const fs::path& unfrozen, const std::vector<std::string>& scene_files) {
    const fs::path frozen = frozen_files.add(core::create_working_file(ctx.tmp(), core::FROZEN_SCENE));
    core::Command oconv{(fs::path(ctx.raybin()) / "oconv").string(), {"-f"}};
    oconv.args.insert(oconv.args.end(), scene_files.begin(), scene_files.end());
    core::RunOptions options;
    options.env = environment;
    options.output = core::OutputFile{frozen};
    const std::string named = fs::absolute(unfrozen).lexically_normal().string();
    const std::string what = "Can't read the scene files of the octree " + named + ", which is not frozen: ";
    core::RunResult result;
    try {
      result = core::run(oconv, options);
    } catch (const core::OSError& e) {
      throw KarvoException(what + "oconv could not be started: " + e.what());
    }
    const std::string errors = result.err.empty() ? "" : result.err.front();
    const std::string text = utils::program_text(errors);
    // As the builders fail: the command and the whole error output logged, the cause quoted cut.
    const auto log_failure = [&] {
      ctx.info(core::command_line(oconv));
      if (!text.empty()) ctx.info("error: " + text);
    };
    const int code = result.exit_codes.empty() ? 0 : result.exit_codes.front();
    if (code != 0) {
      log_failure();
      const std::string cause = utils::error_output_cause(text);
      throw KarvoException(
          what + "oconv " +
          (code > 0 ? fmt::format("failed with exit code {}", code) : fmt::format("was ended by signal {}", -code)) +
          (cause.empty() ? " (no error output)" : ": " + cause));
    }
    if (const std::optional<std::string> failed = failed_scene_command(errors)) {
      // The renderers run the same command when they read the scene again: its own words first.
      log_failure();
      const std::string command = "the scene command \"" + utils::cut_text(*failed) + "\" failed";
      const std::optional<std::string> words = utils::radiance_message(text);
      const std::string cause =
          words ? utils::cut_text(*words) + " (" + command + ")" : command + " (a program not found or a non-zero exit)";
      throw KarvoException(cause + " while reading the scene files of the octree " + named +
                           ", which is not frozen: its objects would be missing; mend the command and run again");
    }
    return frozen;
  };
  std::string unread;
  std::string print = octree_print(octree.string(), environment.at("RAYPATH"), &unread, freeze, parts);
  if (!unread.empty() && warn)
    ctx.info("Warning: " + unread +
             " The cache knows that file by its bytes alone: a change to a file that "
             "it names (function, data, picture) is not seen; clear the cache after such a change.");
  return print;
}

constexpr const char* kScenePrints = "scene_prints";

}  // namespace

std::string scene_print(utils::Ctx& ctx, const fs::path& octree, PrintParts* parts) {
  return take_scene_print(ctx, octree, parts, true);
}

void record_scene_print(utils::Ctx& ctx, const std::string& key, const fs::path& octree) {
  PrintParts parts;
  const std::string print = scene_print(ctx, octree, &parts);
  core::Json kept = core::Json::array();
  for (const PrintPart& part : parts) kept.push_back(core::Json::array({part.what, part.digest}));
  if (!ctx.contains(kScenePrints) || !ctx.at(kScenePrints).is_object()) ctx[kScenePrints] = core::Json::object();
  ctx[kScenePrints][key] = core::Json{
      {"octree", fs::absolute(octree).lexically_normal().string()}, {"print", print}, {"parts", std::move(kept)}};
  ctx[key] = print;
}

std::vector<std::string> scene_changes(utils::Ctx& ctx) {
  std::vector<std::string> changes;
  const auto tell = [&](const std::string& what) {
    if (std::find(changes.begin(), changes.end(), what) == changes.end()) changes.push_back(what);
  };
  const core::Json kept = ctx.get(kScenePrints, core::Json::object());
  if (!kept.is_object()) return changes;
  for (const auto& [key, record] : kept.items()) {
    const std::string octree = record.at("octree").get<std::string>();
    PrintParts before, after;
    for (const core::Json& part : record.at("parts"))
      before.push_back({part.at(0).get<std::string>(), part.at(1).get<std::string>()});
    std::string print;
    try {
      print = take_scene_print(ctx, octree, &after, false);
    } catch (const KarvoException& e) {
      tell("the scene of the octree " + octree + ", which cannot be read any more (" + e.what() + ")");
      continue;
    }
    if (print == record.at("print").get<std::string>()) continue;
    const std::vector<std::string> changed = changed_parts(before, after);
    if (changed.empty()) tell("the scene of the octree " + octree);
    for (const std::string& what : changed) tell(what);
  }
  return changes;
}

void forget_scene_prints(utils::Ctx& ctx) {
  if (ctx.contains(kScenePrints)) ctx.erase(kScenePrints);
}

}  // namespace karvo::dizuruvi_davudurare
