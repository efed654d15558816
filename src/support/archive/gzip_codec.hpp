// One gzip member (RFC 1952) written to or read from a file descriptor. The encoder deflates on worker
// threads (see deflate_pipeline); the decoder reads one member and ignores whatever follows it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

#include "support/archive/deflate_pipeline.hpp"
#include "support/expected.hpp"
#include "support/io/buffered_output.hpp"
#include "support/threads/worker_pool.hpp"

namespace tamrik {

class GzipEncoder {
public:
    // Header: no name, comment or extra field, modification time 0, extra flags 0, operating system 255.
    GzipEncoder(int fd, int level, WorkerPool& pool);
    Status write(std::string_view data);
    // Ends the deflate stream, writes CRC-32 and length, and flushes.
    Status finish();

private:
    BufferedOutput out_;
    DeflatePipeline deflate_;
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;
    Status header_written_;
};

class GzipDecoder {
public:
    explicit GzipDecoder(int fd);
    ~GzipDecoder();
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;

    // Decompressed bytes; 0 once the member's trailer has been read and matched. A bad header is
    // reported by the first read.
    Result<std::size_t> read(char* buffer, std::size_t capacity);

private:
    Result<int> next_byte();
    Status fill();
    Status read_header();
    Status read_trailer();

    int fd_;
    std::string input_;
    std::size_t input_at_ = 0;
    bool header_done_ = false;
    bool stream_ended_ = false;
    bool finished_ = false;
    bool inflating_ = false;
    z_stream stream_{};
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;
    bool summing_header_ = false;
    std::uint32_t header_crc_ = 0;
};

}  // namespace tamrik
