#include "streamed_reply.hpp"

#include <malloc.h>

#include <utility>

#include "random_token.hpp"
#include "uri_scheme.hpp"

namespace window_shell {

namespace {

constexpr const char* kRepliesKey = "window-shell-streamed-replies";

// WebKit reads the text in place; when it lets the stream go the text is freed, and the heap it came
// from is handed back (a text of a few megabytes lives in the heap, not in a mapping of its own).
GBytes* bytes_of(std::unique_ptr<std::string> text) {
    const void* data = text->data();
    const gsize size = text->size();
    return g_bytes_new_with_free_func(
        data, size,
        [](gpointer owned) {
            delete static_cast<std::string*>(owned);
            (void)::malloc_trim(0);
        },
        text.release());
}

}  // namespace

std::string StreamedReplies::hold(std::string text) {
    std::string id = random_token();
    held_.insert_or_assign(id, std::make_unique<std::string>(std::move(text)));
    return id;
}

std::unique_ptr<std::string> StreamedReplies::take(std::string_view id) {
    const auto it = held_.find(std::string(id));
    if (it == held_.end()) return nullptr;
    auto text = std::move(it->second);
    held_.erase(it);
    return text;
}

void StreamedReplies::clear() {
    if (held_.empty()) return;
    held_.clear();
    (void)::malloc_trim(0);
}

void attach_streamed_replies(WebKitWebView* view, StreamedReplies* replies) {
    g_object_set_data(G_OBJECT(view), kRepliesKey, replies);
}

bool answer_streamed_reply(WebKitURISchemeRequest* request, std::string_view path) {
    if (path.substr(0, kStreamedReplyPath.size()) != kStreamedReplyPath) return false;
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto* replies = view ? static_cast<StreamedReplies*>(g_object_get_data(G_OBJECT(view), kRepliesKey)) : nullptr;
    auto text = replies ? replies->take(path.substr(kStreamedReplyPath.size())) : nullptr;
    if (!text) {
        GBytes* empty = g_bytes_new_static("", 0);
        finish_request(request, 404, {{"Content-Type", "text/plain; charset=utf-8"}}, empty);
        g_bytes_unref(empty);
        return true;
    }
    GBytes* body = bytes_of(std::move(text));
    finish_request(request, 200, {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}},
                   body);
    g_bytes_unref(body);
    return true;
}

}  // namespace window_shell
