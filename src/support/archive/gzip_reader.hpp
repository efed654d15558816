// A gzip decoder over bytes in memory, read like a stream through a fixed output buffer; every member is
// read (see GzipDecoder).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/archive/gzip_codec.hpp"

namespace tamrik {

class GzipReader {
public:
    static constexpr std::size_t kDefaultBufferSize = 32 * 1024;

    explicit GzipReader(std::string_view input, std::size_t buffer_size = kDefaultBufferSize);

    // Up to size bytes into out: the count, 0 at the end of the stream, or none with the fault in *error.
    // A fault of the header shows at the first read.
    std::optional<std::size_t> read(char* out, std::size_t size, std::string* error);

    // Exactly size bytes, unless the stream ends first: the count read (below size at the end), or none.
    std::optional<std::size_t> read_full(char* out, std::size_t size, std::string* error);

private:
    std::optional<std::size_t> decode_into(char* out, std::size_t size, std::string* error);

    GzipDecoder decoder_;
    std::vector<char> buffer_;
    std::size_t buffered_begin_ = 0;
    std::size_t buffered_end_ = 0;
};

}  // namespace tamrik
