// Stand-in for the Radiance programs in tests. Tests link this one program under the
// Radiance program names (rtrace, rcalc, pcomb, ...) into a program folder; each call keeps a
// journal and answers from a script, both in that folder.
//
// Its name is the base name of argv[0]. Its folder is the folder of argv[0] when that has a
// separator, else the first PATH entry that holds its name. It reads no other variables: the
// engine gives Radiance programs only PATH, RAYPATH, TMP and TEMP.
//
// Files in its folder:
//   fake_radiance_script.json   the answers, written by the test (missing: every call answers
//                               nothing and exits with 0)
//   fake_radiance_journal.jsonl one JSON object per call, appended with one write:
//       {"program": "rtrace", "call": 0, "args": ["-h", "x.oct"], "cwd": "/w",
//        "PATH": "/b", "RAYPATH": "/l", "TMP": "/t", "TEMP": "/t",
//        "environ": {"PATH": "/b", ...}, "fds": [0, 1, 2], "stdin": "what it read",
//        "arg_files": {"./pc0.cal": "its bytes", ...}}
//       Variables that are not set are null. "arg_files" holds each argument that names a
//       regular file of at most 1 MiB (from the working folder) with the file's bytes as the
//       program found them, so that a test sees working files that are gone after the call. Every text holds the bytes
//       as they came, read as ISO 8859-1 (each byte one code point), so binary input survives. "fds" lists the file
//       descriptors (below 1024) that were open when the program started.
//   fake_radiance_calls.json    the number of calls so far per program (under a lock)
//
// Script: {"<program>": {"calls": {"0": ANSWER, "1": ANSWER, ...}, "default": ANSWER}}.
// Call n (counted from 0 per program) takes calls["n"], else "default", else an empty answer.
// ANSWER is an object; every key is optional:
//   "stdout": "text"          bytes (UTF-8) written to standard output
//   "stdout_file": "/path"    then the bytes of this file (a relative path: in the program folder)
//   "stdout_bytes": N         then N bytes of the filler pattern
//   "stderr": "text"          written to standard error
//   "stderr_file": "/path"    then the bytes of this file
//   "stderr_bytes": N         then N bytes of the filler pattern
//   "echo": true              standard input copied to standard output as it is read
//   "line_per_input": "text"  this text and a line break written for each input line, as read
//   "read_stdin": false       standard input left unread (recorded as "")
//   "child": seconds          first a child is forked that holds the standard streams open
//                             for this long, as a program's own child would (a shell's command)
//   "delay": seconds          waited before anything else
//   "exit": code              the exit status (default 0)
//   "signal": number          end by this signal instead of exiting
// The filler's byte i is "0123456789abcdefghijklmnopqrstuvwxyz\n"[i % 37].
// Order: child, delay, input (with echo or line_per_input), the two outputs written in alternating
// chunks, the journal record, then the exit. A program whose reader went away records its
// call and then ends by SIGPIPE, as the real ones do. A bad script ends the call with 97.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kBadScript = 97;
constexpr std::size_t kChunk = 4096;

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "fake_radiance: " << message << "\n";
  std::exit(kBadScript);
}

// Byte i of the filler is kPattern[i % 37]: a lost or repeated chunk shows.
std::string filler(std::size_t size) {
  static const std::string kPattern = "0123456789abcdefghijklmnopqrstuvwxyz\n";
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = kPattern[i % kPattern.size()];
  return text;
}

// Bytes as ISO 8859-1 text in UTF-8.
std::string latin1(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

json variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? json(latin1(value)) : json(nullptr);
}

bool has_separator(const std::string& path) { return path.find('/') != std::string::npos; }

fs::path own_folder(const std::string& argv0, const std::string& name) {
  if (has_separator(argv0)) return fs::path(argv0).parent_path();
  const char* search = std::getenv("PATH");
  std::stringstream entries(search ? search : "");
  std::string entry;
  while (std::getline(entries, entry, ':')) {
    std::error_code ec;
    if (!entry.empty() && fs::exists(fs::path(entry) / name, ec)) return entry;
  }
  fail("cannot find the folder of '" + name + "' on the PATH '" + (search ? search : "") + "'");
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read '" + path.string() + "'");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// This program's call number, counted under a lock shared by the programs of a pipeline.
int take_call_number(const fs::path& folder, const std::string& name) {
  const std::string path = (folder / "fake_radiance_calls.json").string();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) fail("cannot lock '" + path + "': " + std::strerror(errno));
  std::string text;
  char buffer[kChunk];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  json counts = text.empty() ? json::object() : json::parse(text, nullptr, false);
  if (!counts.is_object()) fail("'" + path + "' is not a JSON object");
  int number = counts.value(name, 0);
  counts[name] = number + 1;
  text = counts.dump();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    fail("cannot write '" + path + "'");
  ::close(fd);  // releases the lock
  return number;
}

json pick_answer(const fs::path& folder, const std::string& name, int call) {
  const fs::path path = folder / "fake_radiance_script.json";
  std::error_code ec;
  if (!fs::exists(path, ec)) return json::object();
  json script = json::parse(read_file(path), nullptr, false);
  if (!script.is_object()) fail("'" + path.string() + "' is not a JSON object");
  if (!script.contains(name)) return json::object();
  const json& program = script[name];
  if (!program.is_object()) fail("the script of '" + name + "' is not an object");
  for (const auto& item : program.items())
    if (item.key() != "calls" && item.key() != "default") fail("unknown key '" + item.key() + "' for '" + name + "'");
  const std::string key = std::to_string(call);
  json answer = json::object();
  if (program.contains("calls") && program["calls"].contains(key)) {
    answer = program["calls"][key];
  } else if (program.contains("default")) {
    answer = program["default"];
  }
  static const std::set<std::string> kKeys = {
      "stdout",         "stdout_file", "stdout_bytes", "stderr", "stderr_file", "stderr_bytes", "echo",
      "line_per_input", "read_stdin",  "delay",        "exit",   "signal",      "child"};
  if (!answer.is_object()) fail("the answer of '" + name + "' call " + key + " is not an object");
  for (const auto& item : answer.items())
    if (!kKeys.count(item.key())) fail("unknown answer key '" + item.key() + "' for '" + name + "'");
  if (answer.contains("echo") && answer.contains("line_per_input"))
    fail("'echo' and 'line_per_input' exclude each other");
  return answer;
}

// Output to one stream; stops writing once it fails (`reader_gone` when its reader went away).
struct Sink {
  int fd;
  std::string data;
  std::size_t written = 0;
  bool broken = false;
  bool reader_gone = false;

  void put(const char* bytes, std::size_t size) {
    while (size > 0 && !broken) {
      ssize_t n = ::write(fd, bytes, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        broken = true;
        reader_gone = errno == EPIPE;
        return;
      }
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  bool done() const { return broken || written == data.size(); }
  void put_chunk() {
    std::size_t size = std::min(kChunk, data.size() - written);
    put(data.data() + written, size);
    written += size;
  }
};

// Reads standard input whole, answering each chunk as the answer asks.
std::string read_input(const json& answer, Sink& out) {
  std::string input;
  if (!answer.value("read_stdin", true)) return input;
  const bool echo = answer.value("echo", false);
  const bool per_line = answer.contains("line_per_input");
  const std::string line = per_line ? answer["line_per_input"].get<std::string>() + "\n" : "";
  char buffer[kChunk];
  for (;;) {
    ssize_t got = ::read(0, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    input.append(buffer, static_cast<std::size_t>(got));
    if (echo) out.put(buffer, static_cast<std::size_t>(got));
    if (per_line)
      for (ssize_t i = 0; i < got; ++i)
        if (buffer[i] == '\n') out.put(line.data(), line.size());
  }
  if (per_line && !input.empty() && input.back() != '\n') out.put(line.data(), line.size());
  return input;
}

// The text, then the file's bytes, then the filler of one output stream.
std::string scripted_output(const json& answer, const fs::path& folder, const std::string& stream) {
  std::string data = answer.value(stream, std::string());
  if (answer.contains(stream + "_file")) {
    fs::path file = answer[stream + "_file"].get<std::string>();
    data += read_file(file.is_absolute() ? file : folder / file);
  }
  return data + filler(answer.value(stream + "_bytes", std::size_t{0}));
}

void append_record(const fs::path& folder, const json& record) {
  const std::string path = (folder / "fake_radiance_journal.jsonl").string();
  const std::string text = record.dump() + "\n";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot open '" + path + "': " + std::strerror(errno));
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) fail("cannot write '" + path + "'");
  ::close(fd);
}

std::vector<int> open_descriptors() {
  std::vector<int> fds;
  for (int fd = 0; fd < 1024; ++fd)
    if (::fcntl(fd, F_GETFD) != -1) fds.push_back(fd);
  return fds;
}

[[noreturn]] void end_by(int signal_number) {
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
  std::_Exit(128 + signal_number);
}

}  // namespace

namespace {

int answer_call(int argc, char** argv, const std::vector<int>& inherited_fds) {
  const std::string argv0 = argc > 0 ? argv[0] : "";
  const std::string name = fs::path(argv0).filename().string();
  if (name.empty()) fail("called without a program name");
  const fs::path folder = own_folder(argv0, name);
  const int call = take_call_number(folder, name);
  const json answer = pick_answer(folder, name, call);

  if (answer.contains("child") && ::fork() == 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(answer["child"].get<double>()));
    std::_Exit(0);
  }
  if (answer.contains("delay"))
    std::this_thread::sleep_for(std::chrono::duration<double>(answer["delay"].get<double>()));

  Sink out{1, {}};
  Sink err{2, {}};
  const std::string input = read_input(answer, out);

  out.data = scripted_output(answer, folder, "stdout");
  err.data = scripted_output(answer, folder, "stderr");
  while (!out.done() || !err.done()) {
    if (!out.done()) out.put_chunk();
    if (!err.done()) err.put_chunk();
  }

  json record = {{"program", latin1(name)}, {"call", call}, {"args", json::array()}};
  for (int i = 1; i < argc; ++i) record["args"].push_back(latin1(argv[i]));
  std::error_code ec;
  record["cwd"] = latin1(fs::current_path(ec).string());
  for (const char* variable_name : {"PATH", "RAYPATH", "TMP", "TEMP"}) record[variable_name] = variable(variable_name);
  record["environ"] = json::object();
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text = *entry;
    std::size_t eq = text.find('=');
    if (eq != std::string::npos) record["environ"][latin1(text.substr(0, eq))] = latin1(text.substr(eq + 1));
  }
  record["fds"] = inherited_fds;
  record["stdin"] = latin1(input);
  record["arg_files"] = json::object();
  for (int i = 1; i < argc; ++i) {
    if (!fs::is_regular_file(argv[i], ec) || fs::file_size(argv[i], ec) > (std::uintmax_t{1} << 20)) continue;
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    record["arg_files"][latin1(argv[i])] = latin1(text.str());
  }
  append_record(folder, record);

  if (out.reader_gone || err.reader_gone) end_by(SIGPIPE);
  if (answer.contains("signal")) end_by(answer["signal"].get<int>());
  return answer.value("exit", 0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<int> inherited_fds = open_descriptors();
  ::signal(SIGPIPE, SIG_IGN);
  try {
    return answer_call(argc, argv, inherited_fds);
  } catch (const std::exception& error) {
    fail(error.what());
  }
}
