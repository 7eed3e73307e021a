// The example projects of the source tree, run end to end by the `radiance` tests: each run
// must end with exit code 0 and no warning, and the figures that the READMEs quote for it
// must be what it gives. Also the check that a picture holds only its palette's colours.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "karvo/core/process.hpp"
#include "karvo/core/pyvalue.hpp"

namespace Magick {
class Image;
}

namespace karvo::testing {

// Every example project, by its path under examples/; the example tests run each of them.
const std::vector<std::string>& example_projects();

// examples/<relative> of the source tree.
std::filesystem::path example_file(const std::string& relative);

// `karvo run` of a project file with the real Radiance at `radiance`, in the top temporary
// folder `top`, with `more` options after those; of an example project by its path under
// examples/.
core::RunResult run_project(const std::filesystem::path& project, const std::filesystem::path& top,
                            const std::string& radiance, const std::vector<std::string>& more = {});
core::RunResult run_example(const std::string& relative, const std::filesystem::path& top, const std::string& radiance);

// Exit code 0 and the summary's "Warnings: 0".
::testing::AssertionResult ran_clean(const core::RunResult& run);

enum class Measure { mean, min, max };

// A figure that README.md or an example's README quotes about an example's results: the
// measure of one surface's values (its report text's values; for pictures, the picture's
// pixels in W/m2), optionally of the sensors at one y only, and how far the run may be off.
struct QuotedFigure {
  const char* project;  // path under examples/
  const char* surface;
  Measure measure;
  double value;
  double tolerance;
  std::optional<double> y = std::nullopt;  // metres: only the sensors of this row
};

const std::vector<QuotedFigure>& quoted_figures();

// Checks every quoted figure of `project` against its run's folder `tmp`.
void expect_quoted_figures(const std::string& project, const std::filesystem::path& tmp);

// The green channel of a flat Radiance picture's pixels (W/m2 for an irradiance picture),
// scan line after scan line.
std::vector<double> picture_values(const std::filesystem::path& picture);

// The colours of a palette section's entries.
std::vector<std::array<int, 3>> palette_colours(const core::Json& palette_section);

// The pixels of a picture farther than `tolerance` levels in a channel from every colour
// (the first few, with their place and colour); empty when there is none.
std::string off_palette_pixels(const Magick::Image& picture, const std::vector<std::array<int, 3>>& colours,
                               int tolerance);
std::string off_palette_pixels(const std::filesystem::path& picture, const std::vector<std::array<int, 3>>& colours,
                               int tolerance);

}  // namespace karvo::testing
