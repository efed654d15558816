// The file and folder commands: reading and writing whole files, listing and searching folders, and
// creating, deleting, copying and moving. Folder statistics live in folder_statistics.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.hpp"
#include "support/json/utc_time_record.hpp"

namespace tamrik::file_service {

struct FileInfo {
    std::string name;
    std::string path;
    std::uint64_t size = 0;
    bool is_dir = false;
    UtcTime modified;
};

// True when the path's extension, lower-cased, is one of the binary extensions (whose content travels
// as Base64).
bool is_binary_extension(std::string_view path);
// The strict Base64 decoding of file_write's content, or the error text to answer.
struct DecodedContent {
    std::optional<std::string> bytes;
    std::string error;
};
DecodedContent decode_base64_content(std::string_view content);

ApiResponse file_read(const std::string& path);
ApiResponse file_write(const std::string& path, const std::string& content, const std::optional<std::string>& encoding);

ApiResponse file_list(const std::optional<std::string>& directory);
ApiResponse file_find(const std::string& directory, const std::optional<std::vector<std::string>>& extensions);
ApiResponse get_current_dir();

ApiResponse file_create_dir(const std::string& path);
ApiResponse file_delete(const std::string& path);
ApiResponse file_copy(const std::string& source, const std::string& destination);
ApiResponse file_move(const std::string& source, const std::string& destination);

}  // namespace tamrik::file_service

TAMRIK_RECORD(tamrik::file_service::FileInfo, name, path, size, is_dir, modified);
