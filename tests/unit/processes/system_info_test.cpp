// system_info, disk_info, env_vars, process_list and process_kill with the machine itself as the oracle:
// uname, /etc/os-release, df, ps and kill(0) on the same machine in the same test.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "processes/system_info_service.hpp"
#include "support/json/json.hpp"
#include "support/run_command.hpp"
#include "support/run_program.hpp"

namespace tamrik {
namespace {

// Sends args as JSON text through the dispatcher and parses the text it settles with. A rejection
// records a failed expectation but does not stop the test, so its text is parsed too; text that is
// not JSON gives a default Json.
Json envelope(const std::string& cmd, const Json& args = Json::object()) {
    auto result = testing::call_command(cmd, json::write(args));
    EXPECT_TRUE(result.settlement.resolved) << result.printed();
    json::ParseError error;
    auto parsed = json::parse(result.settlement.text, &error);
    return parsed ? *parsed : Json();
}

// Hands back standard output alone. The exit status is not looked at, so a failing tool shows up
// as a mismatch in the caller's comparison.
std::string shell_out(const std::string& script) {
    return testing::run_program({"/bin/sh", "-c", script}).out;
}

// Strips newlines and spaces from the end only, since tools such as uname end their line with a
// newline that the command's answer lacks. Leading blanks stay.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

TEST(SystemInfo, FiguresAgreeWithTheSystemsOwnTools) {
    const Json info = envelope("system_info")["data"];
    const std::vector<std::string> keys = {"os_name", "os_version", "kernel_version", "hostname", "uptime", "boot_time",
                                           "cpu_count", "cpu_brand", "cpu_frequency", "total_memory", "used_memory",
                                           "available_memory", "total_swap", "used_swap", "architecture"};
    // Collected into a vector and not a set, so a key that is missing, added or moved fails the
    // comparison.
    std::vector<std::string> order;
    for (const auto& [key, value] : info.items()) order.push_back(key);
    EXPECT_EQ(order, keys);
    EXPECT_EQ(info["kernel_version"], trimmed(shell_out("uname -r")));
    EXPECT_EQ(info["hostname"], trimmed(shell_out("uname -n")));
    // Sourcing the file leaves its quoting rules to the shell, so NAME="Some Linux" is compared
    // without its quotes.
    EXPECT_EQ(info["os_name"], trimmed(shell_out(". /etc/os-release && printf %s \"$NAME\"")));
    // The :- form covers a VERSION_ID that is unset as well as one that is empty.
    EXPECT_EQ(info["os_version"], trimmed(shell_out(". /etc/os-release && printf %s \"${VERSION_ID:-Unknown}\"")));
    EXPECT_EQ(info["architecture"], "x86_64");
    EXPECT_EQ(info["cpu_count"], std::stoi(shell_out("grep -c ^processor /proc/cpuinfo")));
    // An exact sum, so used memory has to be the total less the available memory, not the total
    // less the free memory.
    EXPECT_EQ(info["used_memory"].get<std::uint64_t>() + info["available_memory"].get<std::uint64_t>(),
              info["total_memory"].get<std::uint64_t>());
    // MemTotal is in units of 1024 bytes: 2048 there means 2097152 here. The %.0f keeps awk from
    // writing a large figure with an exponent.
    EXPECT_EQ(info["total_memory"], std::stoull(shell_out("awk '/^MemTotal/ {printf \"%.0f\", $2 * 1024}' /proc/meminfo")));
    const auto now = static_cast<std::uint64_t>(::time(nullptr));
    // Both figures are in seconds, so boot time plus uptime is the present. The tolerance of 3
    // takes up rounding and the time the tools above needed.
    EXPECT_NEAR(static_cast<double>(info["boot_time"].get<std::uint64_t>() + info["uptime"].get<std::uint64_t>()),
                static_cast<double>(now), 3.0);
}

TEST(DiskInfo, ListsTheMountsThatDfShowsBeyondTheSkippedKinds) {
    const Json disks = envelope("disk_info")["data"];
    ASSERT_TRUE(disks.is_array());
    for (const auto& disk : disks) {
        SCOPED_TRACE(json::write(disk));
        const std::string mount = disk["mount_point"];
        EXPECT_FALSE(mount.starts_with("/proc") || mount.starts_with("/sys"));
        EXPECT_NE(disk["file_system"], "tmpfs");
        EXPECT_GT(disk["total_space"].get<std::uint64_t>(), 0u);
        // df on the same mount: the block size times the blocks, as df -B1 --output=size writes it for
        // file systems whose fragment and block sizes agree.
        const std::string size = trimmed(shell_out(fmt::format("stat -f -c '%S %s %b' '{}'", mount)));
        // The first field is read just to get past it. With a block size of 4096 and 1000 blocks
        // the expected total is 4096000 bytes.
        std::istringstream fields(size);
        std::uint64_t fragment = 0, block = 0, blocks = 0;
        fields >> fragment >> block >> blocks;
        EXPECT_EQ(disk["total_space"].get<std::uint64_t>(), block * blocks);
    }
}

TEST(EnvVars, PrefixesAreComparedWithoutCase) {
    ::setenv("TAMRIK_ENV_PROBE", "1", 1);
    ::setenv("tamrik_env_lower", "2", 1);
    ::setenv("\xC3\xA9lan", "3", 1);  // élan
    // The request has no prefix here, which gives the whole environment; the null and the empty
    // prefix below must answer the same.
    const Json all = envelope("env_vars", {{"request", Json::object()}})["data"];
    EXPECT_EQ(all["TAMRIK_ENV_PROBE"], "1");
    EXPECT_EQ(all["PATH"], std::getenv("PATH"));
    EXPECT_EQ(envelope("env_vars", {{"request", {{"prefix", nullptr}}}})["data"], all);
    EXPECT_EQ(envelope("env_vars", {{"request", {{"prefix", ""}}}})["data"], all);
    // The prefix matches in any case, but the names come back in the case they were set with.
    EXPECT_EQ(envelope("env_vars", {{"request", {{"prefix", "Tamrik_Env"}}}})["data"],
              (Json{{"TAMRIK_ENV_PROBE", "1"}, {"tamrik_env_lower", "2"}}));
    // The prefix is a capital É, whose second byte differs from that of the é in the name, so case
    // has to be folded beyond ASCII.
    EXPECT_EQ(envelope("env_vars", {{"request", {{"prefix", "\xC3\x89"}}}})["data"], (Json{{"\xC3\xA9lan", "3"}}));
    // Called directly because a rejection is what is wanted, and envelope() would record it as a
    // failure.
    EXPECT_EQ(testing::call_command("env_vars", std::string("{}")).printed(),
              "rejected: invalid args `request` for command `env_vars`: command env_vars missing required key request");
}

TEST(ProcessList, EntriesAgreeWithPsAndAreSortedByCpu) {
    // The limit is far above the usual number of processes, so that this one and process 1 are not
    // cut off.
    const Json all = envelope("process_list", {{"request", {{"limit", 100000}}}})["data"];
    ASSERT_FALSE(all.empty());
    // Starts above any real figure so that the first entry passes. After that each entry may equal
    // the one before it but not exceed it.
    double previous = 1e9;
    bool found_self = false, found_init = false;
    for (const auto& entry : all) {
        EXPECT_LE(entry["cpu_usage"].get<double>(), previous);
        previous = entry["cpu_usage"].get<double>();
        if (entry["pid"] == ::getpid()) {
            found_self = true;
            EXPECT_EQ(entry["parent_pid"], ::getppid());
            EXPECT_EQ(entry["name"], trimmed(shell_out(fmt::format("ps -o comm= -p {}", ::getpid()))));
        }
        if (entry["pid"] == 1) {
            found_init = true;
            // Process 1 has no parent process, and the answer says so with null, not with 0.
            EXPECT_EQ(entry["parent_pid"], nullptr);
        }
    }
    // The checks inside the loop are skipped for a process that is not listed, so its presence is
    // asserted separately.
    EXPECT_TRUE(found_self);
    EXPECT_TRUE(found_init);
    EXPECT_EQ(envelope("process_list", {{"request", {{"limit", 3}}}})["data"].size(), 3u);
    // Zero means no entries, not no limit.
    EXPECT_EQ(envelope("process_list", {{"request", {{"limit", 0}}}})["data"].size(), 0u);
    EXPECT_LE(envelope("process_list", {{"request", Json::object()}})["data"].size(), 50u);
    EXPECT_EQ(testing::call_command("process_list", std::string(R"({"request":{"limit":-1}})")).printed(),
              "rejected: invalid args `request` for command `process_list`: invalid value: integer `-1`, expected u64");
}

TEST(ProcessList, CpuUseShowsABusyProcessAndStatesAreNamed) {
    const pid_t busy = ::fork();
    if (busy == 0) for (;;) {}
    const pid_t stopped = ::fork();
    if (stopped == 0) {
        ::pause();
        ::_exit(0);
    }
    ::kill(stopped, SIGSTOP);
    int stop_status = 0;
    // Without WUNTRACED the wait would not return for a child that is merely stopped, and the list
    // could be taken before the stop took effect.
    ASSERT_EQ(::waitpid(stopped, &stop_status, WUNTRACED), stopped);  // once it has stopped
    ASSERT_TRUE(WIFSTOPPED(stop_status));
    // Taken while both children are alive. They are killed and reaped before the entries are
    // checked, and SIGKILL ends a stopped process as well.
    const Json all = envelope("process_list", {{"request", {{"limit", 100000}}}})["data"];
    ::kill(busy, SIGKILL);
    ::kill(stopped, SIGKILL);
    ::waitpid(busy, nullptr, 0);
    ::waitpid(stopped, nullptr, 0);
    for (const auto& entry : all) {
        if (entry["pid"] == busy) {
            // How much of a core the busy loop gets depends on the machine's load (CI runs many suites
            // at once), so only its being seen at all is certain, within what the cores can give.
            EXPECT_GT(entry["cpu_usage"].get<double>(), 0.0) << json::write(entry);
            // One core counts as 100, so 8 cores allow up to 801 with the margin of 1.
            EXPECT_LE(entry["cpu_usage"].get<double>(), 100.0 * std::thread::hardware_concurrency() + 1.0);
            EXPECT_EQ(entry["status"], "Run");
        }
        if (entry["pid"] == stopped) {
            EXPECT_EQ(entry["status"], "Stop");
        }
    }
    // A letter without a name is shown by its character code, and N is 78 in ASCII.
    EXPECT_EQ(system_info_service::status_text('N'), "Unknown(78)");
    EXPECT_EQ(system_info_service::status_text(0), "Unknown(0)");
    EXPECT_EQ(system_info_service::status_text('x'), "Dead");
}

TEST(ProcessKill, RefusesTheShellAndLowIdsAndKillsAChild) {
    EXPECT_EQ(envelope("process_kill", {{"pid", ::getpid()}})["error"],
              "Refusing to kill the app's own process (use app_exit)");
    for (int pid : {0, 1, 4})
        EXPECT_EQ(envelope("process_kill", {{"pid", pid}})["error"], "Refusing to kill critical system process");
    // The largest 32-bit id becomes -1 as a pid_t, which kill() takes to mean every process the
    // caller may signal. It must be answered as not found before it gets that far.
    EXPECT_EQ(envelope("process_kill", {{"pid", 4294967295u}})["error"], "Process 4294967295 not found");
    // The pipe's write end closes with the child's exec: its end of file says the child is "sleep".
    int exec_seen[2];
    ASSERT_EQ(::pipe2(exec_seen, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "30", nullptr);
        ::_exit(1);
    }
    ::close(exec_seen[1]);
    char ignored = 0;
    // Returns 0 once no write end is left open, which is why the parent closed its own first. An
    // interrupted read is tried again.
    while (::read(exec_seen[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    ::close(exec_seen[0]);
    const Json killed = envelope("process_kill", {{"pid", child}});
    EXPECT_EQ(killed["data"], fmt::format("Process {} (sleep) terminated", child));
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child is reaped here, and its status must show SIGKILL, not an exit of its own after 30
    // seconds.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace
}  // namespace tamrik
