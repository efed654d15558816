#include "core/app_scheme.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/app_requester.hpp"
#include "core/asset_path.hpp"
#include "core/byte_range.hpp"

namespace tamrik::app_scheme {
namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kPlain = "text/plain; charset=utf-8";
constexpr std::string_view kJavaScript = "application/javascript; charset=utf-8";
constexpr std::string_view kJson = "application/json; charset=utf-8";
constexpr std::string_view kOctetStream = "application/octet-stream";

// By lowered extension. XML types carry no charset: the document's own declaration names it. A type
// the page's engine must know to use the file (a PDF in a frame, XHTML, media, a manifest) is never left
// to the default.
constexpr auto kContentTypes = std::to_array<std::pair<std::string_view, std::string_view>>({
    // pages, scripts, styles and data
    {"html", kHtml},
    {"htm", kHtml},
    {"xhtml", "application/xhtml+xml"},
    {"js", kJavaScript},
    {"mjs", kJavaScript},
    {"cjs", kJavaScript},
    {"css", "text/css; charset=utf-8"},
    {"json", kJson},
    {"map", kJson},
    {"webmanifest", "application/manifest+json"},
    {"xml", "application/xml"},
    {"csv", "text/csv; charset=utf-8"},
    {"txt", kPlain},
    {"md", kPlain},
    {"vtt", "text/vtt; charset=utf-8"},
    {"pdf", "application/pdf"},
    {"wasm", "application/wasm"},
    // images
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"apng", "image/apng"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
    // fonts
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"eot", "application/vnd.ms-fontobject"},
    // audio and video
    {"wav", "audio/wav"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"flac", "audio/flac"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/aac"},
    {"weba", "audio/webm"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"webm", "video/webm"},
    {"ogv", "video/ogg"},
    {"mov", "video/quicktime"},
});

constexpr std::string_view kErrorPage =
    "<!doctype html>\n"
    "<html><head><meta charset=\"utf-8\"><title>Tamrik</title>\n"
    "<style>\n"
    "body{font-family:system-ui,sans-serif;background:#111;color:#eee;margin:0;padding:2rem;line-height:1.5}\n"
    "h1{color:#f59e0b}\n"
    "code{background:#222;padding:2px 6px;border-radius:4px}\n"
    "</style></head>\n"
    "<body>\n"
    "<h1>This app cannot be opened</h1>\n"
    "<p>It is damaged or has been modified after it was built. Download it again from the\n"
    "place where it was created.</p>\n"
    "<p><code>{error}</code></p>\n"
    "</body></html>";
static_assert(kErrorPage.size() == 475);
constexpr std::string_view kPlaceholder = "{error}";

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

window_shell::UriResponse text_response(int status, std::string_view type, std::string_view body) {
    window_shell::UriResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", std::string(type));
    response.body = bytes_of(body);
    return response;
}

// The app's origin has the one host: app://evil/, app://localhost:99/ and app:/// are other origins
// (or none), and the bundle is not theirs to read.
constexpr std::string_view kAppHost = "localhost";

bool is_app_host(std::string_view uri) {
    const auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos) return false;
    const std::string_view rest = uri.substr(scheme_end + 3);
    return rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size())) == kAppHost;
}

// From the first "/" after the authority up to "?" or "#"; "/" when empty.
std::string request_path(const window_shell::UriRequest& request) {
    std::string_view uri = request.uri;
    std::string_view rest = uri;
    if (const auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
        rest = uri.substr(scheme_end + 3);
        const auto slash = rest.find('/');
        const auto stop = rest.find_first_of("?#");
        rest = (slash == std::string_view::npos || (stop != std::string_view::npos && stop < slash))
                   ? std::string_view()
                   : rest.substr(slash);
    } else if (uri.empty()) {
        rest = request.path;
    }
    rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
    return rest.empty() ? std::string("/") : std::string(rest);
}

// An asset's answer: the whole entry, or the one range of it that a GET asks for. No validator is ever
// sent, so an If-Range cannot match and the entry goes whole.
window_shell::UriResponse asset_response(const window_shell::UriRequest& request, std::string_view path,
                                         std::string_view type, std::string_view entry) {
    window_shell::UriResponse response;
    // No "Access-Control-Allow-Origin": the app's own pages need none, and any other page or frame must
    // not read the bundle.
    response.headers.emplace_back("Content-Type", std::string(type));
    response.headers.emplace_back("Accept-Ranges", "bytes");
    const auto range = header_field(request, "Range");
    const byte_range::Selection selection = range && request.method == "GET" && !header_field(request, "If-Range")
                                                ? byte_range::select(*range, entry.size())
                                                : byte_range::Whole{};
    if (const auto* slice = std::get_if<byte_range::Slice>(&selection)) {
        response.status = 206;
        response.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", slice->first, slice->last, entry.size()));
        response.body = bytes_of(entry.substr(slice->first, slice->last - slice->first + 1));
    } else if (std::holds_alternative<byte_range::Unsatisfiable>(selection)) {
        response = text_response(416, kPlain, fmt::format("Range not satisfiable: {}", path));
        response.headers.emplace_back("Content-Range", fmt::format("bytes */{}", entry.size()));
    } else {
        response.body = bytes_of(entry);
    }
    return response;
}

}  // namespace

std::string_view asset_mime_type(std::string_view key) {
    const auto dot = key.rfind('.');
    std::string extension(dot == std::string_view::npos ? key : key.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    for (const auto& [known, type] : kContentTypes)
        if (known == extension) return type;
    return kOctetStream;
}

std::string error_page(std::string_view failure) {
    std::string page(kErrorPage);
    const std::string replacement = escaped(failure);
    for (auto at = page.find(kPlaceholder); at != std::string::npos; at = page.find(kPlaceholder, at + replacement.size()))
        page.replace(at, kPlaceholder.size(), replacement);
    return page;
}

window_shell::UriResponse serve_app_asset(const window_shell::UriRequest& request,
                                          const overlay_loader::BundleState& state) {
    const std::string path = request_path(request);
    if (!is_app_host(request.uri)) return text_response(404, kPlain, "Asset not found: " + path);
    const auto* bundle = std::get_if<overlay_loader::AppBundle>(&state);
    // A document of another origin is answered as if no file had the name: it learns neither a file nor
    // which names exist.
    if (const auto key = bundle && asked_by_app_document(request) ? asset_path::asset_key(path) : std::nullopt) {
        if (const auto hit = bundle->assets.find(*key); hit != bundle->assets.end())
            return asset_response(request, path, asset_mime_type(*key), hit->second);
    }
    if (path == "/" || path == "/index.html")
        return text_response(200, kHtml, error_page(bundle ? std::string_view() : std::get<std::string>(state)));
    return text_response(404, kPlain, "Asset not found: " + path);
}

window_shell::UriResponse serve_app_asset(const window_shell::UriRequest& request) {
    return serve_app_asset(request, overlay_loader::app_bundle());
}

}  // namespace tamrik::app_scheme
