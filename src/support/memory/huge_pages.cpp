#include "support/memory/huge_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25  // Linux 6.1; older kernels answer EINVAL, which changes nothing
#endif

#include "support/memory/heap_release.hpp"

namespace tamrik::memory {
namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Room left in the last huge page for the allocator's header and the text's terminator, so that the block
// and its header round up to whole huge pages and not one page past them.
constexpr std::size_t kBlockOverhead = 4096;
}  // namespace

void advise_huge_pages(void* data, std::size_t size) {
    if (size < kHugePageThreshold) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Whole small pages around the buffer: where its mapping starts on a huge-page boundary (see
    // reserve_large) the first huge page, which also holds the allocator's header, is in the range too.
    const std::uintptr_t first = begin & ~(page - 1);
    const std::uintptr_t last = (begin + size + page - 1) & ~(page - 1);
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    // The allocator wrote its header into the first page before the hint: that huge page already has
    // small ones and would stay made of them (512 faults more). Turning it into a huge page now copies the
    // one page written.
    if ((first & (kHugePage - 1)) == 0 && last - first >= kHugePage)
        (void)::madvise(reinterpret_cast<void*>(first), kHugePage, MADV_COLLAPSE);
}

void reserve_large(std::string& text, std::size_t capacity) {
    // Only blocks past the allocator's mapping threshold get a mapping of their own to line up.
    if (capacity >= kKeptWorkingSet) capacity = (capacity + kBlockOverhead + kHugePage - 1) / kHugePage * kHugePage - kBlockOverhead;
    text.reserve(capacity);
    advise_huge_pages(text.data(), text.capacity());
}

}  // namespace tamrik::memory
