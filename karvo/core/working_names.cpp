/*
 * Builds names for working files and recognises them again from the name alone. The two sides must
 * stay in step: beside_target parses exactly what working_name_beside writes, and
 * is_unique_working_name tests the shape that create_working_file gets from create_unique_file.
 * The recognisers return views into the name passed in, so that text must outlive them.
 */
#include "karvo/core/working_names.hpp"

#include <atomic>
#include <cstdint>
#include <string>

#include "karvo/core/unique_file.hpp"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace karvo::core {

namespace {

int process_id() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The length of the run of characters that `is_in` takes at the end of `text`.
template <class Pred>
std::size_t trailing(std::string_view text, Pred is_in) {
  std::size_t n = 0;
  while (n < text.size() && is_in(text[text.size() - 1 - n])) ++n;
  return n;
}

// `name` without libzip's ending (".XXXXXX"), when it has one.
std::optional<std::string_view> without_libzip_ending(std::string_view name) {
  const std::size_t n = LIBZIP_ENDING_BYTES;
  // The dot fixes where the ending starts, and all n - 1 characters after it must be letters or
  // digits.
  if (name.size() <= n || name[name.size() - n] != '.' || trailing(name, is_alnum) < n - 1) return std::nullopt;
  return name.substr(0, name.size() - n);
}

// The target of "<target>.<pid>-<count>.tmp".
std::optional<std::string_view> beside_target(std::string_view name) {
  // Parsed from the right, as the target may itself hold dots, dashes and digits.
  // "a.csv.812-3.tmp" loses ".tmp", then "-3", then ".812", leaving "a.csv".
  if (!name.ends_with(".tmp")) return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - 4);
  const std::size_t count = trailing(stem, is_digit);
  if (count == 0 || count == stem.size() || stem[stem.size() - count - 1] != '-') return std::nullopt;
  stem.remove_suffix(count + 1);
  const std::size_t pid = trailing(stem, is_digit);
  // A name such as ".812-3.tmp" is refused, because nothing would be left for the target.
  if (pid == 0 || pid + 1 >= stem.size() || stem[stem.size() - pid - 1] != '.') return std::nullopt;
  return stem.substr(0, stem.size() - pid - 1);
}

}  // namespace

fs::path normal_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path form = fs::absolute(folder, ec);
  if (ec) form = folder;
  // Links are resolved for the part of the path that exists. If that fails, the path is only
  // tidied as text.
  fs::path resolved = fs::weakly_canonical(form, ec);
  form = ec ? form.lexically_normal() : resolved.lexically_normal();
  while (form.has_relative_path() && !form.has_filename()) form = form.parent_path();
  return form;
}

fs::path working_name_beside(const fs::path& target) {
  static std::atomic<std::uint32_t> counter{0};
  fs::path name = target;
  // The process id separates processes and the atomic counter separates calls and threads within
  // one. Only a name is made here, no file.
  name += "." + std::to_string(process_id()) + "-" + std::to_string(counter++) + ".tmp";
  return name;
}

fs::path create_working_file(const fs::path& folder, const UniqueWorkingName& name) {
  return create_unique_file(folder, name.prefix, name.suffix);
}

std::optional<std::string_view> working_name_target(std::string_view name) {
  if (name.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  if (auto target = beside_target(name)) return target;
  // The ending can follow a working name or a plain archive: "a.zip.812-3.tmp.Ab12Cd" and
  // "a.zip.Ab12Cd" both give "a.zip".
  if (auto archive = without_libzip_ending(name)) {
    if (auto target = beside_target(*archive)) return target;
    if (archive->size() > 4 && archive->ends_with(".zip")) return archive;
  }
  if (name.size() > 5 && name.ends_with(".part")) return name.substr(0, name.size() - 5);
  return std::nullopt;
}

std::optional<std::string_view> lock_target(std::string_view name) {
  // A name that is nothing but the ending has no target.
  if (name.size() <= LOCK_ENDING.size() || !name.ends_with(LOCK_ENDING)) return std::nullopt;
  return name.substr(0, name.size() - LOCK_ENDING.size());
}

bool is_unique_working_name(std::string_view name) {
  for (const UniqueWorkingName& kind : UNIQUE_WORKING_NAMES) {
    // The exact length is tested first, so that prefix and suffix cannot overlap and the part
    // between them has the full random length.
    if (name.size() != kind.prefix.size() + UNIQUE_PART_LENGTH + kind.suffix.size() || !name.starts_with(kind.prefix) ||
        !name.ends_with(kind.suffix))
      continue;
    const std::string_view part = name.substr(kind.prefix.size(), UNIQUE_PART_LENGTH);
    if (part.find_first_not_of(UNIQUE_PART_CHARACTERS) == std::string_view::npos) return true;
  }
  return false;
}

}  // namespace karvo::core
