#include "desktop/microphone_permission.hpp"

#include <string_view>

#include <webkit2/webkit2.h>

#include "core/logging.hpp"

namespace tamrik::microphone_permission {
namespace {

bool shows_app_page(WebKitWebView* webview) {
    const char* uri = webkit_web_view_get_uri(webview);
    return uri && std::string_view(uri).starts_with("app:");
}

// Grants a user-media request for audio without video while the bundle's page is shown; every other
// request is left to WebKit's default, which refuses it.
gboolean allow_audio_only_permission(WebKitWebView* webview, WebKitPermissionRequest* request, gpointer) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    gboolean audio = FALSE, video = FALSE;
    g_object_get(request, "is-for-audio-device", &audio, "is-for-video-device", &video, nullptr);
    if (video || !audio || !shows_app_page(webview)) return FALSE;
    webkit_permission_request_allow(request);
    return TRUE;
}

}  // namespace

void enable_microphone_requests(window_shell::Window& window) {
    auto webview = window.webview();
    bool reached = webview && webview->with_native([](WebKitWebView* native) {
        if (WebKitSettings* settings = webkit_web_view_get_settings(native))
            webkit_settings_set_enable_media_stream(settings, TRUE);
        g_signal_connect_data(native, "permission-request", G_CALLBACK(allow_audio_only_permission), nullptr,
                              nullptr, GConnectFlags(0));
    });
    if (!reached)
        logging::target("microphone_permission")
            ->warn("Could not access the webview to grant the microphone: {}", "the main webview is gone");
}

}  // namespace tamrik::microphone_permission
