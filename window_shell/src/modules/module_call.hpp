// One call of a window-shell module command, after the access decision allowed it: the parsed
// arguments, the module scope, and the answer helpers. Main thread only.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "resource_table.hpp"
#include "window_shell/access.hpp"
#include "window_shell/invoke.hpp"

namespace window_shell {

class AppImpl;

namespace modules {

using Json = nlohmann::ordered_json;

struct ModuleCall {
    AppImpl& app;
    Invoke& call;
    std::string module;
    std::string command;
    Json args;                           // the argument object ({} when none was given)
    const Scope* module_scope = nullptr;  // the scope of the module, when the table gives one

    void resolve(const Json& value) const { call.reply.resolve(value.dump()); }
    void reject(const std::string& text) const { call.reply.reject(text); }

    // A required text argument; rejects the call and gives none when it is missing or not text.
    std::optional<std::string> text_arg(const char* key) const;
    // A required resource id argument; rejects the call and gives none when it is missing or not an id.
    std::optional<std::uint32_t> rid_arg(const char* key = "rid") const;
    // The pixels of an image argument: an image resource id, a file path or encoded bytes. Rejects the
    // call and gives null when it names no image.
    std::shared_ptr<const ImageResource> image_value(const Json& value) const;
    // The window the call names with its "label" argument, or the caller's own window.
    std::string target_label() const;
};

// Each module answers its commands; false when the module has no such command.
bool app_module(ModuleCall& call);
bool event_module(ModuleCall& call);
bool image_module(ModuleCall& call);
bool menu_module(ModuleCall& call);
bool resources_module(ModuleCall& call);
bool tray_module(ModuleCall& call);
bool opener_module(ModuleCall& call);
bool path_module(ModuleCall& call);
bool webview_module(ModuleCall& call);
bool window_module(ModuleCall& call);

// Routes a "plugin:" call: the access decision, then the module. Takes every "plugin:" call.
void dispatch_module_command(AppImpl& app, Invoke& call);

}  // namespace modules
}  // namespace window_shell
