/*
 * Keeps two one-time permits and the verdict on the main-frame load now under way. start() uses up
 * the permits and stores the verdict; refuses_failed() takes that verdict, or decides on the spot
 * when nothing had started, and then clears it for the next load.
 */
#include "app_navigations.hpp"

#include <algorithm>
#include <cstdio>

namespace window_shell {

namespace {
constexpr std::size_t kMostLoggedAddress = 200;
// Distinct refused addresses logged for one document.
constexpr std::size_t kMostLoggedAddresses = 16;
constexpr const char* kNavigationEvents = "NavigationAPI";
}  // namespace

// The feature is looked up by its identifier at run time, so a library without it yields false and
// leaves the settings as they were.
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

void AppNavigations::revoke(std::string_view address) {
    if (permitted_ == address) permitted_.clear();
}

bool AppNavigations::decide(std::string_view address, bool app_shown, bool own) {
    // An empty permit means none, so it must not match an empty address.
    const bool permitted = (!permitted_.empty() && permitted_ == address) ||
                           (!back_forward_.empty() && back_forward_ == address);
    // Both permits go whatever the outcome, also for a load of the program's own content; a permit
    // left over would let a later load through.
    permitted_.clear();
    back_forward_.clear();
    return told_ && app_shown && !own && !permitted;
}

void AppNavigations::start(std::string_view address, bool app_shown, bool own) {
    refused_ = decide(address, app_shown, own);
    started_ = true;
}

bool AppNavigations::refuses_failed(std::string_view address, bool app_shown, bool own) {
    const bool refused = started_ ? refused_ : decide(address, app_shown, own);
    end();
    return refused;
}

void AppNavigations::next_document() {
    logged_.clear();
    logged_more_ = false;
}

void AppNavigations::log_refused(std::string_view address) {
    // Addresses are compared after the cut, so two that differ only beyond it count as one.
    const std::string shown(address.substr(0, kMostLoggedAddress));
    if (std::find(logged_.begin(), logged_.end(), shown) != logged_.end()) return;
    if (logged_.size() == kMostLoggedAddresses) {
        if (!logged_more_)
            std::fprintf(stderr, "window_shell: more navigations of the app's page that the app did not start were "
                                 "stopped; they are not logged\n");
        logged_more_ = true;
        return;
    }
    std::fprintf(stderr, "window_shell: a navigation of the app's page that the app did not start was stopped: %s\n",
                 shown.c_str());
    logged_.push_back(shown);
}

}  // namespace window_shell
