// The byte layout of ZIP archives (PKWARE APPNOTE): record signatures, fixed sizes and flags, and the
// little-endian field helpers shared by the writer and the reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamrik {

// An entry's modification time as the headers store it.
struct DosDateTime {
    std::uint16_t date = 33;  // 1980-01-01
    std::uint16_t time = 0;
    // Month 1 to 12, day 1 to 31, hour below 24, minute below 60, seconds (stored halved) below 60.
    bool valid() const {
        const unsigned month = (date >> 5) & 0x0F, day = date & 0x1F;
        const unsigned hour = time >> 11, minute = (time >> 5) & 0x3F, halves = time & 0x1F;
        return month >= 1 && month <= 12 && day >= 1 && hour < 24 && minute < 60 && halves < 30;
    }
};

}  // namespace tamrik

namespace tamrik::zip_format {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;

inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kZip64EndSize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kMaxCommentSize = 0xFFFF;

inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kUnicodePathExtraId = 0x7075;
inline constexpr std::uint32_t kMax32 = 0xFFFFFFFF;  // a 32-bit field at this value lives in the ZIP64 extra
inline constexpr std::uint16_t kMax16 = 0xFFFF;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;

inline constexpr std::uint16_t kFlagEncrypted = 1 << 0;
inline constexpr std::uint16_t kFlagDataDescriptor = 1 << 3;
inline constexpr std::uint16_t kFlagStrongEncryption = 1 << 6;
inline constexpr std::uint16_t kFlagUtf8 = 1 << 11;

inline constexpr std::uint16_t kVersionDeflate = 20;
inline constexpr std::uint16_t kVersionZip64 = 45;
inline constexpr std::uint16_t kMadeByUnix = 3 << 8;

inline void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void put64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline std::uint64_t get_le(std::string_view bytes, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}
inline std::uint16_t get16(std::string_view b, std::size_t at) { return static_cast<std::uint16_t>(get_le(b, at, 2)); }
inline std::uint32_t get32(std::string_view b, std::size_t at) { return static_cast<std::uint32_t>(get_le(b, at, 4)); }
inline std::uint64_t get64(std::string_view b, std::size_t at) { return get_le(b, at, 8); }

}  // namespace tamrik::zip_format
