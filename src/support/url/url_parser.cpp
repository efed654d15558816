/*
 * Turns text into a Url by running a state machine over its bytes, and writes a Url back out as
 * text. parse strips the input and hands it to a Parser, whose run calls step once per position
 * and once more at the end, so that the current state can finish what it has gathered. A state
 * that moves p_ back hands the same byte to the next state. buffer_ holds the piece being read,
 * raw or encoded as the state needs, and url_ fills up in order, scheme first, because special()
 * and the slash rules depend on it.
 */
#include "support/url/url_parser.hpp"

#include <array>
#include <cstdint>
#include <limits>

#include "support/url/url_encoding.hpp"
#include "support/url/url_host.hpp"

namespace tamrik::url {
namespace {

// Lies outside 0 to 255, so no input byte, not even NUL or 0xFF, can be taken for the end.
constexpr int kEnd = -1;

struct SpecialScheme {
    std::string_view name;
    // No value for "file", which then never equals a parsed port.
    std::optional<std::uint16_t> default_port;
};
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
}};

// The match is exact, so scheme must already be lower case. The result points into the static
// table and is null for a non-special scheme.
const SpecialScheme* special_scheme(std::string_view scheme) {
    for (const auto& special : kSpecialSchemes)
        if (special.name == scheme) return &special;
    return nullptr;
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
// Folds ASCII letters only; other bytes pass through unchanged.
char lower(int c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c); }

// Only text is folded; lower_text must be given in lower case or nothing with a capital would
// match.
bool equals_ignoring_case(std::string_view text, std::string_view lower_text) {
    if (text.size() != lower_text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (lower(static_cast<unsigned char>(text[i])) != lower_text[i]) return false;
    return true;
}

bool is_single_dot(std::string_view segment) { return segment == "." || equals_ignoring_case(segment, "%2e"); }

// Percent-encoded dots count as dots, so "/a/%2E%2e" climbs just as "/a/.." does.
bool is_double_dot(std::string_view segment) {
    return segment == ".." || equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.") ||
           equals_ignoring_case(segment, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_alpha(static_cast<unsigned char>(text[0])) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
    return is_windows_drive_letter(text) && text[1] == ':';
}

// The letter must be a whole segment: "C:/x" and "C|" qualify, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view text) {
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
    if (text.size() == 2) return true;
    const char third = text[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Drops the last segment, but never the drive of a file URL: with path ["C:"] a ".." changes
// nothing, while ["C:", "a"] becomes ["C:"]. An empty path stays empty.
void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
    if (!url.path.empty()) url.path.pop_back();
}

// Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
std::string preprocess(std::string_view input) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string out;
    out.reserve(input.size());
    for (const char c : input)
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    return out;
}

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Good for one run, which moves url_ out. It owns the input but only points at base, which must
// live until run returns.
class Parser {
public:
    Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

    Expected<Url, ParseError> run() {
        // The increment follows every step, so a state that does --p_ has the same byte read
        // again, and one that does ++p_ skips a byte.
        for (;; ++p_) {
            if (auto error = step()) return *error;
            // The size is cast to a signed type because p_ may be -1 here; compared as unsigned,
            // that would look huge and end the loop early.
            if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
        }
        return std::move(url_);
    }

private:
    // Any index is allowed, so states may look ahead past the end. The cast to unsigned char keeps
    // bytes from 0x80 up from turning negative and clashing with kEnd.
    int at(std::ptrdiff_t i) const {
        return i >= 0 && i < static_cast<std::ptrdiff_t>(in_.size()) ? static_cast<unsigned char>(in_[i]) : kEnd;
    }
    int c() const { return at(p_); }
    std::string_view remaining() const {
        const auto from = static_cast<std::size_t>(p_ + 1);
        return from <= in_.size() ? std::string_view(in_).substr(from) : std::string_view();
    }
    std::string_view rest_from_here() const {
        const auto from = static_cast<std::size_t>(p_);
        return from <= in_.size() ? std::string_view(in_).substr(from) : std::string_view();
    }
    // Reads url_.scheme, so the answer is only meaningful once a state has set it.
    bool special() const { return special_scheme(url_.scheme) != nullptr; }
    bool ends_authority(int ch) const {
        return ch == kEnd || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\');
    }
    bool is_slash(int ch) const { return ch == '/' || (special() && ch == '\\'); }

    void copy_base_authority() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
    }

    // '?' starts the query and '#' the fragment; true when ch was one of them.
    bool start_query_or_fragment(int ch) {
        // The optional is set to "" here, not left empty, because the Query and Fragment states
        // dereference it, and because href tells "x?" from "x" by it.
        if (ch == '?') {
            url_.query = "";
            state_ = State::Query;
        } else if (ch == '#') {
            url_.fragment = "";
            state_ = State::Fragment;
        } else {
            return false;
        }
        return true;
    }

    std::optional<ParseError> step();

    const std::string in_;
    const Url* const base_;
    Url url_;
    State state_ = State::SchemeStart;
    // Signed, since starting over sets it to -1 for the loop to bring to 0.
    std::ptrdiff_t p_ = 0;
    // Shared by the states in turn: scheme, authority, host, port, path segment, query. Each
    // clears it before moving on, except where FileHost passes a drive letter to Path.
    std::string buffer_;
    // Outlives a single '@', so that a later one shows the earlier was part of the credentials.
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    // Set by the first ':' of the credentials; later colons belong to the password.
    bool password_token_seen_ = false;
};

std::optional<ParseError> Parser::step() {
    const int ch = c();
    switch (state_) {
        case State::SchemeStart:
            if (is_alpha(ch)) {
                buffer_.push_back(lower(ch));
                state_ = State::Scheme;
            } else {
                // Empty input comes this way too, and NoScheme then sees kEnd.
                state_ = State::NoScheme;
                --p_;
            }
            return std::nullopt;

        case State::Scheme:
            if (is_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
                buffer_.push_back(lower(ch));
            } else if (ch == ':') {
                url_.scheme = std::move(buffer_);
                // A moved-from string has no specified content, so it is cleared before the next
                // state appends to it.
                buffer_.clear();
                if (url_.scheme == "file") {
                    state_ = State::File;
                } else if (special() && base_ && base_->scheme == url_.scheme) {
                    state_ = State::SpecialRelativeOrAuthority;
                } else if (special()) {
                    state_ = State::SpecialAuthoritySlashes;
                } else if (at(p_ + 1) == '/') {
                    state_ = State::PathOrAuthority;
                    // Skips the '/' already seen, so PathOrAuthority looks at the byte after it.
                    ++p_;
                } else {
                    url_.opaque_path = true;
                    // The one element must exist before OpaquePath appends to path[0].
                    url_.path.assign(1, std::string());
                    state_ = State::OpaquePath;
                }
            } else {
                // Not a scheme after all: start over without one.
                buffer_.clear();
                state_ = State::NoScheme;
                // The loop raises this to 0, so the whole text is read again: "foo/bar" fails as a
                // scheme at '/' and restarts at 'f'.
                p_ = -1;
            }
            return std::nullopt;

        case State::NoScheme:
            if (!base_) return ParseError::RelativeUrlWithoutBase;
            // An opaque path has no segments to resolve against, so only a fragment may be added;
            // even an empty reference is refused.
            if (base_->opaque_path && ch != '#') return ParseError::RelativeUrlWithCannotBeABaseBase;
            if (base_->opaque_path) {
                url_.scheme = base_->scheme;
                url_.opaque_path = true;
                url_.path = base_->path;
                url_.query = base_->query;
                url_.fragment = "";
                state_ = State::Fragment;
            } else {
                // A file base needs File's drive letter rules, which Relative does not have.
                state_ = base_->scheme != "file" ? State::Relative : State::File;
                --p_;
            }
            return std::nullopt;

        case State::SpecialRelativeOrAuthority:
            if (ch == '/' && at(p_ + 1) == '/') {
                state_ = State::SpecialAuthorityIgnoreSlashes;
                ++p_;
            } else {
                state_ = State::Relative;
                --p_;
            }
            return std::nullopt;

        case State::PathOrAuthority:
            if (ch == '/') {
                state_ = State::Authority;
            } else {
                state_ = State::Path;
                --p_;
            }
            return std::nullopt;

        case State::Relative:
            // Must come before is_slash, which asks special() about this scheme.
            url_.scheme = base_->scheme;
            if (is_slash(ch)) {
                state_ = State::RelativeSlash;
            } else {
                copy_base_authority();
                url_.path = base_->path;
                url_.query = base_->query;
                // An empty reference keeps the base's path and query, "?q" replaces the query, and
                // "#f" keeps both. Anything else drops the query and the last segment: "c" against
                // /a/b gives /a/c.
                if (!start_query_or_fragment(ch) && ch != kEnd) {
                    url_.query.reset();
                    shorten_path(url_);
                    state_ = State::Path;
                    --p_;
                }
            }
            return std::nullopt;

        case State::RelativeSlash:
            if (special() && (ch == '/' || ch == '\\')) {
                state_ = State::SpecialAuthorityIgnoreSlashes;
            } else if (ch == '/') {
                state_ = State::Authority;
            } else {
                // A single slash keeps the base's host but not its path: url_.path is still empty,
                // so the new path starts at the root.
                copy_base_authority();
                state_ = State::Path;
                --p_;
            }
            return std::nullopt;

        case State::SpecialAuthoritySlashes:
            state_ = State::SpecialAuthorityIgnoreSlashes;
            if (ch == '/' && at(p_ + 1) == '/') ++p_;
            else --p_;
            return std::nullopt;

        case State::SpecialAuthorityIgnoreSlashes:
            if (ch != '/' && ch != '\\') {
                state_ = State::Authority;
                --p_;
            }
            return std::nullopt;

        case State::Authority:
            if (ch == '@') {
                // The previous '@' turned out to be text, so it is put back in encoded form: in
                // "a@b@h" the username receives "a", then "%40b".
                if (at_sign_seen_) buffer_.insert(0, "%40");
                at_sign_seen_ = true;
                for (const char b : buffer_) {
                    if (b == ':' && !password_token_seen_) {
                        password_token_seen_ = true;
                        continue;
                    }
                    append_encoded(password_token_seen_ ? url_.password : url_.username, static_cast<unsigned char>(b),
                                   EncodeSet::Userinfo);
                }
                buffer_.clear();
            } else if (ends_authority(ch)) {
                // Credentials with nothing after the '@' are refused for any scheme.
                if (at_sign_seen_ && buffer_.empty()) return ParseError::EmptyHost;
                p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                buffer_.clear();
                state_ = State::Host;
            } else {
                buffer_.push_back(static_cast<char>(ch));
            }
            return std::nullopt;

        case State::Host:
            // Colons within brackets belong to an IPv6 address, as in "[::1]:80", where only the
            // last one starts the port.
            if (ch == ':' && !inside_brackets_) {
                // A port without a host is an error for every scheme, unlike the empty host below,
                // which only special schemes refuse.
                if (buffer_.empty()) return ParseError::EmptyHost;
                auto host = parse_host(buffer_, !special());
                if (!host) return host.error();
                url_.host = std::move(*host);
                buffer_.clear();
                state_ = State::Port;
            } else if (ends_authority(ch)) {
                // PathStart needs to see the delimiter itself.
                --p_;
                if (special() && buffer_.empty()) return ParseError::EmptyHost;
                auto host = parse_host(buffer_, !special());
                if (!host) return host.error();
                url_.host = std::move(*host);
                buffer_.clear();
                state_ = State::PathStart;
            } else {
                if (ch == '[') inside_brackets_ = true;
                if (ch == ']') inside_brackets_ = false;
                buffer_.push_back(static_cast<char>(ch));
            }
            return std::nullopt;

        case State::Port:
            if (is_digit(ch)) {
                buffer_.push_back(static_cast<char>(ch));
            } else if (ends_authority(ch)) {
                if (!buffer_.empty()) {
                    std::uint32_t port = 0;
                    for (const char d : buffer_) {
                        port = port * 10 + static_cast<std::uint32_t>(d - '0');
                        // Tested after each digit, so port never exceeds 655359 and cannot
                        // overflow however many digits follow; leading zeros do no harm.
                        if (port > std::numeric_limits<std::uint16_t>::max()) return ParseError::InvalidPort;
                    }
                    const auto* scheme = special_scheme(url_.scheme);
                    // https with 443 stores no port, so both spellings give the same href.
                    if (scheme && scheme->default_port == port) url_.port.reset();
                    else url_.port = static_cast<std::uint16_t>(port);
                    buffer_.clear();
                }
                state_ = State::PathStart;
                --p_;
            } else {
                return ParseError::InvalidPort;
            }
            return std::nullopt;

        case State::File:
            url_.scheme = "file";
            url_.host = "";
            if (ch == '/' || ch == '\\') {
                state_ = State::FileSlash;
            } else if (base_ && base_->scheme == "file") {
                url_.host = base_->host;
                url_.path = base_->path;
                url_.query = base_->query;
                if (!start_query_or_fragment(ch) && ch != kEnd) {
                    url_.query.reset();
                    // "C:/x" brings its own drive, so nothing of the base's path is kept; "x"
                    // replaces the last segment only.
                    if (!starts_with_windows_drive_letter(rest_from_here())) shorten_path(url_);
                    else url_.path.clear();
                    state_ = State::Path;
                    --p_;
                }
            } else {
                state_ = State::Path;
                --p_;
            }
            return std::nullopt;

        case State::FileSlash:
            if (ch == '/' || ch == '\\') {
                state_ = State::FileHost;
            } else {
                if (base_ && base_->scheme == "file") {
                    url_.host = base_->host;
                    if (!starts_with_windows_drive_letter(rest_from_here()) && !base_->path.empty() &&
                        is_normalized_windows_drive_letter(base_->path[0]))
                        url_.path.push_back(base_->path[0]);
                }
                state_ = State::Path;
                --p_;
            }
            return std::nullopt;

        case State::FileHost:
            if (ch == kEnd || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
                --p_;
                if (is_windows_drive_letter(buffer_)) {
                    // "file://C:/x": the letter is the path's first segment, not a host; buffer goes on.
                    state_ = State::Path;
                } else if (buffer_.empty()) {
                    url_.host = "";
                    state_ = State::PathStart;
                } else {
                    auto host = parse_host(buffer_, false);
                    if (!host) return host.error();
                    url_.host = *host == "localhost" ? std::string() : std::move(*host);
                    buffer_.clear();
                    state_ = State::PathStart;
                }
            } else {
                // A ':' is gathered like any other byte, since a file URL has no port state.
                buffer_.push_back(static_cast<char>(ch));
            }
            return std::nullopt;

        case State::PathStart:
            if (special()) {
                state_ = State::Path;
                if (ch != '/' && ch != '\\') --p_;
            } else if (!start_query_or_fragment(ch) && ch != kEnd) {
                state_ = State::Path;
                if (ch != '/') --p_;
            }
            return std::nullopt;

        case State::Path:
            if (ch == kEnd || is_slash(ch) || ch == '?' || ch == '#') {
                // A dot segment that ends the path leaves an empty segment for the trailing slash:
                // "/a/b/.." gives "/a/", while "/a/b/../c" gives "/a/c". A single dot before a
                // slash adds nothing.
                if (is_double_dot(buffer_)) {
                    shorten_path(url_);
                    if (!is_slash(ch)) url_.path.emplace_back();
                } else if (is_single_dot(buffer_) && !is_slash(ch)) {
                    url_.path.emplace_back();
                } else if (!is_single_dot(buffer_)) {
                    // Only the first segment can be a drive, and '|' becomes ':' so that
                    // shorten_path will recognise it.
                    if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
                    url_.path.push_back(std::move(buffer_));
                }
                // Must be empty before the next segment or the query, which gathers in the same
                // buffer.
                buffer_.clear();
                start_query_or_fragment(ch);
            } else {
                append_encoded(buffer_, static_cast<unsigned char>(ch), EncodeSet::Path);
            }
            return std::nullopt;

        case State::OpaquePath:
            if (start_query_or_fragment(ch)) return std::nullopt;
            if (ch == ' ') {
                // A space just before the query or fragment is kept visible, so it cannot be lost later.
                const int next = at(p_ + 1);
                url_.path[0] += (next == '?' || next == '#') ? "%20" : " ";
            } else if (ch != kEnd) {
                append_encoded(url_.path[0], static_cast<unsigned char>(ch), EncodeSet::C0Control);
            }
            return std::nullopt;

        case State::Query:
            if (ch == '#' || ch == kEnd) {
                // The query is kept raw until its end and encoded in one go, with a set that
                // depends on the scheme.
                append_encoded(*url_.query, buffer_, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
                buffer_.clear();
                if (ch == '#') {
                    url_.fragment = "";
                    state_ = State::Fragment;
                }
            } else {
                buffer_.push_back(static_cast<char>(ch));
            }
            return std::nullopt;

        case State::Fragment:
            // A further '#' is plain text here, as nothing but the end of input closes a fragment.
            if (ch != kEnd) append_encoded(*url_.fragment, static_cast<unsigned char>(ch), EncodeSet::Fragment);
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// The views refer to string literals, so they stay valid for the whole program.
std::string_view describe(ParseError error) {
    switch (error) {
        case ParseError::EmptyHost: return "empty host";
        case ParseError::IdnaError: return "invalid international domain name";
        case ParseError::InvalidPort: return "invalid port number";
        case ParseError::InvalidIpv4Address: return "invalid IPv4 address";
        case ParseError::InvalidIpv6Address: return "invalid IPv6 address";
        case ParseError::InvalidDomainCharacter: return "invalid domain character";
        case ParseError::RelativeUrlWithoutBase: return "relative URL without a base";
        case ParseError::RelativeUrlWithCannotBeABaseBase: return "relative URL with a cannot-be-a-base base";
        case ParseError::SetHostOnCannotBeABaseUrl: return "a cannot-be-a-base URL doesn\u2019t have a host to set";
        case ParseError::Overflow: return "URLs more than 4 GB are not supported";
    }
    return "invalid URL";
}

bool Url::is_special() const { return special_scheme(scheme) != nullptr; }

std::string Url::host_and_port() const {
    std::string out = hostname();
    if (port) out += ':' + std::to_string(*port);
    return out;
}

// Each segment brings its own leading slash: ["a", ""] gives "/a/", and no segments give "".
std::string Url::pathname() const {
    if (opaque_path) return path.empty() ? std::string() : path[0];
    std::string out;
    for (const auto& segment : path) {
        out += '/';
        out += segment;
    }
    return out;
}

// A query that is present but empty gives "", whereas href still writes its '?'.
std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

std::string Url::href() const {
    std::string out = scheme + ':';
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ':' + password;
            out += '@';
        }
        out += host_and_port();
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        // "web+demo:/.//not-a-host/": without the "/." the path would read as an authority.
        out += "/.";
    }
    out += pathname();
    if (query) out += '?' + *query;
    if (fragment) out += '#' + *fragment;
    return out;
}

Expected<Url, ParseError> parse(std::string_view input, const Url* base) {
    // Checked before preprocess copies the text.
    if (input.size() > std::numeric_limits<std::uint32_t>::max()) return ParseError::Overflow;
    return Parser(preprocess(input), base).run();
}

}  // namespace tamrik::url
