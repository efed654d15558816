// How the native side reads the call strings that a page posts, forged ones among them: a forger's
// string is read into its parts, so that what refuses it is the token, never an accident of reading.
#include <jsc/jsc.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "gobject_ptr.hpp"
#include "script_message.hpp"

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

}  // namespace
}  // namespace window_shell
