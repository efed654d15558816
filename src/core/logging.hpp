// The process logger: one spdlog sink on standard error shared by a logger per target (module name).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace tamrik::logging {

// The environment variable holding the level filter ("error", "warn", "info", "debug", "trace", "off").
inline constexpr const char* kLevelVariable = "TAMRIK_LOG";
// Colouring: "auto" (default), "always" or "never".
inline constexpr const char* kStyleVariable = "TAMRIK_LOG_STYLE";

// Sets up the shared sink and the level from the environment. Safe to call more than once.
void init_process_logger();

// The logger of a target, created on first use with the shared sinks and level.
std::shared_ptr<spdlog::logger> target(std::string_view name);

// Adds a sink to every present and future target (tests capture lines through it).
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);
// Changes the level of every present and future target.
void set_level(spdlog::level::level_enum level);

}  // namespace tamrik::logging
