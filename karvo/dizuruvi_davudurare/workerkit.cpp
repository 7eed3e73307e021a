#include "karvo/dizuruvi_davudurare/workerkit.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "karvo/core/errors.hpp"

namespace karvo::dizuruvi_davudurare {

namespace fs = std::filesystem;
using core::Json;

const Json& record_item(const Json& item, const char* key) {
  if (!item.is_object()) {
    throw core::TypeError(
        fmt::format("a surface record is a mapping, not {}: {}", core::type_name(item), core::repr(item)));
  }
  const auto it = item.find(key);
  if (it == item.end()) throw core::KeyError(key);
  return *it;
}

std::string tmp_file(const utils::Ctx& ctx, const Json& item, const char* key) {
  const Json& name = record_item(item, key);
  if (!name.is_string()) {
    throw core::TypeError(fmt::format("the surface record's {} is a file name, not {}", key, core::repr(name)));
  }
  return (fs::path(ctx.tmp()) / name.get<std::string>()).string();
}

bool caching_on(const utils::Ctx& ctx) { return core::truthy(ctx.pref("caching_nb", 0)); }

std::string entry_name(const std::string& cached) { return fs::path(cached).filename().string(); }

}  // namespace karvo::dizuruvi_davudurare
