// Completeness of Radiance answers: text answers of a known count of rows and finite values,
// matrices against what their header promises, in text and in binary, and the scene commands
// that a program's error output reports failed.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "karvo/dizuruvi_davudurare/radiance_answers.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "support/tempdir.hpp"

namespace karvo::dizuruvi_davudurare {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;
using testing::write_file;

// text_fault returns an empty string for a complete answer, otherwise the first fault as the end
// of a sentence. Rows and values are counted from 1 in it.
TEST(AnswerCheck, TextAnswersOfRowsAndValues) {
  const struct {
    const char* text;
    std::size_t rows, fields;
    // A trailing tab adds no value, but a blank line is a row with 0 values. "4 5 6" without a
    // line end is refused although it has all three values, since its last number may be cut.
    // 1e999 is written as a number but too large for a double, so it counts as infinite.
    const char* fault;
  } cases[] = {
      {"1\t2\t3\t\n4 5 6\n", 2, 3, ""},
      {"", 0, 3, ""},
      {"", 1, 2, "holds 0 of 1 rows"},
      {"1 2 3\n", 2, 3, "holds 1 of 2 rows"},
      {"1 2 3\n4 5 6\n7 8 9\n", 2, 3, "holds more than 2 rows"},
      {"1 2 3\n4 5 6", 2, 3, "ends in row 2 cut short (no line end)"},
      {"1 2 3\n4 5\n", 2, 3, "row 2 holds 2 values where 3 belong"},
      {"1 2 3\n\n", 2, 3, "row 2 holds 0 values where 3 belong"},
      {"1 2 3\n4 nan 6\n", 2, 3, "row 2 value 2 is 'nan', not a finite number"},
      {"1 2 -nan\n", 1, 3, "row 1 value 3 is '-nan', not a finite number"},
      {"inf 2 3\n", 1, 3, "row 1 value 1 is 'inf', not a finite number"},
      {"1 1e999 3\n", 1, 3, "row 1 value 2 is '1e999', not a finite number"},
      {"1 x 3\n", 1, 3, "row 1 value 2 is 'x', not a finite number"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_fault(c.text, c.rows, c.fields), c.fault) << c.text;
}

TEST(AnswerCheck, MatricesAgainstTheirHeader) {
  const std::string head = "#?RADIANCE\nrcontrib -fo+\nNROWS=2\nNCOLS=2\nNCOMP=3\n";
  // The 12 values of a 2 x 2 x 3 matrix, 4 bytes each. Bytes of 0x7f make a large but finite
  // number as float and as double, in either byte order, so only the bytes put in by odd_at can be
  // at fault.
  const std::string values(2 * 2 * 3 * 4, '\x7f');
  // One value that is no finite number, at the given value index, in little-endian byte order.
  const auto odd_at = [&](std::size_t index, std::size_t size, const std::string& odd) {
    // Doubles need 96 bytes, so the block is doubled. index counts single values from 0 over rows
    // of 6: with size 4, index 7 replaces bytes 28 to 31, which lie in row 2, column 1; index 5
    // lies in row 1, column 2.
    std::string bytes = values + (size == 8 ? values : "");
    return bytes.replace(index * size, size, odd);
  };
  // The lengths are given because both literals hold zero bytes, at which a plain C string would
  // end.
  const std::string nan_float("\x00\x00\xc0\x7f", 4), inf_double("\0\0\0\0\0\0\xf0\x7f", 8);
  const struct {
    const char* name;
    std::string bytes;
    // The counts the caller expects; -1 for cols leaves NCOLS unchecked.
    long rows, cols;
    // The counts of the header are compared before the values, so "other rows" reports NROWS
    // although no values follow. In the last case the bytes 00 00 c0 7f, a NaN in little-endian
    // order, read big-endian as a tiny finite number, which shows that BYTEORDER is obeyed.
    std::string fault;
  } cases[] = {
      {"ascii", head + "FORMAT=ascii\n\n1 1 1 2 2 2\n3 3 3 4 4 4\n", 2, 2, ""},
      {"no format: ascii", head + "\n1 1 1 2 2 2\n3 3 3 4 4 4\n", 2, -1, ""},
      {"ascii cut", head + "FORMAT=ascii\n\n1 1 1 2 2 2\n3 3 3 4 4", 2, 2, "ends in row 2 cut short (no line end)"},
      {"float", head + "FORMAT=float\n\n" + values, 2, 2, ""},
      {"float short", head + "FORMAT=float\n\n" + values.substr(8), 2, 2,
       "holds 40 bytes of values where NROWS=2 x NCOLS=2 x NCOMP=3 float numbers make 48"},
      {"double long", head + "FORMAT=double\n\n" + values + values + "x", 2, 2,
       "holds 97 bytes of values where NROWS=2 x NCOLS=2 x NCOMP=3 double numbers make 96"},
      {"other rows", head + "FORMAT=ascii\n\n", 3, 2, "has NROWS=2 where 3 rows belong"},
      {"other columns", head + "FORMAT=ascii\n\n", 2, 5, "has NCOLS=2 where 5 columns belong"},
      {"header cut", head, 2, 2, "has a header without its end (the blank line)"},
      {"no counts", "#?RADIANCE\nFORMAT=ascii\n\n", 2, 2, "has no counts NROWS, NCOLS and NCOMP in its header"},
      {"unknown format", head + "FORMAT=32-bit_rle_rgbe\n\n", 2, 2,
       "has the format '32-bit_rle_rgbe', which is no matrix format"},
      {"nothing", "", 2, 2, "holds no Radiance matrix header"},
      {"ascii nan", head + "\n1 1 1 2 2 2\n3 3 3 4 nan 4\n", 2, 2, "row 2 value 5 is 'nan', not a finite number"},
      {"float nan", head + "FORMAT=float\n\n" + odd_at(7, 4, nan_float), 2, 2,
       "row 2 column 1 holds a float value that is not a finite number (NaN or infinity)"},
      {"double inf", head + "FORMAT=double\n\n" + odd_at(5, 8, inf_double), 2, 2,
       "row 1 column 2 holds a double value that is not a finite number (NaN or infinity)"},
      {"big-endian nan", head + "BYTEORDER=BigEndian\nFORMAT=float\n\n" + odd_at(0, 4, std::string("\x7f\xc0\0\0", 4)),
       2, 2, "row 1 column 1 holds a float value that is not a finite number (NaN or infinity)"},
      {"big-endian finite", head + "BYTEORDER=BigEndian\nFORMAT=float\n\n" + odd_at(0, 4, nan_float), 2, 2, ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // The same file is overwritten for each case, so nothing of a longer earlier matrix may
    // remain.
    write_file(dir / "m.dmx", c.bytes);
    EXPECT_EQ(matrix_fault((dir / "m.dmx").string(), c.rows, c.cols), c.fault) << c.name;
  }
}

// Counts whose product is beyond 64 bits, and files that cannot be read, are faults of their own.
TEST(AnswerCheck, MatricesThatCannotBeCountedOrRead) {
  TempDir dir;
  const std::string values(2 * 3 * 4, '\0');
  const struct {
    const char* name;
    std::string bytes;  // empty: no file is written
    // Only the beginning of the fault, since the rest may depend on the path. The products show
    // why overflow has to be caught: 4611686018427387904 is 2^62, and times 4 it wraps to 0 in 64
    // bits, which would match a file without values. In the third case the count fits, but 2^61
    // values of 8 bytes wrap to 0 as well.
    std::string fault;
    // Has to equal NROWS, or the fault would be about the rows before the product is looked at;
    // hence the second case sets its own.
    std::int64_t rows = 1;
  } cases[] = {
      {"NCOLS x NCOMP wraps to 0", "#?RADIANCE\nNROWS=1\nNCOLS=4611686018427387904\nNCOMP=4\nFORMAT=float\n\n",
       "has the counts NROWS=1 x NCOLS=4611686018427387904 x NCOMP=4, beyond what a file can hold"},
      {"NROWS x NCOLS x NCOMP wraps to the bytes held",
       "#?RADIANCE\nNROWS=4611686018427387905\nNCOLS=4\nNCOMP=1\nFORMAT=float\n\n" + values,
       "has the counts NROWS=4611686018427387905 x NCOLS=4 x NCOMP=1, beyond what a file can hold",
       4611686018427387905},
      {"the bytes of the values wrap", "#?RADIANCE\nNROWS=1\nNCOLS=2305843009213693952\nNCOMP=1\nFORMAT=double\n\n",
       "has the counts NROWS=1 x NCOLS=2305843009213693952 x NCOMP=1, beyond what a file can hold"},
      {"a count beyond 64 bits", "#?RADIANCE\nNROWS=1\nNCOLS=18446744073709551616\nNCOMP=1\nFORMAT=float\n\n",
       "has no counts NROWS, NCOLS and NCOMP in its header"},
      {"no file", "", "cannot be read: cannot open the "},
  };
  for (const auto& c : cases) {
    // Each case has a file name of its own, so the path of "no file" is truly absent and not left
    // over from another case.
    const fs::path path = dir / c.name;
    if (!c.bytes.empty()) write_file(path, c.bytes);
    const std::string fault = matrix_fault(path.string(), c.rows);
    EXPECT_TRUE(fault.starts_with(c.fault)) << c.name << ": " << fault;
  }
  // A folder opens but cannot be read.
  for (const std::string& fault : {matrix_fault(dir.path().string(), 1), text_file_fault(dir.path().string(), 1, 1),
                                   text_file_fault((dir / "no file").string(), 1, 1)})
    EXPECT_TRUE(fault.starts_with("cannot be read: ")) << fault;
}

// A finite value that a later step refuses is a fault of the text answer.
TEST(AnswerCheck, TextValuesThatALaterStepRefuses) {
  // Returns the reason for a refusal, or an empty text to accept the value. It is asked only about
  // finite values: nan < 10 is false, so it would call nan "too large", yet the last line expects
  // "not a finite number".
  const ValueFault below_ten = [](double value) { return value < 10 ? "" : "too large"; };
  EXPECT_EQ(text_fault("1 2\n3 9.5\n", 2, 2, below_ten), "");
  EXPECT_EQ(text_fault("1 2\n3 1e308\n", 2, 2, below_ten), "row 2 value 2 is '1e308', too large");
  EXPECT_EQ(text_fault("1 nan\n", 1, 2, below_ten), "row 1 value 2 is 'nan', not a finite number");
}

// The peaks of a matrix's rows, and whether a product with them stays finite, in text and in
// binary.
TEST(AnswerCheck, ProductsThatStayFinite) {
  TempDir dir;
  // Two rows (patches) of two columns (time steps) of two components, one column a line.
  write_file(dir / "sky.smx", "#?RADIANCE\nNROWS=2\nNCOLS=2\nNCOMP=2\nFORMAT=ascii\n\n1 -4\n3 2\n\n0 0\n5 1\n");
  // A peak is the largest absolute value over a row's columns, kept for each component. Row 1
  // holds (1, -4) and (3, 2), which gives 3 and 4; row 2 holds (0, 0) and (5, 1), which gives 5
  // and 1.
  const std::vector<double> peaks = row_peaks((dir / "sky.smx").string(), "sky matrix");
  EXPECT_EQ(peaks, (std::vector<double>{3, 4, 5, 1}));
  const std::string head = "#?RADIANCE\nNROWS=2\nNCOLS=2\nNCOMP=2\n";
  // The raw bytes of the numbers in the byte order of the machine that runs the test; the header
  // names none.
  const auto doubles = [](std::vector<double> values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
  };
  const struct {
    const char* name;
    std::string bytes;
    // Each value is multiplied by the peak of its column's patch and component, then added up
    // along the row. 1e308*5 overflows by itself. In "a sum beyond", 4e307*4 and 1.6e308*1 are
    // both 1.6e308 and finite, but their sum of 3.2e308 is not. A matrix of three columns does not
    // fit two patches and gives no fault here, whatever its values.
    std::string fault;
  } cases[] = {
      {"text", head + "\n1 1 1 1\n1e300 1e300 1e300 1e300\n", ""},
      {"text beyond", head + "\n1 1 1 1\n1 1 1e308 1\n",
       "row 2 component 1: its values times the sky exceed the range of finite numbers (at column 2, 1e+308)"},
      {"a sum beyond", head + "\n1 1 1 1\n1 4e307 1 1.6e308\n",
       "row 2 component 2: its values times the sky exceed the range of finite numbers (at column 2, 1.6e+308)"},
      {"double", head + "FORMAT=double\n\n" + doubles({1, 1e308, 1, 1, 1, 1, 1, 1}),
       "row 1 component 2: its values times the sky exceed the range of finite numbers (at column 1, 1e+308)"},
      {"another shape", "#?RADIANCE\nNROWS=1\nNCOLS=3\nNCOMP=2\n\n1e308 1e308 1e308 1e308 1e308 1e308\n", ""},
  };
  for (const auto& c : cases) {
    write_file(dir / "dc.dmx", c.bytes);
    EXPECT_EQ(product_fault((dir / "dc.dmx").string(), peaks, "the sky"), c.fault) << c.name;
  }
  // row_peaks returns numbers and has no room for a fault text, so an unreadable matrix is an
  // exception.
  EXPECT_THROW(row_peaks((dir / "no sky").string(), "sky matrix"), plugin::KarvoException);
}

TEST(AnswerCheck, ARefusedAnswerNamesTheProgramTheFileAndWhatIsShort) {
  try {
    // The fault texts of the other checks are written to follow the file name, so this call can
    // join them into one sentence.
    refuse_answer("pvalue", "roof", "/t/roof_svf.txt", "holds 800 of 1600 rows");
    // Reached only if nothing was thrown; without it the test would pass silently in that case.
    ADD_FAILURE() << "no refusal";
  } catch (const plugin::KarvoException& e) {
    EXPECT_EQ(std::string(e.what()),
              "pvalue gave an incomplete answer for surface roof: its answer for /t/roof_svf.txt holds 800 of 1600 "
              "rows; nothing is stored for this surface, run the calculation again");
  }
}

// oconv, rtrace and rpict warn of a failed scene command, as Radiance 6.1 prints it, and exit 0.
TEST(AnswerCheck, FailedSceneCommandsInTheErrorOutput) {
  const struct {
    const char* error_output;
    // The command as it stands between the outer quotes, with its leading "!". Only the first
    // failed command is returned, so "!false" wins over "!true". Inner quotes belong to the
    // command, so the text runs to the last quote of the line, which may end in \r\n or in
    // nothing.
    std::optional<std::string> command;
  } cases[] = {
      {"sh: 1: cat: not found\noconv: warning - bad status from \"!cat inner.rad\"\n"
       "oconv: warning - (!cat inner.rad): empty file\n",
       "!cat inner.rad"},
      {"rtrace: warning - bad status from \"!false\"\r\nrtrace: warning - bad status from \"!true\"\r\n", "!false"},
      {"rpict: warning - bad status from \"!sh -c 'echo \"x\"; exit 3'\"", "!sh -c 'echo \"x\"; exit 3'"},
      {"oconv: warning - (!gen): empty file\n", std::nullopt},  // a command that printed nothing
      {"rtrace: warning - no light sources found\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(failed_scene_command(c.error_output), c.command) << c.error_output;

  // Other warnings must not refuse a surface, as rtrace also prints them for sound scenes.
  EXPECT_NO_THROW(refuse_failed_scene_command("rtrace", "roof", "rtrace: warning - no light sources found\n"));
  try {
    // The first case has shell output before the warning and another warning after it, so the
    // command has to be picked out of the middle.
    refuse_failed_scene_command("rtrace", "roof", cases[0].error_output);
    ADD_FAILURE() << "no refusal";
  } catch (const plugin::KarvoException& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind("rtrace failed for surface roof: the scene command \"!cat inner.rad\" failed ", 0),
        0u)
        << e.what();
  }
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
