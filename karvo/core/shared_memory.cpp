/*
 * Finds the process's large anonymous mappings and puts file-backed memory under the same
 * addresses. share_private_memory reads the maps text, movable_ranges picks ranges from it, and
 * move_to_shared_file handles them one by one. A move copies the bytes into a new memory file
 * through a temporary shared mapping, then maps that file over the old range in one step. Until
 * that step the range is untouched, so earlier failures just return false.
 */
#include "karvo/core/shared_memory.hpp"

#include <fstream>
#include <iterator>
#include <string>

#ifdef __linux__
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_MEMORY__)
#define KARVO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// Tested in a nested #if because a compiler without __has_feature could not parse the call.
#define KARVO_SANITIZED 1
#endif
#endif

namespace karvo::core {

namespace {

// Takes leading spaces and one word off the caller's view; an exhausted line gives an empty word.
std::string_view next_word(std::string_view& line) {
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  const std::size_t end = std::min(line.find(' ', start), line.size());
  std::string_view word = line.substr(start, end - start);
  line.remove_prefix(end);
  return word;
}

bool parse_hex(std::string_view text, std::uintptr_t& value) {
  // The length limit, 16 digits for a 64-bit address, keeps the value from overflowing.
  if (text.empty() || text.size() > 2 * sizeof value) return false;
  value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<std::uintptr_t>(digit);
  }
  return true;
}

}  // namespace

std::vector<MemoryRange> movable_ranges(std::string_view maps, std::size_t min_size) {
  std::vector<MemoryRange> ranges;
  while (!maps.empty()) {
    const std::size_t end = std::min(maps.find('\n'), maps.size());
    std::string_view line = maps.substr(0, end);
    // Dropped before the checks below, so that continue moves on to the next line; the min covers
    // a last line without a newline.
    maps.remove_prefix(std::min(end + 1, maps.size()));

    const std::string_view span = next_word(line), perms = next_word(line);
    next_word(line);  // offset
    next_word(line);  // device
    const std::string_view inode = next_word(line);
    const std::size_t name_start = line.find_first_not_of(' ');
    const std::string_view name = name_start == std::string_view::npos ? std::string_view{} : line.substr(name_start);
    const std::size_t dash = span.find('-');
    MemoryRange range;
    if (dash == std::string_view::npos || !parse_hex(span.substr(0, dash), range.begin) ||
        !parse_hex(span.substr(dash + 1), range.end) || range.end <= range.begin)
      continue;
    // The name test also keeps out [stack], where move_to_shared_file has its own locals. A range
    // already moved shows its file's inode and is not picked again.
    if (perms != "rw-p" || inode != "0" || !(name.empty() || name == "[heap]")) continue;
    if (range.size() >= min_size) ranges.push_back(range);
  }
  return ranges;
}

#ifdef __linux__

bool move_to_shared_file(const MemoryRange& range) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Both ends must lie on page boundaries, since MAP_FIXED and the page map work in whole pages.
  if (range.end <= range.begin || range.begin % page != 0 || range.end % page != 0) return false;
  const std::size_t size = range.size();
  const int fd = ::memfd_create("karvo-shared-memory", MFD_CLOEXEC);
  if (fd < 0) return false;
  void* shared = ::ftruncate(fd, static_cast<off_t>(size)) == 0
                     ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                     : MAP_FAILED;
  if (shared == MAP_FAILED) {
    ::close(fd);
    return false;
  }

  // Pages that are neither present nor swapped out read as zero, as the file's holes do. The
  // page map is read into a buffer on the stack: nothing here may allocate.
  constexpr std::uint64_t HELD = std::uint64_t{3} << 62;  // present, swapped
  const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  std::uint64_t entries[512];
  const std::size_t pages = size / page;
  auto* to = static_cast<char*>(shared);
  const auto* from = reinterpret_cast<const char*>(range.begin);
  for (std::size_t first = 0; first < pages; first += std::size(entries)) {
    const std::size_t count = std::min(std::size(entries), pages - first);
    const auto wanted = static_cast<ssize_t>(count * sizeof(std::uint64_t));
    // The page map has one 8-byte entry per virtual page: with 4096-byte pages, address 0x10000 is
    // page 16, at offset 128.
    const auto offset = static_cast<off_t>((range.begin / page + first) * sizeof(std::uint64_t));
    // Without a full read the batch counts as unknown and is copied whole, which costs memory but
    // loses no contents.
    const bool known = pagemap >= 0 && ::pread(pagemap, entries, static_cast<std::size_t>(wanted), offset) == wanted;
    for (std::size_t k = 0; k < count;) {
      if (known && (entries[k] & HELD) == 0) {
        ++k;
        continue;
      }
      // Joins neighbouring held pages into one copy: held, held, absent, held becomes a copy of
      // two pages, a skip and a copy of one.
      std::size_t stop = k + 1;
      while (stop < count && (!known || (entries[stop] & HELD) != 0)) ++stop;
      std::memcpy(to + (first + k) * page, from + (first + k) * page, (stop - k) * page);
      k = stop;
    }
  }
  if (pagemap >= 0) ::close(pagemap);
  ::munmap(shared, size);

  // The old pages are gone once this returns; a failure here leaves no memory to go on with.
  void* moved =
      ::mmap(reinterpret_cast<void*>(range.begin), size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, 0);
  ::close(fd);
  if (moved == MAP_FAILED) std::abort();
  return true;
}

std::size_t share_private_memory() {
#ifdef KARVO_SANITIZED
  return 0;
#else
  // The text and the list of ranges are complete before the first move, because each move changes
  // the maps being read.
  std::ifstream file("/proc/self/maps");
  const std::string maps((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::vector<MemoryRange> ranges = movable_ranges(maps, std::size_t{1} << 20);
  std::size_t moved = 0;
  for (const MemoryRange& range : ranges)
    if (move_to_shared_file(range)) moved += range.size();
  return moved;
#endif
}

#else

bool move_to_shared_file(const MemoryRange&) { return false; }
std::size_t share_private_memory() { return 0; }

#endif

}  // namespace karvo::core
