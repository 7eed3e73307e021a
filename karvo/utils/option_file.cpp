/*
 * Works out under which name a working file can be handed to a Radiance program, and refuses the
 * file when no name fits. The checks rest on one byte test per NameRule, plus a length test for
 * the shell rule. A file's own path is tried first, then its path relative to the program's
 * folder. OptionFile adds a temporary file beside the real one for a refused file name; the caller
 * must call finish() after the run to keep its content.
 */
#include "karvo/utils/option_file.hpp"

#include <fmt/format.h>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/plugin/exceptions.hpp"

namespace fs = std::filesystem;

namespace karvo::utils {

namespace {

// The bytes for which rfluxmtx puts a name in quotes on its shell command line.
constexpr std::string_view SHELL_QUOTED = "\t\n \"$&'()*;?[]{|}";

bool refused(unsigned char byte, NameRule rule) {
  // Tab to carriage return (0x09 to 0x0d) pass here but not under the shell rule; each byte of a
  // non-ASCII UTF-8 letter is refused.
  if (rule == NameRule::option) return byte >= 0x7f || (byte < 0x20 && (byte < '\t' || byte > '\r'));
  return byte < 0x20 || byte == 0x7f ||
         std::string_view("'`\\<>").find(static_cast<char>(byte)) != std::string_view::npos;
}

}  // namespace

std::size_t refused_byte(std::string_view name, NameRule rule) {
  for (std::size_t i = 0; i < name.size(); ++i)
    if (refused(static_cast<unsigned char>(name[i]), rule)) return i;
  return std::string_view::npos;
}

std::size_t written_size(std::string_view name, NameRule rule) {
  // A name of 1014 bytes that holds a blank counts as 1016 and exceeds the limit of 1015; without
  // the blank it fits.
  const bool quoted = rule == NameRule::shell && name.find_first_of(SHELL_QUOTED) != std::string_view::npos;
  return name.size() + (quoted ? 2 : 0);
}

std::string name_fault(std::string_view name, NameRule rule) {
  if (const std::size_t pos = refused_byte(name, rule); pos != std::string_view::npos)
    return fmt::format("holds the character \"{}\"", character_at(name, pos));
  if (rule == NameRule::shell && written_size(name, rule) > SHELL_NAME_LIMIT)
    return fmt::format("takes {} bytes in rfluxmtx's shell command line, which has {} for a name",
                       written_size(name, rule), SHELL_NAME_LIMIT);
  return "";
}

std::string rule_text(NameRule rule) {
  if (rule == NameRule::option)
    return "Radiance 6.1 takes no control character but white space and no letter outside ASCII in an option's file "
           "name";
  return fmt::format(
      "rfluxmtx writes the names of its working files into a shell command line of {} bytes, which cannot hold ' "
      "` \\ < > or control characters and has {} bytes for each name",
      SHELL_LINE_BYTES, SHELL_NAME_LIMIT);
}

std::string character_at(std::string_view name, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(name.at(pos));
  std::size_t end = pos;
  // A U+FFFD result falls through to the \xNN form, so a well-formed "é" is shown whole but a lone
  // byte 0xe9 as \xe9.
  if (byte >= 0x80 && core::next_code_point(name, end) != U'\uFFFD') return std::string(name.substr(pos, end - pos));
  if (byte < 0x20 || byte >= 0x7f) return fmt::format("\\x{:02x}", byte);
  return std::string(1, name[pos]);
}

std::optional<std::string> relative_name(const fs::path& file, const fs::path& folder) {
  std::error_code ec;
  const fs::path base = folder.empty() ? fs::current_path(ec) : fs::absolute(folder, ec);
  if (ec) return std::nullopt;
  // Purely lexical, so symbolic links are not resolved: from /w/b, /w/b/x.oct gives ./x.oct and
  // /w/a/x.oct gives ../a/x.oct. Paths without a common root, such as two Windows drives, give an
  // empty result.
  const fs::path relative = fs::absolute(file, ec).lexically_normal().lexically_relative(base.lexically_normal());
  if (ec || relative.empty()) return std::nullopt;
  std::string name = relative.string();
  return name.starts_with("../") ? name : "./" + name;
}

std::optional<std::string> program_name(const fs::path& file, NameRule rule, const fs::path& folder) {
  std::string path = file.string();
  if (name_fault(path, rule).empty()) return path;
  std::optional<std::string> relative = relative_name(file, folder);
  if (!relative || !name_fault(*relative, rule).empty()) return std::nullopt;
  return relative;
}

std::string program_name_or_refuse(const fs::path& file, NameRule rule, const std::string& what,
                                   const fs::path& folder) {
  if (std::optional<std::string> name = program_name(file, rule, folder)) return *std::move(name);
  std::error_code ec;
  // Reached only when both names failed; the relative name is computed again just to word the
  // message.
  const std::string base = (folder.empty() ? fs::current_path(ec) : folder).string();
  const std::string path = file.string();
  const std::optional<std::string> relative = relative_name(file, folder);
  throw plugin::KarvoException(fmt::format(
      "{} cannot be given the file {}: its path {}, and its path relative to the program's folder {} {}; {}", what,
      path, name_fault(path, rule), base, relative ? name_fault(*relative, rule) : "cannot be made", rule_text(rule)));
}

OptionFile::OptionFile(fs::path file, const fs::path& folder)
    : file_(std::move(file)), path_(file_), arg_(file_.string()) {
  if (refused_byte(arg_, NameRule::option) == std::string::npos) return;
  fs::path beside = file_.parent_path();
  if (beside.empty()) beside = ".";
  if (refused_byte(file_.filename().string(), NameRule::option) != std::string::npos) {
    path_ = core::temporary_beside(beside / "radiance");
    std::error_code ec;
    // Clears whatever bears this name, because finish() takes the existence of path_ as the sign
    // that something was written there.
    fs::remove(path_, ec);
  }
  // When only a folder above the file is refused, path_ is still the file itself: /é/w/a.oct run
  // from /é/w becomes ./a.oct, with no temporary file.
  std::optional<std::string> name = program_name(path_, NameRule::option, folder);
  // The stand-in lies beside the file: without a name for it, the file's folder has none.
  arg_ = name ? *std::move(name) : program_name_or_refuse(file_, NameRule::option, "A Radiance program", folder);
  if (path_ != file_) stand_in_.emplace(file_, path_, core::FileRole::working);
}

OptionFile::~OptionFile() = default;  // the stand-in, unless finished, goes with it

void OptionFile::finish() {
  std::error_code ec;
  // A run that left no output returns here, so the existing file is not replaced.
  if (!stand_in_ || !fs::exists(path_, ec)) return;
  stand_in_->commit();
}

}  // namespace karvo::utils
