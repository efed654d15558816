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
// A read whose entries the answer writes in more than this many bytes is written on a worker, not on the
// thread that received it (the main thread): the entries' size has no limit, and writing many large ones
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

// The calls of the three commands are served in the order the page sent them (see CallLane): each
// body below runs in its call's turn and takes or changes what the store holds under its lock; a large
// answer is written after the turn. log_write is no command in place, and the turns waiting behind one
// the main thread ends go on on a worker, so its body (which forwards the record to the process logger)
// never runs on the main thread.
CallLane& store_calls();

ApiResponse log_write(const std::string& level, const std::string& message, const std::optional<std::string>& module);
// A read copies the store's hold on the entries it answers (never the entries themselves) under the lock
// and writes the answer after it: on a worker when it holds more than kInPlaceReadBytes.
CommandOutcome log_read(const std::optional<std::uint64_t>& limit);
ApiResponse log_clear();

// A new random version-4 UUID text, lower-case 8-4-4-4-12.
std::string new_entry_id();

}  // namespace tamrik::log_service

TAMRIK_RECORD(tamrik::log_service::LogEntry, id, level, message, timestamp, module);
