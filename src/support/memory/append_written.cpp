// Built as C++23 (see src/CMakeLists.txt): std::string gives room without filling it only from that
// standard on, and this file holds nothing else, so the rest of the shell stays on one standard.
#include "support/memory/append_written.hpp"

namespace tamrik::memory {

void append_written(std::string& text, std::size_t size, const std::function<void(char*)>& write) {
    const std::size_t start = text.size();
    // The length the operation is handed may be the grown capacity (the standard library of g++ 12 passes
    // that on a reallocation), so the positions are taken from `start` and `size` alone.
    text.resize_and_overwrite(start + size, [&](char* data, std::size_t) {
        write(data + start);
        return start + size;
    });
}

}  // namespace tamrik::memory
