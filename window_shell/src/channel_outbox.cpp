/*
 * Collects messages from concurrent senders and releases them in batches, at most one in flight
 * for the current page. Whoever gets QueuedFirst from send(), or true from batch_done(), has to
 * see that take_batch() is called, or the queue stands still.
 */
#include "channel_outbox.hpp"

#include <utility>

namespace window_shell {

bool ChannelOutbox::has_room(std::uint64_t channel) const {
    // Call with mutex_ held. The new message's size is not counted: with a bound of 100 and 99
    // bytes waiting, 50 more still go in.
    const auto it = waiting_bytes_.find(channel);
    return it == waiting_bytes_.end() || it->second < bound_;
}

ChannelOutbox::Sent ChannelOutbox::send(std::uint64_t page, Message message, bool may_wait) {
    std::unique_lock lock(mutex_);
    // Closing or a page change also ends the wait, so a blocked sender wakes to be refused.
    if (may_wait) room_.wait(lock, [&] { return closed_ || page != page_ || has_room(message.channel); });
    if (closed_ || page != page_) return Sent::Refused;
    waiting_bytes_[message.channel] += message.text.size();
    waiting_.push_back(std::move(message));
    // No new flush is needed: the posted one takes this message too, or batch_done() asks for
    // another.
    if (flush_posted_ || in_flight_) return Sent::Queued;
    flush_posted_ = true;
    return Sent::QueuedFirst;
}

std::optional<ChannelOutbox::Batch> ChannelOutbox::take_batch() {
    Batch batch;
    {
        const std::lock_guard lock(mutex_);
        // Cleared even when nothing is taken, so that a later flush can be posted.
        flush_posted_ = false;
        if (in_flight_ || waiting_.empty()) return std::nullopt;
        in_flight_ = true;
        batch.messages.swap(waiting_);
        batch.page = page_;
        batch.document_mark = document_mark_;
        waiting_bytes_.clear();
    }
    // The senders fill the next batch while the page runs this one.
    room_.notify_all();
    return batch;
}

bool ChannelOutbox::batch_done(std::uint64_t page) {
    const std::lock_guard lock(mutex_);
    // A batch of a page that has gone: its successor's batch may be in flight now.
    if (page != page_ || closed_) return false;
    in_flight_ = false;
    if (waiting_.empty() || flush_posted_) return false;
    flush_posted_ = true;
    return true;
}

std::uint64_t ChannelOutbox::page() const {
    const std::lock_guard lock(mutex_);
    return page_;
}

void ChannelOutbox::next_page() {
    // Declared outside the lock's scope, so the messages are destroyed after the mutex is
    // released.
    std::vector<Message> dropped;
    {
        const std::lock_guard lock(mutex_);
        ++page_;
        document_mark_.clear();
        // The old page's batch_done() will be ignored, so the flag has to be reset here.
        in_flight_ = false;
        dropped.swap(waiting_);
        waiting_bytes_.clear();
    }
    room_.notify_all();
}

void ChannelOutbox::set_document_mark(std::string mark) {
    const std::lock_guard lock(mutex_);
    document_mark_ = std::move(mark);
}

void ChannelOutbox::close() {
    std::vector<Message> dropped;
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(waiting_);
        waiting_bytes_.clear();
    }
    room_.notify_all();
}

}  // namespace window_shell
