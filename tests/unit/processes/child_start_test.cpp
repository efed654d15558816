// How every child program starts, whichever way the shell starts it: with its three standard streams and
// none of the shell's other descriptors, with no blocked signal whatever the starting thread blocks, and
// many starts at once each running their own program with their own streams.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "processes/command_service_launch.hpp"
#include "support/io/fd_io.hpp"
#include "support/io/pipe.hpp"
#include "support/io/program_run.hpp"
#include "support/json/json.hpp"
#include "support/run_command.hpp"

namespace tamrik {
namespace {

Json envelope(const std::string& cmd, const Json& args, const testing::CallOptions& options = {}) {
    auto result = testing::call_command(cmd, json::write(args), options);
    EXPECT_TRUE(result.settlement.resolved) << result.printed();
    json::ParseError error;
    auto parsed = json::parse(result.settlement.text, &error);
    return parsed ? *parsed : Json();
}

// The messages of every per-call channel, by channel id.
class Channels {
public:
    bool push(std::uint64_t id, std::string text) {
        const std::lock_guard lock(mutex_);
        messages_[id].push_back(Json::parse(text));
        changed_.notify_all();
        return true;
    }
    // Waits until the channel's last message is "Terminated"; its messages.
    std::vector<Json> until_terminated(std::uint64_t id) {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            auto& list = messages_[id];
            return !list.empty() && list.back()["event"] == "Terminated";
        })) << "no Terminated on channel " << id;
        return messages_[id];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, std::vector<Json>> messages_;
};

struct SpawnFixture {
    std::shared_ptr<testing::HeadlessApp> app = testing::make_headless_app();
    std::shared_ptr<Channels> channels = std::make_shared<Channels>();

    testing::CallOptions options() {
        testing::CallOptions o;
        o.app = app;
        o.channel_sender = [channels = channels](std::uint64_t id, std::string text) {
            return channels->push(id, std::move(text));
        };
        return o;
    }
    // Runs the script through shell_spawn on channel `id` to its end; what it printed on standard output.
    std::string run(const std::string& script, std::uint64_t id) {
        const Json reply = envelope("shell_spawn", {{"program", "/bin/sh"}, {"args", {"-c", script}},
                                                    {"options", Json::object()}, {"onEvent", fmt::format("__CHANNEL__:{}", id)}},
                                    options());
        EXPECT_EQ(reply["success"], true) << json::write(reply);
        std::string out;
        for (const auto& m : channels->until_terminated(id))
            if (m["event"] == "Stdout") out += m["payload"].get<std::string>();
        return out;
    }
};

Json run_sh(const std::string& script) {
    return envelope("run_command", {{"request", {{"command", "/bin/sh"}, {"args", {"-c", script}}}}})["data"];
}

// A descriptor held by the shell without close-on-exec, as libraries in the shell's process open them.
struct InheritableDescriptor {
    int fd = ::open("/dev/null", O_RDONLY);
    ~InheritableDescriptor() { ::close(fd); }
};

bool inheritable(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && !(flags & FD_CLOEXEC);
}

TEST(ChildStart, AChildGetsItsThreeStandardStreamsAndNoOtherDescriptor) {
    const InheritableDescriptor planted;
    ASSERT_GE(planted.fd, 3);
    int loose_pipe[2];
    ASSERT_EQ(::pipe(loose_pipe), 0);
    // The shell lists its own descriptors; ":" keeps it from replacing itself by ls, whose would show.
    const std::string script = "ls /proc/$$/fd; :";
    // run_command leaves standard input to be inherited: the child has it when the test program has it.
    const std::string inherited_input = inheritable(0) ? "0\n" : "";
    SpawnFixture spawn;
    struct Case {
        const char* way;
        std::function<std::string()> listed;
        std::string expected;
    } cases[] = {
        {"run_command", [&] { return run_sh(script)["stdout"].get<std::string>(); }, inherited_input + "1\n2\n"},
        {"run_commands_batch",
         [&] {
             const Json batch = envelope("run_commands_batch",
                                         {{"request", {{"commands", {{{"command", "/bin/sh"}, {"args", {"-c", script}}}}}}}});
             return batch["data"]["results"][0]["stdout"].get<std::string>();
         },
         inherited_input + "1\n2\n"},
        {"shell_spawn", [&] { return spawn.run(script, 1); }, "0\n1\n2\n"},
        {"run_program (converters and system tools)",
         [&] {
             auto out = run_program("/bin/sh", {"-c", script});
             return out ? out->out : out.error().text;
         },
         "0\n1\n2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        EXPECT_EQ(c.listed(), c.expected);
    }
    ::close(loose_pipe[0]);
    ::close(loose_pipe[1]);
}

// The status line of the signals as the kernel shows it for a process, e.g. "SigBlk:\t0000000000000000".
std::string signal_line(std::istream& status, const std::string& name) {
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name + ":")) return line;
    return "";
}

std::string signal_mask_text(std::uint64_t mask) { return fmt::format("{:016x}", mask); }
std::uint64_t bit(int sig) { return std::uint64_t{1} << (sig - 1); }

TEST(ChildStart, AChildStartsWithNoBlockedSignalAndTheDefaultBrokenPipe) {
    // The starting thread blocks a signal and the shell ignores SIGPIPE (as GUI toolkits do) and SIGTERM.
    sigset_t blocked, previous_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);
    struct sigaction ignore {}, previous_pipe{}, previous_term{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous_pipe);
    ::sigaction(SIGTERM, &ignore, &previous_term);
    std::uint64_t own_ignored = 0;
    {
        std::ifstream own("/proc/self/status");
        std::istringstream(signal_line(own, "SigIgn").substr(8)) >> std::hex >> own_ignored;
    }

    auto pipe = make_pipe();
    ASSERT_TRUE(pipe);
    const auto command = command_service::build_child_command("/bin/cat", {"/proc/self/status"}, std::nullopt,
                                                              std::map<std::string, std::string>{}, std::nullopt);
    auto child = command_service::start_child(command, {-1, pipe->write.get(), -1});
    pipe->write.reset();
    ASSERT_TRUE(child) << child.error().text;
    std::string status_text;
    char buffer[4096];
    for (ssize_t n; (n = fd_io::read_some(pipe->read.get(), buffer, sizeof buffer)) > 0;) status_text.append(buffer, n);
    int error = 0;
    EXPECT_EQ((*child)->wait(&error).value_or(-1), 0);

    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ::sigaction(SIGPIPE, &previous_pipe, nullptr);
    ::sigaction(SIGTERM, &previous_term, nullptr);

    struct Case {
        const char* line;
        std::uint64_t mask;
    } cases[] = {
        {"SigBlk", 0},
        // Ignored signals stay ignored, but for SIGPIPE: a child writing into a closed pipe ends as usual.
        {"SigIgn", own_ignored & ~bit(SIGPIPE)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::istringstream lines(status_text);
        EXPECT_EQ(signal_line(lines, c.line), fmt::format("{}:\t{}", c.line, signal_mask_text(c.mask)));
    }
    EXPECT_NE(own_ignored & bit(SIGTERM), 0u);
}

TEST(ChildStart, ManyStartsAtOnceEachRunTheirOwnProgram) {
    constexpr int kCount = 50;
    // A batch of 50 side by side: every result is its own command's, in order.
    Json commands = Json::array();
    for (int i = 0; i < kCount; ++i)
        commands.push_back({{"command", "/bin/sh"}, {"args", {"-c", "echo out $0; echo err $0 >&2; exit $1", std::to_string(i), std::to_string(i % 7)}}});
    const Json batch = envelope("run_commands_batch", {{"request", {{"commands", commands}, {"max_concurrent", kCount}}}})["data"];
    ASSERT_EQ(batch["results"].size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(batch["results"][i], (Json{{"stdout", fmt::format("out {}\n", i)}, {"stderr", fmt::format("err {}\n", i)}, {"status", i % 7}}));
    }

    // 50 shell_spawn calls from 50 threads at once: each channel gets its own program's output.
    SpawnFixture spawn;
    std::vector<std::string> outputs(kCount);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCount; ++i)
        callers.emplace_back([&, i] { outputs[i] = spawn.run(fmt::format("echo spawned {}", i), 100 + i); });
    for (auto& caller : callers) caller.join();
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(outputs[i], fmt::format("spawned {}\n", i));
}

}  // namespace
}  // namespace tamrik
