#include "karvo/dizuruvi_davudurare/workerkit.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "karvo/core/errors.hpp"
#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"
#include "karvo/dizuruvi_davudurare/framework.hpp"
#include "karvo/utils/caching.hpp"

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

std::optional<SurfaceStart> start_surface(const utils::Ctx& ctx, const Json& item, utils::Report& report) {
  SurfaceStart start{tmp_file(ctx, item, "sensor_file"), core::str(record_item(item, "surface_name"))};
  const Json& number_of_sensors = record_item(item, "num_of_sensors");
  report.info("Surface:", start.surface_name);
  std::error_code ec;
  if (!fs::exists(start.sensor_file, ec)) {
    report.info("Warning: sensors not found, skip");
    return std::nullopt;
  }
  if (is_zero(number_of_sensors)) {
    report.info("Zero sensor for face, skip");
    return std::nullopt;
  }
  return start;
}

bool caching_on(const utils::Ctx& ctx) { return core::truthy(ctx.pref("caching_nb", 0)); }

std::string entry_name(const std::string& cached) { return fs::path(cached).filename().string(); }

std::string file_bytes(const std::string& path, const std::string& what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw core::OSError(fmt::format("cannot open the {} {}", what, path));
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw core::OSError(fmt::format("cannot read the {} {}", what, path));
  return bytes;
}

std::string hex_text(const std::string& bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text(2 * bytes.size(), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    text[2 * i] = DIGITS[byte >> 4];
    text[2 * i + 1] = DIGITS[byte & 0xf];
  }
  return text;
}

std::vector<std::string> option_words(const Json& options, const char* what) {
  if (!options.is_string()) {
    throw core::TypeError(fmt::format("the {} is a text of options, not {}", what, core::repr(options)));
  }
  std::vector<std::string> words;
  std::istringstream in(options.get<std::string>());
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

bool is_zero(const Json& count) { return (count.is_number() || count.is_boolean()) && core::to_float(count) == 0.0; }

utils::Report guarded_report(const Json& item, const std::function<void(utils::Report&)>& body) {
  utils::Report report;
  try {
    report.value = item;
    body(report);
  } catch (...) {
    report.error = true;
    report.info_trace();
  }
  return report;
}

void octree_with(utils::Ctx& ctx, const char* key) {
  const Json& name = ctx.at(key);
  if (!name.is_string()) {
    throw core::TypeError(fmt::format("the builder left no file name under {}: {}", key, core::repr(name)));
  }
  create_octree_mat(ctx, {(fs::path(ctx.tmp()) / name.get<std::string>()).string()});
}

void pool_chunks(utils::Ctx& ctx, const utils::Worker& worker, const utils::Progress& progress) {
  ctx.info("Calculate", ctx.at("long_name"), "for surfaces");
  const int chunk_size = utils::compute_chunk_size(ctx, ctx.surfaces());
  cpu_sort_expo_items(ctx, chunk_size);
  // A copy: the pool writes into the context while it walks the targets.
  const Json targets = ctx.surfaces();
  utils::pool_function(ctx, worker, targets, chunk_size, progress);
}

void take_results(utils::Ctx& ctx) {
  ctx.set_surfaces(ctx.at("target_ok"));
  ctx["target_ok"] = nullptr;
  const Json cache_buffer = ctx.at("cache_buffer");
  ctx["cache_buffer"] = nullptr;
  utils::store_buffer_cache(ctx, cache_buffer);
}

void fan_out_chunks(utils::Ctx& ctx, const utils::Worker& worker, const utils::Progress& progress) {
  pool_chunks(ctx, worker, progress);
  if (ctx.contains("octree_print")) ctx.erase("octree_print");
  take_results(ctx);
}

}  // namespace karvo::dizuruvi_davudurare
