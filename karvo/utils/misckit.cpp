#include "karvo/utils/misckit.hpp"

#include <fcntl.h>
#include <utf8.h>
#include <zip.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/utils/ctx.hpp"

#ifdef _WIN32
#include <io.h>
#include <psapi.h>
#include <windows.h>
#else
#include <unistd.h>
extern char** environ;
#endif
#ifdef __APPLE__
#include <mach/mach.h>
#endif

namespace fs = std::filesystem;

namespace karvo::utils {

namespace {

int element(const Json& d, std::size_t i) {
  if (!d.is_array()) throw core::TypeError("'" + core::type_name(d) + "' object is not subscriptable");
  if (i >= d.size()) throw core::IndexError("list index out of range");
  const Json& v = d[i];
  if (!v.is_number_integer())
    throw core::TypeError("'" + core::type_name(v) + "' object cannot be interpreted as an integer");
  return static_cast<int>(v.get<std::int64_t>());
}

core::OSError os_error(int code, const std::string& path) {
  return core::OSError("[Errno " + std::to_string(code) + "] " + std::strerror(code) + ": " + core::text_repr(path));
}

// Reads a UTF-8 text file line by line; "\n", "\r\n" and a lone "\r" end a line, which is
// handed on with a single "\n".
class TextLines {
 public:
  explicit TextLines(const std::string& path) : reader_(open_text(path), path, options(path)) {}

  // The next line with its line feed (the last one may lack it); false at the end.
  bool next(std::string& line) {
    std::string_view text;
    if (!reader_.next(text)) return false;
    line.assign(text);
    if (reader_.line_ended()) line.push_back('\n');
    return true;
  }

 private:
  static int open_text(const std::string& path) {
#ifdef _WIN32
    const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0) throw os_error(errno, path);
    return fd;
  }
  static core::LineReader::Options options(const std::string& path) {
    core::LineReader::Options options;
    options.close_descriptor = true;
    options.utf8_message = [path](unsigned char byte, std::uintmax_t offset) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x", byte);
      return "'utf-8' codec can't decode byte " + std::string(hex) + " in position " + std::to_string(offset) + " of " +
             core::text_repr(path);
    };
    return options;
  }

  core::LineReader reader_;
};

std::string join(const std::string& dir, const std::string& path) {
  if (dir.empty() || dir.back() == '/') return dir + path;
#ifdef _WIN32
  if (dir.back() == '\\') return dir + path;
#endif
  return dir + "/" + path;
}

// Lexical normalisation: redundant separators and "." parts removed, ".." folded into its parent.
std::string normpath(const std::string& path) {
#ifdef _WIN32
  return fs::path(path).lexically_normal().make_preferred().string();
#else
  if (path.empty()) return ".";
  std::size_t slashes = path[0] != '/'                                                                ? 0
                        : (path.size() > 1 && path[1] == '/' && (path.size() == 2 || path[2] != '/')) ? 2
                                                                                                      : 1;
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part != ".." || (slashes == 0 && parts.empty()) || (!parts.empty() && parts.back() == ".."))
      parts.push_back(part);
    else if (!parts.empty())
      parts.pop_back();
  }
  std::string out(slashes, '/');
  for (std::size_t k = 0; k < parts.size(); ++k) out += (k ? "/" : "") + parts[k];
  return out.empty() ? "." : out;
#endif
}

std::string base_name(const std::string& path) {
  std::size_t cut = path.find_last_of("/");
#ifdef _WIN32
  cut = path.find_last_of("/\\");
#endif
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The base name without its last extension; leading dots do not start one.
std::string stem_of(const std::string& base) {
  std::size_t first = base.find_first_not_of('.');
  std::size_t dot = base.rfind('.');
  if (first == std::string::npos || dot == std::string::npos || dot < first) return base;
  return base.substr(0, dot);
}

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

void remove_file(const std::string& path) {
  std::error_code ec;
  if (!fs::remove(path, ec) && ec) throw os_error(ec.value(), path);
}

void make_folders(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) throw os_error(ec.value(), path.string());
}

// The parts of a member name that stay inside the target folder: "\" separates like "/",
// a drive letter and empty, "." and ".." parts are dropped.
std::vector<std::string> member_parts(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) name.erase(0, 2);
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= name.size()) {
    std::size_t j = name.find('/', i);
    if (j == std::string::npos) j = name.size();
    std::string part = name.substr(i, j - i);
    if (!part.empty() && part != "." && part != "..") parts.push_back(part);
    i = j + 1;
  }
  return parts;
}

bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return true;
}

void extract_member(zip_t* archive, zip_uint64_t index, const std::string& src_zip, const fs::path& root) {
  const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
  if (!raw) throw BadZipFile(std::string(zip_strerror(archive)) + ": " + core::text_repr(src_zip));
  std::string name = raw;
  bool is_dir = !name.empty() && name.back() == '/';
  std::vector<std::string> parts = member_parts(name);
  if (parts.empty()) {
    if (is_dir) return;
    throw core::OSError("member " + core::text_repr(name) + " of " + core::text_repr(src_zip) +
                        " names no file inside " + core::text_repr(root.string()) + ": not extracted");
  }
  fs::path target = root;
  for (const auto& part : parts) target /= part;
  fs::path guarded = is_dir ? target : target.parent_path();
  std::error_code ec;
  fs::path real = fs::weakly_canonical(guarded, ec);
  if (ec) throw os_error(ec.value(), guarded.string());
  if (!inside(real, root))
    throw core::OSError("member " + core::text_repr(name) + " of " + core::text_repr(src_zip) +
                        " would be written outside " + core::text_repr(root.string()) +
                        " through a symbolic link: not extracted");
  make_folders(guarded);
  if (is_dir) return;

  std::unique_ptr<zip_file_t, ZipFileCloser> member(zip_fopen_index(archive, index, 0));
  if (!member) throw BadZipFile(std::string(zip_strerror(archive)) + ": " + core::text_repr(src_zip));
  // Replaced whole, never written into: another hard link of the old file (a cache entry) keeps
  // its bytes, a symbolic link is replaced rather than written through, a failure leaves the old
  // file. No sync: an extracted file is a working copy.
  core::AtomicFile out(target, core::FileRole::working);
  char buf[65536];
  for (;;) {
    zip_int64_t n = zip_fread(member.get(), buf, sizeof buf);
    if (n < 0)
      throw BadZipFile(std::string(zip_file_strerror(member.get())) + " in member " + core::text_repr(name) + " of " +
                       core::text_repr(src_zip));
    if (n == 0) break;
    out.write(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  out.commit();
}

}  // namespace

DateTime list_to_datetime(const Json& d) {
  element(d, 4);
  return DateTime(element(d, 0), element(d, 1), element(d, 2), element(d, 3), element(d, 4));
}

Json datetime_to_list(const DateTime& d) { return Json::array({d.year(), d.month(), d.day(), d.hour(), d.minute()}); }

DateTime list_to_datetime_no_h(const Json& d) {
  element(d, 2);
  return DateTime(element(d, 0), element(d, 1), element(d, 2));
}

TimeDelta list_to_timedelta_hm(const Json& d) {
  element(d, 4);
  return TimeDelta::from_hours(element(d, 3)) + TimeDelta::from_minutes(element(d, 4));
}

// The face identifier of image and report file names: the digits after the last "f_" that a
// digit follows (of each line the last such "f_" counts, and the last line that has one wins,
// which comes to the same).
std::optional<std::string> filename_to_id(const std::string& filename) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t at = filename.rfind("f_"); at != std::string::npos;
       at = at ? filename.rfind("f_", at - 1) : std::string::npos) {
    std::size_t end = at + 2;
    while (end < filename.size() && is_digit(filename[end])) ++end;
    if (end > at + 2) return filename.substr(at + 2, end - at - 2);
  }
  return std::nullopt;
}

std::optional<std::string> abs_path(const std::optional<std::string>& path, const std::string& dir) {
  if (!path || path->empty()) return std::nullopt;
  std::string resolved = fs::path(*path).is_absolute() ? *path : normpath(join(dir, *path));
  std::error_code ec;
  if (!fs::exists(resolved, ec)) return std::nullopt;
  return resolved;
}

std::vector<std::string> abs_path_list(const Json& path_list, const std::string& dir) {
  Json list = path_list.is_string() ? Json::array({path_list}) : path_list;
  if (!list.is_array()) throw core::TypeError("'" + core::type_name(list) + "' object is not iterable");
  std::vector<std::string> found;
  for (const auto& path : list) {
    if (!path.is_string() && !path.is_null())
      throw core::TypeError("expected a path text or None, not " + core::type_name(path));
    auto resolved = abs_path(path.is_null() ? std::nullopt : std::optional<std::string>(path.get<std::string>()), dir);
    if (resolved) found.push_back(*resolved);
  }
  return found;
}

std::string uncommented_file(const std::string& input_file, const std::string& out_dir) {
  std::string output = join(out_dir, stem_of(base_name(input_file)) + ".tmp");
  std::string kept;
  {
    TextLines lines(input_file);
    for (std::string line; lines.next(line);)
      if (line[0] != '#') kept += line;
  }
  // Text mode: the platform's line ends.
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(output.c_str(), "w"));
  if (!out) throw os_error(errno, output);
  if (std::fwrite(kept.data(), 1, kept.size(), out.get()) != kept.size()) throw os_error(errno, output);
  if (std::fclose(out.release()) != 0) throw os_error(errno, output);
  return output;
}

std::string get_header(const std::string& input_file, const std::string& comment) {
  std::string header;
  TextLines lines(input_file);
  for (std::string line; lines.next(line) && line.compare(0, comment.size(), comment) == 0;) header += line;
  return header;
}

std::string folder_list(const std::vector<std::string>& first, const char* variable) {
  std::string list;
  auto add = [&list](const std::string& folders) {
    if (folders.empty()) return;
    if (!list.empty()) list += core::PATH_LIST_SEPARATOR;
    list += folders;
  };
  for (const std::string& folder : first) add(folder);
  const char* inherited = std::getenv(variable);
  add(inherited ? inherited : "");
  return list;
}

std::string radiance_search_path(const std::string& raybin) { return folder_list({raybin}, "PATH"); }

std::string radiance_library_path(const std::string& raylib) { return folder_list({".", raylib}, "RAYPATH"); }

core::Environment process_environment(const Ctx& ctx) {
  core::Environment env;
#ifdef _WIN32
  for (char** entry = _environ; entry && *entry; ++entry) {
    const char* eq = std::strchr(*entry + 1, '=');
#else
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* eq = std::strchr(*entry, '=');
#endif
    if (eq) env.emplace(std::string(static_cast<const char*>(*entry), eq), std::string(eq + 1));
  }
  env["TMP"] = ctx.tmp();
  env["TEMP"] = ctx.tmp();
  env["PATH"] = radiance_search_path(ctx.raybin());
  env["RAYPATH"] = radiance_library_path(ctx.raylib());
#ifdef _WIN32
  const char* root = std::getenv("SystemRoot");
  if (!root) throw core::KeyError("SystemRoot");
  env["SystemRoot"] = root;
#endif
  return env;
}

int available_cpu() {
  long count = 1;
#ifdef _WIN32
  if (const char* text = std::getenv("NUMBER_OF_PROCESSORS")) {
    try {
      count = static_cast<long>(core::to_int(std::string_view(text)));
    } catch (const core::ValueError&) {
      count = 1;
    }
  }
#else
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online != -1) count = online;
#endif
  return count > 1 ? static_cast<int>(count) : 1;
}

double memory_usage() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
    throw core::OSError("cannot read the working set of this process (error " + std::to_string(GetLastError()) + ")");
  return static_cast<double>(counters.WorkingSetSize) / 1048576.0;
#elif defined(__APPLE__)
  mach_task_basic_info_data_t info;
  mach_msg_type_number_t count = MACH_TASK_BASIC_INFO_COUNT;
  if (task_info(mach_task_self(), MACH_TASK_BASIC_INFO, reinterpret_cast<task_info_t>(&info), &count) != KERN_SUCCESS)
    throw core::OSError("cannot read the resident size of this process");
  return static_cast<double>(info.resident_size) / 1048576.0;
#else
  const std::string statm = "/proc/self/statm";
  std::ifstream in(statm);
  unsigned long long size = 0, resident = 0;
  if (!(in >> size >> resident)) throw core::OSError("cannot read the resident size of this process from " + statm);
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
#endif
}

void zip_file(const std::string& src, const std::string& dest, bool keep) {
  const std::string target = dest.empty() ? src + ".zip" : dest;
  std::error_code ec;
  if (fs::is_directory(src, ec)) throw os_error(EISDIR, src);
  std::FILE* input = std::fopen(src.c_str(), "rb");
  if (!input) throw os_error(errno, src);
  // Made under a new name that replaces the archive: libzip would open an existing one, which
  // may be another link of a cache entry, or unreadable.
  core::ChildOutput made(target, core::temporary_beside(target), core::FileRole::working);
  int code = 0;
  ZipHandle archive(zip_open(made.path().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!archive) {
    std::fclose(input);
    throw core::OSError(zip_error_text(code) + ": " + core::text_repr(target));
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(input, 0, -1, &error);
  if (!source) {
    std::fclose(input);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw core::OSError(text + ": " + core::text_repr(src));
  }
  zip_error_fini(&error);
  zip_int64_t index = zip_file_add(archive.get(), base_name(src).c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    throw core::OSError(std::string(zip_strerror(archive.get())) + ": " + core::text_repr(target));
  }
  if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) < 0 ||
      zip_close(archive.get()) < 0)
    throw core::OSError(std::string(zip_strerror(archive.get())) + ": " + core::text_repr(target));
  archive.release();
  made.commit();
  if (!keep) remove_file(src);
}

void unzip_file(const std::string& src_zip, const std::string& folder, bool keep) {
  int code = 0;
  ZipHandle archive(zip_open(src_zip.c_str(), ZIP_RDONLY, &code));
  if (!archive) {
    std::string text = zip_error_text(code) + ": " + core::text_repr(src_zip);
    if (code == ZIP_ER_NOENT || code == ZIP_ER_OPEN || code == ZIP_ER_READ) throw core::OSError(text);
    throw BadZipFile(text);
  }
  make_folders(folder);
  std::error_code ec;
  fs::path root = fs::canonical(folder, ec);
  if (ec) throw os_error(ec.value(), folder);
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) extract_member(archive.get(), static_cast<zip_uint64_t>(i), src_zip, root);
  archive.reset();
  if (!keep) remove_file(src_zip);
}

std::string latin1_text(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char byte : bytes) utf8::append(static_cast<unsigned char>(byte), std::back_inserter(text));
  return text;
}

}  // namespace karvo::utils
