// stock_search_images against a stand-in Pexels server on loopback, with the key saved through the
// secret-storage commands (the settings file in a scratch data folder, no Secret Service reachable).
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/reply.hpp"
#include "support/stand_in_server.hpp"
#include "support/stored_key_fixture.hpp"
#include "support/text/base64.hpp"
#include "support/zlib_fixture.hpp"
#include "web/service_origin.hpp"
#include "web/stock_image_service.hpp"

namespace tamrik {
namespace {

using namespace testing;

// The whole message is compared, so a change to the wording in the service must be made here too.
const std::string kKeyMissing = "Pexels API key not configured. Please set it in Settings > Pexels API Configuration.";

class StockSearchTest : public StoredKeyFixture {
protected:
    static void save_key(const std::string& key) { store("keyring_set_pexels_key", {{"api_key", key}}); }
    // The command takes one argument named `request`, so the search fields are nested under it. A
    // bad field is therefore reported as a fault of `request`, as the last test expects.
    static Reply search(Json request) { return call_reply("stock_search_images", Json{{"request", std::move(request)}}); }
    // A stand-in answering every path with the route, and the shell pointed at it.
    static std::unique_ptr<StandInServer> serve(Json route) {
        // The caller must keep the returned pointer for as long as it searches: the server ends
        // with it, while the origin stays set to the address that no longer answers.
        auto server = std::make_unique<StandInServer>(Json{{"*", std::move(route)}});
        service_origin::testing::set_pexels(server->origin());
        return server;
    }
};

TEST_F(StockSearchTest, WithoutAUsableKeyNothingIsSent) {
    auto server = serve({{"body", "{\"photos\":[]}"}});
    // The deletion makes the missing key certain, whatever the store held before.
    call_reply("keyring_delete_pexels_key", Json::object());
    EXPECT_EQ(search({{"query", "cats"}}).error(), kKeyMissing);
    // The error alone would not show that the key is checked before the request goes out; the
    // empty list does.
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(StockSearchTest, SendsTheQueryFormEncodedAndTheKeyAsStored) {
    auto server = serve({{"body", "{\"photos\":[],\"total_results\":0}"}});
    save_key("key with blanks");
    LogCapture log;
    // The first case leaves out both counts and gets the defaults, 15 and 1. The second shows form
    // encoding: a blank becomes +, the two UTF-8 bytes of the accented letter become %C3%A9, and &
    // and / are escaped so that they cannot split the query. The third shows that an empty query
    // and a `per_page` of 0 are sent as given, not replaced by defaults.
    struct Case {
        Json request;
        std::vector<std::string> query;
    } cases[] = {
        {{{"query", "red car"}}, {"query=red+car", "per_page=15", "page=1"}},
        {{{"query", "caf\xC3\xA9 & tea/1"}, {"per_page", 3}, {"page", 7}},
         {"query=caf%C3%A9+%26+tea%2F1", "per_page=3", "page=7"}},
        {{{"query", ""}, {"per_page", 0}}, {"query=", "per_page=0", "page=1"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(search(c.request).success());
        // One server serves all the cases and its list grows, so the last entry is the one this
        // case caused.
        auto received = server->requests().back();
        EXPECT_EQ(received["path"], "/v1/search");
        std::vector<std::string> pairs;
        std::string query = received["query"];
        // Splits at each &. With "a&b", size 3, the pieces are "a" from 0 and "b" from 2, then
        // start becomes 4 and the loop ends. The <= keeps an empty last piece, so a stray & at the
        // end would fail the comparison.
        for (std::size_t start = 0; start <= query.size();) {
            auto end = query.find('&', start);
            if (end == std::string::npos) end = query.size();
            pairs.push_back(query.substr(start, end - start));
            start = end + 1;
        }
        // Both sides are sorted because the order of the parameters is not part of what is tested.
        std::sort(pairs.begin(), pairs.end());
        auto expected = c.query;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(pairs, expected) << query;
        EXPECT_EQ(StandInServer::header(received, "authorization"), "key with blanks");  // no scheme word added
    }
    // The capture spans all the cases, so its first line belongs to "red car" and shows the
    // default of 15.
    EXPECT_EQ(log.texts("stock_image_service").front(), "info Stock image search request: 15 images for query: red car");
}

TEST_F(StockSearchTest, MapsPhotosWithTheirDefaults) {
    // The first photo has a `src` with a number where text belongs, which must come out as "". The
    // second has null and a number for its texts, and the third is no object at all; both still
    // yield an image made of defaults, with the query "car" as `alt`.
    Json answer = {
        {"total_results", 8000},
        {"page", 2},
        {"photos",
         Json::array({{{"src", {{"large", "L"}, {"tiny", "T"}, {"small", 5}}},
                       {"alt", "A red car"},
                       {"photographer", "Ann"},
                       {"url", "https://example.invalid/1"}},
                      {{"photographer", nullptr}, {"alt", 3}},
                      "not an object"})},
    };
    auto server = serve({{"body", answer.dump()}, {"headers", {{"Content-Type", "application/json"}}}});
    save_key("k");
    LogCapture log;
    auto reply = search({{"query", "car"}, {"per_page", 40}});
    ASSERT_TRUE(reply.success()) << reply.error();
    const Json empty_src = {{"landscape", ""}, {"large", ""}, {"large2x", ""}, {"medium", ""},
                            {"original", ""},  {"portrait", ""}, {"small", ""}, {"tiny", ""}};
    // Only the values of existing members change in this copy, so the order of the keys stays as
    // written above, which the comparison of the written texts needs.
    Json first_src = empty_src;
    first_src["large"] = "L";
    first_src["tiny"] = "T";
    const Json expected = {
        {"images",
         Json::array({{{"src", first_src}, {"alt", "A red car"}, {"photographer", "Ann"}, {"url", "https://example.invalid/1"}},
                      {{"src", empty_src}, {"alt", "car"}, {"photographer", "Unknown"}, {"url", ""}},
                      {{"src", empty_src}, {"alt", "car"}, {"photographer", "Unknown"}, {"url", ""}}})},
        {"total", 8000},
        {"page", 2},
        {"per_page", 15},  // the answer's own, absent here, not the request's 40
    };
    EXPECT_EQ(reply.data(), expected);
    EXPECT_EQ(json::write(reply.data()), json::write(expected));  // key order too
    auto lines = log.texts("stock_image_service");
    EXPECT_EQ(lines.back(), "info Stock image search successful: 3 images found");
    // The body is parsed and written again here because the log holds the answer in the form
    // json::write gives it, not as the bytes received.
    EXPECT_EQ(lines[1], "debug Pexels API response: " + json::write(*json::parse(answer.dump(), nullptr)));
}

// A page holds no more images than it asked for, whatever the answer holds: photos past `per_page` are
// dropped, so that a million empty photos, each filled with the defaults, cannot make a gigabyte of text.
// The answer's text is charged as it is written and counted to the byte: an answer of exactly the limit
// is given, one of a byte more refused.
TEST_F(StockSearchTest, TheAnswerHoldsThePageAskedForWithinItsLimit) {
    save_key("k");
    std::string photos = "{\"photos\":[{\"alt\":\"one\"},{\"alt\":\"two\"}";
    // With the two named photos this makes 200002, far more than any case asks for.
    for (int i = 0; i < 200000; ++i) photos += ",{}";
    auto server = serve({{"body", photos + "],\"per_page\":2}"}});
    // The answer claims a `per_page` of 2, yet the first case must get 15: the cap comes from the
    // request or its default, not from the answer.
    struct Case {
        Json request;
        std::size_t images;
    } cases[] = {{{{"query", "q"}}, 15}, {{{"query", "q"}, {"per_page", 2}}, 2}, {{{"query", "q"}, {"per_page", 0}}, 0}};
    for (const auto& c : cases) {
        auto reply = search(c.request);
        ASSERT_TRUE(reply.success()) << reply.error();
        ASSERT_EQ(reply.data()["images"].size(), c.images) << c.request;
        // Only the 15-image case has a third image. It comes from an empty photo, so its `alt`
        // falls back to the query.
        if (c.images > 2) {
            EXPECT_EQ(reply.data()["images"][1]["alt"], "two");
            EXPECT_EQ(reply.data()["images"][2]["alt"], "q");
        }
    }
    // Quotes, a two-byte letter and a control character take different lengths in JSON text than
    // in memory. The query is the `alt` of 4998 of the 5000 images, so an error in counting its
    // length would be multiplied and miss the exact limit.
    const Json asked = {{"query", "\"quoted\" \xC3\xA9\x01"}, {"per_page", 5000}};
    const auto whole = search(asked);
    ASSERT_TRUE(whole.success()) << whole.error();
    EXPECT_EQ(whole.data()["images"].size(), 5000u);
    const std::size_t answer = json::write(whole.data()).size();
    stock_image_service::testing::set_answer_limit(answer);
    const auto at_limit = search(asked);
    stock_image_service::testing::set_answer_limit(answer - 1);
    const auto past_limit = search(asked);
    // The limit outlives the test, so it is put back to 384 MiB, 402653184 bytes, before anything
    // is checked.
    stock_image_service::testing::set_answer_limit(std::uint64_t{384} << 20);
    EXPECT_TRUE(at_limit.success()) << at_limit.error();
    EXPECT_EQ(json::write(at_limit.data()), json::write(whole.data()));
    EXPECT_EQ(past_limit.error(), fmt::format("Failed to parse Pexels response: the answer would come to more than {} "
                                              "bytes of JSON text, the largest answer of stock_search_images",
                                              answer - 1));
}

TEST_F(StockSearchTest, CountsAreTakenOnlyAsNonNegativeIntegers) {
    save_key("k");
    // Fractions, negatives, strings and null give the defaults 0, 1 and 15. An integer past 32
    // bits keeps its low 32: 4294967297 is 2^32 + 1 and gives 1, which differs from the default
    // total of 0.
    struct Case {
        std::string members;
        std::uint32_t total, page, per_page;
    } cases[] = {
        {"\"total_results\":12.5,\"page\":-1,\"per_page\":\"20\"", 0, 1, 15},
        {"\"total_results\":4294967297,\"page\":3,\"per_page\":80", 1, 3, 80},
        {"\"total_results\":null", 0, 1, 15},
    };
    for (const auto& c : cases) {
        auto server = serve({{"body", "{\"photos\":[]," + c.members + "}"}});
        auto reply = search({{"query", "q"}});
        ASSERT_TRUE(reply.success()) << reply.error();
        EXPECT_EQ(reply.data()["total"], c.total) << c.members;
        EXPECT_EQ(reply.data()["page"], c.page) << c.members;
        EXPECT_EQ(reply.data()["per_page"], c.per_page) << c.members;
    }
}

TEST_F(StockSearchTest, FailuresOfTheService) {
    save_key("k");
    // An error status puts the body in the message, converted to UTF-8 from the charset its header
    // names. With status 200, JSON without a `photos` array is an invalid format, while a body
    // that is not JSON is a parse failure.
    struct Case {
        Json route;
        std::string error;  // a prefix when it ends with "*"
    } cases[] = {
        {{{"status", 401}, {"body", "{\"error\":\"Bad key\"}"}, {"headers", {{"Content-Type", "application/json"}}}},
         "Pexels API error: {\"error\":\"Bad key\"}"},
        {{{"status", 503}, {"body_b64", "Y2Fm6Q=="}, {"headers", {{"Content-Type", "text/plain; charset=ISO-8859-1"}}}},
         "Pexels API error: caf\xC3\xA9"},
        {{{"status", 500}, {"body", ""}}, "Pexels API error: "},
        // A body of megabytes is quoted by its first 200 bytes and its size, as the other services quote it.
        {{{"status", 500}, {"body_size", 1 << 22}, {"pattern_b64", base64::encode("\x01")}},
         "Pexels API error: " + std::string(200, '\x01') + "... (4194304 bytes)"},
        {{{"body", "{\"page\":1}"}}, "Invalid Pexels response format"},
        {{{"body", "{\"photos\":{}}"}}, "Invalid Pexels response format"},
        {{{"body", "[1,2]"}}, "Invalid Pexels response format"},
        {{{"body", "<html>"}}, "Failed to parse Pexels response: *"},
    };
    for (const auto& c : cases) {
        auto server = serve(c.route);
        LogCapture log;
        std::string error = search({{"query", "q"}}).error();
        // The text after the prefix is the parser's own description, so it is left open.
        if (c.error.ends_with("*")) {
            EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 1))) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
    auto server = serve({{"status", 401}, {"body", "nope"}});
    LogCapture log;
    search({{"query", "q"}});
    // The status and its reason go to the log only; the reply's error quotes just the body.
    EXPECT_EQ(log.texts("stock_image_service").back(), "error Pexels API request failed with status 401 Unauthorized: nope");
}

// The answer is read as the service meant it, and within one deadline over the whole exchange (shortened
// here): a body that comes a byte at a time does not hold the call.
TEST_F(StockSearchTest, AnswersAreDecodedAndReadWithinOneDeadline) {
    save_key("k");
    const std::string answer = "{\"photos\":[{\"alt\":\"cat\"}],\"total_results\":1}";
    {
        // In zlib's window bits, 15 is the largest window and the added 16 asks for a gzip
        // wrapper, matching the Content-Encoding header.
        auto server = serve({{"headers", {{"Content-Encoding", "gzip"}, {"Content-Type", "application/json"}}},
                             {"body_b64", base64::encode(zlib_deflate(answer, 15 + 16))}});
        auto reply = search({{"query", "q"}});
        ASSERT_TRUE(reply.success()) << reply.error();
        EXPECT_EQ(reply.data()["images"][0]["alt"], "cat");
    }
    stock_image_service::testing::set_deadline(std::chrono::milliseconds(500));
    // The 44 bytes come one at a time with a pause shorter than the deadline between them. A
    // timeout restarted by each read would never fire; one over the whole exchange does.
    auto server = serve({{"body", answer}, {"chunk", 1}, {"pause", 0.2}});
    auto slow = search({{"query", "q"}});
    // Restored before the check, as later tests share this setting.
    stock_image_service::testing::set_deadline(std::chrono::seconds(30));
    EXPECT_TRUE(slow.error().starts_with("Failed to connect to Pexels API: Operation timed out after ")) << slow.error();
}

TEST_F(StockSearchTest, ConnectionFailuresAndKeysThatCannotBeSent) {
    {
        // The server ends with this block, leaving the origin on a port where nobody listens.
        auto gone = serve({});
    }
    save_key("k");
    auto refused = search({{"query", "q"}});
    EXPECT_TRUE(refused.error().starts_with("Failed to connect to Pexels API: Failed to connect to 127.0.0.1")) << refused.error();

    // A live server is needed here: without one, an empty request list would prove nothing.
    auto server = serve({{"body", "{\"photos\":[]}"}});
    save_key("SeCrEt\nXyZ");
    auto bad_key = search({{"query", "q"}});
    EXPECT_EQ(bad_key.error(), "Failed to connect to Pexels API: invalid value for HTTP header \"Authorization\": it holds "
                               "a line break or another control character; a header value is one line of text");
    EXPECT_EQ(bad_key.error().find("XyZ"), std::string::npos);  // the key never shows
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(StockSearchTest, BadRequestsAreRejected) {
    // This test saves no key and starts no server, as the arguments are refused before either
    // matters.
    EXPECT_EQ(search({{"per_page", 5}}).error(),
              "rejected: invalid args `request` for command `stock_search_images`: missing field `query`");
    // 4294967296 is 2^32, one more than a u32 holds. A request's number is refused here, where an
    // answer's would be cut to its low bits.
    EXPECT_EQ(search({{"query", "q"}, {"page", 4294967296}}).error(),
              "rejected: invalid args `request` for command `stock_search_images`: invalid value: integer `4294967296`, "
              "expected u32");
}

}  // namespace
}  // namespace tamrik
