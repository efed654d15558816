// The e-mail message: mailboxes parsed from the page's texts, and the MIME text built from them (RFC 5322
// headers, RFC 2047 encoded subjects and names, RFC 2231 file names, multipart/mixed with attachments).
// Bcc recipients enter only the envelope, never the transmitted text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.hpp"

namespace tamrik::email_message {

struct Mailbox {
    std::optional<std::string> name;  // the display name, when the text has one
    std::string address;              // local-part@domain
};

// "user@example.org" or "Display Name <user@example.org>" (the name may be quoted). The failure's text
// is the reason. Line breaks are refused: they would start a header of their own.
Result<Mailbox> parse_mailbox(std::string_view text);

struct Attachment {
    std::string file_name;
    std::string content_type;
    std::string bytes;
};

struct Message {
    Mailbox from;
    std::vector<Mailbox> to;
    std::vector<Mailbox> cc;
    std::vector<Mailbox> bcc;
    std::string subject;
    std::string body;
    bool is_html = true;
    std::vector<Attachment> attachments;
};

struct BuiltMessage {
    std::string sender;                   // the envelope's sender: the From address
    std::vector<std::string> recipients;  // every To, Cc and Bcc address, in that order
    std::string text;                     // the message with CRLF line ends, without a Bcc header
};

// Fails when there is no recipient at all.
Result<BuiltMessage> build_message(const Message& message);

// The Content-Type of an attachment by its file name's extension.
std::string attachment_content_type(std::string_view file_name);

}  // namespace tamrik::email_message
