// shell_spawn, shell_stdin_write and shell_kill: programs that keep running, their output streamed to the
// page's channel as lines or raw chunks by two reader threads, their end reported by a waiter thread.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "processes/bundled_binaries.hpp"
#include "processes/command_service.hpp"
#include "processes/command_service_output.hpp"
#include "support/io/fd_io.hpp"
#include "support/io/os_error.hpp"
#include "support/io/pipe.hpp"
#include "support/json/json.hpp"

namespace tamrik::command_service {
namespace {

constexpr std::size_t kReadSize = 8192;
constexpr std::string_view kStdout = "Stdout";
constexpr std::string_view kStderr = "Stderr";
constexpr std::string_view kNotAnyVariant = "data did not match any variant of untagged enum StdinData";

// The channel, shared by the two readers and the waiter of one program. A failed send is ignored.
using EventSink = std::shared_ptr<const window_shell::Channel>;

std::string event_head(std::string_view event) {
    std::string out = "{\"event\":\"";
    out += event;
    out += "\",\"payload\":";
    return out;
}

void send_text_event(const EventSink& sink, std::string_view event, std::string_view text) {
    std::string message = event_head(event);
    json::write_string_to(message, text);
    message += '}';
    sink->send(std::move(message));
}

void send_raw_event(const EventSink& sink, std::string_view event, std::string_view bytes) {
    std::string message = event_head(event);
    message.reserve(message.size() + bytes.size() * 4 + 3);
    message += '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) message += ',';
        message += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    message += "]}";
    sink->send(std::move(message));
}

void send_termination(const EventSink& sink, int status) {
    const auto code = exit_code(status);
    const auto signal = exit_signal(status);
    sink->send(fmt::format("{{\"event\":\"Terminated\",\"payload\":{{\"code\":{},\"signal\":{}}}}}",
                           code ? std::to_string(*code) : "null", signal ? std::to_string(*signal) : "null"));
}

// Cuts the stream into lines ending after "\n", "\r\n", or a "\r" followed by another byte. A "\r" at the
// end of what has been read ends its line at once, and a "\n" at the start of the next read is dropped.
class LineSplitter {
public:
    template <typename Emit>
    void feed(std::string_view chunk, Emit&& emit) {
        std::size_t i = 0;
        if (drop_newline_ && !chunk.empty() && chunk[0] == '\n') i = 1;
        drop_newline_ = false;
        std::size_t line_start = i;
        for (; i < chunk.size(); ++i) {
            const char c = chunk[i];
            if (c != '\n' && c != '\r') continue;
            std::size_t end = i + 1;
            if (c == '\r') {
                if (end == chunk.size()) drop_newline_ = true;
                else if (chunk[end] == '\n') ++end;
            }
            finish(chunk.substr(line_start, end - line_start), emit);
            i = end - 1;
            line_start = end;
        }
        pending_.append(chunk.substr(line_start));
    }
    template <typename Emit>
    void end(Emit&& emit) {
        if (!pending_.empty()) emit(std::string_view(pending_));
        pending_.clear();
    }

private:
    template <typename Emit>
    void finish(std::string_view tail, Emit& emit) {
        if (pending_.empty()) {
            emit(tail);
            return;
        }
        pending_.append(tail);
        emit(std::string_view(pending_));
        pending_.clear();
    }

    std::string pending_;
    bool drop_newline_ = false;
};

void stream_pipe_events(UniqueFd pipe, std::string_view event, OutputMode mode, EventSink sink) {
    char chunk[kReadSize];
    LineSplitter lines;
    auto emit_line = [&](std::string_view line) {
        if (const auto* encoding = std::get_if<text_encoding::Encoding>(&mode))
            send_text_event(sink, event, decode_with_encoding(*encoding, line));
        else
            send_text_event(sink, event, decode_output_lossy(line));
    };
    const bool raw = std::holds_alternative<RawMode>(mode);
    for (;;) {
        const ssize_t n = fd_io::read_some(pipe.get(), chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            send_text_event(sink, "Error", last_os_error_text());
            return;  // an unfinished line is dropped
        }
        const std::string_view bytes(chunk, static_cast<std::size_t>(n));
        if (raw) send_raw_event(sink, event, bytes);
        else lines.feed(bytes, emit_line);
    }
    if (!raw) lines.end(emit_line);
}

void wait_spawned_child(std::shared_ptr<ChildHandle> child, std::thread out_reader, std::thread err_reader,
                        std::weak_ptr<SpawnedChildren> children, std::uint32_t pid, EventSink sink) {
    int error = 0;
    const auto status = child->wait(&error);
    if (out_reader.joinable()) out_reader.join();
    if (err_reader.joinable()) err_reader.join();
    if (auto table = children.lock()) table->remove_if_same(pid, child.get());
    child.reset();
    if (status) send_termination(sink, *status);
    else send_text_event(sink, "Error", os_error_text(error));
}

// Writes to a pipe whose reader may have gone. The broken pipe must come back as an error, not end the
// shell by its signal: the signal is blocked in this thread for the write, and one it raised is taken.
int write_to_child(int fd, std::string_view bytes) {
    sigset_t pipe_signal, previous, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    const int error = fd_io::write_all(fd, bytes.data(), bytes.size());
    if (error == EPIPE && !was_pending) {
        const timespec no_wait{};
        while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

Result<Pipe> make_spawn_pipe() {
    auto pipe = make_pipe();
    if (!pipe) return Failure{fmt::format("Could not create a pipe: {}", pipe.error().text)};
    return pipe;
}

}  // namespace

void SpawnedChildren::insert(std::uint32_t pid, Entry entry) {
    Entry replaced;
    const std::lock_guard lock(mutex_);
    auto [it, inserted] = entries_.try_emplace(pid);
    replaced = std::exchange(it->second, std::move(entry));
}

void SpawnedChildren::remove_if_same(std::uint32_t pid, const ChildHandle* handle) {
    Entry removed;
    const std::lock_guard lock(mutex_);
    auto it = entries_.find(pid);
    if (it == entries_.end() || it->second.handle.get() != handle) return;
    removed = std::move(it->second);
    entries_.erase(it);
}

std::optional<Result<UniqueFd>> SpawnedChildren::duplicate_stdin(std::uint32_t pid) {
    const std::lock_guard lock(mutex_);
    auto it = entries_.find(pid);
    if (it == entries_.end()) return std::nullopt;
    const int copy = ::fcntl(it->second.stdin_write.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return Result<UniqueFd>(Failure{last_os_error_text()});
    return Result<UniqueFd>(UniqueFd(copy));
}

int SpawnedChildren::kill(std::uint32_t pid) {
    const std::lock_guard lock(mutex_);
    auto it = entries_.find(pid);
    if (it == entries_.end()) return 0;
    Entry entry = std::move(it->second);
    entries_.erase(it);
    return entry.handle->kill();
}

std::vector<SpawnedChildren::Entry> SpawnedChildren::take_all() {
    std::vector<Entry> out;
    const std::lock_guard lock(mutex_);
    out.reserve(entries_.size());
    for (auto& [pid, entry] : entries_) out.push_back(std::move(entry));
    entries_.clear();
    return out;
}

std::size_t SpawnedChildren::size() {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

void kill_spawned_children(SpawnedChildren& children) {
    for (auto& entry : children.take_all()) entry.handle->kill();
}

ApiResponse shell_spawn(const std::shared_ptr<SpawnedChildren>& children, const std::string& program,
                        const std::vector<std::string>& args, const SpawnOptions& options,
                        const window_shell::Channel& on_event) {
    auto sink = std::make_shared<const window_shell::Channel>(on_event);
    const auto bin_dir = bundled_binaries::app_bin_dir();
    auto mode = parse_output_mode(options.encoding);
    if (!mode) return ApiResponse::failure(mode.error().text);
    const auto command = build_child_command(program, args, options.cwd, options.env.changes, bin_dir);
    auto out = make_spawn_pipe();
    if (!out) return ApiResponse::failure(out.error().text);
    auto err = make_spawn_pipe();
    if (!err) return ApiResponse::failure(err.error().text);
    auto in = make_spawn_pipe();
    if (!in) return ApiResponse::failure(in.error().text);
    auto started = start_child(command, ChildStreams{in->read.get(), out->write.get(), err->write.get()});
    out->write.reset();
    err->write.reset();
    in->read.reset();
    if (!started) return ApiResponse::failure(fmt::format("Could not start '{}': {}", program, started.error().text));
    std::shared_ptr<ChildHandle> child = std::move(*started);
    const auto pid = static_cast<std::uint32_t>(child->pid());
    children->insert(pid, SpawnedChildren::Entry{child, std::move(in->write)});

    try {
        std::thread out_reader(stream_pipe_events, std::move(out->read), kStdout, *mode, sink);
        std::thread err_reader;
        try {
            err_reader = std::thread(stream_pipe_events, std::move(err->read), kStderr, *mode, sink);
        } catch (const std::system_error&) {
            // The first reader must not outlive a child nobody waits for: the kill ends its pipe.
            children->kill(pid);
            int ignored = 0;
            child->wait(&ignored);
            out_reader.join();
            throw;
        }
        std::thread(wait_spawned_child, child, std::move(out_reader), std::move(err_reader),
                    std::weak_ptr<SpawnedChildren>(children), pid, sink)
            .detach();
    } catch (const std::system_error& e) {
        // The system refused a thread: the program is killed and forgotten, and the page told why.
        children->kill(pid);
        int ignored = 0;
        child->wait(&ignored);
        return ApiResponse::failure(
            fmt::format("Could not watch '{}': {}", program, os_error_text(e.code())));
    }
    return ApiResponse::success_json(pid);
}

ApiResponse shell_stdin_write(const std::shared_ptr<SpawnedChildren>& children, std::uint32_t pid,
                              const StdinData& buffer) {
    auto copy = children->duplicate_stdin(pid);
    if (!copy) return ApiResponse::success_unit();
    if (!*copy) return ApiResponse::failure(copy->error().text);
    const UniqueFd fd = std::move(**copy);
    if (int error = write_to_child(fd.get(), buffer.bytes)) {
        if (error == fd_io::kNoByteWritten) return ApiResponse::failure("failed to write whole buffer");
        return ApiResponse::failure(os_error_text(error));
    }
    return ApiResponse::success_unit();
}

ApiResponse shell_kill(const std::shared_ptr<SpawnedChildren>& children, std::uint32_t pid) {
    if (int error = children->kill(pid)) return ApiResponse::failure(os_error_text(error));
    return ApiResponse::success_unit();
}

}  // namespace tamrik::command_service

tamrik::command_service::StdinData tamrik::record::Codec<tamrik::command_service::StdinData>::decode(const tamrik::Json& value) {
    if (value.is_string()) return {value.get<std::string>()};
    if (value.is_array()) {
        std::string bytes;
        bytes.reserve(value.size());
        for (const auto& element : value) {
            if (!element.is_number_unsigned() || element.get<std::uint64_t>() > 255) break;
            bytes += static_cast<char>(element.get<std::uint64_t>());
        }
        if (bytes.size() == value.size()) return {std::move(bytes)};
    }
    throw DecodeError{std::string(tamrik::command_service::kNotAnyVariant)};
}

tamrik::Json tamrik::record::Codec<tamrik::command_service::StdinData>::encode(const tamrik::command_service::StdinData& value) {
    return value.bytes;
}
