/*
 * Creates the separate, sandboxed web context for remote pages and reads the URL out of a
 * navigation action.
 */
#include "remote_content.hpp"

#include "web_sandbox.hpp"

namespace window_shell {

GObjectPtr<WebKitWebContext> remote_web_context() {
    auto context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    sandbox_web_processes(context.get());
    return context;
}

std::string requested_uri(WebKitNavigationAction* action) {
    // Each step may yield null, and a std::string must not be built from a null pointer.
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

}  // namespace window_shell
