// How the native side reads the call strings that a page posts, forged ones among them: a forger's
// string is read into its parts, so that what refuses it is the token, never an accident of reading.
#include <jsc/jsc.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>

#include "gobject_ptr.hpp"
#include "script_message.hpp"

namespace window_shell {
namespace {
extern std::atomic<bool> counting;
extern std::atomic<std::size_t> large_bytes;
}  // namespace
}  // namespace window_shell

// Every heap block of this program passes here on its way to the C library's allocator.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* malloc(std::size_t size) {
    if (size >= (std::size_t{1} << 20) && window_shell::counting.load(std::memory_order_relaxed))
        window_shell::large_bytes += size;
    return __libc_malloc(size);
}

namespace window_shell {
namespace {

using namespace std::string_literals;

// The value a page's script makes of the expression, in a script context of its own.
class Script {
public:
    GObjectPtr<JSCValue> value(const std::string& expression) {
        return GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context_.get(), expression.c_str(),
                                                                static_cast<gssize>(expression.size())));
    }

private:
    GObjectPtr<JSCContext> context_ = GObjectPtr<JSCContext>::adopt(jsc_context_new());
};

TEST(ScriptCallStrings, ForgedStringsAreReadIntoTheirParts) {
    const std::string zeros(64, '0');
    std::string ab;
    for (int i = 0; i < 32; ++i) ab += "ab";
    struct Case {
        const char* what;
        std::string expression;
        std::optional<ScriptCall> call;
    } cases[] = {
        {"a wrong token", "'{}\\u0000forged\\u0000' + '0'.repeat(64)", ScriptCall{"forged", "{}"s, zeros}},
        {"an empty token", "'{}\\u0000forged\\u0000'", ScriptCall{"forged", "{}"s, ""}},
        {"no token at all", "'{}\\u0000forged'", std::nullopt},
        {"no separator", "'{}'", std::nullopt},
        // The payload ends at the first NUL, the token starts after the last: the name keeps those between.
        {"a name with NULs", "'{\"a\":1}\\u0000no\\u0000such\\u0000' + 'ab'.repeat(32)",
         ScriptCall{"no\0such"s, "{\"a\":1}"s, ab}},
        {"a token holding what looks like a call", "'{}\\u0000forged\\u0000{}\\u0000echo\\u0000' + '0'.repeat(64)",
         ScriptCall{"forged\0{}\0echo"s, "{}"s, zeros}},
    };
    Script script;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto value = script.value(c.expression);
        ASSERT_TRUE(value);
        ASSERT_TRUE(jsc_value_is_string(value.get()));
        const auto call = read_script_call(value.get());
        ASSERT_EQ(call.has_value(), c.call.has_value());
        if (!call) continue;
        EXPECT_EQ(call->cmd, c.call->cmd);
        EXPECT_EQ(std::get<std::string>(call->payload), std::get<std::string>(c.call->payload));
        EXPECT_EQ(call->token, c.call->token);
        EXPECT_FALSE(same_token(call->token, std::string(64, 'f')));
    }
}

// What the native side learns of a message before it reads its payload: the token, and for a refusal a
// bounded part of the name, from strings and objects alike.
TEST(MessageHeads, TellTheTokenAndABoundedName) {
    using Kind = MessageHead::Kind;
    const std::string zeros(64, '0');
    const std::string long_name(kMostQuotedName, 'n');
    struct Case {
        const char* what;
        std::string expression;
        std::optional<MessageHead> head;
        std::string name;  // as a refusal quotes it
    } cases[] = {
        {"a call string", "'{}\\u0000file_read\\u0000' + '0'.repeat(64)", MessageHead{Kind::Call, zeros}, "file_read"},
        {"a name with NULs", "'{}\\u0000a\\u0000b\\u0000' + '0'.repeat(64)", MessageHead{Kind::Call, zeros}, "a\0b"s},
        {"a name cut", "'{}\\u0000' + 'n'.repeat(5000) + '\\u0000' + '0'.repeat(64)", MessageHead{Kind::Call, zeros},
         "..." + long_name},
        // Told by its end: the start of a long name lies beyond the bounded search.
        {"a name cut by its end", "'{}\\u0000' + 'x'.repeat(5000) + 'n'.repeat(100) + '\\u0000t'",
         MessageHead{Kind::Call, "t"}, "..." + long_name},
        {"an object's name cut", "({cmd: 'n'.repeat(5000), payload: '{}', token: 't'})", MessageHead{Kind::Call, "t"},
         long_name + "..."},
        {"a name just short enough", "'{}\\u0000' + 'n'.repeat(100) + '\\u0000t'", MessageHead{Kind::Call, "t"},
         long_name},
        {"a token too long", "'{}\\u0000x\\u0000' + '0'.repeat(129)", std::nullopt, ""},
        {"an object's token too long", "({cmd: 'x', payload: '{}', token: '0'.repeat(129)})", MessageHead{Kind::Call, ""},
         "x"},
        {"a call string with NULs in its payload", "'a\\u0000b\\u0000{}\\u0000x\\u0000t'", MessageHead{Kind::Call, "t"},
         "b\0{}\0x"s},
        {"an object call", "({cmd: 'file_read', payload: '{}', token: 'abc'})", MessageHead{Kind::Call, "abc"},
         "file_read"},
        {"an object call with bytes", "({cmd: 'c', bytes: 'xyz', token: 't'})", MessageHead{Kind::Call, "t"}, "c"},
        {"a piece request", "({piece: '1/0', token: 't'})", MessageHead{Kind::Piece, "t"}, ""},
        {"an object without a token", "({cmd: 'file_read', payload: '{}'})", std::nullopt, "file_read"},
        {"a token of another type", "({cmd: 'file_read', payload: '{}', token: 7})", std::nullopt, "file_read"},
        {"a string without a token", "'{}\\u0000file_read'", std::nullopt, ""},
        {"a number", "42", std::nullopt, ""},
        {"null", "null", std::nullopt, ""},
    };
    Script script;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto value = script.value(c.expression);
        ASSERT_TRUE(value);
        EXPECT_EQ(quoted_call_name(value.get()), c.name);
        const auto head = read_message_head(value.get());
        ASSERT_EQ(head.has_value(), c.head.has_value());
        if (!head) continue;
        EXPECT_EQ(head->kind, c.head->kind);
        EXPECT_EQ(head->token, c.head->token);
    }
}

// Heap bytes taken in blocks of a megabyte or more while `counting` is set: a copy of a large payload.
std::atomic<bool> counting{false};
std::atomic<std::size_t> large_bytes{0};

// A forged call of 64 MiB is refused by its head, read without a copy of its payload; reading the whole
// call copies it, which shows the count sees such copies.
TEST(MessageHeads, AreReadWithoutACopyOfThePayload) {
    Script script;
    const auto forged = script.value("'{\"a\":\"' + 'x'.repeat(64 * 1024 * 1024) + '\"}\\u0000file_read\\u0000' + '0'.repeat(64)");
    ASSERT_TRUE(forged && jsc_value_is_string(forged.get()));
    const auto measured = [](auto read) {
        large_bytes = 0;
        counting = true;
        const bool read_it = read();
        counting = false;
        EXPECT_TRUE(read_it);
        return large_bytes.load();
    };
    EXPECT_EQ(measured([&] {
                  const auto head = read_message_head(forged.get());
                  return head && head->token == std::string(64, '0') && quoted_call_name(forged.get()) == "file_read";
              }),
              0u);
    EXPECT_GE(measured([&] { return read_script_call(forged.get()).has_value(); }), std::size_t{64} << 20);
}

}  // namespace
}  // namespace window_shell
