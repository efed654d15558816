/*
 * Builds the error page as one string: a fixed head, the failed address, the failure text, then
 * the two links and a closing hint. The address and the failure text go through the escaper, so
 * neither can add markup to the page.
 */
#include "failure_page.hpp"

namespace window_shell {

namespace {

// Each character is looked at once, so the ampersand of an entity just written is not escaped
// again. Single quotes pass through unchanged: the result fits element text and double-quoted
// attributes.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// No script of its own but the Back link's: the page stands under an address of another origin.
constexpr std::string_view kHead =
    "<!doctype html><html><head><meta charset=\"utf-8\">"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
    "script-src 'unsafe-inline'\"><title>The page could not be opened</title><style>"
    "body{font-family:system-ui,sans-serif;margin:0;padding:2rem;line-height:1.5}"
    "a{display:block;padding:1rem 0;font-size:1.2rem}code{word-break:break-all}</style></head><body>"
    "<h1>The page could not be opened</h1><p><code>";

}  // namespace

std::string failure_page(std::string_view address, std::string_view failure) {
    std::string page(kHead);
    page += escaped(address);
    page += "</code></p><p>";
    page += escaped(failure);
    // Returning false keeps the click from also following "#".
    page += "</p><a id=\"back\" href=\"#\" onclick=\"history.back(); return false\">Go back to the page before</a>"
            "<a id=\"start\" href=\"";
    page += kStartPageLink;
    page += "\">Open the app's start page</a><p>View, Reload tries this address again.</p></body></html>";
    return page;
}

}  // namespace window_shell
