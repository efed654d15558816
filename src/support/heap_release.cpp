/*
 * Trims glibc's heap with no padding kept, ignoring the result.
 */
#include "support/heap_release.hpp"

#include <malloc.h>

namespace tamrik::memory {

void release_free_heap() { (void)::malloc_trim(0); }

}  // namespace tamrik::memory
