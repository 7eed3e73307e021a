#include "karvo/launcher/legend_command.hpp"

#include <cstdlib>
#include <iostream>
#include <limits>

#include "karvo/core/errors.hpp"
#include "karvo/core/pyvalue.hpp"
#include "karvo/genimages/legend.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/plugin/exceptions.hpp"

namespace karvo::launcher {

namespace {

constexpr int EXIT_LEGEND_FAILED = 1;

struct LegendCall {
  std::string input_image;
  double scale = 16;
  genimages::LegendOptions options;
};

int whole_number(const std::string& option, const std::string& value) {
  std::int64_t n = core::to_int(std::string_view(value));
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
    throw core::ValueError("the value of " + option + " is out of range: " + value);
  return static_cast<int>(n);
}

// The options of the pairs, in order. ValueError for a value of -m, -log or -n that is no number.
LegendCall legend_call(const Pairs& pairs) {
  LegendCall call;
  call.options.legend_name = "year";
  for (const auto& [option, value] : pairs) {
    if (option == "-m") {
      call.scale = core::to_float(std::string_view(value));
    } else if (option == "-t") {
      call.options.tpe = value;
    } else if (option == "-l") {
      call.options.legend_name = value;
    } else if (option == "-log") {
      call.options.decades = whole_number(option, value);
    } else if (option == "-p") {
      call.input_image = value;
    } else if (option == "-cl") {
      call.options.docont = "a";
    } else if (option == "-cb") {
      call.options.docont = "b";
    } else if (option == "-n") {
      call.options.ndivs = whole_number(option, value);
    }
  }
  return call;
}

std::string error_text(const std::exception& e) {
  if (dynamic_cast<const plugin::KarvoException*>(&e)) return e.what();
  if (const auto* error = dynamic_cast<const core::Error*>(&e)) return std::string(error->kind()) + ": " + e.what();
  return e.what();
}

}  // namespace

Pairs option_pairs(const std::vector<std::string>& words) {
  Pairs pairs;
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
  } catch (const core::Error& e) {
    err << error_text(e) << std::endl;
    return EXIT_LEGEND_FAILED;
  }
  if (call.input_image.empty()) {
    out << "Input image not defined" << std::endl;
    return EXIT_LEGEND_FAILED;
  }
  try {
    const char* path_env = std::getenv("PATH");
    RadianceInstall radiance = find_radiance("", "", path_env ? path_env : "");
    call.options.radiance_path = radiance.bin;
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
    genimages::OverlayerWithLegend(call.input_image, call.scale, call.options);
  } catch (const std::exception& e) {
    err << error_text(e) << std::endl;
    return EXIT_LEGEND_FAILED;
  }
  return EXIT_DONE;
}

}  // namespace karvo::launcher
