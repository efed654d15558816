// The LZW code stream of a GIF frame, decoded here for the frames giflib refuses: those whose minimum code
// size is above 8 (the format allows up to 11, so that the first codes are at most 12 bits wide).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tamrik::image {

// Codes are read least significant bit first from the frame's data blocks joined together. Above the literal
// indices stand the clear code and the end code; each code after the first adds a table entry, and the codes
// grow one bit wider when the table reaches the next power of two, up to 12 bits. A full table is kept as
// it is until a clear code comes (a "deferred clear").
class GifLzwDecoder {
public:
    static constexpr unsigned kMaxMinCodeSize = 11;

    // `min_code_size` from 2 to kMaxMinCodeSize.
    GifLzwDecoder(std::string_view data, unsigned min_code_size);

    // Fills `indices` with the next colour indices; false when the stream ends, or turns out damaged, first.
    bool read(std::span<std::uint16_t> indices);

private:
    static constexpr unsigned kMaxCodeBits = 12;
    static constexpr std::size_t kTableSize = std::size_t{1} << kMaxCodeBits;

    std::optional<unsigned> next_code();
    void reset();
    // Puts the indices of `code` on `pending_`, last first; its first index.
    std::uint16_t expand(unsigned code);
    bool decode_next();

    std::string_view data_;
    std::size_t bit_at_ = 0;
    const unsigned min_code_size_, clear_, end_;
    unsigned width_ = 0, next_ = 0;
    std::optional<unsigned> previous_;
    bool ended_ = false;
    std::array<std::uint16_t, kTableSize> prefix_{}, suffix_{};
    std::vector<std::uint16_t> pending_;  // the rest of the current code's indices, last first
};

}  // namespace tamrik::image
