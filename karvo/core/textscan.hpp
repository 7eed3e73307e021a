// The text layer under every reader of files and of Radiance's answers (rtrace, rcalc, total,
// rmtxop, rcollate): UTF-8 checking, lines, fields and the numbers they hold.
// - Lines end at "\n", "\r\n" or a lone "\r"; a last line without a line end counts whole;
//   a line is handed on without its end.
// - Fields are separated by runs of blanks: the ASCII white space of Python's str.split()
//   other than the line ends (space, tab, vertical tab, form feed, \x1c to \x1f).
// - A number is what Python's float() accepts (decimal forms, "inf", "nan", "1_000", blanks
//   around), read as the nearest double.
// - UTF-8 is valid when every sequence is well formed: no overlong forms, no surrogates, no
//   code point above U+10FFFF (validated by utfcpp).
// Nothing here holds a whole file: LineReader and count_lines read through one buffer of
// about a chunk (1 MiB), larger only while a single line is longer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace karvo::core {

// ---- Characters, lines and fields

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || (c >= '\x1c' && c <= '\x1f'); }
inline bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// The lines of a text, views into it.
std::vector<std::string_view> split_lines(std::string_view text);
// The fields of a text, views into it.
std::vector<std::string_view> split_fields(std::string_view text);
// The next field of `text` at or after `pos`, `pos` moved past it; empty when none is left.
std::string_view next_field(std::string_view text, std::size_t& pos);

// ---- Numbers

// float() of a field into `value`; false, `value` unchanged, when the field is no number.
bool parse_number(std::string_view field, double& value);
// Appends the number of every field of `line` to `values`. Returns the index of the first field
// that is no number (the numbers before it appended), or npos when every field is one.
std::size_t append_numbers(std::string_view line, std::vector<double>& values);

// ---- UTF-8

// Offset of the first byte that starts no valid UTF-8 sequence, or npos.
std::size_t invalid_utf8_at(std::string_view text);
// The code point of the sequence at text[i], `i` moved past it; a byte that starts no valid
// sequence reads as U+FFFD and moves `i` by one. `i` must be below text.size().
char32_t next_code_point(std::string_view text, std::size_t& i);
// Code points of a valid UTF-8 text.
std::size_t utf8_length(std::string_view text);
// The message of an invalid byte: "<what> is not UTF-8 text: byte 0x<hex> at offset <offset>
// starts no character".
std::string utf8_error_message(std::string_view what, unsigned char byte, std::uintmax_t offset);
// ValueError with that message when `text` is not UTF-8; `offset` is the text's place in its file.
void require_utf8(std::string_view text, std::string_view what, std::uintmax_t offset = 0);

// ---- Reading

// Lines of a stream as the line rules above count them, fed a chunk at a time.
class LineCounter {
 public:
  void add(std::string_view chunk);
  std::size_t lines() const { return lines_ + (open_line_ ? 1 : 0); }

 private:
  std::size_t lines_ = 0;      // lines ended so far
  bool open_line_ = false;     // bytes since the last line end
  bool after_return_ = false;  // the last byte was a carriage return
};

// Lines of a text file as the line rules above count them. OSError naming the file when it
// cannot be opened or read.
std::size_t count_lines(const std::filesystem::path& path);
// Line feeds in n bytes.
std::size_t count_line_feeds(const char* bytes, std::size_t n);

// Reads lines one at a time from a file or from a descriptor (a child's output pipe), through
// one buffer. The bytes are checked to be UTF-8 (ValueError, the offset that of the byte in the
// whole stream) as each line is taken, or as each chunk is read (as Python's text files decode:
// a bad byte fails the read of the lines before it in its chunk; a character that the chunk's
// end cuts waits for the next chunk), or not at all. OSError naming `what` when the file cannot
// be opened or a read fails.
class LineReader {
 public:
  enum class Utf8Check { lines, chunks, none };
  // The message of an invalid byte at `offset` of the stream.
  using Utf8Message = std::function<std::string(unsigned char byte, std::uintmax_t offset)>;
  struct Options {
    Utf8Check utf8 = Utf8Check::lines;
    Utf8Message utf8_message;  // empty: utf8_error_message(what, …)
    std::size_t chunk = std::size_t{1} << 20;
    bool close_descriptor = false;  // a descriptor given is closed with the reader
  };

  // Opens `path`; `what` names it in messages ("shading file /tmp/a.txt").
  LineReader(const std::filesystem::path& path, std::string what, Options options);
  LineReader(const std::filesystem::path& path, std::string what);
  // Reads `fd`, which stays open unless the options say otherwise.
  LineReader(int fd, std::string what, Options options);
  // Reads what `read` gives: it fills at most `size` bytes at `into` and returns their number,
  // 0 at the end of the stream, or -1 with errno set.
  using Read = std::function<long(char* into, std::size_t size)>;
  LineReader(Read read, std::string what, Options options);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, without its end, valid until the next call; false at the end.
  bool next(std::string_view& line);
  // Lines taken so far.
  std::size_t lines() const { return lines_; }
  // Whether the last line taken had a line end (the last line of a stream may lack one).
  bool line_ended() const { return line_ended_; }
  // Place in the stream of the first byte of the last line taken.
  std::uintmax_t line_offset() const { return line_offset_; }
  // Bytes held: about one chunk, or the longest line when it is longer.
  std::size_t capacity() const { return capacity_; }
  const std::string& what() const { return what_; }

 private:
  bool refill();
  void check(std::string_view text, std::uintmax_t offset) const;

  std::string what_;
  Options options_;
  int fd_ = -1;
  bool own_fd_ = false;
  Read read_;  // in place of the descriptor
  std::unique_ptr<char[]> data_;  // bytes read and not yet taken, from pos_ to size_
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::size_t pos_ = 0;
  std::size_t checked_ = 0;    // bytes of the buffer known to be UTF-8 (chunk checks)
  std::uintmax_t offset_ = 0;  // place of the buffer's first byte in the stream
  std::uintmax_t line_offset_ = 0;
  std::size_t lines_ = 0;
  bool line_ended_ = false;
  bool eof_ = false;
  bool has_return_ = false;  // the buffer holds a carriage return
};

}  // namespace karvo::core
