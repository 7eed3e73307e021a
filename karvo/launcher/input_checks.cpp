#include "karvo/launcher/input_checks.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "karvo/core/datetime.hpp"
#include "karvo/core/jsonwrite.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"
#include "karvo/dizuruvi_davudurare/readsetup.hpp"
#include "karvo/gensensors/probegrids.hpp"
#include "karvo/launcher/daylight_autonomy.hpp"
#include "karvo/launcher/launcher.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/climafile.hpp"
#include "karvo/utils/ctx.hpp"
#include "karvo/utils/misckit.hpp"

namespace karvo::launcher {

using core::Json;

bool finite_number(const Json& value) { return value.is_number() && std::isfinite(value.get<double>()); }

void check_schedule(const Json& code, const Json& pref) {
  using namespace plugin;
  if (code != SECOM && code != SECLEARCOM && code != WACOM && code != WRFCOM) return;
  const char* key = dizuruvi_davudurare::SCHEDULE_PREF;
  const std::string must = std::string("The calculation ") + code.get<std::string>() +
                           " runs over a schedule: the preference " + key +
                           " must be a list of rows [start month, start day, end month, end day, start hour, "
                           "start minute, end hour, end minute] of whole numbers, e.g. "
                           "{\"pref\": {\"" +
                           key + "\": [[6, 1, 8, 31, 8, 0, 18, 0]]}}";
  const Json& rows = pref.is_object() && pref.contains(key) ? pref[key] : Json();
  if (!rows.is_array() || rows.empty())
    throw BadInput(must + "; it is " + (pref.contains(key) ? core::dump_key_json(rows) : std::string("missing")) + ".");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Json& row = rows[i];
    bool ok = row.is_array() && row.size() >= 8;
    for (std::size_t k = 0; ok && k < 8; ++k) ok = row[k].is_number_integer();
    if (!ok) throw BadInput(must + "; row " + std::to_string(i) + " is " + core::dump_key_json(row) + ".");
  }
}

void check_breeam(const Json& description) {
  if (description.contains("breeam") && !description["breeam"].is_boolean())
    throw BadInput("breeam must be true or false (whether the run follows BREEAM), not " +
                   core::dump_key_json(description["breeam"]) + ".");
  const Json& calculation = description.value("calculation", Json());
  if (!calculation.is_object() || !calculation.contains("exclude_distance")) return;
  if (!finite_number(calculation["exclude_distance"]))
    throw BadInput(
        "calculation.exclude_distance must be a number of metres (the border band of the EN 12464-1 "
        "grids whose sensors BREEAM leaves out), not " +
        core::dump_key_json(calculation["exclude_distance"]) + ".");
}

// ---- sections and single entries

const Json& member(const Json& section, const char* key) {
  static const Json none;
  return section.is_object() && section.contains(key) ? section[key] : none;
}

void check_sections(const Json& description) {
  for (const char* name : {"project", "scale", "palette", "calculation"})
    if (description.contains(name) && !description[name].is_object())
      throw BadInput(std::string("The ") + name +
                     " section must be an object of entries ({\"entry\": value, …}), not " +
                     core::dump_key_json(description[name]) + ".");
}

void check_project_entries(const Json& description) {
  check_sections(description);
  check_ground_albedo_entry(description);
  check_ill_palette(description);
  check_scale_dates(description);
  check_sky_date(description);
  check_clear_sky_time_step(description);
  check_time_zone_minutes(description);
  check_surface_names(description);
  check_surface_file_collisions(description);
}

void check_ground_albedo_entry(const Json& description) {
  using namespace plugin;
  if (!plugin::is_one_of(description.value("calculation_code", Json()),
                         {DA, DF, ILL, WA, WAHR, WAOCC, WACOM, WRF, WRFHR, WRFOCC, WRFCOM}))
    return;
  const Json given = member(description.value("project", Json()), "ground_albedo");
  if (given.is_null()) return;
  std::optional<double> value;
  if (given.is_number()) value = given.get<double>();
  if (given.is_string()) try {
      value = core::to_float(std::string_view(given.get_ref<const std::string&>()));
    } catch (const core::ValueError&) {
    }
  if (value && *value >= 0 && *value <= 1) return;
  throw BadInput(
      "project.ground_albedo must be a number from 0 to 1 (the share of light that the ground reflects), "
      "not " +
      core::dump_key_json(given) + ".");
}

void check_ill_palette(const Json& description) {
  if (description.value("calculation_code", Json()) != plugin::ILL) return;
  const Json entries = member(description.value("palette", Json()), "palette");
  if (entries.is_array() && !entries.empty()) return;
  throw BadInput(
      "ILL colours its pictures by the palette's entries: palette.palette must list at least one entry {\"value\": "
      "number, \"color\": [r, g, b]}, not " +
      (entries.is_null() ? std::string("be missing") : core::dump_key_json(entries)) + ".");
}

namespace {

// Why the date list `value` is no moment of the calendar; nothing when it is one, and for a list
// whose first five elements are not all whole numbers (project loading names those).
std::optional<std::string> calendar_fault(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  if (value.size() != 5) return fmt::format("it holds {} numbers, not five", value.size());
  for (std::size_t k = 0; k < 5; ++k)
    if (!value[k].is_number_integer())
      return fmt::format("its element {} {} is no whole number", k, core::dump_key_json(value[k]));
  struct Field {
    const char* name;
    std::int64_t low, high;  // a day's high is that of its month
  };
  static const Field fields[] = {
      {"year", 1, 9999}, {"month", 1, 12}, {"day", 1, 31}, {"hour", 0, 23}, {"minute", 0, 59}};
  for (std::size_t k = 0; k < 5; ++k) {
    const std::int64_t v = value[k].get<std::int64_t>();
    // The year and the month are in range once the day is reached.
    const std::int64_t high = k == 2 ? core::days_in_month(static_cast<int>(value[0].get<std::int64_t>()),
                                                           static_cast<int>(value[1].get<std::int64_t>()))
                                     : fields[k].high;
    if (v < fields[k].low || v > high)
      return fmt::format("the {} {} is out of range ({} to {})", fields[k].name, v, fields[k].low, high);
  }
  return std::nullopt;
}

}  // namespace

void check_scale_dates(const Json& description) {
  using namespace plugin;
  const Json& code = member(description, "calculation_code");
  if (!plugin::is_one_of(
          code, {DA, S65, SE, SECLEAR, SECLEARHR, SECLEAROCC, SEHR, SEOCC, WA, WAHR, WAOCC, WRF, WRFHR, WRFOCC}))
    return;
  const Json& scale = member(description, "scale");
  std::vector<const char*> keys;
  if (member(scale, "season") == "period") keys = {"start_date", "end_date"};
  if (plugin::is_one_of(code, {SEOCC, SECLEAROCC, WAOCC, WRFOCC})) {
    keys.push_back("start_hour");
    keys.push_back("end_hour");
  }
  for (const char* key : keys)
    if (const auto fault = calendar_fault(member(scale, key)))
      throw BadInput(std::string("scale.") + key + " " + core::dump_key_json(scale[key]) +
                     " is no moment of the calendar [year, month, day, hour, minute]: " + *fault + ".");
}

void check_sky_date(const Json& description) {
  if (member(description, "calculation_code") != plugin::ILL) return;
  const Json& date = member(member(member(description, "project"), "sky"), "date");
  if (!date.is_array() || date.size() == 5) return;
  throw BadInput(fmt::format(
      "project.sky.date {} is no moment of the calendar [year, month, day, hour, minute]: it holds {} numbers, not "
      "five.",
      core::dump_key_json(date), date.size()));
}

void check_clear_sky_time_step(const Json& description) {
  using namespace plugin;
  if (!plugin::is_one_of(member(description, "calculation_code"), {SECLEAR, SECLEAROCC, SECLEARHR, SECLEARCOM, S65}))
    return;
  const Json& scale = member(description, "scale");
  if (!scale.is_object() || !scale.contains("time_step")) return;
  const Json& step = scale["time_step"];
  std::optional<double> minutes;
  if (step.is_number()) minutes = step.get<double>();
  if (step.is_string()) try {
      minutes = static_cast<double>(core::to_int(std::string_view(step.get_ref<const std::string&>())));
    } catch (const core::ValueError&) {
    }
  std::string steps;
  for (std::size_t i = 0; i < plugin::TIME_STEPS.size(); ++i) {
    if (minutes == plugin::TIME_STEPS[i]) return;
    steps += (i == 0 ? "" : i + 1 == plugin::TIME_STEPS.size() ? " or " : ", ") + std::to_string(plugin::TIME_STEPS[i]);
  }
  throw BadInput("scale.time_step must be a whole number of minutes (" + steps + "), not " + core::dump_key_json(step) +
                 ".");
}

void check_time_zone_minutes(const Json& description) {
  if (member(description, "calculation_code") == plugin::SVF) return;
  const Json& project = member(description, "project");
  if (!project.is_object() || !project.contains("tz")) return;  // project loading names a missing one
  const Json& tz = project["tz"];
  if (!tz.is_number())
    throw BadInput("project.tz must be the time zone in minutes east of UTC (a number such as 60), not " +
                   core::dump_key_json(tz) + ".");
  const double minutes = tz.get<double>();
  if (std::isfinite(minutes) && std::fmod(minutes, 15.0) == 0) return;
  throw BadInput(
      "project.tz must be the time zone in minutes east of UTC, a whole multiple of 15 (60 for UTC+1, 330 for "
      "UTC+5:30, -210 for UTC-3:30), not " +
      core::dump_key_json(tz) + ".");
}

namespace {

std::string mebibytes(std::uintmax_t bytes) {
  return fmt::format("{:.0f} MiB", static_cast<double>(bytes) / (1 << 20));
}

// What a file that is not regular is, for the messages.
std::string file_kind(std::filesystem::file_type type) {
  using std::filesystem::file_type;
  switch (type) {
    case file_type::fifo:
      return "a named pipe (FIFO)";
    case file_type::socket:
      return "a socket";
    case file_type::character:
      return "a character device";
    case file_type::block:
      return "a block device";
    default:
      return "no regular file";
  }
}

// Nothing when the first byte of the regular file `path` can be read, else the words why not
// (" cannot be read: …", " is empty"). A file that has turned into a pipe since it was looked
// at does not block the opening.
std::optional<std::string> unreadable(const std::string& path) {
#ifdef _WIN32
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::string(" cannot be read: ") + std::strerror(errno);
  errno = 0;
  const int first = std::fgetc(file);
  const int code = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(file);
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string(" cannot be read: ") + std::strerror(errno);
  struct stat info {};
  int code = ::fstat(fd, &info) != 0 ? errno : 0;
  if (code == 0 && !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::string(" is no regular file");
  }
  char byte = 0;
  ssize_t got = -1;
  while (code == 0 && (got = ::read(fd, &byte, 1)) < 0 && errno == EINTR) {
  }
  if (code == 0 && got < 0) code = errno;
  ::close(fd);
  const int first = got == 1 ? static_cast<unsigned char>(byte) : EOF;
#endif
  if (code != 0) return std::string(" cannot be read: ") + std::strerror(code);
  if (first == EOF) return std::string(" is empty");
  return std::nullopt;
}

}  // namespace

void check_compose_input(const Json& compose) {
  namespace fs = std::filesystem;
  const Json& input = member(compose, "input_img");
  if (!input.is_string()) return;
  const std::string path = input.get<std::string>();
  const std::string named = "The input picture '" + path + "' (compose.input_img)";
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status))
    throw BadInput("Input picture not found: '" + path +
                   "' (compose.input_img); relative paths are taken from the project file's folder.");
  if (fs::is_directory(status)) throw BadInput(named + " is a folder, not a picture.");
  if (!fs::is_regular_file(status)) throw BadInput(named + " is " + file_kind(status.type()) + ", not a picture file.");
  const std::uintmax_t size = fs::file_size(path, ec);
  if (!ec && size > COMPOSE_INPUT_MAX_BYTES)
    throw BadInput(fmt::format("{} has {} bytes ({}): a picture to compose may have at most {} bytes ({}).", named,
                               size, mebibytes(size), COMPOSE_INPUT_MAX_BYTES, mebibytes(COMPOSE_INPUT_MAX_BYTES)));
  if (const auto why = unreadable(path)) throw BadInput(named + *why + ".");
}

void check_compose_output(const Json& compose) {
  namespace fs = std::filesystem;
  const Json& output = member(compose, "output_img");
  if (!output.is_string()) return;
  const fs::path path(output.get<std::string>());
  const std::string named = "The composed picture '" + path.string() + "' (compose.output_img)";
  const fs::path folder = path.parent_path();
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (!fs::exists(status))
    throw BadInput(named + " lies in the folder '" + folder.string() +
                   "', which does not exist: make the folder or name a picture in one that exists.");
  if (!fs::is_directory(status)) throw BadInput(named + " lies in '" + folder.string() + "', which is no folder.");
  const Json& input = member(compose, "input_img");
  if (input.is_string() && fs::equivalent(input.get<std::string>(), path, ec))
    throw BadInput(named + " is the same file as the input picture '" + input.get<std::string>() +
                   "' (compose.input_img): the run would write the composed picture over it; name another file "
                   "for output_img.");
}

void check_threshold_order(const Json& description) {
  const Json calculation = description.value("calculation", Json());
  const Json type = member(calculation, "da_type");
  std::string low_name = "calculation.illum_low", high_name = "calculation.illum_high";
  Json low = member(calculation, "illum_low"), high = member(calculation, "illum_high");
  if (type == plugin::DAT_UDI) {
    const Json pref = description.value("pref", Json::object());
    low_name = "pref.udi_low_th";
    high_name = "pref.udi_high_th";
    low = pref.is_object() ? pref.value("udi_low_th", Json(100)) : Json(100);
    high = pref.is_object() ? pref.value("udi_high_th", Json(2500)) : Json(2500);
  } else if (type != plugin::DAT_CDA) {
    return;
  }
  if (!finite_number(low) || !finite_number(high) || low.get<double>() <= high.get<double>()) return;
  throw BadInput(
      fmt::format("{} {} is above {} {}: no illuminance lies from the one to the other, so every sensor "
                  "would read 0 %.",
                  low_name, core::dump_key_json(low), high_name, core::dump_key_json(high)));
}

void check_schedule_values(const Json& code, const Json& pref) {
  using namespace plugin;
  if (code != SECOM && code != SECLEARCOM && code != WACOM && code != WRFCOM) return;
  const Json& rows = pref[dizuruvi_davudurare::SCHEDULE_PREF];
  struct Field {
    const char* name;
    std::int64_t low, high;  // a day's high is that of its month
  };
  static const Field fields[] = {{"start month", 1, 12}, {"start day", 1, 31},  {"end month", 1, 12},
                                 {"end day", 1, 31},     {"start hour", 0, 23}, {"start minute", 0, 59},
                                 {"end hour", 0, 23},    {"end minute", 0, 59}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Json& row = rows[i];
    for (std::size_t k = 0; k < 8; ++k) {
      const std::int64_t v = row[k].get<std::int64_t>();
      const std::int64_t high = k == 1 || k == 3
                                    ? core::days_in_month(2017, static_cast<int>(row[k - 1].get<std::int64_t>()))
                                    : fields[k].high;
      if (v < fields[k].low || v > high)
        throw BadInput(fmt::format("pref.{} row {} {}: the {} {} is out of range ({} to {}).",
                                   dizuruvi_davudurare::SCHEDULE_PREF, i, core::dump_key_json(row), fields[k].name, v,
                                   fields[k].low, high));
    }
  }
}

void check_cache_from_apart(const Json& dico) {
  if (!dico.contains("prefered_tmp_alter")) return;
  std::string top_text;
  const Json& root_tmp = dico["pref"].value("root_tmp", Json());
  if (dico.contains("prefered_tmp"))
    top_text = dico["prefered_tmp"].get<std::string>();
  else if (root_tmp.is_string() && !root_tmp.get<std::string>().empty())
    top_text = root_tmp.get<std::string>();
  else
    top_text = utils::Ctx::get_system_default_tmp();
  std::error_code ec;
  namespace fs = std::filesystem;
  const fs::path root = fs::weakly_canonical(dico["prefered_tmp_alter"].get<std::string>(), ec);
  const fs::path top = fs::weakly_canonical(fs::absolute(top_text), ec);
  // Inside when every element of the root (a last empty one of a trailing separator aside) begins the top.
  const auto r = std::mismatch(root.begin(), root.end(), top.begin(), top.end()).first;
  if (r == root.end() || (r->empty() && std::next(r) == root.end()))
    throw BadInput("The cache folder '" + root.string() + "' is read only, but the run's top temporary folder '" +
                   top.string() + "' lies in it; give the run another folder with --tmp.");
}

void check_work_dir(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    if (!std::filesystem::exists(at, ec)) {
      if (at == at.parent_path()) return;
      continue;
    }
    if (std::filesystem::is_directory(at, ec)) return;
    throw BadInput("The work folder '" + folder.string() + "' (project.work_dir) cannot be made: '" + at.string() +
                   "' is a file; name a folder (relative paths are taken from the project file's folder).");
  }
}

void check_north_angle(const Json& description) {
  if (description.contains("north_angle") && !description["north_angle"].is_number())
    throw BadInput("north_angle must be a number of degrees, not " + core::dump_key_json(description["north_angle"]) +
                   ".");
}

void check_sky_subdivision(const Json& pref) {
  const char* key = dizuruvi_davudurare::SKY_SUBDIVISION_PREF;
  if (!pref.is_object() || !pref.contains(key) || dizuruvi_davudurare::valid_sky_subdivision(pref[key])) return;
  throw BadInput(dizuruvi_davudurare::sky_subdivision_refusal(pref[key]));
}

}  // namespace karvo::launcher
