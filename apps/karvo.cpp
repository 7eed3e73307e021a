// The karvo executable: the launcher's command line.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "karvo/core/errors.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/climafile.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Karvo: daylight and sun analysis of building models"};
  app.set_version_flag("--version", std::string("karvo ") + karvo::plugin::VERSION);
  app.require_subcommand(0);

  std::string epw_path;
  CLI::App* climafile_test =
      app.add_subcommand("climafile-test", "Time the reading of an EPW weather file and print a summary of it");
  climafile_test->add_option("epw", epw_path, "EPW weather file")->required();

  CLI11_PARSE(app, argc, argv);
  if (argc == 1) std::cout << app.help();
  if (*climafile_test) {
    try {
      karvo::utils::Weather::info_test(epw_path);
    } catch (const karvo::core::Error& e) {
      std::cerr << e.kind() << ": " << e.what() << "\n";
      return 1;
    }
  }
  return 0;
}
