// False-colour legends after the Radiance false-colour method: a grey Radiance picture turned
// into colours through two generated calculation files (`pc0`: constants and colours, `pc1`:
// the normalisation) and `pcomb` (`grey_hdr_to_fc`), and a legend put beside a picture: a
// colour scale column (`pcomb`), value labels (`psign`) and their composition with the picture
// (`pcompos`) (`OverlayerWithLegend`).
//
// Every program runs as a child through core::run, from an argument list, one at a time, each
// waited for; what it writes on its standard error reaches this process's standard error. A
// program ending with an exit code other than 0 raises KarvoException "Error in: <its argument
// list>" after its output file was closed; one that cannot start raises OSError. The working
// files (calculation files, legend pictures and texts) are created in the given temporary
// folder, or when nothing exists there in the folder TMP names, else the system's temporary
// folder; each is created exclusively under a unique name and removed when the call ends, also
// on failure.
#pragma once

#include <string>
#include <utility>

#include "karvo/core/process.hpp"
#include "karvo/core/pyvalue.hpp"

namespace karvo::genimages {

using core::Json;

// Radiance's luminous efficacy: picture values x MULT are display values.
inline constexpr int MULT = 179;

// The environment of the module's Radiance children: this process's own with TMP and TEMP set to
// `tmp` and PATH to utils::radiance_search_path(raybin); RAYPATH and the rest as the process
// has them. (Windows: the runner keeps the children's console windows hidden, and SystemRoot
// is kept.)
core::Environment process_environment(const std::string& raybin, const std::string& tmp);

// The folder for the working files: `tmp_dir` when something exists there, else the folder
// TMP names, else the system's temporary folder.
std::string working_folder(const std::string& tmp_dir);

// Writes the pc0 file to `pc0name` (the palette text with a palette, an empty list included;
// the colour ramp with its contour functions with none, i.e. null) and, unless `pc1name` is
// empty, the pc1 file. A palette is a list of {"value": number or numeric text, "color": [r, g,
// b] from 0 to 255}; an entry without either raises KeyError, a colour of fewer than three
// components IndexError, a value that is no number ValueError or TypeError. OSError for a file
// that cannot be written.
void CreateCalFiles(const std::string& pc0name, const std::string& pc1name = "", double max_value = 1000,
                    double min_value = 0, int ndivs = 10, int mult = MULT, const Json& palette = nullptr);

struct FalseColourOptions {
  double min_value = 0;       // picture units
  Json palette = nullptr;     // the divisions; null draws the colour ramp in 10 divisions
  int decades = 0;            // of a logarithmic scale; 0 for a linear one
  std::string docont;         // "a" contour lines, "b" contour bands (ramp only), "" none
  std::string output_image;   // "" or the input picture itself: the caller's standard output
  std::string tmp_dir;        // folder of the working files
  std::string radiance_path;  // folder of the programs; "" for their bare names on PATH
};

// Converts the grey picture `input_image` into false colour. `max_value` is the top of the
// scale in picture units, or "auto" for the picture's own (from phisto's histogram of the picture
// on its input, written to <tmp>/<input_image>_histo.txt; KarvoException "Error in: <phisto's
// command> < <input_image>" when it gives no
// usable second-last line). TypeError for any other `max_value`. The input picture is never
// written: an output that is the same file goes to the standard output.
void grey_hdr_to_fc(const std::string& input_image, const Json& max_value, const FalseColourOptions& options = {});

struct LegendOptions {
  double min_value = 0;
  int ndivs = 10;             // divisions of the scale, and value labels; at least 1
  std::string legend_name;    // first header line of the labels
  std::string tpe = "average";  // second header line; "total" gives integer labels
  std::string unit;           // third header line
  int decades = 0;            // of a logarithmic scale of the labels; 0 for a linear one
  std::string docont;         // "a" contour lines, "b" contour bands, "" plain colours
  std::string output_image;   // "" sends the composed picture to the caller's standard output
  std::string tmp_dir;
  std::string radiance_path;
};

// The label text of the legend: the three header lines, then one value per division from the
// top of the scale down, "%.3f" (or truncated "%d" when `tpe` is "total").
std::string legend_text(double max_value, const LegendOptions& options);
// The character height of the labels: round(200 / ndivs + 0.5), halves to even, 1 less with a
// contour mode.
int label_height(int ndivs, const std::string& docont);

// Puts a false-colour legend of the scale `min_value` to `max_value` to the left of the picture
// `input_image`: the scale column at (0, 0), the labels over it, the picture at (100, 0). Returns
// true. KarvoException for `ndivs` below 1, before any file is made.
bool OverlayerWithLegend(const std::string& input_image, double max_value, const LegendOptions& options = {});

}  // namespace karvo::genimages
