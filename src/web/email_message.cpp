/*
 * Turns address texts into checked mailboxes, and a filled-in message into an SMTP envelope and
 * the MIME text that goes with it. parse_mailbox() does the checking of addresses; build_message()
 * relies on it and writes addresses into headers without looking at them again. The text grows by
 * plain concatenation, which works because the helpers that make headers and content end what they
 * write with CRLF. Without attachments the body's own headers close the message header; with them
 * the body becomes the first part of a multipart. Failures travel back as values holding the
 * reason.
 */
#include "web/email_message.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <vector>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "support/io/file_system.hpp"
#include "support/memory/shared_library.hpp"
#include "support/text/base64.hpp"
#include "support/text/unicode_case.hpp"
#include "support/text/utf8.hpp"
#include "support/text/white_space.hpp"
#include "support/url/url_host.hpp"
#include "web/email_header.hpp"

namespace tamrik::email_message {
namespace {

constexpr std::string_view kCrlf = "\r\n";
// Longest line of a 7bit part (RFC 5322 allows 998 characters without the line end).
constexpr std::size_t kMaxLine = 998;
// The longest address an SMTP path can carry (RFC 5321: 256 octets with the angle brackets). It also
// keeps every header line that holds one within kMaxLine.
constexpr std::size_t kMaxAddress = 254;
// Random bytes of a Message-ID and of a boundary: enough that no two messages ever share one.
constexpr std::size_t kUniqueBytes = 16;

// OpenSSL's random generator, opened on first use as the TLS library is (web/smtp_client.cpp).
#define TAMRIK_RANDOM_FUNCTIONS(X) X(RAND_bytes)
TAMRIK_LIBRARY_TABLE(Random, random, "libcrypto.so.3", "cryptography", TAMRIK_RANDOM_FUNCTIONS)

Result<std::string> random_hex(std::size_t bytes) {
    // The table's error has to be looked at before RAND_bytes is called through it: a text here
    // means the library cannot be used, and it becomes the caller's reason.
    if (!random().error.empty()) return Failure{random().error};
    std::vector<unsigned char> drawn(bytes);
    // RAND_bytes answers 1 on success; 0 and -1 both mean that the buffer must not be used.
    if (random().RAND_bytes(drawn.data(), static_cast<int>(drawn.size())) != 1)
        return Failure{"the random generator gave no bytes"};
    std::string out;
    // Two digits for every byte, zero included (0x0a gives "0a"), so 16 bytes make 32 characters
    // whatever was drawn.
    for (unsigned char c : drawn) out += fmt::format("{:02x}", c);
    return out;
}

bool is_ascii(std::string_view text) {
    // Read as unsigned: where char is signed, the bytes from 0x80 up would be negative and pass
    // the comparison.
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Takes the unquoted form alone: atoms joined by single dots, so "a.b" passes while ".a", "a." and
// "a..b" do not. No value means the text is valid, as for the other checks that return a Status.
Status check_local_part(std::string_view local) {
    if (local.empty()) return Failure{"the address has nothing before the '@'"};
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos)
        return Failure{"the part before the '@' has a misplaced '.'"};
    for (std::size_t at = 0; at < local.size();) {
        if (email_header::is_atext(local[at]) || local[at] == '.') {
            ++at;
            continue;
        }
        // The whole character, not its first byte.
        std::size_t length = std::max<std::size_t>(1, utf8::sequence_length(local.substr(at)));
        return Failure{fmt::format("the part before the '@' holds the character '{}'", local.substr(at, length))};
    }
    return std::nullopt;
}

Status check_domain(std::string_view domain) {
    if (domain.empty()) return Failure{"the address has no domain after the '@'"};
    // Both ends can match only when the domain has at least two characters, so the size - 2 below
    // cannot wrap around.
    if (domain.front() == '[' && domain.back() == ']') {
        for (char c : domain.substr(1, domain.size() - 2))
            if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':'))
                return Failure{"the address literal of the domain is not an IP address"};
        return std::nullopt;
    }
    std::size_t start = 0;
    // The comparison includes the end so that a trailing dot is caught: in "org." the second round
    // starts at 4, finds an empty label and refuses it. "example.org" has 11 characters; its
    // rounds start at 0 and 8, and the next start, 12, ends the loop.
    while (start <= domain.size()) {
        std::size_t end = domain.find('.', start);
        if (end == std::string_view::npos) end = domain.size();
        std::string_view label = domain.substr(start, end - start);
        // The test for an empty label comes first because front() and back() need a character. 63
        // is the DNS limit for one label.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return Failure{fmt::format("the domain '{}' is not a valid host name", domain)};
        for (char c : label)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-'))
                return Failure{fmt::format("the domain '{}' is not a valid host name", domain)};
        start = end + 1;
    }
    return std::nullopt;
}

// The address with a domain of non-ASCII letters in its IDNA ("xn--") form, which every server takes;
// the local part stays as it is (a non-ASCII one is refused by check_address).
Result<std::string> ascii_domain(std::string_view address) {
    // The last '@' divides the address here and in check_address(), so in "a@b@c" the local part
    // is "a@b", which check_local_part() then refuses for its '@'.
    const auto at = address.rfind('@');
    // A text without '@' passes through unchanged and is reported by check_address(), which
    // parse_mailbox() calls next.
    if (at == std::string_view::npos || is_ascii(address.substr(at + 1))) return std::string(address);
    const std::string_view domain = address.substr(at + 1);
    auto ascii = url::domain_to_ascii(domain);
    if (!ascii) return Failure{fmt::format("the domain '{}' is not a valid international domain name", domain)};
    return std::string(address.substr(0, at + 1)) + *ascii;
}

Status check_address(std::string_view address) {
    auto at = address.rfind('@');
    if (at == std::string_view::npos) return Failure{"the address has no '@'"};
    // Counts octets, and counts them after the domain was converted: an "xn--" form can be longer
    // than the letters it stands for, and it is the form the server receives.
    if (address.size() > kMaxAddress)
        return Failure{fmt::format("the address is longer than {} characters", kMaxAddress)};
    if (auto fault = check_local_part(address.substr(0, at))) return fault;
    return check_domain(address.substr(at + 1));
}

std::string mailbox_text(const Mailbox& mailbox) {
    if (!mailbox.name || mailbox.name->empty()) return mailbox.address;
    return email_header::display_name(*mailbox.name) + " <" + mailbox.address + ">";
}

std::string address_header(std::string_view name, const std::vector<Mailbox>& list) {
    std::string value;
    for (const auto& mailbox : list) {
        // The space after the comma gives header() a place to fold between two mailboxes; a comma
        // within a name is no separator, as display_name() quotes or encodes it.
        if (!value.empty()) value += ", ";
        value += mailbox_text(mailbox);
    }
    return email_header::header(name, value);
}

std::string date_header() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    // Fixed English names, as the mail date format demands; they do not change with the process's
    // locale. The indexes fit because tm_wday counts from Sunday as 0 and tm_mon from January as
    // 0.
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return email_header::header("Date", fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} +0000", days[utc.tm_wday],
                                                    utc.tm_mday, months[utc.tm_mon], utc.tm_year + 1900,
                                                    utc.tm_hour, utc.tm_min, utc.tm_sec));
}

std::string base64_lines(std::string_view bytes) {
    std::string encoded = base64::encode(bytes);
    std::string out;
    // Room for the line ends too: 136 encoded characters reserve 136 + 2 + 2 = 140, just what
    // lines of 76 and 60 with their CRLF take. An exact multiple of 76 reserves two characters
    // more than it uses.
    out.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    for (std::size_t at = 0; at < encoded.size(); at += 76) {
        // append() stops at the end of the text, so the last line may be shorter. Empty input
        // never gets here and gives an empty result without a line end.
        out.append(encoded, at, 76);
        out += kCrlf;
    }
    return out;
}

// Text that can travel as it is: ASCII without NUL, lines not too long. Its line ends become CRLF.
std::optional<std::string> as_7bit(std::string_view text) {
    if (!is_ascii(text) || text.find('\0') != std::string_view::npos) return std::nullopt;
    std::string out;
    std::size_t line = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // The CR of a CRLF pair is dropped and its LF writes both characters, so the pair counts
        // as one line end. "a\r\nb\rc" becomes "a\r\nb\r\nc\r\n".
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c == '\r' || c == '\n') {
            out += kCrlf;
            line = 0;
            continue;
        }
        // The 998th character of a line still fits; the 999th makes the whole text unfit, and
        // text_part() then takes base64.
        if (++line > kMaxLine) return std::nullopt;
        out += c;
    }
    // The content must end its line, since in a multipart the next boundary has to begin one. An
    // empty text becomes a single CRLF.
    if (out.empty() || !out.ends_with(kCrlf)) out += kCrlf;
    return out;
}

// The headers that say what a text part is, and its encoded content.
std::string text_part(std::string_view content_type, std::string_view body) {
    // The result holds the blank line that ends a header block, so headers of the same message or
    // part must be written before it. Base64 carries the body's bytes as they stand, line ends
    // included, whereas 7bit rewrites line ends to CRLF.
    const std::string type = email_header::header("Content-Type", content_type);
    if (auto plain = as_7bit(body)) return type + "Content-Transfer-Encoding: 7bit\r\n\r\n" + *plain;
    return type + "Content-Transfer-Encoding: base64\r\n\r\n" + base64_lines(body);
}

// The filename parameter: quoted when it is printable ASCII that no reader decodes as an encoded word,
// else RFC 2231 percent-encoded UTF-8.
std::string filename_parameter(std::string_view name) {
    bool printable = !email_header::looks_encoded(name);
    for (unsigned char c : name)
        if (c < 0x20 || c >= 0x7f) printable = false;
    if (printable) {
        std::string quoted = "filename=\"";
        for (char c : name) {
            // Inside quotes these two characters need a backslash: a name a"b is written as
            // "a\"b".
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        return quoted + "\"";
    }
    std::string out = "filename*=utf-8''";
    for (unsigned char c : name) {
        // The characters listed may stand unencoded in such a parameter; others become their bytes
        // in hex, so "é.pdf" in UTF-8 gives %C3%A9.pdf. The percent sign is not in the list and
        // becomes %25, which keeps decoding unambiguous.
        if (std::isalnum(c) || std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos)
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

}  // namespace

Result<Mailbox> parse_mailbox(std::string_view text) {
    // Tested before trimming, so that a line break at either end is refused as well and not
    // silently cut off.
    if (has_line_break(text)) return Failure{"line breaks are not allowed in an address"};
    std::string_view trimmed = white_space::trim(text);
    if (trimmed.empty()) return Failure{"the address is empty"};
    Mailbox mailbox;
    auto open = trimmed.find('<');
    if (open == std::string_view::npos) {
        mailbox.address = std::string(trimmed);
    } else {
        if (trimmed.back() != '>') return Failure{"text follows the address in angle brackets"};
        // Leaves out both brackets: in "A <b@c>", 7 characters with '<' at 2, it takes 3
        // characters from 3 on, "b@c". The last character is '>' and so lies behind '<', which
        // keeps the length from wrapping.
        std::string_view inner = trimmed.substr(open + 1, trimmed.size() - open - 2);
        if (inner.find_first_of("<>") != std::string_view::npos) return Failure{"the angle brackets do not match"};
        mailbox.address = std::string(white_space::trim(inner));
        std::string_view name = white_space::trim(trimmed.substr(0, open));
        // The size test keeps a lone quote from serving as both the opening and the closing one;
        // it is refused below as unmatched.
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
            std::string unquoted;
            for (std::size_t i = 1; i + 1 < name.size(); ++i) {
                // A backslash gives way to the character after it, unless that is the closing
                // quote: "a\"b" yields a"b, while in "a\" the backslash is kept as text.
                if (name[i] == '\\' && i + 2 < name.size()) ++i;
                unquoted += name[i];
            }
            mailbox.name = std::move(unquoted);
        } else if (!name.empty()) {
            if (name.find('"') != std::string_view::npos) return Failure{"the display name has an unmatched quote"};
            mailbox.name = std::string(name);
        }
    }
    // Converted first, checked second: check_domain() accepts ASCII letters alone and would refuse
    // an international domain still in its own script.
    if (auto ascii = ascii_domain(mailbox.address)) mailbox.address = std::move(*ascii);
    else return ascii.error();
    if (auto fault = check_address(mailbox.address)) return *fault;
    return mailbox;
}

Result<BuiltMessage> build_message(const Message& message) {
    BuiltMessage built;
    built.sender = message.from.address;
    // Addresses are taken as they come, so one that stands in both To and Cc is listed twice.
    for (const auto* list : {&message.to, &message.cc, &message.bcc})
        for (const auto& mailbox : *list) built.recipients.push_back(mailbox.address);
    if (built.recipients.empty()) return Failure{"the message has no recipient (no To, Cc or Bcc address)"};

    // The Message-ID's right side is the sender's domain, as its left side is this system's to make unique.
    auto unique = random_hex(kUniqueBytes);
    if (!unique) return Failure{fmt::format("the message identifier could not be drawn: {}", unique.error().text)};
    // A view into the caller's message, which outlives its use below. The addresses are expected
    // to come from parse_mailbox() and thus to hold an '@'.
    const std::string_view domain = std::string_view(message.from.address).substr(message.from.address.rfind('@') + 1);

    std::string& text = built.text;
    text += address_header("From", {message.from});
    text += email_header::header("Subject", email_header::unstructured(message.subject));
    if (!message.to.empty()) text += address_header("To", message.to);
    if (!message.cc.empty()) text += address_header("Cc", message.cc);
    text += date_header();
    text += email_header::header("Message-ID", fmt::format("<{}@{}>", *unique, domain));
    text += "MIME-Version: 1.0\r\n";
    // A plain body says its charset too: without one a receiver reads UTF-8 as ASCII.
    const std::string_view body_type = message.is_html ? "text/html; charset=utf-8" : "text/plain; charset=utf-8";
    // A single body needs no boundary: its type and encoding headers join the message's own, and
    // the blank line from text_part() ends them.
    if (message.attachments.empty()) {
        text += text_part(body_type, message.body);
        return built;
    }
    auto drawn = random_hex(kUniqueBytes);
    if (!drawn) return Failure{fmt::format("the boundary could not be drawn: {}", drawn.error().text)};
    // A boundary needs to be unlikely in the content, not secret.
    const std::string boundary = "=_tamrik_" + *drawn;
    text += email_header::header("Content-Type", fmt::format("multipart/mixed; boundary=\"{}\"", boundary));
    text += kCrlf;
    text += fmt::format("--{}\r\n", boundary);
    text += text_part(body_type, message.body);
    for (const auto& attachment : message.attachments) {
        // Begins a new line even after an empty attachment, whose part ends with the blank line
        // behind its headers.
        text += fmt::format("--{}\r\n", boundary);
        text += email_header::header("Content-Type", attachment.content_type);
        text += email_header::header("Content-Disposition",
                                     "attachment; " + filename_parameter(attachment.file_name));
        text += "Content-Transfer-Encoding: base64\r\n\r\n";
        text += base64_lines(attachment.bytes);
    }
    // The two trailing hyphens mark the end of the last part; without them a reader may take the
    // message for cut short.
    text += fmt::format("--{}--\r\n", boundary);
    return built;
}

std::string attachment_content_type(std::string_view file_name) {
    auto extension = fs::extension(file_name);
    if (!extension) return "application/octet-stream";
    // The table is in lower case, so "PDF" has to be lowered to match. A missing or unlisted
    // extension gets the general binary type.
    const std::string lowered = unicode_case::to_lower(*extension);
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {"pdf", "application/pdf"},           {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},                {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},                 {"txt", "text/plain"},
        {"html", "text/html"},                {"htm", "text/html"},
        {"csv", "text/csv"},                  {"zip", "application/zip"},
        {"json", "application/json"},         {"xml", "application/xml"},
    };
    for (const auto& [ext, type] : kTypes)
        if (lowered == ext) return std::string(type);
    return "application/octet-stream";
}

}  // namespace tamrik::email_message
