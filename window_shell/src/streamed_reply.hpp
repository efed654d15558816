// Large answers on their way to the page. WebKit's script-message reply copies its value several times
// in this process (into a script string, a serialised form, the message to the web process), so an
// answer of hundreds of megabytes would cost the shell many times its size at once. A large answer is
// kept here instead, the page is answered with its id, and the bridge fetches the text from the page's
// own scheme: WebKit reads it from our buffer a piece at a time and the buffer goes when it is read.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace window_shell {

// Resolutions from this size on take the fetch road (pages of the program's own schemes only).
inline constexpr std::size_t kStreamedFrom = std::size_t{1} << 20;

// The path on the page's scheme where the bridge fetches a held answer: this prefix and the id.
inline constexpr std::string_view kStreamedReplyPath = "/.window-shell/reply/";

// The held answers of one webview; main thread only.
class StreamedReplies {
public:
    // Keeps the text until the page fetches it; returns the id to fetch it by (not guessable).
    std::string hold(std::string text);
    // Takes the text out: each answer is read once. Null for an unknown id.
    std::unique_ptr<std::string> take(std::string_view id);
    // The page has gone (navigation, teardown): what it did not fetch is dropped.
    void clear();
    std::size_t size() const { return held_.size(); }

private:
    std::unordered_map<std::string, std::unique_ptr<std::string>> held_;
};

// The store travels with its WebKitWebView, where the scheme handler finds it; null detaches it.
void attach_streamed_replies(WebKitWebView* view, StreamedReplies* replies);

// Answers a request for kStreamedReplyPath: true when the path is one (answered, found or not), false
// when the request is the scheme handler's.
bool answer_streamed_reply(WebKitURISchemeRequest* request, std::string_view path);

}  // namespace window_shell
