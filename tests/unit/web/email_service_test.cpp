// E-mail against real SMTP servers on loopback: aiosmtpd with login on plain, STARTTLS and implicit-TLS
// ports, whose recorded messages Python's email package reads back (headers, parts, charsets, encodings,
// attachment names, no Bcc); and a scripted server for protocol faults.
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "secrets/encrypted_storage.hpp"
#include "support/log_capture.hpp"
#include "support/settings_fixture.hpp"
#include "support/smtp_fixture.hpp"
#include "support/text/base64.hpp"
#include "web/email_message.hpp"
#include "web/email_service.hpp"
#include "web/smtp_client.hpp"

namespace tamrik {
namespace {

using namespace testing;
namespace es = encrypted_storage;

constexpr const char* kUser = kSmtpUser;
constexpr const char* kPassword = kSmtpPassword;

class Email : public EmailTest {
protected:
    std::unique_ptr<PortServer> aiosmtpd(const std::string& mode, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {kPython, email_script("smtp_server.py"), mode, out, "--user", kUser,
                                         "--password", kPassword};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<PortServer>(argv);
    }
    std::unique_ptr<PortServer> tls_server(const std::string& mode, const std::string& names,
                                           std::vector<std::string> extra = {}) {
        Certificate certificate = make_certificate(folder.scratch(), names, mode);
        ::setenv("SSL_CERT_FILE", certificate.cert.c_str(), 1);
        extra.insert(extra.end(), {"--cert", certificate.cert, "--key", certificate.key});
        return aiosmtpd(mode, extra);
    }
    std::string commands() const { return read_bytes(out + "/commands.txt"); }
    Json message(int n = 1) const { return parse(read_bytes(out + "/message-" + std::to_string(n) + ".json")); }
};

TEST_F(Email, EachFormLogsInAndDelivers) {
    // Implicit TLS is chosen by port 465: a loopback address of this test's own makes that port free.
    std::mt19937 random(std::random_device{}());
    std::string own_loopback = fmt::format("127.{}.{}.{}", 1 + random() % 250, random() % 250, 1 + random() % 250);
    struct Case {
        std::string mode;
        std::string names;
        std::string host;
        bool fixed_port;
    } cases[] = {
        {"plain", "", "127.0.0.1", false},
        {"starttls", "DNS:localhost", "localhost", false},
        {"tls", "IP:" + own_loopback, own_loopback, true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        std::vector<std::string> where = {"--host", c.host == "localhost" ? "127.0.0.1" : c.host};
        if (c.fixed_port) {
            if (::geteuid() != 0) continue;  // port 465 needs root
            where.insert(where.end(), {"--port", "465"});
        }
        auto server = c.names.empty() ? aiosmtpd(c.mode, where) : tls_server(c.mode, c.names, where);
        store(c.host, server->port(), c.mode != "plain");
        Json test = call("email_test_connection", Json::object());
        EXPECT_EQ(json::write(data_of(test)),
                  fmt::format(R"({{"success":true,"message":"Connection to {}:{} successful!"}})", c.host, server->port()))
            << c.mode;
        EXPECT_EQ(json::write(data_of(send(simple()))), R"({"success":true,"message":"Email sent successfully"})") << c.mode;
        Json recorded = message();
        EXPECT_EQ(recorded["encrypted"], c.mode != "plain") << c.mode;
        EXPECT_EQ(recorded["mechanism"], "PLAIN") << c.mode;
        EXPECT_EQ(recorded["login"], kUser);
        EXPECT_EQ(recorded["mail_from"], "sender@example.org");
        // The connection test sends no mail: one MAIL, from the send.
        std::string seen = commands();
        EXPECT_NE(seen.find("NOOP"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("MAIL"), seen.rfind("MAIL")) << seen;
    }
}

TEST_F(Email, TheMessageAsPythonReadsIt) {
    auto server = aiosmtpd("plain");
    store("127.0.0.1", server->port(), false, kPassword, "\"Sénder, Ltd.\" <sender@example.org>");
    const std::string pdf = read_file("/usr/share/common-licenses/GPL-3").substr(0, 5000);
    const std::string binary = read_file("/bin/true");
    write_file(folder.scratch() / "résumé.PDF", pdf);
    write_file(folder.scratch() / "photo.JPG", binary);
    write_file(folder.scratch() / "bundle.tar.gz", "gz");
    write_file(folder.scratch() / ".hidden", "dot");
    // A name a reader would decode to evil.exe, were it sent as it stands.
    write_file(folder.scratch() / "=?utf-8?b?ZXZpbC5leGU=?=", "ew");
    const std::string body = "<p>Grüße</p>\n.leading dot\n..two dots\n.\nend";
    Json request = {
        {"to", {"First <first@example.org>", "second@example.org"}},
        {"cc", {"Çopy <copy@example.org>"}},
        {"bcc", {"hidden@example.org"}},
        {"subject", "Bericht über Qualität — 2026 ✓"},
        {"body", body},
        {"attachments",
         {folder.scratch() / "résumé.PDF", folder.scratch() / "photo.JPG", folder.scratch() / "bundle.tar.gz",
          folder.scratch() / ".hidden", folder.scratch() / "=?utf-8?b?ZXZpbC5leGU=?="}},
    };
    ASSERT_EQ(data_of(send(request))["success"], true);
    Json recorded = message();
    EXPECT_EQ(recorded["rcpt_tos"], parse(R"(["first@example.org","second@example.org","copy@example.org","hidden@example.org"])"));
    const Json& parsed = recorded["parsed"];
    EXPECT_EQ(parsed["defects"], Json::array());
    EXPECT_EQ(parsed["headers"]["From"], "\"Sénder, Ltd.\" <sender@example.org>");
    EXPECT_EQ(parsed["headers"]["To"], "First <first@example.org>, second@example.org");
    EXPECT_EQ(parsed["headers"]["Cc"], "Çopy <copy@example.org>");
    EXPECT_EQ(parsed["headers"]["Subject"], "Bericht über Qualität — 2026 ✓");
    EXPECT_TRUE(parsed["headers"]["Bcc"].is_null());
    EXPECT_EQ(recorded["raw"].get<std::string>().find("hidden@example.org"), std::string::npos);
    EXPECT_FALSE(parsed["headers"]["Date"].is_null());
    EXPECT_EQ(parsed["headers"]["MIME-Version"], "1.0");
    EXPECT_EQ(parsed["content_type"], "multipart/mixed");
    const Json& parts = parsed["parts"];
    ASSERT_EQ(parts.size(), 6u) << parsed;
    EXPECT_EQ(parts[0]["content_type"], "text/html");
    EXPECT_EQ(parts[0]["charset"], "utf-8");
    EXPECT_TRUE(parts[0]["disposition"].is_null());
    EXPECT_EQ(parts[0]["text"], "<p>Grüße</p>\n.leading dot\n..two dots\n.\nend");
    struct Expected {
        std::string filename, type, bytes;
    } attachments[] = {
        {"résumé.PDF", "application/pdf", pdf},
        {"photo.JPG", "image/jpeg", binary},
        {"bundle.tar.gz", "application/octet-stream", "gz"},
        {".hidden", "application/octet-stream", "dot"},
        {"=?utf-8?b?ZXZpbC5leGU=?=", "application/octet-stream", "ew"},
    };
    for (std::size_t i = 0; i < std::size(attachments); ++i) {
        const Json& part = parts[i + 1];
        EXPECT_EQ(part["filename"], attachments[i].filename);
        EXPECT_EQ(part["content_type"], attachments[i].type);
        EXPECT_EQ(part["content_type_header"], attachments[i].type);  // no parameter added
        EXPECT_EQ(part["disposition"], "attachment");
        EXPECT_EQ(part["payload_base64"], base64::encode(attachments[i].bytes)) << attachments[i].filename;
    }
}

TEST_F(Email, SinglePartBodies) {
    auto server = aiosmtpd("plain");
    store("127.0.0.1", server->port(), false);
    struct Case {
        Json extra;
        std::string content_type;
        std::string text;  // line ends as LF, without the last one
    } cases[] = {
        {Json::object(), "text/html", "<p>Hi</p>"},
        {{{"attachments", Json::array()}, {"is_html", true}}, "text/html", "<p>Hi</p>"},
        // A plain body names its charset, so UTF-8 is not read as ASCII.
        {{{"is_html", false}, {"body", "naïve text\r\nline two"}, {"attachments", nullptr}}, "text/plain",
         "naïve text\nline two"},
        {{{"is_html", false}, {"body", std::string(1200, 'x')}}, "text/plain", std::string(1200, 'x')},
    };
    int n = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(data_of(send(simple(c.extra)))["success"], true);
        const Json recorded = message(++n);
        const Json& parsed = recorded["parsed"];
        EXPECT_FALSE(parsed["is_multipart"]);
        EXPECT_NE(recorded["raw"].get<std::string>().find("\r\nContent-Type: " + c.content_type + "; charset=utf-8\r\n"),
                  std::string::npos);
        ASSERT_EQ(parsed["parts"].size(), 1u);
        EXPECT_EQ(parsed["parts"][0]["content_type"], c.content_type);
        EXPECT_EQ(parsed["parts"][0]["charset"], "utf-8");
        std::string text = parsed["parts"][0]["text"].get<std::string>();
        for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "\n");
        if (text.ends_with("\n")) text.pop_back();
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(parsed["defects"], Json::array());
    }
}

TEST_F(Email, RefusedBeforeAnythingIsSent) {
    auto server = aiosmtpd("plain");
    store("127.0.0.1", server->port(), false);
    write_file(folder.scratch() / "ok.txt", "fine");
    struct Case {
        Json extra;
        std::string error;  // the start of the message
    } cases[] = {
        {{{"to", {"good@example.org", "not an address"}}}, "Invalid to email not an address: "},
        {{{"cc", {"a@b@"}}}, "Invalid cc email a@b@: "},
        {{{"bcc", {"<>"}}}, "Invalid bcc email <>: "},
        {{{"to", {"victim@example.org\r\nBcc: other@example.org"}}}, "Invalid to email victim@example.org\r\nBcc: other@example.org: "},
        {{{"subject", "Hi\r\nBcc: other@example.org"}}, "Invalid subject: "},
        {{{"to", Json::array()}}, "Failed to build email: "},
        {{{"attachments", {folder.scratch() / "ok.txt", folder.scratch() / "missing.pdf"}}},
         "Attachment file not found: " + folder.scratch() / "missing.pdf"},
        {{{"attachments", {folder.scratch().path().string()}}},
         "Failed to read attachment " + folder.scratch().path().string() + ": Is a directory (os error 21)"},
    };
    LogCapture log;
    for (const auto& c : cases) {
        std::string error = error_of(send(simple(c.extra)));
        EXPECT_TRUE(error.starts_with(c.error)) << json::write(c.extra) << "\n got: " << error;
    }
    EXPECT_EQ(commands(), "<missing>");  // no connection was made at all
    auto warnings = log.texts("email_service");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "warning [EmailService] Failed to attach file " + folder.scratch() / "missing.pdf" +
                            ": Attachment file not found: " + folder.scratch() / "missing.pdf"),
              warnings.end());
    // Only To empty, with a Cc: delivered to the Cc.
    ASSERT_EQ(data_of(send(simple({{"to", Json::array()}, {"cc", {"copy@example.org"}}})))["success"], true);
    EXPECT_EQ(message()["rcpt_tos"], parse(R"(["copy@example.org"])"));
    EXPECT_TRUE(message()["parsed"]["headers"]["To"].is_null());
}

TEST_F(Email, StoredSettingsAtFault) {
    EXPECT_EQ(error_of(call("email_test_connection", Json::object())), "SMTP not configured. Please fill in the configuration fields.");
    LogCapture log;
    EXPECT_EQ(error_of(send(simple())), "SMTP not configured");
    EXPECT_EQ(log.texts("email_service").front(), R"(info [EmailService] Sending email to ["to@example.org"], subject: Hello)");
    store("127.0.0.1", 1, false, kPassword, "no address at all");
    EXPECT_TRUE(error_of(send(simple())).starts_with("Invalid from email: ")) << error_of(send(simple()));
    folder.python_write("{}", "44444444444444444444444444444444");
    EXPECT_TRUE(error_of(call("email_test_connection", Json::object())).starts_with("Decryption failed: "));
    EXPECT_TRUE(error_of(send(simple())).starts_with("Decryption failed: "));
}

TEST_F(Email, LoginFailuresAndMechanisms) {
    auto server = aiosmtpd("plain", {"--no-plain"});
    store("127.0.0.1", server->port(), false, "wrong");
    LogCapture log;
    Json test = data_of(call("email_test_connection", Json::object()));
    EXPECT_EQ(test["success"], false);
    EXPECT_TRUE(test["message"].get<std::string>().starts_with("Connection failed: the login (AUTH LOGIN) was refused: 535"))
        << test;
    std::string error = error_of(send(simple()));
    EXPECT_TRUE(error.starts_with("Failed to send email: the login (AUTH LOGIN) was refused: 535")) << error;
    std::string lines = log.lines();
    EXPECT_NE(lines.find("email_service error [EmailService] SMTP connection test failed: the login"), std::string::npos) << lines;
    EXPECT_NE(lines.find("email_service error [EmailService] Failed to send email: the login"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("wrong"), std::string::npos) << "the password reached a log line";
    // Without PLAIN on offer, LOGIN is used.
    store("127.0.0.1", server->port(), false);
    ASSERT_EQ(data_of(send(simple()))["success"], true);
    EXPECT_EQ(message()["mechanism"], "LOGIN");
    EXPECT_NE(commands().find("AUTH LOGIN accepted"), std::string::npos);
}

TEST_F(Email, CertificatesAreChecked) {
    auto server = tls_server("starttls", "DNS:localhost");
    struct Case {
        std::string host;
        bool trusted;
    } cases[] = {{"127.0.0.1", true}, {"localhost", false}};
    for (const auto& c : cases) {
        if (!c.trusted) ::unsetenv("SSL_CERT_FILE");
        store(c.host, server->port(), true);
        Json test = data_of(call("email_test_connection", Json::object()));
        std::string text = test["message"].get<std::string>();
        EXPECT_TRUE(text.starts_with("Connection failed: the server's certificate was not accepted: ")) << c.host << ": " << text;
        std::string error = error_of(send(simple()));
        EXPECT_TRUE(error.starts_with("Failed to send email: the server's certificate was not accepted")) << error;
    }
    EXPECT_EQ(commands().find("AUTH"), std::string::npos);  // no login over an unchecked connection
}

TEST_F(Email, ProtocolFaults) {
    struct Case {
        const char* script;
        bool tls;
        std::string message;  // of the connection test
    } cases[] = {
        {"no-starttls", true, "Connection failed: the server does not offer STARTTLS"},
        {"no-auth", false, "Connection failed: the server offers no login mechanism this client supports (PLAIN or LOGIN)"},
        {"noop-refused", false, "Connection test failed - server rejected connection"},
        {"drop", false, "Connection failed: the server closed the connection"},
        // A server that never ends its reply is not heard out: the bound, not the memory, ends the test.
        {"endless-greeting", false, "Connection failed: the server sent a reply of more than 512 lines"},
        {"wide-greeting", false, "Connection failed: the server sent a reply of more than 256 KiB"},
    };
    for (const auto& c : cases) {
        std::string log = folder.scratch() / (std::string(c.script) + ".log");
        PortServer server({kPython, email_script("fake_smtp_server.py"), c.script, log});
        store("127.0.0.1", server.port(), c.tls);
        Json envelope = call("email_test_connection", Json::object());
        EXPECT_EQ(envelope["success"], true);
        EXPECT_EQ(json::write(data_of(envelope)), json::write(Json{{"success", false}, {"message", c.message}})) << c.script;
        // Without STARTTLS the password is never sent in the clear.
        if (c.tls) {
            EXPECT_EQ(read_bytes(log).find("AUTH"), std::string::npos) << read_bytes(log);
        }
    }
    std::string log = folder.scratch() / "refuse.log";
    PortServer server({kPython, email_script("fake_smtp_server.py"), "refuse-rcpt", log});
    store("127.0.0.1", server.port(), false);
    EXPECT_EQ(error_of(send(simple())),
              "Failed to send email: the recipient to@example.org was refused: 550 5.1.1 No such user");
}

// A reply that keeps coming, a line at a time well within the time-out, still ends at the time-out: the
// limit bounds the whole reply, not each wait for a byte. The server trickles its greeting for 30 s, so a
// client that waited afresh for each line would be greeted and go on.
TEST_F(Email, ATrickledReplyEndsAtTheTimeOut) {
    PortServer server({kPython, email_script("fake_smtp_server.py"), "slow-greeting", folder.scratch() / "slow.log"});
    smtp_client::Waits waits = smtp_client::Waits::all(std::chrono::minutes(1));
    waits.greeting = std::chrono::seconds(1);
    auto transport = smtp_client::Transport::create({"127.0.0.1", static_cast<std::uint16_t>(server.port()),
                                                     smtp_client::Security::None, kUser, kPassword, waits});
    ASSERT_TRUE(transport) << transport.error().text;
    auto connection = smtp_client::Connection::open(*transport);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().text, "timed out waiting for the server's reply");
}

// A server that answers every step in time, but slowly, still ends the send at the limit of the whole:
// seven steps of 0.6 s each pass a total of 2.5 s, far from the step limit of a minute. The text tells
// which limit ended it.
TEST_F(Email, ASendEndsAtItsTotalLimitHoweverEachStepKeepsItsOwn) {
    PortServer server({kPython, email_script("fake_smtp_server.py"), "slow-steps", folder.scratch() / "slow.log"});
    store("127.0.0.1", server.port(), false);
    email_service::testing::set_time_limits(std::chrono::minutes(1), std::chrono::milliseconds(2500));
    const auto start = std::chrono::steady_clock::now();
    const Json envelope = send(simple());
    const auto took = std::chrono::steady_clock::now() - start;
    email_service::testing::reset_time_limits();
    // Waiting for a reply, as a rule; writing the next command, were the client held up past the limit
    // in between.
    const std::string error = error_of(envelope);
    EXPECT_TRUE(error.starts_with("Failed to send email: timed out ")) << error;
    EXPECT_TRUE(error.ends_with(": the whole exchange with the server may take at most 2.5 seconds")) << error;
    EXPECT_GE(took, std::chrono::milliseconds(2500));
    // With room for the whole, the same server takes the message (its greeting may wait for the server to
    // let the first connection go).
    const Json sent = send(simple());
    EXPECT_EQ(json::write(data_of(sent)), json::write(Json{{"success", true}, {"message", "Email sent successfully"}}));
}

// The reply to the end of a message waits as long as that step may, not as a command's reply: a server
// that does not answer it ends the send at that step's own limit (1 s here), where a command's wait
// (10 min) would have run into the whole exchange's limit of a minute, whose time-out says so; and a
// server that takes its time over it, as the limits of the shipped shell allow, has the send succeed.
TEST_F(Email, TheFinalReplyWaitsAsLongAsItsOwnStepMay) {
    struct Case {
        std::string final_delay;
        std::optional<smtp_client::Waits> waits;  // none: the shipped ones
        std::string answer;                       // the failure, or the message of a success
    };
    smtp_client::Waits short_end = smtp_client::Waits::all(std::chrono::minutes(10));
    short_end.data_end = std::chrono::seconds(1);
    const Case cases[] = {
        {"3600", short_end, "Failed to send email: timed out waiting for the server's reply"},
        {"2.5", std::nullopt, "Email sent successfully"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        auto server = aiosmtpd("plain", {"--final-delay", c.final_delay});
        store("127.0.0.1", server->port(), false);
        if (c.waits) email_service::testing::set_waits(*c.waits, std::chrono::minutes(1));
        const Json sent = send(simple());
        email_service::testing::reset_time_limits();
        EXPECT_EQ(sent["success"] == true ? data_of(sent)["message"].get<std::string>() : error_of(sent), c.answer)
            << c.final_delay;
    }
    // The second server took the message.
    EXPECT_EQ(message()["rcpt_tos"], Json::array({"to@example.org"}));
}

// A server that takes 100 recipients a transaction gets the rest in the next one; it offers SIZE, and
// hears the message's size with MAIL; EHLO names a domain or this end's address literal.
TEST_F(Email, RecipientsPastWhatATransactionTakesGoInTheNext) {
    auto server = aiosmtpd("plain", {"--max-recipients", "100"});
    store("127.0.0.1", server->port(), false);
    Json to = Json::array();
    for (int i = 0; i < 150; ++i) to.push_back(fmt::format("r{}@example.org", i));
    const Json sent = send({{"to", to}, {"subject", "Many"}, {"body", "<p>Hi</p>"}});
    ASSERT_EQ(json::write(data_of(sent)), json::write(Json{{"success", true}, {"message", "Email sent successfully"}}))
        << json::write(sent);
    Json delivered = Json::array();
    for (int n : {1, 2}) {
        const Json recorded = message(n);
        for (const auto& address : recorded["rcpt_tos"]) delivered.push_back(address);
    }
    EXPECT_EQ(message(1)["rcpt_tos"].size(), 100u);
    EXPECT_EQ(delivered, to);
    const std::string size = message(1)["mail_options"][0];
    EXPECT_EQ(size, "SIZE=" + std::to_string(message(1)["raw"].get<std::string>().size()));
    const std::string seen = commands();
    const std::string ehlo = seen.substr(5, seen.find('\n') - 5);
    EXPECT_TRUE(ehlo == "[127.0.0.1]" || (ehlo.find('.') != std::string::npos && ehlo.front() != '[')) << ehlo;
}

// A server that takes fewer than the 100 recipients a transaction every server must take gets no further
// transaction: the rest are refused with its reply, and each recipient is offered once. Once a transaction
// has delivered, a later refusal answers success naming the recipients who did not get the message.
TEST_F(Email, RecipientsAServerWillNotTakeAreNamedInASuccess) {
    const auto recipients = [](int n, const std::string& last) {
        Json to = Json::array();
        for (int i = 0; i + 1 < n; ++i) to.push_back(fmt::format("r{}@example.org", i));
        to.push_back(last);
        return to;
    };
    const struct Case {
        std::string name;
        std::vector<std::string> server;
        Json to;
        std::size_t messages;
        std::string answer;
    } cases[] = {
        {"one a transaction", {"--max-recipients", "1"}, recipients(5, "r4@example.org"), 1,
         "Email sent to 1 of 5 recipients; not sent to r1@example.org, r2@example.org, r3@example.org, "
         "r4@example.org: the recipient r1@example.org was refused: 452 4.5.3 Too many recipients"},
        {"refused in the second", {"--max-recipients", "100", "--unknown", "bad@example.org"},
         recipients(101, "bad@example.org"), 1,
         "Email sent to 100 of 101 recipients; not sent to bad@example.org: the recipient bad@example.org was "
         "refused: 550 5.1.1 No such user"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        auto server = aiosmtpd("plain", c.server);
        store("127.0.0.1", server->port(), false);
        const Json sent = send({{"to", c.to}, {"subject", "Many"}, {"body", "<p>Hi</p>"}});
        EXPECT_EQ(json::write(data_of(sent)), json::write(Json{{"success", true}, {"message", c.answer}})) << c.name;
        std::size_t messages = 0;
        while (std::filesystem::exists(out + "/message-" + std::to_string(messages + 1) + ".json")) ++messages;
        EXPECT_EQ(messages, c.messages) << c.name;
        // Each recipient is offered at most twice: once, and once more after a deferral.
        const std::string seen = commands();
        std::size_t offers = 0;
        for (auto at = seen.find("RCPT "); at != std::string::npos; at = seen.find("RCPT ", at + 1)) ++offers;
        EXPECT_LE(offers, 2 * c.to.size()) << c.name;
    }
}

// Offered PIPELINING, the recipients follow MAIL without waiting for its reply.
TEST_F(Email, CommandsArePipelinedWhenTheServerOffersIt) {
    const std::string log = folder.scratch() / "pipelining.log";
    PortServer server({kPython, email_script("fake_smtp_server.py"), "pipelining", log});
    store("127.0.0.1", server.port(), false);
    const Json sent = send(simple({{"cc", {"cc@example.org"}}}));
    EXPECT_EQ(json::write(data_of(sent)), json::write(Json{{"success", true}, {"message", "Email sent successfully"}}));
    EXPECT_NE(read_bytes(log).find("the next command came before the MAIL reply"), std::string::npos) << read_bytes(log);
}

// A send whose connection fails answers at once: no QUIT waits on a server that has stopped reading. The
// message's writing stops after 0.5 s without progress; a QUIT waited for would take a command's 10 min.
TEST_F(Email, AFailedExchangeEndsAtOnce) {
    PortServer server({kPython, email_script("fake_smtp_server.py"), "stop-reading", folder.scratch() / "stop.log"});
    store("127.0.0.1", server.port(), false);
    const std::string big = folder.scratch() / "big.bin";
    write_file(big, std::string(32 << 20, 'x'));
    smtp_client::Waits waits = smtp_client::Waits::all(std::chrono::minutes(10));
    waits.data_block = std::chrono::milliseconds(500);
    email_service::testing::set_waits(waits, std::chrono::minutes(20));
    const auto start = std::chrono::steady_clock::now();
    const Json envelope = send(simple({{"attachments", {big}}}));
    const auto took = std::chrono::steady_clock::now() - start;
    email_service::testing::reset_time_limits();
    EXPECT_EQ(error_of(envelope), "Failed to send email: timed out writing to the server");
    EXPECT_LT(took, std::chrono::minutes(5));
}

// A server of the other TLS kind is named as such: a plain one meets a TLS handshake with its greeting,
// and one that speaks TLS from the start, silent where a greeting should come, completes a handshake on a
// connection of its own while the first still waits for the greeting: the hint comes at once, not after
// the whole wait. A server that has sent a byte of its greeting is only waited for: no handshake comes to
// it on another connection (a server that tests its clients' patience, as postscreen does, punishes a
// client that speaks first).
TEST_F(Email, AServerOfTheOtherTlsKindIsToldApart) {
    PortServer plain({kPython, email_script("fake_smtp_server.py"), "no-auth", folder.scratch() / "plain.log"});
    auto transport = smtp_client::Transport::create({"127.0.0.1", static_cast<std::uint16_t>(plain.port()),
                                                     smtp_client::Security::ImplicitTls, kUser, kPassword});
    ASSERT_TRUE(transport) << transport.error().text;
    auto connection = smtp_client::Connection::open(*transport);
    ASSERT_FALSE(connection);
    EXPECT_TRUE(connection.error().text.starts_with(fmt::format(
        "the server does not speak TLS from the start on port {}: use port 587 (STARTTLS) or turn off use_tls",
        plain.port())))
        << connection.error().text;

    // Silent for the whole wait for its greeting, shorter here than the probe's.
    auto tls = tls_server("tls", "IP:127.0.0.1");
    store("127.0.0.1", tls->port(), true);
    smtp_client::Waits waits = smtp_client::Waits::all(std::chrono::minutes(1));
    waits.greeting = std::chrono::seconds(1);
    email_service::testing::set_waits(waits, std::chrono::minutes(2));
    const Json tested = call("email_test_connection", Json::object());
    EXPECT_EQ(data_of(tested)["message"],
              "Connection failed: the server speaks TLS from the start: use port 465 (or turn off use_tls)");

    // Silent for the probe's 3 s: the greeting's wait (a minute here) goes on while the probe is made.
    const Certificate held_certificate = make_certificate(folder.scratch(), "IP:127.0.0.1", "held");
    const std::string held_log = folder.scratch() / "held.log";
    PortServer held({kPython, email_script("fake_smtp_server.py"), "tls-held", held_log, held_certificate.cert,
                     held_certificate.key});
    store("127.0.0.1", held.port(), true);
    waits = smtp_client::Waits();
    waits.greeting = std::chrono::minutes(1);
    email_service::testing::set_waits(waits, std::chrono::minutes(2));
    const Json probed = call("email_test_connection", Json::object());
    email_service::testing::reset_time_limits();
    EXPECT_EQ(data_of(probed)["message"],
              "Connection failed: the server speaks TLS from the start: use port 465 (or turn off use_tls)");
    EXPECT_EQ(read_bytes(held_log), "the probe came while the first connection waited\n");

    const std::string late_log = folder.scratch() / "late.log";
    PortServer late({kPython, email_script("fake_smtp_server.py"), "greet-late", late_log});
    store("127.0.0.1", late.port(), true);
    const Json waited = call("email_test_connection", Json::object());
    EXPECT_EQ(data_of(waited)["message"], "Connection failed: the server does not offer STARTTLS");
    EXPECT_EQ(read_bytes(late_log).find("a second connection"), std::string::npos) << read_bytes(late_log);
}

TEST_F(Email, RejectedRequests) {
    const std::string prefix = "rejected: invalid args `request` for command `email_send`: ";
    struct Case {
        Json request;
        std::string error;
    } cases[] = {
        {simple({{"is_html", nullptr}}), prefix + "invalid type: null, expected a boolean"},
        {{{"to", {"a@b.org"}}, {"body", "x"}}, prefix + "missing field `subject`"},
        {{{"to", "a@b.org"}, {"subject", "s"}, {"body", "x"}}, prefix + "invalid type: string \"a@b.org\", expected a sequence"},
        {{{"a@b.org"}, nullptr, nullptr}, prefix + "invalid length 3, expected struct EmailSendRequest with 7 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(send(c.request)), c.error);
}

}  // namespace
}  // namespace tamrik
