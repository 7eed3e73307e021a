// A temporary folder for one test, removed with everything in it at the end of the test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace karvo::testing {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

// The project's test fixtures folder.
std::filesystem::path fixture(const std::string& relative);

// Whole content of a file, and writing one.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);
// The names of the entries of a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);
// The rows of numbers of a text file; lines that begin with "#" and blank lines are skipped.
std::vector<std::vector<double>> number_rows(const std::filesystem::path& path);

}  // namespace karvo::testing
