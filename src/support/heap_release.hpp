// Hands free heap memory back to the system after work that allocated and freed a great deal (a reply
// of many megabytes, a parsed document of a whole file). The allocator keeps freed small blocks for
// reuse, and a long-lived process would otherwise keep the peak of its largest call.
#pragma once

#include <cstddef>

namespace tamrik::memory {

// Texts at least this large count as large work.
inline constexpr std::size_t kLargeWork = std::size_t{4} << 20;

// Returns the free pages of every heap arena to the system. Takes a few milliseconds on a large heap:
// for the end of large work, not for every call.
void release_free_heap();

}  // namespace tamrik::memory
