// The app URI scheme: serves the bundle's assets from memory to the main webview, or the built-in error
// page when the bundle failed to load.
#pragma once

#include <string>
#include <string_view>

#include "core/overlay_loader.hpp"
#include "window_shell/app.hpp"

namespace tamrik::app_scheme {

// The "Content-Type" of an asset key, by its lowered extension.
std::string_view asset_mime_type(std::string_view key);

// The error page with the failure text escaped in place of "{error}" (empty for a loaded bundle).
std::string error_page(std::string_view failure);

// Answers one request from the given bundle state; the product's handler passes app_bundle().
window_shell::UriResponse serve_app_asset(const window_shell::UriRequest& request,
                                          const overlay_loader::BundleState& state);
window_shell::UriResponse serve_app_asset(const window_shell::UriRequest& request);

}  // namespace tamrik::app_scheme
