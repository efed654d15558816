// dns_lookup_host, dns_lookup_addr and tcp_connect on loopback only: localhost and the IPv6 loopback
// checked against getent, a refused port, a listener that accepts, one whose queue is full so that the
// connection waits for the time-out, and the literal rules as a table.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <limits>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/io/unique_fd.hpp"
#include "support/json/json.hpp"
#include "support/run_command.hpp"
#include "support/run_program.hpp"

namespace tamrik {
namespace {

// Gives the parsed reply of one command. A failure of the command itself still counts as resolved
// here and shows as success false with an error text, so tests of rejected arguments call
// call_command directly. A reply that does not parse becomes a default Json.
Json envelope(const std::string& cmd, const Json& args) {
    auto result = testing::call_command(cmd, json::write(args));
    EXPECT_TRUE(result.settlement.resolved) << result.printed();
    json::ParseError error;
    auto parsed = json::parse(result.settlement.text, &error);
    return parsed ? *parsed : Json();
}

// A listening socket on the loopback of the family, port chosen by the system.
struct Listener {
    // The port accepts connections only while this descriptor is open, so a test keeps its
    // Listener in scope as long as it connects.
    UniqueFd fd;
    // In host byte order, ready to be put into JSON or a message.
    std::uint16_t port = 0;
};

Listener listen_on(int family, int backlog) {
    Listener out;
    out.fd.reset(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Zeroed storage leaves the port at 0, which asks bind for a free one. The type is large
    // enough for either family's address.
    sockaddr_storage storage{};
    socklen_t length;
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        length = sizeof *in6;
    }
    // EXPECT and not ASSERT: a fatal assertion returns without a value, so it cannot be used in a
    // function that returns a Listener.
    EXPECT_EQ(::bind(out.fd.get(), reinterpret_cast<sockaddr*>(&storage), length), 0);
    EXPECT_EQ(::listen(out.fd.get(), backlog), 0);
    // Reads back the port that bind chose. The length goes in as the size available and comes out
    // as the size written, so it must be set before the call.
    EXPECT_EQ(::getsockname(out.fd.get(), reinterpret_cast<sockaddr*>(&storage), &length), 0);
    out.port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    return out;
}

// A port where nothing listens: bound, then closed.
std::uint16_t free_port(int family) {
    Listener probe = listen_on(family, 1);
    return probe.port;
}

TEST(DnsLookupHost, AgreesWithGetentForTheLoopbackNames) {
    for (const char* host : {"localhost", "127.0.0.1", "::1", "ip6-localhost"}) {
        SCOPED_TRACE(host);
        auto getent = testing::run_program({"/usr/bin/getent", "ahostsv4", host});
        std::vector<std::string> expected;
        for (const char* database : {"ahosts"}) {
            auto listed = testing::run_program({"/usr/bin/getent", database, host});
            std::istringstream lines(listed.out);
            for (std::string line; std::getline(lines, line);) {
                std::string address = line.substr(0, line.find(' '));
                if (!address.empty() && std::find(expected.begin(), expected.end(), address) == expected.end())
                    expected.push_back(address);
            }
        }
        const Json reply = envelope("dns_lookup_host", {{"host", host}});
        // A name this machine does not know, as ip6-localhost may be, gives no lines from getent,
        // and then the command has to fail too.
        if (expected.empty()) {
            EXPECT_EQ(reply["success"], false) << json::write(reply);
            continue;
        }
        ASSERT_EQ(reply["success"], true) << json::write(reply);
        // Compares the order as well as the addresses, so the command must keep the resolver's
        // order and drop repeats.
        EXPECT_EQ(reply["data"].get<std::vector<std::string>>(), expected);
    }
}

TEST(DnsLookupHost, FailuresNameTheHostAsPassed) {
    // The top-level name .invalid is reserved and never resolves. Only the start of the error is
    // compared, because the reason after it comes from the system's resolver.
    const Json unknown = envelope("dns_lookup_host", {{"host", "no-such-host.invalid"}});
    EXPECT_EQ(unknown["success"], false);
    EXPECT_TRUE(unknown["error"].get<std::string>().starts_with(
        "Could not resolve 'no-such-host.invalid': failed to lookup address information: "))
        << unknown["error"];
    // The explicit length 10 (5 + 1 + 4) keeps the NUL and what follows it; built from the bare
    // literal, the string would end at "local".
    EXPECT_EQ(envelope("dns_lookup_host", {{"host", std::string("local\0host", 10)}})["error"],
              std::string("Could not resolve 'local") + '\0' + "host': data provided contains a nul byte");
}

TEST(DnsLookupAddr, OnlyIpLiteralsAreLookedUp) {
    // Each entry breaks one rule of the literals, such as a leading zero, a part above 255,
    // brackets, a zone, a wrong number of parts, a second "::" or a group of five digits. The
    // error quotes the text untrimmed, so " " appears as ' '.
    for (const char* address : {"localhost", "01.2.3.4", "256.1.1.1", "[::1]", "fe80::1%eth0", "1.2.3", "1.2.3.4.5",
                                "1::2::3", "", " ", "12345::", "::ffff:1.2.3.04", "1.2.3.4 x"}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(envelope("dns_lookup_addr", {{"address", address}})["error"],
                  fmt::format("'{}' is not an IP address", address));
    }
    // Surrounding white space is trimmed; the loopback has a name in /etc/hosts.
    const Json named = envelope("dns_lookup_addr", {{"address", " 127.0.0.1\t"}});
    auto getent = testing::run_program({"/usr/bin/getent", "hosts", "127.0.0.1"});
    std::istringstream fields(getent.out);
    std::string ip, name;
    // The line holds the address and then its names; the first name is the one compared. It stays
    // empty when getent finds nothing.
    fields >> ip >> name;
    if (name.empty()) {
        EXPECT_TRUE(named["error"].get<std::string>().starts_with("No name found for 127.0.0.1: ")) << named;
    } else {
        EXPECT_EQ(named["data"], name);
    }
    // A documentation address has no name: an error naming the address in its standard form.
    const Json none = envelope("dns_lookup_addr", {{"address", "2001:DB8:0:0:0:0:0:1"}});
    EXPECT_EQ(none["success"], false);
    EXPECT_TRUE(none["error"].get<std::string>().starts_with("No name found for 2001:db8::1: ")) << none;
}

TEST(TcpConnect, AnswersTheAddressThatAccepted) {
    // Nobody calls accept: the kernel completes the handshake and queues the connection, which is
    // enough for connect to succeed.
    Listener v4 = listen_on(AF_INET, 8);
    EXPECT_EQ(envelope("tcp_connect", {{"host", "127.0.0.1"}, {"port", v4.port}, {"timeout", 2000}})["data"], "127.0.0.1");
    Listener v6 = listen_on(AF_INET6, 8);
    EXPECT_EQ(envelope("tcp_connect", {{"host", "::1"}, {"port", v6.port}, {"timeout", 2000}})["data"], "::1");
    // By name: whichever loopback address localhost gives first that listens.
    const Json by_name = envelope("tcp_connect", {{"host", "localhost"}, {"port", v4.port}, {"timeout", 2000}});
    EXPECT_EQ(by_name["data"], "127.0.0.1") << by_name;
}

TEST(TcpConnect, LimitsBeyondTheClocksRangeWaitAsLongAsNeeded) {
    // Turned into the clock's nanoseconds these limits overflow: the attempt must not take them as passed.
    Listener listener = listen_on(AF_INET, 8);
    // The first value is the smallest that overflows: 9223372036855 ms is 9223372036855000000 ns,
    // just above the signed 64-bit maximum 9223372036854775807. The largest, multiplied by 1000000
    // with wrap-around, would come out as minus one millisecond.
    for (const std::uint64_t timeout : {std::uint64_t{9'223'372'036'855}, std::uint64_t{10'000'000'000'000},
                                        std::numeric_limits<std::uint64_t>::max()}) {
        SCOPED_TRACE(timeout);
        const Json reply = envelope("tcp_connect", {{"host", "127.0.0.1"}, {"port", listener.port}, {"timeout", timeout}});
        EXPECT_EQ(reply["data"], "127.0.0.1") << json::write(reply);
    }
}

TEST(TcpConnect, FailuresNameTheSocketAddress) {
    const std::uint16_t port4 = free_port(AF_INET), port6 = free_port(AF_INET6);
    EXPECT_EQ(envelope("tcp_connect", {{"host", "127.0.0.1"}, {"port", port4}, {"timeout", 2000}})["error"],
              fmt::format("Could not connect to 127.0.0.1:{}: Connection refused (os error 111)", port4));
    // The message puts an IPv6 address in brackets to set it apart from the port, but the host
    // argument must come without them, as the next case shows.
    EXPECT_EQ(envelope("tcp_connect", {{"host", "::1"}, {"port", port6}, {"timeout", 2000}})["error"],
              fmt::format("Could not connect to [::1]:{}: Connection refused (os error 111)", port6));
    const Json bracketed = envelope("tcp_connect", {{"host", "[::1]"}, {"port", port6}, {"timeout", 100}});
    EXPECT_TRUE(bracketed["error"].get<std::string>().starts_with("Could not resolve '[::1]': ")) << bracketed;
    // This text for a NUL differs from the one dns_lookup_host gives, so the two are not
    // interchangeable.
    EXPECT_EQ(envelope("tcp_connect", {{"host", std::string("a\0b", 3)}, {"port", 1}, {"timeout", 100}})["error"],
              std::string("Could not resolve 'a") + '\0' + "b': file name contained an unexpected NUL byte");
}

TEST(TcpConnect, AListenerThatNeverAcceptsRunsIntoTheTimeOut) {
    // A backlog of 0 with its queue filled: the next connection is never completed.
    Listener full = listen_on(AF_INET, 0);
    // Holds the client sockets open to the end of the test; otherwise each would close at the end
    // of its pass through the loop.
    std::vector<UniqueFd> fillers;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(full.port);
    // Linux still queues one connection with a backlog of 0, so four attempts are more than enough
    // to fill it. The sockets are non-blocking because a blocking connect would hang on the full
    // queue, and the pause afterwards lets the handshakes settle.
    for (int i = 0; i < 4; ++i) {
        UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(client.get(), reinterpret_cast<sockaddr*>(&target), sizeof target);
        fillers.push_back(std::move(client));
    }
    ::usleep(100000);
    const auto start = std::chrono::steady_clock::now();
    const Json reply = envelope("tcp_connect", {{"host", "127.0.0.1"}, {"port", full.port}, {"timeout", 300}});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply["error"], fmt::format("Could not connect to 127.0.0.1:{}: connection timed out", full.port));
    // Slightly below the 300 ms limit to allow for timer rounding. There is no upper bound, since
    // a busy machine may take longer.
    EXPECT_GE(took, std::chrono::milliseconds(290));
    // A limit of 0 is an error here, whereas run_command takes it as no limit.
    const Json zero = envelope("tcp_connect", {{"host", "127.0.0.1"}, {"port", full.port}, {"timeout", 0}});
    EXPECT_EQ(zero["error"], fmt::format("Could not connect to 127.0.0.1:{}: cannot set a 0 duration timeout", full.port));
}

TEST(TcpConnect, PortsOutOfRangeAreRejected) {
    // 65536 is one more than a u16 holds. The payload is raw JSON and the printed result is
    // compared, because these calls are rejected and never reach a success or error reply.
    EXPECT_EQ(testing::call_command("tcp_connect", std::string(R"({"host":"127.0.0.1","port":65536,"timeout":1})")).printed(),
              "rejected: invalid args `port` for command `tcp_connect`: invalid value: integer `65536`, expected u16");
    EXPECT_EQ(testing::call_command("tcp_connect", std::string(R"({"host":"127.0.0.1","port":-1,"timeout":1})")).printed(),
              "rejected: invalid args `port` for command `tcp_connect`: invalid value: integer `-1`, expected u16");
    // The time-out has no default: leaving the key out is a rejection.
    EXPECT_EQ(testing::call_command("tcp_connect", std::string(R"({"host":"127.0.0.1","port":1})")).printed(),
              "rejected: invalid args `timeout` for command `tcp_connect`: command tcp_connect missing required key timeout");
}

}  // namespace
}  // namespace tamrik
