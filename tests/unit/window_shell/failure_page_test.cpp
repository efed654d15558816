// The page of a failed load stands under an address a page chose: nothing of that address or of the
// failure text becomes markup.
#include <gtest/gtest.h>

#include <string>

#include "failure_page.hpp"

namespace window_shell {
namespace {

TEST(FailurePage, ShowsAddressAndFailureAsText) {
    const struct {
        std::string address;
        std::string failure;
        std::string shown_address;
        std::string shown_failure;
    } cases[] = {
        {"http://127.0.0.1:1/", "Could not connect", "http://127.0.0.1:1/", "Could not connect"},
        {"http://x/\"><script>alert(1)</script>", "a <b> & c", "http://x/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;",
         "a &lt;b&gt; &amp; c"},
        {"http://x/&amp;", "&lt;", "http://x/&amp;amp;", "&amp;lt;"},
    };
    for (const auto& c : cases) {
        const std::string page = failure_page(c.address, c.failure);
        EXPECT_NE(page.find("<code>" + c.shown_address + "</code>"), std::string::npos) << page;
        EXPECT_NE(page.find("<p>" + c.shown_failure + "</p>"), std::string::npos) << page;
        EXPECT_EQ(page.find("<script"), std::string::npos) << page;
        EXPECT_NE(page.find("href=\"" + std::string(kStartPageLink) + "\""), std::string::npos);
    }
}

}  // namespace
}  // namespace window_shell
