// Large buffers that are about to be filled, backed with transparent huge pages where the kernel offers
// them on request: first touching a hundred megabytes then costs a few dozen page faults instead of tens
// of thousands (and on a virtual machine each fault is dear).
#pragma once

#include <cstddef>
#include <string>

namespace tamrik::memory {

// Buffers smaller than this keep ordinary pages.
inline constexpr std::size_t kHugePageThreshold = std::size_t{8} << 20;

// A hint on the pages of [data, data + size); call it after reserving and before writing. It never fails:
// a kernel without transparent huge pages ignores it, and ordinary pages serve.
void advise_huge_pages(void* data, std::size_t size);

// Reserves room for at least `capacity` characters in `text`. A large text's room is rounded up so that
// the allocator's own mapping of it spans whole huge pages, which the kernel then places on a huge-page
// boundary: every page of it can be a huge one, not only those strictly inside an unaligned mapping (that
// lost up to 4 MiB of a reply to small pages). The room is advised as above; untouched room costs address
// space only.
void reserve_large(std::string& text, std::size_t capacity);

}  // namespace tamrik::memory
