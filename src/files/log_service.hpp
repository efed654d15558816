// The page's application log: a bounded in-memory store of LogEntry records, its three commands, and
// the start-up step that creates it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/command.hpp"
#include "core/types.hpp"
#include "support/json/utc_time_record.hpp"

namespace tamrik::log_service {

inline constexpr std::size_t kLogCapacity = 1000;
inline constexpr std::uint64_t kDefaultReadLimit = 100;
// A read whose entries the answer writes in more than this many bytes is answered on a worker, not on the
// thread that received it (the main thread): the entries' size has no limit, and a read of many large ones
// would hold up the window.
inline constexpr std::size_t kInPlaceReadBytes = std::size_t{256} << 10;

struct LogEntry {
    std::string id;
    std::string level;
    std::string message;
    UtcTime timestamp;
    std::string module;
};

// Replaces the store with an empty one (earlier entries are dropped). Start-up calls it once.
void init_log_store();

ApiResponse log_write(const std::string& level, const std::string& message, const std::optional<std::string>& module);
// NotHere when run on the receiving thread for more than kInPlaceReadBytes.
CommandOutcome log_read(AnswerPlace place, const std::optional<std::uint64_t>& limit);
ApiResponse log_clear();

// A new random version-4 UUID text, lower-case 8-4-4-4-12.
std::string new_entry_id();

}  // namespace tamrik::log_service

TAMRIK_RECORD(tamrik::log_service::LogEntry, id, level, message, timestamp, module);
