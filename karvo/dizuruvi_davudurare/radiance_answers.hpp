// Reading and checking what the Radiance programs of the calculation workers answer: the
// record that the sky-view-factor pipeline prints per sensor, the survey those records make,
// the layout of the picture that rtrace writes, and the completeness of every answer a worker
// keeps (text answers of a known count of lines and values, Radiance matrices as their header
// describes them, every value a finite number). An answer is used only once its check finds
// nothing wrong: a program that is cut short, or writes "nan" or "inf", and exits 0 fails the
// surface instead of giving a wrong result.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo/core/textscan.hpp"

namespace karvo::dizuruvi_davudurare {

// The two numbers of one sky-view-factor record: the open sky in percent of the hemisphere and
// in steradians.
struct SvfRecord {
  double percent = 0.0;
  double steradians = 0.0;
};

// The record of rcalc's output when it is exactly one line (ended by "\n" or not) of two finite
// numbers separated by blanks or tabs; nothing otherwise (nothing printed included).
std::optional<SvfRecord> svf_record(std::string_view output);

// The first field of every record of a survey, in file order; header lines ("#" first) and
// empty lines are skipped. ValueError naming the file and line for a first field that is no
// number; OSError when the file cannot be read.
std::vector<double> survey_first_fields(const std::string& path);

// What is wrong with the picture at `path` as rtrace writes it for a raster of width × height
// rays (header, a blank line, "-Y <height> +X <width>", then 4 bytes of flat RGBE per pixel):
// empty when it holds exactly that, else a short description ("holds 7 of 8 pixels", "has no
// resolution line", ...).
std::string picture_fault(const std::string& path, std::int64_t width, std::int64_t height);

// What a later step refuses in a finite value: empty when it takes the value, else why not
// ("beyond ..."), appended to "row r value v is '<text>', ".
using ValueFault = std::function<std::string(double value)>;

// What is wrong with a text answer that must be exactly `rows` lines of `fields` finite numbers
// (separated by blanks or tabs), the last one ended by a line break: empty when it is so, else
// a short description ("holds 3 of 4 rows", "ends in row 4 cut short (no line end)", "row 2
// holds 5 values where 6 belong", "holds more than 4 rows", "row 2 value 4 is 'nan', not a
// finite number"). `refuse`, when given, is asked about every finite value too.
std::string text_fault(std::string_view text, std::size_t rows, std::size_t fields, const ValueFault& refuse = {});
// The same for the text file at `path`, read a line at a time; a file that cannot be opened or
// read is a fault ("cannot be read: ..."). A fault found on a full disk says so first
// (utils::answer_fault), as does matrix_fault's.
std::string text_file_fault(const std::string& path, std::size_t rows, std::size_t fields,
                            const ValueFault& refuse = {});

// What the header of a Radiance matrix says: the counts (-1 where the header has none), FORMAT
// (empty when none), whether its BYTEORDER is not this machine's, and where its values start.
struct MatrixHeader {
  std::int64_t nrows = -1, ncols = -1, ncomp = 1;
  std::string format;
  bool swapped = false;
  std::uintmax_t data_start = 0;
  // NROWS x NCOLS x NCOMP and NCOLS x NCOMP; nothing when it is beyond 64 bits.
  std::optional<std::uint64_t> values() const;
  std::optional<std::uint64_t> row_values() const;
};

// Reads the header of the matrix at the start of `reader` (up to and with its blank line; the
// reader then stands before the first line of values). The header, or nothing with `fault` set
// ("holds no Radiance matrix header", "has a header without its end (the blank line)", "has no
// counts NROWS, NCOLS and NCOMP in its header").
std::optional<MatrixHeader> read_matrix_header(core::LineReader& reader, std::string& fault);
// The header of the matrix file at `path`; KarvoException "the <what> <path> <fault>" when it
// has none with its counts or cannot be read.
MatrixHeader matrix_header(const std::string& path, const std::string& what);

// What is wrong with the Radiance matrix at `path` (a header with NROWS, NCOLS, NCOMP and
// FORMAT, a blank line, the values): empty when its header has NROWS = `rows` and, unless
// `cols` is negative, NCOLS = `cols`, and the values are complete: NROWS lines of NCOLS x NCOMP
// numbers, the last ended by a line break (FORMAT ascii or none; text_fault's descriptions), or exactly NROWS x NCOLS x
// NCOMP numbers of 4 bytes (float) or 8 bytes (double), none of them NaN or infinite (in the
// header's BYTEORDER, else this machine's). Counts whose product is beyond 64 bits, and a file
// that cannot be opened or read, are faults.
std::string matrix_fault(const std::string& path, std::int64_t rows, std::int64_t cols = -1);

// Per row and component of the (complete) matrix at `path`, the largest magnitude of its values
// over the columns: NROWS x NCOMP numbers, row after row. KarvoException naming `what` when it
// cannot be read.
std::vector<double> row_peaks(const std::string& path, const std::string& what);
// What makes the product of the (complete) matrix at `path` with a right factor of the row
// peaks `peaks` (row_peaks) overflow: for each row and component the sum over the columns of
// |value| x the peak of that column's row must stay finite. Empty when it does, or when the
// shapes do not fit (the product's own step refuses those); else "row r component c: its
// values times <other> exceed the range of finite numbers (at column k, <value>)".
std::string product_fault(const std::string& path, const std::vector<double>& peaks, const std::string& other);

// Fails the surface for an answer that a check found wrong: KarvoException "<program> gave an
// incomplete answer for surface <surface>: its answer for <file> <fault>; nothing is stored for this surface,
// run the calculation again". `file` names the file the answer was meant for.
[[noreturn]] void refuse_answer(const std::string& program, const std::string& surface, const std::string& file,
                                const std::string& fault);

// The first scene command ("!cat part.rad", a scene file's line that runs a program) that a
// Radiance program's error output reports as failed: oconv, and rtrace or rpict reading an
// octree's scene files again, run each through the shell and only warn ("<program>: warning -
// bad status from \"!…\"") when it is not found or exits non-zero, leaving its objects out.
// Nothing when every command succeeded.
std::optional<std::string> failed_scene_command(std::string_view error_output);

// Fails the surface when `error_output` reports a failed scene command: KarvoException
// "<program> failed for surface <surface>: the scene command "<command>" failed …".
void refuse_failed_scene_command(const std::string& program, const std::string& surface, std::string_view error_output);

}  // namespace karvo::dizuruvi_davudurare
