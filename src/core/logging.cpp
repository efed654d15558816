#include "core/logging.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <spdlog/sinks/ansicolor_sink.h>

namespace tamrik::logging {
namespace {

struct Registry {
    std::mutex mutex;
    bool initialised = false;
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
    spdlog::level::level_enum level = spdlog::level::err;
    std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
};

Registry& registry() {
    static Registry r;
    return r;
}

spdlog::level::level_enum level_from_text(const char* text) {
    if (!text) return spdlog::level::err;
    std::string s(text);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    if (s == "trace") return spdlog::level::trace;
    if (s == "debug") return spdlog::level::debug;
    if (s == "info") return spdlog::level::info;
    if (s == "warn" || s == "warning") return spdlog::level::warn;
    if (s == "off") return spdlog::level::off;
    return spdlog::level::err;
}

void init_locked(Registry& r) {
    if (r.initialised) return;
    r.initialised = true;
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>();
    const char* style = std::getenv(kStyleVariable);
    std::string s = style ? style : "auto";
    sink->set_color_mode(s == "always" ? spdlog::color_mode::always
                         : s == "never" ? spdlog::color_mode::never
                                        : spdlog::color_mode::automatic);
    sink->set_pattern("[%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %n] %v");
    r.sinks.push_back(std::move(sink));
    r.level = level_from_text(std::getenv(kLevelVariable));
}

}  // namespace

void init_process_logger() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    init_locked(r);
    for (auto& [name, logger] : r.loggers) logger->set_level(r.level);
}

std::shared_ptr<spdlog::logger> target(std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    init_locked(r);
    auto it = r.loggers.find(std::string(name));
    if (it != r.loggers.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(name), r.sinks.begin(), r.sinks.end());
    logger->set_level(r.level);
    logger->flush_on(spdlog::level::err);
    r.loggers.emplace(std::string(name), logger);
    return logger;
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    init_locked(r);
    r.sinks.push_back(sink);
    for (auto& [name, logger] : r.loggers) logger->sinks().push_back(sink);
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase(r.sinks, sink);
    for (auto& [name, logger] : r.loggers) std::erase(logger->sinks(), sink);
}

void set_level(spdlog::level::level_enum level) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    init_locked(r);
    r.level = level;
    for (auto& [name, logger] : r.loggers) logger->set_level(level);
}

}  // namespace tamrik::logging
