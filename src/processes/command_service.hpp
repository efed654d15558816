// The commands that run programs for the page: runs to completion with a time-out and in batches, and
// spawned programs whose output streams to the page, whose standard input the page writes and which it
// kills. The table of spawned programs lives as long as the process and is emptied at exit.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/types.hpp"
#include "processes/command_service_launch.hpp"
#include "support/io/read_stop.hpp"
#include "support/io/unique_fd.hpp"
#include "support/json/record.hpp"
#include "support/json/record_schema.hpp"
#include "window_shell/invoke.hpp"

namespace tamrik::command_service {

inline constexpr std::uint64_t kDefaultTimeoutMs = 30000;
inline constexpr std::uint64_t kDefaultBatchChunk = 10;
inline constexpr std::uint64_t kMaxBatchChunk = 50;

// The `env` of a request in its three forms: absent (the shell's environment), null (an empty one), or
// an object of texts set over the shell's.
struct EnvSetting {
    EnvChanges changes = std::map<std::string, std::string>{};
};

struct CommandRequest {
    std::string command;
    std::optional<std::vector<std::string>> args;
    std::optional<std::uint64_t> timeout;
    std::optional<std::string> cwd;
    EnvSetting env;
};

struct BatchCommandRequest {
    std::vector<CommandRequest> commands;
    std::optional<std::uint64_t> max_concurrent;
};

struct CommandOutput {
    std::string stdout;
    std::string stderr;
    std::int32_t status = -1;
};

struct BatchCommandResult {
    std::vector<CommandOutput> results;
    std::uint64_t total = 0;
    std::uint64_t succeeded = 0;
    std::uint64_t failed = 0;
};

struct SpawnOptions {
    std::optional<std::string> cwd;
    EnvSetting env;
    std::optional<std::string> encoding;
};

// Bytes for a child's standard input: JSON text (its UTF-8 bytes) or an array of numbers 0..255.
struct StdinData {
    std::string bytes;
};

// The programs started by shell_spawn that are still registered, by process id.
class SpawnedChildren {
public:
    struct Entry {
        std::shared_ptr<ChildHandle> handle;
        UniqueFd stdin_write;
        // Ends the reading of the program's output: once the page has asked for its end, what the
        // program's own children go on writing is not the page's to read.
        std::shared_ptr<ReadStop> output_stop;
    };

    // A program being started and registered. The exit step waits until every start in progress has
    // registered its program (or failed), and no start begins after it, so that no program the page
    // started outlives the shell. Ends when it goes.
    class Start {
    public:
        Start(Start&& other) noexcept : table_(std::exchange(other.table_, nullptr)) {}
        Start& operator=(Start&&) = delete;
        ~Start();
        // False once the exit step has run: the program must not be started.
        explicit operator bool() const { return table_ != nullptr; }

    private:
        friend class SpawnedChildren;
        explicit Start(SpawnedChildren* table) : table_(table) {}
        SpawnedChildren* table_;
    };
    Start start();

    // Registers the child; an entry under the same id is replaced (and dropped).
    void insert(std::uint32_t pid, Entry entry);
    // Removes the entry of `pid` only while it holds this handle.
    void remove_if_same(std::uint32_t pid, const ChildHandle* handle);
    // A duplicate (close-on-exec) of the child's standard-input write end: none for an unknown id, or the
    // failure's text.
    std::optional<Result<UniqueFd>> duplicate_stdin(std::uint32_t pid);
    // Removes the entry and kills its child under the table's lock, and stops the reading of its output
    // (children of its own that hold the pipes meet a closed pipe). 0, or the kill's error number.
    int kill(std::uint32_t pid);
    // Refuses every start from now on, waits for the starts in progress, and takes every entry out,
    // leaving the table empty.
    std::vector<Entry> take_all();
    std::size_t size();

private:
    std::mutex mutex_;
    std::condition_variable starts_ended_;
    std::size_t starts_ = 0;  // starts in progress
    bool closed_ = false;     // the exit step has taken the programs
    std::unordered_map<std::uint32_t, Entry> entries_;
};

// The exit step: every registered child gets SIGKILL (unless reaped) and its output is no longer read;
// nothing is waited for.
void kill_spawned_children(SpawnedChildren& children);

// The programs of run_command and run_commands_batch that are still running: each is registered from its
// start to the end of its run, so that the exit ends them as it ends shell_spawn's. No command reaches
// them by process id.
class RunChildren {
public:
    // A started child, registered until this goes.
    class Started {
    public:
        Started(Started&& other) noexcept
            : table_(std::exchange(other.table_, nullptr)), child_(std::move(other.child_)) {}
        Started& operator=(Started&&) = delete;
        ~Started();
        ChildHandle& child() const { return *child_; }

    private:
        friend class RunChildren;
        Started(RunChildren* table, std::shared_ptr<ChildHandle> child) : table_(table), child_(std::move(child)) {}
        RunChildren* table_;
        std::shared_ptr<ChildHandle> child_;
    };

    // Starts the child and registers it. Once the exit has ended the runs, nothing is started: the
    // failure says the application is exiting.
    Result<Started> start(const ChildCommand& command, const ChildStreams& streams);
    // The exit step: refuses every start from now on, waits for the starts in progress, and sends every
    // registered child SIGKILL (unless reaped). Only the child itself is signalled; nothing is waited for.
    void kill_all();
    std::size_t size();

private:
    std::mutex mutex_;
    std::condition_variable starts_ended_;
    std::size_t starts_ = 0;
    bool closed_ = false;
    std::unordered_map<const ChildHandle*, std::shared_ptr<ChildHandle>> children_;
};

// What a start refused at the exit answers.
inline constexpr std::string_view kExitingText = ChildRegistration::kExitingText;

// Runs one program to its end (the body of run_command and of each command of a batch), its child
// registered in `children` while it runs.
CommandOutput run_one(RunChildren& children, const CommandRequest& request);

ApiResponse run_command(const std::shared_ptr<RunChildren>& children, const CommandRequest& request);
ApiResponse run_commands_batch(const std::shared_ptr<RunChildren>& children, const BatchCommandRequest& request);
ApiResponse shell_spawn(const std::shared_ptr<SpawnedChildren>& children, const std::string& program,
                        const std::vector<std::string>& args, const SpawnOptions& options,
                        const window_shell::Channel& on_event);
ApiResponse shell_stdin_write(const std::shared_ptr<SpawnedChildren>& children, std::uint32_t pid,
                              const StdinData& buffer);
ApiResponse shell_kill(const std::shared_ptr<SpawnedChildren>& children, std::uint32_t pid);

// How shell_spawn starts the reader and waiter threads of a program: gives the running thread, or throws
// std::system_error as std::thread does when the system refuses one. Tests put one in place that refuses;
// none restores the system's.
using SpawnThreadStart = std::thread (*)(std::function<void()> body);
void set_spawn_thread_start(SpawnThreadStart start);

}  // namespace tamrik::command_service

template <>
struct tamrik::record::Codec<tamrik::command_service::EnvSetting> {
    static tamrik::command_service::EnvSetting decode(const Json& value) {
        if (value.is_null()) return {std::nullopt};
        return {Codec<std::map<std::string, std::string>>::decode(value)};
    }
    static Json encode(const tamrik::command_service::EnvSetting& value) {
        return value.changes ? Codec<std::map<std::string, std::string>>::encode(*value.changes) : Json(nullptr);
    }
};

template <>
struct tamrik::record::Codec<tamrik::command_service::StdinData> {
    static tamrik::command_service::StdinData decode(const Json& value);
    static Json encode(const tamrik::command_service::StdinData& value);
};

// To the page: an object of names and values set over the shell's environment, or null for an empty one.
template <>
struct tamrik::record::Schema<tamrik::command_service::EnvSetting> {
    static Json describe() { return schema<std::optional<std::map<std::string, std::string>>>(); }
};
// To the page: a text, or an array of byte values.
template <>
struct tamrik::record::Schema<tamrik::command_service::StdinData> {
    static Json describe() {
        return Json{{"kind", "union"}, {"of", Json::array({schema<std::string>(), schema<std::vector<std::uint8_t>>()})}};
    }
};

TAMRIK_RECORD(tamrik::command_service::CommandRequest, command, args, timeout, cwd, env);
TAMRIK_RECORD_DEFAULTS(tamrik::command_service::CommandRequest, "env");
TAMRIK_RECORD(tamrik::command_service::BatchCommandRequest, commands, max_concurrent);
TAMRIK_RECORD(tamrik::command_service::CommandOutput, stdout, stderr, status);
TAMRIK_RECORD(tamrik::command_service::BatchCommandResult, results, total, succeeded, failed);
TAMRIK_RECORD(tamrik::command_service::SpawnOptions, cwd, env, encoding);
TAMRIK_RECORD_DEFAULTS(tamrik::command_service::SpawnOptions, "env");
