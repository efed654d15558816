#include "uri_scheme.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <utility>
#include <vector>

#include "gobject_ptr.hpp"

namespace window_shell {

namespace {

std::string text_or_empty(const char* text) { return text ? text : ""; }

std::optional<std::string> header(SoupMessageHeaders* headers, const char* name) {
    const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// The body moves into GBytes without a copy; GLib frees it through the destroy notify.
GBytes* bytes_from(std::vector<std::uint8_t> body) {
    auto owned = std::make_unique<std::vector<std::uint8_t>>(std::move(body));
    const void* data = owned->data();
    const gsize size = owned->size();
    return g_bytes_new_with_free_func(
        data, size, [](gpointer vector) { std::unique_ptr<std::vector<std::uint8_t>>(static_cast<std::vector<std::uint8_t>*>(vector)); },
        owned.release());
}

void answer(WebKitURISchemeRequest* request, UriResponse response) {
    const gsize length = response.body.size();
    GBytes* raw_bytes = bytes_from(std::move(response.body));
    const auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(raw_bytes));
    g_bytes_unref(raw_bytes);

    const auto reply = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
    webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);

    // The response takes ownership of the header list.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        // WebKit takes the MIME type from its own field, not from the header list.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(reply.get(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& binding = *static_cast<const SchemeBinding*>(data);
    UriRequest incoming;
    incoming.uri = text_or_empty(webkit_uri_scheme_request_get_uri(request));
    incoming.path = text_or_empty(webkit_uri_scheme_request_get_path(request));
    incoming.method = text_or_empty(webkit_uri_scheme_request_get_http_method(request));
    if (incoming.method.empty()) incoming.method = "GET";
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    incoming.origin = header(headers, "Origin");
    incoming.referer = header(headers, "Referer");
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
        incoming.webview_label = text_or_empty(static_cast<const char*>(g_object_get_data(G_OBJECT(view), kWebviewLabelKey)));
    }
    answer(request, binding.handler(incoming));
}

}  // namespace

void register_uri_scheme(WebKitWebContext* context, const SchemeBinding& binding) {
    webkit_web_context_register_uri_scheme(context, binding.scheme.c_str(), on_request,
                                           const_cast<SchemeBinding*>(&binding), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, binding.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, binding.scheme.c_str());
    // Only pages of the scheme itself may load its URLs. A page of another origin, in a frame of the
    // program's page or in place of it, would otherwise take in its scripts (and the globals they define),
    // images and style sheets, which no CORS check guards, and could send the view to a page of the
    // program's own content with an address of its choosing.
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, binding.scheme.c_str());
}

}  // namespace window_shell
