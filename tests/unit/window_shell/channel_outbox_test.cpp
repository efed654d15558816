// The outbox of a webview's channels: a full channel makes its sender wait until the page has taken the
// batch, one batch is in the page at a time, nothing is lost or reordered, and a new page ends the
// channels of the old one, letting their waiting senders go with a refusal; each batch names the page and
// the document it is for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "channel_outbox.hpp"

namespace window_shell {
namespace {

using namespace std::chrono_literals;
using Sent = ChannelOutbox::Sent;

ChannelOutbox::Message message(std::uint64_t channel, std::string text) { return {channel, std::move(text)}; }

// Sends `count` numbered messages of ten bytes on one channel from a thread of its own.
class Sender {
public:
    Sender(ChannelOutbox& outbox, std::uint64_t page, std::uint64_t channel, int count)
        : thread_([this, &outbox, page, channel, count] {
              for (int i = 0; i < count; ++i) {
                  char text[16];
                  std::snprintf(text, sizeof text, "%010d", i);
                  if (outbox.send(page, message(channel, text), true) == Sent::Refused) ++refused;
                  ++sent;
              }
          }) {}
    ~Sender() { thread_.join(); }
    std::atomic<int> sent{0};
    std::atomic<int> refused{0};

private:
    std::thread thread_;
};

// Waits for what the senders' threads are to reach; however busy the machine, they reach it.
template <typename Test>
bool soon(Test test) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!test() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    return test();
}

TEST(ChannelOutbox, AFullChannelWaitsForThePageAndLosesNothing) {
    ChannelOutbox outbox(100);  // ten messages a channel
    const auto page = outbox.page();
    std::vector<std::string> delivered;
    {
        Sender sender(outbox, page, 7, 1000);
        // The sender stops at the bound: nothing is taken yet.
        ASSERT_TRUE(soon([&] { return sender.sent == 10; }));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(sender.sent, 10);
        while (delivered.size() < 1000) {
            auto batch = outbox.take_batch();
            if (!batch) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            // While this batch is in the page no other is taken, however much waits.
            EXPECT_LE(batch->messages.size(), 10u);
            EXPECT_FALSE(outbox.take_batch());
            for (auto& m : batch->messages) delivered.push_back(std::move(m.text));
            outbox.batch_done(page);
        }
        EXPECT_EQ(sender.refused, 0);
    }
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(delivered[i], std::to_string(10000000000LL + i).substr(1)) << i;
}

TEST(ChannelOutbox, TheFirstMessageAsksForAFlushAndTheDoneBatchForTheNext) {
    ChannelOutbox outbox;
    const auto page = outbox.page();
    EXPECT_EQ(outbox.send(page, message(1, "a"), false), Sent::QueuedFirst);
    EXPECT_EQ(outbox.send(page, message(2, "b"), false), Sent::Queued);
    auto batch = outbox.take_batch();
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->messages.size(), 2u);
    EXPECT_EQ(batch->messages[0].channel, 1u);
    // In flight: a new message waits for the batch to be done, which then asks for the flush.
    EXPECT_EQ(outbox.send(page, message(1, "c"), false), Sent::Queued);
    EXPECT_TRUE(outbox.batch_done(page));
    EXPECT_FALSE(outbox.batch_done(page));
    ASSERT_TRUE(outbox.take_batch());
    EXPECT_FALSE(outbox.batch_done(page));  // nothing waits: no flush
    EXPECT_EQ(outbox.send(page, message(1, "d"), false), Sent::QueuedFirst);
}

TEST(ChannelOutbox, TheMainThreadNeverWaits) {
    ChannelOutbox outbox(4);
    const auto page = outbox.page();
    for (int i = 0; i < 10; ++i) EXPECT_NE(outbox.send(page, message(1, "full"), false), Sent::Refused);
    EXPECT_EQ(outbox.take_batch()->messages.size(), 10u);
}

TEST(ChannelOutbox, ANewPageEndsTheChannelsOfTheOldOne) {
    ChannelOutbox outbox(100);
    const auto old_page = outbox.page();
    {
        Sender sender(outbox, old_page, 7, 1000);
        ASSERT_TRUE(soon([&] { return sender.sent == 10; }));
        outbox.next_page();
        // The waiting sender is let go; every later send of the old page is refused at once.
        ASSERT_TRUE(soon([&] { return sender.sent == 1000; }));
        EXPECT_EQ(sender.refused, 990);
    }
    // What the old page had waiting is dropped, and its late batch report does not free the new page's.
    EXPECT_FALSE(outbox.take_batch());
    const auto page = outbox.page();
    EXPECT_NE(page, old_page);
    EXPECT_EQ(outbox.send(page, message(7, "new"), false), Sent::QueuedFirst);
    ASSERT_TRUE(outbox.take_batch());
    EXPECT_FALSE(outbox.batch_done(old_page));
    EXPECT_EQ(outbox.send(page, message(7, "next"), false), Sent::Queued);
    EXPECT_FALSE(outbox.take_batch()) << "the new page's batch is still in flight";
    EXPECT_TRUE(outbox.batch_done(page));
}

TEST(ChannelOutbox, ABatchCarriesThePageAndTheMarkOfItsDocument) {
    ChannelOutbox outbox;
    outbox.set_document_mark("1.2.3.4");
    const auto old_page = outbox.page();
    outbox.send(old_page, message(1, "a"), false);
    auto batch = outbox.take_batch();
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->page, old_page);
    EXPECT_EQ(batch->document_mark, "1.2.3.4");
    // The next page's document has not told its mark yet: its batches carry none, which no page takes.
    outbox.next_page();
    outbox.send(outbox.page(), message(1, "b"), false);
    batch = outbox.take_batch();
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->page, outbox.page());
    EXPECT_EQ(batch->document_mark, "");
}

TEST(ChannelOutbox, ClosingLetsEveryWaitingSenderGo) {
    ChannelOutbox outbox(100);
    const auto page = outbox.page();
    Sender one(outbox, page, 1, 100);
    Sender two(outbox, page, 2, 100);
    ASSERT_TRUE(soon([&] { return one.sent == 10 && two.sent == 10; }));
    outbox.close();
    ASSERT_TRUE(soon([&] { return one.sent == 100 && two.sent == 100; }));
    EXPECT_EQ(outbox.send(page, message(3, "x"), false), Sent::Refused);
}

}  // namespace
}  // namespace window_shell
