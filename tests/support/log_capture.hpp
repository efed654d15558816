// Captures the log records of one target while it lives, with the level filter opened to every level.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "logging.hpp"

namespace tamrik::testing {

class LogCapture {
public:
    explicit LogCapture(std::string target) : sink_(std::make_shared<Sink>(std::move(target))) {
        logging::set_level(spdlog::level::trace);
        logging::add_sink(sink_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() {
        logging::remove_sink(sink_);
        logging::set_level(spdlog::level::err);
    }

    // "LEVEL text" per record, in order; LEVEL is spdlog's short name (info, warning, error, ...).
    std::vector<std::string> lines() const {
        std::lock_guard lock(sink_->lines_mutex);
        return sink_->lines;
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        explicit Sink(std::string t) : target(std::move(t)) {}
        void sink_it_(const spdlog::details::log_msg& msg) override {
            if (std::string_view(msg.logger_name.data(), msg.logger_name.size()) != target) return;
            std::lock_guard lock(lines_mutex);
            lines.push_back(std::string(spdlog::level::to_string_view(msg.level).data()) + " " +
                            std::string(msg.payload.data(), msg.payload.size()));
        }
        void flush_() override {}
        std::string target;
        mutable std::mutex lines_mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Sink> sink_;
};

}  // namespace tamrik::testing
