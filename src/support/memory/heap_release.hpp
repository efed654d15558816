// How the shell's heap gives memory back. glibc on its own returns freed memory to the system as soon as
// the free top of a heap passes 128 KiB, and maps every block past its moving threshold afresh: a call
// that builds and drops a few megabytes (the members of a large object, its key index) pays for every page
// again on the next call, as page faults that cost more than the parse itself. The shell instead keeps a
// call's working set of up to kKeptWorkingSet in the heap between calls and hands free memory back itself,
// after large work.
#pragma once

#include <cstddef>

namespace tamrik::memory {

// Texts at least this large count as large work.
inline constexpr std::size_t kLargeWork = std::size_t{4} << 20;

// Blocks below this size come from the heap, not from a mapping of their own, and a free heap top up to
// twice it stays for the next call.
inline constexpr std::size_t kKeptWorkingSet = std::size_t{16} << 20;

// Sets the allocator's thresholds as above; called once at start, before any thread is made.
void configure_heap();

// Returns the free pages of every heap arena to the system. Takes a few milliseconds on a large heap:
// for the end of large work, not for every call.
void release_free_heap();

}  // namespace tamrik::memory
