/*
 * Turns bytes into lines, fields and numbers, with two routes to lines. split_lines cuts a text
 * already in memory, while LineReader pulls chunks through refill and hands out one view at a time
 * from next. Both follow the same line-end rule, as does LineCounter, which counts without keeping
 * any bytes. UTF-8 checks go through invalid_utf8_at, whose index is added to a stream offset for
 * the message. Views point into the caller's text or the reader's buffer, so they last no longer
 * than it does.
 */
#include "karvo/core/textscan.hpp"

#include <fmt/format.h>
#include <utf8.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "karvo/core/errors.hpp"
#include "karvo/core/pyvalue.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace karvo::core {

// ---- Characters, lines and fields

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_line_end(text[i])) continue;
    lines.push_back(text.substr(start, i - start));
    // The pair "\r\n" is one end: in "a\r\nb" the return at 1 closes "a", the feed is skipped and
    // the next line starts at 3.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A text that ends with a line end gets no extra empty line, and an empty text has no lines.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Leading blanks are skipped first, so an empty result can only mean that the text is used up; the
// loops over fields stop on it. Line ends are not blanks and would stay inside a field.
std::string_view next_field(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < text.size() && !is_blank(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  for (std::string_view field = next_field(text, pos); !field.empty(); field = next_field(text, pos))
    fields.push_back(field);
  return fields;
}

// ---- Numbers

bool parse_number(std::string_view field, double& value) {
  // The decimal forms directly, every other spelling through the value layer.
  const char* end = field.data() + field.size();
  double number = 0.0;
  auto [ptr, ec] = std::from_chars(field.data(), end, number);
  // The whole field must be consumed: "1_000" stops at the underscore with 1 read, so it goes on
  // to to_float, as does a value out of range.
  if (ec == std::errc() && ptr == end) {
    value = number;
    return true;
  }
  try {
    value = to_float(field);
    return true;
  } catch (const ValueError&) {
    return false;
  }
}

std::size_t append_numbers(std::string_view line, std::vector<double>& values) {
  std::size_t pos = 0, index = 0;
  for (std::string_view field = next_field(line, pos); !field.empty(); field = next_field(line, pos), ++index) {
    double value = 0.0;
    // For "1 2 x" this returns 2 with 1 and 2 already appended; the caller drops them if it wants
    // all or nothing.
    if (!parse_number(field, value)) return index;
    values.push_back(value);
  }
  return std::string_view::npos;
}

// ---- UTF-8

std::size_t invalid_utf8_at(std::string_view text) {
  // Eight bytes at a time while they are ASCII, the rest through utfcpp.
  std::size_t i = 0;
  for (std::uint64_t word = 0; i + 8 <= text.size(); i += 8) {
    std::memcpy(&word, text.data() + i, 8);
    // The mask tests the top bit of each byte. On a hit `i` stays at the start of the word, which
    // is a character boundary because everything before it is ASCII.
    if (word & 0x8080808080808080u) break;
  }
  const auto bad = utf8::find_invalid(text.begin() + static_cast<std::ptrdiff_t>(i), text.end());
  return bad == text.end() ? std::string_view::npos : static_cast<std::size_t>(bad - text.begin());
}

char32_t next_code_point(std::string_view text, std::size_t& i) {
  auto at = text.begin() + static_cast<std::ptrdiff_t>(i);
  std::uint32_t code = 0;
  // This call reports a bad sequence by its return code rather than by an exception; `i` then
  // moves one byte, so the following bytes are tried afresh.
  if (utf8::internal::validate_next(at, text.end(), code) != utf8::internal::UTF8_OK) {
    ++i;
    return 0xFFFD;
  }
  i = static_cast<std::size_t>(at - text.begin());
  return static_cast<char32_t>(code);
}

std::size_t utf8_length(std::string_view text) {
  // The unchecked count steps by the length that each lead byte states, so the text must have
  // passed a UTF-8 check before.
  return static_cast<std::size_t>(utf8::unchecked::distance(text.begin(), text.end()));
}

std::string utf8_error_message(std::string_view what, unsigned char byte, std::uintmax_t offset) {
  return fmt::format("{} is not UTF-8 text: byte 0x{:02x} at offset {} starts no character", what, byte, offset);
}

void require_utf8(std::string_view text, std::string_view what, std::uintmax_t offset) {
  const std::size_t at = invalid_utf8_at(text);
  if (at == std::string_view::npos) return;
  throw ValueError(utf8_error_message(what, static_cast<unsigned char>(text[at]), offset + at));
}

// ---- Reading

namespace {

int open_for_reading(const std::filesystem::path& path) {
#ifdef _WIN32
  // Binary mode keeps "\r\n" as two bytes, so that stream offsets match the file.
  return _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
#else
  // O_CLOEXEC keeps the descriptor out of programs started while the file is open.
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
}

// Bytes read into `at`, 0 at the end, -1 with errno on failure.
long read_some(int fd, char* at, std::size_t n) {
  for (;;) {
#ifdef _WIN32
    // _read takes an unsigned count, so one call asks for at most 1 GiB; a short read is fine
    // because callers loop.
    const long got = _read(fd, at, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
#else
    const long got = static_cast<long>(::read(fd, at, n));
#endif
    // A read interrupted by a signal before it got any data is repeated, not reported as a
    // failure.
    if (got >= 0 || errno != EINTR) return got;
  }
}

void close_descriptor(int fd) {
#ifdef _WIN32
  _close(fd);
#else
  ::close(fd);
#endif
}

OSError read_error(std::string_view verb, std::string_view what, int code) {
  return OSError(fmt::format("cannot {} the {}: {}", verb, what, std::strerror(code)));
}

}  // namespace

std::size_t count_line_feeds(const char* bytes, std::size_t n) {
  // Blocks of 32 byte counters, each taking at most 255 rounds, which compilers turn into
  // vector instructions.
  constexpr std::size_t LANES = 32, ROUNDS = 255;
  std::size_t count = 0, i = 0;
  while (i + LANES <= n) {
    unsigned char lanes[LANES] = {};
    // A lane gains at most 1 a round, so 255 rounds cannot wrap a byte. With 10000 bytes the first
    // block takes 8160, the second 57 rounds or 1824, and the last 16 are counted singly.
    for (std::size_t round = 0; round < ROUNDS && i + LANES <= n; ++round, i += LANES) {
      for (std::size_t k = 0; k < LANES; ++k) lanes[k] += bytes[i + k] == '\n' ? 1 : 0;
    }
    for (const unsigned char lane : lanes) count += lane;
  }
  for (; i < n; ++i) count += bytes[i] == '\n' ? 1 : 0;
  return count;
}

void LineCounter::add(std::string_view chunk) {
  if (chunk.empty()) return;
  // Without returns, and with none just before the chunk, counting feeds is enough. Otherwise the
  // bytes are walked one by one.
  if (!after_return_ && !std::memchr(chunk.data(), '\r', chunk.size())) {
    lines_ += count_line_feeds(chunk.data(), chunk.size());
    open_line_ = chunk.back() != '\n';
    return;
  }
  for (const char c : chunk) {
    if (c == '\n') {
      // The return has already counted this line, even when it ended the previous chunk: "a\r"
      // then "\nb" gives one ended line and one open, so lines() is 2.
      if (!after_return_) ++lines_;
      open_line_ = false;
    } else if (c == '\r') {
      ++lines_;
      open_line_ = false;
    } else {
      open_line_ = true;
    }
    after_return_ = c == '\r';
  }
}

std::size_t count_lines(const std::filesystem::path& path) {
  const std::string what = "file " + path.string();
  const int fd = open_for_reading(path);
  if (fd < 0) throw read_error("open", what, errno);
  // Closes the file on the throwing paths too.
  const struct Closer {
    int fd;
    ~Closer() { close_descriptor(fd); }
  } closer{fd};
  const std::size_t chunk_size = std::size_t{1} << 20;
  const auto chunk = std::make_unique_for_overwrite<char[]>(chunk_size);
  LineCounter counter;
  for (;;) {
    const long read = read_some(fd, chunk.get(), chunk_size);
    if (read < 0) throw read_error("read", what, errno);
    if (read == 0) break;
    counter.add(std::string_view(chunk.get(), static_cast<std::size_t>(read)));
  }
  return counter.lines();
}

LineReader::LineReader(const std::filesystem::path& path, std::string what, Options options)
    : what_(std::move(what)), options_(std::move(options)), fd_(open_for_reading(path)), own_fd_(true) {
  if (fd_ < 0) throw read_error("open", what_, errno);
}

LineReader::LineReader(const std::filesystem::path& path, std::string what)
    : LineReader(path, std::move(what), Options{}) {}

// own_fd_ reads the member options_, as the parameter has been moved from; this relies on options_
// being declared before own_fd_.
LineReader::LineReader(int fd, std::string what, Options options)
    : what_(std::move(what)), options_(std::move(options)), fd_(fd), own_fd_(options_.close_descriptor) {}

LineReader::LineReader(Read read, std::string what, Options options)
    : what_(std::move(what)), options_(std::move(options)), read_(std::move(read)) {}

LineReader::~LineReader() {
  if (own_fd_ && fd_ >= 0) close_descriptor(fd_);
}

// Drops the taken bytes and appends one chunk. Views handed out earlier become invalid, because
// the buffer may be shifted or replaced.
bool LineReader::refill() {
  if (eof_) return false;
  // The unread bytes move to the front, the next chunk goes behind them.
  size_ -= pos_;
  if (pos_ > 0 && size_ > 0) std::memmove(data_.get(), data_.get() + pos_, size_);
  // offset_ + pos_ stays the same across the move, so stream places remain right.
  offset_ += pos_;
  // Without chunk checks checked_ stays 0, and the minimum keeps the unsigned subtraction from
  // wrapping.
  checked_ -= std::min(checked_, pos_);
  pos_ = 0;
  // A request for 0 bytes would return 0 and be taken for the end of the stream.
  const std::size_t chunk = std::max<std::size_t>(options_.chunk, 1);
  if (capacity_ - size_ < chunk) {
    // With a 1 MiB chunk and 100 bytes left over, the free space is too small and the buffer grows
    // to 2 MiB. Doubling keeps the copying low for very long lines.
    const std::size_t capacity = std::max(size_ + chunk, 2 * capacity_);
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = capacity;
  }
  const long got = read_ ? read_(data_.get() + size_, chunk) : read_some(fd_, data_.get() + size_, chunk);
  if (got < 0) throw read_error("read", what_, errno);
  size_ += static_cast<std::size_t>(got);
  if (got == 0) eof_ = true;
  // The whole buffer is searched, since a return held over from the last chunk must still count.
  has_return_ = std::memchr(data_.get(), '\r', size_) != nullptr;
  if (options_.utf8 == Utf8Check::chunks) {
    std::size_t check_end = size_;
    if (!eof_) {
      // A character cut by the chunk's end waits for the next chunk.
      std::size_t lead = size_;
      // Steps back over at most three continuation bytes to find the lead byte. If the chunk ends
      // in e2 82, check_end becomes size_ - 2. A complete last character is held back as well and
      // checked at the next refill.
      while (lead > checked_ && lead + 3 > size_ && (static_cast<unsigned char>(data_[lead - 1]) & 0xc0) == 0x80)
        --lead;
      if (lead > checked_ && static_cast<unsigned char>(data_[lead - 1]) >= 0xc0) check_end = lead - 1;
    }
    check(std::string_view(data_.get() + checked_, check_end - checked_), offset_ + checked_);
    checked_ = check_end;
  }
  return got > 0;
}

void LineReader::check(std::string_view text, std::uintmax_t start) const {
  const std::size_t at = invalid_utf8_at(text);
  if (at == std::string_view::npos) return;
  const auto byte = static_cast<unsigned char>(text[at]);
  const std::uintmax_t offset = start + at;
  throw ValueError(options_.utf8_message ? options_.utf8_message(byte, offset)
                                         : utf8_error_message(what_, byte, offset));
}

bool LineReader::next(std::string_view& line) {
  for (;;) {
    const char* begin = data_.get() + pos_;
    const char* end = data_.get() + size_;
    // An empty buffer may have no memory yet, so it is not searched. The fast memchr is enough
    // while no return is held.
    const char* stop = begin == end  ? end
                       : has_return_ ? std::find_if(begin, end, is_line_end)
                                     : static_cast<const char*>(std::memchr(begin, '\n', end - begin));
    if (!stop) stop = end;
    // A carriage return at the end of what is read may be the first half of "\r\n".
    const bool need_more = stop == end || (*stop == '\r' && stop + 1 == end);
    // pos_ has not moved, so after the refill the same line is searched again from its start, with
    // fresh pointers. At the end of the stream an unended line or a final lone return is taken as
    // it is.
    if (need_more && !eof_) {
      refill();
      continue;
    }
    if (begin == end) return false;
    line = std::string_view(begin, static_cast<std::size_t>(stop - begin));
    line_offset_ = offset_ + pos_;
    ++lines_;
    pos_ = static_cast<std::size_t>(stop - data_.get());
    line_ended_ = stop != end;
    if (stop != end) {
      ++pos_;
      // The feed of a "\r\n" is already in the buffer here, because a return in last place forces
      // a refill first.
      if (*stop == '\r' && pos_ < size_ && data_[pos_] == '\n') ++pos_;
    }
    // The line is already counted and passed when a bad byte throws, so lines() and line_offset()
    // describe the failing line.
    if (options_.utf8 == Utf8Check::lines) check(line, line_offset_);
    return true;
  }
}

}  // namespace karvo::core
