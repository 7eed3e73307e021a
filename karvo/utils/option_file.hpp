// Names of working files as Radiance programs take them. rtrace and rpict (Radiance 6.1) refuse an
// option argument that holds a byte outside ASCII (`rtrace -af FILE`, `rpict -vf FILE` end with
// "command line error at '-af'"), while they read a positional file whatever its name; pcomb's
// `-f` takes such names. rfluxmtx writes the names it is given into a shell command line for
// oconv, quoting them in single quotes: a name holding one of ' ` \ < > would be cut or run
// there. A program always runs in its caller's folder (the work folder, from which the scene's
// relative names start); a name that the program cannot take as it stands is given relative to
// that folder, and one that it cannot take that way either is refused.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "karvo/core/atomic_file.hpp"

namespace karvo::utils {

// Whether every byte of `text` is ASCII.
bool ascii_only(std::string_view text);

// What a program takes in a name: ASCII (the option parser of Radiance 6.1), or what survives a
// shell command line of rfluxmtx's quoting (no control byte nor one of ' ` \ < >).
enum class NameRule { ascii, shell };

// The position of the first byte of `name` that `rule` refuses; npos when there is none.
std::size_t refused_byte(std::string_view name, NameRule rule);

// The character at `pos` of `name` as a message shows it: a UTF-8 sequence as it stands, a
// control byte or a lone byte outside ASCII as \xNN.
std::string character_at(std::string_view name, std::size_t pos);

// The name of `file` for a program that runs in `folder` (empty: this process's folder) and
// takes names by `rule`: the file's path when the rule takes it, else its path relative to the
// folder ("./" first unless it climbs out with ".."); nothing when the rule takes neither.
std::optional<std::string> program_name(const std::filesystem::path& file, NameRule rule,
                                        const std::filesystem::path& folder = {});

// `program_name`, or KarvoException naming the file, the character and `what` needs it for.
std::string program_name_or_refuse(const std::filesystem::path& file, NameRule rule, const std::string& what,
                                   const std::filesystem::path& folder = {});

// One working file of a program that takes it through an option argument (ASCII). A file whose
// path is ASCII is given as its path; otherwise by its path relative to the program's folder
// (`program_name`). A name that is not ASCII itself gives way to a stand-in beside the file,
// `radiance.<process id>-<count>.tmp` (a name the run guard sweeps after a stop), where the
// program reads or writes instead: `path()` names it, the caller fills it before the run when
// the program reads it, and `finish()` puts it in place of the file. A stand-in that is not
// finished is removed with the OptionFile. KarvoException when the folder of the file has no
// ASCII name for the program either.
class OptionFile {
 public:
  explicit OptionFile(std::filesystem::path file, const std::filesystem::path& folder = {});
  ~OptionFile();
  OptionFile(const OptionFile&) = delete;
  OptionFile& operator=(const OptionFile&) = delete;

  const std::string& arg() const { return arg_; }              // the option's argument
  const std::filesystem::path& path() const { return path_; }  // the file, or its stand-in
  const std::filesystem::path& file() const { return file_; }
  // The stand-in, when the program left one, renamed to the file; nothing without a stand-in.
  void finish();

 private:
  std::filesystem::path file_, path_;
  std::string arg_;
  std::optional<core::ChildOutput> stand_in_;
};

}  // namespace karvo::utils
