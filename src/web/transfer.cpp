#include "web/transfer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "support/json/json.hpp"
#include "support/memory/shared_library.hpp"
#include "support/text/text_encoding.hpp"
#include "support/text/unicode_case.hpp"
#include "support/text/white_space.hpp"
#include "web/body_decoder.hpp"

namespace tamrik::transfer {
namespace {

using Clock = std::chrono::steady_clock;

// Large pieces keep the per-piece cost of streaming a big file to disk low.
constexpr long kBufferSize = 512 * 1024;
constexpr long kMaxRedirects = 10;
constexpr const char* kAllowedSchemes = "http,https";

// libcurl is opened on the first transfer rather than linked: it brings GnuTLS, p11-kit, LDAP, SASL and
// SSH libraries whose start-up code would run, and whose pages would stay resident, in every shell, most of
// which never fetch anything. The calls below go through the functions looked up here.
#define TAMRIK_CURL_FUNCTIONS(X)                                                                              \
    X(global_init) X(easy_init) X(easy_setopt) X(easy_perform) X(easy_getinfo) X(easy_cleanup) X(easy_strerror) \
    X(slist_append) X(slist_free_all) X(url) X(url_dup) X(url_set) X(url_get) X(url_cleanup) X(url_strerror)  \
    X(free)

struct Curl {
#define TAMRIK_CURL_POINTER(name) decltype(&::curl_##name) name = nullptr;
    TAMRIK_CURL_FUNCTIONS(TAMRIK_CURL_POINTER)
#undef TAMRIK_CURL_POINTER
    std::string error;  // why the library is not there; empty once it is
};

// The major version is the one of the header compiled against.
constexpr const char* kCurlLibrary = "libcurl.so.4";

Curl open_curl() {
    Curl curl;
    shared_library::Opened library = shared_library::open(kCurlLibrary, "HTTP client");
#define TAMRIK_CURL_LOOKUP(name) TAMRIK_FIND_FUNCTION(library, curl, "curl_", name)
    TAMRIK_CURL_FUNCTIONS(TAMRIK_CURL_LOOKUP)
#undef TAMRIK_CURL_LOOKUP
    curl.global_init(CURL_GLOBAL_DEFAULT);
    return curl;
}

// The library, opened and initialised once by the first caller; the handles below exist only after
// run() found it complete.
const Curl& curl() {
    static const Curl library = open_curl();
    return library;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl().url_cleanup(url); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::mutex& trust_mutex() {
    static std::mutex m;
    return m;
}
std::string& trusted_ca_file() {
    static std::string file;
    return file;
}

// RFC 9110 token characters.
bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_value_byte(unsigned char c) { return c == '\t' || (c >= 32 && c != 127); }

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

long clamp_ms(std::chrono::milliseconds ms) {
    return static_cast<long>(std::min<std::chrono::milliseconds::rep>(ms.count(), LONG_MAX));
}

// One part of a parsed URL, or none when it has no such part.
std::optional<std::string> url_part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    char* part = nullptr;
    if (curl().url_get(url, which, &part, flags) != CURLUE_OK) return std::nullopt;
    std::string text(part);
    curl().free(part);
    return text;
}

// Refused unless the URL is an http or https one.
std::optional<Fault> check_scheme(CURLU* url) {
    const auto scheme = url_part(url, CURLUPART_SCHEME);
    if (!scheme) return Fault{FaultKind::refused, "invalid URL: it has no scheme; use an http:// or https:// URL"};
    if (*scheme != "http" && *scheme != "https")
        return Fault{FaultKind::refused,
                     fmt::format("URL scheme \"{}\" is not supported: use an http:// or https:// URL", *scheme)};
    return std::nullopt;
}

// The URL as libcurl will fetch it; refused unless it is an absolute http or https URL.
Expected<UrlHandle, Fault> parse_url(const std::string& text) {
    const Curl& api = curl();
    UrlHandle url(api.url());
    if (!url) return Fault{FaultKind::client, "out of memory"};
    if (CURLUcode code = api.url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
        code != CURLUE_OK)
        return Fault{FaultKind::refused, fmt::format("invalid URL: {}", api.url_strerror(code))};
    if (auto refused = check_scheme(url.get())) return std::move(*refused);
    return url;
}

bool same_origin(CURLU* a, CURLU* b) {
    return url_part(a, CURLUPART_SCHEME) == url_part(b, CURLUPART_SCHEME) &&
           url_part(a, CURLUPART_HOST) == url_part(b, CURLUPART_HOST) &&
           url_part(a, CURLUPART_PORT, CURLU_DEFAULT_PORT) == url_part(b, CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

// The statuses a Location is followed for; any other answer is the response, Location or not.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Headers that describe a body, and go when a redirect drops the body.
constexpr std::array<std::string_view, 5> kBodyHeaders = {"Content-Type", "Content-Encoding", "Content-Language",
                                                          "Content-Location", "Content-Length"};
// Headers meant for the first origin only, which go on a hop to another: those that prove who the
// caller is, and the host the request was addressed to (libcurl names the new one).
constexpr std::array<std::string_view, 4> kFirstOriginHeaders = {"Authorization", "Proxy-Authorization", "Cookie",
                                                                 "Host"};

// One request of a chain of redirects.
struct Hop {
    std::string method;
    std::optional<std::string> body;
    UrlHandle url;
    std::vector<Header> headers;

    void drop_headers(const auto& names) {
        std::erase_if(headers, [&](const Header& header) {
            return std::any_of(names.begin(), names.end(),
                               [&](std::string_view name) { return same_name(header.name, name); });
        });
    }
};

// The redirect a response asked for.
struct Redirect {
    long status = 0;
    std::string location;
};

// The request a redirect leads to.
Expected<Hop, Fault> redirected(const Hop& from, const Redirect& redirect) {
    const Curl& api = curl();
    UrlHandle url(api.url_dup(from.url.get()));
    if (!url) return Fault{FaultKind::client, "out of memory"};
    // A relative Location is resolved against the URL that answered it.
    if (CURLUcode code = api.url_set(url.get(), CURLUPART_URL, redirect.location.c_str(),
                                     CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE);
        code != CURLUE_OK)
        return Fault{FaultKind::client,
                     fmt::format("the server redirected to an invalid URL: {}", api.url_strerror(code))};
    if (auto refused = check_scheme(url.get())) return Fault{FaultKind::client, std::move(refused->text)};

    Hop to{from.method, from.body, std::move(url), from.headers};
    const bool to_get = ((redirect.status == 301 || redirect.status == 302) && from.method == "POST") ||
                        (redirect.status == 303 && from.method != "HEAD");
    if (to_get) {
        to.method = "GET";
        to.body.reset();
        to.drop_headers(kBodyHeaders);
    }
    if (!same_origin(from.url.get(), to.url.get())) to.drop_headers(kFirstOriginHeaders);
    return to;
}

// The values of the head's headers of that name (lower case), in order.
std::vector<std::string_view> values_of(const Head& head, std::string_view name) {
    std::vector<std::string_view> values;
    for (const auto& header : head.headers)
        if (header.name == name) values.push_back(header.value);
    return values;
}

long long whole_seconds(std::chrono::milliseconds ms) {
    return std::chrono::duration_cast<std::chrono::seconds>(ms).count();
}

// One transfer on one easy handle: the state the callbacks share.
struct Exchange {
    const Request& request;
    const Receiver* receiver = nullptr;  // null: collect the body in `body`
    Head head;
    bool head_delivered = false;
    bool answered = false;  // a head has come (of a redirect, too)
    bool head_begins = true;  // the next header line is the first of a head: a status line
    Clock::time_point started = Clock::now();
    Clock::time_point last_data = started;
    bool in_trailers = false;  // the final head has ended: header lines now are trailer fields
    std::string body;
    std::uint64_t received_bytes = 0;  // of the body as it came
    std::uint64_t body_bytes = 0;      // of the body as it is kept or handed on
    std::optional<std::string_view> decoded_from;  // the header whose coding is undone, if any
    std::unique_ptr<BodyDecoder> decoder;          // undoes the body's codings, if any
    std::optional<Failure> undecodable;            // why the body's codings cannot be undone
    std::optional<Redirect> redirect;  // a redirect to follow: the transfer ended with its head
    std::optional<Fault> stopped;      // set by a callback that ended the transfer
    CURL* handle = nullptr;

    long status() const {
        long code = 0;
        curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // At the end of a head: false when the head is a redirect to follow, which ends this transfer.
    bool head_ended() {
        const long code = status();
        if (code < 200) return true;  // an interim answer; the response's own head follows
        if (request.follow_redirects && is_redirect(code))
            if (auto location = header_value(head, "location")) {
                redirect = Redirect{code, std::string(*location)};
                return false;
            }
        return true;
    }

    Status deliver_head() {
        head_delivered = true;
        head.status = static_cast<std::uint16_t>(status());
        if (request.decode_content) {
            // A compressing Transfer-Encoding was applied over the Content-Encoding (libcurl undoes only
            // chunked), so it is undone first.
            auto made = BodyDecoder::for_codings(values_of(head, "content-encoding"), values_of(head, "transfer-encoding"));
            // A coding this client does not decode fails only a body that has bytes: the answer to HEAD,
            // a 204 or a 304 names the body's coding and has none.
            if (!made) undecodable = std::move(made.error());
            else decoder = std::move(made.value());
            if (decoder) decoded_from = decoder->content_coded() ? "Content-Encoding" : "Transfer-Encoding";
            if (decoder && request.body_limit)
                decoder->limit_each_stage(*request.body_limit, [this] {
                    return refuse_size(fmt::format(" once decoded from its {}", *decoded_from));
                });
        }
        if (receiver && receiver->on_head) return receiver->on_head(head);
        return std::nullopt;
    }

    Status refuse_size(std::string_view as) {
        stopped = Fault{FaultKind::too_large, fmt::format("the response body is larger than {}{}",
                                                          size_text(*request.body_limit), as)};
        return Failure{stopped->text};
    }

    // Keeps a piece of a body read into memory. The buffer grows by doubling, never past the limit, so
    // that a body at the limit holds at most the limit and one half of it while it grows.
    void keep(std::string_view piece) {
        const std::size_t needed = body.size() + piece.size();
        if (needed > body.capacity()) {
            std::size_t grown = std::max(needed, 2 * body.capacity());
            if (request.body_limit) grown = std::min<std::uint64_t>(grown, std::max<std::uint64_t>(needed, *request.body_limit));
            body.reserve(grown);
        }
        body.append(piece);
    }

    // A piece of the body as the server meant it: charged before it is kept or handed on, so that an
    // inflating body stops at the limit.
    Status take_piece(std::string_view piece) {
        if (request.body_limit && piece.size() > *request.body_limit - body_bytes)
            return refuse_size(decoded_from ? fmt::format(" once decoded from its {}", *decoded_from) : std::string());
        body_bytes += piece.size();
        if (!receiver) {
            keep(piece);
            return std::nullopt;
        }
        if (auto failure = receiver->on_piece(piece)) {
            stopped = Fault{FaultKind::receiver, failure->text};
            return failure;
        }
        return std::nullopt;
    }

    // The body's bytes as they came, through the decoder when there is one.
    Status take_received(std::string_view bytes) {
        // Bytes a decoder drops (padding after the end of its stream) are charged too.
        if (request.body_limit && bytes.size() > *request.body_limit - received_bytes) return refuse_size("");
        received_bytes += bytes.size();
        if (undecodable && !bytes.empty()) {
            stopped = Fault{FaultKind::client, undecodable->text};
            return undecodable;
        }
        if (!decoder) return take_piece(bytes);
        auto failed = decoder->feed(bytes, [this](std::string_view piece) { return take_piece(piece); });
        if (failed && !stopped) stopped = Fault{FaultKind::client, failed->text};
        return failed;
    }

    // The body has ended: a stream it is encoded in must have ended too.
    Status end_of_body() {
        if (!decoder) return std::nullopt;
        auto failed = decoder->finish([this](std::string_view piece) { return take_piece(piece); });
        if (failed && !stopped) stopped = Fault{FaultKind::client, failed->text};
        return failed;
    }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    // Trailer fields (RFC 9110 6.5.1) come after the body through the same callback: kept apart from
    // the head, which they must not change, and not answered.
    if (x.in_trailers) return size * count;
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Only the first line of a head is a status line, as libcurl reads it: a header that merely begins
    // with "HTTP/" must not clear the headers that say how libcurl decodes the body.
    if (std::exchange(x.head_begins, false) && line.starts_with("HTTP/")) {
        // A new response (after a redirect or an interim answer): its headers replace the earlier ones.
        x.head.headers.clear();
        return size * count;
    }
    if (line.empty()) {
        x.head_begins = true;
        x.answered = true;
        x.last_data = Clock::now();
        // The body of a redirect to follow is not read: the next request goes on its own connection.
        if (!x.head_ended()) return 0;
        x.in_trailers = x.status() >= 200;
        return size * count;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        // An obsolete folded continuation belongs to the header before it.
        if (!x.head.headers.empty()) x.head.headers.back().value.append(" ").append(line.substr(1));
        return size * count;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    x.head.headers.push_back({std::move(name), std::string(value)});
    return size * count;
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const size_t n = size * count;
    x.last_data = Clock::now();
    if (!x.head_delivered) {
        if (auto failure = x.deliver_head()) {
            x.stopped = Fault{FaultKind::receiver, std::move(failure->text)};
            return CURL_WRITEFUNC_ERROR;
        }
    }
    if (x.take_received(std::string_view(data, n))) return CURL_WRITEFUNC_ERROR;
    return n;
}

// Called by libcurl at least once a second while the transfer runs: enforces the head and silence limits.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& x = *static_cast<Exchange*>(user);
    const auto now = Clock::now();
    if (!x.answered && x.request.head_timeout && now - x.started >= *x.request.head_timeout) {
        x.stopped = Fault{FaultKind::head_timeout, fmt::format("the server did not answer within {} seconds",
                                                               whole_seconds(*x.request.head_timeout))};
        return 1;
    }
    if (x.answered && x.request.silence_timeout && now - x.last_data >= *x.request.silence_timeout) {
        x.stopped = Fault{FaultKind::silence, fmt::format("the transfer stopped: no data for {} seconds",
                                                          whole_seconds(*x.request.silence_timeout))};
        return 1;
    }
    return 0;
}

// The settings that hold for every request of a chain of redirects.
void set_transfer_options(CURL* h, const Request& request, Exchange& x, char* error_buffer) {
    const Curl& api = curl();
    api.easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, kAllowedSchemes);
    api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // The head of a proxy's CONNECT answer is the proxy's, not the response's.
    api.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    api.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    {
        std::lock_guard lock(trust_mutex());
        if (!trusted_ca_file().empty()) {
            api.easy_setopt(h, CURLOPT_CAINFO, trusted_ca_file().c_str());
            api.easy_setopt(h, CURLOPT_CAPATH, nullptr);
        }
    }
    api.easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
    if (request.connect_timeout) api.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(*request.connect_timeout));
    if (request.user_agent) api.easy_setopt(h, CURLOPT_USERAGENT, request.user_agent->c_str());
    // A body to decode has its codings undone here (BodyDecoder), which tells a stream cut short from a
    // whole one; libcurl would pass a cut one for whole. Turned off, libcurl undoes no compressing
    // Transfer-Encoding either, which a body kept as sent (a download) needs it to.
    if (request.decode_content) api.easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);

    api.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
    api.easy_setopt(h, CURLOPT_HEADERDATA, &x);
    api.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_piece);
    api.easy_setopt(h, CURLOPT_WRITEDATA, &x);
    if (request.head_timeout || request.silence_timeout) {
        api.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        api.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        api.easy_setopt(h, CURLOPT_XFERINFODATA, &x);
    }
}

void set_method(CURL* h, const std::string& method, const std::optional<std::string>& body) {
    const Curl& api = curl();
    // Back to a plain GET first: the hop before may have been anything.
    api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    api.easy_setopt(h, CURLOPT_NOBODY, 0L);
    api.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (method == "GET" && !body) return;
    if (method == "HEAD") {
        api.easy_setopt(h, CURLOPT_NOBODY, 1L);
        return;
    }
    if (method != "POST") api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (body || method != "DELETE") {
        const std::string& bytes = body ? *body : std::string();
        api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
        api.easy_setopt(h, CURLOPT_COPYPOSTFIELDS, bytes.c_str());
    }
}

// The header lines of a hop; none when memory ran out.
std::optional<HeaderList> header_list(const std::vector<Header>& headers) {
    const Curl& api = curl();
    HeaderList list;
    auto add = [&](const std::string& line) {
        curl_slist* next = api.slist_append(list.get(), line.c_str());
        if (next) {
            list.release();
            list.reset(next);
        }
        return next != nullptr;
    };
    auto given = [&](std::string_view name) {
        return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return same_name(h.name, name); });
    };
    for (const auto& header : headers) {
        // "Name:" would make libcurl drop the header; "Name;" sends it with an empty value.
        std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        if (!add(line)) return std::nullopt;
    }
    // libcurl adds a form Content-Type to every body and "Expect: 100-continue" to large ones; a header
    // named without a value removes such an addition.
    if (!given("Content-Type") && !add("Content-Type:")) return std::nullopt;
    if (!given("Expect") && !add("Expect:")) return std::nullopt;
    return list;
}

std::optional<Fault> run(const Request& request, Exchange& x) {
    const Curl& api = curl();
    if (!api.error.empty()) return Fault{FaultKind::client, api.error};
    for (const auto& header : request.headers)
        if (auto fault = header_fault(header.name, header.value)) return Fault{FaultKind::refused, std::move(*fault)};
    auto url = parse_url(request.url);
    if (!url) return std::move(url).error();
    const auto timed_out = [&] {
        // libcurl reads zero as "no limit"; a limit of zero has run out before anything is sent.
        return Fault{FaultKind::client, fmt::format("Operation timed out after {} milliseconds with 0 bytes received",
                                                    request.total_timeout->count())};
    };
    if (request.total_timeout && request.total_timeout->count() == 0) return timed_out();

    CurlHandle handle(api.easy_init());
    if (!handle) return Fault{FaultKind::client, "could not create an HTTP client: out of memory"};
    CURL* h = handle.get();
    x.handle = h;
    char error_buffer[CURL_ERROR_SIZE] = {};
    set_transfer_options(h, request, x, error_buffer);

    x.started = Clock::now();
    Hop hop{request.method, request.body, std::move(*url), request.headers};
    for (long redirects = 0;; ++redirects) {
        auto headers = header_list(hop.headers);
        if (!headers) return Fault{FaultKind::client, "out of memory"};
        api.easy_setopt(h, CURLOPT_HTTPHEADER, headers->get());
        api.easy_setopt(h, CURLOPT_CURLU, hop.url.get());
        set_method(h, hop.method, hop.body);
        if (request.total_timeout) {
            // One limit for the whole chain of redirects.
            const auto left = *request.total_timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           Clock::now() - x.started);
            if (left.count() <= 0) return timed_out();
            api.easy_setopt(h, CURLOPT_TIMEOUT_MS, clamp_ms(left));
        }
        x.redirect.reset();
        x.in_trailers = false;
        x.last_data = Clock::now();
        error_buffer[0] = '\0';

        CURLcode code = api.easy_perform(h);
        if (x.stopped) return std::move(x.stopped);
        if (x.redirect) {
            if (redirects == kMaxRedirects)
                return Fault{FaultKind::client, fmt::format("Maximum ({}) redirects followed", kMaxRedirects)};
            auto next = redirected(hop, *x.redirect);
            if (!next) return std::move(next).error();
            hop = std::move(*next);
            continue;
        }
        if (code != CURLE_OK) {
            std::string text = error_buffer[0] ? std::string(error_buffer) : std::string(api.easy_strerror(code));
            return Fault{FaultKind::client, std::move(text)};
        }
        break;
    }
    if (!x.head_delivered) {
        if (auto failure = x.deliver_head()) return Fault{FaultKind::receiver, std::move(failure->text)};
    }
    if (x.end_of_body()) return std::move(x.stopped);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> header_fault(std::string_view name, std::string_view value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
        std::string shown;
        json::write_string_to(shown, name);
        return fmt::format("invalid HTTP header name {}: a name holds only letters, digits and !#$%&'*+-.^_`|~", shown);
    }
    if (!std::all_of(value.begin(), value.end(), [](char c) { return is_value_byte(static_cast<unsigned char>(c)); }))
        return fmt::format(
            "invalid value for HTTP header \"{}\": it holds a line break or another control character; a header "
            "value is one line of text",
            name);
    return std::nullopt;
}

std::optional<std::string_view> header_value(const Head& head, std::string_view name) {
    std::optional<std::string_view> found;
    for (const auto& header : head.headers)
        if (header.name == name) found = header.value;
    return found;
}

text_encoding::Encoding body_encoding(const Head& head) {
    auto type = header_value(head, "content-type");
    if (!type) return text_encoding::Encoding::Utf8;
    // The charset parameter: ...; charset=NAME (optionally quoted).
    std::string lowered = unicode_case::to_lower(*type);
    std::string_view rest(lowered);
    for (auto at = rest.find(';'); at != std::string_view::npos; at = rest.find(';')) {
        rest.remove_prefix(at + 1);
        std::string_view parameter = white_space::trim(rest.substr(0, rest.find(';')));
        if (!parameter.starts_with("charset=")) continue;
        std::string_view label = parameter.substr(8);
        if (label.size() >= 2 && label.front() == '"' && label.back() == '"') label = label.substr(1, label.size() - 2);
        return text_encoding::find_encoding(label).value_or(text_encoding::Encoding::Utf8);
    }
    return text_encoding::Encoding::Utf8;
}

std::string body_text(const Response& response) {
    return text_encoding::decode(body_encoding(response.head), response.body);
}

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = 1 << 20;
    if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
    return fmt::format("{} bytes", bytes);
}

Expected<Response, Fault> fetch(const Request& request) {
    Exchange x{request};
    if (auto fault = run(request, x)) return std::move(*fault);
    return Response{std::move(x.head), std::move(x.body)};
}

std::optional<Fault> stream(const Request& request, const Receiver& receiver) {
    Exchange x{request};
    x.receiver = &receiver;
    return run(request, x);
}

namespace testing {
void trust_only(std::string ca_file) {
    std::lock_guard lock(trust_mutex());
    trusted_ca_file() = std::move(ca_file);
}
}  // namespace testing

}  // namespace tamrik::transfer
