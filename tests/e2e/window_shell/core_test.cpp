// The GTK-free call protocol: how a Reply settles, and which texts are channel values.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "window_shell/invoke.hpp"

namespace {

using window_shell::Reply;
using window_shell::Settlement;

// Collects settlements in arrival order. The callback from get() holds a pointer to this object,
// so a Sink must outlive every Reply copy made from it; the tests declare it outside the block
// holding the replies.
struct Sink {
    std::vector<Settlement> got;
    Reply::Sink get() {
        return [this](Settlement s) { got.push_back(std::move(s)); };
    }
};

TEST(Reply, FirstSettlementWinsAcrossCopies) {
    Sink sink;
    {
        // Both copies die at the end of this block, before the count is checked, so a second
        // settlement caused by destruction would show up too.
        Reply reply(sink.get());
        const Reply copy = reply;
        copy.resolve("{\"a\":1}");
        reply.reject("ignored");
        reply.resolve("ignored");
        EXPECT_TRUE(reply.settled());
    }
    ASSERT_EQ(sink.got.size(), 1u);
    EXPECT_TRUE(sink.got[0].resolved);
    EXPECT_EQ(sink.got[0].text, "{\"a\":1}");
}

TEST(Reply, DroppingTheLastCopyUnsettledRejectsOnce) {
    Sink sink;
    {
        Reply reply(sink.get());
        // Moving this copy away and destroying the target must not count as the last drop, because
        // reply still shares the state.
        Reply copy = reply;
        { Reply moved = std::move(copy); }
        EXPECT_TRUE(sink.got.empty()) << "a copy is still alive";
        EXPECT_FALSE(reply.settled());
    }
    ASSERT_EQ(sink.got.size(), 1u);
    EXPECT_FALSE(sink.got[0].resolved);
    EXPECT_EQ(sink.got[0].text, "The call was dropped without an answer");
}

TEST(Reply, RacingSettlersFromThreadsSettleOnce) {
    // Atomic because the sink runs on whichever thread settles first.
    std::atomic<int> settled{0};
    {
        Reply reply([&settled](Settlement) { ++settled; });
        std::vector<std::thread> threads;
        // Each thread owns its own copy of the reply; even i rejects and odd i resolves, four
        // threads of each.
        for (int i = 0; i < 8; ++i) threads.emplace_back([reply, i] { i % 2 ? reply.resolve("1") : reply.reject("x"); });
        for (auto& t : threads) t.join();
    }
    EXPECT_EQ(settled.load(), 1);
}

// The bridge keeps WebKit's reply object inside the reply's state: a sink that owns what cannot be copied,
// handed over when the call settles, or when the last copy goes unsettled.
TEST(Reply, AnInlineSinkOwnsWhatItHandsOverOnce) {
    // The unique_ptr makes this sink move-only, so a std::function could not hold it. The first
    // call records 7 and gives up the pointer; a further call would record -1.
    struct Owning {
        std::unique_ptr<int> owned;
        std::vector<Settlement>* got;
        std::vector<int>* handed;
        void operator()(Settlement s) {
            handed->push_back(owned ? *owned : -1);
            owned.reset();
            got->push_back(std::move(s));
        }
    };
    for (const bool settle : {true, false}) {
        SCOPED_TRACE(settle ? "settled" : "dropped");
        std::vector<Settlement> got;
        std::vector<int> handed;
        {
            const Reply reply = Reply::with(Owning{std::make_unique<int>(7), &got, &handed});
            const Reply copy = reply;
            if (settle) copy.resolve("1");
            EXPECT_EQ(reply.settled(), settle);
        }
        ASSERT_EQ(got.size(), 1u);
        // Exactly one 7 means the sink ran once and still owned its value then, on both the
        // settled and the dropped path.
        EXPECT_EQ(handed, std::vector<int>{7});
        EXPECT_EQ(got[0].resolved, settle);
        EXPECT_EQ(got[0].text, settle ? "1" : "The call was dropped without an answer");
    }
}

TEST(Reply, EmptyReplyIgnoresSettlement) {
    // A default-constructed Reply has no sink, so resolving it does nothing and it stays
    // unsettled.
    const Reply reply;
    reply.resolve("1");
    EXPECT_FALSE(reply.settled());
}

TEST(ParseChannelId, AcceptsOnlyPrefixAndDecimalDigits) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> id;
    };
    // 18446744073709551615 is 2^64 - 1, the largest id that fits. The signed, spaced and hex texts
    // are forms that strtoull-style parsing can accept, so they pin down the stricter rule.
    const Case cases[] = {
        {"__CHANNEL__:0", 0},
        {"__CHANNEL__:42", 42},
        {"__CHANNEL__:18446744073709551615", 18446744073709551615ull},
        {"__CHANNEL__:18446744073709551616", std::nullopt},  // one past u64
        {"__CHANNEL__:", std::nullopt},
        {"__CHANNEL__:-1", std::nullopt},
        {"__CHANNEL__:+1", std::nullopt},
        {"__CHANNEL__: 1", std::nullopt},
        {"__CHANNEL__:1 ", std::nullopt},
        {"__CHANNEL__:0x1", std::nullopt},
        {"__channel__:1", std::nullopt},
        {"x__CHANNEL__:1", std::nullopt},
        {"42", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(window_shell::parse_channel_id(c.text), c.id) << c.text;
}

TEST(ChannelValue, SendWithoutSenderIsRefused) {
    // With a null sender the channel still knows its id, but send returns false.
    const window_shell::Channel channel(7, nullptr);
    EXPECT_EQ(channel.id(), 7u);
    EXPECT_FALSE(channel.send("{}"));
}

}  // namespace
