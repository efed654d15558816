// A library opened on first use: every function found, or a text naming what is missing with no slot
// half filled, so that a caller that checks the text never calls through a null pointer.
#include "support/lazy_library.hpp"

#include <zlib.h>

#include <gtest/gtest.h>

namespace tamrik {
namespace {

#define TEST_ZLIB_FUNCTIONS(X) X(zlibVersion) X(crc32)

TAMRIK_LAZY_LIBRARY(Zlib, zlib, "libz.so.1", "compression", TEST_ZLIB_FUNCTIONS)

TEST(LazyLibrary, OpensAndFillsEverySlotOrNone) {
    ASSERT_EQ(zlib().error, "");
    EXPECT_EQ(&zlib(), &zlib());  // opened once
    EXPECT_STREQ(zlib().zlibVersion(), zlibVersion());
    const char text[] = "abc";
    EXPECT_EQ(zlib().crc32(0, reinterpret_cast<const Bytef*>(text), 3), 0x352441C2u);

    struct Case {
        const char* library;
        const char* second;  // the name looked up after crc32
        std::string expected_start;
    } cases[] = {
        {"libtamrik-not-there.so.1", "crc32",
         "the compression library libtamrik-not-there.so.1 could not be loaded: libtamrik-not-there.so.1: "},
        {"libz.so.1", "tamrik_no_such_function", "the compression library libz.so.1 has no tamrik_no_such_function"},
    };
    for (const Case& c : cases) {
        Zlib partial;
        partial.error = lazy_library::open(c.library, "compression",
                                           {lazy_library::lookup("zlibVersion", partial.zlibVersion),
                                            lazy_library::lookup(c.second, partial.crc32)});
        EXPECT_EQ(partial.error.substr(0, c.expected_start.size()), c.expected_start) << c.library;
        EXPECT_EQ(partial.zlibVersion, nullptr) << c.library;
        EXPECT_EQ(partial.crc32, nullptr) << c.library;
    }
}

}  // namespace
}  // namespace tamrik
