// gzip (RFC 1952) written to a file descriptor, one member, and read from a file or from memory, every
// member. The encoder deflates on worker threads (see deflate_pipeline).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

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

// Reads a gzip file whole: its members one after another (a file of several members is what joined gzip
// files, block-gzip writers and parallel writers make), each with its header, CRC-32 and length checked.
// Bytes after a member that do not begin another one (its two magic bytes) are ignored.
class GzipDecoder {
public:
    // Over a file, read through a 32 KiB buffer.
    explicit GzipDecoder(int fd);
    // Over bytes in memory, which must outlive the decoder.
    explicit GzipDecoder(std::string_view input);
    ~GzipDecoder();
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;

    // Decompressed bytes; 0 once the last member's trailer has been read and matched. A bad header is
    // reported by the read that reaches it.
    Result<std::size_t> read(char* buffer, std::size_t capacity);

private:
    enum class Stage { header, data, trailer, done };

    Result<bool> read_more();
    Result<int> next_byte();
    Result<bool> member_follows();
    Status read_header();
    Result<std::size_t> inflate_into(char* buffer, std::size_t capacity);
    Status read_trailer();

    int fd_ = -1;
    std::string buffer_;      // a file's bytes as read; empty over memory
    std::string_view input_;  // the bytes at hand: in buffer_, or all the memory given
    std::size_t input_at_ = 0;
    Stage stage_ = Stage::header;
    bool inflating_ = false;
    z_stream stream_{};
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;
    bool summing_header_ = false;
    std::uint32_t header_crc_ = 0;
};

}  // namespace tamrik
