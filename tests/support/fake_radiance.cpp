/*
 * Keeps a test and the fake programs in step through two files in `bin`. Each setter of a
 * FakeAnswer changes the JSON script held by its FakeRadiance and writes the whole script out at
 * once, so an answer must be set before the program that should give it starts. Afterwards
 * journal() parses the recorded calls, one JSON object to a line, and calls() picks out one
 * program's. FakeProgram and FakeAnswer hold only a pointer to the FakeRadiance, which must
 * outlive them and stay in place.
 */
#include "support/fake_radiance.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace karvo::testing {

namespace fs = std::filesystem;
using core::Json;

namespace {

// Texts of the journal are bytes read as ISO 8859-1: each code point below 256 is one byte.
std::string bytes_of(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else {
      // Only a two-byte lead (110xxxxx) with a byte after it gets past this check; é arrives as C3
      // A9 and becomes (3 << 6) | 0x29 = E9.
      if (i + 1 >= text.size() || (c & 0xE0) != 0xC0) throw std::runtime_error("journal text beyond ISO 8859-1");
      bytes += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
    }
  }
  return bytes;
}

std::optional<std::string> optional_text(const Json& value) {
  // Null means that the variable was not set, which a test can thus tell from one set to an empty
  // text.
  if (value.is_null()) return std::nullopt;
  return bytes_of(value.get<std::string>());
}

FakeCall parse_call(const Json& record) {
  FakeCall call;
  call.program = bytes_of(record.at("program").get<std::string>());
  call.call = record.at("call").get<int>();
  for (const Json& arg : record.at("args")) call.args.push_back(bytes_of(arg.get<std::string>()));
  call.cwd = bytes_of(record.at("cwd").get<std::string>());
  call.path = optional_text(record.at("PATH"));
  call.raypath = optional_text(record.at("RAYPATH"));
  call.tmp = optional_text(record.at("TMP"));
  call.temp = optional_text(record.at("TEMP"));
  for (const auto& item : record.at("environ").items())
    call.env[bytes_of(item.key())] = bytes_of(item.value().get<std::string>());
  call.fds = record.at("fds").get<std::vector<int>>();
  call.input = bytes_of(record.at("stdin").get<std::string>());
  for (const auto& item : record.at("arg_files").items())
    call.arg_files[bytes_of(item.key())] = bytes_of(item.value().get<std::string>());
  return call;
}

}  // namespace

const std::vector<std::string>& radiance_programs() {
  static const std::vector<std::string> names = {"rtrace", "rpict",  "rfluxmtx",  "rmtxop",  "rcollate", "rcalc",
                                                 "pcomb",  "pvalue", "total",     "ra_gif",  "psign",    "pcompos",
                                                 "phisto", "oconv",  "gendaymtx", "getinfo", "rcontrib", "gensky",
                                                 "xform"};
  return names;
}

FakeAnswer::FakeAnswer(FakeRadiance& fake, std::string program, std::string slot)
    : fake_(&fake), program_(std::move(program)), slot_(std::move(slot)) {}

FakeAnswer& FakeAnswer::set(const std::string& key, const Json& value) {
  Json& program = fake_->script_[program_];
  // call(2).exit_code(1) ends up as script[program]["calls"]["2"]["exit"] = 1, while any_call()
  // writes under "default". Missing levels are created on the way, and setting a key again
  // replaces its value.
  Json& answer = slot_ == "default" ? program["default"] : program["calls"][slot_];
  answer[key] = value;
  fake_->save();
  return *this;
}

FakeAnswer& FakeAnswer::stdout_text(const std::string& text) { return set("stdout", text); }
// The script keeps the path, not the bytes, and keeps it absolute so that it holds whatever folder
// the fake runs in.
FakeAnswer& FakeAnswer::stdout_file(const fs::path& path) { return set("stdout_file", fs::absolute(path).string()); }
FakeAnswer& FakeAnswer::stdout_bytes(std::size_t count) { return set("stdout_bytes", count); }
FakeAnswer& FakeAnswer::stderr_text(const std::string& text) { return set("stderr", text); }
FakeAnswer& FakeAnswer::stderr_file(const fs::path& path) { return set("stderr_file", fs::absolute(path).string()); }
FakeAnswer& FakeAnswer::stderr_bytes(std::size_t count) { return set("stderr_bytes", count); }
FakeAnswer& FakeAnswer::echo() { return set("echo", true); }
FakeAnswer& FakeAnswer::line_per_input(const std::string& line) { return set("line_per_input", line); }
FakeAnswer& FakeAnswer::no_stdin() { return set("read_stdin", false); }
FakeAnswer& FakeAnswer::delay(double seconds) { return set("delay", seconds); }
FakeAnswer& FakeAnswer::child(double seconds) { return set("child", seconds); }
FakeAnswer& FakeAnswer::exit_code(int code) { return set("exit", code); }
FakeAnswer& FakeAnswer::signal(int number) { return set("signal", number); }

FakeAnswer FakeProgram::call(int index) { return FakeAnswer(*fake_, program_, std::to_string(index)); }
FakeAnswer FakeProgram::any_call() { return FakeAnswer(*fake_, program_, "default"); }

FakeRadiance::FakeRadiance(const std::vector<std::string>& programs) {
  fs::create_directories(bin());
  fs::create_directories(lib());
  fs::create_directories(tmp());
  // Every name links to the same executable; a name given twice throws, since its link is already
  // there.
  for (const std::string& name : programs) fs::create_symlink(KARVO_FAKE_RADIANCE, program(name));
}

core::Environment FakeRadiance::environment() const {
  return {{"PATH", bin().string()}, {"RAYPATH", lib().string()}, {"TMP", tmp().string()}, {"TEMP", tmp().string()}};
}

std::string FakeRadiance::search_path() const {
  const char* inherited = std::getenv("PATH");
  // An empty or unset PATH adds no colon, because an empty entry at the end of PATH stands for the
  // current folder.
  return bin().string() + (inherited && *inherited ? std::string(":") + inherited : std::string());
}

std::string FakeRadiance::library_path() const {
  const char* inherited = std::getenv("RAYPATH");
  return ".:" + lib().string() + (inherited && *inherited ? std::string(":") + inherited : std::string());
}

void FakeRadiance::answer_from_fixture(const std::string& program, const fs::path& folder, std::optional<int> call) {
  // `call` is tested for presence, not for its value, so call 0 gets an answer of its own.
  FakeAnswer answer = call ? on(program).call(*call) : on(program).any_call();
  answer.stdout_file(folder / "stdout").stderr_file(folder / "stderr").exit_code(std::stoi(read_file(folder / "exit")));
}

std::vector<FakeCall> FakeRadiance::journal() const {
  std::vector<FakeCall> calls;
  // When there is no journal file the stream fails to open, the loop never runs and the list comes
  // back empty.
  std::ifstream in(bin() / "fake_radiance_journal.jsonl", std::ios::binary);
  for (std::string line; std::getline(in, line);) calls.push_back(parse_call(Json::parse(line)));
  return calls;
}

std::vector<FakeCall> FakeRadiance::calls(const std::string& program) const {
  std::vector<FakeCall> found;
  for (FakeCall& call : journal())
    if (call.program == program) found.push_back(std::move(call));
  // Calls that overlap can end in another order than they began, so the journal's order need not
  // be that of the call numbers.
  std::sort(found.begin(), found.end(), [](const FakeCall& a, const FakeCall& b) { return a.call < b.call; });
  return found;
}

std::string FakeRadiance::filler(std::size_t size) {
  static const std::string pattern = "0123456789abcdefghijklmnopqrstuvwxyz\n";
  std::string text(size, '\0');
  // The pattern is 37 bytes with its line break, so filler(40) is one full line followed by "012".
  for (std::size_t i = 0; i < size; ++i) text[i] = pattern[i % pattern.size()];
  return text;
}

void FakeRadiance::save() const { write_file(bin() / "fake_radiance_script.json", script_.dump(2)); }

}  // namespace karvo::testing
