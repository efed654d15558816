#include "desktop/microphone_permission.hpp"

#include <memory>

#include <webkit2/webkit2.h>

#include "core/dispatcher.hpp"
#include "core/logging.hpp"

namespace tamrik::microphone_permission {
namespace {

using WeakWebview = std::weak_ptr<window_shell::Webview>;

// Decided by the document the window shell knows to be the app's own, never by the view's address:
// that says app://localhost for a moment while a remote page sent there by a redirect still runs.
bool shows_app_page(const WeakWebview& weak) {
    const auto webview = weak.lock();
    return webview && is_app_origin(webview->own_document_url());
}

// Grants a user-media request for audio without video while the bundle's page is shown; every other
// request is left to WebKit's default, which refuses it.
gboolean allow_audio_only_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    gboolean audio = FALSE, video = FALSE;
    g_object_get(request, "is-for-audio-device", &audio, "is-for-video-device", &video, nullptr);
    if (video || !audio || !shows_app_page(*static_cast<const WeakWebview*>(data))) return FALSE;
    webkit_permission_request_allow(request);
    return TRUE;
}

}  // namespace

void enable_microphone_requests(window_shell::Window& window) {
    auto webview = window.webview();
    bool reached = webview && webview->with_native([weak = WeakWebview(webview)](WebKitWebView* native) {
        if (WebKitSettings* settings = webkit_web_view_get_settings(native))
            webkit_settings_set_enable_media_stream(settings, TRUE);
        g_signal_connect_data(native, "permission-request", G_CALLBACK(allow_audio_only_permission),
                              new WeakWebview(weak),
                              [](gpointer data, GClosure*) { delete static_cast<WeakWebview*>(data); },
                              GConnectFlags(0));
    });
    if (!reached)
        logging::target("microphone_permission")
            ->warn("Could not access the webview to grant the microphone: {}", "the main webview is gone");
}

}  // namespace tamrik::microphone_permission
