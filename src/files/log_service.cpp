#include "files/log_service.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/task_pool.hpp"
#include "support/json/json.hpp"
#include "support/text/time_text.hpp"
#include "support/text/unicode_case.hpp"

namespace tamrik::log_service {
namespace {

constexpr std::string_view kNotInitialized = "Logging system not initialized";
constexpr std::string_view kDefaultModule = "app";

std::shared_ptr<spdlog::logger> logger() {
    static const auto log = logging::target("log_service");
    return log;
}

// A first-in-first-out queue of fixed room: appending to a full queue drops the oldest entry, and no
// operation allocates buffer space after construction.
template <typename T>
class Ring {
public:
    explicit Ring(std::size_t capacity) { slots_.reserve(capacity); capacity_ = capacity; }

    // Appends; gives the oldest element back when the ring was full.
    std::optional<T> push(T value) {
        if (slots_.size() < capacity_) {
            slots_.push_back(std::move(value));
            return std::nullopt;
        }
        T oldest = std::exchange(slots_[head_], std::move(value));
        head_ = (head_ + 1) % capacity_;
        return oldest;
    }
    std::size_t size() const { return slots_.size(); }
    // The i-th newest element, 0 being the last pushed.
    const T& newest(std::size_t i) const {
        std::size_t back = (head_ + slots_.size() - 1 - i) % slots_.size();
        return slots_[back];
    }
    // Empties the ring (its room stays) and gives what it held.
    std::vector<T> take_all() {
        std::vector<T> taken;
        taken.reserve(slots_.size());
        for (auto& slot : slots_) taken.push_back(std::move(slot));
        slots_.clear();
        head_ = 0;
        return taken;
    }

private:
    std::vector<T> slots_;
    std::size_t capacity_ = 0;
    std::size_t head_ = 0;  // the oldest element once the ring is full
};

// An entry as the store holds it: shared, never changed, so that a reader holds it without copying it,
// with the size its record takes in an answer, weighed once where it was written.
struct StoredEntry {
    LogEntry entry;
    std::size_t written = 0;
};
using Held = std::shared_ptr<const StoredEntry>;

struct Store {
    std::mutex mutex;
    std::optional<Ring<Held>> entries;  // none until init_log_store
};

Store& store() {
    static Store s;
    return s;
}

spdlog::level::level_enum forward_level(const std::string& level) {
    const std::string lowered = unicode_case::to_lower(level);
    if (lowered == "error") return spdlog::level::err;
    if (lowered == "warn") return spdlog::level::warn;
    if (lowered == "info") return spdlog::level::info;
    if (lowered == "debug") return spdlog::level::debug;
    return spdlog::level::trace;
}

// When the system random source fails the id still has to be unique within the process: mix the clock,
// the process id and a counter. Such an id is not secret, and a log entry id never needs to be.
std::array<unsigned char, 16> fallback_bytes() {
    static std::atomic<std::uint64_t> counter{0};
    auto mix = [](std::uint64_t z) {
        z += 0x9e3779b97f4a7c15ULL;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    };
    UtcTime now = UtcTime::now();
    std::uint64_t a = mix(static_cast<std::uint64_t>(now.seconds) * 1000000000ULL + now.nanoseconds);
    std::uint64_t b = mix(a ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1));
    std::array<unsigned char, 16> bytes{};
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(a >> (8 * i));
        bytes[8 + i] = static_cast<unsigned char>(b >> (8 * i));
    }
    return bytes;
}

std::array<unsigned char, 16> random_bytes() {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fallback_bytes();
        }
        filled += static_cast<std::size_t>(n);
    }
    return bytes;
}

}  // namespace

std::string new_entry_id() {
    auto b = random_bytes();
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                       b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                       b[15]);
}

namespace {

// What a store step lets go of is freed on a worker: the last hold on many large entries is megabytes of
// memory to give back, which the main thread does not wait for.
void free_elsewhere(std::vector<Held> entries) {
    if (!entries.empty()) task_pool::spawn([entries = std::move(entries)] {});
}

constexpr std::size_t kEntryRoom = 128;  // keys, id, timestamp

}  // namespace

CallLane& store_calls() {
    static CallLane lane;
    return lane;
}

void init_log_store() {
    std::optional<Ring<Held>> replaced;
    {
        auto& s = store();
        std::lock_guard lock(s.mutex);
        replaced = std::exchange(s.entries, Ring<Held>(kLogCapacity));
        logger()->info("Logging system initialized");
    }
    if (replaced) free_elsewhere(replaced->take_all());
}

ApiResponse log_write(const std::string& level, const std::string& message, const std::optional<std::string>& module) {
    auto stored = std::make_shared<StoredEntry>();
    LogEntry& entry = stored->entry;
    entry = LogEntry{new_entry_id(), level, message, UtcTime::now(), module ? *module : std::string(kDefaultModule)};
    stored->written = json::written_string_size(entry.message) + json::written_string_size(entry.level) +
                      json::written_string_size(entry.module) + kEntryRoom;
    std::string id = entry.id;
    std::optional<Held> dropped;  // freed here, after the lock: log_write never runs on the main thread
    {
        auto& s = store();
        std::lock_guard lock(s.mutex);
        if (s.entries) dropped = s.entries->push(Held(stored));
    }
    logger()->log(forward_level(level), "[{}] {}", entry.module, entry.message);
    return ApiResponse::success_json(std::move(id));
}

namespace {

// An entry as its record writes it, keys in the record's order.
void write_entry(std::string& out, const LogEntry& entry) {
    out += "{\"id\":";
    json::write_string_to(out, entry.id);
    out += ",\"level\":";
    json::write_string_to(out, entry.level);
    out += ",\"message\":";
    json::write_string_to(out, entry.message);
    out += ",\"timestamp\":\"";
    out += time_text::rfc3339(entry.timestamp.seconds, entry.timestamp.nanoseconds);
    out += "\",\"module\":";
    json::write_string_to(out, entry.module);
    out += '}';
}

}  // namespace

CommandOutcome log_read(const std::optional<std::uint64_t>& limit) {
    std::vector<Held> entries;
    {
        auto& s = store();
        std::lock_guard lock(s.mutex);
        if (!s.entries) return ApiResponse::failure(std::string(kNotInitialized));
        const std::uint64_t wanted = limit.value_or(kDefaultReadLimit);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, s.entries->size()));
        entries.reserve(n);
        for (std::size_t i = 0; i < n; ++i) entries.push_back(s.entries->newest(i));
    }
    // Weighed as the answer writes it (escapes included): the room made for it, and where it is written.
    std::size_t written = 2;
    for (const auto& held : entries) written += held->written;
    auto write = [entries = std::move(entries), written] {
        // Written straight into the envelope: no copy of the entries and no JSON tree between them and the text.
        std::string text = ApiResponse::success_head(written);
        text += '[';
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i > 0) text += ',';
            write_entry(text, entries[i]->entry);
        }
        text += ']';
        return ApiResponse::success_envelope_text(std::move(text));
    };
    if (written > kInPlaceReadBytes) return AnswerOnWorker{std::move(write)};
    return write();
}

ApiResponse log_clear() {
    std::vector<Held> cleared;
    {
        auto& s = store();
        std::lock_guard lock(s.mutex);
        if (!s.entries) return ApiResponse::failure(std::string(kNotInitialized));
        cleared = s.entries->take_all();
        logger()->info("Log store cleared");
    }
    free_elsewhere(std::move(cleared));
    return ApiResponse::success_json("Logs cleared successfully");
}

}  // namespace tamrik::log_service
