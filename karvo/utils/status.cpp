#include "karvo/utils/status.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "karvo/core/errors.hpp"
#include "karvo/core/jsonwrite.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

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

// Creates or empties `path`, writes `text`, flushes and forces it to disk.
void write_synced(const std::string& path, const std::string& text) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) throw os_error(errno, path);
  bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
#ifdef _WIN32
  ok = ok && _commit(_fileno(out)) == 0;
#else
  ok = ok && fsync(fileno(out)) == 0;
#endif
  int code = errno;
  if (std::fclose(out) != 0 && ok) {
    ok = false;
    code = errno;
  }
  if (!ok) throw os_error(code, path);
}

// Forces the renames in `folder` to disk; a folder that cannot be opened is left alone.
void sync_folder(const fs::path& folder) {
#ifndef _WIN32
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
#else
  (void)folder;
#endif
}

// Writes `text` to `tmp` and renames it over `target`. On Windows a file that another
// process holds open can refuse the rename: a few more tries, then `target` is written in place.
void replace_file(const std::string& tmp, const std::string& target, const std::string& text) {
  write_synced(tmp, text);
  std::error_code ec;
  fs::rename(tmp, target, ec);
#ifdef _WIN32
  for (int attempt = 0; ec && attempt < 5; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fs::rename(tmp, target, ec);
  }
  if (ec) {
    write_synced(target, text);
    fs::remove(tmp, ec);
    return;
  }
#endif
  if (ec) throw os_error(ec.value(), target);
}

// The status record in the file; an empty or blank file counts as an empty record.
Json read_record(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw os_error(errno, path);
  std::ostringstream text;
  text << in.rdbuf();
  std::string body = text.str();
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();
  return core::parse_json(body, path);
}

}  // namespace

const std::set<std::string> Status::KEEP = {"state"};

Status::Status(std::string status_file) : file(std::move(status_file)) {}

void Status::start() { _update(Json{{"state", 0}}); }

void Status::start(Json& params) {
  if (!core::truthy(params)) return start();
  if (!params.is_object()) throw core::TypeError("status entries must be a dictionary, not " + core::type_name(params));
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
  std::string tmp = file + ".tmp";
  replace_file(tmp, file, text);
  replace_file(tmp, file + "_" + core::str(content.at("state")), text);
  sync_folder(folder);
}

void Status::_update(const Json& params) {
  if (!params.is_object()) throw core::TypeError("status entries must be a dictionary, not " + core::type_name(params));
  for (const auto& [key, value] : params.items()) content[key] = value;
  content["date"] = local_iso_now();
  if (!content.contains("state")) throw core::KeyError("state");
  Json& state = content["state"];
  if (state.is_number_float())
    state = state.get<double>() + 1.0;
  else if (state.is_number() || state.is_boolean())
    state = core::to_int(state) + 1;
  else
    throw core::TypeError("unsupported operand type(s) for +=: '" + core::type_name(state) + "' and 'int'");
  _dump();
}

void Status::update(const Json& params) {
  Json entries = core::truthy(params) ? params : Json::object();
  load();
  drop_old_messages();
  if (content.empty()) throw core::ValueError("Empty status file.");
  _update(entries);
}

void Status::remove() {
  std::error_code ec;
  if (!file.empty() && fs::exists(file, ec)) fs::remove(file, ec);
}

}  // namespace karvo::utils
