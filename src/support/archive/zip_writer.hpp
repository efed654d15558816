// Writes a ZIP archive to a seekable file: file entries deflated (on worker threads, in order), folder
// entries stored, then the central directory with ZIP64 records where sizes, offsets or counts need them.
// A file entry being written can be aborted: the archive then goes on as if it had never been started.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/archive/deflate_pipeline.hpp"
#include "support/archive/zip_format.hpp"
#include "support/expected.hpp"
#include "support/io/buffered_output.hpp"
#include "support/threads/worker_pool.hpp"

namespace tamrik {

class ZipWriter {
public:
    ZipWriter(int fd, WorkerPool& pool);

    // `large_file` gives the entry a ZIP64 local header, needed when its size may reach 4 GiB.
    Status start_file(std::string_view name, DosDateTime modified, bool large_file);
    Status write(std::string_view data);
    Status finish_file();
    Status abort_file();
    // `name` ends with "/".
    Status add_folder(std::string_view name, DosDateTime modified);
    // Writes the central directory and flushes; the writer is done afterwards.
    Status finish();

private:
    struct Entry {
        std::string name;
        std::uint16_t method = 0;
        DosDateTime modified;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
        std::uint32_t external_attributes = 0;
        bool large_file = false;
    };
    Status write_local_header(Entry entry);
    Status complete_entry();
    Status write_central_directory();

    BufferedOutput out_;
    DeflatePipeline deflate_;
    std::vector<Entry> entries_;
    std::optional<Entry> current_;  // the file entry whose data is being written
};

}  // namespace tamrik
