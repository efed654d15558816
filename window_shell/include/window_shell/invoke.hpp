// A page-to-native call as the window shell hands it to the application: the name, the payload, who made
// the call, and the reply channel that settles the page's promise. Plain C++ with no GTK types, so that the
// application's dispatcher can be driven headless (tests, the command runner).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace window_shell {

class App;

// JSON text as the page passed it (already serialised by the bridge), or raw bytes
// (an ArrayBuffer or typed array given as the whole argument).
using Payload = std::variant<std::string, std::vector<std::uint8_t>>;

// How a call ended: resolved with a JSON text (the page's promise fulfils with the parsed value) or
// rejected with a text (the promise rejects with that string).
struct Settlement {
    bool resolved = false;
    std::string text;
};

// Settles one call exactly once, from any thread. Copies share the same call; the first settle wins and
// later ones are ignored. Dropping every copy unsettled rejects the call, so a page never waits for ever.
class Reply {
public:
    using Sink = std::function<void(Settlement)>;
    static constexpr const char* kDroppedText = "The call was dropped without an answer";

    explicit Reply(Sink sink);
    Reply() = default;
    // The sink kept in the reply's own state, one allocation for both (a Sink is a second one): the page's
    // calls are made on the main thread and end on workers, and each block that crosses costs the main
    // thread's allocator a slow path.
    template <class F>
    static Reply with(F sink) {
        return Reply(std::make_shared<StateOf<F>>(std::move(sink)));
    }

    void resolve(std::string json_text) const;
    void reject(std::string text) const;
    bool settled() const;

private:
    struct State {
        virtual ~State() = default;
        virtual void deliver(Settlement settlement) = 0;
        std::atomic<bool> settled{false};
    };
    template <class F>
    struct StateOf final : State {
        explicit StateOf(F f) : sink(std::move(f)) {}
        ~StateOf() override {
            if (!settled.exchange(true)) sink(Settlement{false, kDroppedText});
        }
        void deliver(Settlement settlement) override { sink(std::move(settlement)); }
        F sink;
    };
    explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void settle(Settlement settlement) const;

    std::shared_ptr<State> state_;
};

// Sends messages of one per-call channel to the page that created it. send() may be called from any
// thread, returns at once, and messages reach the page's handler in the order they were sent. It returns
// false when the page is known to be gone.
class Channel {
public:
    using Sender = std::function<bool(std::uint64_t id, std::string json_text)>;
    Channel(std::uint64_t id, std::shared_ptr<const Sender> sender) : id_(id), sender_(std::move(sender)) {}

    std::uint64_t id() const { return id_; }
    bool send(std::string json_text) const { return sender_ && *sender_ && (*sender_)(id_, std::move(json_text)); }

private:
    std::uint64_t id_;
    std::shared_ptr<const Sender> sender_;
};

// The prefix of a channel value as the page API sends it: "__CHANNEL__:" followed by the decimal id.
inline constexpr const char* kChannelPrefix = "__CHANNEL__:";

// Parses "__CHANNEL__:ID"; none for any other text.
std::optional<std::uint64_t> parse_channel_id(const std::string& value);

struct Invoke {
    std::string cmd;
    Payload payload;
    std::string webview_label;  // label of the calling webview
    std::string window_label;   // label of the window that holds it
    // URL of the top-level document that made the call, as that document told it at its start. The
    // window shell hands on only calls that carry the token of the document of the program's own
    // content now shown, so this is never the address of another document, whatever the view shows.
    std::string url;
    Reply reply;
    // Sends the messages of the calling page's channels; one for all the calls of a page. Absent when
    // headless.
    std::shared_ptr<const Channel::Sender> channel_sender;
    // The running application; null when headless (command tests).
    std::shared_ptr<App> app;

    Channel channel(std::uint64_t id) const { return Channel(id, channel_sender); }
};

}  // namespace window_shell
