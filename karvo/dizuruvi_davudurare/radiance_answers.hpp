// Reading what the Radiance programs of the picture and sky-view-factor workers answer: the
// record that the sky-view-factor pipeline prints per sensor, the survey those records make,
// and the layout of the picture that rtrace writes. All parsing of these answers is here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace karvo::dizuruvi_davudurare
