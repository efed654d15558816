// analyze_folder_statistics: size and count totals of every folder directly inside a base folder, each
// over its whole tree, walked on worker threads of the call's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/types.hpp"
#include "support/json/utc_time_record.hpp"

namespace tamrik::file_service {

struct FolderStats {
    std::string name;
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t file_count = 0;
    std::uint64_t dir_count = 0;
    UtcTime last_modified;
    std::uint64_t avg_file_size = 0;
    std::uint64_t largest_file_size = 0;
    std::uint32_t depth = 0;
    bool is_dir = true;
};

// How many workers walk n subfolders on a machine with `cpus` usable CPUs, and how many subfolders each
// takes (the last may take fewer).
struct WorkerPlan {
    std::size_t chunk_size = 0;
    std::size_t workers = 0;
};
WorkerPlan plan_workers(std::size_t subfolders, std::size_t cpus);

ApiResponse analyze_folder_statistics(const std::string& base_path);

}  // namespace tamrik::file_service

TAMRIK_RECORD(tamrik::file_service::FolderStats, name, path, size, file_count, dir_count, last_modified, avg_file_size,
              largest_file_size, depth, is_dir);
