// `karvo legend`: the legend module as a command-line tool. The words after "legend" are read
// in pairs (option, value) exactly as given: -m the top of the scale (default 16), -t the second
// label line (default "average"), -l the first (default "year"), -log the decades of a
// logarithmic scale (default 0), -p the input picture (required), -cl contour lines, -cb contour
// bands (their values ignored), -n the divisions (default 10); other options are ignored, an
// unpaired last word is dropped and a later pair overrides an earlier one. The list of pairs is
// printed first, as one line; the composed picture follows it on the standard output.
//
// Radiance is found as `karvo run` finds it on PATH; its lib folder becomes RAYPATH when that is
// unset. Exit codes: 0 done; 1 no arguments ("legend: Missing arguments"), no input picture
// ("Input image not defined"), a value of -m that is no number, of -log that is no whole
// number or of -n that is no whole number from 1 (a message naming the option and its value),
// or a failed composition (its message on the error output); 3 no Radiance installation found.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace karvo::launcher {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// (word 1, word 2), (word 3, word 4), ...; an unpaired last word is dropped.
Pairs option_pairs(const std::vector<std::string>& words);
// The pairs as the tool prints them: [('-p', 'a.hdr'), ('-m', '5')].
std::string pairs_line(const Pairs& pairs);

// The whole tool; returns the exit code. Messages go to `out` and `err`; the picture goes to
// this process's standard output.
int legend_main(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

}  // namespace karvo::launcher
