#include "support/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace tamrik::memory {
namespace {
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
}

void advise_huge_pages(void* data, std::size_t size) {
    if (size < kHugePageThreshold) return;
    auto begin = reinterpret_cast<std::uintptr_t>(data);
    std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
    if (last <= first) return;
    // Only a hint: a kernel without transparent huge pages answers an error, and ordinary pages serve.
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace tamrik::memory
