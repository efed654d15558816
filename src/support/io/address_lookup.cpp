/*
 * Starts a detached thread per lookup and waits for its answer until the deadline. The two meet in
 * a Shared block guarded by its mutex, while `running` counts threads, abandoned ones included.
 */
#include "support/io/address_lookup.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace tamrik::address_lookup {
namespace {

std::atomic<int> running{0};

// What the lookup's thread and its caller share; whichever of them is the last to let go frees it.
struct Shared {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    Answer answer;
};

}  // namespace

Answer lookup(const std::string& host, const std::string& service, const addrinfo& hints,
              std::chrono::steady_clock::time_point deadline) {
    // Adding before checking claims the slot atomically, so simultaneous callers cannot both take
    // the last one. With 64 running, the next is refused.
    if (running.fetch_add(1) >= kMaxRunning) {
        running.fetch_sub(1);
        return Answer{Outcome::TooMany};
    }
    auto shared = std::make_shared<Shared>();
    try {
        // Everything is captured by value, because the caller may have returned before the thread
        // finishes.
        std::thread([shared, host, service, hints] {
            addrinfo* found = nullptr;
            const int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
            // Saved at once, before another call can change errno.
            const int os_error = errno;
            {
                std::lock_guard lock(shared->mutex);
                shared->answer = code == 0 ? Answer{Outcome::Found, 0, 0, AddrInfoList(found)}
                                           : Answer{Outcome::Failed, code, os_error, nullptr};
                shared->done = true;
            }
            shared->finished.notify_one();
            running.fetch_sub(1);
        }).detach();
    } catch (const std::system_error& e) {
        // No thread exists to give the slot back.
        running.fetch_sub(1);
        return Answer{Outcome::Failed, EAI_SYSTEM, e.code().value(), nullptr};
    }
    std::unique_lock lock(shared->mutex);
    // The predicate covers an answer that came before the wait, and spurious wake-ups.
    if (!shared->finished.wait_until(lock, deadline, [&] { return shared->done; })) return Answer{Outcome::TimedOut};
    return std::move(shared->answer);
}

}  // namespace tamrik::address_lookup
