// The karvo executable: `karvo run PROJECT.json` runs a project's calculation end to end;
// `karvo legend -p PICTURE ...` puts a false-colour legend beside a Radiance picture (its words
// reach the tool's own pair reading untouched); `karvo climafile-test EPW` times the reading of a
// weather file. Bad usage, and no subcommand (the help is printed), exit with 2.
#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/launcher/legend_command.hpp"
#include "karvo/utils/climafile.hpp"

int main(int argc, char** argv) {
  // A write past the file-size limit fails with "File too large" and names its file, here and in
  // the worker processes, instead of ending the process without a word.
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  if (argc >= 2 && std::string(argv[1]) == "legend")
    return karvo::launcher::legend_main(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);

  CLI::App app{"Karvo: daylight and sun analysis of building models"};
  app.set_version_flag("--version", std::string("karvo ") + karvo::plugin::VERSION);
  app.require_subcommand(0);

  karvo::launcher::LaunchOptions run_options;
  int threads = 0;
  CLI::App* run = app.add_subcommand(
      "run",
      "Run the calculation of a project description (JSON, see docs/PROJECT_FORMAT.md). Exit codes: 0 done, "
      "1 the run failed, 2 bad usage or input, 3 no Radiance installation found, 4 another run is using the "
      "temporary folder, 130 or 143 stopped by SIGINT (Ctrl-C) or SIGTERM");
  run->add_option("project", run_options.project_file, "Project description (JSON)")->required();
  CLI::Option* threads_option =
      run->add_option("--threads", threads, "Worker processes, over the preference num_threads")
          ->check(CLI::Validator(
              [](std::string& text) {
                bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
                if (digits && text.size() < 7 && std::stoi(text) >= 1) return std::string();
                return "the number of worker processes must be a whole number from 1, not " + text;
              },
              "N", "worker processes"));
  run->add_option("--tmp", run_options.tmp, "Top temporary folder of the run (context, log, cache, result files)");
  run->add_option("--radiance", run_options.radiance, "Radiance installation: the folder that holds bin and lib");
  run->add_option("--cache-from", run_options.cache_from,
                  "A second cache, read only: the top temporary folder of an earlier run or a colleague's");
  run->add_flag("--quiet", run_options.quiet, "Print nothing but errors and warnings");

  // Listed for the help only: main() hands `legend` its words before this parser sees them.
  app.add_subcommand("legend",
                     "Put a false-colour legend beside a Radiance picture: karvo legend -p PICTURE [-m MAX] [-n DIVS] "
                     "[-log DECADES] [-l NAME] [-t TYPE] [-cl 1|-cb 1]; the picture goes to the standard output");

  std::string epw_path;
  CLI::App* climafile_test =
      app.add_subcommand("climafile-test", "Time the reading of an EPW weather file and print a summary of it");
  climafile_test->add_option("epw", epw_path, "EPW weather file")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : karvo::launcher::EXIT_BAD_INPUT;
  }
  if (app.get_subcommands().empty()) {
    std::cerr << app.help();
    return karvo::launcher::EXIT_BAD_INPUT;
  }
  if (*run) {
    if (threads_option->count() > 0) run_options.threads = threads;
    return karvo::launcher::run_project(run_options, std::cout, std::cerr);
  }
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
