#include "karvo/utils/option_file.hpp"

#include "karvo/core/atomic_file.hpp"

namespace fs = std::filesystem;

namespace karvo::utils {

bool ascii_only(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

OptionFile::OptionFile(fs::path file) : file_(std::move(file)), path_(file_), arg_(file_.string()) {
  if (ascii_only(arg_)) return;
  cwd_ = file_.parent_path();
  if (cwd_.empty()) cwd_ = ".";
  if (!ascii_only(file_.filename().string())) {
    path_ = core::temporary_beside(cwd_ / "radiance");
    std::error_code ec;
    fs::remove(path_, ec);
    stand_in_.emplace(file_, path_, core::Durability::unsynced);
  }
  arg_ = "./" + path_.filename().string();
}

OptionFile::~OptionFile() = default;  // the stand-in, unless finished, goes with it

void OptionFile::finish() {
  std::error_code ec;
  if (!stand_in_ || !fs::exists(path_, ec)) return;
  stand_in_->commit();
}

}  // namespace karvo::utils
