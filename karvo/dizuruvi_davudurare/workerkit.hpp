// Small helpers that every calculation worker uses on its surface record and the result cache:
// reading a record's keys, the record's files inside ctx.tmp, the skip rules of a surface, the
// caching switch, the bare name of a cache entry that enters later keys, a file's bytes as a
// cache key; the sensor file's rows as the workers read them; and the common fan-out of the
// entries that hand out chunks of surfaces.
#pragma once

#include <Eigen/Dense>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "karvo/core/pyvalue.hpp"
#include "karvo/core/sha256.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/ctx.hpp"
#include "karvo/utils/fanout.hpp"

namespace karvo::dizuruvi_davudurare {

using core::Json;

// A key of the surface record; TypeError when the record is no mapping, KeyError when the key is
// missing.
const core::Json& record_item(const core::Json& item, const char* key);

// A file name of the surface record, as a path inside ctx.tmp; TypeError when it is no text.
std::string tmp_file(const utils::Ctx& ctx, const core::Json& item, const char* key);

// The start of a calculation worker on its record: the sensor file's path and the surface
// name, "Surface: <name>" logged; then the skip rules: "Warning: sensors not found, skip" when
// the sensor file is missing, else "Zero sensor for face, skip" when num_of_sensors is 0, and
// nothing returned. Errors of record_item and tmp_file.
struct SurfaceStart {
  std::string sensor_file;
  std::string surface_name;
};
std::optional<SurfaceStart> start_surface(const utils::Ctx& ctx, const core::Json& item, utils::Report& report);

// The result cache is used when the preference caching_nb is non-zero.
bool caching_on(const utils::Ctx& ctx);

// The bare file name of a cache entry's path.
std::string entry_name(const std::string& cached);

// The whole content of a file; OSError naming `what` and the path when it cannot be read.
std::string file_bytes(const std::string& path, const std::string& what);
// Lower-case hexadecimal, two digits per byte.
using core::hex_text;

// The words of an option text split at runs of white space; TypeError naming `what` for a
// value that is no text.
std::vector<std::string> option_words(const core::Json& options, const char* what);

// Python's `count == 0` for a record's sensor count: a number (or boolean) equal to 0.
bool is_zero(const core::Json& count);

// The worker's guard: a report whose value is a copy of `item`, then `body`; any error sets the
// error flag and logs its trace.
utils::Report guarded_report(const core::Json& item, const std::function<void(utils::Report&)>& body);

// A step refused an input that came from the cache: `refuse_restored` removes its entry `entry`
// (the cache's warning, "was refused by the step that makes <output_name>") and raises it, and
// `calculate_again_once` catches it: the warning "Warning: <what>; <again>" logged, the report
// started anew from `item`, and `calculate` run a second time, told so by its argument. A
// second refusal fails the surface.
class RestoredInputRefused : public plugin::KarvoException {
 public:
  using plugin::KarvoException::KarvoException;
};
[[noreturn]] void refuse_restored(utils::Ctx& ctx, const std::string& entry, const std::string& output_name,
                                  const std::string& why);
void calculate_again_once(utils::Report& report, const core::Json& item, const std::string& again,
                          const std::function<void(bool again)>& calculate);

// create_octree_mat with the scene file that the context key `key` names in ctx.tmp; TypeError
// when the key holds no file name.
void octree_with(utils::Ctx& ctx, const char* key);

// The pool of an entry after its builders: logs "Calculate <long_name> for surfaces", orders
// ctx.surfaces into chunks (compute_chunk_size, cpu_sort_expo_items) and runs `worker` over them.
void pool_chunks(utils::Ctx& ctx, const utils::Worker& worker, const utils::Progress& progress);
// After the pool: the reports' values become ctx.surfaces, `target_ok` and `cache_buffer` are set
// to null and the taken buffer is recorded in the run's cache index.
void take_results(utils::Ctx& ctx);
// The fan-out of an entry after its builders: pool_chunks, `octree_print` removed (missing is no
// error), take_results. The pool's error passes unchanged, with `octree_print`, the ordered
// surfaces and the buffer left in place.
void fan_out_chunks(utils::Ctx& ctx, const utils::Worker& worker, const utils::Progress& progress);

// ---------------------------------------------------------------------------------------------
// Sensor files

// Sensor rows x y z nx ny nz (at least six columns), in file order.
using SensorMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// What a surface's sensor file gives the geometry.
struct SurfaceValues {
  SensorMatrix sensors;
  std::size_t number_of_sensors = 0;  // rows of the sensor file
  Eigen::Vector3d norm_vect;          // the normal of row 0
  double norm_alti = 0.0;             // altitude and azimuth of the normal, radians
  double norm_azi = 0.0;
};

// Reads a sensor file: numbers separated by white space, "#" to the end of a line a comment,
// empty lines skipped. ValueError (naming the file and line) for text that is no number, rows
// of unequal length, rows of fewer than six values, no row at all or bytes that are not UTF-8;
// OSError when the file cannot be read.
SurfaceValues surface_values(const std::string& sensor_file);

// The sensor matrix as the cache key holds it: every value "%.18e", blanks between, "\n" per row.
std::string sensors_content(const SensorMatrix& sensors);

}  // namespace karvo::dizuruvi_davudurare
