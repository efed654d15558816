// Calls that touch one store, served in the order in which they arrived, whichever thread reads them and
// however long their payloads take to read. Each call takes its turn where it arrives (the main thread);
// its step then runs in that turn: at once when every earlier turn is over, else on the thread that ends
// the last of them. No thread ever waits for a turn, so a call answered on the main thread never waits for
// a worker; a step must therefore be short (take or change what the store holds) and leave long work, like
// writing a large answer, to after its turn. A turn run in place (on the main thread) runs its own step
// there and nothing else: the steps waiting behind it go on on a worker. A lane outlives its calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace tamrik {

class CallLane {
public:
    using Step = std::function<std::function<void()>()>;

    class Turn {
    public:
        Turn(Turn&& other) noexcept : lane_(std::exchange(other.lane_, nullptr)), number_(other.number_) {}
        Turn& operator=(Turn&&) = delete;
        // A turn given up unused (its call was rejected, say) lets the next one go.
        ~Turn() {
            if (lane_) lane_->end_turn(number_, nullptr, Where::InPlace);
        }
        // Runs `step` in this turn (once), then, once the turn is over, what the step gave back (the
        // call's answer: a caller that sends its next call on it finds its turn free).
        void run(Step step) && { std::exchange(lane_, nullptr)->end_turn(number_, std::move(step), Where::Here); }
        // The same for a step that runs on the thread that received its call: when it runs at once, the
        // steps waiting behind it are handed to a worker rather than run on this thread.
        void run_in_place(Step step) && {
            std::exchange(lane_, nullptr)->end_turn(number_, std::move(step), Where::InPlace);
        }

    private:
        friend class CallLane;
        Turn(CallLane* lane, std::uint64_t number) : lane_(lane), number_(number) {}
        CallLane* lane_;
        std::uint64_t number_;
    };

    Turn take();

private:
    // Where the turns that follow an ended one run: on the same thread, or (in place) on a worker.
    enum class Where { Here, InPlace };
    void end_turn(std::uint64_t number, Step step, Where where);
    // Runs `step`, whose turn is the current one, then every waiting turn that follows it.
    void run_from(Step step, Where where);

    std::mutex mutex_;
    std::uint64_t taken_ = 0;   // turns handed out
    std::uint64_t current_ = 0;  // the turn whose step runs, or is awaited, now
    std::map<std::uint64_t, Step> waiting_;  // later turns' steps (empty: given up)
};

}  // namespace tamrik
