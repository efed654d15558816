#include "web/email_message.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>

#include <fmt/format.h>

#include "support/io/file_system.hpp"
#include "support/text/base64.hpp"
#include "support/text/unicode_case.hpp"
#include "support/text/utf8.hpp"
#include "support/text/white_space.hpp"

namespace tamrik::email_message {
namespace {

constexpr std::string_view kCrlf = "\r\n";
// Longest line of a 7bit part (RFC 5322 allows 998 characters without the line end).
constexpr std::size_t kMaxLine = 998;
// Bytes of UTF-8 per encoded word, so that each word stays within 75 characters.
constexpr std::size_t kEncodedWordBytes = 45;

bool is_atext(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool is_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

Status check_local_part(std::string_view local) {
    if (local.empty()) return Failure{"the address has nothing before the '@'"};
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos)
        return Failure{"the part before the '@' has a misplaced '.'"};
    for (char c : local)
        if (!is_atext(c) && c != '.') return Failure{fmt::format("the part before the '@' holds the character '{}'", c)};
    return std::nullopt;
}

Status check_domain(std::string_view domain) {
    if (domain.empty()) return Failure{"the address has no domain after the '@'"};
    if (domain.front() == '[' && domain.back() == ']') {
        for (char c : domain.substr(1, domain.size() - 2))
            if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':'))
                return Failure{"the address literal of the domain is not an IP address"};
        return std::nullopt;
    }
    std::size_t start = 0;
    while (start <= domain.size()) {
        std::size_t end = domain.find('.', start);
        if (end == std::string_view::npos) end = domain.size();
        std::string_view label = domain.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return Failure{fmt::format("the domain '{}' is not a valid host name", domain)};
        for (char c : label)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-'))
                return Failure{fmt::format("the domain '{}' is not a valid host name", domain)};
        start = end + 1;
    }
    return std::nullopt;
}

Status check_address(std::string_view address) {
    auto at = address.rfind('@');
    if (at == std::string_view::npos) return Failure{"the address has no '@'"};
    if (auto fault = check_local_part(address.substr(0, at))) return fault;
    return check_domain(address.substr(at + 1));
}

// An encoded word sequence for text that is not plain ASCII: base64 words of whole characters.
std::string encoded_words(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        std::size_t take = 0;
        while (take < text.size()) {
            std::size_t length = std::max<std::size_t>(1, utf8::sequence_length(text.substr(take)));
            if (take + length > kEncodedWordBytes && take > 0) break;
            take += length;
        }
        if (!out.empty()) out += "\r\n ";
        out += "=?utf-8?b?" + base64::encode(text.substr(0, take)) + "?=";
        text.remove_prefix(take);
    }
    return out;
}

std::string display_name(std::string_view name) {
    if (!is_ascii(name)) return encoded_words(name);
    bool plain = !name.empty();
    for (char c : name)
        if (!is_atext(c) && c != ' ') plain = false;
    if (plain) return std::string(name);
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string mailbox_text(const Mailbox& mailbox) {
    if (!mailbox.name || mailbox.name->empty()) return mailbox.address;
    return display_name(*mailbox.name) + " <" + mailbox.address + ">";
}

std::string address_header(std::string_view name, const std::vector<Mailbox>& list) {
    std::string out(name);
    out += ": ";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ",\r\n ";
        out += mailbox_text(list[i]);
    }
    return out + "\r\n";
}

std::string subject_header(std::string_view subject) {
    if (is_ascii(subject) && subject.size() + 9 <= kMaxLine) {
        bool printable = true;
        for (unsigned char c : subject)
            if (c < 0x20 && c != '\t') printable = false;
        if (printable) return fmt::format("Subject: {}\r\n", subject);
    }
    return fmt::format("Subject: {}\r\n", encoded_words(subject));
}

std::string date_header() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return fmt::format("Date: {}, {:02} {} {} {:02}:{:02}:{:02} +0000\r\n", days[utc.tm_wday], utc.tm_mday,
                       months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string base64_lines(std::string_view bytes) {
    std::string encoded = base64::encode(bytes);
    std::string out;
    out.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    for (std::size_t at = 0; at < encoded.size(); at += 76) {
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
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c == '\r' || c == '\n') {
            out += kCrlf;
            line = 0;
            continue;
        }
        if (++line > kMaxLine) return std::nullopt;
        out += c;
    }
    if (out.empty() || !out.ends_with(kCrlf)) out += kCrlf;
    return out;
}

// The headers that say what a text part is, and its encoded content.
std::string text_part(std::string_view content_type, std::string_view body) {
    if (auto plain = as_7bit(body))
        return fmt::format("Content-Type: {}\r\nContent-Transfer-Encoding: 7bit\r\n\r\n{}", content_type, *plain);
    return fmt::format("Content-Type: {}\r\nContent-Transfer-Encoding: base64\r\n\r\n{}", content_type,
                       base64_lines(body));
}

// The filename parameter: quoted when it is printable ASCII, else RFC 2231 percent-encoded UTF-8.
std::string filename_parameter(std::string_view name) {
    bool printable = true;
    for (unsigned char c : name)
        if (c < 0x20 || c >= 0x7f) printable = false;
    if (printable) {
        std::string quoted = "filename=\"";
        for (char c : name) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        return quoted + "\"";
    }
    std::string out = "filename*=utf-8''";
    for (unsigned char c : name) {
        if (std::isalnum(c) || std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos)
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string fresh_boundary() {
    std::array<unsigned char, 16> random{};
    if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
        // The boundary needs to be unlikely in the content, not secret.
        auto now = static_cast<std::uint64_t>(std::time(nullptr)) ^ reinterpret_cast<std::uintptr_t>(&random);
        for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<unsigned char>(now >> (i % 8 * 8));
    }
    std::string out = "=_tamrik_";
    for (unsigned char c : random) out += fmt::format("{:02x}", c);
    return out;
}

}  // namespace

Result<Mailbox> parse_mailbox(std::string_view text) {
    if (has_line_break(text)) return Failure{"line breaks are not allowed in an address"};
    std::string_view trimmed = white_space::trim(text);
    if (trimmed.empty()) return Failure{"the address is empty"};
    Mailbox mailbox;
    auto open = trimmed.find('<');
    if (open == std::string_view::npos) {
        mailbox.address = std::string(trimmed);
    } else {
        if (trimmed.back() != '>') return Failure{"text follows the address in angle brackets"};
        std::string_view inner = trimmed.substr(open + 1, trimmed.size() - open - 2);
        if (inner.find_first_of("<>") != std::string_view::npos) return Failure{"the angle brackets do not match"};
        mailbox.address = std::string(white_space::trim(inner));
        std::string_view name = white_space::trim(trimmed.substr(0, open));
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
            std::string unquoted;
            for (std::size_t i = 1; i + 1 < name.size(); ++i) {
                if (name[i] == '\\' && i + 2 < name.size()) ++i;
                unquoted += name[i];
            }
            mailbox.name = std::move(unquoted);
        } else if (!name.empty()) {
            if (name.find('"') != std::string_view::npos) return Failure{"the display name has an unmatched quote"};
            mailbox.name = std::string(name);
        }
    }
    if (auto fault = check_address(mailbox.address)) return *fault;
    return mailbox;
}

Result<BuiltMessage> build_message(const Message& message) {
    BuiltMessage built;
    built.sender = message.from.address;
    for (const auto* list : {&message.to, &message.cc, &message.bcc})
        for (const auto& mailbox : *list) built.recipients.push_back(mailbox.address);
    if (built.recipients.empty()) return Failure{"the message has no recipient (no To, Cc or Bcc address)"};

    std::string& text = built.text;
    text += address_header("From", {message.from});
    text += subject_header(message.subject);
    if (!message.to.empty()) text += address_header("To", message.to);
    if (!message.cc.empty()) text += address_header("Cc", message.cc);
    text += date_header();
    text += "MIME-Version: 1.0\r\n";
    // A plain body says its charset too: without one a receiver reads UTF-8 as ASCII.
    const std::string_view body_type = message.is_html ? "text/html; charset=utf-8" : "text/plain; charset=utf-8";
    if (message.attachments.empty()) {
        text += text_part(body_type, message.body);
        return built;
    }
    const std::string boundary = fresh_boundary();
    text += fmt::format("Content-Type: multipart/mixed; boundary=\"{}\"\r\n\r\n", boundary);
    text += fmt::format("--{}\r\n", boundary);
    text += text_part(body_type, message.body);
    for (const auto& attachment : message.attachments) {
        text += fmt::format("--{}\r\n", boundary);
        text += fmt::format("Content-Type: {}\r\nContent-Disposition: attachment; {}\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\n",
                            attachment.content_type, filename_parameter(attachment.file_name));
        text += base64_lines(attachment.bytes);
    }
    text += fmt::format("--{}--\r\n", boundary);
    return built;
}

std::string attachment_content_type(std::string_view file_name) {
    auto extension = fs::extension(file_name);
    if (!extension) return "application/octet-stream";
    const std::string lowered = unicode_case::to_lower(*extension);
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {"pdf", "application/pdf"},           {"doc", "application/msword"},
        {"docx", "application/msword"},       {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.ms-excel"}, {"png", "image/png"},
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
