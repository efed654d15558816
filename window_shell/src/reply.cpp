#include <atomic>
#include <utility>

#include "window_shell/invoke.hpp"

namespace window_shell {

namespace {
constexpr const char* kDroppedText = "The call was dropped without an answer";
}

struct Reply::State {
    explicit State(Sink s) : sink(std::move(s)) {}
    ~State() {
        if (!settled.exchange(true) && sink) sink(Settlement{false, kDroppedText});
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void settle(Settlement settlement) {
        if (!settled.exchange(true) && sink) sink(std::move(settlement));
    }

    Sink sink;
    std::atomic<bool> settled{false};
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

void Reply::resolve(std::string json_text) const {
    if (state_) state_->settle(Settlement{true, std::move(json_text)});
}

void Reply::reject(std::string text) const {
    if (state_) state_->settle(Settlement{false, std::move(text)});
}

bool Reply::settled() const { return state_ && state_->settled.load(); }

}  // namespace window_shell
