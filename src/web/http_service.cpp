/*
 * Sends HTTP requests for the page and downloads files to disk, leaving the network work to
 * transfer. A request has its method checked, goes out with a time and a body limit, and its reply
 * is written as text or Base64 into an answer of limited size. A download streams into a side file
 * that takes the place of local_path only after the whole transfer succeeds. Both entry points log
 * a failure and return it as an ApiResponse. The limits are process-wide atomics, which each call
 * reads once and the testing setters change.
 */
#include "web/http_service.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <limits>

#include "core/logging.hpp"
#include "support/io/file_system.hpp"
#include "support/io/os_error.hpp"
#include "support/io/part_file.hpp"
#include "support/text/unicode_case.hpp"
#include "support/text/utf8.hpp"
#include "support/text/white_space.hpp"
#include "web/http_answer.hpp"
#include "web/http_status.hpp"
#include "web/transfer.hpp"

namespace tamrik::http_service {
namespace {

constexpr std::uint64_t kDefaultTimeoutSeconds = 30;
constexpr std::string_view kDefaultMethod = "GET";
constexpr std::array<std::string_view, 6> kMethods = {"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD"};

constexpr std::array<std::string_view, 14> kBinaryMediaTypes = {
    "image/jpg",       "image/png",       "image/gif",         "image/bmp",       "image/ico",
    "image/jpeg",      "image/webp",      "image/tiff",        "image/svg+xml",   "application/pdf",
    "application/zip", "application/gzip", "application/x-tar", "application/x-rar-compressed",
};
constexpr std::array<std::string_view, 3> kBinaryMediaPrefixes = {"image/", "video/", "audio/"};
constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::uint16_t kWholeFile = 200;

std::atomic<std::int64_t> download_limit_seconds{30};
std::atomic<std::uint64_t> body_limit{transfer::kBodyLimit};
std::atomic<std::uint64_t> answer_limit{http_answer::kLargestAnswer};

std::shared_ptr<spdlog::logger> logger() {
    static const auto log = logging::target("http_service");
    return log;
}

// Seconds are capped before the multiplication, so a huge timeout cannot overflow the signed
// count: 30 gives 30000 ms, and anything above 9223372036854775 s is treated as that many.
std::chrono::milliseconds whole_seconds(std::uint64_t seconds) {
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(seconds, kMax)) * 1000);
}

// A response header is answered only when its value is printable ASCII (tabs allowed); a repeated name
// keeps its last value.
std::map<std::string, std::string> answered_headers(const std::vector<transfer::Header>& headers) {
    std::map<std::string, std::string> out;
    for (const auto& header : headers) {
        const bool printable = std::all_of(header.value.begin(), header.value.end(), [](char c) {
            auto b = static_cast<unsigned char>(c);
            return b == '\t' || (b >= 32 && b <= 126);
        });
        // A value that is not printable is skipped without touching an earlier one: "a" followed
        // by "é" under the same name answers "a".
        if (printable) out[header.name] = header.value;
    }
    return out;
}

// Gives the bare type in lower case, as is_binary_body compares it: "Text/HTML; charset=utf-8"
// becomes "text/html". A missing header, or one that answered_headers dropped, gives an empty
// type, which counts as text.
std::string media_type_of(const std::map<std::string, std::string>& headers) {
    auto it = headers.find("content-type");
    std::string lowered = it == headers.end() ? std::string() : unicode_case::to_lower(it->second);
    std::string_view type(lowered);
    type = type.substr(0, type.find(';'));
    return std::string(white_space::trim(type));
}

ApiResponse request_failed(const std::string& error) {
    logger()->error("HTTP request failed: {}", error);
    return ApiResponse::failure(fmt::format("HTTP request failed: {}", error));
}

// One write may take fewer bytes than offered, so the loop drops what was taken and offers the
// rest: of 10 bytes with 4 written, the next call gets the last 6. A call interrupted by a signal
// is repeated.
Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failure{last_os_error_text()};
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

// The download after its first log line: the error text of the failing step, or none.
Status download(const std::string& url, const std::string& local_path) {
    if (auto folder = fs::parent(local_path); folder && !folder->empty())
        if (auto failure = fs::create_dir_all(*folder)) return failure;

    // Read once, so the timeouts and the seconds named in the silence message agree even if the
    // limit is changed during the download.
    const std::int64_t limit_seconds = download_limit_seconds.load();
    const std::chrono::seconds limit(limit_seconds);
    transfer::Request request;
    request.url = url;
    request.user_agent = std::string(kDownloadUserAgent);
    // The same limit bounds connecting, waiting for the head and each silence between pieces. It
    // does not bound the transfer as a whole, so a large file may take longer as long as data
    // keeps coming.
    request.connect_timeout = limit;
    request.head_timeout = limit;
    request.silence_timeout = limit;
    // Written to disk piece by piece: the file may be of any size.
    request.body_limit.reset();

    // Stays empty until on_head accepts the reply, so a refused status creates no side file.
    std::optional<PartFile> part;
    transfer::Receiver receiver;
    receiver.on_head = [&](const transfer::Head& head) -> Status {
        if (head.status < 200 || head.status > 299)
            return Failure{fmt::format("HTTP error: {}", http_status::status_text(head.status))};
        // Only a 200 carries the whole file (no range is asked for): a 206 holds a part of it, a 204 or
        // 205 nothing, and none of them may replace the file there.
        if (head.status != kWholeFile)
            return Failure{fmt::format("HTTP error: {}: the server sent no whole file, so the file is left as it was",
                                       http_status::status_text(head.status))};
        auto created = PartFile::create(local_path);
        if (!created) return std::move(created).error();
        part.emplace(std::move(*created));
        return std::nullopt;
    };
    // Relies on on_head having succeeded before the first piece, since part is dereferenced
    // without a test. A failed write, such as on a full disk, is returned as this step's failure.
    receiver.on_piece = [&](std::string_view piece) { return write_all(part->fd(), piece); };

    if (auto fault = transfer::stream(request, receiver)) {
        // The side file, if any, goes with `part`.
        switch (fault->kind) {
            // Silence is worded here, where the limit in seconds is known; other faults keep the
            // text they came with.
            case transfer::FaultKind::silence:
                return Failure{fmt::format("the download stopped: no data for {} seconds", limit_seconds)};
            default:
                return Failure{std::move(fault->text)};
        }
    }
    // Reached only after the stream ended without a fault, so an incomplete file is never
    // committed.
    if (auto failure = part->commit()) {
        // The complete side file stays for the caller to recover.
        part->leave_in_place();
        return failure;
    }
    return std::nullopt;
}

}  // namespace

// The media type must be in lower case and without parameters, as media_type_of gives it. Only
// application/octet-stream is judged by its bytes, going as text when they are valid UTF-8; other
// types are judged by name alone, so "audio/ogg" is binary by its prefix and "application/json" is
// text whatever it holds.
bool is_binary_body(std::string_view media_type, std::string_view body) {
    if (media_type == kOctetStream) return !utf8::is_valid(body);
    if (std::find(kBinaryMediaTypes.begin(), kBinaryMediaTypes.end(), media_type) != kBinaryMediaTypes.end()) return true;
    return std::any_of(kBinaryMediaPrefixes.begin(), kBinaryMediaPrefixes.end(),
                       [&](std::string_view prefix) { return media_type.starts_with(prefix); });
}

ApiResponse http_request(const HttpRequest& request) {
    logger()->info("Making HTTP request to: {}", request.url);
    // Upper-casing comes before the lookup, so "post" is accepted as POST; an absent method means
    // GET. A method outside the list fails before anything is sent.
    const std::string method = unicode_case::to_upper_full(request.method.value_or(std::string(kDefaultMethod)));
    if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end())
        return request_failed(fmt::format("Unsupported HTTP method: {}", method));

    transfer::Request outgoing;
    outgoing.method = method;
    outgoing.url = request.url;
    if (request.headers)
        for (const auto& [name, value] : *request.headers) outgoing.headers.push_back({name, value});
    outgoing.body = request.body;
    // This covers the whole exchange, unlike the download's limits, and is 30 seconds when the
    // request names none.
    outgoing.total_timeout = whole_seconds(request.timeout_seconds.value_or(kDefaultTimeoutSeconds));
    // The page gets the body the server meant, not its transfer form.
    outgoing.decode_content = true;
    outgoing.body_limit = body_limit.load();

    auto response = transfer::fetch(outgoing);
    if (!response) return request_failed(response.error().text);

    // No status is tested here: a 404 that fetch hands back is answered as a success with 404 in
    // its data, and the page decides what it means.
    const auto headers = answered_headers(response->head.headers);
    const bool is_binary = is_binary_body(media_type_of(headers), response->body);
    // The parts refer to headers and to the response's body without owning them, so both must
    // outlive this call. A reply within the body limit can still fail here when its JSON text
    // passes the answer limit.
    auto answer = http_answer::write({response->head.status, headers, response->body, is_binary}, answer_limit.load());
    if (!answer) return request_failed(answer.error().text);
    logger()->info("HTTP request successful, status: {}", response->head.status);
    return std::move(*answer);
}

ApiResponse http_download_file(const std::string& url, const std::string& local_path) {
    logger()->info("Downloading file from {} to {}", url, local_path);
    // The failing step's text is logged with the URL, while the caller gets it behind a fixed
    // prefix without the URL.
    if (auto failure = download(url, local_path)) {
        logger()->error("Error downloading file from {}: {}", url, failure->text);
        return ApiResponse::failure(fmt::format("Error downloading file: {}", failure->text));
    }
    logger()->info("File downloaded successfully: {}", local_path);
    return ApiResponse::success_json(fmt::format("File downloaded to: {}", local_path));
}

namespace testing {
// Takes effect for downloads that start later; one already running keeps the limit it read.
void set_download_time_limit(std::chrono::seconds limit) { download_limit_seconds = limit.count(); }
void set_body_limit(std::uint64_t bytes) { body_limit = bytes; }
void set_answer_limit(std::uint64_t bytes) { answer_limit = bytes; }
}  // namespace testing

}  // namespace tamrik::http_service
