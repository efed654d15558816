// The process-wide thought-signature cache: how a call is keyed, and what happens when it is full.
#include <string>

#include <gtest/gtest.h>

#include "web/gemini_signatures.hpp"

namespace tamrik::gemini_service {
namespace {

// The signature that a model turn holding one call of this name and arguments is sent with.
std::string restored(const std::string& name, const Json& args) {
    Json turn = {{"role", "model"}, {"parts", Json::array({{{"functionCall", {{"name", name}, {"args", args}}}}})}};
    return restore_thought_signatures(Json::array({turn}))[0]["parts"][0]["thoughtSignature"];
}

TEST(ThoughtSignatureCache, KeysAreTheNameAndTheCompactArguments) {
    EXPECT_EQ(thought_signature_key("f", Json::parse(R"({ "b" : [1, 2.5], "a" : null })")),
              std::string("f\0{\"b\":[1,2.5],\"a\":null}", 24));
    EXPECT_EQ(thought_signature_key("g", nullptr), std::string("g\0null", 6));
    // The NUL keeps a name from running into its arguments.
    EXPECT_NE(thought_signature_key("a1", nullptr), thought_signature_key("a", Json::parse("1")));

    remember_thought_signature("weather", {{"city", "Oslo"}}, "first");
    remember_thought_signature("weather", {{"city", "Oslo"}}, "second");
    EXPECT_EQ(restored("weather", {{"city", "Oslo"}}), "second");
    EXPECT_EQ(restored("weather", {{"city", "Bergen"}}), std::string(kFallbackThoughtSignature));
    EXPECT_EQ(restored("Weather", {{"city", "Oslo"}}), std::string(kFallbackThoughtSignature));
    // A name that is not text counts as the empty name.
    remember_thought_signature("", 5, "nameless");
    Json odd = {{"role", "model"}, {"parts", Json::array({{{"functionCall", {{"name", 3}, {"args", 5}}}}})}};
    EXPECT_EQ(restore_thought_signatures(Json::array({odd}))[0]["parts"][0]["thoughtSignature"], "nameless");
}

TEST(ThoughtSignatureCache, ANewKeyWhenFullEmptiesIt) {
    auto args = [](std::size_t n) { return Json{{"n", n}}; };
    // Whatever the cache holds: new keys until a probe vanishes leave it holding the last one only.
    remember_thought_signature("probe", nullptr, "p");
    std::size_t warmed = 0;
    do {
        remember_thought_signature("warm", args(warmed++), "w");
        ASSERT_LE(warmed, kThoughtSignatureCapacity);
    } while (restored("probe", nullptr) == "p");
    for (std::size_t n = 1; n < kThoughtSignatureCapacity; ++n) remember_thought_signature("fill", args(n), "s" + std::to_string(n));
    // Full now. Replacing a key that is present does not empty it.
    remember_thought_signature("fill", args(5), "again");
    EXPECT_EQ(restored("warm", args(warmed - 1)), "w");
    EXPECT_EQ(restored("fill", args(1)), "s1");
    EXPECT_EQ(restored("fill", args(5)), "again");
    EXPECT_EQ(restored("fill", args(kThoughtSignatureCapacity - 1)), "s255");

    remember_thought_signature("fill", args(kThoughtSignatureCapacity), "newest");
    EXPECT_EQ(restored("warm", args(warmed - 1)), std::string(kFallbackThoughtSignature));
    EXPECT_EQ(restored("fill", args(1)), std::string(kFallbackThoughtSignature));
    EXPECT_EQ(restored("fill", args(kThoughtSignatureCapacity)), "newest");
}

}  // namespace
}  // namespace tamrik::gemini_service
