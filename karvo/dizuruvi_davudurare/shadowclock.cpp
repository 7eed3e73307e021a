#include "karvo/dizuruvi_davudurare/shadowclock.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#endif
#ifndef _WIN32
#include <unistd.h>
#endif

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/errors.hpp"
#include "karvo/core/process.hpp"
#include "karvo/core/sha256.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"
#include "karvo/dizuruvi_davudurare/framework.hpp"
#include "karvo/dizuruvi_davudurare/radiance_answers.hpp"
#include "karvo/dizuruvi_davudurare/workerkit.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/plugin/vector_utils.hpp"
#include "karvo/utils/caching.hpp"
#include "karvo/utils/misckit.hpp"
#include "karvo/utils/radiance_message.hpp"
#include "karvo/utils/zipwriter.hpp"

namespace karvo::dizuruvi_davudurare {

namespace fs = std::filesystem;

namespace {

using utils::Ctx;
using utils::Report;

constexpr double PI = std::numbers::pi;
constexpr std::size_t READ_CHUNK = std::size_t{1} << 20;

// The bytes as a text-mode file holds them: "\r\n" line ends on Windows.
#ifdef _WIN32
std::string platform_line_ends(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 16);
  for (const char c : bytes) {
    if (c == '\n') text.push_back('\r');
    text.push_back(c);
  }
  return text;
}
#else
std::string_view platform_line_ends(std::string_view bytes) { return bytes; }
#endif

// A file that this module writes whole, as a new file: an existing one, which may be another name
// of a cache entry, is replaced, never truncated. The bytes go to a temporary name beside it
// (core::temporary_beside, which the run guard sweeps after a stop) that core::ChildOutput puts in
// place, unsynced, by `close()` once every byte is written; dropped without it (an error, a stop),
// or with a write that failed, the temporary is removed and an earlier file stays as it was. With
// `writeback` the bytes are hashed as they are written (the cache's check record) and start for
// the disk in steps of 8 MiB, so that a large file does not pile up unwritten in memory. Messages
// name `shown`, the file's place once it is complete. Given an AtomicFile, the bytes go to it
// instead, in text form, and its owner puts it in place.
class NewFile {
 public:
  NewFile(const std::string& path, std::string what, bool writeback = false, std::string shown = "")
      : what_(std::move(what)),
        shown_(shown.empty() ? path : std::move(shown)),
        writeback_(writeback),
        out_(std::in_place, path, core::temporary_beside(path), core::FileRole::working) {
    file_ = std::fopen(out_->path().c_str(), "w");  // text mode: the platform's line ends
    if (!file_) throw core::OSError(fmt::format("cannot create the {} {}", what_, shown_));
  }
  // The bytes go to `into`, which its owner puts in place.
  NewFile(core::AtomicFile& into, std::string what)
      : what_(std::move(what)), shown_(into.target().string()), writeback_(false), into_(&into) {}
  ~NewFile() {
    if (file_) std::fclose(file_);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // The bytes also go to `zip` as they are written.
  void copy_to(utils::ZipWriter* zip) { zip_ = zip; }

  void write(std::string_view bytes) {
    if (into_) {
      try {
        if (error_ == 0) into_->write(platform_line_ends(bytes));
      } catch (const core::OSError&) {
        fail();
      }
    } else if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      fail();
    } else if (writeback_) {
      sha_.update(bytes);
    }
    if (zip_) zip_->add(bytes);
    written_ += bytes.size();
#ifdef __linux__
    constexpr std::uintmax_t STEP = std::uintmax_t{8} << 20;
    if (writeback_ && written_ - started_ >= STEP) {
      if (std::fflush(file_) != 0) fail();
      ::sync_file_range(fileno(file_), static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                        SYNC_FILE_RANGE_WRITE);
      started_ = written_;
    }
#endif
  }
  // Puts the file in place; OSError, the file left out, when any byte could not be written.
  void close() {
    const bool open = file_ != nullptr;
    const bool closed = !open || std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) fail();
    if (error_ != 0)
      throw core::OSError(fmt::format("cannot write the {} {}: {}", what_, shown_, std::strerror(error_)));
    if (open) try {
        out_->commit();
      } catch (const core::OSError& error) {
        throw core::OSError(fmt::format("cannot put the {} {} in place: {}", what_, shown_, error.what()));
      }
#ifndef _WIN32  // elsewhere text mode changes the line ends on the way
    if (open && writeback_) check_ = utils::EntryCheck{sha_.size(), sha_.hex()};
#endif
  }
  std::uintmax_t written() const { return written_; }
  // With `writeback`, the size and SHA-256 of the bytes that `close()` put in place, hashed as
  // they were written, for the file's cache entry; nothing before (and on Windows).
  const std::optional<utils::EntryCheck>& check() const { return check_; }

 private:
  void fail() {
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
  }

  std::string what_;
  std::string shown_;
  bool writeback_;
  std::optional<core::ChildOutput> out_;  // none when the bytes go to an AtomicFile
  std::FILE* file_ = nullptr;
  core::AtomicFile* into_ = nullptr;
  utils::ZipWriter* zip_ = nullptr;
  int error_ = 0;  // of the first write that failed
  std::uintmax_t written_ = 0;
  std::uintmax_t started_ = 0;  // bytes handed to the disk's writeback so far
  core::Sha256 sha_;
  std::optional<utils::EntryCheck> check_;
};

using core::is_blank;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the number of rtrace's plain form (digits, a point, an exponent of at most two digits,
// no sign) that starts at text[pos] is above 0, without converting it: it is when a digit is
// not 0, since such a number can neither underflow nor overflow. `pos` ends where the form
// ends; nothing when the text there has no such form.
std::optional<bool> plainly_positive(std::string_view text, std::size_t& pos) {
  std::size_t digits = 0;
  bool nonzero = false;
  const auto mantissa_digits = [&] {
    for (; pos < text.size() && is_digit(text[pos]); ++pos, ++digits) nonzero = nonzero || text[pos] != '0';
  };
  mantissa_digits();
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    mantissa_digits();
  }
  if (digits == 0 || digits > 40) return std::nullopt;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    const std::size_t exponent_start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    if (pos == exponent_start || pos - exponent_start > 2) return std::nullopt;
  }
  return nonzero;
}

// Whether a line that starts with rtrace's own number form, "%e" with six decimals
// (d.dddddde+dd), has a value above 0: a case of the plain form above, decided at its fixed
// places. Nothing for any other line.
std::optional<bool> rtrace_positive(std::string_view line) {
  constexpr std::size_t WIDTH = 12;
  if (line.size() < WIDTH || (line.size() > WIDTH && !is_blank(line[WIDTH]))) return std::nullopt;
  const char* c = line.data();
  if (c[1] != '.' || c[8] != 'e' || (c[9] != '+' && c[9] != '-') || !is_digit(c[10]) || !is_digit(c[11])) {
    return std::nullopt;
  }
  bool digits = true, nonzero = false;
  for (const std::size_t k : {0, 2, 3, 4, 5, 6, 7}) {
    digits = digits && is_digit(c[k]);
    nonzero = nonzero || c[k] != '0';
  }
  if (!digits) return std::nullopt;
  return nonzero;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Incidence geometry

bool sunlit(double alt, double direct, double minimal_irradiance) { return alt > 0 && direct >= minimal_irradiance; }

Eigen::Vector3d sun_vector(double alt, double azi) {
  return {-std::cos(alt) * std::sin(azi), -std::cos(alt) * std::cos(azi), std::sin(alt)};
}

double fold_horizontal(double h) {
  // Whole degrees of the magnitude, taken afresh for each step.
  double n = std::trunc(std::fabs(h));
  if (n >= 360) h = h - plugin::sign(h) * 360.0;
  n = std::trunc(std::fabs(h));
  if (n > 180) h = -plugin::sign(h) * (360.0 - n);
  return h;
}

Incidence incidence(double alt, double azi, const SurfaceValues& surface) {
  Incidence result;
  result.sun_vect = sun_vector(alt, azi);
  const Eigen::Vector3d& n = surface.norm_vect;
  const Eigen::Vector3d& s = result.sun_vect;
  double val = n.x() * s.x() + n.y() * s.y() + n.z() * s.z();
  // Limited to [-1, 1]; a value that is no number becomes -1.
  if (!(val > -1)) val = -1;
  if (!(val < 1)) val = 1;
  result.angle = std::acos(val) * 180 / PI;
  result.angle_vert = std::fabs(alt - surface.norm_alti) * 180 / PI;
  result.angle_horz = fold_horizontal((azi - surface.norm_azi) * 180 / PI);
  result.facing = -90.0 <= result.angle && result.angle <= 90.0;
  return result;
}

std::optional<Incidence> moment_incidence(double alt, double azi, double direct, double minimal_irradiance,
                                          const SurfaceValues& surface) {
  if (!sunlit(alt, direct, minimal_irradiance)) return std::nullopt;
  return incidence(alt, azi, surface);
}

// ---------------------------------------------------------------------------------------------
// Ray file

std::string ray_origin(double x, double y, double z) { return fmt::format("{:.3f} {:.3f} {:.3f} ", x, y, z); }

std::string ray_direction(const Eigen::Vector3d& direction) {
  return fmt::format("{:.6f} {:.6f} {:.6f}\n", direction.x(), direction.y(), direction.z());
}

// ---------------------------------------------------------------------------------------------
// Shading file reader

namespace {

core::LineReader::Options shading_options() {
  core::LineReader::Options options;
  options.utf8 = core::LineReader::Utf8Check::chunks;
  return options;
}

// The file's size, checked before it is opened.
std::uintmax_t shading_size(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) throw core::OSError(fmt::format("cannot take the size of the shading file {}: {}", path, ec.message()));
  return size;
}

}  // namespace

ShadingReader::ShadingReader(const std::string& path, Log log, std::uintmax_t limit)
    : ShadingReader(path, std::move(log), limit, shading_size(path)) {}

std::string shading_surface(const std::string& shading_file) {
  constexpr std::string_view ending = "_shading.txt";
  std::string name = fs::path(shading_file).filename().string();
  if (name.ends_with(ending) && name.size() > ending.size()) name.resize(name.size() - ending.size());
  return name;
}

namespace {

// The log line of a shading file above the size limit.
std::string limit_line(const std::string& path, std::uintmax_t limit, std::uintmax_t file_size) {
  return fmt::format("File {}: limit_memory {}, file size {}. Switch to line-by-line reading",
                     fs::path(path).filename().string(), limit, file_size);
}

}  // namespace

ShadingReader::ShadingReader(const std::string& path, Log log, std::uintmax_t limit, std::uintmax_t file_size)
    : path_(path), log_(std::move(log)), lines_(path, "shading file " + path, shading_options()) {
  // Both ways read through one bounded buffer, which gives the marks of reading the file whole
  // at less cost; above the limit the switch is logged.
  if (file_size > limit) {
    log_(limit_line(path, limit, file_size));
    line_by_line_ = true;
  }
}

ShadingReader::ShadingReader(core::LineReader::Read read, const std::string& path, Log log)
    : path_(path), log_(std::move(log)), lines_(std::move(read), "shading file " + path, shading_options()) {}

std::string_view ShadingReader::next_mark() {
  std::string_view line;
  std::string_view field;
  if (lines_.next(line)) {
    if (const std::optional<bool> positive = rtrace_positive(line)) {
      ++index_;
      return *positive ? "1 " : "0 ";
    }
    std::size_t start = 0;
    while (start < line.size() && is_blank(line[start])) ++start;
    // rtrace's own number form is decided while the field is scanned.
    std::size_t stop = start;
    const std::optional<bool> positive = plainly_positive(line, stop);
    if (positive && (stop == line.size() || is_blank(line[stop]))) {
      ++index_;
      return *positive ? "1 " : "0 ";
    }
    while (stop < line.size() && !is_blank(line[stop])) ++stop;
    field = line.substr(start, stop - start);
  }
  if (field.empty()) {
    throw core::IndexError(
        fmt::format("shading file {} holds no result for ray {}: it has fewer results than the ray file has rays; "
                    "run the calculation again",
                    path_, index_ + 1));
  }
  ++index_;
  double value = 0.0;
  if (!core::parse_number(field, value) || !std::isfinite(value)) {
    refuse_answer(
        "rtrace", shading_surface(path_), path_,
        fmt::format("line {} (ray {}) holds {}, which is not a finite number", index_, index_, core::text_repr(field)));
  }
  return value > 0.0 ? "1 " : "0 ";
}

// ---------------------------------------------------------------------------------------------
// Survey file

namespace {

// A survey line, its marks from `next_mark`.
template <class Marks>
void append_line(std::string& out, int month, int day, double hour, double direct, double dif,
                 const std::optional<Incidence>& incidence, std::size_t number_of_sensors, Marks&& next_mark) {
  auto it = std::back_inserter(out);
  fmt::format_to(it, "{} {} {:.3f} {:.0f} {:.0f} ", month, day, hour, direct, dif);
  if (incidence) {
    fmt::format_to(it, "{:.2f} {:.2f} {:.2f} ", incidence->angle, incidence->angle_vert, incidence->angle_horz);
    if (incidence->facing) {
      for (std::size_t i = 0; i < number_of_sensors; ++i) out += next_mark();
    } else {
      for (std::size_t i = 0; i < number_of_sensors; ++i) out += "0 ";
    }
  } else {
    out += "-1 -1 -1";
    for (std::size_t i = 0; i < number_of_sensors; ++i) out += " 0";
  }
  out += '\n';
}

}  // namespace

void append_survey_line(std::string& out, int month, int day, double hour, double direct, double dif,
                        const std::optional<Incidence>& incidence, std::size_t number_of_sensors,
                        const std::function<std::string_view()>& next_mark) {
  append_line(out, month, day, hour, direct, dif, incidence, number_of_sensors, next_mark);
}

namespace {

void write_survey_lines(NewFile& out, const std::string& header, const WeatherData& weather_data,
                        const SurfaceValues& surface, double minimal_irradiance, ShadingReader& reader) {
  out.write(header);
  const auto next_mark = [&reader]() { return reader.next_mark(); };
  std::string lines;
  for (const utils::FullLine& m : weather_data) {
    append_line(lines, m.month, m.day, m.hour, static_cast<double>(m.direct), static_cast<double>(m.diffuse),
                moment_incidence(m.altitude, m.azimuth, static_cast<double>(m.direct), minimal_irradiance, surface),
                surface.number_of_sensors, next_mark);
    if (lines.size() >= READ_CHUNK) {
      out.write(lines);
      lines.clear();
    }
  }
  out.write(lines);
  out.close();
}

}  // namespace

void write_survey(const std::string& path, const std::string& header, const WeatherData& weather_data,
                  const SurfaceValues& surface, double minimal_irradiance, ShadingReader& reader) {
  NewFile out(path, "survey file");
  write_survey_lines(out, header, weather_data, surface, minimal_irradiance, reader);
}

// ---------------------------------------------------------------------------------------------
// Ray file and visibility run

namespace {

// The rays of the ray file, made a chunk at a time and written to the file on the way: one ray
// per sensor for every sunlit moment that faces the surface, moments in list order and sensors
// in row order.
class RayStream {
 public:
  RayStream(const SurfaceValues& surface, const WeatherData& weather_data, double minimal_irradiance, NewFile& file)
      : surface_(surface), weather_data_(weather_data), threshold_(minimal_irradiance), file_(file) {
    // The origins are the same at every moment: formatted once, end to end.
    for (Eigen::Index i = 0; i < surface.sensors.rows(); ++i) {
      origins_ += ray_origin(surface.sensors(i, 0), surface.sensors(i, 1), surface.sensors(i, 2));
      starts_.push_back(origins_.size());
    }
    std::size_t moments = 0;
    for (std::size_t k = 0; k < weather_data.size(); ++k)
      if (facing(k)) ++moments;
    rays_ = moments * surface.number_of_sensors;
    // A chunk, or less when all the rays take less (a direction takes at most 30 bytes).
    constexpr std::size_t DIRECTION_MAX = 32;
    reserve(std::clamp<std::size_t>(moments * origins_.size() + rays_ * DIRECTION_MAX, 1, READ_CHUNK));
  }

  std::size_t rays() const { return rays_; }

  // The next bytes of rays, written to the file too; empty at the end.
  std::string_view next() {
    std::size_t used = 0;
    for (;;) {
      if (direction_.empty()) {
        while (moment_ < weather_data_.size() && direction_.empty()) {
          if (const std::optional<Incidence> inc = facing(moment_)) direction_ = ray_direction(inc->sun_vect);
          ++moment_;
        }
        if (direction_.empty()) break;
        sensor_ = 0;
      }
      for (; sensor_ + 1 < starts_.size(); ++sensor_) {
        const std::size_t origin_size = starts_[sensor_ + 1] - starts_[sensor_];
        const std::size_t size = origin_size + direction_.size();
        if (used + size > capacity_) {
          if (used > 0) return written(used);
          reserve(size);
        }
        std::memcpy(buffer_.get() + used, origins_.data() + starts_[sensor_], origin_size);
        std::memcpy(buffer_.get() + used + origin_size, direction_.data(), direction_.size());
        used += size;
      }
      direction_.clear();
    }
    return written(used);
  }

  // Writes the rays not taken yet.
  void finish() {
    while (!next().empty()) {
    }
  }

 private:
  std::optional<Incidence> facing(std::size_t k) const {
    const utils::FullLine& m = weather_data_[k];
    std::optional<Incidence> inc =
        moment_incidence(m.altitude, m.azimuth, static_cast<double>(m.direct), threshold_, surface_);
    return inc && inc->facing ? inc : std::nullopt;
  }

  // Room for `size` bytes, left uninitialised: only what is written is touched, so a surface
  // of few rays costs little of it.
  void reserve(std::size_t size) {
    buffer_ = std::make_unique_for_overwrite<char[]>(size);
    capacity_ = size;
  }

  std::string_view written(std::size_t used) {
    const std::string_view bytes(buffer_.get(), used);
    file_.write(bytes);
    return bytes;
  }

  const SurfaceValues& surface_;
  const WeatherData& weather_data_;
  double threshold_;
  NewFile& file_;
  std::string origins_;
  std::vector<std::size_t> starts_{0};
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t rays_ = 0;
  std::size_t moment_ = 0;  // the next moment to look at
  std::string direction_;   // of the moment whose rays are being made; empty between moments
  std::size_t sensor_ = 0;  // the next sensor of that moment
};

// Writes all the rays into `file` and puts it in place; returns their number.
std::size_t write_rays(NewFile& file, const SurfaceValues& surface, const WeatherData& weather_data,
                       double minimal_irradiance) {
  RayStream rays(surface, weather_data, minimal_irradiance, file);
  rays.finish();
  file.close();
  return rays.rays();
}

}  // namespace

std::size_t write_ray_file(const std::string& path, const SurfaceValues& surface, const WeatherData& weather_data,
                           double minimal_irradiance) {
  NewFile file(path, "ray file");
  return write_rays(file, surface, weather_data, minimal_irradiance);
}

namespace {

// The irradiance threshold of a sunlit moment, as the preference holds it (it enters cache keys
// in that form) and as a number.
Json threshold_preference(const Ctx& ctx) { return ctx.pref("sunexposure_minimal_irradiance", 120.0); }

double threshold_value(const Json& threshold) {
  if (threshold.is_number() || threshold.is_boolean()) return core::to_float(threshold);
  throw core::TypeError(
      fmt::format("the preference sunexposure_minimal_irradiance is a direct irradiance in W/m2, not {}; set a number",
                  core::repr(threshold)));
}

// A shading file that rtrace has just written. Its entry is stored only once its answers are
// known to cover the rays: counted, or taken one by one by the survey.
struct FreshShading {
  std::string surface_name{};
  std::string command_line{};
  std::string octree{};
  bool command_logged = false;
  std::size_t rays = 0;
  std::size_t answers = 0;                   // lines of the shading file
  std::uintmax_t size = 0;                   // its bytes
  std::optional<utils::EntryCheck> check{};  // of its bytes, hashed as they were written
  Json cache_keys;                           // null without the cache
  Json steps;                                // the working files, listed once the answers are checked
};

[[noreturn]] void rtrace_failed(const FreshShading& fresh, int exit_code, std::size_t answers, Report& report,
                                const std::string& error_output = "") {
  if (!fresh.command_logged) report.info("command: " + fresh.command_line);
  const std::string how = (exit_code > 0   ? fmt::format("exited with code {}", exit_code)
                           : exit_code < 0 ? fmt::format("was ended by signal {}", -exit_code)
                                           : "exited with code 0") +
                          utils::radiance_message_note(error_output);
  throw plugin::KarvoException(
      fmt::format("rtrace failed for surface {}: it {} and answered {} of {} rays; see its error output above, check "
                  "the scene octree {} and run again",
                  fresh.surface_name, how, answers, fresh.rays, fresh.octree));
}

// The survey written from rtrace's answers while it runs, on a thread of its own that takes them
// as they are handed on, into a temporary file that takes the survey's place once rtrace has
// answered (a working file, never flushed); its zip, when there is one, is deflated
// on the way. Its log lines wait until then too.
class LiveSurvey {
 public:
  LiveSurvey(std::string survey, std::string survey_zip, std::string header, const WeatherData& weather_data,
             double minimal_irradiance)
      : survey_(std::move(survey)),
        zip_path_(std::move(survey_zip)),
        header_(std::move(header)),
        weather_data_(weather_data),
        threshold_(minimal_irradiance) {}
  ~LiveSurvey() {
    try {
      finish();
    } catch (...) {
    }
  }
  LiveSurvey(const LiveSurvey&) = delete;
  LiveSurvey& operator=(const LiveSurvey&) = delete;

  void start(const SurfaceValues& surface, const std::string& shading_file) {
    thread_ = std::thread([this, &surface, shading_file] { write(surface, shading_file); });
  }

  // Hands on the next bytes of the answers; waits while much is held. Once the survey has
  // stopped reading they are not needed.
  void take(std::string_view answers) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !reading_ || held_ < HELD; });
    if (!reading_) return;
    chunks_.emplace_back(answers);
    held_ += answers.size();
    changed_.notify_all();
  }

  // Ends the answers and waits for the survey.
  void finish() {
    {
      const std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // The survey written whole takes its place; one that failed on the way is dropped, the
  // survey as it was.
  void keep() {
    if (part_ && !error_) part_->commit();
    part_.reset();
  }

  // The survey's zip, complete once the survey is kept.
  void zip() {
    if (zip_) {
      zip_->finish(survey_);
      zip_.reset();
    } else {
      utils::zip_file(survey_, zip_path_);
    }
  }

  std::size_t marks() const { return marks_; }
  const std::vector<std::string>& log() const { return log_; }
  const std::exception_ptr& error() const { return error_; }

 private:
  void write(const SurfaceValues& surface, const std::string& shading_file) {
    std::optional<ShadingReader> reader;
    try {
      reader.emplace([this](char* into, std::size_t size) { return read(into, size); }, shading_file,
                     [this](const std::string& line) { log_.push_back(line); });
      part_.emplace(survey_, core::FileRole::working);
      NewFile out(*part_, "survey file");
#ifndef _WIN32  // elsewhere the file's line ends are not the bytes written
      if (!zip_path_.empty()) {
        zip_.emplace(zip_path_, fs::path(survey_).filename().string());
        out.copy_to(&*zip_);
      }
#endif
      write_survey_lines(out, header_, weather_data_, surface, threshold_, *reader);
    } catch (...) {
      error_ = std::current_exception();
      zip_.reset();
    }
    if (reader) marks_ = reader->index();
    const std::lock_guard lock(mutex_);
    reading_ = false;
    chunks_.clear();
    changed_.notify_all();
  }

  // The survey's side of the answers: what has been handed on, at most `size` bytes of it.
  long read(char* into, std::size_t size) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !chunks_.empty() || ended_; });
    if (chunks_.empty()) return 0;
    std::string& front = chunks_.front();
    const std::size_t n = std::min(size, front.size() - front_taken_);
    std::memcpy(into, front.data() + front_taken_, n);
    front_taken_ += n;
    held_ -= n;
    if (front_taken_ == front.size()) {
      chunks_.pop_front();
      front_taken_ = 0;
    }
    changed_.notify_all();
    return static_cast<long>(n);
  }

  static constexpr std::size_t HELD = std::size_t{16} << 20;

  std::string survey_, zip_path_, header_;
  std::optional<core::AtomicFile> part_;
  std::optional<utils::ZipWriter> zip_;
  const WeatherData& weather_data_;
  double threshold_;
  std::thread thread_;
  // The answers handed on and not read yet, and what the two sides tell each other.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> chunks_;
  std::size_t front_taken_ = 0;  // bytes of the first chunk already read
  std::size_t held_ = 0;
  bool ended_ = false;   // no more answers come
  bool reading_ = true;  // the survey still reads
  std::size_t marks_ = 0;
  std::vector<std::string> log_;
  std::exception_ptr error_;
};

// rtrace over the sun rays: one answer per ray, direct light only.
core::Command sun_rtrace_command(const std::string& raybin, const std::string& octree) {
  return {(fs::path(raybin) / "rtrace").string(), {"-ab", "0", "-w", "-h", octree}};
}

// What rtrace did: its exit code, its error output, and the lines and bytes of its answers.
struct Traced {
  int exit_code = 0;
  std::string error_output;
  std::size_t answers = 0;
  std::uintmax_t size = 0;
  std::optional<utils::EntryCheck> check;
};

// Runs rtrace over the rays, taken from `rays` as they are made or from the ray file, into the
// shading file; its answers also go to the live survey when there is one.
Traced run_rtrace(Ctx& ctx, FreshShading& fresh, RayStream* rays, const std::string& long_sensors,
                  const std::string& exposure_file, bool writeback, LiveSurvey* survey) {
  fresh.octree = (fs::path(ctx.tmp()) / plugin::OCTREE).string();
  const core::Command command = sun_rtrace_command(ctx.raybin(), fresh.octree);
  fresh.command_line = core::command_line(command);
  core::RunOptions options;
  options.env = utils::process_environment(ctx);
  if (rays)
    options.input = core::InputStream{[rays] { return rays->next(); }};
  else
    options.input = core::InputFile{long_sensors};
  NewFile shading(exposure_file, "shading file", writeback);
  core::LineCounter lines;
  options.output = core::OutputStream{[&](std::string_view answers) {
    shading.write(answers);
    lines.add(answers);
    if (survey) survey->take(answers);
  }};
  core::RunResult completed = core::run(command, options);
  // The answers of an rtrace that failed are dropped: an earlier shading file stays as it was.
  if (completed.exit_codes.at(0) == 0) shading.close();
  return {completed.exit_codes.at(0), std::move(completed.err.at(0)), lines.lines(), shading.written(),
          shading.check()};
}

// Runs rtrace for a shading file that is not in the cache, the rays streamed to it when they are
// made here; `complete_rays` then finishes and stores the ray file once rtrace is done, whatever
// it did. An exit code other than 0, or a scene command that it reports failed, fails the surface.
void trace_rays(Ctx& ctx, RayStream* rays, const std::function<void()>& complete_rays, const std::string& long_sensors,
                const std::string& exposure_file, FreshShading& fresh, LiveSurvey* survey, Report& report) {
  std::exception_ptr failure;
  Traced traced;
  try {
    traced = run_rtrace(ctx, fresh, rays, long_sensors, exposure_file, !fresh.cache_keys.is_null(), survey);
  } catch (...) {
    failure = std::current_exception();
  }
  if (survey) survey->finish();
  if (complete_rays) complete_rays();
  if (failure) std::rethrow_exception(failure);

  if (!traced.error_output.empty()) {
    report.info("command: " + fresh.command_line);
    report.info("error: " + utils::program_text(traced.error_output));
    fresh.command_logged = true;
  }
  fresh.answers = traced.answers;
  fresh.size = traced.size;
  fresh.check = traced.check;
  if (traced.exit_code != 0) rtrace_failed(fresh, traced.exit_code, traced.answers, report, traced.error_output);
  if (survey) survey->keep();
}

// Stores a fresh shading file once `answers` of its lines are known; fewer answers than rays
// fail the surface.
void store_shading(Ctx& ctx, const std::string& exposure_file, const FreshShading& fresh, std::size_t answers,
                   Report& report) {
  if (answers < fresh.rays) rtrace_failed(fresh, 0, answers, report);
  report.value["steps"] = fresh.steps;
  if (!fresh.cache_keys.is_null()) {
    ctx["shading_exposure_print"] =
        fresh.check ? utils::store_cache_linked(ctx, fresh.cache_keys, exposure_file, *fresh.check, &report.cache_buf)
                    : utils::store_cache_linked(ctx, fresh.cache_keys, exposure_file, &report.cache_buf);
  }
}

// Opens the survey written while rtrace runs, given the surface and the shading file; nothing
// when the survey need not be written (it is in the cache).
using LiveSurveyOpener = std::function<LiveSurvey*(const SurfaceValues& surface, const std::string& shading_file)>;

// The ray file and the shading file of shading_status; a shading file that rtrace wrote in this
// call is left unstored, described in `fresh`. The cache is looked up in the order the files are
// made (the ray file's entry, then the shading file's), and each look-up is recorded in that order.
std::optional<std::string> visibility(Ctx& ctx, const Json& item, const WeatherData& weather_data, Report& report,
                                      std::optional<FreshShading>& fresh,
                                      const LiveSurveyOpener& open_survey = nullptr) {
  const std::string sensor_file = tmp_file(ctx, item, "sensor_file");
  const std::string surface_name = core::str(record_item(item, "surface_name"));
  const std::string tmp = ctx.tmp();
  const SurfaceValues surface = surface_values(sensor_file);
  const std::string exposure_name = surface_name + "_shading.txt";
  const std::string exposure_file = (fs::path(tmp) / exposure_name).string();
  const std::string long_sensors_name = surface_name + "_sensors_long.txt";
  const std::string long_sensors = (fs::path(tmp) / long_sensors_name).string();
  const Json minimal_irradiance = threshold_preference(ctx);
  const double threshold = threshold_value(minimal_irradiance);
  const bool caching = caching_on(ctx);

  // The entries: the ray file's name enters the shading file's key, known before it is stored.
  Json ray_keys, shading_keys;
  std::optional<std::string> ray_cached, shading_cached;
  utils::CacheBuffer shading_found;
  if (caching) {
    ray_keys =
        Json::array({long_sensors_name, ctx.at("wdata_print"), sensors_content(surface.sensors), minimal_irradiance});
    ray_cached = utils::find_cached(ctx, ray_keys, &report.cache_buf);
    const std::string ray_print = ray_cached ? entry_name(*ray_cached) : utils::shasum(ray_keys);
    // The last part: rtrace's command line, the program by name and the octree by its role.
    shading_keys = Json::array(
        {exposure_name, ctx.at("octree_print"), ray_print, core::command_line(sun_rtrace_command("", "<octree>"))});
    shading_cached = utils::find_cached(ctx, shading_keys, &shading_found);
  }
  // An entry gone since its look-up (another process removed it) is a miss.
  if (shading_cached && !utils::retrieve_cached(*shading_cached, exposure_file)) shading_cached.reset();
  if (ray_cached && !utils::retrieve_cached(*ray_cached, long_sensors)) ray_cached.reset();
  std::optional<NewFile> ray_file;
  const auto store_rays = [&] {
    if (!caching) return;
    if (ray_file && ray_file->check())
      utils::store_cache_linked(ctx, ray_keys, long_sensors, *ray_file->check(), &report.cache_buf);
    else
      utils::store_cache_linked(ctx, ray_keys, long_sensors, &report.cache_buf);
  };

  // The ray file: from the cache, written, or made while rtrace reads it.
  std::size_t rays = 0;
  std::optional<RayStream> ray_stream;
  if (ray_cached) {
    rays = core::count_lines(long_sensors);
  } else if (shading_cached) {
    ray_file.emplace(long_sensors, "ray file", caching);
    rays = write_rays(*ray_file, surface, weather_data, threshold);
    store_rays();
  } else {
    ray_file.emplace(long_sensors, "ray file", caching);
    ray_stream.emplace(surface, weather_data, threshold, *ray_file);
    rays = ray_stream->rays();
  }

  // The shading file.
  if (shading_cached) {
    report.cache_buf.insert(report.cache_buf.end(), shading_found.begin(), shading_found.end());
    ctx["shading_exposure_print"] = entry_name(*shading_cached);
    if (!fs::exists(exposure_file)) return std::nullopt;
    // Recorded a second time, as a store records it, but not stored back: it is the entry.
    report.cache_buf.push_back(entry_name(*shading_cached));
    report.value["steps"] = Json::array({exposure_name, long_sensors_name});
    return exposure_file;
  }
  fresh = FreshShading{.surface_name = surface_name,
                       .rays = rays,
                       .cache_keys = caching ? shading_keys : Json(),
                       .steps = Json::array({exposure_name, long_sensors_name})};
  // The entry's name is known before it is stored.
  if (caching) ctx["shading_exposure_print"] = utils::shasum(shading_keys);
  LiveSurvey* survey = open_survey ? open_survey(surface, exposure_file) : nullptr;
  std::function<void()> complete_rays;
  if (ray_stream) {
    complete_rays = [&] {
      ray_stream->finish();
      ray_file->close();
      store_rays();
    };
  }
  trace_rays(ctx, ray_stream ? &*ray_stream : nullptr, complete_rays, long_sensors, exposure_file, *fresh, survey,
             report);
  return exposure_file;
}

}  // namespace

std::optional<std::string> shading_status(Ctx& ctx, const Json& item, const WeatherData& weather_data, Report& report) {
  std::optional<FreshShading> fresh;
  std::optional<std::string> exposure_file = visibility(ctx, item, weather_data, report, fresh);
  if (exposure_file && fresh) store_shading(ctx, *exposure_file, *fresh, fresh->answers, report);
  return exposure_file;
}

// ---------------------------------------------------------------------------------------------
// Worker

namespace {

// The survey's files and its entry in the cache, looked up once the shading file's name is known.
struct SurveyEntry {
  std::string survey;
  std::string survey_zip;
  std::string base;
  std::string header;
  Json cache_keys;  // null without the cache
  std::optional<std::string> cached;
  utils::CacheBuffer found;  // recorded once the shading file is stored
};

SurveyEntry survey_entry(Ctx& ctx, const std::string& sensor_file, const std::string& surface_name, bool zip_it) {
  SurveyEntry entry;
  const std::string tmp = ctx.tmp();
  entry.base = surface_name + "_sunexposure";
  entry.survey = (fs::path(tmp) / (entry.base + ".txt")).string();
  entry.survey_zip = (fs::path(tmp) / (entry.base + ".zip")).string();
  entry.header = utils::get_header(sensor_file, "#");
  if (caching_on(ctx)) {
    entry.cache_keys = Json::array({entry.base + (zip_it ? ".zip" : ".txt"), ctx.at("shading_exposure_print"),
                                    entry.header, threshold_preference(ctx)});
    entry.cached = utils::find_cached(ctx, entry.cache_keys, &entry.found);
  }
  return entry;
}

// The survey `survey` refused the shading file taken from the cache (`why`): its entry is removed.
[[noreturn]] void refuse_restored_shading(Ctx& ctx, const std::string& survey, const std::string& why) {
  refuse_restored(ctx, core::str(ctx.at("shading_exposure_print")), fs::path(survey).filename().string(), why);
}

// The survey taken from its cache entry, its zip extracted; false for a survey to compute: an
// entry gone since its look-up is a miss, and a zip that cannot be unpacked is refused, its entry
// removed.
bool restore_survey(Ctx& ctx, const SurveyEntry& entry, bool zip_it) {
  if (!utils::retrieve_cached(*entry.cached, zip_it ? entry.survey_zip : entry.survey)) return false;
  if (!zip_it) return true;
  try {
    utils::unzip_file(entry.survey_zip, ctx.tmp());
  } catch (const utils::BadZipFile& refused) {
    utils::discard_cached(ctx, *entry.cached, std::string("cannot be unpacked (") + refused.what() + ")");
    return false;
  }
  return true;
}

// The survey of a surface whose shading file exists: from the cache, written while rtrace ran,
// or computed from the shading file, and stored. A fresh shading file is checked and stored on
// the way: by the count of its lines before a survey taken from the cache, by the survey's
// reading of all its answers before a computed one.
void survey_surface(Ctx& ctx, const std::string& sensor_file, SurveyEntry& entry, const WeatherData& weather_data,
                    const std::string& expo_file, const std::optional<FreshShading>& fresh, LiveSurvey* live,
                    bool zip_it, Report& report) {
  if (entry.cached && !restore_survey(ctx, entry, zip_it)) entry.cached.reset();
  if (entry.cached) {
    if (fresh) {
      // The survey reads no answer: each is checked a finite number before the file is stored.
      ShadingReader reader(expo_file, [](const std::string&) {});
      for (std::size_t k = 0; k < std::min(fresh->answers, fresh->rays); ++k) reader.next_mark();
      store_shading(ctx, expo_file, *fresh, fresh->answers, report);
    }
    report.cache_buf.insert(report.cache_buf.end(), entry.found.begin(), entry.found.end());
    report.info("Sun exposure found in cache");
    report.cache_used();
    report.value["survey_print"] = entry_name(*entry.cached);
  } else {
    // The survey's answers run out before the rays: rtrace's failure when it has just run.
    const auto check_answers = [&](std::size_t marks) {
      if (fresh) store_shading(ctx, expo_file, *fresh, marks, report);
    };
    if (live) {
      if (fresh->size > LIMIT_MEM) report.info(limit_line(expo_file, LIMIT_MEM, fresh->size));
      for (const std::string& line : live->log()) report.info(line);
      if (live->error()) {
        try {
          std::rethrow_exception(live->error());
        } catch (const core::IndexError&) {
          check_answers(live->marks());
          throw;
        }
      }
      check_answers(live->marks());
    } else {
      const double threshold = threshold_value(threshold_preference(ctx));
      const SurfaceValues surface = surface_values(sensor_file);
      ShadingReader reader(expo_file, [&report](const std::string& line) { report.info(line); });
      // A shading file from the cache (no fresh one) that the survey refuses is at fault.
      try {
        write_survey(entry.survey, entry.header, weather_data, surface, threshold, reader);
      } catch (const core::IndexError& short_answer) {
        if (!fresh) refuse_restored_shading(ctx, entry.survey, short_answer.what());
        check_answers(reader.index());
        throw;
      } catch (const plugin::KarvoException& refused) {
        if (!fresh) refuse_restored_shading(ctx, entry.survey, refused.what());
        throw;
      }
      check_answers(reader.index());
    }
    if (zip_it && live) {
      live->zip();
    } else if (zip_it) {
      utils::zip_file(entry.survey, entry.survey_zip);
    }
    if (caching_on(ctx))
      report.value["survey_print"] =
          utils::store_cache_linked(ctx, entry.cache_keys, zip_it ? entry.survey_zip : entry.survey, &report.cache_buf);
  }
  report.value["survey"] = entry.base + ".txt";
  if (zip_it) report.value["survey_zip"] = entry.base + ".zip";
}

}  // namespace

namespace {

// The surface's ray file, shading file and survey.
void calculate_once(Ctx& ctx, const Json& item, Report& report) {
  const std::optional<SurfaceStart> start = start_surface(ctx, item, report);
  if (!start) return;
  const bool zip_it = core::truthy(ctx.pref("zip_details", true));
  const WeatherData weather_data = utils::load_full_climate((fs::path(ctx.tmp()) / plugin::WEAPK).string());
  // When rtrace runs, the survey's entry is looked up first: a survey to compute is written
  // from the answers as they come.
  std::optional<SurveyEntry> entry;
  std::optional<LiveSurvey> live;
  const LiveSurveyOpener open_survey = [&](const SurfaceValues& surface,
                                           const std::string& shading_file) -> LiveSurvey* {
    entry = survey_entry(ctx, start->sensor_file, start->surface_name, zip_it);
    if (entry->cached) return nullptr;
    live.emplace(entry->survey, zip_it ? entry->survey_zip : std::string(), entry->header, weather_data,
                 threshold_value(threshold_preference(ctx)));
    live->start(surface, shading_file);
    return &*live;
  };
  std::optional<FreshShading> fresh;
  const std::optional<std::string> expo_file = visibility(ctx, item, weather_data, report, fresh, open_survey);
  if (!expo_file) return;
  if (!entry) entry = survey_entry(ctx, start->sensor_file, start->surface_name, zip_it);
  survey_surface(ctx, start->sensor_file, *entry, weather_data, *expo_file, fresh, live ? &*live : nullptr, zip_it,
                 report);
}

}  // namespace

Report calculate_surface(Ctx& ctx, const Json& item) {
  return guarded_report(item, [&](Report& report) {
    calculate_again_once(report, item, "the surface is computed again",
                         [&](bool) { calculate_once(ctx, item, report); });
  });
}

// ---------------------------------------------------------------------------------------------
// Entry

void se(Ctx& ctx, const utils::Progress& progress) {
  ctx.set_raypath();

  record_north_angle(ctx);

  const Json calcul = ctx.calcul();
  if (calcul == plugin::SECLEAR || calcul == plugin::SECLEAROCC) {
    create_clear_weather_occupancy(ctx);
  } else if (calcul == plugin::SECLEARCOM) {
    create_clear_weather_complex(ctx);
  } else if (calcul == plugin::SECLEARHR || calcul == plugin::S65) {
    create_clear_weather_no_occ(ctx);
  } else {
    epw_to_wea_replace_location(ctx);
  }
  create_direct_sky_glow(ctx);
  octree_with(ctx, "sky");
  pool_chunks(ctx, utils::Worker{"calculate_surface", calculate_surface}, progress);

  // The fingerprints go; a missing weather fingerprint leaves the octree's in place.
  if (ctx.contains("wdata_print")) {
    ctx.erase("wdata_print");
    if (ctx.contains("octree_print")) ctx.erase("octree_print");
  }
  take_results(ctx);
}

}  // namespace karvo::dizuruvi_davudurare
