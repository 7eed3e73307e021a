/*
 * Keeps a counted JSON record on disk, with a copy of each write beside it. A start merges its
 * entries into the content in memory, while an update first reads the file back and drops what
 * KEEP does not name; both end in _update, which stamps the date, counts the state up and hands
 * over to _dump. An update therefore needs an earlier start, by this process or another, because
 * it takes the counter from the file. HeldHint and _update share a map keyed by the file's path,
 * through which a held hint replaces an incoming one.
 */
#include "karvo/utils/status.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/errors.hpp"
#include "karvo/core/jsonwrite.hpp"

namespace fs = std::filesystem;

namespace karvo::utils {

using core::Json;

namespace {

core::OSError os_error(int code, const std::string& path) {
  return core::OSError("[Errno " + std::to_string(code) + "] " + std::strerror(code) + ": " + core::text_repr(path));
}

// Local date and time, ISO 8601 with microseconds unless they are zero.
std::string local_iso_now() {
  auto now = std::chrono::system_clock::now();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Before 1970 the remainder is negative: -250000 becomes 750000, with one second borrowed.
  if (micros < 0) {
    micros += 1000000;
    seconds -= 1;
  }
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  std::string text = buf;
  if (micros != 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(micros));
    text += buf;
  }
  return text;
}

// The status record in the file; an empty or blank file counts as an empty record.
Json read_record(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw os_error(errno, path);
  std::ostringstream text;
  text << in.rdbuf();
  std::string body = text.str();
  // A blank body never reaches the JSON parser; the empty record returned instead is what makes
  // load read again.
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();
  return core::parse_json(body, path);
}

// The hints held per status file (HeldHint).
std::map<std::string, Json>& held_hints() {
  static std::map<std::string, Json> held;
  return held;
}

}  // namespace

HeldHint::HeldHint(std::string file, Json hint) : file_(std::move(file)) {
  auto& held = held_hints();
  // The key is the path as written, so another spelling of the same file is another entry. Holds
  // on one file nest: the inner one must end before the outer one, or the wrong hint comes back.
  if (const auto found = held.find(file_); found != held.end()) before_ = found->second;
  held[file_] = std::move(hint);
}

HeldHint::~HeldHint() {
  if (before_)
    held_hints()[file_] = std::move(*before_);
  else
    held_hints().erase(file_);
}

const std::set<std::string> Status::KEEP = {"state"};

Status::Status(std::string status_file) : file(std::move(status_file)) {}

void Status::start() { _update(Json{{"state", 0}}); }

void Status::start(Json& params) {
  if (!core::truthy(params)) return start();
  if (!params.is_object()) throw core::TypeError("status entries must be a dictionary, not " + core::type_name(params));
  // The count starts over: a state the caller passed is overwritten, and _update turns this 0 into
  // 1.
  params["state"] = 0;
  _update(params);
}

void Status::start(Json&& params) { start(params); }

void Status::load() {
  content = Json::object();
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  content = read_record(file);
  for (int retry = 0; retry < 2 && !core::truthy(content); ++retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    content = read_record(file);
  }
}

void Status::drop_old_messages() {
  // load accepts any valid JSON, so a file that holds a list, for instance, is turned away here.
  if (!content.is_object()) throw core::TypeError("the status file " + core::text_repr(file) + " holds no dictionary");
  Json kept = Json::object();
  for (const auto& [key, value] : content.items())
    if (KEEP.count(key)) kept[key] = value;
  content = std::move(kept);
}

void Status::_dump() {
  fs::path folder = fs::path(file).parent_path();
  std::error_code ec;
  if (!folder.empty() && !fs::exists(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) throw os_error(ec.value(), folder.string());
  }
  std::string text = core::dump_file_json(content);
#ifdef _WIN32
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  text = std::move(crlf);
#endif
  core::replace_file(file, text, core::FileRole::result);
  core::replace_file(file + "_" + core::str(content.at("state")), text, core::FileRole::result);
}

void Status::_update(const Json& params) {
  if (!params.is_object()) throw core::TypeError("status entries must be a dictionary, not " + core::type_name(params));
  for (const auto& [key, value] : params.items()) content[key] = value;
  // The held hint only replaces one that the entries bring; an update without a hint gets none.
  if (params.contains("hint"))
    if (const auto held = held_hints().find(file); held != held_hints().end()) content["hint"] = held->second;
  content["date"] = local_iso_now();
  if (!content.contains("state")) throw core::KeyError("state");
  Json& state = content["state"];
  // A float stays a float, 1.5 becoming 2.5. A state that is neither number nor boolean throws
  // before anything is written.
  if (state.is_number_float())
    state = state.get<double>() + 1.0;
  else if (state.is_number() || state.is_boolean())
    state = core::to_int(state) + 1;
  else
    throw core::TypeError("unsupported operand type(s) for +=: '" + core::type_name(state) + "' and 'int'");
  _dump();
}

void Status::update(const Json& params) {
  // The entries are copied before load replaces content. A state among them overrides the one
  // read: 0 gives 1 even where the file held 4.
  Json entries = core::truthy(params) ? params : Json::object();
  load();
  drop_old_messages();
  // Only the keys of KEEP are left by now, so a record with a date but no state is as empty as a
  // missing file.
  if (content.empty()) throw core::ValueError("Empty status file.");
  _update(entries);
}

void Status::remove() {
  std::error_code ec;
  if (!file.empty() && fs::exists(file, ec)) fs::remove(file, ec);
}

}  // namespace karvo::utils
