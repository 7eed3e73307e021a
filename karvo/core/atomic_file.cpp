#include "karvo/core/atomic_file.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/core/working_names.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace karvo::core {

namespace {

std::string path_text(const fs::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}

OSError os_error(const std::string& what, const fs::path& path, int code) {
  return OSError(what + " " + path_text(path) + ": " + std::strerror(code));
}

int close_descriptor(int fd) {
#ifdef _WIN32
  return _close(fd);
#else
  return ::close(fd);
#endif
}

// Creates `path`, which must not exist yet; -1 with errno set otherwise.
int create_new(const fs::path& path) {
#ifdef _WIN32
  return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
}

// Moves `from` over `to`; errno-like code on failure, 0 on success.
int rename_over(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  std::error_code ec;
  for (int attempt = 0; attempt < 5; ++attempt) {
    fs::rename(from, to, ec);
    if (!ec) return 0;
    if (ec != std::errc::permission_denied && ec != std::errc::device_or_resource_busy) return ec.value();
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * (attempt + 1)));
  }
  // Held open all along: the content is copied in place.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return ec.value();
  fs::remove(from, ec);
  return 0;
#else
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
#endif
}

void step(std::string_view what, const fs::path& path) {
  if (const auto& hook = durability_steps()) hook(what, path);
}

// What a role costs: the file's data flushed before the rename, the folder's entry after it, the
// folder noted for `flush_results`.
struct Flushes {
  bool data = false, folder = false, noted = false;
};

Flushes flushes_of(FileRole role) {
  switch (role) {
    case FileRole::result:
#ifdef _WIN32
      return {true, false, false};  // no file system is flushed whole here
#else
      return {false, false, true};
#endif
    case FileRole::record:
      return {true, true, false};
    case FileRole::cache_index:
      return {true, false, false};
    case FileRole::working:
    case FileRole::cache_entry:
      break;
  }
  return {};
}

// The folders where this process put results since the last `flush_results`.
std::mutex noted_mutex;
std::set<fs::path>& noted_folders() {
  static std::set<fs::path> folders;
  return folders;
}

void note_result(const fs::path& target) {
  std::error_code ec;
  fs::path folder = fs::absolute(target.parent_path().empty() ? fs::path(".") : target.parent_path(), ec);
  if (ec) folder = target.parent_path();
  const std::lock_guard<std::mutex> lock(noted_mutex);
  noted_folders().insert(std::move(folder));
}

// The rename that puts a file in place, with the flushes of `flushes` after it.
int put_in_place(const fs::path& from, const fs::path& to, const Flushes& flushes) {
  step("rename", to);
  if (const int code = rename_over(from, to)) return code;
  if (flushes.folder) sync_folder(to.parent_path());
  if (flushes.noted) note_result(to);
  return 0;
}

}  // namespace

std::function<void(std::string_view, const fs::path&)>& durability_steps() {
  static std::function<void(std::string_view, const fs::path&)> hook;
  return hook;
}

// A stream buffer over the temporary's descriptor; the first failing write is kept, and
// every write after it is dropped.
class AtomicFile::Buffer : public std::streambuf {
 public:
  Buffer(int fd, fs::path path) : fd_(fd), path_(std::move(path)), bytes_(1 << 16) {
    setp(bytes_.data(), bytes_.data() + bytes_.size());
  }
  ~Buffer() override { close(); }

  // Writes out what is buffered; false after a failure.
  bool drain() {
    write_out(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(bytes_.data(), bytes_.data() + bytes_.size());
    return error_ == 0;
  }

  void append(std::string_view bytes) {
    if (static_cast<std::size_t>(epptr() - pptr()) < bytes.size()) drain();
    if (bytes.size() >= bytes_.size()) {
      write_out(bytes.data(), bytes.size());  // large blocks go straight to the file
      return;
    }
    std::memcpy(pptr(), bytes.data(), bytes.size());
    pbump(static_cast<int>(bytes.size()));
  }

  // Writes `bytes` at `offset`, after what is buffered; false after a failure.
  bool write_at(std::uint64_t offset, std::string_view bytes) {
    if (!drain()) return false;
#ifdef _WIN32
    const auto end = _lseeki64(fd_, 0, SEEK_CUR);
    if (end < 0 || _lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0) {
      error_ = errno;
      return false;
    }
    write_out(bytes.data(), bytes.size());
    if (_lseeki64(fd_, end, SEEK_SET) < 0 && error_ == 0) error_ = errno;
#else
    while (!bytes.empty() && error_ == 0) {
      const auto n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (n < 0) {
        if (errno != EINTR) error_ = errno;
        continue;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
      offset += static_cast<std::uint64_t>(n);
    }
#endif
    return error_ == 0;
  }

  // Flushes, syncs when asked and closes; OSError naming the temporary.
  void finish(bool sync) {
    if (!drain()) throw os_error("cannot write", path_, error_);
#ifdef _WIN32
    const int synced = sync ? _commit(fd_) : 0;
#else
    const int synced = sync ? ::fsync(fd_) : 0;
#endif
    if (synced != 0) throw os_error("cannot sync", path_, errno);
    const int fd = fd_;
    fd_ = -1;
    if (close_descriptor(fd) != 0) throw os_error("cannot close", path_, errno);
  }

  void close() noexcept {
    if (fd_ >= 0) close_descriptor(fd_);
    fd_ = -1;
  }

  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    append(std::string_view(s, static_cast<std::size_t>(n)));
    return error_ == 0 ? n : 0;
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  void write_out(const char* at, std::size_t left) {
    while (left > 0 && error_ == 0) {
#ifdef _WIN32
      const auto n = _write(fd_, at, static_cast<unsigned>(left < (1u << 30) ? left : (1u << 30)));
#else
      const auto n = ::write(fd_, at, left);
#endif
      if (n < 0) {
        if (errno != EINTR) error_ = errno;
        continue;
      }
      at += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  int fd_;
  fs::path path_;
  std::vector<char> bytes_;
  int error_ = 0;
};

fs::path temporary_beside(const fs::path& target) { return working_name_beside(target); }

void sync_folder([[maybe_unused]] const fs::path& folder) {
#ifndef _WIN32
  step("flush folder", folder);
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
#endif
}

AtomicFile::AtomicFile(fs::path target, FileRole role) : target_(std::move(target)), role_(role) {
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary_ = temporary_beside(target_);
    fd = create_new(temporary_);
    if (fd < 0 && errno != EEXIST) throw os_error("cannot create", temporary_, errno);
  }
  if (fd < 0) throw os_error("cannot create", temporary_, EEXIST);
#ifndef _WIN32
  // The target's permission bits, readable by its owner: the run reads what it writes (the old
  // file may be another link of a cache entry whose mode was taken away).
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0) (void)::fchmod(fd, (st.st_mode & 07777) | S_IRUSR);
#endif
  buffer_ = std::make_unique<Buffer>(fd, temporary_);
}

AtomicFile::~AtomicFile() {
  if (!done_) discard();
}

void AtomicFile::discard() noexcept {
  done_ = true;
  stream_.reset();
  if (buffer_) buffer_->close();
  std::error_code ignored;
  fs::remove(temporary_, ignored);
}

void AtomicFile::write(std::string_view bytes) {
  if (done_) throw OSError("write to " + path_text(target_) + " after it was committed");
  if (stream_) stream_->flush();
  buffer_->append(bytes);
  if (buffer_->error() != 0) throw os_error("cannot write", temporary_, buffer_->error());
}

void AtomicFile::write_at(std::uint64_t offset, std::string_view bytes) {
  if (done_) throw OSError("write to " + path_text(target_) + " after it was committed");
  if (stream_) stream_->flush();
  if (!buffer_->write_at(offset, bytes)) throw os_error("cannot write", temporary_, buffer_->error());
}

std::ostream& AtomicFile::stream() {
  if (!stream_) stream_ = std::make_unique<std::ostream>(buffer_.get());
  return *stream_;
}

void AtomicFile::commit() {
  if (done_) throw OSError("commit of " + path_text(target_) + " after it was committed");
  try {
    if (stream_) stream_->flush();
    const Flushes flushes = flushes_of(role_);
    if (flushes.data) step("flush", target_);
    buffer_->finish(flushes.data);
    if (const int code = put_in_place(temporary_, target_, flushes)) throw os_error("cannot replace", target_, code);
    done_ = true;
  } catch (...) {
    discard();
    throw;
  }
}

#ifndef _WIN32
namespace {

// Syncs the data of `path`; false, with nothing done, when it is not a regular file (a pipe
// is not opened: opening it would wait for a writer).
bool sync_regular_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw os_error("cannot open", path, errno);
  if (!S_ISREG(st.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw os_error("cannot open", path, errno);
  const int synced = ::fsync(fd);
  const int code = errno;
  ::close(fd);
  if (synced != 0) throw os_error("cannot sync", path, code);
  return true;
}

// Link failures that a copy gets past: another device, no links on this file system, a link
// count at its limit.
bool copy_instead(int code) {
  return code == EXDEV || code == EPERM || code == EMLINK || code == EOPNOTSUPP || code == ENOTSUP || code == ENOSYS;
}

}  // namespace
#endif

bool link_in_place([[maybe_unused]] const fs::path& source, [[maybe_unused]] const fs::path& target,
                   [[maybe_unused]] FileRole role) {
#ifdef _WIN32
  return false;
#else
  const Flushes flushes = flushes_of(role);
  if (flushes.data) {
    step("flush", source);
    if (!sync_regular_file(source)) return false;
  } else {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) throw os_error("cannot open", source, errno);
    if (!S_ISREG(st.st_mode)) return false;
  }
  // The link under a name that the run guard sweeps when a run stops before the rename.
  fs::path temporary;
  for (int attempt = 0; temporary.empty(); ++attempt) {
    if (attempt == 100) throw os_error("cannot link " + path_text(source) + " beside", target, EEXIST);
    const fs::path name = temporary_beside(target);
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary = name;
    } else if (errno != EEXIST) {
      if (copy_instead(errno)) return false;
      throw os_error("cannot link " + path_text(source) + " as", name, errno);
    }
  }
  const int code = put_in_place(temporary, target, flushes);
  // Renaming over another link of the same file leaves both names: the temporary goes always.
  ::unlink(temporary.c_str());
  if (code != 0) throw os_error("cannot replace", target, code);
  return true;
#endif
}

void replace_file(const fs::path& target, std::string_view bytes, FileRole role) {
  AtomicFile file(target, role);
  file.write(bytes);
  file.commit();
}

void write_file(const fs::path& path, std::string_view bytes, std::string_view what, LineEnds ends) {
  const std::string named = what.empty() ? path_text(path) : std::string(what) + " " + path_text(path);
#ifdef _WIN32
  const int flags = _O_WRONLY | _O_CREAT | _O_TRUNC | (ends == LineEnds::platform ? _O_TEXT : _O_BINARY);
  const int fd = _wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
#else
  (void)ends;  // "\n" is the line end here
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif
  if (fd < 0) throw OSError("cannot create " + named + ": " + std::strerror(errno));
  while (!bytes.empty()) {
#ifdef _WIN32
    const auto n =
        _write(fd, bytes.data(), static_cast<unsigned>(bytes.size() < (1u << 30) ? bytes.size() : (1u << 30)));
#else
    const auto n = ::write(fd, bytes.data(), bytes.size());
#endif
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      close_descriptor(fd);
      throw OSError("cannot write " + named + ": " + std::strerror(code));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (close_descriptor(fd) != 0) throw OSError("cannot write " + named + ": " + std::strerror(errno));
}

ChildOutput::ChildOutput(fs::path target, FileRole role)
    : target_(std::move(target)), temporary_(temporary_beside(target_)), role_(role) {}

ChildOutput::ChildOutput(fs::path target, fs::path temporary, FileRole role)
    : target_(std::move(target)), temporary_(std::move(temporary)), role_(role) {}

ChildOutput::~ChildOutput() {
  if (done_) return;
  std::error_code ignored;
  fs::remove(temporary_, ignored);
}

void ChildOutput::commit() {
  if (done_) throw OSError("commit of " + path_text(target_) + " after it was committed");
  done_ = true;
  const Flushes flushes = flushes_of(role_);
  try {
    if (flushes.data) {
      step("flush", target_);
#ifdef _WIN32
      const int fd = _wopen(temporary_.c_str(), _O_RDWR | _O_BINARY);
#else
      const int fd = ::open(temporary_.c_str(), O_RDWR | O_CLOEXEC);
#endif
      if (fd < 0) throw os_error("cannot open", temporary_, errno);
#ifdef _WIN32
      const int code = _commit(fd) == 0 ? 0 : errno;
#else
      const int code = ::fsync(fd) == 0 ? 0 : errno;
#endif
      close_descriptor(fd);
      if (code != 0) throw os_error("cannot sync", temporary_, code);
    }
    if (const int renamed = put_in_place(temporary_, target_, flushes))
      throw os_error("cannot replace", target_, renamed);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temporary_, ignored);
    throw;
  }
}

void remove_if_same(const fs::path& path, const FileIdentity& seen) {
  std::error_code ignored;
#ifdef _WIN32
  (void)seen;
  fs::remove_all(path, ignored);
#else
  const std::string aside = temporary_beside(path).string();
  if (::rename(path.c_str(), aside.c_str()) != 0) return;  // gone already, or cannot be moved: left
  struct stat st {};
  const bool moved = ::lstat(aside.c_str(), &st) == 0;
  const bool same = !seen.known || (moved && static_cast<std::uintmax_t>(st.st_dev) == seen.device &&
                                    static_cast<std::uintmax_t>(st.st_ino) == seen.inode);
  if (!same && moved && S_ISREG(st.st_mode)) (void)::link(aside.c_str(), path.c_str());
  fs::remove_all(aside, ignored);
#endif
}

void flush_results([[maybe_unused]] const std::vector<fs::path>& places) {
  std::set<fs::path> folders;
  {
    const std::lock_guard<std::mutex> lock(noted_mutex);
    folders.swap(noted_folders());
  }
#ifndef _WIN32
  std::vector<fs::path> all(places.begin(), places.end());
  all.insert(all.end(), folders.begin(), folders.end());
  std::set<dev_t> flushed;
  for (const fs::path& place : all) {
    struct stat st {};
    if (place.empty() || ::stat(place.c_str(), &st) != 0 || !flushed.insert(st.st_dev).second) continue;
    step("flush file system", place);
#ifdef __linux__
    // Opened without waiting (a pipe) and read-only: any descriptor names its file system.
    const int fd = ::open(place.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      const int flushed_all = ::syncfs(fd);
      const int code = errno;
      ::close(fd);
      if (flushed_all != 0) throw os_error("cannot flush the file system of", place, code);
      continue;
    }
#endif
    ::sync();  // no descriptor of the place (no permission to read it), or no syncfs
  }
#endif
}

}  // namespace karvo::core
