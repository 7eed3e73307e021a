#include "karvo/utils/climafile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <optional>
#include <sstream>
#include <string_view>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/errors.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/misckit.hpp"
#include "karvo/utils/sun.hpp"

namespace karvo::utils {

using core::DateTime;
using core::TimeDelta;
using plugin::KarvoException;

namespace {

constexpr double PI = std::numbers::pi;

// The mark with which some editors begin a UTF-8 file.
constexpr std::string_view UTF8_BOM = "\xef\xbb\xbf";
// The byte with which DOS tools end a text file.
constexpr char DOS_END_OF_FILE = '\x1a';

// Irradiance of every clear-sky moment, W/m2.
constexpr std::int64_t CLEAR_SKY_IRRADIANCE = 200;
// Year in which schedule rows are taken.
constexpr int SCHEDULE_YEAR = 2017;
// Year in which the EPW period bounds are placed to compare start and end. A leap year, so
// that a bound on 29 February (which a leap-year period may name) is a valid date.
constexpr int BOUND_YEAR = 2016;
// Span of a whole day between the first and the last day of a clear-sky period, minutes.
constexpr std::int64_t WHOLE_DAY_SPAN = 23 * 60 + 59;

// --- texts ---

std::string fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

// White space as the original's text strip saw it in ISO 8859-1 text.
bool is_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f) || c == 0x85 || c == 0xa0;
}

std::string_view strip(std::string_view text) {
  while (!text.empty() && is_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split_commas(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (std::size_t comma; (comma = line.find(',', start)) != std::string_view::npos; start = comma + 1) {
    words.push_back(line.substr(start, comma - start));
  }
  words.push_back(line.substr(start));
  return words;
}

// A line of nothing but field separators and white space, as a spreadsheet saves the empty rows
// of its used range.
bool is_blank_row(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return c == ',' || is_space(static_cast<unsigned char>(c)); });
}

bool is_digits(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// UTF-8 to ISO 8859-1; a character that it cannot hold (or a byte that is no UTF-8) becomes "?".
std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t code = core::next_code_point(text, i);
    out.push_back(code <= 0xff ? static_cast<char>(code) : '?');
  }
  return out;
}

// --- numbers of the record ---

// tz * -15: an integer time zone gives an integer product (0 stays 0), a real one keeps the
// sign of a real zero (0.0 gives -0.0).
double standard_meridian(const Json& tz) {
  if (tz.is_number_integer()) return static_cast<double>(tz.get<std::int64_t>() * -15);
  if (tz.is_boolean()) return tz.get<bool>() ? -15.0 : 0.0;
  if (tz.is_number_float()) return tz.get<double>() * -15;
  throw core::TypeError("the time zone must be a number of hours east of UTC, not " + core::repr(tz));
}

double tz_hours(const Json& tz) {
  if (!tz.is_number() && !tz.is_boolean()) {
    throw core::TypeError("the time zone must be a number of hours east of UTC, not " + core::repr(tz));
  }
  return core::to_float(tz);
}

// Element `i` of a date list or schedule row, a whole number.
int int_at(const Json& seq, std::size_t i, const char* what) {
  if (!seq.is_array()) throw core::TypeError(fmt::format("{} must be a list, not {}", what, core::repr(seq)));
  if (i >= seq.size()) {
    throw core::IndexError(fmt::format("{} {} has no element {}: list index out of range", what, core::repr(seq), i));
  }
  const Json& v = seq[i];
  if (!v.is_number_integer()) {
    throw core::TypeError(fmt::format("{} {}: element {} must be a whole number", what, core::repr(seq), i));
  }
  auto n = v.get<std::int64_t>();
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) {
    throw core::ValueError(fmt::format("{} {}: element {} is out of range", what, core::repr(seq), i));
  }
  return static_cast<int>(n);
}

// --- EPW lines ---

// Reads lines ended by LF, CR LF or CR.
class LineReader {
 public:
  explicit LineReader(std::istream& in) : buf_(in.rdbuf()) {}
  // The next line without its end; false at the end of the file.
  bool next(std::string& line) {
    line.clear();
    int c = buf_->sbumpc();
    if (c == std::char_traits<char>::eof()) return false;
    while (c != std::char_traits<char>::eof() && c != '\n' && c != '\r') {
      line.push_back(static_cast<char>(c));
      c = buf_->sbumpc();
    }
    if (c == '\r' && buf_->sgetc() == '\n') buf_->sbumpc();
    return true;
  }

 private:
  std::streambuf* buf_;
};

// What the reader calls the fields that it reads, for the messages.
const char* field_name(bool site, std::size_t i) {
  if (site) {
    switch (i) {
      case 6:
        return "latitude";
      case 7:
        return "longitude";
      case 8:
        return "time zone";
      default:
        return nullptr;
    }
  }
  switch (i) {
    case 0:
      return "year";
    case 1:
      return "month";
    case 2:
      return "day";
    case 3:
      return "hour";
    case 13:
      return "global horizontal radiation";
    case 14:
      return "direct normal radiation";
    case 15:
      return "diffuse horizontal radiation";
    default:
      return nullptr;
  }
}

// The fields of one EPW line, read with the file and line named in every error.
class EpwFields {
 public:
  EpwFields(const std::string& path, std::size_t line_number, std::string_view line)
      : path_(path), line_number_(line_number), words_(split_commas(line)) {}

  std::string_view text(std::size_t i) const {
    if (i >= words_.size()) {
      throw core::IndexError(
          fmt::format("EPW file {} line {}: {} fields, field {} is missing", path_, line_number_, words_.size(), i));
    }
    return words_[i];
  }

  // The field as a finite real number.
  double real(std::size_t i) const {
    std::string_view word = text(i);
    std::optional<double> value = number(word);
    if (!value) throw refusal(i, core::text_repr(latin1_text(std::string(word))) + " is no number");
    return *value;
  }

  // The field as a finite real number; nothing when it is absent or no number.
  std::optional<double> maybe_real(std::size_t i) const { return i < words_.size() ? number(words_[i]) : std::nullopt; }

  // The real value truncated toward zero.
  std::int64_t whole(std::size_t i) const { return core::to_int(Json(real(i))); }

  int small_whole(std::size_t i) const {
    std::int64_t n = whole(i);
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) {
      throw refusal(i, fmt::format("{} is out of range", n));
    }
    return static_cast<int>(n);
  }

  std::size_t size() const { return words_.size(); }

  // "EPW file F line L field I (name): " and `what`.
  core::ValueError refusal(std::size_t i, const std::string& what) const {
    const char* name = field_name(line_number_ == 1, i);
    return core::ValueError(fmt::format("EPW file {} line {} field {}{}: {}", path_, line_number_, i,
                                        name ? fmt::format(" ({})", name) : std::string(), what));
  }

  std::size_t line_number() const { return line_number_; }
  const std::string& path() const { return path_; }

 private:
  static std::optional<double> number(std::string_view word) {
    try {
      const double value = core::to_float(word);
      if (std::isfinite(value)) return value;
    } catch (const core::ValueError&) {
    }
    return std::nullopt;
  }

  const std::string& path_;
  std::size_t line_number_;
  std::vector<std::string_view> words_;
};

// The fields of a data line up to the last that the reader takes, the diffuse radiation.
constexpr std::size_t DATA_FIELDS = 16;

// A year field: digits, blanks around them allowed.
bool is_year(std::string_view word) { return is_digits(strip(word)); }

// Refuses a line of the data that is no data line of the format: one that does not begin with
// its year or stops before the fields that are read.
void check_data_line(const EpwFields& fields) {
  const std::string_view year = fields.text(0);
  if (!is_year(year))
    throw fields.refusal(0, core::text_repr(latin1_text(std::string(year))) +
                                " is no year: after the header every line that is not blank is a data line, which "
                                "begins with its year");
  if (fields.size() < DATA_FIELDS)
    throw core::ValueError(
        fmt::format("EPW file {} line {}: {} fields, a data line has at least {} (up to field {}, "
                    "the diffuse horizontal radiation)",
                    fields.path(), fields.line_number(), fields.size(), DATA_FIELDS, DATA_FIELDS - 1));
}

// Year of the calendar in which the data lines' dates are placed: a leap year, since a file
// of a leap year holds 29 February (typical years take each month from another year).
constexpr int EPW_CALENDAR_YEAR = 2016;
constexpr int HOURS_OF_LEAP_YEAR = 366 * 24;

// Refuses a data line whose month, day and hour are no moment of the calendar.
void check_moment(const EpwFields& fields, int month, int day, double hour) {
  if (month < 1 || month > 12) throw fields.refusal(1, fmt::format("{} is no month (1 to 12)", month));
  const int days = core::days_in_month(EPW_CALENDAR_YEAR, month);
  if (day < 1 || day > days)
    throw fields.refusal(2, fmt::format("{} is no day of month {} (1 to {})", day, month, days));
  if (hour < 1 || hour > 24 || hour != std::floor(hour))
    throw fields.refusal(3, fmt::format("{} is no EPW hour (a whole hour from 1 to 24, the end of the hour that "
                                        "the line covers)",
                                        core::float_repr(hour)));
}

// The radiation of field `i`, W/m2, truncated toward zero; refused below 0, above `most` and
// as the missing-value mark.
std::int64_t radiation(const EpwFields& fields, std::size_t i, std::int64_t most) {
  const double value = std::trunc(fields.real(i));
  if (value == EPW_MISSING)
    throw fields.refusal(i, fmt::format("{} is the EPW mark of a missing value, and the run's period needs this "
                                        "hour's value; fill it in or choose a period without this hour",
                                        EPW_MISSING));
  if (value < 0) throw fields.refusal(i, fmt::format("{} W/m² is below 0", core::float_repr(value)));
  if (value > static_cast<double>(most))
    throw fields.refusal(
        i, fmt::format("{} W/m² is more than reaches the ground (at most {} W/m²)", core::float_repr(value), most));
  return static_cast<std::int64_t>(value);
}

// The global radiation is read by no calculation: a number in it must be one that reaches the
// ground all the same, since it shows a damaged line.
void check_global(const EpwFields& fields) {
  const std::optional<double> value = fields.maybe_real(13);
  if (value && std::trunc(*value) != EPW_MISSING) radiation(fields, 13, MAX_GLOBAL_HORIZONTAL);
}

// The hour of the year of an EPW moment in the leap calendar, from 0 (1 January, hour 1).
int hour_of_year(int month, int day, int hour) {
  return (DateTime(EPW_CALENDAR_YEAR, month, day).day_of_year() - 1) * 24 + hour - 1;
}

std::string moment_text(int ordinal) {
  const DateTime t = DateTime(EPW_CALENDAR_YEAR, 1, 1) + TimeDelta{std::int64_t{ordinal} * 3600};
  return fmt::format("month {} day {} hour {}", t.month(), t.day(), t.hour() + 1);
}

std::string hours_text(std::size_t n) { return fmt::format("{} {}", n, n == 1 ? "hour" : "hours"); }

// One row kept by a filtered reading: its hour of the year and its line.
struct KeptHour {
  int ordinal;
  std::size_t line;
};

// The warnings of a filtered reading: the hours that `filter` accepts and the file lacks (29
// February only in a file that has it), holds twice or out of the calendar's order.
std::vector<std::string> period_warnings(const std::string& path, const std::vector<KeptHour>& kept,
                                         const EpwFilter& filter, bool leap_day) {
  std::vector<std::string> warnings;
  if (kept.empty()) return warnings;
  std::vector<std::size_t> first_line(HOURS_OF_LEAP_YEAR, 0);
  std::size_t twice = 0, disordered = 0;
  std::optional<std::string> first_twice, first_disordered;
  int latest = -1;
  std::size_t latest_line = 0;
  for (const KeptHour& row : kept) {
    if (first_line[row.ordinal] != 0) {
      if (twice++ == 0)
        first_twice =
            fmt::format("{} at line {}, first at line {}", moment_text(row.ordinal), row.line, first_line[row.ordinal]);
      continue;
    }
    first_line[row.ordinal] = row.line;
    if (row.ordinal < latest && disordered++ == 0)
      first_disordered = fmt::format("{} at line {}, after {} at line {}", moment_text(row.ordinal), row.line,
                                     moment_text(latest), latest_line);
    if (row.ordinal > latest) {
      latest = row.ordinal;
      latest_line = row.line;
    }
  }
  std::size_t missing = 0;
  int first_missing = -1;
  int ordinal = 0;
  for (int month = 1; month <= 12; ++month)
    for (int day = 1; day <= core::days_in_month(EPW_CALENDAR_YEAR, month); ++day)
      for (int hour = 1; hour <= 24; ++hour, ++ordinal) {
        if (first_line[ordinal] != 0 || (month == 2 && day == 29 && !leap_day) || !filter(month, day, hour)) continue;
        if (missing++ == 0) first_missing = ordinal;
      }
  if (missing > 0) {
    std::size_t before = 0;  // the line of the latest kept hour before the first missing one
    int before_ordinal = -1;
    for (const KeptHour& row : kept)
      if (row.ordinal < first_missing && row.ordinal > before_ordinal) {
        before_ordinal = row.ordinal;
        before = row.line;
      }
    warnings.push_back(
        fmt::format("the EPW file {} lacks {} of the run's period, the first {} ({}): the results "
                    "leave them out",
                    path, hours_text(missing), moment_text(first_missing),
                    before ? fmt::format("after line {}", before) : fmt::format("before line {}", kept.front().line)));
  }
  if (twice > 0)
    warnings.push_back(
        fmt::format("the EPW file {} holds {} of the run's period twice, the first {}: the results "
                    "count them twice",
                    path, hours_text(twice), *first_twice));
  if (disordered > 0)
    warnings.push_back(
        fmt::format("the EPW file {} holds {} of the run's period out of the calendar's order, the "
                    "first {}: the results take the hours in the file's order",
                    path, hours_text(disordered), *first_disordered));
  return warnings;
}

// --- period bounds of the EPW readers ---

struct Bound {
  int month, day, hour, minute;
};

// Keeps the hours of a period (daily: the days of a range within one daily window). Both
// bounds are inclusive and sit on the EPW hour scale: an hour h passes when its middle,
// h - 0.5, lies within the bound.
class PeriodFilter {
 public:
  PeriodFilter(Bound start, Bound end, bool daily)
      : min_month_(start.month),
        min_day_(start.day),
        max_month_(end.month),
        max_day_(end.day),
        min_hour_(start.hour + start.minute / 60.0 + 0.5),
        max_hour_(end.hour + end.minute / 60.0 + 0.5),
        daily_(daily) {
    DateTime min_time(BOUND_YEAR, start.month, start.day, start.hour, start.minute);
    DateTime max_time(BOUND_YEAR, end.month, end.day, end.hour, end.minute);
    over_year_ = min_time > max_time;
  }

  bool operator()(int month, int day, double hour) const {
    if (!over_year_) {
      if (month < min_month_ || month > max_month_) return false;
    } else if (min_month_ != max_month_ && month < min_month_ && month > max_month_) {
      return false;
    }
    bool in_days;
    if (over_year_ && min_month_ == max_month_ && month == min_month_) {
      // A period of nearly a year that starts and ends in this month: its start part and its
      // end part both belong to it.
      in_days = after_start(day, hour) || before_end(day, hour);
    } else {
      in_days = (month != min_month_ || after_start(day, hour)) && (month != max_month_ || before_end(day, hour));
    }
    if (!in_days) return false;
    return !daily_ || (min_hour_ <= hour && hour <= max_hour_);
  }

 private:
  bool after_start(int day, double hour) const {
    return day > min_day_ || (day == min_day_ && (daily_ || hour >= min_hour_));
  }
  bool before_end(int day, double hour) const {
    return day < max_day_ || (day == max_day_ && (daily_ || hour <= max_hour_));
  }

  int min_month_, min_day_, max_month_, max_day_;
  double min_hour_, max_hour_;
  bool daily_;
  bool over_year_ = false;
};

Bound date_bound(const Json& date, const Json& time) {
  return {int_at(date, 1, "date list"), int_at(date, 2, "date list"), int_at(time, 3, "date list"),
          int_at(time, 4, "date list")};
}

// --- clear-sky moments ---

// A duration reduced into [0, 24 h), in whole minutes.
std::int64_t clock_span(TimeDelta d) { return core::floor_mod(d.seconds, std::int64_t{86400}) / 60; }

std::int64_t moment_count(std::int64_t span, double time_step) {
  if (time_step == 0) throw core::ZeroDivisionError("division by zero: the time step is 0 minutes");
  std::int64_t n = core::to_int(Json(std::ceil(static_cast<double>(span) / time_step)));
  return std::max<std::int64_t>(n, 1);
}

// --- weather record file ---

// A CBOR map {"format", "version", "rows": the row count, "moments": one array per row of
// [month, day, hour, altitude, azimuth, direct, diffuse]}. Data only; the reader checks the
// format name, the version, the row count and every row's kinds.
constexpr const char* RECORD_FORMAT = "karvo weather moments";
constexpr std::int64_t RECORD_VERSION = 1;

std::vector<std::uint8_t> encode_full_climate(const std::vector<FullLine>& rows) {
  Json moments = Json::array();
  for (const FullLine& r : rows) {
    moments.push_back(Json::array({r.month, r.day, r.hour, r.altitude, r.azimuth, r.direct, r.diffuse}));
  }
  Json record = Json::object();
  record["format"] = RECORD_FORMAT;
  record["version"] = RECORD_VERSION;
  record["rows"] = rows.size();
  record["moments"] = std::move(moments);
  return Json::to_cbor(record);
}

bool is_row(const Json& m) {
  auto whole = [](const Json& v) { return v.is_number_integer(); };
  auto real = [](const Json& v) { return v.is_number_float(); };
  return m.is_array() && m.size() == 7 && whole(m[0]) && whole(m[1]) && real(m[2]) && real(m[3]) && real(m[4]) &&
         whole(m[5]) && whole(m[6]);
}

std::string os_error_text(const std::string& what, const std::string& path) {
  return fmt::format("cannot {} {}: {}", what, path, std::strerror(errno));
}

}  // namespace

double pi_range(double alpha) {
  double a = std::fmod(alpha, 2 * PI);
  if (a > PI) return a - 2 * PI;
  if (a < -PI) return a + 2 * PI;
  return a;
}

std::string WLine::wea_str() const {
  return fmt::format("{} {} {} {} {}\n", month, day, fixed(hour, 3), direct, diffuse);
}

// ---------------------------------------------------------------------------------------------
// Record and WEA file

void Weather::convert_to_wea() {
  longitude = longitude * -1;
  for (WLine& line : lines) line.hour -= 0.5;
}

std::string Weather::location_string() const {
  return fixed(latitude, 2) + " N  " + fixed(longitude, 2) + " W  TZ " + fixed(standard_meridian(tz), 2) + " W";
}

std::string Weather::wea_header() const {
  // The place name stays on its own line, whatever line breaks the name holds.
  std::string place = location;
  std::replace_if(
      place.begin(), place.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return "place " + place + "\n" + "latitude " + fixed(latitude, 2) + "\n" + "longitude " + fixed(longitude, 2) + "\n" +
         "time_zone " + fixed(standard_meridian(tz), 2) + "\n" + "site_elevation 10.0\n" +
         "weather_data_file_units 1\n";
}

void Weather::dump_wea(const std::string& path) const {
  std::string header = utf8_to_latin1(wea_header());
  std::string body;
  for (const std::string& line : wea_str()) body += line;
  core::write_file(path, header + body, "the WEA file", core::LineEnds::platform);
}

// ---------------------------------------------------------------------------------------------
// Full climate record

std::vector<FullLine> Weather::full_lines() const {
  std::vector<FullLine> rows;
  rows.reserve(lines.size());
  for (const WLine& line : lines) rows.push_back(line.full_line());
  return rows;
}

void Weather::dump_full_climate(const std::string& path, double north_angle_deg) {
  Sun sun(latitude, longitude, tz_hours(tz));
  double north_angle = north_angle_deg * (PI / 180);
  for (WLine& line : lines) {
    sun.calculate(line.month, line.day, line.hour, false);
    line.altitude = sun.altitude;
    line.azimuth = pi_range(sun.azimuth + north_angle);
  }
  std::vector<std::uint8_t> bytes = encode_full_climate(full_lines());
  core::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                   "the weather record file");
}

std::vector<FullLine> load_full_climate(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw core::OSError(os_error_text("open the weather record file", path));
  std::ostringstream content;
  content << in.rdbuf();
  std::string bytes = content.str();
  auto damaged = [&](const std::string& what) {
    return core::ValueError("weather record file " + path + " " + what + "; build the weather data again");
  };

  Json record = Json::from_cbor(bytes, true, false);
  static const Json absent;
  auto field = [&](const char* key) -> const Json& {
    auto it = record.find(key);
    return it == record.end() ? absent : *it;
  };
  if (record.is_discarded() || !record.is_object() || field("format") != RECORD_FORMAT) {
    throw damaged("is no weather record or is cut short");
  }
  const Json& version = field("version");
  if (version != RECORD_VERSION) {
    throw damaged(
        fmt::format("has format version {}, this program reads version {}", core::repr(version), RECORD_VERSION));
  }
  const Json& moments = field("moments");
  const Json& count = field("rows");
  if (!moments.is_array() || !count.is_number_unsigned() || count.get<std::uint64_t>() != moments.size()) {
    throw damaged(
        fmt::format("announces {} rows but holds {}", core::repr(count), moments.is_array() ? moments.size() : 0));
  }
  std::vector<FullLine> rows;
  rows.reserve(moments.size());
  for (const Json& m : moments) {
    if (!is_row(m)) throw damaged(fmt::format("holds a damaged row {}", core::repr(m)));
    rows.push_back({m[0].get<int>(), m[1].get<int>(), m[2].get<double>(), m[3].get<double>(), m[4].get<double>(),
                    m[5].get<std::int64_t>(), m[6].get<std::int64_t>()});
  }
  return rows;
}

// ---------------------------------------------------------------------------------------------
// EPW reading

namespace {

// What a filtered reading keeps for its warnings.
struct PeriodReading {
  std::vector<KeptHour> kept;
  bool leap_day = false;
};

// parse_epw into `w`; with `reading`, the kept hours are noted there.
void read_epw(Weather& w, const std::string& path, const EpwFilter& filter, PeriodReading* reading) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) throw KarvoException("no epw file " + path);
  if (fs::is_directory(status)) throw core::OSError("cannot read the EPW file " + path + ": it is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw core::OSError(os_error_text("open the EPW file", path));
  LineReader reader(in);

  std::string raw;
  reader.next(raw);
  std::string_view first = raw;
  if (first.starts_with(UTF8_BOM)) first.remove_prefix(UTF8_BOM.size());
  first = strip(first);
  if (first.empty() || !first.starts_with("LOCATION")) throw KarvoException("Not EPW format " + path);
  EpwFields site(path, 1, first);
  w.location = latin1_text(std::string(strip(site.text(1))));
  w.latitude = site.real(6);
  w.longitude = site.real(7);
  w.tz = site.real(8);

  int previous_month = 0;
  int previous_day = 0;
  double previous_hour = 0.0;
  bool in_data = false;  // from the first data line on
  std::size_t end_mark_line = 0;  // the line of a DOS end-of-file byte, when one was read past
  for (std::size_t line_number = 2; reader.next(raw); ++line_number) {
    std::string_view line = strip(raw);
    // A DOS end-of-file byte at the end of a line is read past when only blank lines follow it.
    if (end_mark_line == 0 && line.ends_with(DOS_END_OF_FILE)) {
      while (line.ends_with(DOS_END_OF_FILE)) line = strip(line.substr(0, line.size() - 1));
      end_mark_line = line_number;
    }
    if (is_blank_row(line)) continue;  // blank lines, between data lines too
    if (end_mark_line != 0 && end_mark_line != line_number)
      throw core::ValueError(fmt::format(
          "EPW file {} line {}: the file goes on after the DOS end-of-file byte (\\x1a) of line {}, which ends a "
          "text file",
          path, line_number, end_mark_line));
    EpwFields fields(path, line_number, line);
    // The header: the lines before the first data line, each led by its keyword.
    if (!in_data && !fields.text(0).empty() && !is_year(fields.text(0))) continue;
    in_data = true;
    check_data_line(fields);
    int month = fields.small_whole(1);
    int day = fields.small_whole(2);
    double hour = fields.real(3);
    check_moment(fields, month, day, hour);
    // The radiations of every data line are finite numbers; the kept rows' also lie within bounds.
    fields.real(14);
    fields.real(15);
    if (reading && month == 2 && day == 29) reading->leap_day = true;
    // Sub-hourly files repeat the time: the first line of each hour is kept.
    if (hour == previous_hour && day == previous_day && month == previous_month) continue;
    previous_month = month;
    previous_day = day;
    previous_hour = hour;
    if (filter && !filter(month, day, hour)) continue;
    std::int64_t direct = radiation(fields, 14, MAX_DIRECT_NORMAL);
    std::int64_t diffuse = radiation(fields, 15, MAX_DIFFUSE_HORIZONTAL);
    check_global(fields);
    w.lines.emplace_back(month, day, hour, direct, diffuse);
    if (reading) reading->kept.push_back({hour_of_year(month, day, static_cast<int>(hour)), line_number});
  }
}

// A period reading, with the warnings on its hours added to `w.reading_warnings`.
void read_epw_period(Weather& w, const std::string& path, const EpwFilter& filter) {
  PeriodReading reading;
  read_epw(w, path, filter, &reading);
  std::vector<std::string> found = period_warnings(path, reading.kept, filter, reading.leap_day);
  w.reading_warnings.insert(w.reading_warnings.end(), found.begin(), found.end());
}

}  // namespace

void Weather::parse_epw(const std::string& path, const EpwFilter& filter) { read_epw(*this, path, filter, nullptr); }

void Weather::parse_epw_filtering_no_occ(const std::string& path, const Json& start, const Json& end) {
  PeriodFilter filter(date_bound(start, start), date_bound(end, end), false);
  read_epw_period(*this, path, filter);
}

void Weather::parse_epw_filtering_occ(const std::string& path, const Json& start, const Json& end, const Json& start_h,
                                      const Json& end_h) {
  PeriodFilter filter(date_bound(start, start_h), date_bound(end, end_h), true);
  read_epw_period(*this, path, filter);
}

void Weather::parse_epw_filtering_complex(const std::string& path, const Json& schedule) {
  for (const Json& row : schedule) {
    int r[8];
    for (std::size_t i = 0; i < 8; ++i) r[i] = int_at(row, i, "schedule row");
    parse_epw_filtering_occ(path, Json::array({SCHEDULE_YEAR, r[0], r[1]}), Json::array({SCHEDULE_YEAR, r[2], r[3]}),
                            Json::array({SCHEDULE_YEAR, 1, 1, r[4], r[5]}),
                            Json::array({SCHEDULE_YEAR, 1, 1, r[6], r[7]}));
  }
}

void Weather::print_check(std::ostream& out) const {
  out << "location: " << location << "\n";
  out << "latitude: " << core::float_repr(latitude) << "\n";
  out << "longitude: " << core::float_repr(longitude) << "\n";
  out << "tz: " << core::str(tz) << "\n";
  out << "nb of parsed lines: " << lines.size() << "\n";
  for (int month = 1; month <= 12; ++month) {
    auto count = std::count_if(lines.begin(), lines.end(), [month](const WLine& l) { return l.month == month; });
    out << "month " << month << ": " << count << " lines (" << core::float_repr(static_cast<double>(count) / 24)
        << ")\n";
  }
}

void Weather::info_test(const std::string& path, std::ostream& out) {
  auto begin = std::chrono::steady_clock::now();
  Weather weather;
  weather.parse_epw(path);
  std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - begin;
  out << "duration (ms): " << core::float_repr(elapsed.count()) << "\n";
  weather.print_check(out);
}

// ---------------------------------------------------------------------------------------------
// Clear-sky moments

void Weather::append_moments(const DateTime& base, std::int64_t nb_moments, double time_step) {
  for (std::int64_t m = 0; m < nb_moments; ++m) {
    // Whole seconds of the offset; the seconds of a moment do not enter its decimal hour.
    auto microseconds = std::llround(static_cast<double>(m) * time_step * 60.0 * 1e6);
    DateTime t = base + TimeDelta{core::floor_div(static_cast<std::int64_t>(microseconds), std::int64_t{1000000})};
    double decimal_hour = core::round_to(t.hour() + t.minute() / 60.0, 3);
    lines.emplace_back(t.month(), t.day(), decimal_hour, CLEAR_SKY_IRRADIANCE, CLEAR_SKY_IRRADIANCE);
  }
}

void Weather::append_occupancy_days(double time_step, const Json& day0, const Json& day1, const Json& hour0,
                                    const Json& hour1) {
  DateTime d0 = list_to_datetime_no_h(day0);
  DateTime d1 = list_to_datetime_no_h(day1);
  TimeDelta h0 = list_to_timedelta_hm(hour0);
  TimeDelta h1 = list_to_timedelta_hm(hour1);
  std::int64_t nb_days = (d1 - d0).days() + 1;
  std::int64_t nb_moments = moment_count(clock_span(h1 - h0), time_step);
  for (std::int64_t d = 0; d < nb_days; ++d) append_moments(d0 + TimeDelta::from_days(d) + h0, nb_moments, time_step);
}

void Weather::gen_clear_sky_occupancy(double time_step, const Json& day0, const Json& day1, const Json& hour0,
                                      const Json& hour1) {
  lines = {};
  append_occupancy_days(time_step, day0, day1, hour0, hour1);
}

void Weather::gen_clear_sky_occupancy_complex(double time_step, const Json& schedule) {
  lines = {};
  for (const Json& row : schedule) {
    int r[8];
    for (std::size_t i = 0; i < 8; ++i) r[i] = int_at(row, i, "schedule row");
    // A row whose end comes before its start runs over the year end, as in the EPW schedule.
    int end_year = std::pair(r[2], r[3]) < std::pair(r[0], r[1]) ? SCHEDULE_YEAR + 1 : SCHEDULE_YEAR;
    append_occupancy_days(time_step, Json::array({SCHEDULE_YEAR, r[0], r[1]}), Json::array({end_year, r[2], r[3]}),
                          Json::array({SCHEDULE_YEAR, 1, 1, r[4], r[5]}),
                          Json::array({SCHEDULE_YEAR, 1, 1, r[6], r[7]}));
  }
}

void Weather::gen_clear_sky_no_occ(double time_step, const Json& start, const Json& end) {
  lines = {};
  DateTime d0 = list_to_datetime_no_h(start);
  DateTime d1 = list_to_datetime_no_h(end);
  TimeDelta h0 = list_to_timedelta_hm(start);
  TimeDelta h1 = list_to_timedelta_hm(end);
  std::int64_t nb_days = (d1 - d0).days() + 1;
  if (nb_days < 1) {
    throw core::ValueError(
        fmt::format("the clear-sky period ends on {} before it starts on {}: give an end date "
                    "that is not before the start date",
                    d1.iso().substr(0, 10), d0.iso().substr(0, 10)));
  }
  if (nb_days == 1) {
    append_moments(d0 + h0, moment_count(clock_span(h1 - h0), time_step), time_step);
    return;
  }
  append_moments(d0 + h0, moment_count(clock_span(TimeDelta::from_minutes(WHOLE_DAY_SPAN) - h0), time_step), time_step);
  if (nb_days >= 3) {
    std::int64_t nb_moments = moment_count(WHOLE_DAY_SPAN, time_step);
    for (std::int64_t d = 1; d <= nb_days - 2; ++d) append_moments(d0 + TimeDelta::from_days(d), nb_moments, time_step);
  }
  append_moments(d1, moment_count(clock_span(h1), time_step), time_step);
}

}  // namespace karvo::utils
