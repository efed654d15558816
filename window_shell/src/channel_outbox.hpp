// The channel messages of one webview on their way to its page. Each channel may hold a bounded amount of
// text here: a sender that finds its channel full waits until the page has taken what waits, so a program
// whose output outruns the page blocks on its own full pipe, as under any terminal, and nothing is lost.
// Only one batch is in the page at a time; the next one gathers meanwhile. Channels belong to the page
// that made them: a new page (navigation, reload) ends every channel of the one before, and their senders
// are told so.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace window_shell {

// How much text one channel may have waiting before its sender waits.
inline constexpr std::size_t kChannelBound = std::size_t{1} << 20;

class ChannelOutbox {
public:
    struct Message {
        std::uint64_t channel;
        std::string text;
        bool large = false;  // the webview's own mark: held and read by the page in pieces
    };
    enum class Sent {
        Refused,       // the page that made the channel has gone, or the webview has
        Queued,        // a flush is on its way already
        QueuedFirst,   // the caller posts a flush
    };

    explicit ChannelOutbox(std::size_t bound = kChannelBound) : bound_(bound) {}

    // Any thread. `page` is the page that made the channel (page() at the time of its call). With
    // `may_wait`, a full channel makes the caller wait for room; the main thread must never wait.
    Sent send(std::uint64_t page, Message message, bool may_wait);

    // What goes to the page in one delivery: the messages, the page they are for, and the mark that
    // page's document told (empty while it has told none). The page runs a batch only with its own mark.
    struct Batch {
        std::vector<Message> messages;
        std::uint64_t page = 0;
        std::string document_mark;
    };

    // Main thread, in the flush: what waits, when no batch is in the page. The batch is then in flight
    // until batch_done().
    std::optional<Batch> take_batch();
    // The page has run the batch sent for `page`; true when the caller posts the next flush.
    bool batch_done(std::uint64_t page);

    // The page now shown; every channel of an earlier page is ended.
    std::uint64_t page() const;
    void next_page();
    // The document of the page now shown has told its mark (the bridge's first message).
    void set_document_mark(std::string mark);
    // The webview has gone: every send is refused from now on, and waiting senders are let go.
    void close();

private:
    mutable std::mutex mutex_;
    std::condition_variable room_;
    const std::size_t bound_;
    std::uint64_t page_ = 1;
    std::string document_mark_;  // of page_
    bool closed_ = false;
    bool flush_posted_ = false;
    bool in_flight_ = false;
    std::vector<Message> waiting_;
    std::unordered_map<std::uint64_t, std::size_t> waiting_bytes_;  // per channel

    bool has_room(std::uint64_t channel) const;
};

}  // namespace window_shell
