/*
 * Turns the words after the subcommand into a legend drawn over a picture: the words become pairs,
 * the pairs are printed and read into a LegendCall, Radiance is looked up, and the composition
 * runs. A stage that fails ends the tool with its exit code, so the composition starts with
 * converted options, a named picture and RAYPATH set for Radiance.
 */
#include "karvo/launcher/legend_command.hpp"

#include <cstdlib>
#include <iostream>
#include <limits>

#include "karvo/core/errors.hpp"
#include "karvo/core/pyvalue.hpp"
#include "karvo/genimages/legend.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/launcher/plain_words.hpp"
#include "karvo/plugin/exceptions.hpp"

namespace karvo::launcher {

namespace {

constexpr int EXIT_LEGEND_FAILED = 1;

struct LegendCall {
  std::string input_image;
  double scale = 16;
  genimages::LegendOptions options;
};

// The options of the pairs, in order. BadOption for a value of -m that is no number, of -log
// that is no whole number, of -n that is no whole number from 1.
LegendCall legend_call(const Pairs& pairs) {
  LegendCall call;
  // Set before the loop so that -l can replace it; options without a pair keep what LegendCall and
  // LegendOptions start with.
  call.options.legend_name = "year";
  for (const auto& [option, value] : pairs) {
    if (option == "-m") {
      call.scale = option_number(option, value);
    } else if (option == "-t") {
      call.options.tpe = value;
    } else if (option == "-l") {
      call.options.legend_name = value;
    } else if (option == "-log") {
      call.options.decades = option_whole_number(option, value, std::numeric_limits<int>::min(),
                                                 "the decades of a logarithmic scale, 0 for a linear one");
    } else if (option == "-p") {
      call.input_image = value;
    } else if (option == "-cl") {
      // -cl and -cb write the same field, so the later one wins: -cl x -cb y leaves "b".
      call.options.docont = "a";
    } else if (option == "-cb") {
      call.options.docont = "b";
    } else if (option == "-n") {
      call.options.ndivs = option_whole_number(option, value, 1, "the divisions of the scale");
    }
  }
  return call;
}

// A failure of the composition in words: the message of the system's own errors, "legend
// failed: " and the message of the others.
std::string error_text(const std::exception& e) {
  if (dynamic_cast<const plugin::KarvoException*>(&e)) return e.what();
  return std::string("legend failed: ") + e.what();
}

}  // namespace

Pairs option_pairs(const std::vector<std::string>& words) {
  Pairs pairs;
  // Comparing i + 1 with the size, not i with size - 1, keeps an empty list from wrapping around;
  // of five words, the fifth has no partner.
  for (std::size_t i = 0; i + 1 < words.size(); i += 2) pairs.emplace_back(words[i], words[i + 1]);
  return pairs;
}

std::string pairs_line(const Pairs& pairs) {
  std::string line = "[";
  for (const auto& [option, value] : pairs)
    line += (line.size() > 1 ? ", (" : "(") + core::text_repr(option) + ", " + core::text_repr(value) + ")";
  return line + "]";
}

int legend_main(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
  if (words.empty()) {
    out << "legend: Missing arguments" << std::endl;
    return EXIT_LEGEND_FAILED;
  }
  const Pairs pairs = option_pairs(words);
  out << pairs_line(pairs) << std::endl;
  LegendCall call;
  try {
    call = legend_call(pairs);
  } catch (const BadOption& e) {
    err << e.what() << std::endl;
    return EXIT_LEGEND_FAILED;
  }
  // Also reached by -p with an empty value, which looks the same as no -p.
  if (call.input_image.empty()) {
    out << "Input image not defined" << std::endl;
    return EXIT_LEGEND_FAILED;
  }

  try {
    const char* path_env = std::getenv("PATH");
    RadianceInstall radiance = find_radiance("", "", path_env ? path_env : "");
    call.options.radiance_path = radiance.bin;
    // Must happen before the composition, as Radiance programs look for their library files
    // through RAYPATH; a value that the caller has set stays in force.
    if (std::getenv("RAYPATH") == nullptr) {
#ifdef _WIN32
      _putenv_s("RAYPATH", radiance.lib.c_str());
#else
      ::setenv("RAYPATH", radiance.lib.c_str(), 1);
#endif
    }
  } catch (const RadianceNotFound& e) {
    err << e.what() << std::endl;
    return EXIT_NO_RADIANCE;
  }
  try {
    // The temporary object does the whole composition as it is constructed; nothing is kept of it.
    genimages::OverlayerWithLegend(call.input_image, call.scale, call.options);
  } catch (const std::exception& e) {
    err << error_text(e) << std::endl;
    return EXIT_LEGEND_FAILED;
  }
  return EXIT_DONE;
}

}  // namespace karvo::launcher
