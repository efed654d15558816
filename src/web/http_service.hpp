// The page's generic HTTP commands: one request answered whole (http_request) and a download streamed to
// disk (http_download_file).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/types.hpp"

namespace tamrik::http_service {

struct HttpRequest {
    std::string url;
    std::optional<std::string> method;
    std::optional<std::map<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::optional<std::uint64_t> timeout_seconds;
};

struct HttpResponseData {
    std::uint16_t status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
    bool is_binary = false;
};

// The browser identification a download sends.
inline constexpr std::string_view kDownloadUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/91.0.4472.124 Safari/537.36";

// Whether a body of this media type (lower case, without parameters) travels as Base64.
bool is_binary_body(std::string_view media_type, std::string_view body);

ApiResponse http_request(const HttpRequest& request);
ApiResponse http_download_file(const std::string& url, const std::string& local_path);

namespace testing {
// The download's one time limit (connect, first answer, silence between pieces); 30 seconds unless a test
// shortens it.
void set_download_time_limit(std::chrono::seconds limit);
// The most bytes of a body http_request reads, as received and once decoded (256 MiB unless a test
// lowers it).
void set_body_limit(std::uint64_t bytes);
// The most bytes of JSON text http_request answers with (http_answer::kLargestAnswer unless a test lowers
// it).
void set_answer_limit(std::uint64_t bytes);
}  // namespace testing

}  // namespace tamrik::http_service

TAMRIK_RECORD(tamrik::http_service::HttpRequest, url, method, headers, body, timeout_seconds);
TAMRIK_RECORD(tamrik::http_service::HttpResponseData, status, headers, body, is_binary);
