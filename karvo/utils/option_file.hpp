// Working files handed to Radiance programs through option arguments. rtrace and rpict (Radiance
// 6.1) refuse an option argument that holds a byte outside ASCII (`rtrace -af FILE`, `rpict -vf
// FILE` end with "command line error at '-af'"), while they read a positional file whatever its
// name; pcomb's `-f` and rfluxmtx's `-i` take such names. `OptionFile` names such a file as the program takes it; paths
// in ASCII are handed over as they stand, so that their command lines stay as they were.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "karvo/core/atomic_file.hpp"

namespace karvo::utils {

// Whether every byte of `text` is ASCII.
bool ascii_only(std::string_view text);

// One working file of a program. A file whose path is ASCII is given as its path. Otherwise the
// program runs in the file's folder (`cwd`, to be set as the child's working folder) and is given
// "./" and the file's name; a name that is not ASCII itself gives way to a stand-in beside the
// file, `radiance.<process id>-<count>.tmp` (a name the run guard sweeps after a stop), where the
// program reads or writes instead: `path()` names it, the caller fills it before the run when the
// program reads it, and `finish()` puts it in place of the file. A stand-in that is not finished
// is removed with the OptionFile.
class OptionFile {
 public:
  explicit OptionFile(std::filesystem::path file);
  ~OptionFile();
  OptionFile(const OptionFile&) = delete;
  OptionFile& operator=(const OptionFile&) = delete;

  const std::string& arg() const { return arg_; }              // the option's argument
  const std::filesystem::path& cwd() const { return cwd_; }    // empty: the caller's own folder
  const std::filesystem::path& path() const { return path_; }  // the file, or its stand-in
  const std::filesystem::path& file() const { return file_; }
  // The stand-in, when the program left one, renamed to the file; nothing without a stand-in.
  void finish();

 private:
  std::filesystem::path file_, path_, cwd_;
  std::string arg_;
  std::optional<core::ChildOutput> stand_in_;
};

}  // namespace karvo::utils
