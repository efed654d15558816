/*
 * Grows a string in few large steps: make_room chooses the capacity and reserves it, and only then
 * is the buffer advised, since reserving may move it.
 */
#include "support/large_text.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace tamrik::large_text {
namespace {

constexpr std::size_t kLargeFrom = 256 * 1024;
constexpr std::size_t kFirstLarge = 16 * 1024 * 1024;
constexpr std::size_t kGrowth = 4;

void advise_huge_pages(std::string& text) {
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // Rounds inwards to whole pages, as madvise needs an aligned start: with 4096-byte pages, a
    // buffer from 5000 to 20000 is advised from 8192 to 16384.
    auto begin = (reinterpret_cast<std::uintptr_t>(text.data()) + page - 1) / page * page;
    auto end = (reinterpret_cast<std::uintptr_t>(text.data()) + text.capacity()) / page * page;
    // Only advice: a kernel without transparent huge pages simply refuses it.
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

void make_room(std::string& text, std::size_t more) {
    const std::size_t needed = text.size() + more;
    if (needed <= text.capacity() || needed < kLargeFrom) return;
    text.reserve(std::max({needed, kFirstLarge, text.capacity() * kGrowth}));
    advise_huge_pages(text);
}

}  // namespace tamrik::large_text
