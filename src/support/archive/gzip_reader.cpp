#include "support/archive/gzip_reader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <zlib.h>

namespace tamrik {

struct GzipReader::Stream {
    z_stream z{};
    bool initialised = false;
    int init_result = Z_OK;
    ~Stream() {
        if (initialised) inflateEnd(&z);
    }
};

GzipReader::GzipReader(std::string_view input, std::size_t buffer_size)
    : stream_(std::make_unique<Stream>()), buffer_(buffer_size) {
    stream_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_->z.avail_in = 0;
    // 16 + MAX_WBITS: a gzip wrapper and nothing else.
    stream_->init_result = inflateInit2(&stream_->z, 16 + MAX_WBITS);
    stream_->initialised = stream_->init_result == Z_OK;
    remaining_input_ = input.size();
}

GzipReader::~GzipReader() = default;

std::optional<std::size_t> GzipReader::inflate_into(char* out, std::size_t size, std::string* error) {
    auto& z = stream_->z;
    if (!stream_->initialised) {
        if (error) *error = std::string("gzip decoder: ") + zError(stream_->init_result);
        return std::nullopt;
    }
    if (finished_ || size == 0) return 0;
    constexpr std::size_t kMaxChunk = std::numeric_limits<uInt>::max();
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = static_cast<uInt>(std::min(size, kMaxChunk));
    while (z.avail_out > 0) {
        if (z.avail_in == 0 && remaining_input_ > 0) {
            const auto chunk = std::min(remaining_input_, kMaxChunk);
            z.avail_in = static_cast<uInt>(chunk);
            remaining_input_ -= chunk;
        }
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            finished_ = true;
            break;
        }
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && remaining_input_ == 0) {
            if (error) *error = "invalid gzip data: the stream ends before its end marker";
            return std::nullopt;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            if (error) *error = std::string("invalid gzip data: ") + (z.msg ? z.msg : zError(rc));
            return std::nullopt;
        }
    }
    return std::min(size, kMaxChunk) - z.avail_out;
}

std::optional<std::size_t> GzipReader::read(char* out, std::size_t size, std::string* error) {
    if (buffered_begin_ == buffered_end_) {
        // A request as large as the buffer skips it, as a buffered reader does.
        if (size >= buffer_.size()) return inflate_into(out, size, error);
        auto filled = inflate_into(buffer_.data(), buffer_.size(), error);
        if (!filled) return std::nullopt;
        buffered_begin_ = 0;
        buffered_end_ = *filled;
    }
    const std::size_t n = std::min(size, buffered_end_ - buffered_begin_);
    std::memcpy(out, buffer_.data() + buffered_begin_, n);
    buffered_begin_ += n;
    return n;
}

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
