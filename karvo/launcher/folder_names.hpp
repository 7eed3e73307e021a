// The refusal before the run of a run folder whose working files a calculation's Radiance
// programs could not be given: the programs run in the work folder and take each working file by
// its path, or by its path relative to the work folder (`utils::program_name`). rfluxmtx (DA, WA,
// WRF) writes the names of the octree and the sky receiver into a shell command line, and rtrace's
// `-af` (DF, ILL) and rpict's `-vf` (SVF) take only ASCII.
#pragma once

#include "karvo/utils/ctx.hpp"

namespace karvo::launcher {

// BadInput naming the run folder, the character and what takes the names, when neither form of
// a working file's name fits its program. The other codes take any folder.
void check_folder_names(const utils::Ctx& ctx);

}  // namespace karvo::launcher
