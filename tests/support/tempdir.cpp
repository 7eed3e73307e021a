/*
 * Creates scratch folders and moves whole files in and out for tests. Reading and writing are
 * binary, so bytes pass unchanged, and number_rows parses what read_file returns, sharing its
 * exception for an unreadable file.
 */
#include "support/tempdir.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace karvo::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "karvo-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  // mkdtemp has replaced the X's in place, so `pattern` now holds the real folder name.
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code a failed removal can't throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path fixture(const std::string& relative) { return std::filesystem::path(KARVO_TEST_FIXTURES) / relative; }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::vector<double>> number_rows(const std::filesystem::path& path) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) {
    // Only a "#" in the first column marks a comment; an indented one gives an empty row.
    if (line.starts_with("#") || line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::istringstream fields(line);
    std::vector<double> row;
    // Reading stops at the first field that is no number: "1 2 west 3" gives {1, 2}.
    for (double value; fields >> value;) row.push_back(value);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace karvo::testing
