/*
 * Decides when a growing text needs a larger buffer and how large, leaving the reservation to
 * memory::reserve_large.
 */
#include "support/memory/large_text.hpp"

#include <algorithm>

#include "support/memory/huge_pages.hpp"

namespace tamrik::large_text {
namespace {

constexpr std::size_t kLargeFrom = 256 * 1024;
constexpr std::size_t kFirstLarge = 16 * 1024 * 1024;
constexpr std::size_t kGrowth = 4;

}  // namespace

void make_room(std::string& text, std::size_t more) {
    const std::size_t needed = text.size() + more;
    if (needed <= text.capacity() || needed < kLargeFrom) return;
    // A full 16 MiB text asked for one more byte gets at least 64 MiB.
    memory::reserve_large(text, std::max({needed, kFirstLarge, text.capacity() * kGrowth}));
}

}  // namespace tamrik::large_text
