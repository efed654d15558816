/*
 * Hands out decompressed bytes through a buffer refilled only once it is empty, so large reads
 * that bypass it still keep stream order.
 */
#include "support/archive/gzip_reader.hpp"

#include <algorithm>
#include <cstring>

namespace tamrik {

GzipReader::GzipReader(std::string_view input, std::size_t buffer_size) : decoder_(input), buffer_(buffer_size) {}

std::optional<std::size_t> GzipReader::decode_into(char* out, std::size_t size, std::string* error) {
    auto got = decoder_.read(out, size);
    if (got.has_value()) return got.value();
    if (error) *error = got.error().text;
    return std::nullopt;
}

std::optional<std::size_t> GzipReader::read(char* out, std::size_t size, std::string* error) {
    if (buffered_begin_ == buffered_end_) {
        // A request as large as the buffer skips it, as a buffered reader does.
        if (size >= buffer_.size()) return decode_into(out, size, error);
        auto filled = decode_into(buffer_.data(), buffer_.size(), error);
        if (!filled) return std::nullopt;
        // A failed decode never gets here, so the range stays empty; at the stream's end both
        // bounds become 0 and the copy returns 0.
        buffered_begin_ = 0;
        buffered_end_ = *filled;
    }
    const std::size_t n = std::min(size, buffered_end_ - buffered_begin_);
    std::memcpy(out, buffer_.data() + buffered_begin_, n);
    buffered_begin_ += n;
    return n;
}

// read stops at what the buffer holds: with 100 bytes left and 150 wanted, one pass gives 100, the
// next up to 50.
std::optional<std::size_t> GzipReader::read_full(char* out, std::size_t size, std::string* error) {
    std::size_t done = 0;
    while (done < size) {
        auto n = read(out + done, size - done, error);
        if (!n) return std::nullopt;
        if (*n == 0) break;
        done += *n;
    }
    return done;
}

}  // namespace tamrik
