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

    void push(T value) {
        if (slots_.size() < capacity_) {
            slots_.push_back(std::move(value));
            return;
        }
        slots_[head_] = std::move(value);
        head_ = (head_ + 1) % capacity_;
    }
    std::size_t size() const { return slots_.size(); }
    // The i-th newest element, 0 being the last pushed.
    const T& newest(std::size_t i) const {
        std::size_t back = (head_ + slots_.size() - 1 - i) % slots_.size();
        return slots_[back];
    }
    void clear() {
        slots_.clear();
        head_ = 0;
    }

private:
    std::vector<T> slots_;
    std::size_t capacity_ = 0;
    std::size_t head_ = 0;  // the oldest element once the ring is full
};

struct Store {
    std::mutex mutex;
    std::optional<Ring<LogEntry>> entries;  // none until init_log_store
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

void init_log_store() {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.entries.emplace(kLogCapacity);
    logger()->info("Logging system initialized");
}

ApiResponse log_write(const std::string& level, const std::string& message, const std::optional<std::string>& module) {
    LogEntry entry{new_entry_id(), level, message, UtcTime::now(), module ? *module : std::string(kDefaultModule)};
    const std::string forwarded = fmt::format("[{}] {}", entry.module, entry.message);
    std::string id = entry.id;
    {
        auto& s = store();
        std::lock_guard lock(s.mutex);
        if (s.entries) s.entries->push(std::move(entry));
    }
    logger()->log(forward_level(level), "{}", forwarded);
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

CommandOutcome log_read(AnswerPlace place, const std::optional<std::uint64_t>& limit) {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    if (!s.entries) return ApiResponse::failure(std::string(kNotInitialized));
    const std::uint64_t wanted = limit.value_or(kDefaultReadLimit);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, s.entries->size()));
    constexpr std::size_t kEntryRoom = 128;  // keys, id, timestamp
    // Weighed under the lock the answer is written under, as the answer writes it (escapes included):
    // what is weighed is what is read, and the room made for it.
    std::size_t written = 2;
    for (std::size_t i = 0; i < n; ++i) {
        const LogEntry& entry = s.entries->newest(i);
        written += json::written_string_size(entry.message) + json::written_string_size(entry.level) +
                   json::written_string_size(entry.module) + kEntryRoom;
        if (place.receiving_thread && written > kInPlaceReadBytes) return NotHere{};
    }
    // Written straight into the envelope: no copy of the entries and no JSON tree between them and the text.
    std::string text = ApiResponse::success_head(written);
    text += '[';
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) text += ',';
        write_entry(text, s.entries->newest(i));
    }
    text += ']';
    return ApiResponse::success_envelope_text(std::move(text));
}

ApiResponse log_clear() {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    if (!s.entries) return ApiResponse::failure(std::string(kNotInitialized));
    s.entries->clear();
    logger()->info("Log store cleared");
    return ApiResponse::success_json("Logs cleared successfully");
}

}  // namespace tamrik::log_service
