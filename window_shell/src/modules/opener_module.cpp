// Opening URLs with the desktop's handler (within the module's URL scope) and revealing an item in the
// file manager.
#include <gio/gio.h>

#include <filesystem>

#include "../app_impl.hpp"
#include "module_call.hpp"

namespace window_shell::modules {

namespace {

// Gives the failure text, or nothing on success, so a result that holds a value means an error.
// reveal follows the same rule.
std::optional<std::string> launch_default(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::nullopt;
    // The message is copied before the GError that owns it is freed.
    std::string text = error ? error->message : "no handler";
    if (error) g_error_free(error);
    return text;
}

// The file manager's D-Bus interface selects the item in its folder; without one, the folder opens.
std::optional<std::string> reveal(const std::filesystem::path& path) {
    GError* error = nullptr;
    // g_filename_to_uri accepts only absolute paths, so the caller makes the path absolute first.
    // It also escapes characters that a URI cannot hold.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
        std::string text = error ? error->message : "not a file path";
        if (error) g_error_free(error);
        return text;
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool shown = false;
    if (bus) {
        const gchar* uris[] = {uri, nullptr};
        // The "^as" part takes the null-terminated array of URIs and "s" the empty startup id. The
        // call consumes the floating GVariant and waits at most 5000 ms.
        GVariant* result = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        // No reply, whether from an error or a timeout, leaves shown false and leads to the folder
        // below.
        if (result) {
            shown = true;
            g_variant_unref(result);
        }
        g_object_unref(bus);
    }
    g_free(uri);
    if (shown) return std::nullopt;
    // For /home/u/a.txt this opens /home/u, without selecting the file.
    gchar* folder = g_filename_to_uri(path.parent_path().c_str(), nullptr, nullptr);
    const auto outcome = folder ? launch_default(folder) : std::optional<std::string>("not a file path");
    g_free(folder);
    return outcome;
}

}  // namespace

bool opener_module(ModuleCall& m) {
    if (m.command == "open_url") {
        const auto url = m.text_arg("url");
        if (!url) return true;
        // A module without a scope opens no URL at all. The check must stay ahead of the launch.
        if (!m.module_scope || !scope_allows_url(*m.module_scope, *url)) {
            m.reject("Not allowed to open url " + *url);
            return true;
        }
        if (const auto failure = launch_default(*url)) m.reject("Failed to open " + *url + ": " + *failure);
        else m.resolve(nullptr);
        return true;
    }
    if (m.command == "reveal_item_in_dir") {
        const auto path = m.text_arg("path");
        if (!path) return true;
        std::error_code error;
        // A relative path is resolved against the process's working directory. The error_code
        // overloads report failures without throwing, and a failed check is answered like a
        // missing path.
        const auto absolute = std::filesystem::absolute(*path, error);
        if (error || !std::filesystem::exists(absolute, error)) {
            m.reject("Failed to reveal " + *path + ": the path does not exist");
            return true;
        }
        if (const auto failure = reveal(absolute)) m.reject("Failed to reveal " + *path + ": " + *failure);
        else m.resolve(nullptr);
        return true;
    }
    return false;
}

}  // namespace window_shell::modules
