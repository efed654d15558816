// ping: the reading of the system tool's output against outputs recorded from Debian's iputils-ping, the
// command line, environment and failure roads through a stand-in ping first on PATH, and one real ping of
// the loopback.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "processes/network_service_ping.hpp"
#include "support/json/json.hpp"
#include "support/run_command.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"

namespace tamrik {
namespace {

using network_service::parse_ping_output;
using network_service::PingReply;

// The two cases with a time too large to hold expect this value: 99999999999999999999999 is above
// 2^64 - 1, so the reading must stop at the largest number and neither wrap round nor drop the
// time.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// One run of the tool as the parser receives it: both outputs byte for byte, and the exit status.
struct Recording {
    std::string out;
    std::string err;
    int status = 0;
};

// Joins the three files NAME.out, NAME.err and NAME.status into one run. TAMRIK_TEST_DATA must be
// set, since a string is built straight from what getenv returns.
Recording recording(const std::string& name) {
    const std::string base = std::string(std::getenv("TAMRIK_TEST_DATA")) + "/ping/" + name;
    Recording r{testing::read_bytes(base + ".out"), testing::read_bytes(base + ".err"), 0};
    // stoi stops at the first character that is no digit, so a line end after the number does no
    // harm. A file without a number makes it throw, which fails the test.
    r.status = std::stoi(testing::read_bytes(base + ".status"));
    return r;
}

// What a case expects: a reply, or the failure text.
struct Expected {
    // Holds one of two things, told apart by the prefix "error: ": with it the case expects a
    // failure with the text that follows, without it a reply with this status.
    std::string status_or_error;
    // The fields from here on default to absent, and absence is checked too: the row {"TimedOut"}
    // demands a reply without address, time or TTL.
    std::optional<std::string> address = std::nullopt;
    std::optional<std::uint64_t> roundtrip_time = std::nullopt;
    std::optional<std::uint32_t> ttl = std::nullopt;
};

// Puts on the prefix by which expect_result knows a failure, so a table row can hold either kind
// in the same type.
Expected failure(std::string text) { return Expected{"error: " + std::move(text)}; }

// Must return void, because the ASSERT macros leave the function with a plain return. They leave
// only this helper, so a caller's loop goes on to its next case after a failed one.
void expect_result(const Result<PingReply>& result, const Expected& expected) {
    if (expected.status_or_error.starts_with("error: ")) {
        // The streamed text is evaluated only when the assertion fails, which is just when the
        // result does hold a reply whose status can be read. The assertion for the other road
        // below relies on the same rule for its error text.
        ASSERT_FALSE(result) << result->status;
        EXPECT_EQ("error: " + result.error().text, expected.status_or_error);
        return;
    }
    // Has to come before the four comparisons, which read through the result and need a reply in
    // it.
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result->status, expected.status_or_error);
    EXPECT_EQ(result->address, expected.address);
    EXPECT_EQ(result->roundtrip_time, expected.roundtrip_time);
    EXPECT_EQ(result->ttl, expected.ttl);
}

// Feeds recorded runs straight to the parser, so no ping is started and no network is needed. The
// routed replies expect a TTL of 63 where the loopback ones expect 64, which shows that the number
// is read from the line.
TEST(ParsePingOutput, RecordedOutputsOfTheSystemTool) {
    const struct {
        const char* name;
        Expected expected;
    } cases[] = {
        {"reply-v4-loopback", {"Success", "127.0.0.1", 0, 64}},
        {"reply-v6-loopback", {"Success", "::1", 0, 64}},
        {"reply-v4-routed", {"Success", "10.52.0.2", 0, 63}},
        {"reply-v6-routed", {"Success", "fd52::2", 0, 63}},
        {"ttl-exceeded-v4", {"TtlExpired", "10.51.0.1"}},
        {"hop-limit-v6", {"TtlExpired", "fd51::1"}},
        {"host-unreachable-v4-route", {"DestinationHostUnreachable", "10.51.0.1"}},
        {"host-unreachable-v4-arp", {"DestinationHostUnreachable", "10.51.0.2"}},
        {"address-unreachable-v6-nd", {"DestinationHostUnreachable", "fd51::2"}},
        {"host-unreachable-v6-route", {"DestinationNetworkUnreachable", "fd51::1"}},  // "No route"
        {"net-unreachable-v4", {"DestinationNetworkUnreachable", "10.51.0.1"}},
        {"net-unreachable-v6", {"DestinationNetworkUnreachable", "fd51::1"}},
        {"filtered-v4", {"DestinationProtocolUnreachable", "10.51.0.1"}},
        {"prohibited-v6", {"DestinationProhibited", "fd51::1"}},
        {"timeout-v4-blackhole", {"TimedOut"}},
        {"timeout-v6-blackhole", {"TimedOut"}},
        {"connect-network-unreachable", failure("Ping failed: connect: Network is unreachable")},
        {"connect-network-unreachable-v6", failure("Ping failed: connect: Cannot assign requested address")},
        {"unknown-host", failure("Ping failed: nosuch.invalid: Name or service not known")},
        // Only the leading prefix goes; the lines after it keep theirs.
        {"socket-not-permitted", failure("Ping failed: socktype: SOCK_RAW\nping: socket: Operation not permitted\n"
                                         "ping: => missing cap_net_raw+p capability or setuid?")},
    };
    // The trace adds the recording's name to a failure, as expect_result would otherwise report
    // its own place in the code for every row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Recording r = recording(c.name);
        expect_result(parse_ping_output(r.out, r.err, r.status), c.expected);
    }
}

// Takes both values as text, not as numbers, so that a case can put in what no number type could
// hold, such as "1.2.3" or 400 nines. The address is fixed, which is why the rows built with it
// expect 10.0.0.9.
std::string reply_line(std::string_view ttl, std::string_view time) {
    return fmt::format("PING 10.0.0.9 (10.0.0.9) 56(84) bytes of data.\n64 bytes from 10.0.0.9: icmp_seq=1 ttl={} time={} ms\n",
                       ttl, time);
}

// The rows pin the order of decision. A reply line on standard output wins over all else, then
// comes the first error line. With neither, exit code 1 means TimedOut, whatever standard error
// holds, and any other end is a failure that takes its text from standard error, or "no answer"
// when that is blank.
TEST(ParsePingOutput, LinesAndStatusesBeyondTheRecordings) {
    const struct {
        const char* what;
        std::string out;
        std::string err;
        // Absent stands for a ping ended by a signal, which has no exit code.
        std::optional<int> exit_code;
        // Times are whole milliseconds with halves going up: 0.5 gives 1, 1.49 gives 1 and 2.5
        // gives 3, where rounding to even would give 2. The two numbers differ when unreadable: a
        // bad time becomes 0, while a TTL that does not fit, such as 4294967296 (2^32), is left
        // absent and the reply still counts.
        Expected expected;
    } cases[] = {
        {"half rounds up", reply_line("64", "0.5"), "", 0, {"Success", "10.0.0.9", 1, 64}},
        {"below a half rounds down", reply_line("64", "1.49"), "", 0, {"Success", "10.0.0.9", 1, 64}},
        {"2.5 rounds away from zero", reply_line("64", "2.5"), "", 0, {"Success", "10.0.0.9", 3, 64}},
        {"whole milliseconds", reply_line("255", "12"), "", 0, {"Success", "10.0.0.9", 12, 255}},
        {"a time that is no number", reply_line("64", "1.2.3"), "", 0, {"Success", "10.0.0.9", 0, 64}},
        {"a time of dots only", reply_line("64", "."), "", 0, {"Success", "10.0.0.9", 0, 64}},
        {"a time too large for 64 bits", reply_line("64", "99999999999999999999999"), "", 0,
         {"Success", "10.0.0.9", kU64Max, 64}},
        {"a time too large for a double", reply_line("64", std::string(400, '9')), "", 0,
         {"Success", "10.0.0.9", kU64Max, 64}},
        {"a time too small for a double", reply_line("64", "0." + std::string(400, '0') + "1"), "", 0,
         {"Success", "10.0.0.9", 0, 64}},
        {"a ttl above 32 bits", reply_line("4294967296", "1.0"), "", 0, {"Success", "10.0.0.9", 1, std::nullopt}},
        {"the largest ttl", reply_line("4294967295", "1.0"), "", 0, {"Success", "10.0.0.9", 1, 4294967295u}},
        // \d is the Unicode digit class: Arabic-Indic digits match but read as no number.
        {"a ttl in other digits", reply_line("\u0666\u0664", "1.0"), "", 0, {"Success", "10.0.0.9", 1, std::nullopt}},
        {"a reply wins over the exit code", reply_line("64", "1.0"), "", 2, {"Success", "10.0.0.9", 1, 64}},
        {"a reply wins over an error line", "From 10.0.0.1 icmp_seq=1 Destination Host Unreachable\n" + reply_line("64", "1.0"),
         "", 0, {"Success", "10.0.0.9", 1, 64}},
        {"a reply line must start its line", "x64 bytes from 10.0.0.9: icmp_seq=1 ttl=64 time=1.0 ms\n", "", 1, {"TimedOut"}},
        {"a reply on standard error does not count", "", reply_line("64", "1.0"), 1, {"TimedOut"}},
        {"the colon after the address", "From 10.0.0.1: icmp_seq=1 Time to live exceeded\n", "", 1, {"TtlExpired", "10.0.0.1"}},
        {"an error line with exit code 1 keeps its status", "From 10.0.0.1 icmp_seq=1 Destination Host Unreachable\n", "", 1,
         {"DestinationHostUnreachable", "10.0.0.1"}},
        {"a signal does not hide an error line", "From 10.0.0.1 icmp_seq=1 Destination Net Unreachable\n", "", std::nullopt,
         {"DestinationNetworkUnreachable", "10.0.0.1"}},
        {"capitals are folded", "From 10.0.0.1 icmp_seq=1 DESTINATION PORT UNREACHABLE\n", "", 1,
         {"DestinationPortUnreachable", "10.0.0.1"}},
        {"protocol unreachable", "From 10.0.0.1 icmp_seq=1 Destination Protocol Unreachable\n", "", 1,
         {"DestinationProtocolUnreachable", "10.0.0.1"}},
        {"reassembly", "From 10.0.0.1 icmp_seq=1 Frag reassembly time exceeded\n", "", 1,
         {"TtlReassemblyTimeExceeded", "10.0.0.1"}},
        {"filtered from an IPv6 address", "From fd00::1 icmp_seq=1 Packet filtered\n", "", 1,
         {"DestinationProhibited", "fd00::1"}},
        {"prohibited from an IPv4 address", "From 10.0.0.1 icmp_seq=1 Dest Host Prohibited\n", "", 1,
         {"DestinationProtocolUnreachable", "10.0.0.1"}},
        {"the first row that matches wins", "From 10.0.0.1 icmp_seq=1 Net unreachable, hop limit\n", "", 1,
         {"TtlExpired", "10.0.0.1"}},
        {"any other message", "From 10.0.0.1 icmp_seq=1 Source Route Failed\n", "", 1,
         {"DestinationUnreachable", "10.0.0.1"}},
        {"the message loses its trailing blanks", "From 10.0.0.1 icmp_seq=1 Destination Host Unreachable \t\r\n", "", 1,
         {"DestinationHostUnreachable", "10.0.0.1"}},
        {"the first error line counts", "From 10.0.0.1 icmp_seq=1 Destination Host Unreachable\nFrom 10.0.0.2 icmp_seq=2 Packet filtered\n",
         "", 1, {"DestinationHostUnreachable", "10.0.0.1"}},
        {"nothing and exit code 1", "PING 10.0.0.9 (10.0.0.9) 56(84) bytes of data.\n", "", 1, {"TimedOut"}},
        {"nothing and exit code 2", "", "", 2, failure("Ping failed: no answer")},
        {"nothing and exit code 0", "", "", 0, failure("Ping failed: no answer")},
        {"ended by a signal", "", "", std::nullopt, failure("Ping failed: no answer")},
        {"white space only", "", " \n\t", 2, failure("Ping failed: no answer")},
        {"Unicode white space is trimmed", "", "\u00a0ping: bad\u3000\n", 2, failure("Ping failed: bad")},
        {"repeated prefixes all go", "", "ping: ping: ping: bad value\n", 2, failure("Ping failed: bad value")},
        {"a lone prefix", "", "ping: \n", 2, failure("Ping failed: ping:")},
        // The trim comes first: the last prefix has lost its blank and stays.
        {"only prefixes", "", "ping: ping: \n", 2, failure("Ping failed: ping:")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_result(parse_ping_output(c.out, c.err, c.exit_code), c.expected);
    }
}

// PATH for the whole test program while one test runs.
class PathOverride {
public:
    // Changes the environment of the whole process, so what the test itself starts by a bare name
    // is searched for in this path too.
    explicit PathOverride(const std::string& path) {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer hold it afterwards.
        if (const char* old = std::getenv("PATH")) old_ = old;
        ::setenv("PATH", path.c_str(), 1);
    }
    // Tells a PATH that was not set from an empty one: the first is removed again, the second set
    // back to empty.
    ~PathOverride() {
        if (old_) ::setenv("PATH", old_->c_str(), 1);
        else ::unsetenv("PATH");
    }
    // A copy would put the old PATH back a second time, perhaps while another override is still
    // meant to hold.
    PathOverride(const PathOverride&) = delete;
    PathOverride& operator=(const PathOverride&) = delete;

private:
    std::optional<std::string> old_;
};

// Sends the arguments through the command dispatcher and returns the whole envelope, or a null
// value when the answer cannot be parsed. It expects the call to resolve, so it suits failures
// reported inside the envelope but not arguments rejected in decoding.
Json call(const Json& args) {
    auto result = testing::call_command("ping", json::write(args));
    EXPECT_TRUE(result.settlement.resolved) << result.printed();
    json::ParseError error;
    auto parsed = json::parse(result.settlement.text, &error);
    return parsed ? *parsed : Json();
}

// A stand-in ping first on PATH: records its arguments, LC_ALL and what its standard input is, then
// prints the recording named by PING_STAND_IN_CASE (a base path) and exits with its status.
class StandIn : public ::testing::Test {
protected:
    // The script must be in place and executable before a test makes its call. Which case it plays
    // is left open here: a test that lets it run has to set PING_STAND_IN_CASE itself.
    void SetUp() override {
        script_ = folder_ / "bin/ping";
        // The logs are written before the case is chosen, so every way of ending leaves them.
        // "${LC_ALL-unset}" prints "unset" only when the variable is missing, which keeps that
        // apart from an empty one. The signal case kills the script's own shell, so the caller
        // sees no exit code.
        testing::write_bytes(script_, R"sh(#!/bin/sh
log="$PING_STAND_IN_LOG"
printf '%s\n' "$@" > "$log.args"
printf '%s' "${LC_ALL-unset}" > "$log.lc_all"
readlink /proc/self/fd/0 > "$log.stdin"
case "$PING_STAND_IN_CASE" in
  signal) kill -9 $$ ;;
  flood) yes 'flood of standard error' | head -n 200000 >&2
         echo '64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=7.6 ms'
         yes 'and of standard output' | head -n 200000
         exit 0 ;;
esac
cat "$PING_STAND_IN_CASE.out"
cat "$PING_STAND_IN_CASE.err" >&2
exit "$(cat "$PING_STAND_IN_CASE.status")"
)sh");
        ::chmod(script_.c_str(), 0755);
        ::setenv("PING_STAND_IN_LOG", (folder_ / "log").c_str(), 1);
        path_.emplace((folder_ / "bin") + ":/usr/bin:/bin");
    }
    // Undoes SetUp's changes to the process environment, so that the next test finds the old PATH
    // and no case left over from this one.
    void TearDown() override {
        path_.reset();
        ::unsetenv("PING_STAND_IN_LOG");
        ::unsetenv("PING_STAND_IN_CASE");
    }
    // Sets a base path to which the script adds .out, .err and .status. The names "signal" and
    // "flood" must not come through here: the script compares the whole value, and a path in front
    // would keep them from matching.
    void play(const std::string& recording_name) {
        ::setenv("PING_STAND_IN_CASE", (std::string(std::getenv("TAMRIK_TEST_DATA")) + "/ping/" + recording_name).c_str(), 1);
    }
    // The script overwrites its logs on each run, so this shows the latest run and has to be read
    // before the next call.
    std::string logged(const std::string& what) { return testing::read_bytes(folder_ / ("log." + what)); }

    testing::ScratchFolder folder_;
    std::string script_;
    // Optional because the path can be made only once the folder is known, and so that TearDown
    // can put PATH back at a moment of its choosing.
    std::optional<PathOverride> path_;
};

TEST_F(StandIn, TheFixedCommandLineInTheCLocale) {
    const struct {
        Json args;
        // The argument of -W, in seconds with three decimals: a timeout of 1500 ms gives "1.500"
        // and 123456789 gives "123456.789". Zero is raised to one millisecond, "0.001", and a
        // timeout that is missing or null counts as 5000 ms.
        std::string wait;
        std::string address;
    } cases[] = {
        {{{"host", "127.0.0.1"}, {"timeout", 1500}}, "1.500", "127.0.0.1"},
        {{{"host", "127.0.0.1"}, {"timeout", 1000}}, "1.000", "127.0.0.1"},
        {{{"host", "127.0.0.1"}, {"timeout", 0}}, "0.001", "127.0.0.1"},
        {{{"host", "127.0.0.1"}, {"timeout", 1}}, "0.001", "127.0.0.1"},
        {{{"host", "127.0.0.1"}, {"timeout", 123456789}}, "123456.789", "127.0.0.1"},
        {{{"host", "127.0.0.1"}}, "5.000", "127.0.0.1"},
        {{{"host", "127.0.0.1"}, {"timeout", nullptr}}, "5.000", "127.0.0.1"},
        // The standard form of a literal, not the text as typed.
        {{{"host", "0:0:0:0:0:0:0:1"}, {"timeout", 250}}, "0.250", "::1"},
        {{{"host", "::FFFF:127.0.0.1"}, {"timeout", 250}}, "0.250", "::ffff:127.0.0.1"},
    };
    play("reply-v4-loopback");
    for (const auto& c : cases) {
        SCOPED_TRACE(json::write(c.args));
        const Json reply = call(c.args);
        // The same answer is right for the IPv6 rows as well, because the address is read from the
        // played recording and not from the host asked for. Comparing the written text fixes the
        // order of the keys too.
        EXPECT_EQ(json::write(reply["data"]), R"({"status":"Success","address":"127.0.0.1","roundtrip_time":0,"ttl":64})");
        // The script logs one argument to a line, so this checks their number and order as well as
        // their text.
        EXPECT_EQ(logged("args"), fmt::format("-n\n-c\n1\n-W\n{}\n{}\n", c.wait, c.address));
        EXPECT_EQ(logged("lc_all"), "C");
        // The ping gets an empty input and not the one of the program that starts it. The line end
        // is readlink's; the LC_ALL log has none.
        EXPECT_EQ(logged("stdin"), "/dev/null\n");
    }
}

TEST_F(StandIn, AHostNameIsPingedAtItsFirstAddress) {
    auto getent = testing::run_program({"/usr/bin/getent", "ahosts", "localhost"});
    const std::string first = getent.out.substr(0, getent.out.find(' '));
    ASSERT_FALSE(first.empty()) << getent.err;
    play("reply-v4-loopback");
    // The answer is not looked at: it comes from the recording, and only the logged command line
    // shows which address was chosen.
    call({{"host", "localhost"}});
    EXPECT_EQ(logged("args"), fmt::format("-n\n-c\n1\n-W\n5.000\n{}\n", first));
}

// A ping that gets no reply is still a successful call with a status, its missing values written
// as null. Only a ping that gave no result at all turns success to false and fills the error.
TEST_F(StandIn, RepliesAndFailuresInTheEnvelope) {
    const struct {
        const char* recording;
        std::string envelope_without_time;
    } cases[] = {
        {"timeout-v4-blackhole",
         R"({"success":true,"data":{"status":"TimedOut","address":null,"roundtrip_time":null,"ttl":null},"error":null})"},
        {"prohibited-v6",
         R"({"success":true,"data":{"status":"DestinationProhibited","address":"fd51::1","roundtrip_time":null,"ttl":null},"error":null})"},
        {"connect-network-unreachable",
         R"({"success":false,"data":null,"error":"Ping failed: connect: Network is unreachable"})"},
        {"signal", R"({"success":false,"data":null,"error":"Ping failed: no answer"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recording);
        // The signal case is a word the script knows and not a recording, so it is set directly.
        if (std::string(c.recording) == "signal") ::setenv("PING_STAND_IN_CASE", "signal", 1);
        else play(c.recording);
        Json reply = call({{"host", "127.0.0.1"}, {"timeout", 100}});
        EXPECT_TRUE(reply["timestamp"].is_string());
        // The time of the call differs on each run, so it is checked for its type above and taken
        // out before the whole text is compared.
        reply.erase("timestamp");
        EXPECT_EQ(json::write(reply), c.envelope_without_time);
    }
}

TEST_F(StandIn, BothOutputsAreReadToTheirEnd) {
    // Far more than a pipe holds on each stream: the shell must read both side by side.
    ::setenv("PING_STAND_IN_CASE", "flood", 1);
    // The script writes 200000 lines of 24 bytes to standard error, about 4.8 MB, before the reply
    // line, and about 4.6 MB to standard output after it. A reader that emptied standard output
    // first would wait for ever, as the script would be stuck on its full error pipe. The time of
    // 7.6 ms rounds to 8.
    EXPECT_EQ(json::write(call({{"host", "127.0.0.1"}})["data"]),
              R"({"status":"Success","address":"127.0.0.1","roundtrip_time":8,"ttl":64})");
}

// Each block lays its own PATH over the fixture's and gives it back at its end. Both leave out the
// system folders, where the search could otherwise go on and find a real ping.
TEST_F(StandIn, APingThatCannotStart) {
    ::chmod(script_.c_str(), 0644);
    {
        // Not executable: as for any program search, the denial is what remains.
        const PathOverride only_here(folder_ / "bin");
        // With mode 0644 no execute bit is set at all, so the start is refused to root as well and
        // the test holds for any user.
        EXPECT_EQ(call({{"host", "127.0.0.1"}})["error"], "Could not start 'ping': Permission denied (os error 13)");
    }
    {
        // No ping is ever put under this path, so the search ends without having met a file it was
        // denied.
        const PathOverride nowhere(folder_ / "empty");
        EXPECT_EQ(call({{"host", "127.0.0.1"}})["error"], "Could not start 'ping': No such file or directory (os error 2)");
    }
}

TEST_F(StandIn, NamesThatDoNotResolveRunNoPing) {
    // Set although no ping should run: one started by mistake would then play a normal reply and
    // leave its log, which the last check looks for.
    play("reply-v4-loopback");
    // The resolver's own text for the failure, asked independently.
    auto python = testing::run_program(
        {"/usr/bin/python3", "-c",
         "import socket\ntry:\n socket.getaddrinfo('nosuch.invalid', 0, 0, socket.SOCK_STREAM)\n"
         "except socket.gaierror as e:\n print(e.strerror, end='')"});
    // Without a text from Python the comparison below would have nothing to expect. The wording
    // belongs to the system's resolver, so it is asked for and not written down here.
    ASSERT_FALSE(python.out.empty()) << python.err;
    EXPECT_EQ(call({{"host", "nosuch.invalid"}})["error"],
              "Could not resolve 'nosuch.invalid': failed to lookup address information: " + python.out);
    // Brackets make the text a name to look up and not an address. Only the start is compared,
    // which rfind with position 0 does, since the reason after it is the resolver's.
    EXPECT_EQ(call({{"host", "[::1]"}})["error"].get<std::string>().rfind("Could not resolve '[::1]': ", 0), 0u);
    // The length 3 is needed because a string made from the bare literal would end at the zero
    // byte and ask for "a". The expected text is joined around the zero byte for the same reason.
    EXPECT_EQ(call({{"host", std::string("a\0b", 3)}})["error"],
              std::string("Could not resolve 'a") + '\0' + "b': file name contained an unexpected NUL byte");
    // The script writes this log before anything else, so its absence shows that none of the three
    // calls started a ping.
    EXPECT_FALSE(testing::exists(folder_ / "log.args"));
}

TEST(PingArguments, DecodingRejectsBadValues) {
    const struct {
        const char* args;
        // Most rows stop after the command's name, so they pin which argument is blamed and leave
        // the wording of the reason open. The missing host has its reason spelled out.
        const char* rejection_start;
    } cases[] = {
        {R"({"timeout":1})", "rejected: invalid args `host` for command `ping`: command ping missing required key host"},
        {R"({"host":5})", "rejected: invalid args `host` for command `ping`: "},
        {R"({"host":"127.0.0.1","timeout":-1})", "rejected: invalid args `timeout` for command `ping`: "},
        {R"({"host":"127.0.0.1","timeout":1.5})", "rejected: invalid args `timeout` for command `ping`: "},
        {R"({"host":"127.0.0.1","timeout":"5"})", "rejected: invalid args `timeout` for command `ping`: "},
        // host is decoded first.
        {R"({"host":null,"timeout":-1})", "rejected: invalid args `host` for command `ping`: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string printed = testing::call_command("ping", std::string(c.args)).printed();
        EXPECT_EQ(printed.rfind(c.rejection_start, 0), 0u) << printed;
    }
}

// The system's own ping, where the machine has it and lets it send.
TEST(RealPing, TheLoopbackAnswers) {
    // The last candidate that can be run is kept. Either will do, since it only serves to find out
    // whether this machine may ping.
    std::string tool;
    for (const char* candidate : {"/usr/bin/ping", "/bin/ping"})
        if (::access(candidate, X_OK) == 0) tool = candidate;
    if (tool.empty()) GTEST_SKIP() << "no ping program on this machine";
    // Tried without the command first, so that a machine that cannot send skips the test, while a
    // failure after this point is the command's own.
    auto direct = testing::run_program({tool, "-n", "-c", "1", "-W", "1", "127.0.0.1"});
    if (direct.status != 0) GTEST_SKIP() << "this machine forbids ping to send: " << direct.err;

    const Json reply = call({{"host", "127.0.0.1"}, {"timeout", 1000}});
    ASSERT_EQ(reply["success"], true) << json::write(reply);
    EXPECT_EQ(reply["data"]["status"], "Success");
    EXPECT_EQ(reply["data"]["address"], "127.0.0.1");
    // Only the type is checked, as the time itself differs from run to run; on the loopback it can
    // well round to 0.
    ASSERT_TRUE(reply["data"]["roundtrip_time"].is_number_unsigned()) << reply;
    // The loopback's replies carry the system's default TTL.
    const std::string ttl = testing::read_bytes("/proc/sys/net/ipv4/ip_default_ttl");
    // No router lies between, so the TTL arrives as it was sent. stoul stops at the line end that
    // follows the number in the kernel's file.
    EXPECT_EQ(reply["data"]["ttl"], std::stoul(ttl));
}

}  // namespace
}  // namespace tamrik
