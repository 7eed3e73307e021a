// The text layer: line ends, fields, numbers, UTF-8, and the buffered line reader over files,
// pipes and lines longer than its chunk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "karvo/core/errors.hpp"
#include "karvo/core/textscan.hpp"
#include "support/tempdir.hpp"

namespace karvo::core {
namespace {

using testing::TempDir;
using testing::write_file;
using Views = std::vector<std::string_view>;

TEST(TextScan, LinesAndFields) {
  // A line end closes a line and opens none after it: "\n\r\n\r" holds three ends, "\n", "\r\n"
  // and "\r", hence three empty lines and no fourth.
  const struct {
    std::string_view text;
    Views lines;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\rc", {"a", "b", "c"}},
      {"\n\r\n\r", {"", "", ""}},
      {"a\n\nb", {"a", "", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;

  // The literal is cut after \x1f because a hex escape takes every hex digit that follows, so the
  // 3 would join it.
  EXPECT_EQ(split_fields(" 1\t2  x\v\x1f"
                         "3 "),
            (Views{"1", "2", "x", "3"}));
  EXPECT_TRUE(split_fields(" \t ").empty());
  // next_field moves pos past the field it returns, so repeated calls with the same pos walk the
  // line. An empty view means that no field is left.
  std::size_t pos = 0;
  const std::string_view line = "  4.5e+00 7";
  EXPECT_EQ(next_field(line, pos), "4.5e+00");
  EXPECT_EQ(next_field(line, pos), "7");
  EXPECT_EQ(next_field(line, pos), "");
}

TEST(TextScan, Numbers) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::string_view field;
    bool ok;
    double value;
  } cases[] = {
      {"1.000000e+00", true, 1.0}, {"-2.5", true, -2.5},    {"1e-05", true, 1e-05},
      {"+3", true, 3.0},           {"1_000", true, 1000.0}, {"inf", true, inf},
      {"-Infinity", true, -inf},   {".5", true, 0.5},       {"", false, 0},
      {"abc", false, 0},           {"1..2", false, 0},      {"0x10", false, 0},
  };
  for (const auto& c : cases) {
    // The preset -99 shows that a failed parse leaves the caller's value untouched.
    double value = -99.0;
    EXPECT_EQ(parse_number(c.field, value), c.ok) << c.field;
    EXPECT_EQ(value, c.ok ? c.value : -99.0) << c.field;
  }
  // NaN is unequal even to itself, so it cannot stand in the table above, which compares with
  // EXPECT_EQ.
  double nan = 0.0;
  EXPECT_TRUE(parse_number("nan", nan));
  EXPECT_TRUE(std::isnan(nan));

  std::vector<double> values;
  // append_numbers adds to what the vector holds and returns npos when every field parses.
  // Otherwise it returns the index of the first bad field, counted from 0: in "4 x 5" that is 1,
  // the 4 before it stays appended and the 5 is not reached.
  EXPECT_EQ(append_numbers("1 2\t3e2", values), std::string_view::npos);
  EXPECT_EQ(values, (std::vector<double>{1, 2, 300}));
  EXPECT_EQ(append_numbers("4 x 5", values), 1u);
  EXPECT_EQ(values, (std::vector<double>{1, 2, 300, 4}));
}

TEST(TextScan, Utf8) {
  const std::string ascii_run = "abcdefghijklmnop";  // past the eight-byte fast path
  // bad is the byte offset where the broken character starts, not where the fault shows: in the
  // last case the second \xc3 at offset 2 is reported, not the "(" after it.
  const struct {
    std::string text;
    std::size_t bad;
  } cases[] = {
      {"", std::string::npos},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", std::string::npos},
      {ascii_run + "\xff", 16},
      {"a\x80", 1},                  // a lone continuation byte
      {"\xc0\x80", 0},               // overlong
      {"x\xed\xa0\x80", 1},          // surrogate
      {"\xf4\x90\x80\x80", 0},       // above U+10FFFF
      {ascii_run + "\xe2\x82", 16},  // cut at the end
      {"\xc3\xa9\xc3(", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_utf8_at(c.text), c.bad) << c.text;
  EXPECT_EQ(utf8_length("caf\xc3\xa9\xe2\x82\xac"), 5u);
  // The index moves by 2, 1, 1 and 4 bytes here, 8 in all. An invalid byte must still move it by
  // one, or this loop would not end.
  const std::string_view mixed = "\xc3\xa9\xc0\x80\xf0\x9f\x98\x80";
  std::size_t i = 0;
  std::vector<char32_t> codes;
  while (i < mixed.size()) codes.push_back(next_code_point(mixed, i));
  EXPECT_EQ(codes, (std::vector<char32_t>{0xe9, 0xfffd, 0xfffd, 0x1f600}));  // an overlong form byte by byte
  try {
    // The 100 is the offset of this text within its source and is added to the position in the
    // message: 0xfe stands at index 2, so 102 is told.
    require_utf8("ok\xfe", "sensor file s.pts", 100);
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "sensor file s.pts is not UTF-8 text: byte 0xfe at offset 102 starts no character");
  }
}

TEST(TextScan, CountLines) {
  TempDir dir;
  // One character less than this, followed by "\r\n", puts the "\r" at offset 1048575 and the "\n"
  // at 1048576, on either side of the 1 MiB boundary.
  const std::string mib(std::size_t{1} << 20, 'x');
  const struct {
    std::string content;
    std::size_t lines;
  } cases[] = {
      {"", 0},
      {"a", 1},
      {"a\nb\n", 2},
      {"a\r\nb\rc", 3},
      {"\n\n", 2},
      {mib.substr(1) + "\r\n" + "y", 2},  // "\r\n" across the read chunks
      {mib + "\n" + mib, 2},
  };
  for (const auto& c : cases) {
    write_file(dir / "f.txt", c.content);
    EXPECT_EQ(count_lines(dir / "f.txt"), c.lines) << c.content.size();
    // Fed in pieces as a stream arrives, "\r\n" split between two of them.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{65536}}) {
      // The counter has to remember a "\r" between calls. With pieces of 2, "a\r\nb\rc" arrives as
      // "a\r", "\nb", "\rc", and the "\n" that opens the second piece must not count as another
      // line end.
      LineCounter counter;
      for (std::size_t at = 0; at < c.content.size(); at += piece)
        counter.add(std::string_view(c.content).substr(at, piece));
      EXPECT_EQ(counter.lines(), c.lines) << c.content.size() << " in pieces of " << piece;
    }
  }
  EXPECT_THROW(count_lines(dir / "none.txt"), OSError);
}

// Copies each view into a string of its own, so the lines stay valid while the reader goes on and
// refills its buffer.
std::vector<std::string> read_all(LineReader& reader) {
  std::vector<std::string> lines;
  for (std::string_view line; reader.next(line);) lines.emplace_back(line);
  return lines;
}

TEST(LineReader, LineEndsAcrossSmallChunksAndLongLines) {
  TempDir dir;
  const std::string long_line(100, 'z');
  write_file(dir / "out.txt", "ab\r\ncd\r" + long_line + "\n\nlast");
  LineReader::Options options;
  options.chunk = 3;  // "\r\n" falls across two reads
  LineReader reader(dir / "out.txt", "rtrace output", options);
  std::string_view line;
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, "ab");
  // line_ended tells whether the line just returned had a line end: true for "ab", false below for
  // "last", where the file stops without one.
  EXPECT_TRUE(reader.line_ended());
  EXPECT_EQ(read_all(reader), (std::vector<std::string>{"cd", long_line, "", "last"}));
  EXPECT_FALSE(reader.line_ended());
  EXPECT_EQ(reader.lines(), 5u);
  EXPECT_EQ(reader.line_offset(), 4u + 3u + 101u + 1u);
  // The buffer must grow from 3 bytes to hold the 100 of the long line, yet stay under 400.
  EXPECT_GE(reader.capacity(), long_line.size());
  EXPECT_LT(reader.capacity(), 4 * long_line.size());
  EXPECT_FALSE(reader.next(line));
}

TEST(LineReader, ReadsAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The text is 188890 bytes, more than a Linux pipe holds by default, so writing it all before
  // reading would block. Hence the thread.
  std::thread writer([&] {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += std::to_string(i) + " 0.5\n";
    // write may take only part of what it is given, so the loop goes on from where it stopped.
    // Closing the descriptor afterwards gives the reader its end of input.
    for (std::size_t done = 0; done < text.size();)
      done += static_cast<std::size_t>(::write(fds[1], text.data() + done, text.size() - done));
    ::close(fds[1]);
  });
  LineReader::Options options;
  // The reader closes fds[0] itself, so the test does not.
  options.close_descriptor = true;
  LineReader reader(fds[0], "total output", options);
  std::size_t count = 0;
  double sum = 0;
  std::vector<double> values;
  for (std::string_view line; reader.next(line); ++count) {
    // append_numbers never empties the vector; without this, values[0] would stay the first line's
    // number.
    values.clear();
    ASSERT_EQ(append_numbers(line, values), std::string_view::npos) << line;
    sum += values[0];
  }
  writer.join();
  EXPECT_EQ(count, 20000u);
  // Every partial sum is a whole number that a double holds exactly, so plain equality is right.
  EXPECT_EQ(sum, 19999.0 * 20000.0 / 2.0);
}

// A reader fed by a function, as a thread hands it what another one received: whatever the
// pieces, the same lines; a character cut between two pieces is whole; a failing read names it.
TEST(LineReader, ReadsWhatAFunctionGives) {
  // With pieces of 1 and of 2 bytes the two bytes of \xc3\xa9, at offsets 7 and 8, come in
  // different reads.
  const std::string text = "1.0\r\n2 \xc3\xa9\n\n3";
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{64}}) {
    std::size_t at = 0;
    LineReader::Options options;
    options.utf8 = LineReader::Utf8Check::chunks;
    LineReader reader(
        [&](char* into, std::size_t size) {
          // The count is bounded by the reader's room, the piece and what is left. Once the text
          // is used up it is 0, which the reader takes as the end.
          const std::size_t n = std::min({size, piece, text.size() - at});
          std::memcpy(into, text.data() + at, n);
          at += n;
          return static_cast<long>(n);
        },
        "answers", options);
    EXPECT_EQ(read_all(reader), (std::vector<std::string>{"1.0", "2 \xc3\xa9", "", "3"})) << piece;
  }
  // The comma expression sets errno first and then returns -1, the way a failing read reports its
  // error.
  LineReader failing([](char*, std::size_t) { return errno = EIO, -1L; }, "answers", LineReader::Options{});
  std::string_view line;
  EXPECT_THROW(failing.next(line), OSError);
}

// The message of the error that the next line raises.
std::string next_error(LineReader& reader) {
  // Only a ValueError is turned into text. Another exception passes through to the test, and a
  // call that reaches the end of input also gives "no error".
  std::string_view line;
  try {
    reader.next(line);
  } catch (const ValueError& e) {
    return e.what();
  }
  return "no error";
}

TEST(LineReader, Utf8Checks) {
  TempDir dir;
  write_file(dir / "r.txt", "1\n2\xff\n3\n");
  using Check = LineReader::Utf8Check;
  {
    // With the default check the first line is handed out before the bad byte in the second is
    // noticed. "1\n2" fills offsets 0 to 2, so the byte is at 3.
    LineReader reader(dir / "r.txt", "shading file r.txt");  // line by line
    std::string_view line;
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(line, "1");
    EXPECT_EQ(next_error(reader), "shading file r.txt is not UTF-8 text: byte 0xff at offset 3 starts no character");
  }
  {
    LineReader::Options options;
    options.utf8 = Check::chunks;  // the whole chunk fails the first read
    // This function replaces the standard message; it is given the byte, 0xff or 255, and its
    // offset in the file.
    options.utf8_message = [](unsigned char byte, std::uintmax_t offset) {
      return "byte " + std::to_string(byte) + " at " + std::to_string(offset);
    };
    LineReader reader(dir / "r.txt", "r", options);
    EXPECT_EQ(next_error(reader), "byte 255 at 3");
  }
  {
    LineReader::Options options;
    options.utf8 = Check::none;
    LineReader reader(dir / "r.txt", "r", options);
    // Without a check the bad byte reaches the caller unchanged.
    EXPECT_EQ(read_all(reader), (std::vector<std::string>{"1", "2\xff", "3"}));
  }
  {
    // A character cut by a chunk's end is whole once the next chunk is read.
    write_file(dir / "cut.txt", "ab\xc3\xa9\n");
    LineReader::Options options;
    options.utf8 = Check::chunks;
    // The first read ends with "ab\xc3"; the \xa9 comes with the second, so the check must hold
    // the open character over instead of failing it.
    options.chunk = 3;
    LineReader reader(dir / "cut.txt", "cut", options);
    EXPECT_EQ(read_all(reader), (std::vector<std::string>{"ab\xc3\xa9"}));
  }
  // The file is opened in the constructor, so the error comes before any call of next.
  EXPECT_THROW(LineReader(dir / "absent.txt", "absent file"), OSError);
}

}  // namespace
}  // namespace karvo::core
