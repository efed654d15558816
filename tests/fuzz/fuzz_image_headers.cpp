// The image decoders on arbitrary content: the first byte picks the format, the rest is the file.
#include <cstdint>

#include "documents/images/decode/image_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tamrik::image::InputFormat;
    if (size < 1) return 0;
    constexpr int kFormats = static_cast<int>(InputFormat::Qoi) + 1;
    auto format = static_cast<InputFormat>(data[0] % kFormats);
    (void)tamrik::image::decode_bytes(format, tamrik::image::Bytes(data + 1, size - 1));
    return 0;
}
