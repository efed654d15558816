// Room for large texts: at least what was asked, and for a large one every page a huge page once filled.
#include "support/memory/huge_pages.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/utsname.h>

#include <gtest/gtest.h>

namespace tamrik::memory {
namespace {

TEST(ReserveLarge, GivesAtLeastTheRoomAskedFor) {
    for (std::size_t size : {std::size_t{0}, std::size_t{100}, kHugePageThreshold - 1, kHugePageThreshold,
                             std::size_t{16} << 20, (std::size_t{16} << 20) + 1, (std::size_t{34} << 20) - 1}) {
        std::string text = "head";
        reserve_large(text, size);
        EXPECT_GE(text.capacity(), size) << size;
        EXPECT_EQ(text, "head") << size;
    }
}

// The kB of huge pages in the mapping of /proc/self/smaps that holds `address`, or -1 where none does.
long huge_kb_of_mapping(const void* address, std::uintptr_t* start) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t low = 0, high = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> low >> dash >> high && dash == '-') {
            inside = low <= at && at < high;
            if (inside) *start = low;
        } else if (inside && line.rfind("AnonHugePages:", 0) == 0) {
            return std::stol(line.substr(std::strlen("AnonHugePages:")));
        }
    }
    return -1;
}

TEST(ReserveLarge, FilledLargeTextIsAllHugePages) {
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(mode, modes);
    if (modes.find("[never]") != std::string::npos || modes.empty()) GTEST_SKIP() << "no transparent huge pages";
    constexpr std::size_t kSize = std::size_t{40} << 20;
    std::string text;
    reserve_large(text, kSize);
    text.assign(kSize, 'x');
    std::uintptr_t start = 0;
    const long huge_kb = huge_kb_of_mapping(text.data(), &start);
    if (huge_kb == 0) GTEST_SKIP() << "the kernel gave no huge page at all (memory too fragmented?)";
    // Linux places anonymous mappings of whole huge pages on a huge-page boundary from 6.7 on.
    utsname name{};
    int major = 0, minor = 0;
    if (::uname(&name) != 0 || std::sscanf(name.release, "%d.%d", &major, &minor) != 2 || major * 100 + minor < 607)
        GTEST_SKIP() << "this kernel does not align large mappings";
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    ASSERT_EQ(start % kHuge, 0u);
    // Every huge page the text touches, the first (where the allocator wrote before the hint) included.
    const std::uintptr_t touched = reinterpret_cast<std::uintptr_t>(text.data()) + kSize - start;
    EXPECT_EQ(static_cast<std::uintptr_t>(huge_kb) * 1024, (touched + kHuge - 1) / kHuge * kHuge);
}

}  // namespace
}  // namespace tamrik::memory
