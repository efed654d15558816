// The webview queries: every webview with its window, a webview's position and size, the inspector.
#include <webkit2/webkit2.h>

#include "../app_impl.hpp"
#include "module_call.hpp"

namespace window_shell::modules {

bool webview_module(ModuleCall& m) {
    const std::string& c = m.command;
    if (c == "get_all_webviews") {
        Json list = Json::array();
        // One webview per window, labelled like its window.
        for (const auto& label : m.app.window_labels()) list.push_back({{"label", label}, {"windowLabel", label}});
        m.resolve(list);
        return true;
    }
    // Foreign names leave before the webview lookup, so they are never answered with "webview not
    // found".
    if (c != "webview_position" && c != "webview_size" && c != "internal_toggle_devtools") return false;
    const auto it = m.args.find("label");
    // Without a label the query is about the webview that sent the call.
    const std::string label = it != m.args.end() && it->is_string() ? it->get<std::string>() : m.call.webview_label;
    const auto webview = m.app.webview(label);
    // Stays null for internal_toggle_devtools, which has nothing to report.
    Json answer = nullptr;
    // The step writes `answer` by reference and the result is read right after, so it has to run
    // before with_native returns. No webview under the label and a false from with_native end in
    // the same rejection.
    const bool found = webview && webview->with_native([&](WebKitWebView* view) {
        GtkAllocation area;
        gtk_widget_get_allocation(GTK_WIDGET(view), &area);
        // GTK measures in logical pixels: a width of 800 at scale 2 is answered as 1600.
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
        if (c == "webview_position") {
            answer = {{"x", area.x * scale}, {"y", area.y * scale}};
        } else if (c == "webview_size") {
            answer = {{"width", area.width * scale}, {"height", area.height * scale}};
        } else {
            WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
            if (webkit_web_inspector_get_attached_height(inspector) > 0 || webkit_web_inspector_is_attached(inspector))
                webkit_web_inspector_close(inspector);
            else
                webkit_web_inspector_show(inspector);
        }
    });
    if (!found) m.reject("webview not found: " + label);
    else m.resolve(answer);
    return true;
}

}  // namespace window_shell::modules
