/*
 * Turns the JSON files and icon embedded in the program into the typed configuration the shell
 * starts with. build_context drives the work: it parses the settings file, checks the version,
 * reads the permission manifests, resolves the capabilities against them into an access table, and
 * adds the icon and page scripts. window_shell_context then copies from that result what the
 * window shell needs, so it must run second. Files are picked by key, either by an exact name or
 * by a folder prefix. Malformed JSON ends the process through broken() instead of being reported
 * to the caller.
 */
#include "config/built_in_config.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "window_shell/embedded_data.hpp"
#include "window_shell/page_api.hpp"

namespace tamrik::generated {
// These three functions are only declared here and are matched to their definitions at link time,
// so a change to a definition's signature or return type has to be repeated here.
std::span<const embedded::File> config_files();
embedded::RgbaImage default_window_icon();
const char* build_folder();
}  // namespace tamrik::generated

namespace tamrik::built_in_config {

namespace {

// Keys are compared with these texts exactly, including the trailing slash of the two folders, so
// an embedded file under another prefix is passed over without a message.
constexpr std::string_view kSettingsFile = "shell.json";
constexpr std::string_view kPermissionsFolder = "permissions/";
constexpr std::string_view kCapabilitiesFolder = "capabilities/";
// A manifest may give this word as its "default" in place of a list of permission names.
constexpr std::string_view kAllCommands = "all";

// The configuration is a constant of the program; a broken constant is a defect of the build.
[[noreturn]] void broken(const std::string& what) {
    // The message is written and flushed before abort(), which need not flush open streams and
    // runs no destructors.
    std::fprintf(stderr, "fatal: the built-in configuration is broken: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// A syntax error is fatal and is reported with the file's key. Wrong keys or types inside valid
// JSON are not noticed here; they surface as Json exceptions in the readers that use the value.
Json parse_constant(const embedded::File& file) {
    json::ParseError error;
    auto value = json::parse(file.text(), &error);
    if (!value) broken(std::string(file.key) + ": " + error.message);
    // broken() does not return, so the value is known to be present here.
    return std::move(*value);
}

// Returns the first file whose key matches. The function needs no return after the loop because
// broken() is [[noreturn]].
Json settings_json() {
    for (const auto& file : generated::config_files())
        if (file.key == kSettingsFile) return parse_constant(file);
    broken("no " + std::string(kSettingsFile));
}

// An absent key and an explicit null both give nullopt, while an empty string stays a present,
// empty text. A value of any other type throws.
std::optional<std::string> optional_text(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
}

// Both members are required; the key names are parameters because sizes use "width" and "height"
// while positions use "x" and "y".
Point point(const Json& value, const char* first, const char* second) {
    return Point{value.at(first).get<int>(), value.at(second).get<int>()};
}

// Fields read with at() are required, and a missing one throws Json::exception, which
// build_context turns into a fatal message. Fields read with value() or optional_text() may be
// left out. A new setting should be read in the way that matches whether existing files must
// already contain it.
ShellSettings read_settings(const Json& json) {
    ShellSettings settings;
    settings.product_name = json.at("productName").get<std::string>();
    settings.version = json.at("version").get<std::string>();
    settings.identifier = json.at("identifier").get<std::string>();
    settings.main_binary_name = optional_text(json, "mainBinaryName");

    const Json& app = json.at("app");
    // value() uses its default only when the key is absent; a key that is present with null or
    // another type throws. The page API is the one switch of these three that is on by default.
    settings.app.macos_private_api = app.value("macOSPrivateApi", false);
    settings.app.with_global_page_api = app.value("withGlobalTamrik", true);
    settings.app.enable_gtk_app_id = app.value("enableGtkAppId", false);

    // The "security" object itself must exist, even though each member read from it may be left
    // out.
    const Json& security = json.at("security");
    settings.security.csp = optional_text(security, "csp");
    settings.security.dev_csp = optional_text(security, "devCsp");
    settings.security.freeze_prototype = security.value("freezePrototype", false);
    settings.security.isolation_pattern = security.value("pattern", std::string("plain"));

    const Json& build = json.at("build");
    settings.build.frontend_dist = build.at("frontendDist").get<std::string>();
    settings.build.dev_url = optional_text(build, "devUrl");

    const Json& bundle = json.at("bundle");
    settings.bundle.icons = bundle.at("icon").get<std::vector<std::string>>();
    settings.bundle.macos_minimum_system_version = bundle.at("macOSMinimumSystemVersion").get<std::string>();
    settings.bundle.ios_minimum_system_version = bundle.at("iOSMinimumSystemVersion").get<std::string>();
    settings.bundle.android_min_sdk_version = bundle.at("androidMinSdkVersion").get<std::uint32_t>();
    settings.bundle.rpm_release = bundle.at("rpmRelease").get<std::string>();
    const Json& dmg = bundle.at("dmg");
    settings.bundle.dmg_window_size = point(dmg.at("windowSize"), "width", "height");
    settings.bundle.dmg_app_position = point(dmg.at("appPosition"), "x", "y");
    settings.bundle.dmg_application_folder_position = point(dmg.at("applicationFolderPosition"), "x", "y");
    return settings;
}

// The prefix does two jobs: it starts the identifier and selects the list that receives the
// command. With "deny-", "read" and "file_read" the result is named "deny-read" and holds
// "file_read" in commands_deny, leaving commands_allow empty.
window_shell::Permission command_permission(const std::string& prefix, const std::string& name,
                                            const std::string& command) {
    window_shell::Permission permission;
    permission.identifier = prefix + name;
    (prefix == "allow-" ? permission.commands_allow : permission.commands_deny).push_back(command);
    return permission;
}

// One manifest from its data: every command gives an "allow-" and a "deny-" permission; aliases give
// further pairs for an existing command; scopes are permissions without commands.
window_shell::Manifest read_manifest(const Json& json) {
    // As a worked count, two commands, one alias and one scope give 2*2 + 1*2 + 1 = 7 permissions.
    // A default of "all" would then list just the two "allow-" names of the commands.
    window_shell::Manifest manifest;
    manifest.key = json.at("key").get<std::string>();
    const auto commands = json.at("commands").get<std::vector<std::string>>();
    // Commands, aliases and scopes all enter through this one lambda and so share one set of
    // identifiers. An alias that repeats the permission name of a command, or a scope named like
    // either, stops the program instead of replacing the earlier entry.
    const auto add = [&](window_shell::Permission permission) {
        // The identifier is copied first because the permission is moved away in the next
        // statement, and the message still needs the name if the insertion fails.
        const std::string id = permission.identifier;
        if (!manifest.permissions.emplace(id, std::move(permission)).second)
            broken(manifest.key + " holds " + id + " twice");
    };
    for (const auto& command : commands)
        for (const char* prefix : {"allow-", "deny-"})
            add(command_permission(prefix, window_shell::permission_name(command), command));
    // Aliases are optional. The identifier comes from the alias's own name, used as written
    // without permission_name(), while the permission covers the command it points to.
    if (const auto aliases = json.find("aliases"); aliases != json.end())
        for (const auto& alias : *aliases)
            for (const char* prefix : {"allow-", "deny-"})
                add(command_permission(prefix, alias.at("name").get<std::string>(),
                                       alias.at("command").get<std::string>()));
    if (const auto scopes = json.find("scopes"); scopes != json.end())
        for (const auto& scope : *scopes) {
            // A scope carries JSON entries and no commands. Its "allow" list is required and its
            // "deny" list may be absent, which leaves scope_deny empty.
            window_shell::Permission permission;
            permission.identifier = scope.at("identifier").get<std::string>();
            permission.scope_allow = scope.at("allow").get<std::vector<Json>>();
            if (const auto deny = scope.find("deny"); deny != scope.end())
                permission.scope_deny = deny->get<std::vector<Json>>();
            add(std::move(permission));
        }

    // The set is named "default" whatever the manifest's key is.
    window_shell::PermissionSet set{"default", "", {}};
    const Json& members = json.at("default");
    // The type is tested before the text is read, since asking an array for a string would throw.
    // A string other than "all" falls to the else branch, where reading it as a list throws.
    if (members.is_string() && members.get<std::string>() == kAllCommands) {
        // The names must be built just as command_permission builds them, prefix and
        // permission_name() included, or the set would point to permissions the manifest does not
        // hold. Aliases and scopes are left out of this shorthand.
        for (const auto& command : commands) set.permissions.push_back("allow-" + window_shell::permission_name(command));
    } else {
        set.permissions = members.get<std::vector<std::string>>();
    }
    manifest.default_set = std::move(set);
    return manifest;
}

// The permission list is required, while windows and webviews default to empty lists.
window_shell::Capability read_capability(const Json& json) {
    window_shell::Capability capability;
    capability.permissions = json.at("permissions").get<std::vector<std::string>>();
    capability.windows = json.value("windows", std::vector<std::string>{});
    capability.webviews = json.value("webviews", std::vector<std::string>{});
    // A capability is local unless it says otherwise. With "local" set to false, "remote" becomes
    // mandatory; otherwise a "remote" entry is not read and the pattern keeps its initial value.
    if (!json.value("local", true)) capability.remote_url_pattern = json.at("remote").get<std::string>();
    return capability;
}

// substr() cuts the count to the text's length, so a text shorter than the prefix compares unequal
// instead of reading past its end.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Reads decimal digits from the front of the text and, on success, removes them so the next part
// can be read. On failure the text is left as it was, but out may already be written: "01" stores
// 1 and then returns false.
bool parse_number(std::string_view& text, std::uint64_t& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Empty text, a sign or a letter in front, and a number too large for 64 bits all end here.
    if (error != std::errc() || end == text.data()) return false;
    // No leading zeros, as semantic versions require.
    if (*text.data() == '0' && end - text.data() > 1) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

}  // namespace

// Takes the files under the permissions folder and indexes each manifest by the key given inside
// its JSON, not by its file name. Json exceptions from read_manifest pass through to the caller.
window_shell::Manifests built_in_manifests() {
    window_shell::Manifests manifests;
    for (const auto& file : generated::config_files()) {
        if (!starts_with(file.key, kPermissionsFolder)) continue;
        auto manifest = read_manifest(parse_constant(file));
        // The key is copied out so that it does not depend on the manifest being moved in the next
        // line.
        const std::string key = manifest.key;
        manifests.emplace(key, std::move(manifest));
    }
    return manifests;
}

// Keeps the capabilities in the order of the embedded files. Their permission names are not looked
// up here; that needs the manifests and is left to build_access_table.
std::vector<window_shell::Capability> built_in_capabilities() {
    std::vector<window_shell::Capability> capabilities;
    for (const auto& file : generated::config_files())
        if (starts_with(file.key, kCapabilitiesFolder)) capabilities.push_back(read_capability(parse_constant(file)));
    return capabilities;
}

// Accepts three numbers, then an optional "-" part and an optional "+" part. For
// "1.4.2-beta.1+build.7" the numbers leave "-beta.1+build.7", the plus is found at index 7, and
// the results are "beta.1" and "build.7". Nothing is thrown on bad input; the caller gets nullopt.
std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    // Consumes one dot, or leaves the text untouched and reports false when something else or
    // nothing follows.
    const auto dot = [&text] {
        if (text.empty() || text.front() != '.') return false;
        text.remove_prefix(1);
        return true;
    };
    // The operands run left to right and each shortens the text for the next, so their order is
    // the grammar. "1.2" fails at the second dot.
    if (!parse_number(text, version.major) || !dot() || !parse_number(text, version.minor) || !dot() ||
        !parse_number(text, version.patch))
        return std::nullopt;
    // The text is split at the plus before the hyphen is looked at, because build metadata may
    // itself contain hyphens: "1.0.0+a-b" has no pre-release and the metadata "a-b".
    const auto plus = text.find('+');
    // Without a plus the position is npos, and substr() then takes the whole remainder.
    std::string_view pre = text.substr(0, plus);
    if (plus != std::string_view::npos) {
        version.build_metadata = std::string(text.substr(plus + 1));
        // A plus with nothing after it is rejected, as in "1.2.3+".
        if (version.build_metadata.empty()) return std::nullopt;
    }
    if (!pre.empty()) {
        if (pre.front() != '-' || pre.size() == 1) return std::nullopt;
        version.pre_release = std::string(pre.substr(1));
    }
    return version;
}

// Takes ownership of the frontend files and returns a complete configuration. The order matters:
// the version check needs the settings, and the access table needs the manifests.
BuiltInConfig build_context(frontend_files::FrontendFiles assets) {
    const Json json = settings_json();
    BuiltInConfig config;
    // A missing or mistyped setting arrives as a Json exception; it is turned into the same fatal
    // message as a syntax error, with the file's name in front.
    try {
        config.settings = read_settings(json);
    } catch (const Json::exception& e) {
        broken(std::string(kSettingsFile) + ": " + e.what());
    }
    config.assets = std::move(assets);

    const Json& package = json.at("package");
    config.package_info.name = config.settings.product_name;
    // The settings keep the version as text; this parse both validates it and supplies the
    // structured form for package_info.
    const auto version = parse_semver(config.settings.version);
    if (!version) broken("the version " + config.settings.version + " is no semantic version");
    config.package_info.version = *version;
    // Views into the parsed constant would dangle; the texts live as long as the program.
    static const std::string authors = package.at("authors").get<std::string>();
    static const std::string description = package.at("description").get<std::string>();
    static const std::string crate_name = package.at("name").get<std::string>();
    // These three point into the static strings above, which are filled on the first call and not
    // changed by later ones.
    config.package_info.authors = authors;
    config.package_info.description = description;
    config.package_info.crate_name = crate_name;

    try {
        config.manifests = built_in_manifests();
    } catch (const Json::exception& e) {
        broken(std::string("a permission manifest: ") + e.what());
    }
    // Capabilities refer to permissions by name, so the manifests are passed along to resolve
    // them. An error stops the program before a table is handed on.
    auto access = window_shell::build_access_table(config.manifests, built_in_capabilities());
    if (access.error) broken(*access.error);
    config.access = std::move(access.table);

    const embedded::RgbaImage icon = generated::default_window_icon();
    config.default_window_icon = WindowIcon{icon.width, icon.height, icon.pixels};
    config.page_api_scripts = window_shell::page_api_scripts();
    config.build_folder = generated::build_folder();
    return config;
}

// Reads the configuration without changing it, so the caller can go on using it after the context
// is made.
window_shell::Context window_shell_context(const BuiltInConfig& config) {
    window_shell::Context context;
    context.identifier = config.settings.identifier;
    context.product_name = config.package_info.name;
    // This is the version text from the settings, so any pre-release and build parts are still in
    // it.
    context.version = config.settings.version;
    // When the global page API is switched off, init_scripts gets no entries here; otherwise the
    // scripts are added in their stored order.
    if (config.settings.app.with_global_page_api)
        for (const auto script : config.page_api_scripts) context.init_scripts.emplace_back(script);
    context.access = config.access;
    context.default_window_icon = {config.default_window_icon.width, config.default_window_icon.height,
                                   config.default_window_icon.rgba};
    return context;
}

}  // namespace tamrik::built_in_config
