// A gzip (RFC 1952) decoder over bytes in memory, read like a stream through a fixed output buffer.
// Only the first member is read; what follows it is ignored.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrik {

class GzipReader {
public:
    static constexpr std::size_t kDefaultBufferSize = 32 * 1024;

    explicit GzipReader(std::string_view input, std::size_t buffer_size = kDefaultBufferSize);
    ~GzipReader();
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;

    // Up to size bytes into out: the count, 0 at the end of the stream, or none with the fault in *error.
    // A fault of the header shows at the first read.
    std::optional<std::size_t> read(char* out, std::size_t size, std::string* error);

    // Exactly size bytes, unless the stream ends first: the count read (below size at the end), or none.
    std::optional<std::size_t> read_full(char* out, std::size_t size, std::string* error);

private:
    struct Stream;
    std::optional<std::size_t> inflate_into(char* out, std::size_t size, std::string* error);

    std::unique_ptr<Stream> stream_;
    std::vector<char> buffer_;
    std::size_t buffered_begin_ = 0;
    std::size_t buffered_end_ = 0;
    std::size_t remaining_input_ = 0;  // input not yet handed to the decoder
    bool finished_ = false;
};

}  // namespace tamrik
