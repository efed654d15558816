// The shell key reader: it parses the ELF headers of a file that anyone may hand to tamrik-bundle, so any
// bytes, with any image size up to the file's, answer a key text or a reason, reading only the image.
#include <cstddef>
#include <cstdint>

#include "core/bundle_format.hpp"
#include "core/shell_key.hpp"
#include "fuzz_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamrik;
    const UniqueFd file = fuzz::memory_file(data, size);
    // The whole file as the image, and an image that ends before the file does (the bundle behind it).
    for (const std::uint64_t image_size : {std::uint64_t{size}, std::uint64_t{size / 2}}) {
        const auto key = shell_key::read(file.get(), image_size);
        if (key && (key->size() != bundle_format::kKeySectionSize - 1 || key->back() != '\n')) fuzz::finding();
    }
    return 0;
}
