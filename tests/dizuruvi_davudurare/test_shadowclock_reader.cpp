// The shading file reader: rtrace's answers back in ray order as the sensors' marks, below and
// above the size limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/dizuruvi_davudurare/shadowclock.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "support/ctx.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace karvo::dizuruvi_davudurare;
using karvo::testing::fixture;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using karvo::testing::write_file;

struct Taken {
  std::string marks;  // two characters per mark
  std::vector<std::string> log;
  bool ran_out = false;
};

// Takes `count` marks (all there are when 0) from a shading file with the given content.
Taken take(const std::string& content, std::uintmax_t limit, std::size_t count = 0) {
  TempDir dir;
  const std::string path = (dir / "roof_shading.txt").string();
  write_file(path, content);
  Taken taken;
  ShadingReader reader(
      path, [&](const std::string& line) { taken.log.push_back(line); }, limit);
  try {
    while (count == 0 || taken.marks.size() < 2 * count) taken.marks += reader.next_mark();
  } catch (const karvo::core::IndexError&) {
    taken.ran_out = true;
  }
  EXPECT_EQ(2 * reader.index(), taken.marks.size());
  return taken;
}

// Below the size limit and above it (line by line) the marks are the same.
class ShadingModes : public ::testing::TestWithParam<std::uintmax_t> {};
INSTANTIATE_TEST_SUITE_P(SizeLimit, ShadingModes, ::testing::Values(LIMIT_MEM, 0),
                         [](const auto& info) { return info.param == 0 ? "LineByLine" : "BelowLimit"; });

TEST_P(ShadingModes, FirstFieldGivesTheMark) {
  const struct {
    const char* line;
    const char* mark;
  } cases[] = {
      {"1.000000e+00\t1.000000e+00\t1.000000e+00\t", "1 "},
      {"0.000000e+00\t0.000000e+00\t0.000000e+00\t", "0 "},
      {"0", "0 "},
      {"00.00", "0 "},
      {"1.5e-02", "1 "},
      {"0.0000001e-5", "1 "},
      {"1E+05", "1 "},
      {".5", "1 "},
      {"5.", "1 "},
      {"-3.2", "0 "},
      {"-0.0", "0 "},
      {"+2", "1 "},
      {"1e-400", "0 "},   // below the smallest double: 0
      {"  7 0 0", "1 "},  // only the first field counts
      {"0 5 nan", "0 "},
      {"1", "1 "},
  };
  std::string content;
  std::vector<std::string> log;
  if (GetParam() == 0)
    log.push_back("File roof_shading.txt: limit_memory 0, file size 0. Switch to line-by-line reading");
  for (const auto& c : cases) content += std::string(c.line) + "\n";
  if (GetParam() == 0) log[0].replace(log[0].find("size 0"), 6, "size " + std::to_string(content.size()));
  const Taken taken = take(content, GetParam());
  ASSERT_EQ(taken.marks.size(), 2 * std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(taken.marks.substr(2 * i, 2), cases[i].mark) << cases[i].line;
  EXPECT_TRUE(taken.ran_out);
  EXPECT_EQ(taken.log, log);
}

// A first field that is not a finite number fails the surface, naming rtrace, the surface, the
// file and the line, after the marks of the lines before it.
TEST_P(ShadingModes, AFirstFieldThatIsNoFiniteNumberIsRefused) {
  for (const char* field : {"inf", "-inf", "nan", "1e400", "abc", ".", "1e"}) {
    TempDir dir;
    const std::string path = (dir / "roof_shading.txt").string();
    write_file(path, "1\n0\n" + std::string(field) + " 0 0\n1\n");
    ShadingReader reader(
        path, [](const std::string&) {}, GetParam());
    const std::string first(reader.next_mark());
    EXPECT_EQ(first + std::string(reader.next_mark()), "1 0 ") << field;
    const std::string message = karvo::testing::error_of<karvo::plugin::KarvoException>([&] { reader.next_mark(); });
    EXPECT_EQ(message, "rtrace gave an incomplete answer for surface roof: its answer for " + path +
                           " line 3 (ray 3) holds '" + field +
                           "', which is not a finite number; nothing is stored for this surface, run the "
                           "calculation again")
        << field;
  }
}

TEST_P(ShadingModes, LineEndsOfEveryKindAndALastLineWithoutOne) {
  const std::string want = "1 0 1 0 1 ";
  for (const char* content : {"1\n0\n1\n0\n5\n", "1\r\n0\r\n1\r\n0\r\n5\r\n", "1\r0\r1\r0\r5\r", "1\n0\r\n1\r0\n5"}) {
    const Taken taken = take(content, GetParam());
    EXPECT_EQ(taken.marks, want) << content;
    EXPECT_TRUE(taken.ran_out);
  }
}

TEST_P(ShadingModes, RunningOutOfResultsIsAnIndexError) {
  EXPECT_TRUE(take("", GetParam(), 1).ran_out);
  const Taken short_file = take("1\n1\n", GetParam(), 3);
  EXPECT_EQ(short_file.marks, "1 1 ");
  EXPECT_TRUE(short_file.ran_out);
  // A line without a field is a missing result too.
  const Taken blank = take("1\n \t\n1\n", GetParam(), 3);
  EXPECT_EQ(blank.marks, "1 ");
  EXPECT_TRUE(blank.ran_out);
}

TEST_P(ShadingModes, ExtraLinesAreNeverRead) {
  const Taken taken = take("1\n0\nabc\n", GetParam(), 2);
  EXPECT_EQ(taken.marks, "1 0 ");
  EXPECT_FALSE(taken.ran_out);
  EXPECT_EQ(taken.log.size(), GetParam() == 0 ? 1u : 0u);  // the unread line is not refused
}

TEST_P(ShadingModes, RecordedRtraceAnswer) {
  const std::string content = read_file(fixture("radiance/sun_rtrace/stdout"));
  const Taken taken = take(content, GetParam());
  EXPECT_EQ(taken.marks, "1 0 0 1 1 ");
}

// The bytes are decoded a chunk at a time, as they are read.
TEST_P(ShadingModes, BytesThatAreNotUtf8FailTheRead) {
  TempDir dir;
  const std::string path = (dir / "roof_shading.txt").string();
  write_file(path, "1\n\xff\n");
  ShadingReader reader(
      path, [](const std::string&) {}, GetParam());
  try {
    reader.next_mark();
    ADD_FAILURE() << "no error";
  } catch (const karvo::core::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("is not UTF-8 text: byte 0xff at offset 2"), std::string::npos) << e.what();
  }
}

TEST(ShadingReader, CharactersCutByTheReadChunks) {
  // A two-byte character across the first chunk's end, in a field after the number.
  std::string content;
  std::string want;
  while (content.size() < (std::size_t{1} << 20) - 4) {
    content += "1\n";
    want += "1 ";
  }
  content.resize((std::size_t{1} << 20) - 2, '1');
  content += " \xc3\xa9\n0\n";  // the \xc3 is the chunk's last byte
  want += "1 0 ";
  ASSERT_EQ(static_cast<unsigned char>(content[(1 << 20) - 1]), 0xc3);
  EXPECT_EQ(take(content, LIMIT_MEM).marks, want);
  // A character that the file's end cuts is no character.
  EXPECT_THROW(take("1\n2 \xc3", LIMIT_MEM, 3), karvo::core::ValueError);
}

TEST(ShadingReader, LinesAcrossTheReadChunks) {
  // The reader takes 1 MiB at a time; the "\r\n" after the 5-byte first line and
  // 3-byte lines falls exactly across the first chunk's end.
  std::string content = "111\r\n";
  std::string want = "1 ";
  for (int i = 0; content.size() < (std::size_t{1} << 20) + 64; ++i) {
    content += i % 7 == 0 ? "0\r\n" : "1\r\n";
    want += i % 7 == 0 ? "0 " : "1 ";
  }
  ASSERT_EQ(content[(1 << 20) - 1], '\r');
  EXPECT_EQ(take(content, LIMIT_MEM).marks, want);
}

TEST(ShadingReader, MemoryDoesNotGrowWithTheFile) {
  TempDir dir;
  const std::string path = (dir / "roof_shading.txt").string();
  const std::string line = "1.000000e+00\t1.000000e+00\t1.000000e+00\t\n";
  std::string content;
  content.reserve(std::size_t{8} << 20);
  while (content.size() < (std::size_t{8} << 20)) content += line;
  write_file(path, content);
  ShadingReader reader(path, [](const std::string&) {});
  const std::size_t lines = content.size() / line.size();
  std::size_t lit = 0;
  for (std::size_t i = 0; i < lines; ++i) lit += reader.next_mark() == "1 " ? 1 : 0;
  EXPECT_EQ(lit, lines);
  EXPECT_THROW(reader.next_mark(), karvo::core::IndexError);
  EXPECT_LE(reader.buffer_capacity(), std::size_t{2} << 20);
}

TEST(ShadingReader, SizeLimitChoosesTheMode) {
  TempDir dir;
  const std::string path = (dir / "wall_shading.txt").string();
  std::ofstream(path).close();
  for (std::uintmax_t size : {LIMIT_MEM, LIMIT_MEM + 1}) {
    std::filesystem::resize_file(path, size);  // sparse: no disk space used
    std::vector<std::string> log;
    ShadingReader reader(path, [&](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(reader.line_by_line(), size > LIMIT_MEM);
    if (size == LIMIT_MEM) {
      EXPECT_TRUE(log.empty());
    } else {
      EXPECT_EQ(log, (std::vector<std::string>{"File wall_shading.txt: limit_memory 209715200, file size 209715201. "
                                               "Switch to line-by-line reading"}));
    }
  }
}

TEST(ShadingReader, MissingFileIsAnOsError) {
  TempDir dir;
  EXPECT_THROW(ShadingReader((dir / "none_shading.txt").string(), [](const std::string&) {}), karvo::core::OSError);
}

}  // namespace
