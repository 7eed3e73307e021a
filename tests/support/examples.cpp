/*
 * Runs the example projects through the command line program and checks their results against the
 * figures quoted in the READMEs. A test runs a project into a temporary folder, checks the run
 * with ran_clean, then passes the project's name and the folder of its reports to
 * expect_quoted_figures. That function picks the project's rows from the table, reads each
 * surface's values from a picture or a text report, and compares the mean, minimum or maximum. Two
 * further helpers check that a picture holds only the colours of a palette.
 */
#include "support/examples.hpp"

#include <Magick++.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <sstream>

#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::testing {

// The names are relative to the examples folder and serve as keys too: the figures below are found
// by exactly this text.
const std::vector<std::string>& example_projects() {
  static const std::vector<std::string> projects = {"courtyard/illuminance.json", "courtyard/project.json",
                                                    "courtyard/project_da.json",  "courtyard/project_wa.json",
                                                    "courtyard/project_wrf.json", "courtyard/sky_view_factor.json",
                                                    "overhang/project.json"};
  return projects;
}

fs::path example_file(const std::string& relative) {
  // Goes two folders up from the fixtures, for example from /a/tests/fixtures to /a/examples. A
  // slash at the end of the fixtures path would use up one of the two steps.
  return fs::path(KARVO_TEST_FIXTURES).parent_path().parent_path() / "examples" / relative;
}

core::RunResult run_project(const fs::path& project, const fs::path& top, const std::string& radiance,
                            const std::vector<std::string>& more) {
  core::RunOptions options;
  // The program sees the test's own environment, including variables that a test has set for a
  // while.
  options.inherit_env = true;
  std::vector<std::string> args = {"run", project.string(), "--radiance", radiance, "--tmp", top.string()};
  // Extra arguments go last, after the fixed options.
  args.insert(args.end(), more.begin(), more.end());
  return core::run({KARVO_CLI, args}, options);
}

core::RunResult run_example(const std::string& relative, const fs::path& top, const std::string& radiance) {
  return run_project(example_file(relative), top, radiance);
}

::testing::AssertionResult ran_clean(const core::RunResult& run) {
  // The list of error texts can be empty, and at(0) would then throw.
  const std::string err = run.err.empty() ? std::string() : run.err.at(0);
  if (run.exit_codes.at(0) != 0)
    return ::testing::AssertionFailure() << "exit code " << run.exit_codes.at(0) << "\n" << run.out << err;
  // A run that exits with 0 but reports warnings still fails, and its output goes into the
  // message.
  if (!run.out.ends_with("Warnings: 0\n")) return ::testing::AssertionFailure() << "warnings:\n" << run.out << err;
  return ::testing::AssertionSuccess();
}

// The figures quoted in README.md and examples/*/README.md, with the rounding they state.
const std::vector<QuotedFigure>& quoted_figures() {
  using enum Measure;
  // Each row gives project, surface, measure, quoted value and tolerance, and for some a y that
  // limits the check to one row of sensors. A tolerance of 0 asks for the exact value.
  static const std::vector<QuotedFigure> figures = {
      // Hours of sun over the week (whole hours, exact).
      {"courtyard/project.json", "courtyard_ground", min, 28, 0},
      {"courtyard/project.json", "courtyard_ground", max, 77, 0},
      {"courtyard/project.json", "north_facade", min, 42, 0},
      {"courtyard/project.json", "north_facade", max, 63, 0},
      {"courtyard/project.json", "east_facade", min, 42, 0},
      {"courtyard/project.json", "east_facade", max, 51, 0},
      // The noon sun's irradiance in W/m2.
      {"courtyard/illuminance.json", "courtyard_ground", max, 379, 2},
      {"courtyard/illuminance.json", "courtyard_ground", min, 0, 0},
      {"courtyard/illuminance.json", "north_facade", mean, 185, 2},
      {"courtyard/illuminance.json", "east_facade", max, 0, 0},
      // Sky view factor in percent.
      {"courtyard/sky_view_factor.json", "courtyard_ground", mean, 45, 1},
      {"courtyard/sky_view_factor.json", "courtyard_ground", min, 40, 1},
      {"courtyard/sky_view_factor.json", "courtyard_ground", max, 52, 1},
      {"courtyard/sky_view_factor.json", "north_facade", mean, 37, 1},
      {"courtyard/sky_view_factor.json", "east_facade", mean, 38, 1},
      {"courtyard/sky_view_factor.json", "north_facade", min, 28, 1},
      {"courtyard/sky_view_factor.json", "east_facade", max, 47, 1},
      // Daylight factor in percent, by the terrace's rows 1.5 m and 2.5 m behind the overhang's edge.
      {"overhang/project.json", "open_ground", mean, 100, 1},
      {"overhang/project.json", "terrace", mean, 30, 1, 8.5},
      {"overhang/project.json", "terrace", mean, 22, 1, 9.5},
      // The annual examples: the means over a surface's sensors and their ranges. Their options hold -u-
      // (correlated sampling), so that a run gives the same values each time on one machine.
      {"courtyard/project_da.json", "courtyard_ground", mean, 76, 1.5},
      {"courtyard/project_da.json", "courtyard_ground", min, 57, 3},
      {"courtyard/project_da.json", "courtyard_ground", max, 96, 3},
      {"courtyard/project_da.json", "north_facade", mean, 76, 1.5},
      {"courtyard/project_da.json", "north_facade", min, 50, 3},
      {"courtyard/project_da.json", "north_facade", max, 87, 3},
      {"courtyard/project_da.json", "east_facade", mean, 51, 1.5},
      {"courtyard/project_da.json", "east_facade", min, 44, 3},
      {"courtyard/project_da.json", "east_facade", max, 65, 3},
      {"courtyard/project_wa.json", "courtyard_ground", mean, 6.4, 0.1},
      {"courtyard/project_wa.json", "courtyard_ground", min, 4.8, 0.3},
      {"courtyard/project_wa.json", "courtyard_ground", max, 7.6, 0.3},
      {"courtyard/project_wa.json", "north_facade", mean, 3.6, 0.1},
      {"courtyard/project_wa.json", "north_facade", min, 2.8, 0.3},
      {"courtyard/project_wa.json", "north_facade", max, 4.9, 0.3},
      {"courtyard/project_wrf.json", "courtyard_ground", mean, 74, 1.5},
      {"courtyard/project_wrf.json", "courtyard_ground", min, 56, 4},
      {"courtyard/project_wrf.json", "courtyard_ground", max, 88, 4},
      {"courtyard/project_wrf.json", "north_facade", mean, 91, 1.5},
      {"courtyard/project_wrf.json", "north_facade", min, 69, 4},
      {"courtyard/project_wrf.json", "north_facade", max, 121, 4},
  };
  return figures;
}

// Reads the green channel of a Radiance picture as its values. The pixels have to be stored flat,
// four bytes each, since run-length coding is not undone here.
std::vector<double> picture_values(const fs::path& picture) {
  const std::string bytes = read_file(picture);
  // The header ends at the first empty line, and one line with the picture's size follows. The
  // inner search finds the start of that line, the outer one its end, and the pixels begin right
  // after it.
  const std::size_t start = bytes.find('\n', bytes.find("\n\n") + 2) + 1;
  std::vector<double> values;
  for (std::size_t i = start; i + 4 <= bytes.size(); i += 4) {
    const auto e = static_cast<unsigned char>(bytes[i + 3]);
    // The fourth byte is the exponent shared by the three colours, offset by 128; 8 more come off
    // because the mantissa counts in 256ths. Green 127 with exponent 129 gives 127.5 / 128 =
    // 0.996. An exponent of 0 means black.
    values.push_back(e == 0 ? 0.0 : (static_cast<unsigned char>(bytes[i + 1]) + 0.5) * std::ldexp(1.0, e - 136));
  }
  return values;
}

namespace {

// A picture takes precedence over the text report, and y has no effect on it. In a text report the
// third number of a row is compared with y and the last number is the value.
std::vector<double> surface_values(const fs::path& tmp, const QuotedFigure& figure) {
  const std::string surface = figure.surface;
  if (fs::exists(tmp / (surface + "_report.hdr"))) return picture_values(tmp / (surface + "_report.hdr"));
  std::vector<double> values;
  for (const auto& row : number_rows(tmp / (surface + "_report.txt")))
    if (!figure.y || std::abs(row.at(2) - *figure.y) < 1e-6) values.push_back(row.back());
  return values;
}

}  // namespace

// A project without rows in the table passes with nothing checked, so its name has to match the
// table's text exactly.
void expect_quoted_figures(const std::string& project, const fs::path& tmp) {
  for (const QuotedFigure& figure : quoted_figures()) {
    if (figure.project != project) continue;
    const std::vector<double> values = surface_values(tmp, figure);
    // An empty list would make the mean divide by zero and the minimum and maximum dereference the
    // end, so it is reported and skipped.
    if (values.empty()) {
      ADD_FAILURE() << project << ": no values of " << figure.surface;
      continue;
    }
    double got = 0;
    switch (figure.measure) {
      case Measure::mean:
        got = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
        break;
      case Measure::min:
        got = *std::min_element(values.begin(), values.end());
        break;
      case Measure::max:
        got = *std::max_element(values.begin(), values.end());
        break;
    }
    EXPECT_NEAR(got, figure.value, figure.tolerance)
        << project << " " << figure.surface << (figure.y ? " at y " + std::to_string(*figure.y) : std::string())
        << ": the READMEs quote " << figure.value;
  }
}

// Keeps the order of the entries and drops their values.
std::vector<std::array<int, 3>> palette_colours(const core::Json& palette_section) {
  std::vector<std::array<int, 3>> colours;
  for (const core::Json& entry : palette_section.at("palette"))
    colours.push_back(
        {entry.at("color").at(0).get<int>(), entry.at("color").at(1).get<int>(), entry.at("color").at(2).get<int>()});
  return colours;
}

std::string off_palette_pixels(const fs::path& picture, const std::vector<std::array<int, 3>>& colours, int tolerance) {
  return off_palette_pixels(Magick::Image(picture.string()), colours, tolerance);
}

// Returns an empty text when every pixel is near one of the colours, otherwise a description of
// the faults for the test's message.
std::string off_palette_pixels(const Magick::Image& picture, const std::vector<std::array<int, 3>>& colours,
                               int tolerance) {
  // A copy, so that the change of type leaves the caller's picture as it was.
  Magick::Image image = picture;
  image.type(Magick::TrueColorType);
  std::ostringstream faults;
  std::size_t count = 0;
  for (std::size_t y = 0; y < image.rows(); ++y)
    for (std::size_t x = 0; x < image.columns(); ++x) {
      const Magick::ColorRGB c = image.pixelColor(static_cast<ssize_t>(x), static_cast<ssize_t>(y));
      // Channels run from 0 to 1 here; rounding rather than cutting off keeps a channel stored as
      // 254 from turning into 253.
      const std::array<int, 3> rgb = {static_cast<int>(std::lround(c.red() * 255)),
                                      static_cast<int>(std::lround(c.green() * 255)),
                                      static_cast<int>(std::lround(c.blue() * 255))};
      // Each channel has to be within the tolerance on its own: with 2, (253, 1, 0) is near (255,
      // 0, 0) and (252, 0, 0) is not.
      const bool near = std::any_of(colours.begin(), colours.end(), [&](const std::array<int, 3>& p) {
        for (std::size_t k = 0; k < 3; ++k)
          if (std::abs(rgb[k] - p[k]) > tolerance) return false;
        return true;
      });
      // The count rises only for pixels that are off the palette. The first five are written out;
      // later ones are just counted, which keeps the message short.
      if (near || ++count > 5) continue;
      faults << "(" << rgb[0] << "," << rgb[1] << "," << rgb[2] << ") at " << x << "," << y << "; ";
    }
  if (count > 5) faults << count << " pixels in all";
  return faults.str();
}

}  // namespace karvo::testing
