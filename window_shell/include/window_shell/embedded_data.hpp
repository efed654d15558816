// The types of the constants that tamrik-embed generates from files of the source tree.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace embedded {

struct File {
    std::string_view key;  // path below the embedded folder, "/" separated
    std::span<const std::uint8_t> bytes;

    std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

struct CompressedFile {
    std::string_view key;
    std::span<const std::uint8_t> brotli;  // RFC 7932 stream of the file's bytes
    std::string_view sha256_hash;          // "'sha256-<Base64 of the digest>'" of the uncompressed bytes
};

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> pixels;  // 4 bytes a pixel, rows from top to bottom
};

}  // namespace embedded
