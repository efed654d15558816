// shell_spawn, shell_stdin_write and shell_kill: programs that keep running, their output streamed to the
// page's channel as lines or raw chunks by two reader threads, their end reported by a waiter thread. A
// page that falls behind makes the readers wait on its channel, so the program waits on its full pipe.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "processes/bundled_binaries.hpp"
#include "processes/command_service.hpp"
#include "processes/command_service_output.hpp"
#include "support/io/fd_io.hpp"
#include "support/io/os_error.hpp"
#include "support/io/pipe.hpp"
#include "support/io/read_stop.hpp"
#include "support/json/json.hpp"
#include "support/text/utf8.hpp"

namespace tamrik::command_service {
namespace {

constexpr std::size_t kReadSize = 8192;
constexpr std::string_view kStdout = "Stdout";
constexpr std::string_view kStderr = "Stderr";
constexpr std::string_view kNotAnyVariant = "data did not match any variant of untagged enum StdinData";

// The channel, shared by the two readers and the waiter of one program. A failed send is ignored; since
// a channel that failed once (its page has gone) never takes a message again, the readers then only
// drain the pipes without building events. Once the program is killed its output is not sent either;
// its end still is.
class EventSink {
public:
    EventSink(window_shell::Channel channel, std::shared_ptr<const ReadStop> output_stop)
        : channel_(std::move(channel)), output_stop_(std::move(output_stop)) {}
    // What the program wrote, or a failure to read it.
    void send(std::string message) const {
        if (!output_stop_->stopped()) send_end(std::move(message));
    }
    // The program's end.
    void send_end(std::string message) const {
        if (!gone_.load(std::memory_order_relaxed) && !channel_.send(std::move(message)))
            gone_.store(true, std::memory_order_relaxed);
    }
    bool ended() const { return gone_.load(std::memory_order_relaxed) || output_stop_->stopped(); }
    const ReadStop& output_stop() const { return *output_stop_; }

private:
    const window_shell::Channel channel_;
    const std::shared_ptr<const ReadStop> output_stop_;
    mutable std::atomic<bool> gone_{false};
};
using SharedSink = std::shared_ptr<const EventSink>;

std::string event_head(std::string_view event) {
    std::string out = "{\"event\":\"";
    out += event;
    out += "\",\"payload\":";
    return out;
}

// The JSON string of the bytes read as lossy UTF-8, appended without its quotes.
void append_lossy_json(std::string& out, std::string_view bytes, std::string& scratch) {
    scratch.clear();
    if (utf8::is_valid(bytes)) json::write_string_to(scratch, bytes);
    else json::write_string_to(scratch, decode_output_lossy(bytes));
    out.append(scratch, 1, scratch.size() - 2);
}

std::string text_event(std::string_view event, std::string_view text) {
    std::string message = event_head(event);
    // Room for the text as it is: a long line is then written into one buffer, not grown by doubling.
    message.reserve(message.size() + text.size() + 4);
    json::write_string_to(message, text);
    message += '}';
    return message;
}

void send_text_event(const SharedSink& sink, std::string_view event, std::string_view text) {
    sink->send(text_event(event, text));
}

void send_raw_event(const SharedSink& sink, std::string_view event, std::string_view bytes) {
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

void send_termination(const SharedSink& sink, int status) {
    const auto code = exit_code(status);
    const auto signal = exit_signal(status);
    sink->send_end(fmt::format("{{\"event\":\"Terminated\",\"payload\":{{\"code\":{},\"signal\":{}}}}}",
                               code ? std::to_string(*code) : "null", signal ? std::to_string(*signal) : "null"));
}

// The bytes at the end that begin a UTF-8 character still to be completed by the next read.
std::size_t unfinished_character(std::string_view bytes) {
    std::size_t lead = bytes.size();
    while (lead > 0 && bytes.size() - lead < 3 && (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead == 0 || static_cast<unsigned char>(bytes[lead - 1]) < 0xC0) return 0;
    --lead;
    const auto fault = utf8::first_fault(bytes.substr(lead));
    return fault && !fault->error_length && fault->valid_up_to == 0 ? bytes.size() - lead : 0;
}

// Cuts the stream into lines ending after "\n", "\r\n", or a "\r" followed by another byte. A "\r" at the
// end of what has been read ends its line at once, and a "\n" at the start of the next read is dropped.
// The parts of a line that is not finished go to line.add(), the part that finishes one to line.end().
class LineSplitter {
public:
    template <typename Line>
    void feed(std::string_view chunk, Line& line) {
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
            line.end(chunk.substr(line_start, end - line_start));
            i = end - 1;
            line_start = end;
        }
        if (line_start < chunk.size()) line.add(chunk.substr(line_start));
    }

private:
    bool drop_newline_ = false;
};

// A line of lossy UTF-8. One that runs across reads is kept as its event's JSON text from its first
// part on, so that a long line is held once, not as bytes and text and message; only the bytes of a
// character cut by a read wait apart. A long one grows in parts of kLinePart bytes (large enough to have
// mappings of their own), which are joined into the message at its end and let go one by one as they are
// copied: a growing string would hold its old and new buffers at once at every doubling.
constexpr std::size_t kLinePart = std::size_t{32} << 20;

class LossyLine {
public:
    LossyLine(SharedSink sink, std::string_view event) : sink_(std::move(sink)), event_(event) {}

    void add(std::string_view bytes) {
        if (sink_->ended()) return;
        if (!held_) {
            message_ = event_head(event_);
            message_ += '"';
            held_ = true;
        }
        std::string_view text = bytes;
        if (!carry_.empty()) {
            carry_.append(bytes);
            joined_.swap(carry_);
            carry_.clear();
            text = joined_;
        }
        const std::size_t cut = unfinished_character(text);
        if (message_.size() >= kLinePart) {
            parts_.push_back(std::move(message_));
            message_ = std::string();
            message_.reserve(kLinePart + kReadSize * 8);
        }
        append_lossy_json(message_, text.substr(0, text.size() - cut), scratch_);
        carry_.assign(text.substr(text.size() - cut));
    }
    void end(std::string_view bytes) {
        if (!held_) {
            if (sink_->ended()) return;
            std::string message = event_head(event_);
            message += '"';
            append_lossy_json(message, bytes, scratch_);
            message += "\"}";
            sink_->send(std::move(message));
            return;
        }
        add(bytes);
        close();
    }
    // End of the stream: an unfinished line is sent as it is.
    void close() {
        if (!held_) return;
        if (!carry_.empty()) append_lossy_json(message_, carry_, scratch_);
        carry_.clear();
        message_ += "\"}";
        held_ = false;
        if (!parts_.empty()) {
            std::size_t size = message_.size();
            for (const auto& part : parts_) size += part.size();
            std::string whole;
            whole.reserve(size);
            for (auto& part : parts_) {
                whole += part;
                // Swapped out, not assigned: an empty string assigned to a string keeps its buffer.
                std::string().swap(part);
            }
            parts_.clear();
            whole += message_;
            message_ = std::move(whole);
        }
        sink_->send(std::exchange(message_, std::string()));
    }

private:
    const SharedSink sink_;
    const std::string_view event_;
    bool held_ = false;
    std::vector<std::string> parts_;  // the line's message so far, before message_
    std::string message_;
    std::string carry_;
    std::string joined_;
    std::string scratch_;
};

// A line of a WHATWG encoding: its bytes wait whole, since a line is decoded on its own.
class EncodedLine {
public:
    EncodedLine(SharedSink sink, std::string_view event, text_encoding::Encoding encoding)
        : sink_(std::move(sink)), event_(event), encoding_(encoding) {}

    void add(std::string_view bytes) {
        if (!sink_->ended()) pending_.append(bytes);
    }
    void end(std::string_view bytes) {
        if (sink_->ended()) return;
        if (pending_.empty()) {
            send_text_event(sink_, event_, decode_with_encoding(encoding_, bytes));
            return;
        }
        pending_.append(bytes);
        close();
    }
    // The bytes go as soon as their text is made, before the message: a long line is held at most
    // twice at a time, not as its bytes, text and message at once.
    void close() {
        if (pending_.empty()) return;
        const std::string text = decode_with_encoding(encoding_, pending_);
        std::string().swap(pending_);
        send_text_event(sink_, event_, text);
    }

private:
    const SharedSink sink_;
    const std::string_view event_;
    const text_encoding::Encoding encoding_;
    std::string pending_;
};

// Reads until end of file, a read error or the kill, handing each read to `take`; false after a read
// error.
template <typename Take>
bool read_pipe(int fd, const SharedSink& sink, Take&& take) {
    char chunk[kReadSize];
    for (;;) {
        const ssize_t n = sink->output_stop().read(fd, chunk, sizeof chunk);
        if (n == 0) return true;
        if (n < 0) {
            send_text_event(sink, "Error", last_os_error_text());
            return false;  // an unfinished line is dropped
        }
        take(std::string_view(chunk, static_cast<std::size_t>(n)));
    }
}

template <typename Line>
void stream_lines(int fd, const SharedSink& sink, Line line) {
    LineSplitter lines;
    if (read_pipe(fd, sink, [&](std::string_view bytes) { lines.feed(bytes, line); })) line.close();
}

void stream_pipe_events(UniqueFd pipe, std::string_view event, OutputMode mode, SharedSink sink) {
    if (std::holds_alternative<RawMode>(mode)) {
        read_pipe(pipe.get(), sink, [&](std::string_view bytes) {
            if (!sink->ended()) send_raw_event(sink, event, bytes);
        });
    } else if (const auto* encoding = std::get_if<text_encoding::Encoding>(&mode)) {
        stream_lines(pipe.get(), sink, EncodedLine(sink, event, *encoding));
    } else {
        stream_lines(pipe.get(), sink, LossyLine(sink, event));
    }
}

// The two readers of a program: joined by its waiter, or by shell_spawn itself when no waiter could start.
struct ReaderThreads {
    std::thread out;
    std::thread err;
    void join() {
        if (out.joinable()) out.join();
        if (err.joinable()) err.join();
    }
};

std::thread start_system_thread(std::function<void()> body) { return std::thread(std::move(body)); }

std::atomic<SpawnThreadStart> spawn_thread_start{&start_system_thread};

// A reader of one pipe, as a body that a thread start may copy: the pipe is shared by the copies, and
// closed with the last of them when no thread took it.
std::function<void()> pipe_reader(UniqueFd pipe, std::string_view event, const OutputMode& mode, SharedSink sink) {
    return [pipe = std::make_shared<UniqueFd>(std::move(pipe)), event, mode, sink = std::move(sink)] {
        stream_pipe_events(std::move(*pipe), event, mode, sink);
    };
}

void wait_spawned_child(std::shared_ptr<ChildHandle> child, const std::shared_ptr<ReaderThreads>& readers,
                        std::weak_ptr<SpawnedChildren> children, std::uint32_t pid, SharedSink sink) {
    int error = 0;
    const auto status = child->wait(&error);
    readers->join();
    if (auto table = children.lock()) table->remove_if_same(pid, child.get());
    child.reset();
    if (status) send_termination(sink, *status);
    else sink->send_end(text_event("Error", os_error_text(error)));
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

Failure pipe_failure(std::string_view text) { return Failure{fmt::format("Could not create a pipe: {}", text)}; }

Result<Pipe> make_spawn_pipe() {
    auto pipe = make_pipe();
    if (!pipe) return pipe_failure(pipe.error().text);
    return pipe;
}

}  // namespace

SpawnedChildren::Start SpawnedChildren::start() {
    const std::lock_guard lock(mutex_);
    if (closed_) return Start(nullptr);
    ++starts_;
    return Start(this);
}

SpawnedChildren::Start::~Start() {
    if (!table_) return;
    const std::lock_guard lock(table_->mutex_);
    if (--table_->starts_ == 0) table_->starts_ended_.notify_all();
}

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

namespace {
// The program's own children keep running; the readers let the pipes go, so that those children meet
// a closed pipe at their next write, and the waiter reports the end as soon as the program is reaped.
int end_program(const SpawnedChildren::Entry& entry) {
    const int error = entry.handle->kill();
    if (error == 0) entry.output_stop->stop();
    return error;
}
}  // namespace

int SpawnedChildren::kill(std::uint32_t pid) {
    const std::lock_guard lock(mutex_);
    auto it = entries_.find(pid);
    if (it == entries_.end()) return 0;
    Entry entry = std::move(it->second);
    entries_.erase(it);
    return end_program(entry);
}

std::vector<SpawnedChildren::Entry> SpawnedChildren::take_all() {
    std::vector<Entry> out;
    std::unique_lock lock(mutex_);
    closed_ = true;
    starts_ended_.wait(lock, [this] { return starts_ == 0; });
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
    for (const auto& entry : children.take_all()) end_program(entry);
}

ApiResponse shell_spawn(const std::shared_ptr<SpawnedChildren>& children, const std::string& program,
                        const std::vector<std::string>& args, const SpawnOptions& options,
                        const window_shell::Channel& on_event) {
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
    // A pipe of the shell's own, never the child's: its end stops the readers at a kill.
    auto output_stop = ReadStop::create();
    if (!output_stop) return ApiResponse::failure(pipe_failure(output_stop.error().text).text);
    auto sink = std::make_shared<const EventSink>(on_event, *output_stop);
    std::shared_ptr<ChildHandle> child;
    {
        const auto starting = children->start();
        if (!starting) return ApiResponse::failure(std::string(kExitingText));
        auto started = start_child(command, ChildStreams{in->read.get(), out->write.get(), err->write.get()});
        out->write.reset();
        err->write.reset();
        in->read.reset();
        if (!started) return ApiResponse::failure(fmt::format("Could not start '{}': {}", program, started.error().text));
        child = std::move(*started);
        children->insert(static_cast<std::uint32_t>(child->pid()),
                         SpawnedChildren::Entry{child, std::move(in->write), std::move(*output_stop)});
    }
    const auto pid = static_cast<std::uint32_t>(child->pid());

    // The readers are held here until the waiter takes them over, so that a refused thread, whichever it
    // is, leaves every started one joinable by this call: the program is killed (which ends its pipes for
    // the readers), reaped and forgotten, and the page is told why.
    const auto readers = std::make_shared<ReaderThreads>();
    try {
        const auto start = spawn_thread_start.load();
        readers->out = start(pipe_reader(std::move(out->read), kStdout, *mode, sink));
        readers->err = start(pipe_reader(std::move(err->read), kStderr, *mode, sink));
        start([child, readers, table = std::weak_ptr<SpawnedChildren>(children), pid, sink] {
            wait_spawned_child(child, readers, table, pid, sink);
        }).detach();
    } catch (const std::system_error& e) {
        children->kill(pid);
        int ignored = 0;
        child->wait(&ignored);
        readers->join();
        return ApiResponse::failure(fmt::format("Could not watch '{}': {}", program, os_error_text(e.code())));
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

void set_spawn_thread_start(SpawnThreadStart start) {
    spawn_thread_start.store(start ? start : &start_system_thread);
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
