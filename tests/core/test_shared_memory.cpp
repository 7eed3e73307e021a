// Memory moved into shared files: which mappings are taken, the bytes and addresses kept, a
// child that inherits no page of the moved range until it reads it, and copy on write kept.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "karvo/core/shared_memory.hpp"

namespace karvo::core {
namespace {

TEST(MovableRanges, PrivateWritableAnonymousMappingsOfTheSize) {
  const std::string maps =
      "55d0a0a00000-55d0a0c00000 rw-p 00000000 00:00 0                          [heap]\n"
      "7f0000000000-7f0000400000 rw-p 00000000 00:00 0 \n"
      "7f0000400000-7f0000401000 rw-p 00000000 00:00 0\n"  // too small
      "7f0000500000-7f0000900000 r--p 00000000 00:00 0\n"  // read-only
      "7f0000900000-7f0000d00000 rw-s 00000000 00:05 1234              /dev/zero (deleted)\n"
      "7f0000d00000-7f0001100000 rw-p 00002000 08:01 5678              /usr/lib/libfoo.so\n"
      "7ffc00000000-7ffc00400000 rw-p 00000000 00:00 0                  [stack]\n"
      "7f0001100000-7f0001500000 rw-p 00000000 00:01 99                 /memfd:karvo-shared-memory (deleted)\n"
      "7f0001500000-7f0001900000 ---p 00000000 00:00 0\n"  // guard
      "not a mapping line\n"
      "7f0002000000-7f0001000000 rw-p 00000000 00:00 0\n"  // end before begin
      "7f0003000000-7f0003200000 rw-p 00000000 00:00 0";   // last line without an end
  const std::vector<MemoryRange> want = {
      {0x55d0a0a00000, 0x55d0a0c00000}, {0x7f0000000000, 0x7f0000400000}, {0x7f0003000000, 0x7f0003200000}};
  EXPECT_EQ(movable_ranges(maps, 1 << 20), want);
  EXPECT_EQ(movable_ranges(maps, 4 << 20).size(), 1u);
  EXPECT_TRUE(movable_ranges("", 0).empty());
}

#ifdef __linux__

constexpr std::size_t PAGE = 4096;

// The line of /proc/self/maps that starts at `begin`.
std::string maps_line(const void* begin) {
  std::ifstream file("/proc/self/maps");
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%lx-", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(begin)));
  for (std::string line; std::getline(file, line);)
    if (line.rfind(prefix, 0) == 0) return line;
  return "";
}

// Pages of the range that this process has in its page tables.
std::size_t present_pages(const char* begin, std::size_t pages) {
  std::ifstream file("/proc/self/pagemap", std::ios::binary);
  file.seekg(static_cast<std::streamoff>(reinterpret_cast<std::uintptr_t>(begin) / PAGE * 8));
  std::size_t present = 0;
  for (std::size_t k = 0; k < pages; ++k) {
    std::uint64_t entry = 0;
    file.read(reinterpret_cast<char*>(&entry), sizeof entry);
    if (entry >> 63) ++present;
  }
  return present;
}

// Runs `body` in a child; its exit code.
int in_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

char pattern(std::size_t page) { return static_cast<char>('a' + page % 26); }

TEST(MoveToSharedFile, KeepsBytesAndAddressesAndCopyOnWrite) {
  constexpr std::size_t pages = 256;
  void* mapped = mmap(nullptr, pages * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  char* bytes = static_cast<char*>(mapped);
  // Written pages, pages never touched, and a written page given back (it reads zero again).
  for (std::size_t page = 0; page < pages; page += 2) std::memset(bytes + page * PAGE, pattern(page), PAGE);
  madvise(bytes + 10 * PAGE, PAGE, MADV_DONTNEED);
  const auto expected = [](std::size_t page) { return page % 2 == 0 && page != 10 ? pattern(page) : '\0'; };

  const MemoryRange range{reinterpret_cast<std::uintptr_t>(bytes),
                          reinterpret_cast<std::uintptr_t>(bytes) + pages * PAGE};
  ASSERT_TRUE(move_to_shared_file(range));
  EXPECT_NE(maps_line(bytes).find("memfd:karvo-shared-memory"), std::string::npos) << maps_line(bytes);
  for (std::size_t page = 0; page < pages; ++page) {
    ASSERT_EQ(bytes[page * PAGE], expected(page)) << page;
    ASSERT_EQ(bytes[page * PAGE + PAGE - 1], expected(page)) << page;
  }

  // A child starts with none of the range in its page tables, reads the same bytes, and what it
  // writes stays its own; what the parent writes afterwards does not reach it either.
  bytes[0] = 'P';
  const int child = in_child([&] {
    if (present_pages(bytes + PAGE, pages - 1) != 0) return 1;
    for (std::size_t page = 1; page < pages; ++page)
      if (bytes[page * PAGE] != expected(page)) return 2;
    if (bytes[0] != 'P') return 3;
    bytes[2 * PAGE] = 'C';
    return 0;
  });
  EXPECT_EQ(child, 0);
  EXPECT_EQ(bytes[2 * PAGE], pattern(2));
  munmap(mapped, pages * PAGE);
}

TEST(MoveToSharedFile, RefusesARangeOffThePages) {
  EXPECT_FALSE(move_to_shared_file({4096 + 1, 8192}));
  EXPECT_FALSE(move_to_shared_file({8192, 8192}));
}

// The whole process, in a child so that this one stays as it is: the heap and malloc's own
// mappings keep their bytes, and allocating and freeing go on.
TEST(SharePrivateMemory, TheProcessGoesOnWithItsBytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's memory is never moved";
#endif
  const int child = in_child([] {
    std::vector<std::string> small;
    for (int k = 0; k < 20000; ++k) small.push_back("value number " + std::to_string(k) + " of the heap");
    std::vector<std::uint32_t> large(4 << 20);  // a mapping of malloc's own
    for (std::size_t k = 0; k < large.size(); ++k) large[k] = static_cast<std::uint32_t>(k * 2654435761u);
    if (share_private_memory() < (16u << 20)) return 1;
    for (int k = 0; k < 20000; ++k)
      if (small[static_cast<std::size_t>(k)] != "value number " + std::to_string(k) + " of the heap") return 2;
    for (std::size_t k = 0; k < large.size(); ++k)
      if (large[k] != static_cast<std::uint32_t>(k * 2654435761u)) return 3;
    small.clear();
    std::vector<std::string> more(50000, std::string(100, 'x'));
    return more.back().size() == 100 ? 0 : 4;
  });
  EXPECT_EQ(child, 0);
}

#endif

}  // namespace
}  // namespace karvo::core
