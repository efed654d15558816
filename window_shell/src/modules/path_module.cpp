// Path functions on the text of paths, and the folders of the user and of this application.
#include <glib.h>

#include <filesystem>
#include <unistd.h>

#include "../app_impl.hpp"
#include "module_call.hpp"

namespace window_shell::modules {

namespace {

namespace fs = std::filesystem;

// The numbering of BaseDirectory in the page API.
enum Directory {
    // The page sends these as plain numbers, so the order is the contract: counting on from Audio
    // at 1, Temp is 12, AppConfig is 13 and Template is 23. A name put in the middle would shift
    // the names after it.
    Audio = 1, Cache, Config, Data, LocalData, Document, Download, Picture, Public, Video, Resource, Temp, AppConfig,
    AppData, AppLocalData, AppCache, AppLog, Desktop, Executable, Font, Home, Runtime, Template,
};

// GLib returns null for a special folder that is not configured, and building a path from null is
// undefined, so that case becomes nullopt. The string belongs to GLib; the path takes its own
// copy.
std::optional<fs::path> user_dir(GUserDirectory which) {
    const char* dir = g_get_user_special_dir(which);
    return dir ? std::optional<fs::path>(dir) : std::nullopt;
}

// Gives the folder for one Directory number, or nullopt when the number is unknown or the folder
// is not configured. Whether the folder exists is not checked here. The App cases hang
// `identifier` below the user's base folder: with "com.example.app", AppLog becomes
// com.example.app/logs under the data folder.
std::optional<fs::path> directory(int which, const std::string& identifier) {
    switch (which) {
        case Audio: return user_dir(G_USER_DIRECTORY_MUSIC);
        case Cache: return fs::path(g_get_user_cache_dir());
        case Config: return fs::path(g_get_user_config_dir());
        case Data:
        case LocalData: return fs::path(g_get_user_data_dir());
        case Document: return user_dir(G_USER_DIRECTORY_DOCUMENTS);
        case Download: return user_dir(G_USER_DIRECTORY_DOWNLOAD);
        case Picture: return user_dir(G_USER_DIRECTORY_PICTURES);
        case Public: return user_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
        case Video: return user_dir(G_USER_DIRECTORY_VIDEOS);
        case Template: return user_dir(G_USER_DIRECTORY_TEMPLATES);
        case Desktop: return user_dir(G_USER_DIRECTORY_DESKTOP);
        case Resource:
        case Executable: {
            const auto folder = executable_folder(nullptr);
            return folder ? std::optional<fs::path>(*folder) : std::nullopt;
        }
        case Temp: return fs::path(g_get_tmp_dir());
        case AppConfig: return fs::path(g_get_user_config_dir()) / identifier;
        case AppData:
        case AppLocalData: return fs::path(g_get_user_data_dir()) / identifier;
        case AppCache: return fs::path(g_get_user_cache_dir()) / identifier;
        case AppLog: return fs::path(g_get_user_data_dir()) / identifier / "logs";
        case Font: return fs::path(g_get_user_data_dir()) / "fonts";
        case Home: return fs::path(g_get_home_dir());
        case Runtime: return fs::path(g_get_user_runtime_dir());
        default: return std::nullopt;
    }
}

// On nullopt the call has already been rejected, so the caller must return without answering
// again. One element that is not a string refuses the whole list; an empty list is accepted.
std::optional<std::vector<std::string>> paths_arg(const ModuleCall& m) {
    const auto it = m.args.find("paths");
    if (it == m.args.end() || !it->is_array()) {
        m.reject("invalid args `paths` for command `" + m.command + "`: expected a list of paths");
        return std::nullopt;
    }
    std::vector<std::string> paths;
    for (const auto& p : *it) {
        if (!p.is_string()) {
            m.reject("invalid args `paths` for command `" + m.command + "`: expected a list of paths");
            return std::nullopt;
        }
        paths.push_back(p.get<std::string>());
    }
    return paths;
}

// Works on the text alone, so links are not followed. The trailing slash that lexically_normal()
// keeps is dropped, but a lone "/" stays: "a/./b/" gives "a/b", and an empty path gives ".".
std::string normalized(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return text.empty() ? "." : text;
}

}  // namespace

// Returns true once the call is answered, even by a rejection; false means that the command is
// unknown and still needs an answer.
bool path_module(ModuleCall& m) {
    const std::string& c = m.command;
    if (c == "join" || c == "resolve") {
        const auto paths = paths_arg(m);
        if (!paths) return true;
        fs::path out = c == "resolve" ? fs::current_path() : fs::path();
        // An absolute element replaces what was gathered before it: "a", "/b", "c" gives "/b/c".
        for (const auto& p : *paths) out /= p;
        m.resolve(normalized(out));
    } else if (c == "resolve_directory") {
        const auto which = m.args.find("directory");
        const auto dir = which != m.args.end() && which->is_number_integer()
                             ? directory(which->get<int>(), m.app.context().identifier)
                             : std::nullopt;
        if (!dir) {
            m.reject("unknown path: the folder is not known on this system");
            return true;
        }
        const auto sub = m.args.find("path");
        m.resolve(normalized(sub != m.args.end() && sub->is_string() ? *dir / sub->get<std::string>() : *dir));
    } else if (c == "normalize" || c == "dirname" || c == "extname" || c == "basename" || c == "is_absolute") {
        const auto text = m.text_arg("path");
        if (!text) return true;
        const fs::path path(*text);
        if (c == "normalize") m.resolve(normalized(path));
        else if (c == "is_absolute") m.resolve(path.is_absolute());
        else if (c == "dirname") {
            // Normalizing first removes the trailing slash, so "a/b/" has the parent "a" and not
            // "a/b". A bare name has an empty parent and is rejected.
            const auto parent = fs::path(normalized(path)).parent_path();
            if (parent.empty()) m.reject("path has no parent: " + *text);
            else m.resolve(parent.string());
        } else if (c == "extname") {
            // The extension includes its dot, so fewer than two characters means none or a lone
            // dot: "a.tar.gz" gives "gz", while "name." and ".profile" are rejected.
            const auto ext = fs::path(normalized(path)).extension().string();
            if (ext.size() < 2) m.reject("path has no extension: " + *text);
            else m.resolve(ext.substr(1));
        } else {
            std::string base = fs::path(normalized(path)).filename().string();
            const auto ext = m.args.find("ext");
            if (ext != m.args.end() && ext->is_string()) {
                const std::string suffix = ext->get<std::string>();
                // The name must be longer than the suffix, so that something is left: ".txt" cuts
                // "a.txt" to "a" but leaves a file named ".txt" whole.
                if (base.size() > suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0)
                    base.erase(base.size() - suffix.size());
            }
            m.resolve(base);
        }
    } else {
        return false;
    }
    return true;
}

}  // namespace window_shell::modules
