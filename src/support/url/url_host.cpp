/*
 * Turns the host part of a URL into its normal text form, or an error. parse_host picks one of
 * three paths: brackets mean IPv6, an opaque host is only checked and escaped, and anything else
 * is percent-decoded, mapped to ASCII and checked for forbidden characters. If the last label of
 * that result looks like a number, the whole must parse as IPv4 and is not kept as a name. Both
 * address forms are parsed to numbers and written out again, so different spellings of one address
 * give the same text. Only the ICU handle is kept between calls.
 */
#include "support/url/url_host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/text/hex_digit.hpp"
#include "support/url/ip_address.hpp"
#include "support/url/url_encoding.hpp"

namespace tamrik::url {
namespace {

constexpr int kEnd = -1;

bool is_forbidden_host_char(unsigned char c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<': case '>':
        case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_char(unsigned char c) {
    return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the end so that the last part is pushed too: "a." gives "a" and "". Empty
    // text gives one empty part, so callers may use back() without a check.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// One part of an IPv4 address: decimal, octal with a leading 0, or hex after "0x". Values beyond 32 bits
// saturate; the caller only asks whether they fit.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    // A bare "0x" has no digits left and counts as 0, while "08" fails because 8 is not below the
    // radix.
    std::uint64_t value = 0;
    for (const char c : part) {
        const int digit = hex_digit_value(static_cast<unsigned char>(c));
        if (digit < 0 || digit >= radix) return std::nullopt;
        value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
        // Clamping at each step keeps the multiplication within 64 bits however long the part is,
        // and 2^40 is still above the largest limit in parse_ipv4, 2^32.
        if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
    }
    return value;
}

bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    // One trailing dot is ignored, so "1.2.3.4." still ends in a number.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    bool digits = !last.empty();
    for (const char c : last) digits = digits && is_digit(static_cast<unsigned char>(c));
    // An all-digit label counts even when it is no valid number: "08" is sent to parse_ipv4 and
    // refused there rather than kept as a name.
    return digits || ipv4_number(last).has_value();
}

Expected<std::string, ParseError> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return ParseError::InvalidIpv4Address;
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto number = ipv4_number(part);
        if (!number) return ParseError::InvalidIpv4Address;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return ParseError::InvalidIpv4Address;
    // The last number fills all the bytes the earlier ones leave: with two numbers its limit is
    // 2^24, with four it is 2^8.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return ParseError::InvalidIpv4Address;
    std::uint64_t address = numbers.back();
    // "1.2.3" gives (1 << 24) + (2 << 16) + 3, which is written as 1.2.0.3.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
           std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

Expected<std::array<std::uint16_t, 8>, ParseError> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    // The index of the group after "::", or -1 until one is seen; a second "::" is refused by that
    // test.
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < input.size() ? static_cast<unsigned char>(input[i]) : kEnd; };
    const auto fail = ParseError::InvalidIpv6Address;

    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail;
        p += 2;
        // "::" takes up one group of its own, which stays zero, so at most seven others fit beside
        // it.
        compress = ++piece;
    }
    while (at(p) != kEnd) {
        if (piece == 8) return fail;
        if (at(p) == ':') {
            if (compress != -1) return fail;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && hex_digit_value(at(p)) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_digit_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An IPv4 address in the last 32 bits.
            if (length == 0) return fail;
            // Steps back over the digits just read as hex, since they must now be read as decimal.
            // The address needs two free groups, so piece may be at most 6.
            p -= length;
            if (piece > 6) return fail;
            int numbers_seen = 0;
            while (at(p) != kEnd) {
                int v4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return fail;
                }
                if (!is_digit(at(p))) return fail;
                while (is_digit(at(p))) {
                    const int number = at(p) - '0';
                    // -1 means no digit yet, which tells a single zero from a leading one: "0"
                    // passes and "01" fails.
                    if (v4_piece == -1) v4_piece = number;
                    else if (v4_piece == 0) return fail;
                    else v4_piece = v4_piece * 10 + number;
                    if (v4_piece > 255) return fail;
                    ++p;
                }
                // Two numbers share a group: 1 and then 2 give 0x0102, and piece moves on after
                // the second and fourth.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return fail;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon at the end fails, but "1::" gets through because its second colon is
            // still unread here.
            if (at(p) == kEnd) return fail;
        } else if (at(p) != kEnd) {
            return fail;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        // Moves the groups after "::" to the right end, last one first. "1::2" leaves 2 at index 2
        // with compress 2 and piece 3, so one swap puts it at index 7 and a zero in its place.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // Appended: for "[" + text, an insert at the front, g++ 12 at -O3 warns of an overlapping copy that is none.
    std::string out = "[";
    out += ip_address::v6_groups_text(address);
    out += ']';
    return out;
}

const UIDNA* uts46() {
    // Opened on first use and kept for the life of the process. The initialisation runs once even
    // when several threads arrive together, and a failure is kept as null, so later calls do not
    // try again.
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                                UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                            &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    return idna;
}

// What UTS #46 reports that the URL Standard does not check: DNS lengths, empty labels and hyphens.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// An ASCII name is only lowered: its "xn--" labels are taken as they are, as browsers do, rather than
// decoded and checked.
bool plain_ascii_name(std::string_view domain) {
    for (const char c : domain)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

Expected<std::string, ParseError> domain_to_ascii(std::string_view domain) {
    std::string ascii;
    if (plain_ascii_name(domain)) {
        ascii.reserve(domain.size());
        for (const char c : domain) ascii.push_back(ascii_lower(c));
    } else {
        const UIDNA* idna = uts46();
        if (!idna) return ParseError::IdnaError;
        std::string out(domain.size() * 4 + 64, '\0');
        for (int attempt = 0; attempt < 2; ++attempt) {
            UErrorCode status = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                          out.data(), static_cast<int32_t>(out.size()), &info, &status);
            // On overflow ICU returns the length it needs, so the second attempt has room; the
            // buffer is only a first guess at the size.
            if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
                out.assign(static_cast<std::size_t>(length) + 1, '\0');
                continue;
            }
            // ICU reports faults in the name itself through info.errors while status still shows
            // success, so both are tested.
            if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return ParseError::IdnaError;
            out.resize(static_cast<std::size_t>(length));
            break;
        }
        ascii = std::move(out);
    }
    // Catches empty input as well as names whose characters all map to nothing.
    if (ascii.empty()) return ParseError::IdnaError;
    return ascii;
}

Expected<std::string, ParseError> parse_host(std::string_view input, bool opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return ParseError::InvalidIpv6Address;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return address.error();
        return serialize_ipv6(*address);
    }
    if (opaque) {
        // '%' is not forbidden here, and an opaque host is not decoded, so its escapes stay as
        // written.
        for (const char c : input)
            if (is_forbidden_host_char(static_cast<unsigned char>(c))) return ParseError::InvalidDomainCharacter;
        std::string out;
        append_encoded(out, input, EncodeSet::C0Control);
        return out;
    }
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return ascii;
    // Tested after decoding and mapping, so that an escape cannot bring in a delimiter: "a%2Fb"
    // has become "a/b" and fails.
    for (const char c : *ascii)
        if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return ParseError::InvalidDomainCharacter;
    // Also after mapping, so full-width digits, which have become ASCII ones by now, are
    // recognised as an IPv4 address.
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

}  // namespace tamrik::url
