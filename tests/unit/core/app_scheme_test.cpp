// The app scheme handler, headless: keys from paths and escaped names, content types, byte ranges, the error
// page and the 404 text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/app_scheme.hpp"

namespace tamrik {
namespace {

using app_scheme::asset_mime_type;
using app_scheme::serve_app_asset;
using Headers = std::vector<std::pair<std::string, std::string>>;

overlay_loader::BundleState loaded(bundle_archive::AssetMap assets) {
    return overlay_loader::AppBundle{std::move(assets), AppConfig{"T", "1"}};
}

const overlay_loader::BundleState& sample() {
    static const auto state = loaded({
        {"index.html", "<h1>start</h1>"},
        {"main.js", "js"},
        {"docs/index.html", "docs start"},
        {"LOGO.PNG", "png"},
        {"README", "readme"},
        {"js", "bare"},
        {"my%20file.png", "encoded"},
        {"my file.png", "spaced"},
        {"app-config.json", "{}"},
    });
    return state;
}

window_shell::UriResponse get(const std::string& uri, const overlay_loader::BundleState& state = sample(),
                              const std::string& method = "GET") {
    return serve_app_asset({uri, "", method, "main"}, state);
}

std::string body(const window_shell::UriResponse& r) { return {r.body.begin(), r.body.end()}; }

// The type and the offer of byte ranges; no "Access-Control-Allow-Origin", so no page of another origin can
// read an asset.
Headers asset_headers(const std::string& type) { return {{"Content-Type", type}, {"Accept-Ranges", "bytes"}}; }

const std::string kHtml = "text/html; charset=utf-8";
const std::string kJs = "application/javascript; charset=utf-8";
const std::string kPlain = "text/plain; charset=utf-8";

TEST(AppScheme, ServesAssetsByKey) {
    struct Case {
        std::string uri;
        int status;
        Headers headers;
        std::string body;
    } cases[] = {
        {"app://localhost/index.html", 200, asset_headers(kHtml), "<h1>start</h1>"},
        {"app://localhost/", 200, asset_headers(kHtml), "<h1>start</h1>"},
        {"app://localhost", 200, asset_headers(kHtml), "<h1>start</h1>"},
        {"app://localhost/docs/", 200, asset_headers(kHtml), "docs start"},
        {"app://localhost/docs", 404, {{"Content-Type", kPlain}}, "Asset not found: /docs"},
        {"app://localhost//main.js", 200, asset_headers(kJs), "js"},
        {"app://localhost///nothing.js", 404, {{"Content-Type", kPlain}}, "Asset not found: ///nothing.js"},
        {"app://localhost/main.js?v=3#top", 200, asset_headers(kJs), "js"},
        {"app://localhost/nothing.js?v=3#top", 404, {{"Content-Type", kPlain}}, "Asset not found: /nothing.js"},
        {"app://localhost/Main.js", 404, {{"Content-Type", kPlain}}, "Asset not found: /Main.js"},
        {"app://localhost/LOGO.PNG", 200, asset_headers("image/png"), "png"},
        {"app://localhost/my%20file.png", 200, asset_headers("image/png"), "spaced"},
        {"app://localhost/my%2520file.png", 200, asset_headers("image/png"), "encoded"},
        {"app://localhost/README", 200, asset_headers("application/octet-stream"), "readme"},
        {"app://localhost/js", 200, asset_headers(kJs), "bare"},
        {"app://localhost/app-config.json", 200, asset_headers("application/json; charset=utf-8"), "{}"},
        {"app://localhost/./main.js", 404, {{"Content-Type", kPlain}}, "Asset not found: /./main.js"},
        {"app://localhost/index.htm", 404, {{"Content-Type", kPlain}}, "Asset not found: /index.htm"},
    };
    for (const auto& c : cases) {
        const auto r = get(c.uri);
        EXPECT_EQ(r.status, c.status) << c.uri;
        EXPECT_EQ(r.headers, c.headers) << c.uri;
        EXPECT_EQ(body(r), c.body) << c.uri;
    }
    // The method plays no part (but for ranges, below).
    for (const char* method : {"POST", "HEAD"}) {
        const auto r = get("app://localhost/main.js", sample(), method);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(body(r), "js");
    }
}

// Browsers send every name escaped: the path is decoded, one segment at a time, as UTF-8. A segment
// that decodes to what no packed name holds (a NUL, a "/" of its own, "." or "..", bytes that are not
// UTF-8) finds nothing, even where a hand-made bundle holds such a key.
TEST(AppScheme, DecodesEscapedNames) {
    const auto state = loaded({
        {"with space/a b.txt", "spaced"},
        {"locales/portugu\xC3\xAAs.json", "pt"},
        {"my fonts/Open Sans.woff2", "font"},
        {"100%.txt", "percent"},
        {"%zz", "malformed"},
        {"q?#.txt", "marks"},
        {"a/b", "nested"},
        {"docs/../secret", "dots"},
        {"./secret", "dot"},
        {std::string("nul\0x", 5), "nul"},
        {"\xFF.txt", "latin1"},
        // Keys that the rows below would reach if a check of the decoded path were missing.
        {"a\xC0\xAF" "b", "overlong"},
        {"a\xE0\x80\xAF" "b", "overlong"},
        {std::string("with space/a b.txt\0", 19), "nul"},
        {"/a/b", "rooted"},
    });
    struct Case {
        const char* uri;
        const char* body;  // nullptr: 404
    } cases[] = {
        {"app://localhost/with%20space/a%20b.txt", "spaced"},
        {"app://localhost/locales/portugu%C3%AAs.json", "pt"},
        {"app://localhost/locales/portugu%c3%aas.json", "pt"},
        {"app://localhost/my%20fonts/Open%20Sans.woff2", "font"},
        {"app://localhost/100%.txt", "percent"},
        {"app://localhost/100%25.txt", "percent"},
        {"app://localhost/%zz", "malformed"},
        {"app://localhost/q%3F%23.txt", "marks"},
        {"app://localhost/a/b", "nested"},
        {"app://localhost/a%2Fb", nullptr},
        {"app://localhost/a%2fb", nullptr},
        {"app://localhost/%2Fa/b", nullptr},
        {"app://localhost/docs/../secret", nullptr},
        {"app://localhost/docs/%2E%2E/secret", nullptr},
        {"app://localhost/docs/.%2e/secret", nullptr},
        {"app://localhost/./secret", nullptr},
        {"app://localhost/%2e/secret", nullptr},
        {"app://localhost/nul%00x", nullptr},
        {"app://localhost/%FF.txt", nullptr},
        {"app://localhost/a%C0%AFb", nullptr},  // an overlong "/"
        {"app://localhost/a%E0%80%AFb", nullptr},
        {"app://localhost/with%20space/a%20b.txt%00", nullptr},
    };
    for (const auto& c : cases) {
        const auto r = get(c.uri, state);
        EXPECT_EQ(r.status, c.body ? 200 : 404) << c.uri;
        // A miss echoes the path as it came, undecoded.
        EXPECT_EQ(body(r), c.body ? c.body : "Asset not found: " + std::string(c.uri).substr(15)) << c.uri;
    }
    EXPECT_EQ(get("app://localhost/with%20space/", loaded({{"with space/index.html", "folder start"}})).status, 200);
}

// One range of bytes is answered 206 with that slice; a range past the end 416; anything the answer
// cannot serve as one slice (several ranges, another unit, bad syntax, an If-Range no validator matches,
// a method other than GET) gets the whole entry.
TEST(AppScheme, AnswersByteRanges) {
    const std::string wav = "RIFF0123456789";  // 14 bytes
    const auto state = loaded({{"tone copy.wav", wav}, {"empty.wav", ""}});
    const auto ranged = [&state](const std::string& name, Headers headers, const std::string& method = "GET") {
        return serve_app_asset({"app://localhost/" + name, "", method, "main", std::move(headers)}, state);
    };
    const Headers whole = {{"Content-Type", "audio/wav"}, {"Accept-Ranges", "bytes"}};
    struct Case {
        const char* range;
        int status;
        const char* content_range;  // nullptr: the whole entry, 200
        std::string body;
    } cases[] = {
        {"bytes=0-3", 206, "bytes 0-3/14", "RIFF"},
        {"bytes=4-", 206, "bytes 4-13/14", "0123456789"},
        {"bytes=13-13", 206, "bytes 13-13/14", "9"},
        {"bytes=10-99", 206, "bytes 10-13/14", "6789"},
        {"bytes=10-99999999999999999999999", 206, "bytes 10-13/14", "6789"},
        {"bytes=-4", 206, "bytes 10-13/14", "6789"},
        {"bytes=-14", 206, "bytes 0-13/14", wav},
        {"bytes=-999", 206, "bytes 0-13/14", wav},
        {"Bytes=2-3", 206, "bytes 2-3/14", "FF"},
        {" bytes= 2-3 ", 206, "bytes 2-3/14", "FF"},
        {"bytes=14-", 416, "bytes */14", ""},
        {"bytes=99999999999999999999999-", 416, "bytes */14", ""},
        {"bytes=-0", 416, "bytes */14", ""},
        {"bytes=0-1,4-5", 200, nullptr, wav},
        {"bytes=3-2", 200, nullptr, wav},
        {"bytes=", 200, nullptr, wav},
        {"bytes=-", 200, nullptr, wav},
        {"bytes=a-b", 200, nullptr, wav},
        {"bytes=1-2x", 200, nullptr, wav},
        {"bytes=+1-2", 200, nullptr, wav},
        {"bytes 0-3", 200, nullptr, wav},
        {"items=0-3", 200, nullptr, wav},
    };
    for (const auto& c : cases) {
        const auto r = ranged("tone%20copy.wav", {{"Accept", "*/*"}, {"range", c.range}});
        EXPECT_EQ(r.status, c.status) << c.range;
        const Headers expected = c.status == 206 ? Headers{{"Content-Type", "audio/wav"}, {"Accept-Ranges", "bytes"},
                                                           {"Content-Range", c.content_range}}
                                 : c.status == 416 ? Headers{{"Content-Type", kPlain}, {"Content-Range", c.content_range}}
                                                   : whole;
        EXPECT_EQ(r.headers, expected) << c.range;
        EXPECT_EQ(body(r), c.status == 416 ? "Range not satisfiable: /tone%20copy.wav" : c.body) << c.range;
    }
    EXPECT_EQ(ranged("tone%20copy.wav", {}).headers, whole);
    // Two Range fields make a list of two ranges; If-Range names a validator no answer here carries.
    EXPECT_EQ(ranged("tone%20copy.wav", {{"Range", "bytes=0-1"}, {"Range", "bytes=2-3"}}).status, 200);
    EXPECT_EQ(ranged("tone%20copy.wav", {{"Range", "bytes=0-1"}, {"If-Range", "\"v1\""}}).status, 200);
    EXPECT_EQ(ranged("tone%20copy.wav", {{"Range", "bytes=0-1"}}, "POST").status, 200);
    // An empty entry has no byte to give.
    EXPECT_EQ(ranged("empty.wav", {{"Range", "bytes=0-"}}).status, 416);
    EXPECT_EQ(ranged("empty.wav", {{"Range", "bytes=-5"}}).status, 416);
    // A miss stays a miss.
    EXPECT_EQ(ranged("nothing.wav", {{"Range", "bytes=0-1"}}).status, 404);
}

TEST(AppScheme, ContentTypes) {
    struct Case {
        const char* key;
        const char* type;
    } cases[] = {
        {"a.html", "text/html; charset=utf-8"}, {"a.HTM", "text/html; charset=utf-8"},
        {"a.js", "application/javascript; charset=utf-8"}, {"a.mjs", "application/javascript; charset=utf-8"},
        {"a.css", "text/css; charset=utf-8"}, {"a.json", "application/json; charset=utf-8"},
        {"a.txt", "text/plain; charset=utf-8"}, {"a.Md", "text/plain; charset=utf-8"},
        {"a.svg", "image/svg+xml"}, {"a.png", "image/png"}, {"a.jpg", "image/jpeg"}, {"a.JPEG", "image/jpeg"},
        {"a.gif", "image/gif"}, {"a.webp", "image/webp"}, {"a.ico", "image/x-icon"}, {"a.woff", "font/woff"},
        {"a.woff2", "font/woff2"}, {"a.ttf", "font/ttf"}, {"a.otf", "font/otf"}, {"a.wasm", "application/wasm"},
        // What web apps ship besides: documents, data, manifests, subtitles, media, images and fonts.
        {"a.cjs", "application/javascript; charset=utf-8"}, {"a.pdf", "application/pdf"},
        {"a.xhtml", "application/xhtml+xml"}, {"a.XML", "application/xml"}, {"a.csv", "text/csv; charset=utf-8"},
        {"a.webmanifest", "application/manifest+json"}, {"a.js.map", "application/json; charset=utf-8"},
        {"a.vtt", "text/vtt; charset=utf-8"}, {"a.wav", "audio/wav"}, {"a.mp3", "audio/mpeg"},
        {"a.ogg", "audio/ogg"}, {"a.oga", "audio/ogg"}, {"a.opus", "audio/ogg"}, {"a.flac", "audio/flac"},
        {"a.m4a", "audio/mp4"}, {"a.aac", "audio/aac"}, {"a.weba", "audio/webm"}, {"a.mp4", "video/mp4"},
        {"a.m4v", "video/mp4"}, {"a.webm", "video/webm"}, {"a.ogv", "video/ogg"}, {"a.mov", "video/quicktime"},
        {"a.avif", "image/avif"}, {"a.bmp", "image/bmp"}, {"a.apng", "image/apng"}, {"a.eot", "application/vnd.ms-fontobject"},
        {"a.tar.gz", "application/octet-stream"}, {"a.", "application/octet-stream"},
        {"docs.old/readme", "application/octet-stream"}, {"css", "text/css; charset=utf-8"},
        {"", "application/octet-stream"}, {"a.\xC3\x89S", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_mime_type(c.key), c.type) << c.key;
}

TEST(AppScheme, ErrorPage) {
    const std::string empty_page = app_scheme::error_page("");
    EXPECT_EQ(empty_page.size(), 475u - 7u);
    EXPECT_THAT(empty_page, ::testing::StartsWith("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Tamrik</title>\n"));
    EXPECT_THAT(empty_page, ::testing::HasSubstr("\n<p><code></code></p>\n</body></html>"));
    EXPECT_EQ(std::count(empty_page.begin(), empty_page.end(), '\n'), 12);
    EXPECT_EQ(empty_page.back(), '>');

    // A bundle that failed: its message, escaped, on / and /index.html only; everything else is 404.
    const overlay_loader::BundleState failed = std::string("Bad <b> & \"q\" &lt;");
    for (const char* uri : {"app://localhost/", "app://localhost/index.html", "app://localhost"}) {
        const auto r = get(uri, failed);
        EXPECT_EQ(r.status, 200) << uri;
        EXPECT_EQ(r.headers, (Headers{{"Content-Type", kHtml}})) << uri;
        EXPECT_THAT(body(r), ::testing::HasSubstr("<p><code>Bad &lt;b&gt; &amp; \"q\" &amp;lt;</code></p>")) << uri;
    }
    for (const char* uri : {"app://localhost/app-config.json", "app://localhost/icon.png", "app://localhost//"}) {
        const auto r = get(uri, failed);
        EXPECT_EQ(r.status, 404) << uri;
        EXPECT_EQ(r.headers, (Headers{{"Content-Type", kPlain}})) << uri;
    }

    // A bundle without index.html: the error page with an empty code element.
    const auto no_index = loaded({{"main.js", "js"}});
    for (const char* uri : {"app://localhost/", "app://localhost/index.html"}) {
        const auto r = get(uri, no_index);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(body(r), empty_page);
    }
    EXPECT_EQ(get("app://localhost/docs/", no_index).status, 404);
}

// Only app://localhost is the app's origin: another host, a port, a user, no host at all, or a URI
// without an authority reads nothing, not even the error page of a bundle that failed.
TEST(AppScheme, OtherHostsGetNothing) {
    const overlay_loader::BundleState failed = std::string("broken");
    for (const char* uri : {"app://evil/index.html", "app://evil/", "app://localhost:99/", "app://localhost:99/main.js",
                            "app:///", "app:///main.js", "app://LOCALHOST/main.js", "app://localhost.evil/main.js",
                            "app://user@localhost/main.js", ""}) {
        for (const auto* state : {&sample(), &failed}) {
            const auto r = get(uri, *state);
            EXPECT_EQ(r.status, 404) << uri;
            EXPECT_EQ(r.headers, (Headers{{"Content-Type", kPlain}})) << uri;
            EXPECT_THAT(body(r), ::testing::StartsWith("Asset not found: /")) << uri;
        }
    }
    EXPECT_EQ(get("app://localhost?x").status, 200);
    EXPECT_EQ(get("app://localhost#top").status, 200);
}

}  // namespace
}  // namespace tamrik
