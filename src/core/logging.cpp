/*
 * Keeps one process-wide registry of named loggers that all write through a single hand-on sink.
 * Whichever entry point locks the registry first also reads the environment and attaches the
 * standard error sink, so no explicit start-up call is needed. The registry's mutex guards the
 * level and the map of loggers; the records themselves pass through without it.
 */
#include "core/logging.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include "support/io/folder_sync_report.hpp"

namespace tamrik::logging {
namespace {

// Every logger writes to one sink that hands each record on to the sinks of the moment: a logger reads its
// own list of sinks without a lock, so that list never changes once it logs. Sinks come and go only in the
// hand-on sink's list, under its lock (tests add theirs while pool workers log).
struct Registry {
    std::mutex mutex;
    bool initialised = false;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
    spdlog::level::level_enum level = spdlog::level::err;
    std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Matches without regard to case, so "WARN" and "Warning" both give warn. Unset or unknown text
// falls back to err.
spdlog::level::level_enum level_from_text(const char* text) {
    if (!text) return spdlog::level::err;
    std::string s(text);
    // The lambda takes unsigned char because tolower is undefined for negative char values.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    if (s == "trace") return spdlog::level::trace;
    if (s == "debug") return spdlog::level::debug;
    if (s == "info") return spdlog::level::info;
    if (s == "warn" || s == "warning") return spdlog::level::warn;
    if (s == "off") return spdlog::level::off;
    return spdlog::level::err;
}

// The caller must hold r.mutex, as the flag is a plain bool.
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
    r.sinks->add_sink(std::move(sink));
    r.level = level_from_text(std::getenv(kLevelVariable));
    // The callback calls target, which takes the registry's mutex: run under the lock held here,
    // it would deadlock.
    fs::set_folder_sync_report([](std::string_view text) { target("file_system")->error("{}", text); });
}

}  // namespace

void init_process_logger() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    init_locked(r);
    // A repeated call reapplies the registry's current level, so one chosen through set_level
    // outlasts it.
    for (auto& [name, logger] : r.loggers) logger->set_level(r.level);
}

std::shared_ptr<spdlog::logger> target(std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    init_locked(r);
    auto it = r.loggers.find(std::string(name));
    if (it != r.loggers.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(name), r.sinks);
    logger->set_level(r.level);
    logger->flush_on(spdlog::level::err);
    r.loggers.emplace(std::string(name), logger);
    return logger;
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    init_locked(r);
    r.sinks->add_sink(std::move(sink));
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    auto& r = registry();
    // The hand-on sink's own lock suffices: neither the level nor the map is touched.
    r.sinks->remove_sink(sink);
}

void set_level(spdlog::level::level_enum level) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Initialising first matters: a later first initialisation would overwrite this level with the
    // environment's.
    init_locked(r);
    r.level = level;
    for (auto& [name, logger] : r.loggers) logger->set_level(level);
}

}  // namespace tamrik::logging
