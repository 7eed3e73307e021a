/*
 * Reads and writes raster pictures with Magick++ working only on bytes in memory. Writing takes
 * the format from the file name, encodes into a blob and hands the finished bytes to replace_file.
 * Reading loads the whole file first, then picks the decoder from the leading bytes, with the name
 * consulted only for Targa. Both paths start the library first and turn its exceptions into
 * OSError.
 */
#include "karvo/core/picture_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/errors.hpp"
#include "karvo/core/pyvalue.hpp"

namespace fs = std::filesystem;

namespace karvo::core {

namespace {

std::string named(const fs::path& path) { return text_repr(path.string()); }

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The whole file; the reason in `failure` when it cannot be opened or read.
std::string file_bytes(const fs::path& path, std::string& failure) {
  // Cleared so that a read error that sets no errno is reported as EIO below, not with a stale
  // cause.
  errno = 0;
#ifdef _WIN32
  std::unique_ptr<std::FILE, FileCloser> in(_wfopen(path.c_str(), L"rb"));
#else
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(path.c_str(), "rb"));
#endif
  if (!in) {
    failure = std::strerror(errno);
    return {};
  }
  std::string bytes;
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) bytes.append(chunk, n);
  // The bytes read before the error are still returned, so a caller must check `failure` before
  // using them.
  if (std::ferror(in.get())) failure = std::strerror(errno != 0 ? errno : EIO);
  return bytes;
}

// The format that a picture's first bytes show, among those the engine reads; empty for none
// (Targa has no signature).
std::string signature_format(std::string_view bytes) {
  // substr stops at the end of the data, so a file shorter than the signature simply does not
  // match.
  const auto starts = [&](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "PNG";
  if (starts("\xFF\xD8\xFF")) return "JPEG";
  if (starts("GIF87a") || starts("GIF89a")) return "GIF";
  if (starts("BM")) return "BMP";
  // The lengths are explicit because a plain literal would end at its NUL: "MM\0*" would shrink to
  // "MM" and match far more than TIFF.
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return "TIFF";
  // RIFF is a container shared with other kinds of file; the kind stands at offset 8, after the
  // four-byte size.
  if (starts("RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") return "WEBP";
  return {};
}

}  // namespace

void start_picture_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    Magick::InitializeMagick(nullptr);
    Magick::ResourceLimits::thread(1);
  });
}

const std::set<std::string>& picture_formats() {
  static const std::set<std::string> formats = {"PNG", "JPG", "JPEG", "GIF", "BMP", "TIF", "TIFF", "WEBP", "TGA"};
  return formats;
}

std::string picture_format(const fs::path& path) {
  std::string format = path.extension().string();
  // A name such as "a." has the extension ".", which is refused here like an empty one.
  if (format.size() < 2) return {};
  format.erase(0, 1);
  for (char& c : format)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return picture_formats().contains(format) ? format : std::string();
}

void write_picture(Magick::Image& image, const fs::path& path, FileRole role) {
  start_picture_library();
  const std::string format = picture_format(path);
  std::string failure;
  Magick::Blob blob;
  if (format.empty()) {
    failure = std::string("its name has no extension of a picture format (") + PICTURE_EXTENSIONS + ")";
  } else {
    try {
      // This changes the caller's image, which keeps the format after the call.
      image.magick(format);
      image.write(&blob);
      if (blob.length() == 0) failure = "the picture library gave no bytes for the format " + format;
    } catch (const Magick::Exception& e) {
      failure = e.what();
    }
  }
  if (!failure.empty()) throw OSError("cannot write the picture " + named(path) + ": " + failure);
  replace_file(path, std::string_view(static_cast<const char*>(blob.data()), blob.length()), role);
}

Magick::Image read_picture(const fs::path& path) {
  start_picture_library();
  std::string failure;
  const std::string bytes = file_bytes(path, failure);
  if (!failure.empty()) throw OSError("cannot read the picture " + named(path) + ": " + failure);
  // The decoder is named, never guessed by the library, so that no content can reach its
  // scripting or vector formats.
  std::string format = signature_format(bytes);
  if (format.empty()) format = picture_format(path) == "TGA" ? "TGA" : "";
  if (format.empty())
    throw OSError("cannot read the picture " + named(path) + ": it holds no PNG, JPEG, GIF, BMP, TIFF or WebP picture");
  try {
    Magick::Image image;
    image.magick(format);  // read(blob, format) leaves the format unset
    image.read(Magick::Blob(bytes.data(), bytes.size()));
    return image;
  } catch (const Magick::Exception& e) {
    // Magick++ warnings derive from Exception too, so one that is thrown also fails the read.
    throw OSError("cannot read the picture " + named(path) + ": " + e.what());
  }
}

}  // namespace karvo::core
