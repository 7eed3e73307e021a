// Cheap forks of a process that holds much memory. A fork copies the page tables of every
// private mapping the process has written, so its cost, and the cost of the child's exit,
// grow with the memory held, whatever the child does. Moved into a shared-memory file that is
// mapped privately at the same addresses, the same bytes cost a fork nothing: the kernel
// copies no page table of a file mapping the process has not written since, a child faults in
// only the pages it reads, and what a child writes stays its own (copy on write), as before.
// Contents and addresses are unchanged, so every pointer stays valid.
// Linux only: elsewhere nothing is moved. `share_private_memory` moves nothing in builds with
// a sanitizer, whose shadow memory and allocator must stay as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace karvo::core {

struct MemoryRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  std::size_t size() const { return end - begin; }
  bool operator==(const MemoryRange&) const = default;
};

// The ranges of a /proc/<pid>/maps text that may be moved: private, readable and writable,
// anonymous (the heap, or no name at all) and at least `min_size` bytes long.
std::vector<MemoryRange> movable_ranges(std::string_view maps, std::size_t min_size);

// Moves one range into its own shared-memory file; the bytes of its pages that were present
// or swapped out are copied, the others read as zero as before. False, with the range as it
// was, when the file cannot be made. Allocates nothing while it copies, so it may move the
// heap itself; the range must not be written by anyone else meanwhile.
bool move_to_shared_file(const MemoryRange& range);

// Moves every movable range (1 MiB or more) of this process, which must run a single thread;
// returns the bytes moved (0 where nothing is moved).
std::size_t share_private_memory();

}  // namespace karvo::core
