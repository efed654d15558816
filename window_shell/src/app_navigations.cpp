#include "app_navigations.hpp"

#include <cstdio>

namespace window_shell {

namespace {
constexpr std::size_t kMostLoggedAddress = 200;
constexpr const char* kNavigationEvents = "NavigationAPI";
}  // namespace

bool enable_navigation_events(WebKitWebView* view) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    bool found = false;
    for (gsize i = 0; i < webkit_feature_list_get_length(features) && !found; ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), kNavigationEvents) != 0) continue;
        webkit_settings_set_feature_enabled(webkit_web_view_get_settings(view), feature, TRUE);
        found = true;
    }
    webkit_feature_list_unref(features);
    return found;
}

void log_refused_navigation(std::string_view address) {
    const std::string shown(address.substr(0, kMostLoggedAddress));
    std::fprintf(stderr, "window_shell: a navigation of the app's page that the app did not start was stopped: %s\n",
                 shown.c_str());
}

void AppNavigations::start(std::string_view address, bool app_shown, bool own) {
    const bool permitted = !permitted_.empty() && permitted_ == address;
    permitted_.clear();
    refused_ = told_ && app_shown && !own && !permitted;
}

}  // namespace window_shell
