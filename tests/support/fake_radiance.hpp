// A fake Radiance installation for one test: a temporary folder whose `bin` holds the fake
// program linked under the Radiance program names and whose `lib` is an empty library folder.
// The test scripts the answers per program and call, runs the engine with `bin` as the
// Radiance folder, and reads back what every call was given.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "karvo/core/process.hpp"
#include "karvo/core/pyvalue.hpp"
#include "support/tempdir.hpp"

namespace karvo::testing {

// The program names linked by default.
const std::vector<std::string>& radiance_programs();

// One call as the fake recorded it; texts hold the bytes as they were.
struct FakeCall {
  std::string program;
  int call = 0;  // counted from 0 per program
  std::vector<std::string> args;
  std::string cwd;
  std::optional<std::string> path, raypath, tmp, temp;  // nothing when not set
  core::Environment env;                                // the whole environment
  std::vector<int> fds;                                 // descriptors open at its start
  std::string input;                                    // what it read on standard input
  std::map<std::string, std::string> arg_files;         // arguments naming files: their bytes
};

class FakeRadiance;

// The answer of one call, or of every call without its own; each setter updates the script.
class FakeAnswer {
 public:
  FakeAnswer& stdout_text(const std::string& text);
  FakeAnswer& stdout_file(const std::filesystem::path& path);  // its bytes, after the text
  FakeAnswer& stdout_bytes(std::size_t count);                 // `FakeRadiance::filler`, after those
  FakeAnswer& stderr_text(const std::string& text);
  FakeAnswer& stderr_file(const std::filesystem::path& path);
  FakeAnswer& stderr_bytes(std::size_t count);
  FakeAnswer& echo();                                   // standard input back, as it is read
  FakeAnswer& line_per_input(const std::string& line);  // `line` and a line break per input line
  FakeAnswer& no_stdin();                               // leave standard input unread
  FakeAnswer& delay(double seconds);
  FakeAnswer& child(double seconds);  // a child holding the standard streams open this long
  FakeAnswer& exit_code(int code);
  FakeAnswer& signal(int number);  // end by this signal

 private:
  friend class FakeProgram;
  FakeAnswer(FakeRadiance& fake, std::string program, std::string slot);
  FakeAnswer& set(const std::string& key, const core::Json& value);

  FakeRadiance* fake_;
  std::string program_;
  std::string slot_;
};

class FakeProgram {
 public:
  FakeAnswer call(int index);  // the index-th call of the program, counted from 0
  FakeAnswer any_call();       // every call without an answer of its own

 private:
  friend class FakeRadiance;
  FakeProgram(FakeRadiance& fake, std::string program) : fake_(&fake), program_(std::move(program)) {}

  FakeRadiance* fake_;
  std::string program_;
};

class FakeRadiance {
 public:
  explicit FakeRadiance(const std::vector<std::string>& programs = radiance_programs());

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path bin() const { return root() / "bin"; }
  std::filesystem::path lib() const { return root() / "lib"; }
  std::filesystem::path tmp() const { return root() / "tmp"; }
  std::filesystem::path program(const std::string& name) const { return bin() / name; }

  // An environment of the fake's folders alone: PATH = bin, RAYPATH = lib, TMP = TEMP = tmp.
  core::Environment environment() const;
  // The PATH the engine gives Radiance programs: bin, then this process's PATH.
  std::string search_path() const;
  // The RAYPATH the engine gives Radiance programs: the folder they run in, lib, then this
  // process's RAYPATH.
  std::string library_path() const;

  FakeProgram on(const std::string& program) { return FakeProgram(*this, program); }
  // The standard output, standard error and exit code of a recorded folder (files `stdout`,
  // `stderr`, `exit`), for one call or for every call.
  void answer_from_fixture(const std::string& program, const std::filesystem::path& folder,
                           std::optional<int> call = std::nullopt);

  // Every call in the order the calls ended, and the calls of one program by call number.
  std::vector<FakeCall> journal() const;
  std::vector<FakeCall> calls(const std::string& program) const;

  // The bytes that `stdout_bytes` and `stderr_bytes` write.
  static std::string filler(std::size_t size);

 private:
  friend class FakeAnswer;
  void save() const;

  TempDir dir_;
  core::Json script_ = core::Json::object();
};

}  // namespace karvo::testing
