// E-mail against Debian's exim on loopback (tests/data/email/exim_server.py): a strict server that refuses
// lines over 998 octets, with login offered always or only after STARTTLS; the queued messages as Python's
// email package reads them. And connections whose lookup or addresses never answer, in a child process
// that sees a hosts file and a resolver of the test's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <functional>

#include <gtest/gtest.h>

#include "secrets/encrypted_storage.hpp"
#include "support/io/unique_fd.hpp"
#include "support/settings_fixture.hpp"
#include "support/smtp_fixture.hpp"
#include "web/email_service.hpp"
#include "web/smtp_client.hpp"

namespace tamrik {
namespace {

using namespace testing;

constexpr const char* kUser = kSmtpUser;
constexpr const char* kPassword = kSmtpPassword;

class Exim : public EmailTest {
protected:
    std::unique_ptr<PortServer> exim(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {kPython, email_script("exim_server.py"), "serve", out, "--user", kUser,
                                         "--password", kPassword};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<PortServer>(argv);
    }
    // The queued messages, in the order they arrived.
    Json messages() const {
        auto run = run_program({kPython, email_script("exim_server.py"), "messages", out});
        if (run.status != 0) throw std::runtime_error("exim_server.py messages: " + run.err);
        return parse(run.out);
    }
};

const Json kSent = Json{{"success", true}, {"message", "Email sent successfully"}};

// Our header lines (exim's Received continues with tabs) are at most 78 octets.
void expect_folded_at_78(const Json& message) {
    const std::string raw = message["raw"];
    const std::string head = raw.substr(0, raw.find("\n\n"));
    bool received = false;
    std::size_t start = 0;
    for (std::size_t end; (end = head.find('\n', start)) != std::string::npos || start < head.size();
         start = end + 1) {
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(start, end - start);
        if (line.starts_with("Received:")) received = true;
        else if (line.front() != ' ' && line.front() != '\t') received = false;
        if (received) continue;
        EXPECT_LE(line.size(), 78u) << line;
    }
}

TEST_F(Exim, EveryMessageHasAMessageIdOfItsOwnWithTheSendersDomain) {
    auto server = exim();
    store("127.0.0.1", server->port(), false);
    ASSERT_EQ(data_of(send(simple())), kSent);
    ASSERT_EQ(data_of(send(simple())), kSent);
    const Json queued = messages();
    ASSERT_EQ(queued.size(), 2u) << queued;
    std::vector<std::string> ids;
    for (const auto& message : queued) {
        ASSERT_TRUE(message["message_id"].is_string()) << message["raw"];
        const std::string id = message["message_id"];
        EXPECT_TRUE(id.starts_with("<") && id.ends_with("@example.org>")) << id;
        EXPECT_GE(id.size(), std::string("<@example.org>").size() + 32) << id;
        EXPECT_EQ(message["headers"]["Message-ID"].size(), 1u);
        EXPECT_EQ(message["defects"], Json::array());
        ids.push_back(id);
    }
    EXPECT_NE(ids[0], ids[1]);
}

// Long display names and subjects fold at spaces, or travel as encoded words where a word is too long:
// the strict server takes the message, no header line passes 78 octets, and Python reads every value back.
TEST_F(Exim, LongHeadersAreFoldedAndReadBackWhole) {
    auto server = exim();
    store("127.0.0.1", server->port(), false);
    std::string spaced;
    while (spaced.size() < 1200) spaced += "Longname" + std::to_string(spaced.size() % 10) + " ";
    spaced = spaced.substr(0, 1199) + "x";
    const std::string one_word(1200, 'n');
    std::string quoted;
    while (quoted.size() < 600) quoted += "Doe, Jane \"JD\" \\ ";
    quoted += "end";
    std::string wide;
    while (wide.size() < 900) wide += "Grüße aus Köln ✓ ";
    wide += "Ende";
    struct Entry {
        std::string name;
        std::string address;
    } entries[] = {
        {spaced, "spaced@example.org"},
        {one_word, "word@example.org"},
        {quoted, "quoted@example.org"},
        {wide, "wide@example.org"},
    };
    Json to = Json::array();
    Json expected_to = Json::array();
    for (const auto& e : entries) {
        std::string escaped;
        for (char c : e.name) escaped += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        to.push_back("\"" + escaped + "\" <" + e.address + ">");
        expected_to.push_back({e.name, e.address});
    }
    // Many short recipients make a long list of their own.
    Json cc = Json::array();
    Json expected_cc = Json::array();
    for (int i = 0; i < 60; ++i) {
        cc.push_back(fmt::format("Copy {} <copy{}@example.org>", i, i));
        expected_cc.push_back({fmt::format("Copy {}", i), fmt::format("copy{}@example.org", i)});
    }
    struct Case {
        std::string subject;
    } subjects[] = {{spaced}, {one_word}, {wide}};
    for (const auto& c : subjects) {
        Json request = simple({{"to", to}, {"cc", cc}, {"subject", c.subject}});
        ASSERT_EQ(data_of(send(request)), kSent) << json::write(send(request));
    }
    const Json queued = messages();
    ASSERT_EQ(queued.size(), std::size(subjects));
    for (std::size_t i = 0; i < queued.size(); ++i) {
        const Json& message = queued[i];
        // Python's address parser keeps the space between two adjacent encoded words, which RFC 2047
        // drops; a name of one long word, which only such words can carry, is read by its RFC 2047 decoder.
        ASSERT_EQ(message["to"].size(), expected_to.size()) << message["to"];
        for (std::size_t j = 0; j < expected_to.size(); ++j) {
            EXPECT_EQ(message["to"][j][1], expected_to[j][1]);
            if (expected_to[j][1] == "word@example.org") {
                const std::string decoded = message["decoded"]["To"];
                EXPECT_NE(decoded.find(", " + one_word + " <word@example.org>, "), std::string::npos) << decoded;
            } else {
                EXPECT_EQ(message["to"][j][0], expected_to[j][0]);
            }
        }
        EXPECT_EQ(message["cc"], expected_cc);
        EXPECT_EQ(message["from"], parse(R"([["Sender Name","sender@example.org"]])"));
        EXPECT_EQ(message["headers"]["Subject"], Json::array({subjects[i].subject}));
        EXPECT_EQ(message["defects"], Json::array());
        expect_folded_at_78(message);
    }
}

// A run of spaces no line can split travels in encoded words; words between tabs fold at the tabs.
TEST_F(Exim, RunsOfWhiteSpaceAreFoldedOrEncoded) {
    auto server = exim();
    store("127.0.0.1", server->port(), false);
    const std::string spaces = "Run" + std::string(1200, ' ') + "End";
    std::string tabbed;
    for (int i = 0; i < 300; ++i) tabbed += "w" + std::to_string(i % 10) + "\t";
    tabbed += "end";
    const std::string subjects[] = {spaces, tabbed, std::string(1200, '\t') + "x"};
    for (const auto& subject : subjects)
        ASSERT_EQ(data_of(send(simple({{"to", {"\"" + spaces + "\" <run@example.org>"}}, {"subject", subject}}))),
                  kSent);
    const Json queued = messages();
    ASSERT_EQ(queued.size(), std::size(subjects));
    for (std::size_t i = 0; i < queued.size(); ++i) {
        const Json& message = queued[i];
        EXPECT_EQ(message["headers"]["Subject"], Json::array({subjects[i]}));
        EXPECT_EQ(message["to"][0][1], "run@example.org");
        EXPECT_EQ(message["decoded"]["To"], spaces + " <run@example.org>");
        EXPECT_EQ(message["defects"], Json::array());
        expect_folded_at_78(message);
    }
}

// Text a reader could decode as an encoded word is sent encoded, so that it reads back as written; so are a
// subject's white space at its ends and a display name's runs of spaces.
TEST_F(Exim, TextShapedLikeAnEncodedWordReadsBackAsWritten) {
    auto server = exim();
    store("127.0.0.1", server->port(), false);
    const struct Case {
        std::string subject, name;
    } cases[] = {
        {"=?utf-8?b?SGk=?=", "=?utf-8?q?Hi?="},
        {" Leading space", "Two  Spaces"},
        {"Trailing space ", "x=?iso-8859-1?q?y?="},
        {"In a=?utf-8?q?word?=", "Plain Name"},
    };
    for (const auto& c : cases)
        ASSERT_EQ(data_of(send(simple({{"to", {"\"" + c.name + "\" <to@example.org>"}}, {"subject", c.subject}}))), kSent);
    const Json queued = messages();
    ASSERT_EQ(queued.size(), std::size(cases));
    for (std::size_t i = 0; i < queued.size(); ++i) {
        EXPECT_EQ(queued[i]["decoded"]["Subject"], cases[i].subject) << i;
        EXPECT_EQ(queued[i]["to"][0][0], cases[i].name) << i;
        EXPECT_EQ(queued[i]["defects"], Json::array()) << i;
    }
}

// A server that announces SIZE refuses a message too large for it at MAIL, before it is uploaded; a domain
// of non-ASCII letters travels in its IDNA form; exim, which offers PIPELINING, takes pipelined recipients.
TEST_F(Exim, SizeIsAnnouncedDomainsGoAsIdnaAndRecipientsArePipelined) {
    auto server = exim({"--size-limit", "20K"});
    store("127.0.0.1", server->port(), false);
    const std::string big = folder.scratch() / "big.bin";
    write_bytes(big, std::string(64 << 10, 'x'));
    const std::string refused = error_of(send(simple({{"attachments", {big}}})));
    EXPECT_TRUE(refused.starts_with("Failed to send email: the sender was refused: 552")) << refused;
    Json to = Json::array({"user@b\u00fccher.example"});
    for (int i = 0; i < 120; ++i) to.push_back(fmt::format("r{}@example.org", i));
    ASSERT_EQ(data_of(send(simple({{"to", to}}))), kSent);
    const Json queued = messages();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0]["to"][0][1], "user@xn--bcher-kva.example");
    EXPECT_EQ(queued[0]["to"].size(), 121u);
}

TEST_F(Exim, AServerThatOffersLoginOnlyAfterStartTlsIsToldApart) {
    Certificate certificate = make_certificate(folder.scratch(), "DNS:localhost", "exim");
    ::setenv("SSL_CERT_FILE", certificate.cert.c_str(), 1);
    auto server = exim({"--cert", certificate.cert, "--key", certificate.key, "--auth-after-tls"});
    const std::string why = "the server asks for TLS first: it offers a login only after STARTTLS, which use_tls in "
                            "the SMTP settings turns on";
    store("localhost", server->port(), false);
    EXPECT_EQ(data_of(call("email_test_connection", Json::object())),
              (Json{{"success", false}, {"message", "Connection failed: " + why}}));
    EXPECT_EQ(error_of(send(simple())), "Failed to send email: " + why);
    EXPECT_EQ(messages(), Json::array());
    // As the text says: with use_tls the same server takes the login and the message.
    store("localhost", server->port(), true);
    EXPECT_EQ(data_of(send(simple())), kSent);
    EXPECT_EQ(messages().size(), 1u);
}

TEST_F(Exim, AnAddressWithAForeignCharacterNamesThatCharacterWhole) {
    auto server = exim();
    store("127.0.0.1", server->port(), false);
    struct Case {
        std::string address;
        std::string character;
    } cases[] = {
        {"jürgen@example.test", "ü"},
        {"用户@example.org", "用"},
        {"smile😀@example.org", "😀"},
        {"a,b@example.org", ","},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(send(simple({{"to", {c.address}}}))),
                  fmt::format("Invalid to email {}: the part before the '@' holds the character '{}'", c.address,
                              c.character));
    }
    EXPECT_EQ(messages(), Json::array());
}

// ---- A deadline over the lookup and every address ----

// A listener on `address`:`port` (0: one the system picks) whose backlog is full: connections to it are
// never answered.
struct SilentListener {
    UniqueFd listener;
    std::vector<UniqueFd> fillers;
    int port = 0;
    SilentListener(const std::string& address, int wanted_port) {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<std::uint16_t>(wanted_port));
        ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
        listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int on = 1;
        ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
            ::listen(listener.get(), 0) != 0)
            throw std::runtime_error("cannot listen on " + address);
        socklen_t length = sizeof where;
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&where), &length);
        port = ntohs(where.sin_port);
        for (int i = 0; i < 4; ++i) {
            fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            (void)::connect(fillers.back().get(), reinterpret_cast<sockaddr*>(&where), sizeof where);
        }
    }
};

// What `body` answers in a child process that sees `hosts` as /etc/hosts and `resolver` as
// /etc/resolv.conf, in a mount namespace of its own; nothing when this process may not make one.
std::optional<std::string> with_own_names(const ScratchFolder& scratch, const std::string& hosts,
                                          const std::string& resolver, const std::function<std::string()>& body) {
    write_bytes(scratch / "hosts", hosts);
    write_bytes(scratch / "resolv.conf", resolver);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string answer = "-";
        if (::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount((scratch / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0 &&
            ::mount((scratch / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0)
            answer = body();
        (void)!::write(fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    if (answer == "-") return std::nullopt;
    return answer;
}

// With a step limit of 5 s and a whole limit of 1 s, a host of three silent addresses, or a resolver that
// never answers, ends the connection at 1 s: not after a step's time for each address, nor after the
// resolver's own time-out (5 s here). The text says which limit ended it: the whole exchange's.
TEST(SmtpDeadline, CoversTheLookupAndEveryAddress) {
    ScratchFolder scratch;
    const std::vector<std::string> silent = {"127.61.0.2", "127.61.0.3", "127.61.0.4"};
    std::vector<std::unique_ptr<SilentListener>> listeners;
    listeners.push_back(std::make_unique<SilentListener>(silent[0], 0));
    const int port = listeners[0]->port;
    for (std::size_t i = 1; i < silent.size(); ++i)
        listeners.push_back(std::make_unique<SilentListener>(silent[i], port));
    // A name server that takes every question and answers none.
    UniqueFd resolver(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in dns{};
    dns.sin_family = AF_INET;
    dns.sin_port = htons(53);
    ::inet_pton(AF_INET, "127.61.0.53", &dns.sin_addr);
    const bool resolver_ready = ::bind(resolver.get(), reinterpret_cast<sockaddr*>(&dns), sizeof dns) == 0;
    std::vector<std::string> hosts_to_try = {"silent.test"};
    if (resolver_ready) hosts_to_try.push_back("unanswered.test");

    std::string hosts = "127.0.0.1 localhost\n";
    for (const auto& address : silent) hosts += address + " silent.test\n";
    auto answers = with_own_names(scratch, hosts, "nameserver 127.61.0.53\noptions timeout:5 attempts:1\n", [&] {
        std::string out;
        for (const auto& host : hosts_to_try) {
            auto transport = smtp_client::Transport::create({host, static_cast<std::uint16_t>(port),
                                                             smtp_client::Security::None, kUser, kPassword,
                                                             smtp_client::Waits::all(std::chrono::seconds(5)),
                                                             std::chrono::seconds(1)});
            const auto start = std::chrono::steady_clock::now();
            auto connection = smtp_client::Connection::open(*transport);
            const auto took = std::chrono::steady_clock::now() - start;
            out += fmt::format("{}\t{}\n", connection ? std::string("connected") : connection.error().text,
                               std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
        }
        return out;
    });
    if (!answers) GTEST_SKIP() << "no mount namespace of its own (needs root)";
    const std::string whole = ": the whole exchange with the server may take at most 1 second";
    std::vector<std::pair<std::string, std::string>> expected = {
        {"timed out connecting to the server" + whole, "silent.test"},
        {"timed out looking up the address of unanswered.test" + whole, "unanswered.test"},
    };
    expected.resize(hosts_to_try.size());
    std::size_t start = 0;
    for (const auto& [text, host] : expected) {
        const std::size_t end = answers->find('\n', start);
        ASSERT_NE(end, std::string::npos) << *answers;
        const std::string line = answers->substr(start, end - start);
        const std::size_t tab = line.find('\t');
        EXPECT_EQ(line.substr(0, tab), text) << host;
        const int took = std::stoi(line.substr(tab + 1));
        EXPECT_GE(took, 1000) << host;
        start = end + 1;
    }
    if (!resolver_ready) GTEST_SKIP() << "the lookup was not tried: no name server could listen on 127.61.0.53:53";
}

}  // namespace
}  // namespace tamrik
