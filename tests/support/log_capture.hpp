// Captures the process logger's lines (target, level, text) while a test runs.
#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "core/logging.hpp"

namespace tamrik::testing {

struct LogLine {
    std::string target;
    spdlog::level::level_enum level;
    std::string text;
    bool operator==(const LogLine&) const = default;
};
inline void PrintTo(const LogLine& line, std::ostream* os) {
    *os << "[" << line.target << " " << spdlog::level::to_string_view(line.level).data() << "] " << line.text;
}

// Captures the log lines of the process while it lives, from the given level up (every level by default);
// the logger goes back to errors only when it goes.
class LogCapture {
public:
    explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace) : sink_(std::make_shared<Sink>()) {
        logging::add_sink(sink_);
        logging::set_level(level);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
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
    // The lines of one target as "level text", in order.
    std::vector<std::string> texts(const std::string& target) const {
        std::vector<std::string> out;
        for (const auto& line : lines(target))
            out.push_back(std::string(spdlog::level::to_string_view(line.level).data()) + " " + line.text);
        return out;
    }
    // Every line as "target level text", one a line.
    std::string lines() const {
        std::lock_guard lock(sink_->lines_mutex);
        std::string out;
        for (const auto& line : sink_->lines)
            out += line.target + " " + spdlog::level::to_string_view(line.level).data() + " " + line.text + "\n";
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

}  // namespace tamrik::testing
