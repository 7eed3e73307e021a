// The karvo executable: the launcher's command line.
#include <iostream>

#include <CLI/CLI.hpp>

#include "karvo/plugin/constants.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Karvo: daylight and sun analysis of building models"};
  app.set_version_flag("--version", std::string("karvo ") + karvo::plugin::VERSION);
  app.require_subcommand(0);
  CLI11_PARSE(app, argc, argv);
  if (argc == 1) std::cout << app.help();
  return 0;
}
