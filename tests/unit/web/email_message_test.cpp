// Mailboxes as the page and the settings give them, and the attachment types by file name.
#include <gtest/gtest.h>

#include "web/email_message.hpp"

namespace tamrik {
namespace {

namespace em = email_message;

TEST(Mailbox, Forms) {
    // An SMTP path holds at most 254 characters of address.
    const std::string longest = std::string(242, 'a') + "@example.org";
    // The last two rows sit on either side of the length limit: 242 letters plus the 12 of
    // "@example.org" make 254 and pass, and one more "a" makes 255 and is refused.
    struct Case {
        std::string text;
        std::optional<std::string> name;
        std::string address;  // "" when the text must be refused
    } cases[] = {
        {"user@example.org", std::nullopt, "user@example.org"},
        {"  user@example.org\t", std::nullopt, "user@example.org"},
        {"Jane Doe <jane.doe+tag@mail.example.org>", "Jane Doe", "jane.doe+tag@mail.example.org"},
        {"\"Doe, Jane\" <jane@example.org>", "Doe, Jane", "jane@example.org"},
        {"\"Say \\\"hi\\\"\" <a@example.org>", "Say \"hi\"", "a@example.org"},
        {"<bare@example.org>", std::nullopt, "bare@example.org"},
        {"Jürgen <j@example.org>", "Jürgen", "j@example.org"},
        {"o'brien@[127.0.0.1]", std::nullopt, "o'brien@[127.0.0.1]"},
        {"", std::nullopt, ""},
        {"   ", std::nullopt, ""},
        {"no address at all", std::nullopt, ""},
        {"@example.org", std::nullopt, ""},
        {"user@", std::nullopt, ""},
        {"user@exa mple.org", std::nullopt, ""},
        {"a..b@example.org", std::nullopt, ""},
        {".a@example.org", std::nullopt, ""},
        {"user@-example.org", std::nullopt, ""},
        {"user@example..org", std::nullopt, ""},
        {"Name <user@example.org", std::nullopt, ""},
        {"Name <user@example.org> trailing", std::nullopt, ""},
        {"Name <<user@example.org>>", std::nullopt, ""},
        {"a\"b <user@example.org>", std::nullopt, ""},
        {"user@example.org\r\nBcc: x@example.org", std::nullopt, ""},
        {"Name\n <user@example.org>", std::nullopt, ""},
        {"用户@example.org", std::nullopt, ""},
        {"Long <" + longest + ">", "Long", longest},
        {"Long <a" + longest + ">", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto parsed = em::parse_mailbox(c.text);
        // A refused row has no name or address to compare, so it ends at the continue, before the
        // lines that dereference the result.
        if (c.address.empty()) {
            EXPECT_FALSE(parsed) << c.text;
            // EXPECT_FALSE lets the test run on after a failure, so error() is asked for only when
            // there is one.
            if (!parsed) {
                EXPECT_FALSE(parsed.error().text.empty());
            }
            continue;
        }
        // ASSERT rather than EXPECT: the next two lines dereference the result, which must hold a
        // value by then.
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text;
        EXPECT_EQ(parsed->name, c.name) << c.text;
        EXPECT_EQ(parsed->address, c.address) << c.text;
    }
    EXPECT_EQ(em::parse_mailbox("a@b.org\nx").error().text, "line breaks are not allowed in an address");
}

// Only the part after the last dot counts, in either case: "a.tar.gz" is looked up as gz, which
// falls back to application/octet-stream. A name that only starts or ends with a dot has no
// extension.
TEST(AttachmentType, ByExtension) {
    struct Case {
        const char* name;
        const char* type;
    } cases[] = {
        {"report.pdf", "application/pdf"},  {"REPORT.PDF", "application/pdf"},
        {"a.doc", "application/msword"},
        {"a.Docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"a.xls", "application/vnd.ms-excel"},
        {"a.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"p.png", "image/png"},             {"p.JPG", "image/jpeg"},
        {"p.jpeg", "image/jpeg"},           {"g.gif", "image/gif"},
        {"t.txt", "text/plain"},            {"h.html", "text/html"},
        {"h.HTM", "text/html"},             {"c.csv", "text/csv"},
        {"z.zip", "application/zip"},       {"j.json", "application/json"},
        {"x.xml", "application/xml"},       {"a.tar.gz", "application/octet-stream"},
        {".pdf", "application/octet-stream"}, {"noextension", "application/octet-stream"},
        {"trailing.", "application/octet-stream"}, {"a.webp", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(em::attachment_content_type(c.name), c.type) << c.name;
}

TEST(BuiltMessage, EnvelopeAndBcc) {
    em::Message message;
    message.from = {std::nullopt, "from@example.org"};
    message.to = {{std::nullopt, "to@example.org"}};
    message.cc = {{"C", "cc@example.org"}};
    message.bcc = {{"Hidden", "bcc@example.org"}};
    message.subject = "s";
    message.body = "x";
    auto built = em::build_message(message);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->sender, "from@example.org");
    // The envelope lists To, then Cc, then Bcc, as bare addresses without the display names.
    EXPECT_EQ(built->recipients, (std::vector<std::string>{"to@example.org", "cc@example.org", "bcc@example.org"}));
    // A Bcc recipient is in the envelope only: neither the address nor a header naming it may show
    // in the text that every recipient gets.
    EXPECT_EQ(built->text.find("bcc@example.org"), std::string::npos);
    EXPECT_EQ(built->text.find("Bcc"), std::string::npos);
    message.to.clear();
    message.cc.clear();
    message.bcc.clear();
    // The sender, subject and body are still set, so the refusal comes from the lack of any
    // recipient.
    EXPECT_FALSE(em::build_message(message));
}

}  // namespace
}  // namespace tamrik
