// The URL Standard's host parser: IPv6 in brackets, opaque hosts of non-special schemes, and domains,
// which go through IDNA (UTS #46 as browsers configure it) and may turn out to be IPv4 addresses.
#pragma once

#include <string>
#include <string_view>

#include "support/expected.hpp"
#include "support/url/url_parser.hpp"

namespace tamrik::url {

// The host's serialisation ("example.com", "[::1]", "10.0.0.1", an opaque host) or why it is none.
Expected<std::string, ParseError> parse_host(std::string_view input, bool opaque);

// UTS #46 ToASCII with the URL Standard's settings (no hyphen, STD3 or DNS length checks; bidi and
// joiner checks on; non-transitional). Also the fast path for plain ASCII names.
Expected<std::string, ParseError> domain_to_ascii(std::string_view domain);

}  // namespace tamrik::url
