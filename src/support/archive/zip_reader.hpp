// Reads a ZIP archive from a file: the end records (with ZIP64), the central directory, and each entry's
// data through a stream that inflates it and checks its CRC-32 at the end. Supports the stored and
// deflate methods; encrypted entries are refused.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/archive/zip_format.hpp"
#include "support/expected.hpp"

namespace tamrik {

struct ZipEntryInfo {
    std::string name;  // decoded: UTF-8 when flagged, else code page 437
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t header_offset = 0;
    std::uint64_t data_offset = 0;  // known once the local header has been read
    DosDateTime modified;           // as the central directory gives it, unchecked
};

class ZipReader {
public:
    // The descriptor stays the caller's and must outlive the reader.
    static Result<ZipReader> open(int fd);

    std::size_t size() const { return entries_.size(); }
    // The entry with its local header checked, ready to be read.
    Result<ZipEntryInfo> entry(std::size_t index) const;
    int fd() const { return fd_; }

private:
    struct EndRecord {
        std::uint64_t entries = 0;
        std::uint64_t directory_size = 0;
        std::uint64_t directory_offset = 0;
        std::uint64_t position = 0;  // where the directory actually ends
    };

    ZipReader(int fd, std::uint64_t file_size) : fd_(fd), file_size_(file_size) {}
    Result<EndRecord> read_end_record() const;
    Status read_zip64_end(EndRecord& end) const;
    Status read_directory();

    int fd_;
    std::uint64_t file_size_;
    std::vector<ZipEntryInfo> entries_;
};

// Refuses entries whose bytes overlap (each entry as given by ZipReader::entry, its local header read).
Status check_entries_apart(std::vector<ZipEntryInfo> entries);

// The decompressed data of one entry. Reads with pread, so several streams can share a descriptor.
class ZipEntryStream {
public:
    ZipEntryStream(int fd, const ZipEntryInfo& entry);
    ~ZipEntryStream();
    ZipEntryStream(const ZipEntryStream&) = delete;
    ZipEntryStream& operator=(const ZipEntryStream&) = delete;

    // Bytes read into `buffer`; 0 at the end of the data, once its CRC-32 has matched.
    Result<std::size_t> read(char* buffer, std::size_t capacity);

private:
    Result<std::size_t> read_compressed();
    Status check_end();
    Status count_output(std::size_t produced);

    int fd_;
    ZipEntryInfo entry_;
    std::uint64_t consumed_ = 0;  // compressed bytes taken from the archive
    std::uint32_t crc_ = 0;
    std::uint64_t produced_ = 0;
    bool finished_ = false;
    bool inflating_ = false;
    z_stream stream_{};
    std::string input_;
};

}  // namespace tamrik
