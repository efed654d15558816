// run_command and run_commands_batch with real /bin/sh children: exit codes and signals, the time-out and
// its text, start failures, output decoding, background processes holding the pipes, the environment
// rules, and the rejection texts of the requests.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "processes/command_service.hpp"
#include "support/headless_app.hpp"
#include "support/json/json.hpp"
#include "support/reply.hpp"
#include "support/run_command.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"

namespace tamrik {
namespace {

using testing::call_command;

Json data_of(const std::string& cmd, const Json& args) {
    auto result = call_command(cmd, json::write(args));
    EXPECT_TRUE(result.settlement.resolved) << result.printed();
    json::ParseError error;
    auto envelope = json::parse(result.settlement.text, &error);
    EXPECT_TRUE(envelope && (*envelope)["success"] == true) << result.settlement.text;
    return envelope ? (*envelope)["data"] : Json();
}

Json run(const Json& request) { return data_of("run_command", Json{{"request", request}}); }

// A limit long enough for /bin/sh to start and write or end before it on the busiest machine: the cases
// whose output comes before the limit, or whose shell ends before it, use it. (Only those waits cost it.)
constexpr std::uint64_t kRoomyLimitMs = 3000;

Json sh(const std::string& script, Json extra = Json::object()) {
    Json request = {{"command", "/bin/sh"}, {"args", {"-c", script}}};
    for (auto& [key, value] : extra.items()) request[key] = value;
    return run(request);
}

bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(RunCommand, ReportsExitCodesSignalsAndBothStreams) {
    struct Case {
        const char* script;
        const char* out;
        const char* err;
        int status;
    } cases[] = {
        {"echo out; echo err >&2", "out\n", "err\n", 0},
        {"printf 'a\\nb'; printf 'c' >&2; exit 3", "a\nb", "c", 3},
        {"exit 255", "", "", 255},
        {"echo before >&2; kill -TERM $$", "", "before\n", -1},
        {"kill -KILL $$", "", "", -1},
        // Invalid UTF-8 shows as U+FFFD, one for each maximal bad sequence.
        {"printf 'a\\377b\\n\\342\\202'", "a\xEF\xBF\xBD" "b\n\xEF\xBF\xBD", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const Json out = sh(c.script);
        EXPECT_EQ(out, (Json{{"stdout", c.out}, {"stderr", c.err}, {"status", c.status}}));
        EXPECT_EQ(json::write(out).find("\"stdout\""), 1u) << "keys in order stdout, stderr, status";
    }
}

TEST(RunCommand, LargeOutputOnBothPipesIsDrainedWhileTheChildRuns) {
    // 2 MB on each pipe: far beyond a pipe's buffer, so an undrained pipe would block the child.
    const Json out = sh("head -c 2000000 /dev/zero | tr '\\0' a; head -c 2000000 /dev/zero | tr '\\0' b >&2");
    EXPECT_EQ(out["status"], 0);
    EXPECT_EQ(out["stdout"].get<std::string>(), std::string(2000000, 'a'));
    EXPECT_EQ(out["stderr"].get<std::string>(), std::string(2000000, 'b'));
}

TEST(RunCommand, TimeOutKillsTheChildAndAppendsItsText) {
    struct Case {
        const char* script;
        std::uint64_t timeout;
        const char* err;
    } cases[] = {
        {"printf abc >&2; exec sleep 60", kRoomyLimitMs, "abc\nCommand timed out after 3000ms"},
        {"printf 'abc\\n' >&2; exec sleep 60", kRoomyLimitMs, "abc\nCommand timed out after 3000ms"},
        {"exec sleep 60", 100, "Command timed out after 100ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // Killed at the limit, not ended by itself: the status and the text say so.
        const Json out = sh(c.script, {{"timeout", c.timeout}});
        EXPECT_EQ(out["stderr"], c.err);
        EXPECT_EQ(out["status"], -1);
    }
    // 0 is no limit at all.
    EXPECT_EQ(sh("sleep 0.2; echo done", {{"timeout", 0}})["stdout"], "done\n");
}

TEST(RunCommand, ATimedOutChildsOwnChildrenKeepRunning) {
    testing::ScratchFolder scratch;
    const std::string pid_file = scratch.file("pid");
    const Json out = sh(fmt::format("sleep 30 </dev/null >/dev/null 2>&1 & echo $! > {}; exec sleep 30", pid_file),
                        {{"timeout", kRoomyLimitMs}});
    EXPECT_EQ(out["status"], -1);
    std::ifstream file(pid_file);
    pid_t grandchild = 0;
    file >> grandchild;
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(process_alive(grandchild));
    ::kill(grandchild, SIGKILL);
}

TEST(RunCommand, LimitsBeyondTheClocksRangeWaitAsLongAsNeeded) {
    // Turned into the clock's nanoseconds these limits overflow: the run must not take them as passed.
    for (const std::uint64_t timeout : {std::uint64_t{9'223'372'036'855}, std::uint64_t{10'000'000'000'000},
                                        std::numeric_limits<std::uint64_t>::max()}) {
        SCOPED_TRACE(timeout);
        EXPECT_EQ(sh("sleep 0.2; echo done", {{"timeout", timeout}}),
                  (Json{{"stdout", "done\n"}, {"stderr", ""}, {"status", 0}}));
    }
}

TEST(RunCommand, ABackgroundProcessCanStillWriteAfterTheAnswer) {
    // After the answer the pipes are still read to their end: a background process writing more than a
    // pipe holds neither blocks nor meets a broken pipe, whether its parent timed out or ended in time.
    // The background process writes once the answer is there (the test makes the file `answered`).
    struct Case {
        const char* tail;
        std::uint64_t limit;
        int status;
    } cases[] = {
        {"exec sleep 60", 200, -1},
        {"exit 0", kRoomyLimitMs, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        testing::ScratchFolder scratch;
        const std::string marker = scratch.file("written");
        const std::string answered = scratch.file("answered");
        const Json out = sh(fmt::format("(while [ ! -e {} ]; do sleep 0.05; done; head -c 300000 /dev/zero && echo yes > {}) & {}",
                                        answered, marker, c.tail),
                            {{"timeout", c.limit}});
        std::ofstream{answered};
        EXPECT_EQ(out["status"], c.status);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(std::filesystem::exists(marker)) << "the background write did not get through";
    }
}

TEST(RunCommand, ABackgroundProcessHoldingThePipesIsWaitedForUntilTheLimit) {
    // The direct child ends at once; its background process keeps stdout open.
    const Json held = sh("echo first; (sleep 0.5; echo late) &", {{"timeout", 60000}});
    EXPECT_EQ(held, (Json{{"stdout", "first\nlate\n"}, {"stderr", ""}, {"status", 0}}));
    // With a limit, the wait for the pipes ends with it: the texts gathered so far. The background
    // process writes only once the answer is there.
    testing::ScratchFolder scratch;
    const std::string answered = scratch.file("answered");
    const Json bounded = sh(fmt::format("echo first; (while [ ! -e {} ]; do sleep 0.05; done; echo late) &", answered),
                            {{"timeout", kRoomyLimitMs}});
    std::ofstream{answered};
    EXPECT_EQ(bounded, (Json{{"stdout", "first\n"}, {"stderr", ""}, {"status", 0}}));
}

TEST(RunCommand, StartFailuresAreAnsweredInsideTheOutput) {
    testing::ScratchFolder scratch;
    const std::string not_executable = scratch.write("plain.txt", "echo hi\n");
    struct Case {
        Json request;
        std::string err;
    } cases[] = {
        {{{"command", "tamrik-no-such-program"}}, "Could not start 'tamrik-no-such-program': No such file or directory (os error 2)"},
        {{{"command", "/no/such/file"}}, "Could not start '/no/such/file': No such file or directory (os error 2)"},
        {{{"command", not_executable}}, fmt::format("Could not start '{}': Permission denied (os error 13)", not_executable)},
        {{{"command", "/bin/true"}, {"cwd", "/no/such/folder"}},
         "Could not start '/bin/true': No such file or directory (os error 2)"},
        {{{"command", std::string("/bin/tr\0ue", 10)}}, std::string("Could not start '/bin/tr\0ue': nul byte found in provided data", 61)},
        {{{"command", "/bin/echo"}, {"args", {std::string("a\0b", 3)}}},
         "Could not start '/bin/echo': nul byte found in provided data"},
        {{{"command", "/bin/true"}, {"env", {{"A", std::string("x\0y", 3)}}}},
         "Could not start '/bin/true': nul byte found in provided data"},
        {{{"command", ""}}, "Could not start '': No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::write(c.request));
        EXPECT_EQ(run(c.request), (Json{{"stdout", ""}, {"stderr", c.err}, {"status", -1}}));
    }
}

TEST(RunCommand, RunsInTheGivenFolderAndFindsRelativePrograms) {
    testing::ScratchFolder scratch;
    scratch.write("tool.sh", "#!/bin/sh\necho tool in $(pwd)\n");
    ::chmod(scratch.file("tool.sh").c_str(), 0755);
    const Json out = run({{"command", "./tool.sh"}, {"cwd", scratch.path().string()}});
    EXPECT_EQ(out["stdout"], fmt::format("tool in {}\n", scratch.path().string()));
    EXPECT_EQ(out["status"], 0);
}

// The environment rules, read back with env(1) as the child sees them.
TEST(RunCommand, EnvironmentIsInheritedClearedOrExtended) {
    ::setenv("TAMRIK_TEST_INHERITED", "yes", 1);
    auto env_of = [](Json extra) {
        Json request = {{"command", "/usr/bin/env"}};
        for (auto& [key, value] : extra.items()) request[key] = value;
        std::map<std::string, std::string> vars;
        std::istringstream lines(run(request)["stdout"].get<std::string>());
        for (std::string line; std::getline(lines, line);) {
            auto eq = line.find('=');
            if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return vars;
    };
    const auto inherited = env_of(Json::object());
    EXPECT_EQ(inherited.at("TAMRIK_TEST_INHERITED"), "yes");
    EXPECT_EQ(inherited.at("PATH"), std::getenv("PATH"));  // the test program has no bin folder beside it

    EXPECT_TRUE(env_of({{"env", nullptr}}).empty());

    const auto extended = env_of({{"env", {{"A", "1"}, {"Path", "mine"}, {"TAMRIK_TEST_INHERITED", "replaced"}}}});
    EXPECT_EQ(extended.at("A"), "1");
    EXPECT_EQ(extended.at("Path"), "mine");
    EXPECT_EQ(extended.at("PATH"), std::getenv("PATH"));
    EXPECT_EQ(extended.at("TAMRIK_TEST_INHERITED"), "replaced");

    // With no PATH at all a bare name is searched in the C library's default folders.
    EXPECT_EQ(run({{"command", "true"}, {"env", nullptr}})["status"], 0);
}

// The bin folder beside the executable comes first in the child's PATH: checked through a copy of the
// command runner with a bin folder beside it.
TEST(RunCommand, TheBinFolderBesideTheExecutableIsSearchedFirst) {
    testing::ScratchFolder scratch;
    const std::string runner = scratch.file("runner");
    std::filesystem::copy_file(std::getenv("TAMRIK_COMMAND_RUNNER"), runner);
    std::filesystem::create_directory(scratch.file("bin"));
    const std::string bin = std::filesystem::canonical(scratch.file("bin")).string();
    // A program of the bin folder named like a system one wins over it.
    scratch.write("bin/true", "#!/bin/sh\necho from-bin\n");
    ::chmod(scratch.file("bin/true").c_str(), 0755);

    auto run_in_copy = [&](const Json& request) {
        auto result = testing::run_program({runner, "run_command", json::write(Json{{"request", request}})});
        json::ParseError error;
        auto envelope = json::parse(result.out, &error);
        EXPECT_TRUE(envelope) << result.out << result.err;
        return envelope ? (*envelope)["data"] : Json();
    };
    const std::string own_path = std::getenv("PATH");
    struct Case {
        Json env;  // absent when null in the table below is meant as "key absent"
        bool absent;
        std::string path;
    } cases[] = {
        {Json(), true, bin + ":" + own_path},
        {{{"PATH", "/opt/x"}, {"A", "1"}}, false, bin + ":/opt/x"},
        {{{"PATH", ""}}, false, bin + ":"},
        {{{"Path", "other"}}, false, bin + ":" + own_path},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::write(c.env));
        Json request = {{"command", "/bin/sh"}, {"args", {"-c", "printf %s \"$PATH\""}}};
        if (!c.absent) request["env"] = c.env;
        EXPECT_EQ(run_in_copy(request)["stdout"], c.path);
    }
    EXPECT_EQ(run_in_copy({{"command", "true"}})["stdout"], "from-bin\n");
    // An empty environment uses no bin folder and no PATH.
    Json cleared = run_in_copy({{"command", "/usr/bin/env"}, {"env", nullptr}});
    EXPECT_EQ(cleared["stdout"], "");
    // A bin that is a plain file is no bin folder.
    std::filesystem::remove_all(scratch.file("bin"));
    scratch.write("bin", "not a folder");
    EXPECT_EQ(run_in_copy({{"command", "/bin/sh"}, {"args", {"-c", "printf %s \"$PATH\""}}})["stdout"], own_path);
}

TEST(RunCommandsBatch, RunsInChunksAndCountsTheResults) {
    const Json out = data_of("run_commands_batch",
                             {{"request", {{"commands", {{{"command", "tamrik-no-such-program"}},
                                                         {{"command", "/bin/sh"}, {"args", {"-c", "echo two"}}},
                                                         {{"command", "/bin/sh"}, {"args", {"-c", "exit 4"}}}}}}}});
    ASSERT_EQ(out["results"].size(), 3u);
    EXPECT_EQ(out["results"][0]["stderr"],
              "Could not start 'tamrik-no-such-program': No such file or directory (os error 2)");
    EXPECT_EQ(out["results"][1]["stdout"], "two\n");
    EXPECT_EQ(out["results"][2]["status"], 4);
    EXPECT_EQ(out["total"], 3);
    EXPECT_EQ(out["succeeded"], 1);
    EXPECT_EQ(out["failed"], 2);

    EXPECT_EQ(data_of("run_commands_batch", {{"request", {{"commands", Json::array()}}}}),
              (Json{{"results", Json::array()}, {"total", 0}, {"succeeded", 0}, {"failed", 0}}));
}

TEST(RunCommandsBatch, ChunkSizeDecidesHowManyRunSideBySide) {
    // Each command leaves a mark in one folder while it runs and prints how many marks it sees after its
    // pause: the most any of them saw is how many ran side by side, whatever else the machine is doing.
    testing::ScratchFolder scratch;
    auto most_side_by_side = [&](int count, Json max_concurrent, const char* pause) {
        const std::string marks = scratch.file("marks");
        std::filesystem::create_directories(marks);
        Json commands = Json::array();
        for (int i = 0; i < count; ++i) {
            commands.push_back({{"command", "/bin/sh"},
                                {"args", {"-c", R"(touch "$0/$$"; sleep "$1"; ls "$0" | wc -l; rm "$0/$$")", marks, pause}}});
        }
        Json request = {{"commands", commands}};
        if (!max_concurrent.is_null()) request["max_concurrent"] = max_concurrent;
        const Json out = data_of("run_commands_batch", {{"request", request}});
        EXPECT_EQ(out["succeeded"], count);
        int most = 0;
        for (const auto& result : out["results"]) most = std::max(most, std::stoi(result["stdout"].get<std::string>()));
        return most;
    };
    EXPECT_EQ(most_side_by_side(12, 100, "1"), 12);      // capped at 50: one chunk
    EXPECT_EQ(most_side_by_side(3, 1, "0.1"), 1);        // one at a time
    EXPECT_EQ(most_side_by_side(3, 0, "0.1"), 1);        // 0 is taken as 1
    EXPECT_EQ(most_side_by_side(11, nullptr, "1"), 10);  // default 10: two chunks
}

// The exit step ends every run in progress, alone or in a batch, and no run starts after it; the runs
// answer as for a child ended by a signal.
TEST(RunCommandsAtExit, TheExitStepKillsEveryRunningChild) {
    const auto app = testing::make_headless_app();
    auto& runs = *app->state<command_service::RunChildren>();
    testing::CallOptions options;
    options.app = app;
    auto call = [&](const char* cmd, const Json& request) {
        const auto result = call_command(cmd, json::write(Json{{"request", request}}), options);
        return testing::parse(result.settlement.text)["data"];
    };
    const Json sleeper = {{"command", "/bin/sh"}, {"args", {"-c", "exec sleep 3171"}}, {"timeout", 0}};
    Json single, batch;
    std::thread page([&] { single = call("run_command", sleeper); });
    std::thread batch_page([&] { batch = call("run_commands_batch", {{"commands", {sleeper, sleeper}}}); });
    while (runs.size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    runs.kill_all();
    page.join();
    batch_page.join();
    EXPECT_EQ(single, (Json{{"stdout", ""}, {"stderr", ""}, {"status", -1}}));
    EXPECT_EQ(batch["failed"], 2);
    EXPECT_EQ(runs.size(), 0u);
    EXPECT_EQ(call("run_command", sleeper)["stderr"],
              "Could not start '/bin/sh': The application is exiting: no program is started");
}

TEST(RunCommandRequests, MalformedRequestsAreRejectedWithTheDecodersText) {
    struct Case {
        const char* cmd;
        std::string payload;
        std::string rejection;
    } cases[] = {
        {"run_command", "{}", "invalid args `request` for command `run_command`: command run_command missing required key request"},
        {"run_command", R"({"request":{}})", "invalid args `request` for command `run_command`: missing field `command`"},
        {"run_command", R"({"request":{"command":"x","timeout":-1}})",
         "invalid args `request` for command `run_command`: invalid value: integer `-1`, expected u64"},
        {"run_command", R"({"request":{"command":"x","env":{"A":1}}})",
         "invalid args `request` for command `run_command`: invalid type: integer `1`, expected a string"},
        {"run_command", R"({"request":[]})",
         "invalid args `request` for command `run_command`: invalid length 0, expected struct CommandRequest with 5 elements"},
        {"run_commands_batch", R"({"request":{"commands":[{"command":"true"},{}]}})",
         "invalid args `request` for command `run_commands_batch`: missing field `command`"},
        {"run_commands_batch", R"({"request":[]})",
         "invalid args `request` for command `run_commands_batch`: invalid length 0, expected struct BatchCommandRequest with 2 elements"},
        {"run_command", R"({"request":["true",null,null]})",
         "invalid args `request` for command `run_command`: invalid length 3, expected struct CommandRequest with 5 elements"},
        {"run_commands_batch", R"({"request":[[{"command":"true"}]]})",
         "invalid args `request` for command `run_commands_batch`: invalid length 1, expected struct BatchCommandRequest with 2 elements"},
        {"run_command", R"({"request":{"command":"true","command":"rm"}})",
         "invalid args `request` for command `run_command`: duplicate field `command`"},
        {"run_commands_batch", R"({"request":{"commands":[{"command":"true"},{"command":"true","args":[],"args":["-x"]}]}})",
         "invalid args `request` for command `run_commands_batch`: duplicate field `args`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(call_command(c.cmd, c.payload).printed(), "rejected: " + c.rejection);
    }
    // The array form with four elements leaves env out (inherited).
    EXPECT_EQ(run(Json::array({"/bin/sh", {"-c", "echo $TAMRIK_ARRAY_FORM"}, nullptr, nullptr}))["stdout"], "\n");
    EXPECT_EQ(run(Json::array({"/bin/sh", {"-c", "echo $A"}, 1000, nullptr, {{"A", "5"}}}))["stdout"], "5\n");
}

}  // namespace
}  // namespace tamrik
