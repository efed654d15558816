/*
 * Settles a reply at most once: resolve() and reject() both go through settle(), where the first
 * call wins.
 */
#include <utility>

#include "window_shell/invoke.hpp"

namespace window_shell {

Reply::Reply(Sink sink)
    : Reply(with([sink = std::move(sink)](Settlement settlement) {
          if (sink) sink(std::move(settlement));
      })) {}

void Reply::settle(Settlement settlement) const {
    // The atomic exchange lets one caller through even when threads race; later calls, and those
    // without a state, do nothing.
    if (state_ && !state_->settled.exchange(true)) state_->deliver(std::move(settlement));
}

void Reply::resolve(std::string json_text) const { settle(Settlement{true, std::move(json_text)}); }

void Reply::reject(std::string text) const { settle(Settlement{false, std::move(text)}); }

bool Reply::settled() const { return state_ && state_->settled.load(); }

}  // namespace window_shell
