// A table of a library opened on first use: every function found, or an error text naming what is
// missing, so that a caller that checks the text never calls through a null pointer.
#include "support/memory/shared_library.hpp"

#include <zlib.h>

#include <gtest/gtest.h>

// Declared for its type only: no library has it.
extern "C" int tamrik_no_such_function(void);

namespace tamrik {
namespace {

#define TEST_ZLIB_FUNCTIONS(X) X(zlibVersion) X(crc32)
#define TEST_MISSING_FUNCTIONS(X) X(zlibVersion) X(tamrik_no_such_function)

TAMRIK_LIBRARY_TABLE(Zlib, zlib, "libz.so.1", "compression", TEST_ZLIB_FUNCTIONS)
TAMRIK_LIBRARY_TABLE(NoFile, no_file, "libtamrik-not-there.so.1", "compression", TEST_ZLIB_FUNCTIONS)
TAMRIK_LIBRARY_TABLE(NoFunction, no_function, "libz.so.1", "compression", TEST_MISSING_FUNCTIONS)

TEST(SharedLibraryTable, OpensOnceAndFindsEveryFunctionOrSaysWhatIsMissing) {
    ASSERT_EQ(zlib().error, "");
    EXPECT_EQ(&zlib(), &zlib());  // opened once
    EXPECT_STREQ(zlib().zlibVersion(), zlibVersion());
    const char text[] = "abc";
    EXPECT_EQ(zlib().crc32(0, reinterpret_cast<const Bytef*>(text), 3), 0x352441C2u);

    const std::string not_loaded = "the compression library libtamrik-not-there.so.1 could not be loaded: ";
    EXPECT_EQ(no_file().error.substr(0, not_loaded.size()), not_loaded);
    EXPECT_EQ(no_function().error, "the compression library libz.so.1 has no tamrik_no_such_function");
    EXPECT_EQ(no_function().tamrik_no_such_function, nullptr);
}

}  // namespace
}  // namespace tamrik
