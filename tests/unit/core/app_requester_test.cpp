// The app scheme refuses documents of other origins by the request's Origin and Referer, before any
// bundle file is looked up, with the answer of a missing file.
#include <gtest/gtest.h>

#include "core/app_requester.hpp"
#include "core/app_scheme.hpp"

namespace tamrik {
namespace {

using Header = std::optional<std::string>;

struct Case {
    Header origin;
    Header referer;
    bool served;
};

window_shell::UriRequest request(const std::string& uri, const Case& c) {
    window_shell::UriRequest r{uri, "", "GET", "main"};
    if (c.origin) r.headers.emplace_back("Origin", *c.origin);
    if (c.referer) r.headers.emplace_back("referer", *c.referer);
    return r;
}

const Case kCases[] = {
    // The app's own: a navigation (nothing), a fetch or a module (its origin), a plain load (its page).
    {std::nullopt, std::nullopt, true},
    {"app://localhost", std::nullopt, true},
    {std::nullopt, "app://localhost/index.html", true},
    {"app://localhost", "app://localhost/docs/page.html?q#f", true},
    {std::nullopt, "app://localhost", true},
    // Other documents: a remote page or frame, a sandboxed frame, look-alike origins.
    {"http://127.0.0.1:8000", "http://127.0.0.1:8000/frame", false},
    {"http://127.0.0.1:8000", std::nullopt, false},
    {"null", std::nullopt, false},
    {"null", "app://localhost/index.html", false},
    {"", std::nullopt, false},
    {"app://localhost:80", std::nullopt, false},
    {"app://localhost.evil", std::nullopt, false},
    {"APP://LOCALHOST", std::nullopt, false},
    {"app://localhost", "http://127.0.0.1:8000/", false},
    {std::nullopt, "http://127.0.0.1:8000/app://localhost/", false},
    {std::nullopt, "app://localhost.evil/", false},
    {std::nullopt, "app://evil/", false},
    {std::nullopt, "about:blank", false},
    {std::nullopt, "", false},
};

TEST(AppRequester, RefusesDocumentsOfOtherOrigins) {
    for (const auto& c : kCases)
        EXPECT_EQ(app_scheme::asked_by_app_document(request("app://localhost/secret.txt", c)), c.served)
            << c.origin.value_or("(no Origin)") << " / " << c.referer.value_or("(no Referer)");
}

// A field sent twice is read as the one list it is: the app's origin first does not hide another after it.
TEST(AppRequester, ReadsEveryFieldOfAName) {
    window_shell::UriRequest r{"app://localhost/secret.txt", "", "GET", "main"};
    r.headers = {{"Origin", "app://localhost"}, {"ORIGIN", "http://127.0.0.1:8000"}};
    EXPECT_FALSE(app_scheme::asked_by_app_document(r));
    r.headers = {{"Referer", "app://localhost/"}, {"Referer", "http://127.0.0.1:8000/"}};
    EXPECT_FALSE(app_scheme::asked_by_app_document(r));
}

// A refused request gets the answer of a name the bundle lacks, so it tells no name that exists; the
// start page's error text included.
TEST(AppRequester, RefusalIsTheAnswerOfAMissingFile) {
    const overlay_loader::BundleState state =
        overlay_loader::AppBundle{{{"index.html", "<h1>start</h1>"}, {"secret.txt", "secret"}}, AppConfig{"T", "1"}};
    const Case foreign{"http://127.0.0.1:8000", std::nullopt, false};
    for (const std::string path : {"/secret.txt", "/", "/index.html"}) {
        const auto refused = app_scheme::serve_app_asset(request("app://localhost" + path, foreign), state);
        const overlay_loader::BundleState without =
            overlay_loader::AppBundle{{{"other.txt", "x"}}, AppConfig{"T", "1"}};
        const auto missing = app_scheme::serve_app_asset(request("app://localhost" + path, {}), without);
        EXPECT_EQ(refused.status, missing.status) << path;
        EXPECT_EQ(refused.headers, missing.headers) << path;
        EXPECT_EQ(refused.body, missing.body) << path;
    }
}

}  // namespace
}  // namespace tamrik
