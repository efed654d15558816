// http_request against a scripted server on loopback: what is sent (method, headers, body, and none of
// the client's own additions), how the answer is read (headers kept, text or Base64), what is refused
// before sending, time limits, redirects and TLS checked against a certificate authority of the test's own;
// redirects and encoded bodies also against Debian's nginx.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "support/limited_child.hpp"
#include "support/log_capture.hpp"
#include "support/nginx_server.hpp"
#include "support/archive_fixture.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"
#include "support/reply.hpp"
#include "support/stand_in_server.hpp"
#include "support/text/base64.hpp"
#include "support/zlib_fixture.hpp"
#include "web/http_answer.hpp"
#include "web/http_service.hpp"
#include "web/transfer.hpp"

namespace tamrik {
namespace {

using namespace testing;

class HttpRequestTest : public ::testing::Test {
protected:
    // The trusted authorities are set for the whole process, once before the first test; the TLS
    // test below relies on it to have its self-signed server refused.
    static void SetUpTestSuite() { transfer::testing::trust_only(TestCertificates::get().ca()); }

    // Sends the fields through the command's JSON interface under the key "request", so argument
    // decoding is tested along with the request itself.
    static Reply request(Json fields) { return call_reply("http_request", Json{{"request", std::move(fields)}}); }
};

TEST_F(HttpRequestTest, SendsTheMethodUpperCasedWithTheBodyAndNothingAdded) {
    StandInServer server(Json{{"*", {{"body", "done"}}}});
    struct Case {
        // A null here leaves the key out of the request; it is not sent as a JSON null. The first
        // row thus shows that GET is the default.
        Json method;  // null: absent
        std::string sent;
        Json body;  // null: absent
    } cases[] = {
        {nullptr, "GET", nullptr},          {"patch", "PATCH", "{\"a\":1}"}, {"Post", "POST", "x=1&y=2"},
        {"put", "PUT", "caf\xC3\xA9"},      {"delete", "DELETE", nullptr},   {"gEt", "GET", "in a get"},
        {"post", "POST", nullptr},          {"head", "HEAD", nullptr},
    };
    for (const auto& c : cases) {
        Json fields = {{"url", server.url("/m")}};
        if (!c.method.is_null()) fields["method"] = c.method;
        if (!c.body.is_null()) fields["body"] = c.body;
        auto reply = request(fields);
        ASSERT_TRUE(reply.success()) << c.sent << ": " << reply.error();
        auto received = server.requests().back();
        EXPECT_EQ(received["method"], c.sent);
        std::string body = c.body.is_null() ? "" : c.body.get<std::string>();
        // Compared for each method, so a body given with GET must arrive as well, and a POST
        // without one must arrive empty.
        EXPECT_EQ(received["body_b64"], Json(base64::encode(body))) << c.sent;
        // libcurl gives a POST body the type application/x-www-form-urlencoded unless told
        // otherwise; a page that named no type must not have one sent for it.
        EXPECT_EQ(StandInServer::header(received, "content-type"), std::nullopt) << c.sent;
        EXPECT_EQ(StandInServer::header(received, "user-agent"), std::nullopt) << c.sent;
        EXPECT_EQ(StandInServer::header(received, "accept-encoding"), std::nullopt) << c.sent;
        // The route has a body for all methods, but the answer to a HEAD carries none.
        EXPECT_EQ(reply.data()["body"], c.sent == "HEAD" ? "" : "done");
    }
}

TEST_F(HttpRequestTest, LargeBodyGoesWithoutExpectAndPageHeadersGoAsGiven) {
    StandInServer server(Json{{"*", {{"status", 201}}}});
    // libcurl announces large bodies, from about 1 MiB, with "Expect: 100-continue" and then waits
    // for the server. 3 MiB is well past that, so the missing header below shows that it is
    // suppressed.
    std::string big(3 << 20, 'z');
    auto reply = request({{"url", server.url("/upload")},
                          {"method", "POST"},
                          {"body", big},
                          {"headers", {{"Content-Type", "application/json"}, {"X-Empty", ""}, {"X-Tab", "a\tb"}}}});
    ASSERT_TRUE(reply.success()) << reply.error();
    EXPECT_EQ(reply.data()["status"], 201);
    auto received = server.requests().back();
    EXPECT_EQ(StandInServer::header(received, "expect"), std::nullopt);
    EXPECT_EQ(StandInServer::header(received, "content-type"), "application/json");
    // An empty value needs care: in libcurl's header list "X-Empty:" means leaving the header out,
    // and "X-Empty;" is the form that sends it empty.
    EXPECT_EQ(StandInServer::header(received, "x-empty"), "");
    EXPECT_EQ(StandInServer::header(received, "x-tab"), "a\tb");
    // Compares lengths only: 3145728 bytes make 4194304 characters of Base64.
    EXPECT_EQ(received["body_b64"].get<std::string>().size(), base64::encoded_length(big.size()));
}

TEST_F(HttpRequestTest, UnsupportedMethodsAreRefusedBeforeSending) {
    StandInServer server(Json{{"*", {{"body", "x"}}}});
    LogCapture log;
    // An empty method is refused although an absent one means GET, and " GET" shows that blanks
    // are not trimmed. The error names the method in upper case, however it was given.
    for (std::string method : {"", "OPTIONS", "trace", "CONNECT", "FETCH", " GET"}) {
        auto reply = request({{"url", server.url("/")}, {"method", method}});
        std::string upper = method;
        // toupper is undefined for negative values, which a plain char can hold, hence the cast to
        // unsigned char.
        for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(reply.error(), "HTTP request failed: Unsupported HTTP method: " + upper);
    }
    // Full Unicode upper-casing: "ß" becomes "SS", so no method matches it.
    EXPECT_EQ(request({{"url", server.url("/")}, {"method", "po\xC3\x9F"}}).error(),
              "HTTP request failed: Unsupported HTTP method: POSS");
    // Covers all the calls above: the method is checked before a connection carries anything.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(log.texts("http_service").back(), "error HTTP request failed: Unsupported HTTP method: POSS");
}

TEST_F(HttpRequestTest, ReadsTheBodyAsTextOrBase64ByMediaType) {
    const std::string png = "\x89PNG\r\n\x1a\n";  // Base64 "iVBORw0KGgo="
    const std::string latin = "caf\xE9";          // not UTF-8
    // Images, audio, video and PDF are binary whatever their bytes, even when empty or plain SVG
    // text. application/octet-stream is binary only if its bytes are not UTF-8. The other rows are
    // text, with U+FFFD for what is not UTF-8. The charset parameter is not applied: 0xE9 labelled
    // iso-8859-1 becomes U+FFFD and not é.
    struct Case {
        std::optional<std::string> content_type;
        std::string bytes;
        bool binary;
        std::string body;
    } cases[] = {
        {"Image/PNG; charset=utf-8", png, true, "iVBORw0KGgo="},
        {"application/octet-stream", "plain text", false, "plain text"},
        {"application/octet-stream", latin, true, "Y2Fm6Q=="},
        {std::nullopt, latin, false, "caf\xEF\xBF\xBD"},
        {"text/plain; charset=iso-8859-1", latin, false, "caf\xEF\xBF\xBD"},
        {"image/svg+xml", "<svg/>", true, "PHN2Zy8+"},
        {"audio/ogg", "OggS", true, "T2dnUw=="},
        {"video/x-anything", "", true, ""},
        {"application/pdf", "%PDF", true, "JVBERg=="},
        {"  APPLICATION/JSON ; x=1", "{\"a\":1}", false, "{\"a\":1}"},
        {"application/zipper", "zz", false, "zz"},
        {"text/html", "<h1>caf\xC3\xA9</h1>", false, "<h1>caf\xC3\xA9</h1>"},
    };
    Json routes = Json::object();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The routes travel as JSON, whose strings cannot hold bytes that are not UTF-8, so the
        // bodies go in as Base64.
        Json route = {{"body_b64", base64::encode(cases[i].bytes)}};
        if (cases[i].content_type) route["headers"] = Json::array({Json::array({"Content-Type", *cases[i].content_type})});
        routes["/" + std::to_string(i)] = route;
    }
    StandInServer server(routes);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto reply = request({{"url", server.url("/" + std::to_string(i))}});
        ASSERT_TRUE(reply.success()) << reply.error();
        EXPECT_EQ(reply.data()["is_binary"], cases[i].binary) << i;
        EXPECT_EQ(reply.data()["body"], cases[i].body) << i;
    }
}

TEST_F(HttpRequestTest, ErrorStatusesAreAnswersAndHeadersKeepTheLastPrintableValue) {
    // The headers are a list of pairs because a JSON object could not hold Set-Cookie twice.
    StandInServer server(Json{{"/missing",
                               {{"status", 404},
                                {"body", "<html>gone</html>"},
                                {"headers", Json::array({Json::array({"Content-Type", "text/html"}),
                                                         Json::array({"Set-Cookie", "a=1"}),
                                                         Json::array({"Set-Cookie", "b=2"}),
                                                         Json::array({"X-Latin", "caf\u00e9"}),
                                                         Json::array({"X-Tabbed", "one\ttwo"}),
                                                         Json::array({"X-Mixed-Case", "kept"})})}}}});
    auto reply = request({{"url", server.url("/missing")}});
    // A 404 is a successful call: the command fails when no answer could be had, and leaves
    // judging the status to the caller.
    ASSERT_TRUE(reply.success()) << reply.error();
    EXPECT_EQ(reply.data()["status"], 404);
    EXPECT_EQ(reply.data()["body"], "<html>gone</html>");
    EXPECT_EQ(reply.data()["is_binary"], false);
    const Json& headers = reply.data()["headers"];
    // Of a repeated header the last value is kept, under its name in lower case.
    EXPECT_EQ(headers["set-cookie"], "b=2");
    // A value with a character outside ASCII drops the whole header; it is neither replaced nor
    // re-encoded. A tab, as in the next check, is allowed.
    EXPECT_FALSE(headers.contains("x-latin"));
    EXPECT_EQ(headers["x-tabbed"], "one\ttwo");
    EXPECT_EQ(headers["x-mixed-case"], "kept");
    EXPECT_EQ(headers["content-length"], "17");
    // Collects the keys in the order they were written, so this also fixes the order of the
    // members and that there are no others.
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.data().items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "headers", "body", "is_binary"}));
}

TEST_F(HttpRequestTest, HeadersThatCouldSplitTheRequestAreRefusedBeforeSending) {
    StandInServer server(Json{{"*", {{"body", "x"}}}});
    // A bad name is quoted with its line break escaped, so that the error stays on one line. A bad
    // value is not quoted at all: "secret" does not turn up in the text. The value with a NUL is
    // built with its length, 3, since a string made from the plain literal would end at the "a".
    struct Case {
        std::string name, value, error;
    } cases[] = {
        {"X Bad", "v", "HTTP request failed: invalid HTTP header name \"X Bad\": a name holds only letters, digits and "
                       "!#$%&'*+-.^_`|~"},
        {"X-Split\r\nEvil", "v", "HTTP request failed: invalid HTTP header name \"X-Split\\r\\nEvil\": a name holds only "
                                 "letters, digits and !#$%&'*+-.^_`|~"},
        {"", "v", "HTTP request failed: invalid HTTP header name \"\": a name holds only letters, digits and "
                  "!#$%&'*+-.^_`|~"},
        {"X-Inject", "secret\r\nHost: evil", "HTTP request failed: invalid value for HTTP header \"X-Inject\": it holds "
                                             "a line break or another control character; a header value is one line of text"},
        {"X-Nul", std::string("a\0b", 3), "HTTP request failed: invalid value for HTTP header \"X-Nul\": it holds a "
                                          "line break or another control character; a header value is one line of text"},
        {"X-Del", "a\x7f", "HTTP request failed: invalid value for HTTP header \"X-Del\": it holds a line break or "
                           "another control character; a header value is one line of text"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(request({{"url", server.url("/")}, {"headers", {{c.name, c.value}}}}).error(), c.error) << c.name;
    // One refused header stops the whole request; it is not sent without that header.
    EXPECT_TRUE(server.requests().empty());
    // A value of 128 and above passes: it is sent as it is.
    ASSERT_TRUE(request({{"url", server.url("/")}, {"headers", {{"X-Utf8", "caf\xC3\xA9"}}}}).success());
}

TEST_F(HttpRequestTest, ArgumentsThatDoNotDecodeRejectTheCall) {
    // These fail while the request is decoded, so port 1 is never contacted. 1.5 has the wrong
    // type and -1 the right type with a value out of range, which the texts keep apart.
    struct Case {
        Json request;
        std::string rejection;
    } cases[] = {
        {{{"url", "http://127.0.0.1:1/"}, {"headers", {{"X-Number", 5}}}},
         "invalid args `request` for command `http_request`: invalid type: integer `5`, expected a string"},
        {{{"method", "GET"}}, "invalid args `request` for command `http_request`: missing field `url`"},
        {{{"url", "http://127.0.0.1:1/"}, {"timeout_seconds", 1.5}},
         "invalid args `request` for command `http_request`: invalid type: floating point `1.5`, expected u64"},
        {{{"url", "http://127.0.0.1:1/"}, {"timeout_seconds", -1}},
         "invalid args `request` for command `http_request`: invalid value: integer `-1`, expected u64"},
    };
    for (const auto& c : cases) EXPECT_EQ(request(c.request).error(), "rejected: " + c.rejection) << c.request.dump();
    // Here the argument itself is missing, not a field inside it, and the text says which.
    EXPECT_EQ(call_reply("http_request", Json::object()).error(),
              "rejected: invalid args `request` for command `http_request`: command http_request missing required key request");
}

TEST_F(HttpRequestTest, OnlyHttpAndHttpsAreFetchedAlsoAfterARedirect) {
    // "/final" answers whatever the method, so the last check of this test has to ask the server
    // which one arrived.
    StandInServer server(Json{{"/to-file", {{"status", 302}, {"headers", {{"Location", "file:///etc/passwd"}}}}},
                              {"/to-final", {{"status", 303}, {"headers", {{"Location", "/final"}}}, {"body", "moved"}}},
                              {"/final", {{"body", "arrived"}}}});
    for (std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/", "not a url", "/relative"}) {
        auto reply = request({{"url", url}});
        EXPECT_FALSE(reply.success()) << url;
        EXPECT_TRUE(reply.error().starts_with("HTTP request failed: ")) << reply.error();
    }
    EXPECT_EQ(request({{"url", "ftp://127.0.0.1/"}}).error(),
              "HTTP request failed: URL scheme \"ftp\" is not supported: use an http:// or https:// URL");

    auto refused = request({{"url", server.url("/to-file")}});
    EXPECT_FALSE(refused.success());
    EXPECT_TRUE(refused.error().starts_with("HTTP request failed: ")) << refused.error();

    auto followed = request({{"url", server.url("/to-final")}, {"method", "POST"}, {"body", "b"}});
    ASSERT_TRUE(followed.success()) << followed.error();
    // The status and body are those of the last hop; neither the 303 nor its "moved" body comes
    // through.
    EXPECT_EQ(followed.data()["status"], 200);
    EXPECT_EQ(followed.data()["body"], "arrived");
    EXPECT_EQ(server.requests().back()["method"], "GET");  // a 303 turns a POST into a GET
}

TEST_F(HttpRequestTest, TimeLimitsAndUnreachableServers) {
    // "/slow-body" sends six bytes with half a second between them, at least 2.5 seconds in all.
    // Data keeps coming, so a limit on silence would let it pass, but a total limit of 1 second
    // does not. Downloads differ: they limit the silence.
    StandInServer server(Json{{"/silent", {{"hang", 20}}}, {"/slow-body", {{"body", "abcdef"}, {"chunk", 1}, {"pause", 0.5}}}});
    LogCapture log;
    auto silent = request({{"url", server.url("/silent")}, {"timeout_seconds", 1}});
    EXPECT_TRUE(silent.error().starts_with("HTTP request failed: Operation timed out after ")) << silent.error();
    // The total limit covers the body too.
    auto slow = request({{"url", server.url("/slow-body")}, {"timeout_seconds", 1}});
    EXPECT_TRUE(slow.error().starts_with("HTTP request failed: Operation timed out after ")) << slow.error();
    // Zero means that no time is allowed. libcurl takes a timeout of 0 as no limit at all, so the
    // value cannot simply be handed on.
    EXPECT_EQ(request({{"url", server.url("/slow-body")}, {"timeout_seconds", 0}}).error(),
              "HTTP request failed: Operation timed out after 0 milliseconds with 0 bytes received");

    // A port nobody listens on: the port of a server that has just gone.
    std::string closed;
    {
        // Gone at the end of this block, which leaves an address where the connection is refused.
        StandInServer gone(Json::object());
        closed = gone.url("/");
    }
    auto refused = request({{"url", closed}});
    EXPECT_TRUE(refused.error().starts_with("HTTP request failed: Failed to connect to 127.0.0.1 port")) << refused.error();
    auto lines = log.texts("http_service");
    // The log holds the same text as the reply, behind its level.
    EXPECT_EQ(lines.back(), "error " + refused.error());
}

TEST_F(HttpRequestTest, TlsIsVerifiedAgainstTrustedAuthoritiesAndTheHostName) {
    const auto& certs = TestCertificates::get();
    StandInServer trusted(Json{{"*", {{"body", "secure"}}}}, TlsIdentity{certs.cert(), certs.key()});
    auto ok = request({{"url", trusted.url("/")}});
    ASSERT_TRUE(ok.success()) << ok.error();
    EXPECT_EQ(ok.data()["body"], "secure");
    auto by_name = request({{"url", "https://localhost:" + std::to_string(trusted.port()) + "/"}});
    EXPECT_TRUE(by_name.success()) << by_name.error();

    StandInServer other_host(Json{{"*", {{"body", "x"}}}}, TlsIdentity{certs.other_host_cert(), certs.other_host_key()});
    auto mismatch = request({{"url", other_host.url("/")}});
    EXPECT_FALSE(mismatch.success());
    // The error names the host that was asked for, which tells a wrong name from an authority that
    // is not trusted.
    EXPECT_NE(mismatch.error().find("127.0.0.1"), std::string::npos) << mismatch.error();

    StandInServer self_signed(Json{{"*", {{"body", "x"}}}}, TlsIdentity{certs.self_signed_cert(), certs.self_signed_key()});
    auto untrusted = request({{"url", self_signed.url("/")}});
    EXPECT_FALSE(untrusted.success());
    EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();
    // The handshake fails before HTTP starts, so neither server sees a path, a header or a body.
    EXPECT_TRUE(other_host.requests().empty());
    EXPECT_TRUE(self_signed.requests().empty());
}

TEST_F(HttpRequestTest, LogsTheRequestAndItsStatus) {
    StandInServer server(Json{{"*", {{"status", 500}}}});
    LogCapture log;
    ASSERT_TRUE(request({{"url", server.url("/x?y=1")}}).success());
    // The address is logged with its query. A 500 is logged as successful at info level, because
    // an answer came.
    EXPECT_EQ(log.texts("http_service"), (std::vector<std::string>{"info Making HTTP request to: " + server.url("/x?y=1"),
                                                                   "info HTTP request successful, status: 500"}));
}

// What nginx saw of the request a redirect led to: its method and its Content-Length.
TEST_F(HttpRequestTest, RedirectsChangeTheMethodOnlyWhereBrowsersDo) {
    const std::array<int, 5> statuses = {301, 302, 303, 307, 308};
    // nginx leaves $content_length empty when the request has no such header, so "GET " with a
    // trailing space means that no body was announced, and "POST 4" that the four bytes of "abcd"
    // were.
    std::string locations = "    location = /seen { return 200 \"$request_method $content_length\"; }\n";
    for (int status : statuses)
        locations += "    location = /" + std::to_string(status) + " { return " + std::to_string(status) + " /seen; }\n";
    NginxServer nginx(locations);
    // 301 and 302 turn a POST into a GET and leave other methods alone, 303 makes a GET of all the
    // methods in this table, and 307 and 308 change nothing. Where the method becomes GET the body
    // goes too; where it stays, the body is sent again.
    struct Case {
        std::string method;
        bool body;
        std::array<std::string, 5> seen;  // after 301, 302, 303, 307, 308
    } cases[] = {
        {"POST", true, {"GET ", "GET ", "GET ", "POST 4", "POST 4"}},
        {"PUT", true, {"PUT 4", "PUT 4", "GET ", "PUT 4", "PUT 4"}},
        {"PATCH", true, {"PATCH 4", "PATCH 4", "GET ", "PATCH 4", "PATCH 4"}},
        {"DELETE", true, {"DELETE 4", "DELETE 4", "GET ", "DELETE 4", "DELETE 4"}},
        {"DELETE", false, {"DELETE ", "DELETE ", "GET ", "DELETE ", "DELETE "}},
        {"GET", false, {"GET ", "GET ", "GET ", "GET ", "GET "}},
    };
    // Index i pairs a status with its column in seen, so both arrays must keep the order 301, 302,
    // 303, 307, 308.
    for (const auto& c : cases)
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            Json fields = {{"url", nginx.url("/" + std::to_string(statuses[i]))}, {"method", c.method}};
            if (c.body) fields["body"] = "abcd";
            auto reply = request(fields);
            ASSERT_TRUE(reply.success()) << reply.error();
            EXPECT_EQ(reply.data()["status"], 200);
            EXPECT_EQ(reply.data()["body"], c.seen[i]) << c.method << " answered " << statuses[i];
        }
}

TEST_F(HttpRequestTest, RedirectsResendTheBodyWholeAndDropWhatNoLongerHolds) {
    // A second server on a port of its own. Scheme, host and port make up an origin, so a redirect
    // here leaves the first origin although the address is the same.
    StandInServer other(Json{{"*", {{"body", "elsewhere"}}}});
    StandInServer server(Json{{"/308", {{"status", 308}, {"headers", {{"Location", "/seen"}}}}},
                              {"/303", {{"status", 303}, {"headers", {{"Location", "/seen"}}}}},
                              {"/away", {{"status", 307}, {"headers", {{"Location", other.url("/seen")}}}}},
                              {"/loop", {{"status", 302}, {"headers", {{"Location", "/loop"}}}}},
                              {"/seen", {{"body", "here"}}}});
    // Covers the kinds the client has to tell apart after a redirect: a header that describes the
    // body, credentials, the Host, and one with no special meaning.
    const Json headers = {
        {"Content-Type", "text/plain"}, {"Authorization", "Bearer t"}, {"Cookie", "c=1"}, {"X-Kept", "1"},
        {"Host", "first.example"}};
    auto send = [&](const std::string& path, const std::string& method) {
        auto reply =
            request({{"url", server.url(path)}, {"method", method}, {"body", "caf\xC3\xA9"}, {"headers", headers}});
        EXPECT_TRUE(reply.success()) << reply.error();
    };
    // On the same origin a 308 repeats the request entire: method, body, credentials and even the
    // Host that was given.
    send("/308", "PUT");
    Json seen = server.requests().back();
    EXPECT_EQ(seen["method"], "PUT");
    EXPECT_EQ(seen["body_b64"], base64::encode("caf\xC3\xA9"));
    for (std::string name : {"content-type", "authorization", "cookie", "x-kept"})
        EXPECT_NE(StandInServer::header(seen, name), std::nullopt) << name;
    EXPECT_EQ(StandInServer::header(seen, "host"), "first.example");

    // The 303 drops the body, and Content-Type has to go with it because it would describe a body
    // that is no longer there. The unrelated header stays.
    send("/303", "PUT");
    seen = server.requests().back();
    EXPECT_EQ(seen["method"], "GET");
    EXPECT_EQ(seen["body_b64"], "");
    EXPECT_EQ(StandInServer::header(seen, "content-type"), std::nullopt);
    EXPECT_EQ(StandInServer::header(seen, "x-kept"), "1");

    // HEAD is the exception to the change to GET: a GET would fetch a body the caller did not ask
    // for.
    ASSERT_TRUE(request({{"url", server.url("/303")}, {"method", "HEAD"}}).success());
    EXPECT_EQ(server.requests().back()["method"], "HEAD");

    // Another origin gets the request and its body, not the credentials meant for the first.
    send("/away", "POST");
    seen = other.requests().back();
    EXPECT_EQ(seen["method"], "POST");
    EXPECT_EQ(seen["body_b64"], base64::encode("caf\xC3\xA9"));
    EXPECT_EQ(StandInServer::header(seen, "authorization"), std::nullopt);
    EXPECT_EQ(StandInServer::header(seen, "cookie"), std::nullopt);
    EXPECT_EQ(StandInServer::header(seen, "x-kept"), "1");
    // The Host was given for the first server; sent on, it would ask the second one for a site
    // that is not its own.
    EXPECT_NE(StandInServer::header(seen, "host"), "first.example");

    const auto before = server.requests().size();
    EXPECT_EQ(request({{"url", server.url("/loop")}}).error(), "HTTP request failed: Maximum (10) redirects followed");
    // The first request and the ten redirects followed; the eleventh redirect is answered with the
    // error and not requested.
    EXPECT_EQ(server.requests().size() - before, 11u);
}

// Each location holds the same page (or picture) in one encoding; nginx sends the coding's name with it.
TEST_F(HttpRequestTest, EncodedBodiesArriveDecodedAskedForOrNot) {
    // In "/asked/" nginx compresses only for a client that asks. "/static/" sends the ready .gz
    // file to whoever comes. The others serve files that are already encoded and merely add the
    // header, with nginx's own gzip turned off so that they are not compressed twice.
    NginxServer nginx(R"(
    gzip on; gzip_types text/plain; gzip_min_length 1;
    location /asked/ { default_type text/plain; }
    location /static/ { gzip_static always; default_type text/plain; }
    location /gzip/ { gzip off; default_type text/plain; add_header Content-Encoding gzip; }
    location /deflate/ { gzip off; default_type text/plain; add_header Content-Encoding deflate; }
    location /br/ { gzip off; default_type text/plain; add_header Content-Encoding br; }
    location /zstd/ { gzip off; default_type text/plain; add_header Content-Encoding zstd; }
    location /picture/ { gzip off; default_type image/png; add_header Content-Encoding gzip; })");
    std::string page;
    // The literal is split after \x9F because a hex escape takes in all the hex digits that
    // follow, and the "e" is one. The two-byte characters show that the decoded text is still read
    // as UTF-8.
    for (int i = 0; i < 2000; ++i) page += "Gr\xC3\xBC\xC3\x9F" "e " + std::to_string(i) + "\n";
    const std::string picture = "\x89PNG\r\n\x1a\n\x00\xff\xfe binary " + page.substr(0, 300);
    const std::filesystem::path root = nginx.root();
    auto put = [&](const std::string& path, std::string_view bytes) {
        std::filesystem::create_directories((root / path).parent_path());
        std::ofstream(root / path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    put("asked/page.txt", page);
    // gzip_static looks for the requested name with ".gz" added, so this file is served as
    // /static/page.txt.
    put("static/page.txt.gz", zlib_deflate(page, 15 + 16));
    put("gzip/page.txt", zlib_deflate(page, 15 + 16));
    put("gzip/padded.txt", zlib_deflate(page, 15 + 16) + "\r\n");
    // Plain 15 gives the zlib wrapper, which is what HTTP means by deflate.
    put("deflate/page.txt", zlib_deflate(page, 15));
    put("picture/p.png", zlib_deflate(picture, 15 + 16));
    put("plain.txt", page);
    // brotli and zstd do not create the folder of their output file.
    for (std::string folder : {"br", "zstd"}) std::filesystem::create_directories(root / folder);
    ASSERT_EQ(run_program({"/usr/bin/brotli", "-o", root / "br/page.txt", root / "plain.txt"}).status, 0);
    ASSERT_EQ(run_program({"/usr/bin/zstd", "-q", "-o", root / "zstd/page.txt", root / "plain.txt"}).status, 0);

    // The two "/asked/" rows differ in one header: without Accept-Encoding from the page nothing
    // is added, so nginx sends the text plain. The zstd row asks for identity and is sent zstd all
    // the same; it is decoded because the answer's header counts, not the request's.
    struct Case {
        std::string path;
        Json headers;
        std::optional<std::string> encoding;  // the content-encoding answered
    } cases[] = {
        {"/asked/page.txt", {{"Accept-Encoding", "gzip"}}, "gzip"},
        {"/asked/page.txt", Json::object(), std::nullopt},
        {"/static/page.txt", Json::object(), "gzip"},
        {"/gzip/page.txt", Json::object(), "gzip"},
        {"/gzip/padded.txt", Json::object(), "gzip"},
        {"/deflate/page.txt", Json::object(), "deflate"},
        {"/br/page.txt", Json::object(), "br"},
        {"/zstd/page.txt", {{"Accept-Encoding", "identity"}}, "zstd"},
    };
    for (const auto& c : cases) {
        auto reply = request({{"url", nginx.url(c.path)}, {"headers", c.headers}});
        ASSERT_TRUE(reply.success()) << c.path << ": " << reply.error();
        EXPECT_EQ(reply.data()["is_binary"], false) << c.path;
        EXPECT_EQ(reply.data()["body"], page) << c.path;
        const Json& headers = reply.data()["headers"];
        // The header is kept although the body is already decoded, so it tells how the body
        // travelled and not what the reply now holds.
        if (c.encoding) EXPECT_EQ(headers["content-encoding"], *c.encoding) << c.path;
        else EXPECT_FALSE(headers.contains("content-encoding")) << c.path;
    }
    auto png = request({{"url", nginx.url("/picture/p.png")}});
    ASSERT_TRUE(png.success()) << png.error();
    EXPECT_EQ(png.data()["is_binary"], true);
    // The picture is decoded from gzip before it is turned into Base64; the other way round the
    // page would be given compressed bytes.
    EXPECT_EQ(png.data()["body"], base64::encode(picture));
}

// A compressed body cut short is no answer, whatever its encoding, though every byte its head promised
// came; gzip files of several members and raw deflate (which some servers send for deflate) read whole.
TEST_F(HttpRequestTest, EncodedBodiesCutShortFailAndWholeOnesOfEveryFormRead) {
    std::string page;
    for (int i = 0; i < 3000; ++i) page += "line " + std::to_string(i) + "\n";
    ScratchFolder folder;
    write_file(folder / "page.txt", page);
    ASSERT_EQ(run_program({"/usr/bin/brotli", "-o", folder / "page.br", folder / "page.txt"}).status, 0);
    ASSERT_EQ(run_program({"/usr/bin/zstd", "-q", "-o", folder / "page.zst", folder / "page.txt"}).status, 0);
    const std::string gzip = zlib_deflate(page, 15 + 16);
    const std::string half = page.substr(0, page.size() / 2);
    const std::map<std::string, std::string> whole = {{"gzip", gzip},
                                                      {"deflate", zlib_deflate(page, 15)},
                                                      {"br", read_file(folder / "page.br")},
                                                      {"zstd", read_file(folder / "page.zst")}};
    Json routes = Json::object();
    const auto route = [&](const std::string& path, const std::string& coding, const std::string& bytes) {
        routes[path] = {{"headers", {{"Content-Encoding", coding}, {"Content-Type", "text/plain"}}},
                        {"body_b64", base64::encode(bytes)}};
    };
    // The server declares the length of the half it sends, so the transfer itself is complete.
    // Only the decoder can notice that its stream has not ended.
    for (const auto& [coding, bytes] : whole) route("/cut/" + coding, coding, bytes.substr(0, bytes.size() / 2));
    // Two complete gzip streams, one after the other, form a valid gzip file. A decoder that
    // stopped at the first end would return half the page.
    route("/members", "gzip", zlib_deflate(half, 15 + 16) + zlib_deflate(page.substr(half.size()), 15 + 16));
    // Negative window bits make zlib write a bare deflate stream, with neither header nor
    // checksum.
    route("/raw-deflate", "deflate", zlib_deflate(page, -15));
    // Codings are listed in the order they were applied: gzip first, then br around it. Decoding
    // has to run from the last to the first.
    route("/gzip-then-br", "gzip, br", [&] {
        write_file(folder / "page.gz", gzip);
        EXPECT_EQ(run_program({"/usr/bin/brotli", "-f", "-o", folder / "page.gz.br", folder / "page.gz"}).status, 0);
        return read_file(folder / "page.gz.br");
    }());
    route("/trailing", "gzip", gzip + "not gzip");
    route("/padded", "gzip", gzip + "\r\n");
    route("/empty", "gzip", "");
    // The same coding name with and without bytes: the name alone is no failure, needing to decode
    // something is.
    route("/unknown", "aes128gcm", gzip);
    route("/unknown-empty", "aes128gcm", "");
    StandInServer server(routes);
    // The error names the coding, and nothing of the half that could be decoded is handed out.
    for (const auto& [coding, bytes] : whole)
        EXPECT_EQ(request({{"url", server.url("/cut/" + coding)}}).error(),
                  "HTTP request failed: the response body ends inside its " + coding + " encoding: it was cut short")
            << coding;
    for (const std::string path : {"/members", "/raw-deflate", "/gzip-then-br"}) {
        auto reply = request({{"url", server.url(path)}});
        ASSERT_TRUE(reply.success()) << path << ": " << reply.error();
        EXPECT_EQ(reply.data()["body"], page) << path;
    }
    // Bytes after the end of the stream that begin no other member are padding, dropped as peers drop it.
    for (const std::string path : {"/trailing", "/padded"}) {
        auto padded = request({{"url", server.url(path)}});
        ASSERT_TRUE(padded.success()) << path << ": " << padded.error();
        EXPECT_EQ(padded.data()["body"], page) << path;
    }
    // A coding this client does not decode fails a body, not an answer that has none.
    EXPECT_EQ(request({{"url", server.url("/unknown")}}).error(),
              "HTTP request failed: the response body is in an encoding this client does not decode: aes128gcm (it "
              "decodes gzip, deflate, br and zstd)");
    for (const std::string path : {"/empty", "/unknown-empty"}) {
        auto empty = request({{"url", server.url(path)}});
        ASSERT_TRUE(empty.success()) << path << ": " << empty.error();
        EXPECT_EQ(empty.data()["body"], "") << path;
    }
}

// 64 MiB of zeros travel as 64 KiB: the decoding stops at the limit rather than after inflating.
TEST_F(HttpRequestTest, ABodyThatDecodesPastTheLimitFails) {
    NginxServer nginx("    location / { default_type text/plain; add_header Content-Encoding gzip; }");
    const std::string zeros(64 << 20, '\0');
    const std::filesystem::path root = nginx.root();
    std::ofstream(root / "bomb", std::ios::binary) << zlib_deflate(zeros, 15 + 16);
    // Decodes to exactly 1 MiB, the limit set below, and must pass: the limit is the largest size
    // allowed.
    std::ofstream(root / "small", std::ios::binary) << zlib_deflate(zeros.substr(0, 1 << 20), 15 + 16);
    // The limit is shared by the process. Both requests run under the lowered one and it is put
    // back before the first check, since a failing ASSERT would leave the test early and the
    // lowered limit with it.
    http_service::testing::set_body_limit(1 << 20);
    auto bomb = request({{"url", nginx.url("/bomb")}});
    auto small = request({{"url", nginx.url("/small")}});
    http_service::testing::set_body_limit(transfer::kBodyLimit);
    EXPECT_EQ(bomb.error(),
              "HTTP request failed: the response body is larger than 1 MiB once decoded from its Content-Encoding");
    ASSERT_TRUE(small.success()) << small.error();
    EXPECT_EQ(small.data()["body"].get<std::string>().size(), std::size_t{1} << 20);
}

// libcurl reads the head for itself: it decodes every Content-Encoding header (also when the last says
// identity, or names nothing) and a gzip Transfer-Encoding, whatever headers follow. The limit holds for
// all of these, and for a body sent as it is.
TEST_F(HttpRequestTest, TheDecodedLimitHoldsWhateverTheHeadSaysOfTheEncoding) {
    // An added header with a blank value or with "identity" comes after the real coding, so a
    // client that looked only at the last Content-Encoding would take these bodies for plain ones.
    NginxServer nginx(R"(
    default_type text/plain;
    location /then-identity/ { add_header Content-Encoding gzip; add_header Content-Encoding identity; }
    location /then-none/ { add_header Content-Encoding gzip; add_header Content-Encoding " "; }
    location /stacked/ { add_header Content-Encoding "gzip, gzip"; }
    location /gzip-zstd/ { add_header Content-Encoding "gzip, zstd"; }
    location /zstd-gzip/ { add_header Content-Encoding "zstd, gzip"; })");
    const std::string zeros(64 << 20, '\0');
    const std::string bomb = zlib_deflate(zeros, 15 + 16);
    const std::filesystem::path root = nginx.root();
    for (std::string folder : {"then-identity", "then-none", "stacked", "gzip-zstd", "zstd-gzip"})
        std::filesystem::create_directories(root / folder);
    // Bombs whose inner stage drops what the outer one makes, so that the body itself is small: zeros an
    // inner gzip stage takes for padding after its stream, and a skippable frame an inner zstd stage skips.
    const std::string hello_gzip = zlib_deflate("hello\n", 15 + 16);
    // Compresses the input through a temporary ".in" file in nginx's root and removes that file
    // again. The folder in the name must already exist.
    const auto zstd_of = [&](const std::string& name, const std::string& input) {
        std::ofstream(root / (name + ".in"), std::ios::binary) << input;
        EXPECT_EQ(run_program({"/usr/bin/zstd", "-q", "-1", "-f", "-o", root / name, root / (name + ".in")}).status, 0);
        std::filesystem::remove(root / (name + ".in"));
    };
    // zstd is the outer coding: undoing it gives a small gzip stream and 64 MiB of zeros, of which
    // the gzip stage keeps the 6 bytes "hello\n". Counting only the final body would miss this, so
    // the output of the inner steps has to count too.
    zstd_of("gzip-zstd/bomb", hello_gzip + zeros);
    const std::uint32_t skipped = zeros.size();
    // A zstd skippable frame is a four-byte magic number, a four-byte length and that many bytes
    // which decoders pass over. Both numbers are little-endian.
    std::string skippable("\x50\x2A\x4D\x18", 4);
    // Writes the length lowest byte first: 67108864 is 0x04000000 and becomes 00 00 00 04.
    for (int shift = 0; shift < 32; shift += 8) skippable += static_cast<char>(skipped >> shift & 0xFF);
    zstd_of("hello.zst", "hello\n");
    // Here gzip is outermost and gives the frame header, the zeros and a real zstd frame. The zstd
    // stage skips the first two, so again just "hello\n" would be left.
    std::ofstream(root / "zstd-gzip/bomb", std::ios::binary)
        << zlib_deflate(skippable + zeros + read_file(root / "hello.zst"), 15 + 16);
    std::ofstream(root / "then-identity/bomb", std::ios::binary) << bomb;
    std::ofstream(root / "then-none/bomb", std::ios::binary) << bomb;
    // Compressed twice to match "gzip, gzip": the first decoding gives a small body, and the size
    // appears in the second.
    std::ofstream(root / "stacked/bomb", std::ios::binary) << zlib_deflate(bomb, 15 + 16);
    std::ofstream(root / "plain", std::ios::binary) << std::string(1 << 20, 'p');
    // One byte past the limit, next to a file of exactly the limit, so the bound is fixed from
    // both sides for plain bodies as well.
    std::ofstream(root / "plain-over", std::ios::binary) << std::string((1 << 20) + 1, 'p');
    // A header that only begins like a status line, after the one that makes libcurl decode.
    StandInServer transfer_coded(Json{{"/bomb",
                                       {{"headers", {{"Transfer-Encoding", "gzip"}, {"Content-Type", "text/plain"}}},
                                        {"body_b64", base64::encode(bomb)},
                                        {"no_length", true}}},
                                      {"/status-like",
                                       {{"headers", {{"Content-Encoding", "gzip"}, {"HTTP/x", "y"}}},
                                        {"body_b64", base64::encode(bomb)}}}});
    // The text names the header whose coding made the body grow. The transfer-coded row has its
    // own, and a plain body that is too large gets the text without "once decoded".
    const std::string encoded = "HTTP request failed: the response body is larger than 1 MiB once decoded from its "
                                "Content-Encoding";
    const struct Case {
        std::string url;
        std::string error;
    } cases[] = {
        {nginx.url("/then-identity/bomb"), encoded},
        {nginx.url("/then-none/bomb"), encoded},
        {nginx.url("/stacked/bomb"), encoded},
        {nginx.url("/gzip-zstd/bomb"), encoded},
        {nginx.url("/zstd-gzip/bomb"), encoded},
        {transfer_coded.url("/bomb"), "HTTP request failed: the response body is larger than 1 MiB once decoded from "
                                      "its Transfer-Encoding"},
        {transfer_coded.url("/status-like"), encoded},
    };
    http_service::testing::set_body_limit(1 << 20);
    for (const auto& c : cases) EXPECT_EQ(request({{"url", c.url}}).error(), c.error) << c.url;
    const auto plain = request({{"url", nginx.url("/plain")}});
    EXPECT_EQ(request({{"url", nginx.url("/plain-over")}}).error(), "HTTP request failed: the response body is larger than 1 MiB");
    // Put back before the ASSERT below, which could otherwise end the test with the limit still
    // lowered.
    http_service::testing::set_body_limit(transfer::kBodyLimit);
    ASSERT_TRUE(plain.success()) << plain.error();
    EXPECT_EQ(plain.data()["body"].get<std::string>().size(), std::size_t{1} << 20);
}

// A body without end and without a coding is refused at the limit, within a small multiple of it: under
// an address-space limit of 1.5 GiB, where holding it all would fail the allocation.
TEST_F(HttpRequestTest, AnEndlessPlainBodyIsRefusedAtTheLimit) {
    StandInServer server(Json{{"/endless", {{"endless", true}, {"headers", {{"Content-Type", "text/plain"}}}}}});
    const Json payload = {{"request", {{"url", server.url("/endless")}}}};
    // Runs in a child process, because an address-space limit would bind the test program too. 3
    // << 29 is 1610612736 bytes, the 1.5 GiB named above.
    auto ran = run_command_limited({.memory_bytes = std::size_t{3} << 29}, "http_request", json::write(payload));
    // A child ended by a signal, as after a failed allocation, has no reply to read, so the signal
    // is reported here instead.
    ASSERT_TRUE(ran.exited) << "signal " << ran.signal;
    auto reply = json::parse(first_line(ran.out), nullptr);
    ASSERT_TRUE(reply) << "[" << ran.out.substr(0, 300) << "]";
    EXPECT_EQ((*reply)["error"], "HTTP request failed: the response body is larger than 256 MiB");
}

// The answer is held to its own limit as it is written, within a small multiple of it: 256 MiB of control
// bytes would come to 1.5 GB of "\u0001" escapes and 256 MiB of bytes that are not UTF-8 to 768 MiB of
// U+FFFD, both refused, while the Base64 of a 256 MiB image (341.3 MiB) is answered.
TEST_F(HttpRequestTest, TheAnswerIsHeldToItsLimitAsItIsWritten) {
    // As large as a body may be, so these bodies are accepted on arrival, and what is tested is
    // the limit on the answer.
    constexpr std::size_t kBody = std::size_t{256} << 20;
    // The body as received, the answer's text up to its limit, and room for the allocator and libcurl.
    constexpr std::size_t kMostHeld = std::size_t{800} << 20;
    const Json text = {{"Content-Type", "text/plain"}};
    StandInServer server(Json{
        {"/controls", {{"body_size", kBody}, {"pattern_b64", base64::encode("\x01")}, {"headers", text}}},
        {"/not-utf8", {{"body_size", kBody}, {"pattern_b64", base64::encode("\xff")}}},
        {"/image", {{"body_size", kBody}, {"headers", {{"Content-Type", "image/png"}}}}},
    });
    const std::string refused = "HTTP request failed: the answer would come to more than 402653184 bytes (384 MiB) of "
                                "JSON text, the largest answer of http_request";
    // 255 bytes, not 256: a multiple of three encodes without padding, so its 340 characters are a
    // true prefix of the Base64 of the longer body.
    std::string first_bytes;
    for (int b = 0; b < 255; ++b) first_bytes += static_cast<char>(b);
    const struct Case {
        std::string path;
        bool answered;
    } cases[] = {{"/controls", false}, {"/not-utf8", false}, {"/image", true}};
    for (const auto& c : cases) {
        const Json payload = {{"request", {{"url", server.url(c.path)}}}};
        const auto ran = run_command_limited({}, "http_request", json::write(payload));
        ASSERT_TRUE(ran.exited) << c.path << ": signal " << ran.signal;
        // The peak is judged only where the measurement covers nothing but the program itself.
        if (kPeakIsTheProgramsOwn) {
            EXPECT_LT(ran.peak_bytes, kMostHeld) << c.path;
        }
        // A view into ran.out, which spares a copy of some 341 MiB and is valid as long as ran is.
        const std::string_view reply = std::string_view(ran.out).substr(0, ran.out.find('\n'));
        if (!c.answered) {
            const auto parsed = json::parse(reply, nullptr);
            ASSERT_TRUE(parsed) << c.path << ": " << reply.substr(0, 300);
            EXPECT_EQ((*parsed)["error"], refused) << c.path;
            continue;
        }
        // The image reply is searched and not parsed. Its body lies between these two markers,
        // which also fix that body and is_binary are neighbours and that the error is null.
        const std::string_view head = R"("body":")", tail = R"(","is_binary":true},"error":null,)";
        const std::size_t body = reply.find(head) + head.size(), end = reply.find(tail);
        ASSERT_TRUE(reply.starts_with(R"({"success":true,"data":{"status":200,)") && end != std::string_view::npos)
            << reply.substr(0, 300);
        // 268435456 bytes encode to 357913944 characters, under the limit of 402653184, which
        // leaves room for the headers and the rest of the answer.
        EXPECT_EQ(end - body, base64::encoded_length(kBody));
        EXPECT_EQ(reply.substr(body, 340), base64::encode(first_bytes));
    }
}

// The answer's text is counted to the byte, headers and all: an answer of exactly the limit is given, one
// of a byte more refused. A text body reads as Python reads its bytes as UTF-8 with replacement, whatever
// sequences fall where the writer takes the next piece of it: every kind of sequence (escapes, two to four
// bytes, a run of continuation bytes, sequences cut short or never valid) comes over and over in 29 MiB.
TEST_F(HttpRequestTest, TheAnswersTextIsCountedToTheByte) {
    // After the valid characters come five continuation bytes with no start, two sequences cut
    // short, an 0xFF and an encoded surrogate. Decoded with replacement these give 5, 2, 1 and 3
    // times U+FFFD, 11 in each round of the pattern.
    const std::string pattern = "ab\"\x01\\\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80\x80\x80\x80\x80\xE2\x82"
                                "\xF0\x9F\x98\xFF\n\xED\xA0\x80";
    // 29 bytes, a prime: each piece of 1 MiB begins at another place in it.
    const std::size_t size = std::size_t{29} << 20;
    std::string bytes;
    while (bytes.size() < size) bytes += pattern;
    bytes.resize(size);
    ScratchFolder scratch;
    // Python is the independent reference here: how many U+FFFD a broken sequence yields differs
    // between decoders, and the command is held to Python's count.
    const std::string python = "import sys\n"
                               "text = open(sys.argv[1], 'rb').read().decode('utf-8', 'replace')\n"
                               "open(sys.argv[2], 'wb').write(text.encode('utf-8'))\n";
    ASSERT_EQ(run_program({"/usr/bin/python3", "-c", python, scratch.write("body", bytes), scratch / "text"}).status, 0);
    const std::string expected = read_file(scratch / "text");
    // The server repeats the pattern itself, and the bytes built above must equal what it sends.
    // The image route has a header value with quotes and a backslash, whose escapes count towards
    // the size.
    StandInServer server(Json{
        {"/text", {{"body_size", size}, {"pattern_b64", base64::encode(pattern)}}},
        {"/image", {{"body", "png"}, {"headers", {{"Content-Type", "image/png"}, {"X-Quoted", "a \"b\" \\c"}}}}},
    });
    for (std::string path : {"/text", "/image"}) {
        const Json fields = {{"url", server.url(path)}};
        const auto whole = request(fields);
        ASSERT_TRUE(whole.success()) << path << ": " << whole.error();
        if (path == "/text") {
            EXPECT_TRUE(whole.data()["body"] == expected) << "not as Python reads it";
        }
        // The size is that of the data member alone as JSON text, escapes included, without the
        // success and error members around it.
        const std::size_t answer = json::write(whole.data()).size();
        http_service::testing::set_answer_limit(answer);
        const auto at_limit = request(fields);
        http_service::testing::set_answer_limit(answer - 1);
        const auto past_limit = request(fields);
        // The usual limit is back before the checks, which need the two replies and no further
        // request.
        http_service::testing::set_answer_limit(http_answer::kLargestAnswer);
        EXPECT_TRUE(at_limit.success()) << path << ": " << at_limit.error();
        EXPECT_EQ(past_limit.error(), fmt::format("HTTP request failed: the answer would come to more than {} bytes of "
                                                  "JSON text, the largest answer of http_request",
                                                  answer - 1))
            << path;
    }
}

// The proxy the environment names carries the request: the stand-in, asked for a host that does not exist.
TEST_F(HttpRequestTest, TheEnvironmentsProxyIsUsed) {
    StandInServer proxy(Json{{"*", {{"body", "through the proxy"}}}});
    ::setenv("http_proxy", proxy.origin().c_str(), 1);
    // The .invalid domain is reserved and never resolves, so this can succeed only by way of the
    // proxy.
    auto reply = request({{"url", "http://proxied.invalid/page"}});
    ::unsetenv("http_proxy");
    ASSERT_TRUE(reply.success()) << reply.error();
    EXPECT_EQ(reply.data()["body"], "through the proxy");
    // The Host is that of the site asked for, not the proxy's own address.
    EXPECT_EQ(StandInServer::header(proxy.requests().back(), "host"), "proxied.invalid");
}

// Trailer fields come after the body and never change what the head said.
TEST_F(HttpRequestTest, TrailersAreKeptApartFromTheAnsweredHeaders) {
    // The trailer names a Content-Type that contradicts the head's. Trailers exist only with
    // chunked coding, and the 10 bytes of the body go out in chunks of 3, 3, 3 and 1 before them.
    StandInServer server(Json{{"/t",
                               {{"chunked", true},
                                {"chunk", 3},
                                {"body", "plain text"},
                                {"headers", {{"Content-Type", "text/plain"}, {"Trailer", "Content-Type, X-Late"}}},
                                {"trailers", {{"Content-Type", "image/png"}, {"X-Late", "1"}}}}}});
    auto reply = request({{"url", server.url("/t")}});
    ASSERT_TRUE(reply.success()) << reply.error();
    // Had the late image/png replaced the head's type, the body would be marked binary and come as
    // Base64.
    EXPECT_EQ(reply.data()["is_binary"], false);
    EXPECT_EQ(reply.data()["body"], "plain text");
    EXPECT_EQ(reply.data()["headers"]["content-type"], "text/plain");
    EXPECT_FALSE(reply.data()["headers"].contains("x-late"));
}

}  // namespace
}  // namespace tamrik
