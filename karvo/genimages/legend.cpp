/*
 * Colours a grey Radiance picture and composes a colour scale with a picture by running Radiance's
 * programs on generated calculation files. grey_hdr_to_fc settles the limits of the scale, has
 * CreateCalFiles write the constants, colours and normalisation, and runs pcomb once over the
 * picture. OverlayerWithLegend writes the constants and colours alone and runs pcomb for the scale
 * column, then psign for the labels, then pcompos, which needs both earlier results. The steps
 * hand data on through working files, so the WorkingFiles object has to live until the last
 * program has ended. Both calls give their programs the environment from process_environment and
 * stop at the first one that fails.
 */
#include "karvo/genimages/legend.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/errors.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/core/unique_file.hpp"
#include "karvo/core/working_names.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/misckit.hpp"

namespace fs = std::filesystem;

namespace karvo::genimages {

using plugin::KarvoException;

namespace {

// Fixed layout of the legend picture.
constexpr int LEGEND_WIDTH = 100;
// label_height divides this same height by the number of divisions, so the label rows and the
// colour column stay matched only while both use this constant.
constexpr int LEGEND_HEIGHT = 200;

// The program `name` in the folder `radiance_path`, or its bare name.
std::string program(const std::string& radiance_path, const std::string& name) {
  return radiance_path.empty() ? name : (fs::path(radiance_path) / name).string();
}

// A new, empty working file of the step, by its absolute path: pcomb takes a -f file as named
// only when its path is absolute (or starts with "./").
std::string new_file(core::WorkingFiles& working, const std::string& folder, const core::UniqueWorkingName& name) {
  return working.add(fs::absolute(core::create_working_file(folder, name))).string();
}

// Calculation files in text mode (the platform's line ends); other texts as their bytes.
void write_text(const std::string& path, const std::string& text, bool text_mode = true) {
  core::write_file(path, text, {}, text_mode ? core::LineEnds::platform : core::LineEnds::as_given);
}

// Runs the program with its error output forwarded; KarvoException for an exit code other than 0.
void run_checked(const core::Command& command, core::RunOptions options) {
  core::RunResult result = core::run(command, options);
  // Forwarded before the exit code is tested, so the program's own message is out even when the
  // exception follows.
  core::forward_errors(result, std::cerr);
  if (!result.ok()) throw KarvoException("Error in: " + core::command_line(command));
}

core::RunOptions options_for(const std::string& radiance_path, const std::string& tmp, core::Input input,
                             core::Output output) {
  core::RunOptions options;
  options.env = process_environment(radiance_path, tmp);
  options.input = std::move(input);
  options.output = std::move(output);
  return options;
}

// Whether the two paths name the same file on disk (the same path when either is missing).
bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  // fs::equivalent sees through links and different spellings of a path, but it needs existing
  // files; an output that is yet to be created is therefore compared by its normalised absolute
  // path.
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  return fs::absolute(a).lexically_normal() == fs::absolute(b).lexically_normal();
}

// The result refers into the entry, so the entry has to outlive it.
const Json& member(const Json& entry, const char* key) {
  if (!entry.is_object()) throw core::TypeError("a palette entry must be a record, not " + core::repr(entry));
  auto found = entry.find(key);
  if (found == entry.end()) throw core::KeyError(key);
  return *found;
}

// Maps 0 to 255 onto the 0 to 1 that pcomb's colours use: 51 becomes 0.2. The range itself is not
// checked, only that the component exists and is a number.
double component(const Json& color, std::size_t i) {
  if (!color.is_array()) throw core::TypeError("a palette colour must be a list, not " + core::repr(color));
  if (i >= color.size()) throw core::IndexError("list index out of range");
  if (!color[i].is_number()) throw core::TypeError("a colour component must be a number, not " + core::repr(color[i]));
  return color[i].get<double>() / 255;
}

// Builds pc0 for a palette as four parallel lists, read through select, which counts from 1, so
// entry k of the palette is pal(k) and colour k. A boundary is given in picture units and
// normalised like the pixels: value 5 on a scale from 0 to 10 gives (5 x 179 - 0) / 1790 = 0.5.
std::string palette_text(int ndivs, const Json& palette) {
  if (!palette.is_array()) throw core::TypeError("a palette must be a list, not " + core::repr(palette));
  std::string pal = "pal(i) : (select(i";
  std::string red = "def_red_arr(i) : select(i";
  std::string green = "def_grn_arr(i) : select(i";
  std::string blue = "def_blu_arr(i) : select(i";
  for (const Json& entry : palette) {
    pal += fmt::format(",{:.2f}", core::to_float(member(entry, "value")));
    const Json& color = member(entry, "color");
    red += fmt::format(",{:.3f}", component(color, 0));
    green += fmt::format(",{:.3f}", component(color, 1));
    blue += fmt::format(",{:.3f}", component(color, 2));
  }
  // Nested ifs pick the colour, and each one opened adds a closing bracket. Three divisions give
  // if(below(1,v),1,if(in(1,v),1,if(in(2,v),2,3))): a value under the first boundary takes colour
  // 1, and whatever no interval catches takes the last colour.
  std::string index = "color_index(v) = if(below(1,v),1,";
  std::string closing = ")";
  for (int k = 1; k < ndivs; ++k) {
    index += fmt::format("if(in({},v),{},", k, k);
    closing += ")";
  }
  index += std::to_string(ndivs) + closing + ";";
  // In this language if takes its second argument when the first is above 0. between therefore
  // includes its lower end and leaves out its upper end, so a value exactly on pal(2) belongs to
  // division 2, not 1.
  return "\n"
         "between(a,x,b) : if(a-x,0,if(x+1e-10-b,0,1));\n"
         "in(i,val) = between(pal(i),val,pal(i+1));\n"
         "above(i,val) = if(val-pal(i),1,0);\n"
         "below(i,val) = if(pal(i)-val,1,0);\n" +
         pal + ")*mult-min_value)/(max_value-min_value);\n" + red + ");\n" + green + ");\n" + blue + ");\n" + index +
         "\n"
         "\n"
         "ro = def_red_arr(color_index(v));\n"
         "go = def_grn_arr(color_index(v));\n"
         "bo = def_blu_arr(color_index(v));\n";
}

// pc0 without a palette. The ramp turns v = 0.5 into red 0.2, green 0.8 and blue 0. The value of
// in decides between the ramp and ra, ga, ba; it stays 1 unless a later -e sets it to iscona's
// counterpart isconta or to iscontb. With 10 divisions, contour lines fall where v crosses 0.05,
// 0.15 and so on, and bands cover the middle fifth of each division, around the same values.
constexpr const char* RAMP_TEXT =
    "\n"
    "or(a,b) : if(a,a,b);\n"
    "EPS : 1e-7;\n"
    "neq(a,b) : if(a-b-EPS,1,b-a-EPS);\n"
    "btwn(a,x,b) : if(a-x,-1,b-x);\n"
    "clip(x) : if(x-1,1,if(x,x,0));\n"
    "frac(x) : x - floor(x);\n"
    "boundary(a,b) : neq(floor(ndivs*a+.5),floor(ndivs*b+.5));\n"
    "\n"
    "isconta = if(btwn(0,v,1),or(boundary(vleft,vright),boundary(vabove,vbelow)),-1);\n"
    "iscontb = if(btwn(0,v,1),btwn(.4,frac(ndivs*v),.6),-1);\n"
    "\n"
    "ro = if(in,clip(1.6*v-.6),ra);\n"
    "go = if(in,clip(if(v-.375,1.6-1.6*v,8/3*v)),ga);\n"
    "bo = if(in,clip(1-8/3*v),ba);\n"
    "\n"
    "ra = 0;\n"
    "ga = 0;\n"
    "ba = 0;\n"
    "\n"
    "in = 1;\n";

// Normalises each pixel to v: with exposure 1 and limits 0 and 1790, a brightness of 5 gives 5 x
// 179 / 1790 = 0.5. map is the identity here so that a later -e can replace it with a logarithm.
// ra, ga and ba take the last input picture's own colours, replacing pc0's zeros.
constexpr const char* PC1_TEXT =
    "\n"
    "norm : mult/(max_value-min_value)/le(1);\n"
    "\n"
    "v = map((li(1)-min_value/mult)*norm);\n"
    "\n"
    "vleft = map(li(1,-1,0)*norm);\n"
    "vright = map(li(1,1,0)*norm);\n"
    "vabove = map(li(1,0,1)*norm);\n"
    "vbelow = map(li(1,0,-1)*norm);\n"
    "\n"
    "map(x) = x;\n"
    "\n"
    "ra = ri(nfiles);\n"
    "ga = gi(nfiles);\n"
    "ba = bi(nfiles);\n";

// The top of the scale from phisto's histogram of the picture: 10 to the first field of its
// second-last line. The histogram is kept in `histo`; it is read from what this call received,
// so that calls sharing the file never read each other's.
double automatic_maximum(const std::string& input_image, const std::string& tmp, const std::string& radiance_path) {
  // An absolute input_image replaces tmp in this join, and the histogram is then written beside
  // the picture.
  const std::string histo = (fs::path(tmp) / (input_image + "_histo.txt")).string();
  // phisto writes a picture's name into a shell command line: the picture goes on its input.
  const core::Command phisto{program(radiance_path, "phisto"), {}};
  core::RunResult result =
      core::run(phisto, options_for(radiance_path, tmp, core::InputFile{input_image}, core::CaptureOutput{}));
  core::forward_errors(result, std::cerr);
  core::replace_file(histo, result.out, core::FileRole::working);  // a working file
  // The lines are views into result.out, which must stay unchanged until the number is parsed.
  const std::vector<std::string_view> lines = core::split_lines(result.out);
  double s = 0;
  std::size_t pos = 0;
  // The size test comes first because lines.size() - 2 would wrap around for fewer than two lines.
  if (lines.size() < 2 || !core::parse_number(core::next_field(lines[lines.size() - 2], pos), s))
    throw KarvoException("Error in: " + core::command_line(phisto) + " < " + input_image);
  // With MULT at 179 the factor is 1, so a field of 2 gives 100. The result is already a display
  // value, and grey_hdr_to_fc does not multiply it by MULT again.
  return static_cast<double>(MULT) / 179 * std::pow(10.0, s);
}

}  // namespace

core::Environment process_environment(const std::string& raybin, const std::string& tmp) {
  core::Environment env = core::current_environment();
  env["TMP"] = tmp;
  env["TEMP"] = tmp;
  // Only this copy changes; the process's own PATH, TMP and TEMP stay as they are.
  env["PATH"] = utils::radiance_search_path(raybin);
#ifdef _WIN32
  const char* root = std::getenv("SystemRoot");
  if (!root) throw core::KeyError("SystemRoot");
  env["SystemRoot"] = root;
#endif
  return env;
}

std::string working_folder(const std::string& tmp_dir) {
  std::error_code ec;
  // A failed existence test counts as missing and falls through to TMP, which is returned without
  // such a test; an empty TMP counts as not set.
  if (!tmp_dir.empty() && fs::exists(tmp_dir, ec)) return tmp_dir;
  if (const char* tmp = std::getenv("TMP"); tmp != nullptr && *tmp != '\0') return tmp;
  fs::path system = fs::temp_directory_path(ec);
  if (ec) throw core::OSError("no folder for the working files: " + tmp_dir + " does not exist, TMP is not set and " +
                              "the system's temporary folder is unknown (" + ec.message() + ")");
  return system.string();
}

void CreateCalFiles(const std::string& pc0name, const std::string& pc1name, double max_value, double min_value,
                    int ndivs, int mult, const Json& palette) {
  // The limits keep six decimals, and both the palette text and pc1 divide by their difference, so
  // callers must pass limits that still differ after this rounding.
  std::string pc0 = fmt::format("max_value : {:.6f};\nmin_value : {:.6f} ;\nmult : {} ;\nndivs : {} ;\n", max_value,
                                min_value, mult, ndivs);
  pc0 += palette.is_null() ? std::string(RAMP_TEXT) : palette_text(ndivs, palette);
  write_text(pc0name, pc0);
  if (!pc1name.empty()) write_text(pc1name, PC1_TEXT);
}

void grey_hdr_to_fc(const std::string& input_image, const Json& max_value, const FalseColourOptions& options) {
  if (!(max_value.is_number() || max_value == "auto"))
    throw core::TypeError("max_value must be a number or 'auto', not " + core::repr(max_value));
  const Json& palette = options.palette;
  if (!palette.is_null() && !palette.is_array())
    throw core::TypeError("a palette must be a list, not " + core::repr(palette));
  // One division per palette entry, so that color_index can reach every colour.
  const int ndivs = palette.is_null() ? 10 : static_cast<int>(palette.size());
  const std::string tmp = working_folder(options.tmp_dir);
  const std::string& raybin = options.radiance_path;

  double top = 0, bottom = options.min_value;
  if (max_value == "auto") {
    top = automatic_maximum(input_image, tmp, raybin);
  } else {
    // pc0 holds its limits as display values: a top of 10 in picture units becomes 1790.
    top = max_value.get<double>() * MULT;
    bottom = options.min_value * MULT;
  }
  // Keeps the normalisation from dividing by 0.
  if (top == bottom) top += 1;

  core::WorkingFiles working;
  const std::string pc0 = new_file(working, tmp, core::LEGEND_FUNCTIONS_0);
  const std::string pc1 = new_file(working, tmp, core::LEGEND_FUNCTIONS_1);
  CreateCalFiles(pc0, pc1, top, bottom, ndivs, MULT, palette);

  // The order of arguments matters, as a later definition replaces an earlier one: in must be set
  // after pc0, and ra, ga, ba and map after pc1, or the files would undo them.
  core::Command pcomb{program(raybin, "pcomb"), {"-f", pc0}};
  auto add = [&](std::initializer_list<std::string> args) { pcomb.args.insert(pcomb.args.end(), args); };
  if (!options.docont.empty()) add({"-e", "in=iscont" + options.docont});
  add({"-f", pc1});
  // Outside the contours a pixel takes ra, ga and ba; zeros make it black instead of the picture's
  // own colour.
  if (options.output_image.empty() || !options.docont.empty()) add({"-e", "ra=0;ga=0;ba=0"});
  if (options.decades != 0) {
    const std::string d = std::to_string(options.decades);
    // Spreads the top decades over 0 to 1. With 2 decades, 0.1 maps to -1 / 2 + 1 = 0.5, while
    // 0.01 and below map to 0.
    add({"-e", "map(x)=if(x-10^-" + d + ",log10(x)/" + d + "+1,0)"});
  }
  add({input_image});

  core::Output target = core::StandardOutput{};
  if (!options.output_image.empty() && !same_file(options.output_image, input_image))
    target = core::OutputFile{options.output_image};
  run_checked(pcomb, options_for(raybin, tmp, core::NoInput{}, target));
}

std::string legend_text(double max_value, const LegendOptions& options) {
  const double min_value = options.min_value;
  const int ndivs = options.ndivs;
  std::string text = options.legend_name + "\n" + options.tpe + "\n" + options.unit + "\n";
  for (int i = 0; i < ndivs; ++i) {
    double value = 0;
    if (options.decades == 0) {
      // The bottom of the scale gets no label: 0 to 1000 in 10 divisions gives 1000, 900 and so on
      // down to 100.
      value = (max_value - min_value) * (ndivs - i) / ndivs + min_value;
    } else {
      const double y = static_cast<double>(ndivs - i) / ndivs;
      // The inverse of the logarithmic map in grey_hdr_to_fc: with 2 decades and a scale from 0 to
      // 1000, the label at y = 0.5 is 1000 x 10^-1 = 100.
      value = (max_value - min_value) * std::pow(10.0, (y - 1) * options.decades) + min_value;
    }
    if (options.tpe == "total")
      text += fmt::format("{}\n", static_cast<std::int64_t>(std::trunc(value)));
    else
      text += fmt::format("{:.3f}\n", value);
  }
  return text;
}

int label_height(int ndivs, const std::string& docont) {
  // Needs ndivs of at least 1, which OverlayerWithLegend checks first. 10 divisions give 20.5,
  // rounded to the even 20; 8 give 25.5, rounded to 26.
  int height = static_cast<int>(core::round_half_even(static_cast<double>(LEGEND_HEIGHT) / ndivs + 0.5));
  return docont == "a" || docont == "b" ? height - 1 : height;
}

bool OverlayerWithLegend(const std::string& input_image, double max_value, const LegendOptions& options) {
  if (options.ndivs < 1)
    throw KarvoException(fmt::format("A legend needs at least 1 division, not {}", options.ndivs));
  const int loff = options.docont == "a" ? 12 : options.docont == "b" ? 13 : 0;
  const std::string tmp = working_folder(options.tmp_dir);
  const std::string& raybin = options.radiance_path;

  core::WorkingFiles working;
  const std::string pc0 = new_file(working, tmp, core::LEGEND_FUNCTIONS_0);
  // Done before both the constants and the labels are written, so that they agree; equal limits
  // would print the same value in every row.
  if (max_value == options.min_value) max_value += 1;
  // No pc1 is needed, since v is computed from the row instead of a picture. Of these constants
  // only ndivs affects the column, through its contours.
  CreateCalFiles(pc0, "", max_value, options.min_value, options.ndivs, MULT, nullptr);
  std::vector<std::string> pc0args = {"-f", pc0};
  if (!options.docont.empty()) pc0args.insert(pc0args.end(), {"-e", "in=iscont" + options.docont});

  const std::string scol = new_file(working, tmp, core::LEGEND_COLOURS);
  const std::string slab = new_file(working, tmp, core::LEGEND_LABELS);
  core::Command pcomb{program(raybin, "pcomb"), pc0args};
  // v rises from 0.0025 in the bottom row to 0.9975 in the top one of 200. vleft and vright equal
  // v, so contours depend only on the rows above and below.
  pcomb.args.insert(pcomb.args.end(), {"-e", "v=(y+.5)/yres;vleft=v;vright=v", "-e",
                                       "vbelow=(y-.5)/yres;vabove=(y+1.5)/yres", "-x", std::to_string(LEGEND_WIDTH),
                                       "-y", std::to_string(LEGEND_HEIGHT)});
  run_checked(pcomb, options_for(raybin, tmp, core::NoInput{}, core::OutputFile{scol}));

  const std::string labels = new_file(working, tmp, core::LEGEND_TEXT);
  write_text(labels, legend_text(max_value, options), false);
  const int height = label_height(options.ndivs, options.docont);
  // White characters on black: the black matters to pcompos, whose threshold of .2 drops the dark
  // background so that the colour column shows between the characters.
  core::Command psign{program(raybin, "psign"),
                      {"-s", "-.15", "-cf", "1", "1", "1", "-cb", "0", "0", "0", "-h", std::to_string(height)}};
  run_checked(psign, options_for(raybin, tmp, core::InputFile{labels}, core::OutputFile{slab}));

  const bool to_standard_output = options.output_image.empty();
  core::Command pcompos{program(raybin, "pcompos"),
                        {scol, "0", "0", "-t", ".2", slab, "0", std::to_string(to_standard_output ? loff - 1 : loff),
                         input_image, std::to_string(LEGEND_WIDTH), "0"}};
  core::Output target = core::StandardOutput{};
  if (!to_standard_output) target = core::OutputFile{options.output_image};
  run_checked(pcompos, options_for(raybin, tmp, core::NoInput{}, target));
  return true;
}

}  // namespace karvo::genimages
