// run_command and run_commands_batch: a program run to its end. One thread waits for the child's end, both
// output pipes and the time limit in a single poll, so the answer comes as soon as the child has ended and
// its output is read, and a child whose time is up is killed at once.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/task_pool.hpp"
#include "processes/bundled_binaries.hpp"
#include "processes/command_service.hpp"
#include "processes/command_service_output.hpp"
#include "support/io/deadline.hpp"
#include "support/io/fd_io.hpp"
#include "support/io/os_error.hpp"
#include "support/io/pipe.hpp"

namespace tamrik::command_service {
namespace {

constexpr std::size_t kReadSize = 65536;
// Only where the system gives no pidfd to poll: how often the child is asked whether it has ended.
constexpr int kEndCheckIntervalMs = 50;

CommandOutput failed_output(std::string stderr_text) { return CommandOutput{"", std::move(stderr_text), -1}; }

// One output pipe of the child and the bytes it has given so far. Output that cannot be kept (memory ran
// out) is still read to its end, so the child never blocks on a full pipe; the run then ends with the
// failure.
struct Capture {
    UniqueFd pipe;
    std::string bytes;
    bool keep = true;
    std::exception_ptr failure;

    bool open() const { return static_cast<bool>(pipe); }

    // The pipe was polled ready: one read, appended; the end of file or a read error closes the pipe.
    void read_ready(char* buffer) {
        const ssize_t n = fd_io::read_some(pipe.get(), buffer, kReadSize);
        if (n <= 0) {
            pipe.reset();
            return;
        }
        if (!keep) return;
        try {
            bytes.append(buffer, static_cast<std::size_t>(n));
        } catch (...) {
            failure = std::current_exception();
            keep = false;
        }
    }

    std::string text() const {
        if (failure) std::rethrow_exception(failure);
        return take_output_text(bytes);
    }
};

// One wait of at most `timeout_ms` (-1: no limit) for the open pipes and, when `end_fd` is not -1, for the
// child's end; every ready pipe is read once. The number of ready descriptors (0 when the time passed),
// or -1 with errno; `ended` tells whether `end_fd` was ready.
int poll_once(Capture& out, Capture& err, int end_fd, int timeout_ms, char* buffer, bool* ended) {
    pollfd fds[3] = {{out.pipe.get(), POLLIN, 0}, {err.pipe.get(), POLLIN, 0}, {end_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 3, timeout_ms);  // closed pipes and no end_fd are -1: poll skips them
    if (ready <= 0) return ready;
    if (fds[0].revents) out.read_ready(buffer);
    if (fds[1].revents) err.read_ready(buffer);
    if (ended) *ended = fds[2].revents != 0;
    return ready;
}

// The pipes once the run has answered, still held by a process that the child left in the background:
// what they hold now is read at once; the rest is read to their end and dropped on a thread of their own,
// so that the process never blocks on a full pipe (nor meets a broken one) because the run has gone.
void leave_draining(Capture& out, Capture& err) {
    UniqueFd pipes[2] = {std::move(out.pipe), std::move(err.pipe)};
    auto drain = [](UniqueFd first, UniqueFd second, int timeout_ms) {
        Capture a{std::move(first), {}, false, nullptr}, b{std::move(second), {}, false, nullptr};
        char buffer[kReadSize];
        while (a.open() || b.open()) {
            const int ready = poll_once(a, b, -1, timeout_ms, buffer, nullptr);
            if (ready == 0 || (ready < 0 && errno != EINTR)) break;
        }
        return std::pair(std::move(a.pipe), std::move(b.pipe));
    };
    auto [first, second] = drain(std::move(pipes[0]), std::move(pipes[1]), 0);
    if (!first && !second) return;
    try {
        std::thread(drain, std::move(first), std::move(second), -1).detach();
    } catch (const std::system_error&) {
        // No thread to read them: the pipes close, and a later write of that process fails.
    }
}

// Kills and reaps a child the run can no longer watch to its end.
void kill_and_reap(ChildHandle& child) {
    child.kill();
    int ignored = 0;
    child.wait(&ignored);
}

}  // namespace

CommandOutput run_one(RunChildren& children, const CommandRequest& request) {
    const auto bin_dir = bundled_binaries::app_bin_dir();
    const std::uint64_t timeout_ms = request.timeout.value_or(kDefaultTimeoutMs);
    const auto command = build_child_command(request.command, request.args.value_or(std::vector<std::string>{}),
                                             request.cwd, request.env.changes, bin_dir);
    auto out_pipe = make_pipe();
    if (!out_pipe) return failed_output(fmt::format("Could not start '{}': {}", request.command, out_pipe.error().text));
    auto err_pipe = make_pipe();
    if (!err_pipe) return failed_output(fmt::format("Could not start '{}': {}", request.command, err_pipe.error().text));
    auto started = children.start(command, ChildStreams{-1, out_pipe->write.get(), err_pipe->write.get()});
    out_pipe->write.reset();
    err_pipe->write.reset();
    if (!started) return failed_output(fmt::format("Could not start '{}': {}", request.command, started.error().text));
    ChildHandle& child = started->child();

    // 0 is no limit; a limit beyond the clock's range is none either.
    const Deadline deadline = timeout_ms == 0 ? Deadline::never() : Deadline::after_ms(timeout_ms);
    Capture out{std::move(out_pipe->read)}, err{std::move(err_pipe->read)};
    std::optional<int> status;
    char buffer[kReadSize];
    for (;;) {
        // The pipes reach their end when every process holding them has closed them. A background
        // process may keep them open after the child's end: with a limit, the wait for it ends with it.
        if (status && !out.open() && !err.open()) break;
        const int end_fd = status ? -1 : child.pidfd();
        int timeout = deadline.poll_timeout();
        if (!status && end_fd < 0 && (timeout < 0 || timeout > kEndCheckIntervalMs)) timeout = kEndCheckIntervalMs;
        bool ended = false;
        const int ready = poll_once(out, err, end_fd, timeout, buffer, &ended);
        if (ready < 0 && errno != EINTR) {
            const std::string error = last_os_error_text();
            leave_draining(out, err);
            return CommandOutput{out.text(), fmt::format("Error waiting for command: {}", error), -1};
        }
        if (!status && (ended || end_fd < 0)) {
            int error = 0;
            status = child.try_wait(&error);
            if (!status && error) {
                leave_draining(out, err);
                return CommandOutput{out.text(), fmt::format("Error waiting for command: {}", os_error_text(error)), -1};
            }
        }
        if (!deadline.passed()) continue;
        if (status) break;  // ended in time; its pipes are still held open
        kill_and_reap(child);
        leave_draining(out, err);
        std::string stderr_text = err.text();
        if (!stderr_text.empty() && stderr_text.back() != '\n') stderr_text += '\n';
        stderr_text += fmt::format("Command timed out after {}ms", timeout_ms);
        return CommandOutput{out.text(), std::move(stderr_text), -1};
    }
    leave_draining(out, err);
    const auto code = exit_code(*status);
    return CommandOutput{out.text(), err.text(), code ? *code : -1};
}

ApiResponse run_command(const std::shared_ptr<RunChildren>& children, const CommandRequest& request) {
    return ApiResponse::success_with(run_one(*children, request));
}

ApiResponse run_commands_batch(const std::shared_ptr<RunChildren>& children, const BatchCommandRequest& request) {
    // A chunk of 0 cannot be used: it is taken as one command at a time.
    const std::size_t chunk = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(request.max_concurrent.value_or(kDefaultBatchChunk), 1, kMaxBatchChunk));
    BatchCommandResult result;
    result.results.reserve(request.commands.size());
    for (std::size_t first = 0; first < request.commands.size(); first += chunk) {
        const std::size_t last = std::min(request.commands.size(), first + chunk);
        std::vector<std::optional<CommandOutput>> outputs(last - first);
        std::vector<std::exception_ptr> failures(last - first);
        std::vector<std::function<void()>> runs;
        for (std::size_t i = first; i < last; ++i) {
            // A run that throws hands its exception to the batch: its call ends with it.
            runs.push_back([&, i] {
                try {
                    outputs[i - first] = run_one(*children, request.commands[i]);
                } catch (...) {
                    failures[i - first] = std::current_exception();
                }
            });
        }
        task_pool::run_all(std::move(runs));
        for (const auto& failure : failures)
            if (failure) std::rethrow_exception(failure);
        for (auto& output : outputs) result.results.push_back(std::move(*output));
    }
    result.total = result.results.size();
    for (const auto& output : result.results)
        if (output.status == 0) ++result.succeeded;
    result.failed = result.total - result.succeeded;
    return ApiResponse::success_with(result);
}

}  // namespace tamrik::command_service
