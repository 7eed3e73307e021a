/*
 * Carries a surface record from its first checks to its report, and a list of surfaces through the
 * pool and back into the context. Within a worker, start_surface decides whether there is work,
 * surface_values turns the sensor file into geometry, and guarded_report turns a thrown error into
 * a flag on the report. Around the pool the context is the shared state: take_results collects
 * `target_ok` and `cache_buffer`, so it has to come after pool_chunks.
 */
#include "karvo/dizuruvi_davudurare/workerkit.hpp"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <tuple>

#include "karvo/core/errors.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"
#include "karvo/dizuruvi_davudurare/framework.hpp"
#include "karvo/plugin/vector_utils.hpp"
#include "karvo/utils/caching.hpp"

namespace karvo::dizuruvi_davudurare {

namespace fs = std::filesystem;
using core::Json;

// The reference points into `item`, so it must not outlive the record or a change to that key.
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
  // The three keys are read before the skip rules, so a record without num_of_sensors raises
  // KeyError even when its sensor file is missing too.
  SurfaceStart start{tmp_file(ctx, item, "sensor_file"), core::str(record_item(item, "surface_name"))};
  const Json& number_of_sensors = record_item(item, "num_of_sensors");
  report.info("Surface:", start.surface_name);
  std::error_code ec;
  // With the error code given, a path that cannot be examined counts as missing and is skipped
  // instead of throwing.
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
  // Binary mode keeps the bytes as stored; a translation of line ends would change a key made from
  // them.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw core::OSError(fmt::format("cannot open the {} {}", what, path));
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw core::OSError(fmt::format("cannot read the {} {}", what, path));
  return bytes;
}

std::vector<std::string> option_words(const Json& options, const char* what) {
  if (!options.is_string()) {
    throw core::TypeError(fmt::format("the {} is a text of options, not {}", what, core::repr(options)));
  }
  std::vector<std::string> words;
  std::istringstream in(options.get<std::string>());
  // Quotes have no special meaning here: "-ab 1  -ad 65536" gives four words, and an empty text
  // gives an empty list.
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The type test comes first so that null or a text such as "0" is answered with false and does not
// reach to_float; the boolean false counts as 0.
bool is_zero(const Json& count) { return (count.is_number() || count.is_boolean()) && core::to_float(count) == 0.0; }

utils::Report guarded_report(const Json& item, const std::function<void(utils::Report&)>& body) {
  utils::Report report;
  try {
    report.value = item;
    body(report);
  } catch (...) {
    // The report is not reset, so values and log lines that `body` had set before the error stay
    // in it.
    report.error = true;
    report.info_trace();
  }
  return report;
}

void refuse_restored(utils::Ctx& ctx, const std::string& entry, const std::string& output_name,
                     const std::string& why) {
  // The entry goes before the throw, so that the second calculation does not find the same refused
  // entry again.
  utils::discard_cached(ctx, entry, "was refused by the step that makes " + output_name);
  throw RestoredInputRefused(fmt::format("the step that makes {} refused what it read ({})", output_name, why));
}

void calculate_again_once(utils::Report& report, const Json& item, const std::string& again,
                          const std::function<void(bool again)>& calculate) {
  try {
    calculate(false);
  } catch (const RestoredInputRefused& refused) {
    report.info(std::string("Warning: ") + refused.what() + "; " + again);
    // The first attempt may have changed the value and the cache flag, so both are set again; its
    // log lines stay.
    report.value = item;
    report.cache = false;
    // This call stands in the handler, outside the try, so a second refusal leaves the function
    // instead of starting a third attempt. Errors of other types from the first attempt are not
    // caught here either.
    calculate(true);
  }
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
  // The one chunk size serves both the ordering and the pool, so the chunks handed out match those
  // the ordering was made for.
  const int chunk_size = utils::compute_chunk_size(ctx, ctx.surfaces());
  cpu_sort_expo_items(ctx, chunk_size);
  // A copy: the pool writes into the context while it walks the targets.
  const Json targets = ctx.surfaces();
  utils::pool_function(ctx, worker, targets, chunk_size, progress);
}

void take_results(utils::Ctx& ctx) {
  ctx.set_surfaces(ctx.at("target_ok"));
  ctx["target_ok"] = nullptr;
  // A copy, because the key is set to null before the buffer is stored.
  const Json cache_buffer = ctx.at("cache_buffer");
  ctx["cache_buffer"] = nullptr;
  utils::store_buffer_cache(ctx, cache_buffer);
}

void fan_out_chunks(utils::Ctx& ctx, const utils::Worker& worker, const utils::Progress& progress) {
  pool_chunks(ctx, worker, progress);
  if (ctx.contains("octree_print")) ctx.erase("octree_print");
  take_results(ctx);
}

// ---------------------------------------------------------------------------------------------
// Sensor files

namespace {

// Rows of numbers of a sensor file, "#" comments and empty lines skipped.
SensorMatrix read_sensor_matrix(const std::string& path) {
  // The lines and fields below are views into this text, so it has to live until the last number
  // is parsed.
  const std::string text = file_bytes(path, "sensor file");
  core::require_utf8(text, "sensor file " + path);
  std::vector<double> values;
  std::size_t columns = 0, rows = 0, line_no = 0;
  for (std::string_view line : core::split_lines(text)) {
    // Counted before anything is skipped, so the number in an error message matches the line in
    // the file.
    ++line_no;
    // Without a "#" find gives npos and the whole line stays; "1 2 3 0 0 1 # a" still gives six
    // values.
    line = line.substr(0, line.find('#'));
    const std::vector<std::string_view> fields = core::split_fields(line);
    if (fields.empty()) continue;
    // The first row with values sets the count; the later ones are held to it.
    if (rows > 0 && fields.size() != columns) {
      throw core::ValueError(
          fmt::format("sensor file {} line {}: {} values where the rows before hold {}; every "
                      "sensor row needs the same count",
                      path, line_no, fields.size(), columns));
    }
    columns = fields.size();
    for (std::string_view field : fields) {
      double value = 0.0;
      if (!core::parse_number(field, value)) {
        throw core::ValueError(
            fmt::format("sensor file {} line {}: {} is not a number", path, line_no, core::text_repr(field)));
      }
      values.push_back(value);
    }
    ++rows;
  }
  if (rows == 0) {
    throw core::ValueError(
        fmt::format("sensor file {} holds no sensor row; generate the sensors of the surface again", path));
  }
  // surface_values reads columns 3 to 5 without a check of its own and relies on this one, as it
  // relies on the row check above for row 0.
  if (columns < 6) {
    throw core::ValueError(
        fmt::format("sensor file {}: rows of {} values, a sensor row holds six (x y z nx ny nz)", path, columns));
  }
  // The map only views `values`; the return copies it into a matrix that owns its data. The
  // row-major type matches the order of the pushes: with six columns, value 7 counted from 0 is
  // row 1, column 1.
  return Eigen::Map<SensorMatrix>(values.data(), static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(columns));
}

}  // namespace

SurfaceValues surface_values(const std::string& sensor_file) {
  SurfaceValues surface;
  surface.sensors = read_sensor_matrix(sensor_file);
  surface.number_of_sensors = static_cast<std::size_t>(surface.sensors.rows());
  surface.norm_vect = Eigen::Vector3d(surface.sensors(0, 3), surface.sensors(0, 4), surface.sensors(0, 5));
  std::tie(surface.norm_alti, surface.norm_azi) = plugin::altitude_azimuth(surface.norm_vect);
  return surface;
}

std::string sensors_content(const SensorMatrix& sensors) {
  std::string text;
  auto out = std::back_inserter(text);
  for (Eigen::Index r = 0; r < sensors.rows(); ++r) {
    for (Eigen::Index c = 0; c < sensors.cols(); ++c) {
      if (c > 0) text.push_back(' ');
      const double value = sensors(r, c);
      if (std::isnan(value)) {
        text += "nan";  // the C library would print a negative NaN as "-nan"
      } else {
        // Eighteen decimals give 19 significant digits, more than the 17 that tell any two doubles
        // apart, so a changed coordinate changes the text.
        fmt::format_to(out, "{:.18e}", value);
      }
    }
    text.push_back('\n');
  }
  return text;
}

}  // namespace karvo::dizuruvi_davudurare
