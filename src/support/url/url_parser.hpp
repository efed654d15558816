// A URL parser and serialiser after the WHATWG URL Standard: special and non-special schemes, relative
// references against a base, hosts as domains (IDNA), IPv4, IPv6 or opaque hosts, and the standard's
// percent-encode sets. The input is UTF-8 and the only query encoding is UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.hpp"

namespace tamrik::url {

// Why a text is no URL, named after what failed.
enum class ParseError {
    EmptyHost,
    IdnaError,
    InvalidPort,
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    RelativeUrlWithoutBase,
    RelativeUrlWithCannotBeABaseBase,
    SetHostOnCannotBeABaseUrl,
    Overflow,
};

// The error's description: "empty host", "invalid port number", ...
std::string_view describe(ParseError error);

struct Url {
    std::string scheme;  // lower case, without ':'
    std::string username;
    std::string password;
    std::optional<std::string> host;  // serialised: a domain, "[v6]", dotted IPv4, an opaque host or ""
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
    bool opaque_path = false;          // "mailto:x", "data:...": the path is one text, not segments
    std::vector<std::string> path;     // segments; one element holding the text when opaque_path
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    std::string href() const;
    std::string hostname() const { return host.value_or(""); }
    std::string host_and_port() const;  // hostname, and ":port" when there is one
    std::string pathname() const;
    std::string search() const;  // "" or "?" and the query
    std::string hash() const;    // "" or "#" and the fragment
};

// Parses input, resolved against base when it is relative.
Expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

}  // namespace tamrik::url
