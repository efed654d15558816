// Who may read the bundle over the app scheme: the app's own documents only, told by what the request
// says of the document that made it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "window_shell/app.hpp"

namespace tamrik::app_scheme {

// A header field of the request by its name, in any case; fields sent more than once are one list.
std::optional<std::string> header_field(const window_shell::UriRequest& request, std::string_view name);

// True unless the request names a document of another origin: an "Origin" other than the app's ("null",
// the origin of a sandboxed frame, included) or a "Referer" of another origin. The app's own loads,
// fetches, workers and synchronous requests carry no Origin or the app's, and a Referer of the app's.
//
// What keeps each kind of request of a foreign document away from the bundle:
// - requests in CORS mode (fetch, XMLHttpRequest synchronous or not, beacons, module scripts and workers,
//   fonts, media and images with crossorigin, preloads of those): the "Origin" they always carry;
// - form posts and other requests with a body: the "Origin" too;
// - requests in no-cors mode and navigations (elements' plain loads, prefetch, a frame or the whole view
//   sent to an app address): WebKit refuses them before they reach the handler, since the scheme is
//   display-isolated; their "Referer", when the document sends one, refuses them here as well.
// Only an app document of the main webview is ever shown at the app's origin (the browser webview has no
// app scheme), so the app's origin in these headers is the app's own.
bool asked_by_app_document(const window_shell::UriRequest& request);

}  // namespace tamrik::app_scheme
