// network_info against iproute2's own reading of the same network namespace (`ip -j addr`, the default
// routes), on this machine and in a private namespace whose interfaces the test makes, so that the
// answer is known exactly; and the host-name rule in a private UTS namespace.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/json/json.hpp"
#include "support/run_command.hpp"
#include "support/run_program.hpp"
#include "support/support_file.hpp"

namespace tamrik {
namespace {

const std::string kOracle = testing::support_file("ip_network_info.py");

std::string ip_tool() {
    for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(candidate, X_OK) == 0) return candidate;
    return {};
}

Json parsed(const std::string& text) {
    json::ParseError error;
    auto value = json::parse(text, &error);
    EXPECT_TRUE(value) << error.message << " in " << text;
    return value ? *value : Json();
}

// network_info through the real dispatcher, in a child program started by `prefix` (a namespace
// wrapper), so that the command reads that namespace.
Json network_info_in(std::vector<std::string> prefix, const char* command = "network_info") {
    prefix.push_back(std::getenv("TAMRIK_COMMAND_RUNNER"));
    prefix.push_back(command);
    auto run = testing::run_program(prefix);
    EXPECT_EQ(run.status, 0) << run.err;
    return parsed(run.out);
}

TEST(NetworkInfo, AgreesWithIproute2OnThisMachine) {
    if (ip_tool().empty()) GTEST_SKIP() << "iproute2 is not installed";
    const Json expected = parsed(testing::run_program({"/usr/bin/python3", kOracle}).out);
    auto result = testing::call_command("network_info", std::string("{}"));
    ASSERT_TRUE(result.settlement.resolved) << result.printed();
    const Json reply = parsed(result.settlement.text);
    ASSERT_EQ(reply["success"], true);
    EXPECT_EQ(reply["data"], expected) << json::write(reply["data"]) << "\n" << json::write(expected);
    // The loopback is always there, internal, without a hardware address.
    ASSERT_FALSE(reply["data"]["interfaces"].empty());
    EXPECT_EQ(reply["data"]["interfaces"][0]["name"], "lo");
    EXPECT_EQ(reply["data"]["interfaces"][0]["internal"], true);
}

// A network namespace of the test's own, removed at the end.
class PrivateNamespace {
public:
    PrivateNamespace() : name_(fmt::format("tamrik-netinfo-{}", ::getpid())) {
        ip_ = ip_tool();
        if (ip_.empty() || ::geteuid() != 0) return;
        ok_ = testing::run_program({ip_, "netns", "add", name_}).status == 0;
    }
    ~PrivateNamespace() {
        if (ok_) testing::run_program({ip_, "netns", "del", name_});
    }
    PrivateNamespace(const PrivateNamespace&) = delete;
    PrivateNamespace& operator=(const PrivateNamespace&) = delete;

    bool ok() const { return ok_; }
    // `ip -n NAME ARGS...`; false (with the text in the failure) when it fails.
    ::testing::AssertionResult ip(const std::string& args) {
        std::vector<std::string> argv{ip_, "-n", name_};
        std::string word;
        for (std::istringstream words(args); words >> word;) argv.push_back(word);
        auto run = testing::run_program(argv);
        if (run.status == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "ip " << args << ": " << run.err;
    }
    Json ip_json(const std::string& args) {
        std::vector<std::string> argv{ip_, "-n", name_, "-j"};
        std::string word;
        for (std::istringstream words(args); words >> word;) argv.push_back(word);
        return parsed(testing::run_program(argv).out);
    }
    std::vector<std::string> exec() const { return {ip_, "netns", "exec", name_}; }

private:
    std::string name_;
    std::string ip_;
    bool ok_ = false;
};

TEST(NetworkInfo, APrivateNamespaceIsReportedExactly) {
    PrivateNamespace ns;
    if (!ns.ok()) GTEST_SKIP() << "needs root and `ip netns` to make a private network namespace";
    // Link-local addresses are given by hand (addrgenmode none), so that none appears on its own later.
    for (const char* step : {
             "link set lo up",
             // Up and running, with two IPv4 and two IPv6 addresses and a default route of each family.
             "link add tk-up type veth peer name tk-peer", "link set tk-up addrgenmode none",
             "link set tk-peer addrgenmode none", "link set tk-up address 02:00:5e:10:00:01",
             "addr add 10.77.1.2/24 dev tk-up", "addr add 198.51.100.7/32 dev tk-up",
             "addr add fd77::2/64 dev tk-up nodad", "addr add fe80::77:2/64 dev tk-up nodad",
             "link set tk-up up", "link set tk-peer up",
             "route add default via 10.77.1.1 dev tk-up", "-6 route add default via fd77::1 dev tk-up",
             // Up and running, one address of prefix 0; its peer (tk-wide-peer) is up and running with no address.
             "link add tk-wide type veth peer name tk-wide-peer", "link set tk-wide addrgenmode none",
             "link set tk-wide-peer addrgenmode none", "link set tk-wide address 02:00:5e:10:00:02",
             "addr add 192.0.2.5/0 dev tk-wide", "link set tk-wide up", "link set tk-wide-peer up",
             // Up but not running: its peer is down, so it has no carrier.
             "link add tk-carrier type veth peer name tk-down", "addr add 10.88.0.1/16 dev tk-carrier",
             "link set tk-carrier up",
             // Down, with an address.
             "link add tk-off type veth peer name tk-off-peer", "addr add 10.99.0.1/8 dev tk-off"}) {
        ASSERT_TRUE(ns.ip(step));
    }
    // The kernel marks a link running a moment after it comes up: wait for the four that must be.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        int running = 0;
        for (const auto& link : ns.ip_json("link show")) {
            const auto flags = link["flags"].get<std::vector<std::string>>();
            const bool up = std::find(flags.begin(), flags.end(), "UP") != flags.end();
            const bool no_carrier = std::find(flags.begin(), flags.end(), "NO-CARRIER") != flags.end();
            const std::string name = link["ifname"];
            if (up && !no_carrier && (name == "lo" || name == "tk-up" || name == "tk-wide" || name == "tk-wide-peer"))
                ++running;
        }
        if (running == 4) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the links never came up";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int tk_up_index = ns.ip_json("link show tk-up")[0]["ifindex"];

    const Json data = network_info_in(ns.exec())["data"];
    const Json expected = parsed(fmt::format(R"({{"hostname":"{}","interfaces":[
        {{"name":"lo","mac":"00:00:00:00:00:00","internal":true,"addresses":[
            {{"address":"127.0.0.1","netmask":"255.0.0.0","family":"IPv4","cidr":"127.0.0.1/8"}},
            {{"address":"::1","netmask":"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff","family":"IPv6","cidr":"::1/128","scopeid":0}}],
         "gateways":[]}},
        {{"name":"tk-up","mac":"02:00:5e:10:00:01","internal":false,"addresses":[
            {{"address":"10.77.1.2","netmask":"255.255.255.0","family":"IPv4","cidr":"10.77.1.2/24"}},
            {{"address":"198.51.100.7","netmask":"255.255.255.255","family":"IPv4","cidr":"198.51.100.7/32"}},
            {{"address":"fd77::2","netmask":"ffff:ffff:ffff:ffff::","family":"IPv6","cidr":"fd77::2/64","scopeid":0}},
            {{"address":"fe80::77:2","netmask":"ffff:ffff:ffff:ffff::","family":"IPv6","cidr":"fe80::77:2/64","scopeid":{}}}],
         "gateways":["10.77.1.1","fd77::1"]}},
        {{"name":"tk-wide","mac":"02:00:5e:10:00:02","internal":false,"addresses":[
            {{"address":"192.0.2.5","netmask":"0.0.0.0","family":"IPv4","cidr":"192.0.2.5/0"}}],
         "gateways":[]}}]}})",
                                             testing::run_program({"/usr/bin/python3", "-c", "import socket; print(socket.gethostname(), end='')"}).out,
                                             tk_up_index));
    EXPECT_EQ(data, expected) << json::write(data);
    // And iproute2 reads the namespace the same way.
    std::vector<std::string> oracle = ns.exec();
    oracle.insert(oracle.end(), {"/usr/bin/python3", kOracle});
    EXPECT_EQ(data, parsed(testing::run_program(oracle).out));
}

TEST(HostName, InAPrivateUtsNamespace) {
    if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs root and unshare";
    const struct {
        const char* set;  // a Python bytes literal
        std::string reported;
    } cases[] = {
        {R"(b'tamrik-test')", "tamrik-test"},
        {R"(b'a' * 64)", std::string(64, 'a')},  // the longest name the system allows
        {R"(b'bad\xffname')", "Unknown"},        // not UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        for (const char* command : {"network_info", "system_info"}) {
            SCOPED_TRACE(command);
            const std::string script = fmt::format(
                "import os, socket, sys\nsocket.sethostname({})\nos.execv(sys.argv[1], sys.argv[1:])", c.set);
            const Json reply = network_info_in({"/usr/bin/unshare", "--uts", "/usr/bin/python3", "-c", script}, command);
            EXPECT_EQ(reply["data"]["hostname"], c.reported) << json::write(reply);
        }
    }
}

}  // namespace
}  // namespace tamrik
