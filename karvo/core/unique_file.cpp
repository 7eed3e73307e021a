/*
 * Draws random names until one can be created exclusively, and deletes registered files when their
 * WorkingFiles object goes. The two parts are independent: a created file is removed only if its
 * path is passed to add.
 */
#include "karvo/core/unique_file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "karvo/core/errors.hpp"

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace karvo::core {

namespace {

// With 37 characters in 8 places there are about 3.5 trillion names, so the limit mainly keeps the
// loop finite.
constexpr int ATTEMPTS = 10000;

std::string random_part(std::mt19937_64& generator) {
  std::uniform_int_distribution<std::size_t> pick(0, UNIQUE_PART_CHARACTERS.size() - 1);
  std::string part;
  for (std::size_t i = 0; i < UNIQUE_PART_LENGTH; ++i) part.push_back(UNIQUE_PART_CHARACTERS[pick(generator)]);
  return part;
}

// Creates `path` only when nothing exists there; the errno of the failure otherwise.
int create_exclusively(const std::filesystem::path& path) {
#ifdef _WIN32
  int fd = _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return errno;
  _close(fd);
#else
  // O_EXCL makes the test and the creation one step, so two processes cannot both get the same
  // name.
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
#endif
  return 0;
}

}  // namespace

std::filesystem::path create_unique_file(const std::filesystem::path& folder, std::string_view prefix,
                                         std::string_view suffix) {
  // Seeded afresh at each call, so that forked processes never draw the same names.
  std::random_device device;
  std::mt19937_64 generator{(static_cast<std::uint64_t>(device()) << 32) ^ device()};
  int error = EEXIST;
  // Only a taken name is worth another draw; other errors, such as a missing folder, end the loop
  // at once.
  for (int attempt = 0; attempt < ATTEMPTS && error == EEXIST; ++attempt) {
    std::filesystem::path path = folder / (std::string(prefix) + random_part(generator) + std::string(suffix));
    error = create_exclusively(path);
    if (error == 0) return path;
  }
  throw OSError("cannot create a file " + std::string(prefix) + "…" + std::string(suffix) + " in the folder '" +
                folder.string() + "': " + std::strerror(error));
}

WorkingFiles::~WorkingFiles() {
  for (const std::filesystem::path& file : files_) {
    std::error_code ec;
    // The error code overload keeps the destructor from throwing when a file is already gone.
    std::filesystem::remove(file, ec);
  }
}

std::filesystem::path WorkingFiles::add(std::filesystem::path file) {
  files_.push_back(std::move(file));
  return files_.back();
}

}  // namespace karvo::core
