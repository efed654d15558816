/*
 * Appends the name to a compile-time folder, without checking the file exists.
 */
#include "support/support_file.hpp"

namespace tamrik::testing {

std::string support_file(std::string_view name) {
    std::string path = TAMRIK_TEST_SUPPORT_DIR "/";
    path += name;
    return path;
}

}  // namespace tamrik::testing
