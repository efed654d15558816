// Little helpers of the encoders written here: fixed-width numbers appended to a byte string.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tamrik::image {

inline void put_le16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8 & 0xFF));
}
inline void put_le32(std::string& out, std::uint32_t v) {
    put_le16(out, v & 0xFFFF);
    put_le16(out, v >> 16);
}
inline void put_be16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 8 & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
}
inline void put_be32(std::string& out, std::uint32_t v) {
    put_be16(out, v >> 16);
    put_be16(out, v & 0xFFFF);
}

// 16-bit samples as big-endian bytes into `out`, which holds two bytes a sample.
inline void store_be16(std::span<const std::uint16_t> samples, std::string& out) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        out[2 * i] = static_cast<char>(samples[i] >> 8);
        out[2 * i + 1] = static_cast<char>(samples[i] & 0xFF);
    }
}

}  // namespace tamrik::image
