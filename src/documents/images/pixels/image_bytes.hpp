// Bounds-checked reading of a byte block for the image readers of our own: every read says whether the
// bytes were there, so damaged or truncated input never reads past the block.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace tamrik::image {

using Bytes = std::span<const std::uint8_t>;

inline std::uint16_t load_le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint16_t load_be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint32_t load_be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

inline bool starts_with(Bytes bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// A read position in a block; a read past the end fails and leaves the cursor where it was.
class ByteCursor {
public:
    explicit ByteCursor(Bytes bytes, std::size_t position = 0) : bytes_(bytes), position_(position) {}

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return position_ <= bytes_.size() ? bytes_.size() - position_ : 0; }
    bool at_end() const { return remaining() == 0; }
    bool skip(std::size_t n) {
        if (n > remaining()) return false;
        position_ += n;
        return true;
    }
    bool seek(std::size_t position) {
        if (position > bytes_.size()) return false;
        position_ = position;
        return true;
    }
    // The next n bytes, moving past them; false when fewer remain.
    bool take(std::size_t n, Bytes& out) {
        if (n > remaining()) return false;
        out = bytes_.subspan(position_, n);
        position_ += n;
        return true;
    }
    bool u8(std::uint8_t& out) {
        if (remaining() < 1) return false;
        out = bytes_[position_++];
        return true;
    }
    bool le16(std::uint16_t& out) { return fixed(2, out, load_le16); }
    bool be16(std::uint16_t& out) { return fixed(2, out, load_be16); }
    bool le32(std::uint32_t& out) { return fixed(4, out, load_le32); }
    bool be32(std::uint32_t& out) { return fixed(4, out, load_be32); }

private:
    template <typename T, typename F>
    bool fixed(std::size_t n, T& out, F load) {
        if (remaining() < n) return false;
        out = load(bytes_.data() + position_);
        position_ += n;
        return true;
    }

    Bytes bytes_;
    std::size_t position_;
};

}  // namespace tamrik::image
