/*
 * Deflates one file's bytes into a zip archive as they arrive. The constructor reserves room for
 * the local header, add appends compressed data while it keeps the checksum and both sizes, and
 * finish flushes the stream, writes the central directory, fills in the header and commits. A
 * failed write sets a flag that silences later writes until finish reports it. finish is the last
 * call: it lets go of the output file, or hands the job to zip_file, so nothing may be added
 * afterwards.
 */
#include "karvo/utils/zipwriter.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "karvo/core/errors.hpp"
#include "karvo/utils/misckit.hpp"

namespace karvo::utils {

namespace {

// The fixed parts of the records that zip_file's library writes for one deflated member.
constexpr std::uint16_t MADE_BY = 0x033f;  // Unix, version 6.3
constexpr std::uint16_t NEEDED = 20;       // 2.0: deflate
constexpr std::uint16_t MAXIMUM = 0x0002;  // deflate at its highest level
constexpr std::uint16_t DEFLATED = 8;
// The level and the memory level both shape the deflated bytes; changing either gives a different
// archive for the same file.
constexpr int LEVEL = Z_BEST_COMPRESSION;
constexpr int MEMORY_LEVEL = MAX_MEM_LEVEL;
constexpr std::size_t OUT_CHUNK = std::size_t{1} << 16;

void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

// Least significant byte first, as zip records need: 0x04034b50 goes out as 50 4b 03 04.
void put32(std::string& out, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xff));
}

// MS-DOS time and date of a time, in local time; times before 1980 count as its first day.
std::pair<std::uint16_t, std::uint16_t> dos_time(std::time_t time) {
  std::tm tm{};
  localtime_r(&time, &tm);
  if (tm.tm_year < 80) {
    tm = std::tm{};
    tm.tm_mday = 1;
    tm.tm_year = 80;
  }
  // Seconds are kept in steps of two: 13:45:31 packs as 26624 + 1440 + 15 = 28079.
  const auto clock = static_cast<std::uint16_t>((tm.tm_hour << 11) + (tm.tm_min << 5) + (tm.tm_sec >> 1));
  const auto date = static_cast<std::uint16_t>(((tm.tm_year + 1900 - 1980) << 9) + ((tm.tm_mon + 1) << 5) + tm.tm_mday);
  return {clock, date};
}

bool ascii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

struct ZipWriter::Deflater {
  z_stream stream{};
  bool open = false;
  ~Deflater() {
    // deflateEnd belongs only to a stream that deflateInit2 has set up, which the flag records.
    if (open) deflateEnd(&stream);
  }
};

ZipWriter::ZipWriter(std::string archive, std::string member)
    : archive_(std::move(archive)), member_(std::move(member)) {
  try {
    file_ = std::make_unique<core::AtomicFile>(archive_, core::FileRole::working);
  } catch (const core::OSError& e) {
    throw core::OSError(fmt::format("cannot create the archive {}: {}", archive_, e.what()));
  }
  deflater_ = std::make_unique<Deflater>();
  // Negative window bits give raw deflate data, without the zlib header and trailer, as a zip
  // member needs it.
  if (deflateInit2(&deflater_->stream, LEVEL, Z_DEFLATED, -MAX_WBITS, MEMORY_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
    discard();
    throw core::OSError(fmt::format("cannot start deflating the archive {}", archive_));
  }
  deflater_->open = true;
  // The local header, its time, checksum and sizes written at the end.
  const std::string header(30 + member_.size(), '\0');
  // The placeholder is exactly as long as the final header, so the data behind it stays where it
  // is when finish writes over it.
  write(header.data(), header.size());
}

ZipWriter::~ZipWriter() { discard(); }

void ZipWriter::discard() noexcept { file_.reset(); }

void ZipWriter::write(const void* bytes, std::size_t size) {
  if (size == 0 || failed_) return;
  try {
    file_->write(std::string_view(static_cast<const char*>(bytes), size));
  } catch (const core::OSError&) {
    failed_ = true;
  }
}

void ZipWriter::add(std::string_view bytes) {
  if (bytes.empty()) return;
  z_stream& z = deflater_->stream;
  char out[OUT_CHUNK];
  // zlib takes at most 4 GiB at a time.
  while (!bytes.empty()) {
    const std::size_t piece = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
    crc_ =
        static_cast<std::uint32_t>(crc32(crc_, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(piece)));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(piece);
    // A full buffer may mean that more output is waiting, so deflate is called again; room left
    // over means that the piece is used up.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, Z_NO_FLUSH);
      const std::size_t made = sizeof out - z.avail_out;
      write(out, made);
      compressed_ += made;
    } while (z.avail_out == 0);
    size_ += piece;
    bytes.remove_prefix(piece);
  }
}

void ZipWriter::finish(const std::string& source) {
  z_stream& z = deflater_->stream;
  char out[OUT_CHUNK];
  int status = Z_OK;
  // Z_OK here means that the buffer filled up before the stream ended. Z_STREAM_END leaves the
  // loop as done; any other status leaves it too and sends the file to zip_file below.
  do {
    z.next_in = nullptr;
    z.avail_in = 0;
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
    status = deflate(&z, Z_FINISH);
    const std::size_t made = sizeof out - z.avail_out;
    write(out, made);
    compressed_ += made;
  } while (status == Z_OK);

  // The modification time goes into the archive, so source must have had its last write before
  // this call.
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0)
    throw core::OSError(fmt::format("cannot read the time of {}: {}", source, std::strerror(errno)));
  // The forms this writer does not make are left to zip_file.
  if (status != Z_STREAM_END || size_ == 0 || compressed_ >= size_ || size_ > 0xfffffffeu || !ascii(member_)) {
    // The temporary file goes first, as zip_file makes the archive from source itself; an earlier
    // failed write does not matter on this path.
    discard();
    zip_file(source, archive_);
    return;
  }
  const auto [clock, date] = dos_time(info.st_mtime);
  // The fields that the local header and the central directory share.
  const auto member_fields = [&, clock = clock, date = date](std::string& out) {
    put16(out, NEEDED);
    put16(out, MAXIMUM);
    put16(out, DEFLATED);
    put16(out, clock);
    put16(out, date);
    put32(out, crc_);
    put32(out, static_cast<std::uint32_t>(compressed_));
    put32(out, static_cast<std::uint32_t>(size_));
    put16(out, static_cast<std::uint16_t>(member_.size()));
    put16(out, 0);  // extra field
  };
  std::string local;
  put32(local, 0x04034b50);
  member_fields(local);
  local += member_;

  std::string central;
  put32(central, 0x02014b50);
  put16(central, MADE_BY);
  member_fields(central);
  put16(central, 0);  // comment
  put16(central, 0);  // disk
  put16(central, 0);  // internal attributes
  // The Unix mode sits in the upper half: a regular file with mode 644, 0x81a4, gives 0x81a40000.
  put32(central, (static_cast<std::uint32_t>(info.st_mode) & 0xffff) << 16);
  put32(central, 0);  // offset of the local header
  central += member_;
  // With a member name of 5 characters and 100 compressed bytes, the directory starts at 35 + 100
  // = 135 and its one entry takes 46 + 5 = 51 bytes, the end record not counted.
  const std::uint64_t directory_at = local.size() + compressed_;
  put32(central, 0x06054b50);
  put16(central, 0);
  put16(central, 0);
  put16(central, 1);
  put16(central, 1);
  put32(central, static_cast<std::uint32_t>(46 + member_.size()));
  put32(central, static_cast<std::uint32_t>(directory_at));
  put16(central, 0);

  write(central.data(), central.size());
  if (!failed_) {
    try {
      file_->write_at(0, local);
    } catch (const core::OSError&) {
      failed_ = true;
    }
  }
  if (failed_) {
    discard();
    throw core::OSError(fmt::format("cannot write the archive {}", archive_));
  }
  try {
    // Committing comes after both the directory and the header are written; any earlier, an
    // archive with a blank header could take the place of the old one.
    file_->commit();
  } catch (const core::OSError& e) {
    discard();
    throw core::OSError(fmt::format("cannot put the archive {} in place: {}", archive_, e.what()));
  }
  file_.reset();
}

}  // namespace karvo::utils
