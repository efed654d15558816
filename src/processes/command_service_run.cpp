// run_command and run_commands_batch: a program run to its end with its output captured by two threads,
// watched every 50 ms and killed when its time is up.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <future>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/task_pool.hpp"
#include "processes/bundled_binaries.hpp"
#include "processes/command_service.hpp"
#include "processes/command_service_output.hpp"
#include "support/io/fd_io.hpp"
#include "support/io/os_error.hpp"
#include "support/io/pipe.hpp"

namespace tamrik::command_service {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr std::size_t kReadSize = 8192;

CommandOutput failed_output(std::string stderr_text) { return CommandOutput{"", std::move(stderr_text), -1}; }

// One capture thread: appends every read to the buffer until end of file or a read error. Output that
// cannot be kept (memory ran out) is still read to its end, so the child never blocks on a full pipe;
// the run then ends with the failure.
void capture_pipe(std::shared_ptr<CaptureBuffer> buffer, UniqueFd pipe) {
    char chunk[kReadSize];
    bool keeping = true;
    for (;;) {
        const ssize_t n = fd_io::read_some(pipe.get(), chunk, sizeof chunk);
        if (n <= 0) break;
        if (!keeping) continue;
        try {
            buffer->append(std::string_view(chunk, static_cast<std::size_t>(n)));
        } catch (...) {
            buffer->fail(std::current_exception());
            keeping = false;
        }
    }
    pipe.reset();
    buffer->finish();
}

// Kills and reaps a child the run can no longer watch to its end.
void kill_and_reap(ChildHandle& child) {
    child.kill();
    int ignored = 0;
    child.wait(&ignored);
}

}  // namespace

CommandOutput run_one(const CommandRequest& request) {
    const auto bin_dir = bundled_binaries::app_bin_dir();
    const std::uint64_t timeout_ms = request.timeout.value_or(kDefaultTimeoutMs);
    const auto command = build_child_command(request.command, request.args.value_or(std::vector<std::string>{}),
                                             request.cwd, request.env.changes, bin_dir);
    auto out = make_pipe();
    if (!out) return failed_output(fmt::format("Could not start '{}': {}", request.command, out.error().text));
    auto err = make_pipe();
    if (!err) return failed_output(fmt::format("Could not start '{}': {}", request.command, err.error().text));
    auto started = start_child(command, ChildStreams{-1, out->write.get(), err->write.get()});
    out->write.reset();
    err->write.reset();
    if (!started) return failed_output(fmt::format("Could not start '{}': {}", request.command, started.error().text));
    ChildHandle& child = **started;

    auto out_buffer = std::make_shared<CaptureBuffer>();
    auto err_buffer = std::make_shared<CaptureBuffer>();
    try {
        std::thread(capture_pipe, out_buffer, std::move(out->read)).detach();
        std::thread(capture_pipe, err_buffer, std::move(err->read)).detach();
    } catch (const std::system_error& e) {
        // No thread to drain a pipe: the run cannot go on, and an undrained child could block for ever.
        kill_and_reap(child);
        return failed_output(fmt::format("Could not start '{}': {}", request.command, os_error_text(e.code())));
    }

    const auto start = Clock::now();
    const auto limit = std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int error = 0;
        if (auto status = child.try_wait(&error)) {
            // The pipes reach their end when every process holding them has closed them. A background
            // process may keep them open: with a limit, the wait for it ends with the limit.
            std::optional<Clock::time_point> deadline;
            if (timeout_ms != 0) deadline = start + limit;
            out_buffer->wait_finished(deadline);
            err_buffer->wait_finished(deadline);
            const auto code = exit_code(*status);
            return CommandOutput{take_output_text(*out_buffer), take_output_text(*err_buffer), code ? *code : -1};
        }
        if (error) {
            return CommandOutput{take_output_text(*out_buffer),
                                 fmt::format("Error waiting for command: {}", os_error_text(error)), -1};
        }
        if (timeout_ms != 0 && Clock::now() - start >= limit) {
            kill_and_reap(child);
            std::string stderr_text = take_output_text(*err_buffer);
            if (!stderr_text.empty() && stderr_text.back() != '\n') stderr_text += '\n';
            stderr_text += fmt::format("Command timed out after {}ms", timeout_ms);
            return CommandOutput{take_output_text(*out_buffer), std::move(stderr_text), -1};
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

ApiResponse run_command(const CommandRequest& request) {
    return ApiResponse::success_with(run_one(request));
}

ApiResponse run_commands_batch(const BatchCommandRequest& request) {
    // A chunk of 0 cannot be used: it is taken as one command at a time.
    const std::size_t chunk = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(request.max_concurrent.value_or(kDefaultBatchChunk), 1, kMaxBatchChunk));
    BatchCommandResult result;
    result.results.reserve(request.commands.size());
    for (std::size_t first = 0; first < request.commands.size(); first += chunk) {
        const std::size_t last = std::min(request.commands.size(), first + chunk);
        std::vector<std::future<CommandOutput>> runs;
        for (std::size_t i = first; i < last; ++i) {
            auto promise = std::make_shared<std::promise<CommandOutput>>();
            runs.push_back(promise->get_future());
            // A run that throws hands its exception to the wait below: the batch's call ends with it.
            task_pool::spawn([promise, request = request.commands[i]] {
                try {
                    promise->set_value(run_one(request));
                } catch (...) {
                    promise->set_exception(std::current_exception());
                }
            });
        }
        for (auto& run : runs) result.results.push_back(run.get());
    }
    result.total = result.results.size();
    for (const auto& output : result.results)
        if (output.status == 0) ++result.succeeded;
    result.failed = result.total - result.succeeded;
    return ApiResponse::success_with(result);
}

}  // namespace tamrik::command_service
