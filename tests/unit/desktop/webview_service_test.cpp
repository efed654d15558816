// The browser commands without a display: URL normalisation with its exact texts, the event script, and
// the commands through the real dispatcher in a headless application, where no browser can be open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/webview_service.hpp"
#include "support/log_capture.hpp"
#include "support/run_command.hpp"

namespace tamrik {
namespace {

using ::testing::HasSubstr;

// Without the timestamp an envelope is the same on each run and can be compared as a whole string.
// An envelope that has none is returned unchanged.
std::string without_timestamp(const std::string& envelope) {
    auto at = envelope.find(",\"timestamp\":\"");
    return at == std::string::npos ? envelope : envelope.substr(0, at) + "}";
}

// The text goes through the program's own JSON writer, which adds the quotes and escapes, so no
// quotes are written around it here.
std::string failure_envelope(const std::string& text) {
    std::string literal;
    json::write_string_to(literal, text);
    return R"({"success":false,"data":null,"error":)" + literal + "}";
}

struct NormalizeCase {
    std::string input;
    std::string result;  // the href, or the failure text
};

TEST(WebviewService, NormalizeBrowserUrl) {
    const std::vector<NormalizeCase> cases = {
        {"example.com", "https://example.com/"},
        {"  HTTP://Example.COM:80/a/../b?q#f \n", "http://example.com/b?q#f"},
        {"http://[0:0::1]:8080", "http://[::1]:8080/"},
        {"\u3000b\u00FCcher.de/x\u00A0", "https://xn--bcher-kva.de/x"},
        {"127.1", "https://127.0.0.1/"},
        {"   ", "URL is empty"},
        {"", "URL is empty"},
        {"about:blank", "Invalid URL 'about:blank': invalid port number"},
        {" http:// ", "Invalid URL ' http:// ': empty host"},
        {"http://exa mple.com", "Invalid URL 'http://exa mple.com': invalid domain character"},
        {"http://[::1", "Invalid URL 'http://[::1': invalid IPv6 address"},
        {"http://1.2.3.256", "Invalid URL 'http://1.2.3.256': invalid IPv4 address"},
        {"http://a\u200Cb/", "Invalid URL 'http://a\u200Cb/': invalid international domain name"},
        {"http://x:99999", "Invalid URL 'http://x:99999': invalid port number"},
        {"://x", "Invalid URL '://x': relative URL without a base"},
        {"ftp://example.com/f", "Unsupported scheme 'ftp': the embedded browser only opens http(s) URLs"},
        {"FILE:///etc/passwd", "Unsupported scheme 'file': the embedded browser only opens http(s) URLs"},
        {"javascript://%0aalert(1)", "Unsupported scheme 'javascript': the embedded browser only opens http(s) URLs"},
    };
    for (const auto& c : cases) {
        const auto result = webview_service::normalize_browser_url(c.input);
        EXPECT_EQ(result ? result->href() : result.error(), c.result) << c.input;
    }
}

TEST(WebviewService, NavigatedEventDetail) {
    // The expected text is a raw string, so its backslashes are the JSON escapes themselves: the
    // URL's quotes and its backslash arrive escaped.
    EXPECT_EQ(webview_service::navigated_event_detail("https://x/?a=\"b\"&c=\\", true),
              R"({"url":"https://x/?a=\"b\"&c=\\","loading":true})");
    EXPECT_EQ(webview_service::navigated_event_detail("http://h/", false), R"({"url":"http://h/","loading":false})");
}

// The port and the user name are left out, and an IPv6 host keeps its brackets.
TEST(WebviewService, TitleIsTheHost) {
    EXPECT_EQ(webview_service::browser_title(*url::parse("https://[::1]:8443/x")), "[::1]");
    EXPECT_EQ(webview_service::browser_title(*url::parse("http://user@example.org:81/")), "example.org");
}

// The commands in the list need an open browser and fail alike; browser_close counts as done when
// there is nothing to close.
TEST(WebviewService, CommandsWithNoBrowserOpen) {
    const std::string not_open = failure_envelope(webview_service::kNotOpen);
    // The arguments are well formed, so that the missing browser is what fails. The navigate URL
    // is valid too, because it is checked before the browser is looked for.
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"browser_navigate", R"({"url":"example.com"})"},
        {"browser_set_bounds", R"({"x":1,"y":2.5,"width":0,"height":10})"},
        {"browser_set_visible", R"({"visible":false})"},
        {"browser_back", "{}"},
        {"browser_forward", "{}"},
        {"browser_reload", "{}"},
        {"browser_current_url", "{}"},
    };
    for (const auto& [cmd, args] : calls) EXPECT_EQ(without_timestamp(testing::call_command(cmd, args).printed()), not_open) << cmd;

    const std::string unit = R"({"success":true,"data":null,"error":null})";
    // Both closes get the same application, so the second one runs on whatever the first left.
    auto app = testing::make_headless_app();
    EXPECT_EQ(without_timestamp(testing::call_command("browser_close", std::string("{}"), {.app = app}).printed()), unit);
    EXPECT_EQ(without_timestamp(testing::call_command("browser_close", std::string("{}"), {.app = app}).printed()), unit);
}

TEST(WebviewService, UrlIsCheckedBeforeTheBrowser) {
    testing::LogCapture log(spdlog::level::info);
    EXPECT_EQ(without_timestamp(testing::call_command("browser_navigate", std::string(R"({"url":"ftp://x"})")).printed()),
              failure_envelope("Unsupported scheme 'ftp': the embedded browser only opens http(s) URLs"));
    EXPECT_EQ(without_timestamp(
                  testing::call_command("browser_open", std::string(R"({"url":" ","x":0,"y":0,"width":1,"height":1})")).printed()),
              failure_envelope("URL is empty"));
    EXPECT_EQ(log.lines(), "");  // a refused URL is not logged
    // A headless run cannot build windows: the window shell's text follows the command's.
    EXPECT_EQ(without_timestamp(testing::call_command("browser_open",
                                                      std::string(R"({"url":"example.com","x":0,"y":0,"width":1,"height":1})"))
                                    .printed()),
              failure_envelope("Error opening browser window: no windows in a headless run"));
    // The URL is logged in its normalised form before the window is built, so the line is there
    // although opening failed.
    EXPECT_THAT(log.lines(), HasSubstr("webview_service info Opening embedded browser at https://example.com/\n"));
}

TEST(WebviewService, ArgumentsAreRequiredAndTyped) {
    // A bad argument gives a "rejected:" text and no envelope, as the arguments are decoded before
    // the command runs. The missing key is compared word for word, the wrong types by the start of
    // the text.
    EXPECT_EQ(testing::call_command("browser_open", std::string(R"({"x":0,"y":0,"width":1,"height":1})")).printed(),
              "rejected: invalid args `url` for command `browser_open`: command browser_open missing required key url");
    // No conversion takes place: "1" is no number here, and 1 below is no boolean.
    EXPECT_THAT(testing::call_command("browser_set_bounds", std::string(R"({"x":"1","y":0,"width":1,"height":1})")).printed(),
                HasSubstr("rejected: invalid args `x` for command `browser_set_bounds`: "));
    EXPECT_THAT(testing::call_command("browser_set_visible", std::string(R"({"visible":1})")).printed(),
                HasSubstr("rejected: invalid args `visible` for command `browser_set_visible`: "));
}

TEST(WebviewService, OnlyTheMainPageIsServed) {
    // The same command is answered in the tests above; here the label and page address of the
    // caller are the browser's, and it stays unhandled.
    const auto from_browser = testing::call_command("browser_close", std::string("{}"),
                                                    {.label = "tamrik-browser", .url = "http://127.0.0.1/"});
    EXPECT_FALSE(from_browser.handled);
}

}  // namespace
}  // namespace tamrik
