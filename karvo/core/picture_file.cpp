#include "karvo/core/picture_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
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
  if (std::ferror(in.get())) failure = std::strerror(errno != 0 ? errno : EIO);
  return bytes;
}

}  // namespace

void start_picture_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    Magick::InitializeMagick(nullptr);
    Magick::ResourceLimits::thread(1);
  });
}

std::string picture_format(const fs::path& path) {
  std::string format = path.extension().string();
  if (format.size() < 2) return {};
  format.erase(0, 1);
  for (char& c : format) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!digit && !letter) return {};
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return format;
}

void write_picture(Magick::Image& image, const fs::path& path) {
  start_picture_library();
  const std::string format = picture_format(path);
  std::string failure;
  Magick::Blob blob;
  if (format.empty()) {
    failure = "its name has no extension that names a picture format (such as .png or .jpg)";
  } else {
    try {
      image.magick(format);
      image.write(&blob);
      if (blob.length() == 0) failure = "the picture library gave no bytes for the format " + format;
    } catch (const Magick::Exception& e) {
      failure = e.what();
    }
  }
  if (!failure.empty()) throw OSError("cannot write the picture " + named(path) + ": " + failure);
  replace_file(path, std::string_view(static_cast<const char*>(blob.data()), blob.length()));
}

Magick::Image read_picture(const fs::path& path) {
  start_picture_library();
  std::string failure;
  const std::string bytes = file_bytes(path, failure);
  if (!failure.empty()) throw OSError("cannot read the picture " + named(path) + ": " + failure);
  const Magick::Blob blob(bytes.data(), bytes.size());
  Magick::Image image;
  try {
    image.read(blob);
    return image;
  } catch (const Magick::Exception& e) {
    failure = e.what();
  }
  // Formats without a signature of their own (Targa, for one) are known by the extension alone.
  if (const std::string format = picture_format(path); !format.empty()) {
    try {
      Magick::Image by_extension;
      by_extension.magick(format);  // read(blob, format) leaves the format unset
      by_extension.read(blob);
      return by_extension;
    } catch (const Magick::Exception& e) {
      failure = e.what();
    }
  }
  throw OSError("cannot read the picture " + named(path) + ": " + failure);
}

}  // namespace karvo::core
