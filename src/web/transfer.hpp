// The shell's one HTTP client, on libcurl: every web command sends through it. Safe by construction:
// only http and https URLs (redirects included), header names and values checked before anything is
// sent, certificate and host-name checks always on, and none of libcurl's own additions that a caller did
// not ask for (no form Content-Type, no "Expect: 100-continue", no User-Agent, no Accept-Encoding).
//
// Redirects are followed here rather than by libcurl, as browsers follow them: 301 and 302 turn a POST
// into a GET, 303 turns every method but HEAD into a GET, both without the body; every other redirect
// sends the same method with the same body again. A hop to another origin drops the credentials
// (Authorization, Proxy-Authorization, Cookie) and the Host the caller gave for the first.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.hpp"
#include "support/text/text_encoding.hpp"

namespace tamrik::transfer {

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};

// The most bytes of a body read into memory, as they come and once decoded (a decoded body may grow a
// thousandfold with gzip, far more with br or zstd): past this the body is refused.
inline constexpr std::uint64_t kBodyLimit = std::uint64_t{256} << 20;

struct Request {
    std::string method = "GET";  // GET, POST, PUT, DELETE, PATCH or HEAD
    std::string url;
    std::vector<Header> headers;  // sent in this order
    std::optional<std::string> body;
    // The whole exchange, from connecting until the body has been read. Zero has run out at once.
    std::optional<std::chrono::milliseconds> total_timeout;
    std::optional<std::chrono::milliseconds> connect_timeout;
    // From the start of the send until the server's first answer.
    std::optional<std::chrono::milliseconds> head_timeout;
    // Once the server has answered: the longest wait for the next piece of the body.
    std::optional<std::chrono::milliseconds> silence_timeout;
    std::optional<std::string> user_agent;
    // Off for a request that carries a secret in a header of its own (only the credential headers above
    // stay behind on another origin): a redirect then comes back as the answer.
    bool follow_redirects = true;
    // Decode a body sent with a Content-Encoding or a compressing Transfer-Encoding (gzip, deflate, br and
    // zstd, stacked or not), whether or not the request asked for one; a stream cut short fails.
    bool decode_content = false;
    // The body is charged to this limit as it arrives, coded or not: its bytes as received, and the
    // bytes they decode to. None only for a body that goes to disk piece by piece (a download).
    std::optional<std::uint64_t> body_limit = kBodyLimit;
};

// The head of the final response (after redirects): its status and its header lines in order of
// arrival, names in lower case, values as the bytes that came. Trailer fields sent after the body are not
// part of it: they never change what the head said.
struct Head {
    std::uint16_t status = 0;
    std::vector<Header> headers;
};

struct Response {
    Head head;
    std::string body;
};

// Why a transfer failed.
enum class FaultKind {
    refused,       // the request was not sent: a bad URL, method or header
    client,        // connection, TLS, redirect, protocol or total time-out: libcurl's text
    too_large,     // the body, as received or as decoded, went past body_limit
    head_timeout,  // no answer within head_timeout: "the server did not answer within N seconds"
    silence,       // the body stopped for silence_timeout: "the transfer stopped: no data for N seconds"
    receiver,      // the receiver of the body stopped the transfer with its own text
};
struct Fault {
    FaultKind kind;
    std::string text;
};

// Receives a streamed response: the head once, before the first piece of the body (also when the body
// is empty), then each piece as it arrives. A failure text stops the transfer with it.
struct Receiver {
    std::function<Status(const Head&)> on_head;
    std::function<Status(std::string_view)> on_piece;
};

// The first fault of a header that may not be sent, as a sentence; none when it may. The value is never
// quoted in the text, since it may be a secret.
std::optional<std::string> header_fault(std::string_view name, std::string_view value);

// The value of the last header of that name (lower case) in the head, or none.
std::optional<std::string_view> header_value(const Head& head, std::string_view name);
// The encoding of a body read as text: the charset of its Content-Type, UTF-8 when none is named or the
// name is unknown.
text_encoding::Encoding body_encoding(const Head& head);
// A limit as the refusals name it: "256 MiB", or "1000 bytes" where it is no whole number of MiB.
std::string size_text(std::uint64_t bytes);
// The body read as text: decoded from its body_encoding; undecodable bytes become U+FFFD.
std::string body_text(const Response& response);

// Sends the request and reads the whole body into memory.
Expected<Response, Fault> fetch(const Request& request);
// Sends the request and hands the body to the receiver piece by piece; memory stays at about one piece.
std::optional<Fault> stream(const Request& request, const Receiver& receiver);

// For tests that serve TLS from a certificate authority of their own: from now on the process trusts
// that authority's certificate file only. The shipped shell never calls it, so it always checks servers
// against the system's store.
namespace testing {
void trust_only(std::string ca_file);
}

}  // namespace tamrik::transfer
