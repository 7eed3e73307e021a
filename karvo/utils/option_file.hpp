// Names of working files as Radiance programs take them. The option parser of rtrace and rpict
// (Radiance 6.1) ends with "command line error at '-af'" (or '-vf') on a file name holding a
// control byte other than white space (\x01-\x08, \x0e-\x1f, \x7f) or a byte outside ASCII, while
// they read a positional file whatever its name; pcomb's `-f` takes such names. rfluxmtx writes
// the names of the octree and of the receiver into a shell command line for oconv, in a buffer of
// 2048 bytes: a longer line crashes it or ends it with "too many file arguments!". It quotes a name
// in single quotes when it holds a blank or one of "$&()*;?[]{|}, and leaves the others bare: a
// name holding one of ' ` \ < > would be cut or run there. Lengths of option arguments are bound
// only by the system's. A program always runs in its caller's folder (the work folder, from which
// the scene's relative names start); a name that the program cannot take as it stands is given
// relative to that folder, and one that it cannot take that way either is refused.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "karvo/core/atomic_file.hpp"

namespace karvo::utils {

// What a program takes in a name: an option's argument of Radiance 6.1 (`rtrace -af`, `rpict
// -vf`), or what survives rfluxmtx's shell command line for oconv (no control byte nor one of
// ' ` \ < >, and at most SHELL_NAME_LIMIT bytes as the line holds it).
enum class NameRule { option, shell };

// rfluxmtx's line "!oconv -f -w -i OCTREE RECEIVER" in 2048 bytes with its end: each of the two
// names, quotes included, gets half of what the words before them, the blank between them and the
// end leave (1015 bytes).
inline constexpr std::size_t SHELL_LINE_BYTES = 2048;
inline constexpr std::size_t SHELL_NAME_LIMIT =
    (SHELL_LINE_BYTES - std::string_view("!oconv -f -w -i ").size() - 2) / 2;

// The position of the first byte of `name` that `rule` refuses; npos when there is none.
std::size_t refused_byte(std::string_view name, NameRule rule);

// The bytes that `name` takes where the program writes it: with rfluxmtx's quotes when it puts
// them around the name.
std::size_t written_size(std::string_view name, NameRule rule);

// Why a program that takes names by `rule` cannot take `name`, as the end of a sentence whose
// subject is the name ("holds the character \"'\"", "takes 1020 bytes in rfluxmtx's …"); empty
// when it takes it.
std::string name_fault(std::string_view name, NameRule rule);

// What the program that takes names by `rule` takes, for a message.
std::string rule_text(NameRule rule);

// The character at `pos` of `name` as a message shows it: a UTF-8 sequence as it stands, a
// control byte or a lone byte outside ASCII as \xNN.
std::string character_at(std::string_view name, std::size_t pos);

// The path of `file` relative to `folder` (empty: this process's folder), "./" first unless it
// climbs out with ".."; nothing when it cannot be made.
std::optional<std::string> relative_name(const std::filesystem::path& file, const std::filesystem::path& folder = {});

// The name of `file` for a program that runs in `folder` (empty: this process's folder) and
// takes names by `rule`: the file's path when the rule takes it, else its path relative to the
// folder ("./" first unless it climbs out with ".."); nothing when the rule takes neither.
std::optional<std::string> program_name(const std::filesystem::path& file, NameRule rule,
                                        const std::filesystem::path& folder = {});

// `program_name`, or KarvoException naming the file, `what` needs it for and why neither name fits.
std::string program_name_or_refuse(const std::filesystem::path& file, NameRule rule, const std::string& what,
                                   const std::filesystem::path& folder = {});

// One working file of a program that takes it through an option argument (NameRule::option). A
// file whose path the rule takes is given as its path; otherwise by its path relative to the
// program's folder (`program_name`). A file name that the rule refuses gives way to a stand-in beside the file,
// `radiance.<process id>-<count>.tmp` (a name the run guard sweeps after a stop), where the
// program reads or writes instead: `path()` names it, the caller fills it before the run when
// the program reads it, and `finish()` puts it in place of the file. A stand-in that is not
// finished is removed with the OptionFile. KarvoException when the folder of the file has no
// name for the program either.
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
