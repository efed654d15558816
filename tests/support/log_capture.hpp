// Captures the process logger's lines as "target level text" while it lives, at the level given; the
// error level comes back when it goes.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>

#include "logging.hpp"

namespace tamrik::testing {

class LogCapture {
public:
    explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace)
        : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_)) {
        sink_->set_pattern("%n %l %v");
        logging::add_sink(sink_);
        logging::set_level(level);
    }
    ~LogCapture() {
        logging::remove_sink(sink_);
        logging::set_level(spdlog::level::err);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string lines() const { return lines_.str(); }

private:
    std::ostringstream lines_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace tamrik::testing
