// A channel of messages from any number of senders to one receiver that waits with a deadline. The
// receiver learns when every sender is gone, so a wait never outlives everyone who could still answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tamrik {

template <typename T>
class Channel {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<T> messages;
        std::size_t senders = 0;
    };

public:
    class Sender {
    public:
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) { adjust(+1); }
        Sender(const Sender& other) : state_(other.state_) { adjust(+1); }
        Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
        Sender& operator=(Sender other) {
            std::swap(state_, other.state_);
            return *this;
        }
        ~Sender() { adjust(-1); }
        void send(T message) const {
            if (!state_) return;
            const std::lock_guard lock(state_->mutex);
            state_->messages.push_back(std::move(message));
            state_->changed.notify_all();
        }

    private:
        void adjust(int by) {
            if (!state_) return;
            const std::lock_guard lock(state_->mutex);
            if (by > 0) ++state_->senders;
            else --state_->senders;
            state_->changed.notify_all();
        }
        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        // The first message; none when the deadline passes first or every sender is gone.
        std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline) {
            std::unique_lock lock(state_->mutex);
            state_->changed.wait_until(lock, deadline, [&] { return !state_->messages.empty() || state_->senders == 0; });
            if (state_->messages.empty()) return std::nullopt;
            T message = std::move(state_->messages.front());
            state_->messages.pop_front();
            return message;
        }
        std::optional<T> receive() { return receive_until(std::chrono::steady_clock::time_point::max()); }

    private:
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }
};

}  // namespace tamrik
