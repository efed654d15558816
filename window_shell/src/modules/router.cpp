/*
 * Takes a page's command through the access decision, splits it into module and command, parses
 * its arguments and hands it to the handler of that module. A handler returns true when it has
 * answered; otherwise the search goes on and ends in a rejection. The argument helpers of
 * ModuleCall serve those handlers.
 */
#include <utility>

#include "../app_impl.hpp"
#include "module_call.hpp"

namespace window_shell::modules {

namespace {

constexpr std::string_view kPrefix = "plugin:";

struct Route {
    const char* module;
    bool (*handle)(ModuleCall&);
};
constexpr Route kRoutes[] = {
    {"app", app_module},     {"event", event_module},         {"image", image_module},
    {"menu", menu_module},   {"opener", opener_module},       {"path", path_module},
    {"resources", resources_module}, {"tray", tray_module},   {"webview", webview_module},
    {"window", window_module},
};

}  // namespace

// A failed lookup rejects the call here, so the caller only has to return. An empty string counts
// as a value.
std::optional<std::string> ModuleCall::text_arg(const char* key) const {
    const auto it = args.find(key);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
    reject("invalid args `" + std::string(key) + "` for command `" + command + "`: " +
           (it == args.end() ? "missing field `" + std::string(key) + "`" : "expected a string"));
    return std::nullopt;
}

std::string ModuleCall::target_label() const {
    const auto it = args.find("label");
    return it != args.end() && it->is_string() ? it->get<std::string>() : call.window_label;
}

void dispatch_module_command(AppImpl& app, Invoke& call) {
    const auto decision = decide_access(app.context().access,
                                        {call.cmd, call.webview_label, call.window_label, call.url},
                                        app.local_schemes());
    if (const auto* refused = std::get_if<Refused>(&decision)) {
        call.reply.reject(refused->message);
        return;
    }
    if (call.cmd == kChannelFetchCommand) {
        // Channel messages are pushed into the page as they are sent; nothing waits to be fetched.
        call.reply.resolve("null");
        return;
    }
    // The command must start with the prefix, which is cut off by length without a check.
    // "plugin:path|join" leaves "path|join", hence module "path" and command "join".
    const std::string_view rest = std::string_view(call.cmd).substr(kPrefix.size());
    const auto bar = rest.find('|');
    ModuleCall module_call{app, call, std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1)),
                           Json::object(), std::get<Allowed>(decision).module_scope};
    // A payload that is not text leaves the arguments as the empty object set above.
    if (const auto* text = std::get_if<std::string>(&call.payload)) {
        module_call.args = Json::parse(*text, nullptr, false);
        if (module_call.args.is_discarded() || !module_call.args.is_object()) {
            call.reply.reject("invalid args for command `" + module_call.command + "`: expected an object");
            return;
        }
    }
    // A handler that returns false must not have replied, since the rejection below then answers
    // the call.
    for (const auto& route : kRoutes)
        if (module_call.module == route.module && route.handle(module_call)) return;
    call.reply.reject(call.cmd + " is not available in this window shell");
}

}  // namespace window_shell::modules
