#include "documents/images/decode/image_decode_gif_lzw.hpp"

namespace tamrik::image {

GifLzwDecoder::GifLzwDecoder(std::string_view data, unsigned min_code_size)
    : data_(data), min_code_size_(min_code_size), clear_(1u << min_code_size), end_(clear_ + 1) {
    reset();
}

void GifLzwDecoder::reset() {
    width_ = min_code_size_ + 1;
    next_ = end_ + 1;
    previous_.reset();
}

std::optional<unsigned> GifLzwDecoder::next_code() {
    if (bit_at_ + width_ > data_.size() * 8) return std::nullopt;
    unsigned code = 0;
    for (unsigned bit = 0; bit < width_; ++bit, ++bit_at_)
        code |= ((static_cast<unsigned char>(data_[bit_at_ / 8]) >> (bit_at_ % 8)) & 1u) << bit;
    return code;
}

std::uint16_t GifLzwDecoder::expand(unsigned code) {
    while (code >= clear_) {
        pending_.push_back(suffix_[code]);
        code = prefix_[code];
    }
    pending_.push_back(static_cast<std::uint16_t>(code));
    return static_cast<std::uint16_t>(code);
}

bool GifLzwDecoder::decode_next() {
    for (;;) {
        if (ended_) return false;
        const auto code = next_code();
        if (!code || *code == end_) {
            ended_ = true;
            return false;
        }
        if (*code == clear_) {
            reset();
            continue;
        }
        if (!previous_) {  // the first code after a clear is a literal index and adds no entry
            if (*code > clear_) break;
            pending_.push_back(static_cast<std::uint16_t>(*code));
            previous_ = *code;
            return true;
        }
        std::uint16_t first;
        if (*code < next_) {
            first = expand(*code);
        } else if (*code == next_) {  // the entry this very code adds: the previous string and its first index
            pending_.push_back(0);  // replaced below, once the first index is known
            first = expand(*previous_);
            pending_.front() = first;
        } else {
            break;
        }
        if (next_ < kTableSize) {
            prefix_[next_] = static_cast<std::uint16_t>(*previous_);
            suffix_[next_] = first;
            ++next_;
            if (next_ == (1u << width_) && width_ < kMaxCodeBits) ++width_;
        }
        previous_ = *code;
        return true;
    }
    ended_ = true;  // a code that names no entry yet: the stream is damaged
    return false;
}

bool GifLzwDecoder::read(std::span<std::uint16_t> indices) {
    for (std::uint16_t& index : indices) {
        if (pending_.empty() && !decode_next()) return false;
        index = pending_.back();
        pending_.pop_back();
    }
    return true;
}

}  // namespace tamrik::image
