#include "karvo/utils/option_file.hpp"

#include <fmt/format.h>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/plugin/exceptions.hpp"

namespace fs = std::filesystem;

namespace karvo::utils {

bool ascii_only(std::string_view text) { return refused_byte(text, NameRule::ascii) == std::string_view::npos; }

std::size_t refused_byte(std::string_view name, NameRule rule) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (rule == NameRule::ascii
            ? byte >= 0x80
            : byte < 0x20 || byte == 0x7f || std::string_view("'`\\<>").find(name[i]) != std::string_view::npos)
      return i;
  }
  return std::string_view::npos;
}

std::string character_at(std::string_view name, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(name.at(pos));
  std::size_t end = pos;
  if (byte >= 0x80 && core::next_code_point(name, end) != U'\uFFFD') return std::string(name.substr(pos, end - pos));
  if (byte < 0x20 || byte >= 0x7f) return fmt::format("\\x{:02x}", byte);
  return std::string(1, name[pos]);
}

std::optional<std::string> program_name(const fs::path& file, NameRule rule, const fs::path& folder) {
  const std::string path = file.string();
  if (refused_byte(path, rule) == std::string::npos) return path;
  std::error_code ec;
  const fs::path base = folder.empty() ? fs::current_path(ec) : fs::absolute(folder, ec);
  if (ec) return std::nullopt;
  const fs::path relative = fs::absolute(file, ec).lexically_normal().lexically_relative(base.lexically_normal());
  if (ec || relative.empty()) return std::nullopt;
  std::string name = relative.string();
  if (!name.starts_with("../")) name = "./" + name;
  if (refused_byte(name, rule) != std::string::npos) return std::nullopt;
  return name;
}

std::string program_name_or_refuse(const fs::path& file, NameRule rule, const std::string& what,
                                   const fs::path& folder) {
  if (std::optional<std::string> name = program_name(file, rule, folder)) return *std::move(name);
  std::error_code ec;
  const std::string base = (folder.empty() ? fs::current_path(ec) : folder).string();
  const std::string path = file.string();
  throw plugin::KarvoException(fmt::format(
      "{} cannot be given the file {}: its path holds the character \"{}\", and so does its path relative to the "
      "program's folder {}; {}",
      what, path, character_at(path, refused_byte(path, rule)), base,
      rule == NameRule::ascii ? "Radiance 6.1 takes only ASCII letters in an option's file name"
                              : "the program writes the name into a shell command line, which cannot hold ' ` \\ < > "
                                "or control characters"));
}

OptionFile::OptionFile(fs::path file, const fs::path& folder)
    : file_(std::move(file)), path_(file_), arg_(file_.string()) {
  if (ascii_only(arg_)) return;
  fs::path beside = file_.parent_path();
  if (beside.empty()) beside = ".";
  if (!ascii_only(file_.filename().string())) {
    path_ = core::temporary_beside(beside / "radiance");
    std::error_code ec;
    fs::remove(path_, ec);
  }
  std::optional<std::string> name = program_name(path_, NameRule::ascii, folder);
  // The stand-in lies beside the file: without a name for it, the file's folder has none.
  arg_ = name ? *std::move(name) : program_name_or_refuse(file_, NameRule::ascii, "A Radiance program", folder);
  if (path_ != file_) stand_in_.emplace(file_, path_, core::Durability::unsynced);
}

OptionFile::~OptionFile() = default;  // the stand-in, unless finished, goes with it

void OptionFile::finish() {
  std::error_code ec;
  if (!stand_in_ || !fs::exists(path_, ec)) return;
  stand_in_->commit();
}

}  // namespace karvo::utils
