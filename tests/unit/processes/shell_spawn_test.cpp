// shell_spawn, shell_stdin_write and shell_kill with real /bin/sh children: the events on the channel,
// the line cutting across reads, the output modes, standard input, kills (of programs whose children hold
// their pipes too), the exit step's kill, and the rejection and error texts.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "processes/command_service.hpp"
#include "support/json/json.hpp"
#include "support/run_command.hpp"
#include "support/scratch_folder.hpp"

namespace tamrik {
namespace {

using command_service::SpawnedChildren;
using testing::call_command;
using namespace std::chrono_literals;

// The messages that reach the page's channel, in order.
class ChannelLog {
public:
    bool push(std::uint64_t, std::string text) {
        json::ParseError error;
        auto message = json::parse(text, &error);
        EXPECT_TRUE(message) << text;
        const std::lock_guard lock(mutex_);
        messages_.push_back(message ? *message : Json());
        changed_.notify_all();
        return true;
    }
    // Waits for the last event ("Terminated" or a waiter's "Error") and gives every message.
    std::vector<Json> until_terminated(std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, limit, [&] {
            return !messages_.empty() && messages_.back()["event"] == "Terminated";
        })) << "no Terminated event";
        return messages_;
    }
    std::vector<Json> until_count(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, limit, [&] { return messages_.size() >= count; }));
        return messages_;
    }
    // Waits for `count` events named `name`.
    bool until_events(const std::string& name, std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return static_cast<std::size_t>(std::count_if(messages_.begin(), messages_.end(), [&](const Json& m) {
                       return m["event"] == name;
                   })) >= count;
        });
    }
    std::vector<Json> now() {
        const std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json> messages_;
};

class ShellSpawn : public ::testing::Test {
protected:
    std::shared_ptr<testing::HeadlessApp> app = testing::make_headless_app();
    std::shared_ptr<ChannelLog> log = std::make_shared<ChannelLog>();

    testing::CallOptions options() {
        testing::CallOptions o;
        o.app = app;
        o.channel_sender = [log = log](std::uint64_t id, std::string text) { return log->push(id, std::move(text)); };
        return o;
    }
    Json envelope(const std::string& cmd, const Json& args) {
        auto result = call_command(cmd, json::write(args), options());
        EXPECT_TRUE(result.settlement.resolved) << result.printed();
        json::ParseError error;
        auto parsed = json::parse(result.settlement.text, &error);
        return parsed ? *parsed : Json();
    }
    // Starts the script; the process id.
    std::uint32_t spawn(const std::string& script, Json options = Json::object()) {
        Json reply = envelope("shell_spawn", {{"program", "/bin/sh"}, {"args", {"-c", script}}, {"options", options},
                                              {"onEvent", "__CHANNEL__:7"}});
        EXPECT_EQ(reply["success"], true) << json::write(reply);
        return reply["data"].is_number() ? reply["data"].get<std::uint32_t>() : 0;
    }
    std::size_t registered() { return app->state<SpawnedChildren>()->size(); }
};

Json event(const char* name, Json payload) { return Json{{"event", name}, {"payload", payload}}; }
Json terminated(Json code, Json signal) { return event("Terminated", {{"code", code}, {"signal", signal}}); }

TEST_F(ShellSpawn, LinesArriveInOrderAndTheEndComesLast) {
    spawn("printf 'a\\nb'; printf 'e1\\n' >&2");
    auto messages = log->until_terminated();
    std::vector<Json> out, err;
    for (const auto& m : messages) (m["event"] == "Stderr" ? err : out).push_back(m);
    EXPECT_EQ(out, (std::vector<Json>{event("Stdout", "a\n"), event("Stdout", "b"), terminated(0, nullptr)}));
    EXPECT_EQ(err, (std::vector<Json>{event("Stderr", "e1\n")}));
    EXPECT_EQ(json::write(messages.back()), R"({"event":"Terminated","payload":{"code":0,"signal":null}})");
    EXPECT_EQ(registered(), 0u);
}

template <typename Test>
bool within(std::chrono::milliseconds limit, Test test) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!test() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    return test();
}

// The bytes that the pipe of a running program's output holds, not yet read by the shell.
int unread_output(std::uint32_t pid) {
    const int pipe = ::open(fmt::format("/proc/{}/fd/1", pid).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int unread = -1;
    if (pipe >= 0 && ::ioctl(pipe, FIONREAD, &unread) != 0) unread = -1;
    if (pipe >= 0) ::close(pipe);
    return unread;
}

// The read boundaries are set by the test: at each "boundary" the program says so on its standard error
// and waits for a line on its standard input, which it gets once the shell has read every byte before.
TEST_F(ShellSpawn, LinesAreCutAtLineFeedsCarriageReturnsAndBothAcrossReads) {
    struct Case {
        const char* script;
        std::vector<std::string> lines;
    } cases[] = {
        {"printf 'a\\r\\nb\\rc\\n'", {"a\r\n", "b\r", "c\n"}},
        {"printf 'a\\r'; boundary; printf '\\nb\\rc\\n'", {"a\r", "b\r", "c\n"}},
        {"printf 'a\\r'; boundary; printf 'b\\n'", {"a\r", "b\n"}},
        {"printf 'ab'; boundary; printf 'cd\\nef'; boundary; printf 'gh'", {"abcd\n", "efgh"}},
        {"printf '\\n\\n\\r\\r'", {"\n", "\n", "\r", "\r"}},
        {"printf 'x\\r'", {"x\r"}},
        // A character cut by a read is whole in its line; one left unfinished by the line's end is U+FFFD.
        {"printf 'caf\\303'; boundary; printf '\\251\\n'", {"caf\xC3\xA9\n"}},
        {"printf '\\360\\237'; boundary; printf '\\230'; boundary; printf '\\200'", {"\xF0\x9F\x98\x80"}},
        {"printf 'a\\342'; boundary; printf '\\n\\342'", {"a\xEF\xBF\xBD\n", "\xEF\xBF\xBD"}},
        {"printf '\\377'; boundary; printf '\\200b\\n'", {"\xEF\xBF\xBD\xEF\xBF\xBD" "b\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        log = std::make_shared<ChannelLog>();
        const auto pid = spawn(std::string("boundary() { echo >&2; IFS= read -r _; }; ") + c.script);
        const std::string_view script = c.script;
        std::size_t boundaries = 0;
        for (auto at = script.find("boundary"); at != std::string_view::npos; at = script.find("boundary", at + 1))
            ++boundaries;
        for (std::size_t reached = 1; reached <= boundaries; ++reached) {
            ASSERT_TRUE(log->until_events("Stderr", reached)) << "boundary " << reached << " not reached";
            ASSERT_TRUE(within(20s, [&] { return unread_output(pid) == 0; })) << "the output is not read";
            EXPECT_EQ(envelope("shell_stdin_write", {{"pid", pid}, {"buffer", "\n"}})["success"], true);
        }
        std::vector<std::string> lines;
        for (const auto& m : log->until_terminated())
            if (m["event"] == "Stdout") lines.push_back(m["payload"].get<std::string>());
        EXPECT_EQ(lines, c.lines);
    }
}

// A line of 36 MB without an end, read in thousands of pieces that cut its characters and kept in parts
// while it grows, is one line.
TEST_F(ShellSpawn, ALongLineWithoutAnEndArrivesWhole) {
    const std::string unit = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"\\";
    spawn("/usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(b\"a\\xc3\\xa9\\xe2\\x82\\xac\\xf0\\x9f\\x98\\x80\\\"\\\\\" * 3000000)'");
    const auto messages = log->until_terminated(std::chrono::seconds(60));
    ASSERT_EQ(messages.size(), 2u);
    const std::string line = messages[0]["payload"].get<std::string>();
    ASSERT_EQ(line.size(), unit.size() * 3000000);
    for (std::size_t at = 0; at < line.size(); at += unit.size()) ASSERT_EQ(line.compare(at, unit.size(), unit), 0) << at;
}

// A page that has gone takes nothing more: the readers drain the pipes without building events, so the
// program runs to its end and is tidied away.
TEST_F(ShellSpawn, AChannelThatFailedIsDrainedWithoutSending) {
    auto sends = std::make_shared<std::atomic<int>>(0);
    testing::CallOptions o = options();
    o.channel_sender = [sends](std::uint64_t, std::string) { return ++*sends, false; };
    auto result = call_command("shell_spawn", json::write(Json{{"program", "/bin/sh"},
                                                               {"args", {"-c", "seq 1 300000; seq 1 1000 >&2"}},
                                                               {"options", Json::object()},
                                                               {"onEvent", "__CHANNEL__:7"}}),
                               o);
    ASSERT_TRUE(result.settlement.resolved);
    for (int i = 0; i < 400 && registered() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(registered(), 0u);
    EXPECT_LE(sends->load(), 2);  // the first failure of each reader, at most
}

TEST_F(ShellSpawn, OutputModesDecideWhatAPayloadIs) {
    struct Case {
        Json options;
        const char* bytes;  // printf format
        std::vector<Json> payloads;
    } cases[] = {
        // Lossy UTF-8 keeps a byte order mark as U+FEFF; the UTF-8 label drops it; bad bytes are U+FFFD.
        {Json::object(), "\\357\\273\\277a\\377\\n", {"\xEF\xBB\xBF" "a\xEF\xBF\xBD\n"}},
        {{{"encoding", " UTF-8 "}}, "\\357\\273\\277a\\n", {"a\n"}},
        {{{"encoding", "latin1"}}, "caf\\351\\n\\200\\n", {"caf\xC3\xA9\n", "\xE2\x82\xAC\n"}},
        {{{"encoding", "shift_jis"}}, "\\202\\240\\n", {"\xE3\x81\x82\n"}},
        // UTF-16: the lines are cut at the bytes 0A and 0D wherever they stand, then decoded one by one.
        {{{"encoding", "utf-16le"}}, "\\377\\376a\\000\\n\\000b\\000", {"a\xEF\xBF\xBD", "\xE6\x88\x80\xEF\xBF\xBD"}},
        {{{"encoding", "utf-16le"}}, "\\012\\001", {"\xEF\xBF\xBD", "\xEF\xBF\xBD"}},
        {{{"encoding", "raw"}}, "\\000\\377\\n", {Json::array({0, 255, 10})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::write(c.options) + " " + c.bytes);
        log = std::make_shared<ChannelLog>();
        spawn(fmt::format("printf '{}'", c.bytes), c.options);
        std::vector<Json> payloads;
        for (const auto& m : log->until_terminated())
            if (m["event"] == "Stdout") payloads.push_back(m["payload"]);
        EXPECT_EQ(payloads, c.payloads);
    }
}

TEST_F(ShellSpawn, RawChunksAreAtMost8192Bytes) {
    spawn("head -c 100000 /dev/zero", {{"encoding", "raw"}});
    std::size_t total = 0;
    for (const auto& m : log->until_terminated()) {
        if (m["event"] != "Stdout") continue;
        EXPECT_LE(m["payload"].size(), 8192u);
        EXPECT_GE(m["payload"].size(), 1u);
        total += m["payload"].size();
    }
    EXPECT_EQ(total, 100000u);
}

TEST_F(ShellSpawn, StdinReceivesTextAndBytesAndTheChildEchoesThem) {
    const auto pid = spawn("while IFS= read -r line; do echo \"got $line\"; done");
    EXPECT_EQ(envelope("shell_stdin_write", {{"pid", pid}, {"buffer", "h\xC3\xA9llo\n"}})["success"], true);
    EXPECT_EQ(envelope("shell_stdin_write", {{"pid", pid}, {"buffer", {0x62, 0x79, 0x65, 0x0A}}})["success"], true);
    EXPECT_EQ(envelope("shell_stdin_write", {{"pid", pid}, {"buffer", ""}})["success"], true);
    auto messages = log->until_count(2);
    EXPECT_EQ(messages[0], event("Stdout", "got h\xC3\xA9llo\n"));
    EXPECT_EQ(messages[1], event("Stdout", "got bye\n"));
    // The kept write end stays open until the kill: the child is still reading.
    EXPECT_EQ(registered(), 1u);
    EXPECT_EQ(envelope("shell_kill", {{"pid", pid}})["success"], true);
    EXPECT_EQ(log->until_terminated().back(), terminated(nullptr, 9));
}

TEST_F(ShellSpawn, WritingToAChildThatClosedItsInputIsABrokenPipe) {
    const auto pid = spawn("exec 0<&-; echo closed; exec sleep 30");
    log->until_count(1);
    const Json reply = envelope("shell_stdin_write", {{"pid", pid}, {"buffer", "x"}});
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["error"], "Broken pipe (os error 32)");
    envelope("shell_kill", {{"pid", pid}});
    log->until_terminated();
}

TEST_F(ShellSpawn, KillEndsARunningChildButNotItsOwnChildren) {
    testing::ScratchFolder scratch;
    const std::string pid_file = scratch.file("pid");
    const auto pid = spawn(fmt::format("sleep 30 </dev/null >/dev/null 2>&1 & echo $! > {}; echo ready; exec sleep 30", pid_file));
    log->until_count(1);
    const Json killed = envelope("shell_kill", {{"pid", pid}});
    EXPECT_EQ(killed["success"], true);
    EXPECT_EQ(killed["data"], nullptr);
    EXPECT_EQ(log->until_terminated().back(), terminated(nullptr, 9));
    EXPECT_EQ(registered(), 0u);
    pid_t grandchild = 0;
    std::ifstream(pid_file) >> grandchild;
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(::kill(grandchild, 0), 0) << "the child's own child keeps running";
    ::kill(grandchild, SIGKILL);
}

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        pid_t parent_id = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent_id) == 2 && parent_id == parent)
            found.push_back(std::stoi(name));
    }
    return found;
}

// A process that has ended, whether reaped or not (a reparented one waits for its new parent).
bool has_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

TEST_F(ShellSpawn, AKilledProgramEndsAtOnceThoughItsChildrenHoldItsOutput) {
    // The program's own children keep running and hold the output pipe: they are not killed, but the
    // page hears nothing more of the program once it has asked for its end, and a child that writes
    // again meets a closed pipe.
    struct Case {
        const char* script;
        bool children_write;  // as fast as they can; else not for a long while
    };
    for (const Case& c : {Case{"cat /dev/urandom | base64", true}, Case{"yes | cat", true},
                          Case{"sleep 1000; echo done", false}}) {
        SCOPED_TRACE(c.script);
        log = std::make_shared<ChannelLog>();
        const auto pid = static_cast<pid_t>(spawn(c.script));
        std::vector<pid_t> children;
        ASSERT_TRUE(within(20s, [&] {
            children = children_of(pid);
            return children.size() == (c.children_write ? 2u : 1u) && (!c.children_write || !log->now().empty());
        })) << children.size() << " children";

        // The children never let go of the output by themselves (they write for ever, or sleep for a
        // thousand seconds): the end comes only if the kill does not wait for them.
        EXPECT_EQ(envelope("shell_kill", {{"pid", pid}})["success"], true);
        auto messages = log->until_terminated();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), terminated(nullptr, 9));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(log->now().size(), messages.size()) << "output after the end";

        if (c.children_write) {
            EXPECT_TRUE(within(20s, [&] { return std::all_of(children.begin(), children.end(), has_ended); }))
                << "a child writing to the closed pipe is still running";
        } else {
            EXPECT_FALSE(has_ended(children[0])) << "the program's own child keeps running";
        }
        for (const pid_t child : children) ::kill(child, SIGKILL);
    }
}

TEST_F(ShellSpawn, UnknownAndEndedIdsAreSuccessesWithoutEffect) {
    const auto pid = spawn("exit 5");
    EXPECT_EQ(log->until_terminated().back(), terminated(5, nullptr));
    // The waiter unregisters the child before its last event.
    EXPECT_EQ(registered(), 0u);
    for (std::uint32_t id : {pid, 4000000u}) {
        EXPECT_EQ(envelope("shell_kill", {{"pid", id}})["success"], true);
        EXPECT_EQ(envelope("shell_stdin_write", {{"pid", id}, {"buffer", "x"}})["success"], true);
    }
    EXPECT_EQ(log->now().size(), 1u) << "no event after the end";
}

TEST_F(ShellSpawn, ABackgroundProcessHoldingThePipesDelaysTheEnd) {
    const auto start = std::chrono::steady_clock::now();
    spawn("(sleep 0.6; echo late) & echo early");
    log->until_count(1);
    EXPECT_EQ(registered(), 1u) << "registered while its pipes are open";
    auto messages = log->until_terminated();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(messages, (std::vector<Json>{event("Stdout", "early\n"), event("Stdout", "late\n"), terminated(0, nullptr)}));
}

TEST_F(ShellSpawn, TheExitStepKillsEveryRegisteredChild) {
    const auto running = spawn("echo up; exec sleep 30");
    log->until_count(1);
    auto ended_log = std::make_shared<ChannelLog>();
    std::swap(log, ended_log);
    spawn("exit 0");
    log->until_terminated();
    std::swap(log, ended_log);
    EXPECT_EQ(registered(), 1u);
    command_service::kill_spawned_children(*app->state<SpawnedChildren>());
    EXPECT_EQ(registered(), 0u);
    EXPECT_EQ(log->until_terminated().back(), terminated(nullptr, 9));
    EXPECT_NE(::kill(static_cast<pid_t>(running), 0), 0);
}

TEST_F(ShellSpawn, NoProgramStartedAroundTheExitStepOutlivesIt) {
    // Pages keep starting programs while the exit step runs: each one started is killed by it, and none
    // starts after it.
    std::mutex mutex;
    std::vector<std::uint32_t> started;
    std::vector<std::string> refusals;
    std::atomic<bool> stop{false};
    std::vector<std::thread> pages;
    for (int i = 0; i < 4; ++i)
        pages.emplace_back([&] {
            while (!stop) {
                Json reply = envelope("shell_spawn", {{"program", "/bin/sh"}, {"args", {"-c", "exec sleep 30"}},
                                                      {"options", Json::object()}, {"onEvent", "__CHANNEL__:7"}});
                const std::lock_guard lock(mutex);
                if (reply["success"] == true) started.push_back(reply["data"].get<std::uint32_t>());
                else refusals.push_back(reply["error"].get<std::string>());
            }
        });
    // The exit step comes once programs have started, and the pages stop once one has been refused.
    const auto seen = [&](const auto& replies) {
        return within(20s, [&] {
            const std::lock_guard lock(mutex);
            return !replies.empty();
        });
    };
    EXPECT_TRUE(seen(started)) << "no program started";
    command_service::kill_spawned_children(*app->state<SpawnedChildren>());
    EXPECT_TRUE(seen(refusals)) << "no start came after the exit step";
    stop = true;
    for (auto& page : pages) page.join();
    for (const auto& refusal : refusals) EXPECT_EQ(refusal, "The application is exiting: no program is started");
    ASSERT_FALSE(started.empty());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::uint32_t> alive;
    do {
        alive.clear();
        for (const auto pid : started)  // the waiter reaps each killed one
            if (::kill(static_cast<pid_t>(pid), 0) == 0) alive.push_back(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (!alive.empty() && std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(alive.empty()) << alive.size() << " of " << started.size() << " programs outlived the exit step";
    for (const auto pid : alive) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// What a descriptor refers to, told apart from everything else the process holds or held: a pipe by its
// inode, a pidfd by the process it stands for; empty for any other kind.
std::string pipe_or_pidfd(const std::filesystem::path& process, const std::string& fd) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(process / "fd" / fd, error).string();
    if (target.starts_with("pipe:")) return target;
    if (target != "anon_inode:[pidfd]") return "";
    std::ifstream info(process / "fdinfo" / fd);
    for (std::string line; std::getline(info, line);)
        if (line.starts_with("Pid:")) return "pidfd of " + std::to_string(std::stol(line.substr(4)));
    return "";
}
// The pipes and pidfds this process holds now.
std::set<std::string> held_pipes_and_pidfds() {
    std::set<std::string> held;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        if (auto identity = pipe_or_pidfd("/proc/self", entry.path().filename()); !identity.empty())
            held.insert(std::move(identity));
    return held;
}

// What one shell_spawn call made, seen at its refused thread start, when all of it is open: the pipes and
// the pidfd not held before the call (earlier tests' programs only ever close theirs, in the background),
// and the program with the pipes it reads and writes.
struct MadeByTheCall {
    std::set<std::string> held_before;
    std::set<std::string> descriptors;
    pid_t program = 0;
    std::set<std::string> program_pipes;  // its standard input, output and error
};
MadeByTheCall made_by_the_call;

// The system refuses the n-th thread that shell_spawn starts from here on (1: the stdout reader, 2: the
// stderr reader, 3: the waiter), as under a thread limit.
std::atomic<int> starts_left_before_refusal{0};
std::thread refuse_one_start(std::function<void()> body) {
    if (starts_left_before_refusal.fetch_sub(1) != 1) return std::thread(std::move(body));
    auto& made = made_by_the_call;
    std::ranges::set_difference(held_pipes_and_pidfds(), made.held_before,
                                std::inserter(made.descriptors, made.descriptors.end()));
    for (const auto& descriptor : made.descriptors)
        if (descriptor.starts_with("pidfd of ")) made.program = std::stoi(descriptor.substr(9));
    if (made.program > 0) {
        const auto process = std::filesystem::path("/proc") / std::to_string(made.program);
        for (const char* stream : {"0", "1", "2"}) made.program_pipes.insert(pipe_or_pidfd(process, stream));
    }
    throw std::system_error(EAGAIN, std::generic_category(), "thread");
}

TEST_F(ShellSpawn, ARefusedThreadKillsTheProgramAndAnswersWithTheReason) {
    // A first program, so that whatever the first call sets up for good is there before the call is watched.
    spawn("exit 0");
    log->until_terminated();
    for (const int refused : {1, 2, 3}) {
        SCOPED_TRACE(refused);
        made_by_the_call = MadeByTheCall{held_pipes_and_pidfds()};
        starts_left_before_refusal = refused;
        command_service::set_spawn_thread_start(&refuse_one_start);
        Json reply = envelope("shell_spawn", {{"program", "/bin/sh"},
                                              {"args", {"-c", "echo up; echo err >&2; exec sleep 30"}},
                                              {"options", Json::object()},
                                              {"onEvent", "__CHANNEL__:7"}});
        command_service::set_spawn_thread_start(nullptr);
        const char* reason = "Could not watch '/bin/sh': Resource temporarily unavailable (os error 11)";
        reply.erase("timestamp");
        EXPECT_EQ(reply, (Json{{"success", false}, {"data", nullptr}, {"error", reason}}));
        EXPECT_EQ(registered(), 0u);
        EXPECT_EQ(starts_left_before_refusal.load(), 0) << "the start after the refused one is not tried";

        const auto& made = made_by_the_call;
        ASSERT_GT(made.program, 0) << "the program was running at the refusal";
        errno = 0;
        EXPECT_EQ(::waitpid(made.program, nullptr, WNOHANG), -1) << "the program is killed and reaped";
        EXPECT_EQ(errno, ECHILD);
        EXPECT_EQ(made.program_pipes.size(), 3u);
        EXPECT_TRUE(std::ranges::includes(made.descriptors, made.program_pipes)) << "this process held the other ends";
        std::vector<std::string> left_open;
        std::ranges::set_intersection(held_pipes_and_pidfds(), made.descriptors, std::back_inserter(left_open));
        EXPECT_EQ(left_open, std::vector<std::string>{}) << "no pipe of the program is left open";
    }
    // Threads start again: the next program runs as usual.
    log = std::make_shared<ChannelLog>();
    spawn("echo again");
    EXPECT_EQ(log->until_terminated(), (std::vector<Json>{event("Stdout", "again\n"), terminated(0, nullptr)}));
}

TEST_F(ShellSpawn, FailuresAndRejections) {
    auto spawn_reply = [&](Json program, Json options, Json channel = "__CHANNEL__:1") {
        return envelope("shell_spawn", {{"program", program}, {"args", Json::array()}, {"options", options}, {"onEvent", channel}});
    };
    Json missing = spawn_reply("tamrik-no-such-program", Json::object());
    EXPECT_EQ(missing["error"], "Could not start 'tamrik-no-such-program': No such file or directory (os error 2)");
    EXPECT_EQ(spawn_reply("/bin/true", {{"encoding", "RAW"}})["error"], "Unknown encoding 'RAW'");
    EXPECT_EQ(spawn_reply("/bin/true", {{"encoding", "utf-7"}})["error"], "Unknown encoding 'utf-7'");
    EXPECT_EQ(spawn_reply(std::string("/bin/tr\0ue", 10), Json::object())["error"],
              std::string("Could not start '/bin/tr\0ue': nul byte found in provided data", 61));
    EXPECT_EQ(spawn_reply("/bin/true", {{"cwd", "/no/such/folder"}})["error"],
              "Could not start '/bin/true': No such file or directory (os error 2)");
    EXPECT_TRUE(log->now().empty()) << "no event of a program that never started";
    EXPECT_EQ(registered(), 0u);

    struct Case {
        const char* cmd;
        std::string payload;
        std::string rejection;
    } cases[] = {
        {"shell_spawn", R"({"program":"/bin/true","args":[],"options":null,"onEvent":"__CHANNEL__:1"})",
         "invalid args `options` for command `shell_spawn`: invalid type: null, expected struct SpawnOptions"},
        {"shell_spawn", R"({"program":"/bin/true","options":{},"onEvent":"__CHANNEL__:1"})",
         "invalid args `args` for command `shell_spawn`: command shell_spawn missing required key args"},
        {"shell_spawn", R"({"program":"/bin/true","args":[],"options":{},"onEvent":"channel-1"})",
         "invalid args `onEvent` for command `shell_spawn`: invalid channel value `channel-1`, expected a string in the `__CHANNEL__:ID` format"},
        {"shell_spawn", R"({"program":"/bin/true","args":[],"options":[null,null,null,null],"onEvent":"__CHANNEL__:1"})",
         "invalid args `options` for command `shell_spawn`: invalid length 4, expected fewer elements in array"},
        {"shell_stdin_write", R"({"pid":1,"buffer":{"a":1}})",
         "invalid args `buffer` for command `shell_stdin_write`: data did not match any variant of untagged enum StdinData"},
        {"shell_stdin_write", R"({"pid":1,"buffer":[1,256]})",
         "invalid args `buffer` for command `shell_stdin_write`: data did not match any variant of untagged enum StdinData"},
        {"shell_kill", R"({"pid":-1})", "invalid args `pid` for command `shell_kill`: invalid value: integer `-1`, expected u32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(call_command(c.cmd, c.payload, options()).printed(), "rejected: " + c.rejection);
    }
}

}  // namespace
}  // namespace tamrik
