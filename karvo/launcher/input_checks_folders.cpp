// The run folder's names checked before the run (see input_checks.hpp): the programs run in the work folder and take
// each working file by its path, or by its path relative to the work folder (`utils::program_name`). rfluxmtx (DA, WA,
// WRF) writes the names of the octree and the sky receiver into a shell command line, and rtrace's
// `-af` (DF, ILL) and rpict's `-vf` (SVF) take only ASCII.
#include <fmt/format.h>

#include <filesystem>

#include "karvo/launcher/input_checks.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/ctx.hpp"
#include "karvo/utils/option_file.hpp"

namespace fs = std::filesystem;

namespace karvo::launcher {

void check_folder_names(const utils::Ctx& ctx) {
  using namespace plugin;
  const Json code = ctx.calcul();
  utils::NameRule rule = utils::NameRule::ascii;
  std::string takes;
  fs::path folder;
  if (is_one_of(code, {DA, WA, WAHR, WAOCC, WACOM, WRF, WRFHR, WRFOCC, WRFCOM})) {
    rule = utils::NameRule::shell;
    takes =
        "rfluxmtx writes the names of its working files into a shell command line, which cannot hold ' ` \\ < > "
        "or control characters";
    folder = ctx.tmp();
  } else if (is_one_of(code, {DF, ILL, SVF})) {
    takes = fmt::format("{} (Radiance 6.1) takes only ASCII letters in a file name",
                        code == SVF ? "rpict's -vf" : "rtrace's -af");
    folder = code == SVF ? ctx.tmp() : ctx.short_tmp();
  } else {
    return;
  }
  const fs::path file = folder / "radiance.name";
  if (utils::program_name(file, rule, ctx.work_dir())) return;
  // The character named is one that the path relative to the work folder holds too.
  const std::string path = folder.string();
  std::string relative =
      folder.lexically_normal().lexically_relative(fs::path(ctx.work_dir()).lexically_normal()).string();
  if (utils::refused_byte(relative, rule) == std::string::npos) relative = path;
  throw BadInput(fmt::format(
      "The run folder {} holds the character \"{}\", and so does its path relative to the work folder {}: {}. Choose "
      "a run folder (--tmp or the preference root_tmp) without it, or one inside a folder that holds the work "
      "folder too.",
      path, utils::character_at(relative, utils::refused_byte(relative, rule)), ctx.work_dir(), takes));
}

}  // namespace karvo::launcher
