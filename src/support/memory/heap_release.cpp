#include "support/memory/heap_release.hpp"

#include <malloc.h>

namespace tamrik::memory {

void configure_heap() {
    // Fixed values also switch off glibc's moving thresholds, which is what re-mapped each large block.
    (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kKeptWorkingSet));
    (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kKeptWorkingSet));
}

void release_free_heap() { (void)::malloc_trim(0); }

}  // namespace tamrik::memory
