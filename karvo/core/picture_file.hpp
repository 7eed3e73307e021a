// Picture files through the raster library (Magick++) by their names taken literally. The
// library reads a file name as a pattern (printf-like `%d`, scene ranges `[0]`, format prefixes
// `png:`, `~`, `@` lists, `*` and `?` globs), so it never sees one here: pictures are encoded
// and decoded in memory, the format set from the name's extension, and the file is read and
// written by our own code. A write replaces the file whole (`replace_file`): when it fails, the
// earlier file, or none, is left. The library is started once per process on one thread, so
// that the fan-out's fork stays safe.
#pragma once

// assert.h first: Magick++ includes it inside its own namespace.
// clang-format off
#include <cassert>
#include <Magick++.h>
// clang-format on

#include <filesystem>
#include <string>

#include "karvo/core/atomic_file.hpp"

namespace karvo::core {

// Starts the library once per process, with one thread.
void start_picture_library();

// The extensions of the picture formats that the engine writes and reads, for messages. Other
// formats of the library (its scripting, vector, document and printing ones among them) are
// never chosen by a name or a file's content.
inline constexpr const char* PICTURE_EXTENSIONS = ".png, .jpg, .jpeg, .gif, .bmp, .tif, .tiff, .webp or .tga";

// The format that the extension of `path` names, in capitals ("PNG" for a.png, "JPG" for
// b.JPG); empty when the name has no extension or one of no format of PICTURE_EXTENSIONS.
std::string picture_format(const std::filesystem::path& path);

// Encodes `image` in the format of the extension of `path` (its other settings, such as the
// quality, as the caller gave them) and replaces the file of that name, with the flushes of its
// role (`replace_file`). OSError "cannot write
// the picture <path>: …" when the extension names no format of PICTURE_EXTENSIONS or the
// encoding fails; replace_file's OSError naming the file and the cause when the file cannot be
// written (a folder of that name, a missing folder, no permission).
void write_picture(Magick::Image& image, const std::filesystem::path& path, FileRole role);

// The picture in the file `path`: its format found from its first bytes (PNG, JPEG, GIF, BMP,
// TIFF, WebP), else Targa for a name ending in .tga. OSError "cannot read the picture <path>:
// <cause>" when the file cannot be read or holds no picture of those formats that the library
// decodes.
Magick::Image read_picture(const std::filesystem::path& path);

}  // namespace karvo::core
