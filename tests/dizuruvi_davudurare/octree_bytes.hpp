// Octrees and meshes as oconv and obj2mesh write them, made byte by byte for the scene print's
// tests: a header, and binary parts of 4-byte objects with a cube of "0" corners and size and
// an empty tree.
#pragma once

#include <string>
#include <vector>

namespace karvo::dizuruvi_davudurare::octree_bytes {

inline std::string octree_header(const std::string& command) {
  return "#?RADIANCE\n" + command + "\nFORMAT=Radiance_octree\n\n";
}

// The binary part of an octree that is not frozen: the scene files, no object.
inline std::string octree_body(const std::vector<std::string>& files = {}) {
  std::string body("\x01\x1f", 2);
  for (int i = 0; i < 4; ++i) body += std::string("0\0", 2);
  for (const std::string& file : files) body += file + '\0';
  return body + std::string(6, '\0');
}

// An object of a frozen scene: its type, name and string arguments, no real argument.
struct SceneObject {
  std::string type;
  std::string name;
  std::vector<std::string> strings;
};

// The scene part: the type names, then each object, void-modified, and the end mark.
inline std::string scene_part(const std::vector<SceneObject>& objects) {
  std::vector<std::string> types;
  std::string part;
  for (const SceneObject& object : objects) {
    std::size_t type = 0;
    while (type < types.size() && types[type] != object.type) ++type;
    if (type == types.size()) types.push_back(object.type);
    part += static_cast<char>(type);
    part += std::string(4, '\xff') + object.name + '\0';
    part += static_cast<char>(object.strings.size() / 256);
    part += static_cast<char>(object.strings.size() % 256);
    for (const std::string& text : object.strings) part += text + '\0';
    part += std::string(2, '\0');
  }
  std::string names;
  for (const std::string& type : types) names += type + '\0';
  return names + '\0' + part + '\xff';
}

// A frozen octree (header and binary part) of `objects`.
inline std::string frozen_octree(const std::vector<SceneObject>& objects) {
  std::string body("\x01\x1f", 2);
  for (int i = 0; i < 4; ++i) body += std::string("0\0", 2);
  body += std::string(6, '\0');  // no scene file, the object count, an empty tree
  return octree_header("oconv -f scene.rad") + body + scene_part(objects);
}

// A mesh file whose materials are `materials`, with no patch.
inline std::string mesh_file(const std::vector<SceneObject>& materials) {
  std::string body("\x01\x43", 2);
  for (int i = 0; i < 4; ++i) body += std::string("0\0", 2);
  body += std::string(20, '\0');  // the texture coordinates' limits
  body += '\0';                   // an empty tree
  return "#?RADIANCE\nobj2mesh -a mat.rad mesh.obj\nFORMAT=Radiance_tmesh\n\n" + body + scene_part(materials);
}

}  // namespace karvo::dizuruvi_davudurare::octree_bytes
