// The run folder's names checked before the run (see input_checks.hpp): the programs run in the work folder and take
// each working file by its path, or by its path relative to the work folder (`utils::program_name`). rfluxmtx (DA, WA,
// WRF) writes the names of the octree and the sky receiver into a shell command line of 2048 bytes, and rtrace's `-af`
// (DF, ILL) and rpict's `-vf` (SVF) refuse control characters but white space and letters outside ASCII. Every
// program writes its arguments into the header of what it makes, oconv the sky's absolute name into the octree's.
#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"
#include "karvo/launcher/input_checks.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/launcher/run_guard.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/ctx.hpp"
#include "karvo/utils/option_file.hpp"

namespace fs = std::filesystem;

namespace karvo::launcher {

namespace {

// The run folder's working files (or the folder itself, for names made in it) that a
// calculation's program takes by name.
struct NamedFiles {
  utils::NameRule rule;
  std::string program, takes;  // the program and what it takes in a name
  fs::path folder;
  std::vector<fs::path> files;
};

std::optional<NamedFiles> named_files(const utils::Ctx& ctx) {
  using namespace plugin;
  const Json code = ctx.calcul();
  if (is_one_of(code, {DA, WA, WAHR, WAOCC, WACOM, WRF, WRFHR, WRFOCC, WRFCOM}))
    return NamedFiles{utils::NameRule::shell,
                      "rfluxmtx",
                      utils::rule_text(utils::NameRule::shell),
                      ctx.tmp(),
                      {fs::path(ctx.tmp()) / OCTREE, fs::path(ctx.tmp()) / OCTREE_BASE,
                       fs::path(ctx.tmp()) / dizuruvi_davudurare::SKY_RECEIVER_FILE}};
  if (!is_one_of(code, {DF, ILL, SVF})) return std::nullopt;
  const std::string program = code == SVF ? "rpict's -vf" : "rtrace's -af";
  const fs::path folder = code == SVF ? ctx.tmp() : ctx.short_tmp();
  return NamedFiles{utils::NameRule::option,
                    program,
                    program +
                        " (Radiance 6.1) takes no control character but white space (\\x01 to \\x08, \\x0e to \\x1f, "
                        "\\x7f) and no letter outside ASCII in a file name",
                    folder,
                    {folder}};
}

}  // namespace

void check_folder_names(const utils::Ctx& ctx) {
  const std::string run_folder = ctx.tmp();
  if (run_folder.find('\n') != std::string::npos)
    throw BadInput(fmt::format(
        "The run folder {} holds a line break: the Radiance programs write the names of their files into the headers "
        "of the files they make (oconv the sky's into the octree's), where a line break ends the header or adds a "
        "line to it. Choose a run folder (--tmp or the preference root_tmp) without it.",
        run_folder));
  if (ctx.contains("surfaces")) check_surface_file_names(ctx.surfaces(), run_folder);
  const std::optional<NamedFiles> named = named_files(ctx);
  if (!named) return;
  for (const fs::path& file : named->files) {
    if (utils::program_name(file, named->rule, ctx.work_dir())) continue;
    const std::string path = file.string();
    const std::optional<std::string> relative = utils::relative_name(file, ctx.work_dir());
    const bool character = utils::refused_byte(relative.value_or(path), named->rule) != std::string::npos;
    throw BadInput(fmt::format(
        "The run folder {} cannot be given to {}: {} {}, and its path relative to the work folder {} {}; {}. Choose a "
        "run folder (--tmp or the preference root_tmp) {}, or one inside a folder that holds the work folder too.",
        named->folder.string(), named->program,
        file == named->folder ? std::string("its path") : "the path of its file " + file.filename().string(),
        utils::name_fault(path, named->rule), ctx.work_dir(),
        relative ? utils::name_fault(*relative, named->rule) : "cannot be made", named->takes,
        character ? "without that character" : "with a shorter path"));
  }
}

void check_run_folder_place(const fs::path& top) {
  refuse_held_nearby(top);
  const std::optional<NearbyRun> near = nearby_run(top);
  if (!near) return;
  if (near->above)
    throw BadInput(fmt::format(
        "The run folder {} lies in {}, a working folder of the run folder {}, whose runs remove the files they leave "
        "there. Choose a run folder (--tmp or the preference root_tmp) outside it.",
        top.string(), near->working.string(), near->folder.string()));
  throw BadInput(fmt::format(
      "The run folder {} holds the run folder {} in its working folder {}, whose files this run removes when it "
      "leaves them. Choose a run folder (--tmp or the preference root_tmp) that holds no other run's folder there.",
      top.string(), near->folder.string(), near->working.string()));
}

}  // namespace karvo::launcher
