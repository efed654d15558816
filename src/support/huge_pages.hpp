// A hint for large buffers that are about to be filled: back them with transparent huge pages where the
// kernel offers them on request, so that first touching hundreds of megabytes costs a few hundred page
// faults instead of tens of thousands. Call it after reserving and before writing; it never fails.
#pragma once

#include <cstddef>

namespace tamrik::memory {

// Buffers smaller than this keep ordinary pages.
inline constexpr std::size_t kHugePageThreshold = std::size_t{8} << 20;

void advise_huge_pages(void* data, std::size_t size);

}  // namespace tamrik::memory
