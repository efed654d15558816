// Packing files and folders into ZIP archives and one file into a GZIP file, and unpacking both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/types.hpp"
#include "support/expected.hpp"
#include "support/json/record.hpp"

namespace tamrik::compression_service {

struct CompressRequest {
    std::vector<std::string> input_paths;
    std::string output_path;
    std::optional<std::string> compression_type;
    std::optional<std::string> root_dir;
};

struct SkippedPath {
    std::string path;
    std::string error;
};

struct CompressResult {
    std::string path;
    std::uint64_t files = 0;
    std::vector<SkippedPath> skipped;
};

struct DecompressRequest {
    std::string archive_path;
    std::string output_directory;
    std::optional<std::string> compression_type;
};

// "zip", "gzip", or the lower-cased type the caller gave.
std::string resolve_compression_type(const std::optional<std::string>& compression_type, const std::string& path);
// An absolute, lexically normalised path (links not resolved).
Result<std::string> absolutize_path(const std::string& path);

ApiResponse file_compress(CompressRequest request);
ApiResponse file_decompress(DecompressRequest request);

}  // namespace tamrik::compression_service

TAMRIK_RECORD(tamrik::compression_service::CompressRequest, input_paths, output_path, compression_type, root_dir);
TAMRIK_RECORD(tamrik::compression_service::SkippedPath, path, error);
TAMRIK_RECORD(tamrik::compression_service::CompressResult, path, files, skipped);
TAMRIK_RECORD(tamrik::compression_service::DecompressRequest, archive_path, output_directory, compression_type);
