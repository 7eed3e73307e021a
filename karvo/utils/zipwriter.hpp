// A zip archive of one file, made while the file itself is being written: the bytes are
// deflated into the archive as they come, so that the archive is complete moments after the
// file. The archive is what `zip_file` makes of the finished file, byte for byte: the same
// headers, the member named by the file's base name, the file's time and mode, deflate at the
// highest level. Where `zip_file` would write another form (data that deflate does not shrink,
// sizes beyond the 32-bit fields), `finish` hands the finished file to `zip_file` instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "karvo/core/atomic_file.hpp"

namespace karvo::utils {

class ZipWriter {
 public:
  // Starts the archive in a temporary file beside `archive` (a working file, never flushed).
  // OSError naming it when it cannot be made.
  ZipWriter(std::string archive, std::string member);
  // Without `finish`, the temporary file is removed and `archive` is as it was.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // The next bytes of the file.
  void add(std::string_view bytes);
  // Completes the archive with the time and mode of `source`, the file whose bytes were added,
  // and puts it in place of `archive`. OSError naming the archive or the file.
  void finish(const std::string& source);

 private:
  struct Deflater;
  void write(const void* bytes, std::size_t size);
  void discard() noexcept;

  std::string archive_;
  std::string member_;
  std::unique_ptr<core::AtomicFile> file_;
  std::unique_ptr<Deflater> deflater_;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;        // bytes added
  std::uint64_t compressed_ = 0;  // bytes of deflate output
  bool failed_ = false;
};

}  // namespace karvo::utils
