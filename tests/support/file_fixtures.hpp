// Helpers of the file and log command tests: a scratch folder, calls that give the parsed envelope,
// captured log lines, and work run in a child process without root's rights.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "logging.hpp"
#include "support/json.hpp"
#include "support/run_command.hpp"

namespace tamrik::testing {

// A fresh folder under the given parent (default: the system's temporary folder), removed at the end.
// Open to every user, so that work run as nobody can reach it.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& parent = std::filesystem::temp_directory_path().string()) {
        std::string pattern = parent + "/tamrik-test-XXXXXX";
        if (!::mkdtemp(pattern.data())) pattern.clear();
        path_ = pattern;
        if (!path_.empty()) ::chmod(path_.c_str(), 0777);
    }
    ~ScratchFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        // Children may have taken rights away; give them back before removing.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec); !ec && it != decltype(it)(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0777);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void write_bytes(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

inline std::string read_bytes(const std::string& path) {
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Calls the command through the real dispatcher and gives the envelope as JSON (a rejection gives
// {"rejected": text}).
inline Json call(const std::string& cmd, const Json& arguments) {
    auto result = call_command(cmd, json::write(arguments));
    if (!result.handled || !result.settlement.resolved) return Json{{"rejected", result.settlement.text}};
    json::ParseError error;
    auto parsed = json::parse(result.settlement.text, &error);
    return parsed ? *parsed : Json{{"unreadable", result.settlement.text}};
}

// The `data` of a successful envelope; fails the test otherwise.
inline Json data_of(const Json& envelope) {
    EXPECT_EQ(envelope.value("success", false), true) << json::write(envelope);
    return envelope.contains("data") ? envelope["data"] : Json();
}
// The `error` text of a failed envelope; "<success>" when it succeeded.
inline std::string error_of(const Json& envelope) {
    if (envelope.value("success", false)) return "<success>";
    if (envelope.contains("rejected")) return "rejected: " + envelope["rejected"].get<std::string>();
    return envelope["error"].is_string() ? envelope["error"].get<std::string>() : "<no error>";
}

struct LogLine {
    std::string target;
    spdlog::level::level_enum level;
    std::string text;
    bool operator==(const LogLine&) const = default;
};
inline void PrintTo(const LogLine& line, std::ostream* os) {
    *os << "[" << line.target << " " << spdlog::level::to_string_view(line.level).data() << "] " << line.text;
}

// Captures every log line of the process while it lives, at every level.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<Sink>()) {
        logging::add_sink(sink_);
        logging::set_level(spdlog::level::trace);
    }
    ~LogCapture() {
        logging::remove_sink(sink_);
        logging::set_level(spdlog::level::err);
    }
    std::vector<LogLine> lines(const std::string& target) const {
        std::lock_guard lock(sink_->lines_mutex);
        std::vector<LogLine> out;
        for (const auto& line : sink_->lines)
            if (line.target == target) out.push_back(line);
        return out;
    }
    void clear() {
        std::lock_guard lock(sink_->lines_mutex);
        sink_->lines.clear();
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        std::mutex lines_mutex;
        std::vector<LogLine> lines;
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(lines_mutex);
            lines.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                             std::string(msg.payload.data(), msg.payload.size())});
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> sink_;
};

inline constexpr uid_t kNobody = 65534;

// Runs the work in a child process and gives back the text it produced; none when the child died or
// could not drop its rights. With `as_nobody` the child first gives up root's rights (user and group
// nobody), so permission checks apply to it.
inline std::optional<std::string> run_in_child(const std::function<std::string()>& work, bool as_nobody) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
        std::string text = work();
        const char* p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            ssize_t n = ::write(fds[1], p, left);
            if (n <= 0) ::_exit(4);
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}
inline std::optional<std::string> run_as_nobody(const std::function<std::string()>& work) { return run_in_child(work, true); }

// The error text of an envelope's JSON text.
inline std::string error_in(const std::string& envelope_text) {
    json::ParseError error;
    auto parsed = json::parse(envelope_text, &error);
    return parsed ? error_of(*parsed) : "<unreadable>";
}

}  // namespace tamrik::testing
