// Who may call the window shell's own module commands ("plugin:<module>|<command>"): the permission
// manifests of the modules, the expansion of their sets, the access table derived from them and the
// decision for one call. GTK-free, so the rules can be checked headless.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace window_shell {

using ScopeValue = nlohmann::ordered_json;

// ---- manifests ----------------------------------------------------------------------------------

struct Permission {
    std::string identifier;  // "allow-..." or "deny-..."
    std::optional<std::string> description;
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
    std::optional<std::vector<ScopeValue>> scope_allow;
    std::optional<std::vector<ScopeValue>> scope_deny;
    std::optional<std::vector<std::string>> platforms;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    // A bare identifier names a permission of the same manifest; "<manifest key>:<set>" names a set of
    // another manifest.
    std::vector<std::string> permissions;
};

struct Manifest {
    std::string key;  // "core:window", "opener", ...
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> permission_sets;
};

using Manifests = std::map<std::string, Manifest>;

// The permission "allow-<name>" / "deny-<name>" pair of one command, "_" written as "-".
std::string permission_name(std::string_view command);

// The module name of command keys: the manifest key without its "core:" prefix.
std::string module_name(std::string_view manifest_key);

// "plugin:<module>|<command>".
std::string command_key(std::string_view module, std::string_view command);

struct ReachedPermission {
    std::string manifest_key;
    const Permission* permission;
};

// The permissions that a set reaches, references to other manifests' sets expanded until only
// permissions remain; each permission once, in order of first reach. An unknown manifest, set or
// permission gives an error text.
struct Expansion {
    std::vector<ReachedPermission> permissions;
    std::optional<std::string> error;
};
Expansion expand_set(const Manifests& manifests, std::string_view manifest_key, std::string_view set_identifier);

// ---- the access table ---------------------------------------------------------------------------

struct Scope {
    std::vector<ScopeValue> allow;
    std::vector<ScopeValue> deny;
};

struct GrantEntry {
    // Absent: a local page (the program's own content); present: a remote page whose URL matches.
    std::optional<std::string> remote_url_pattern;
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
    std::optional<std::uint64_t> scope_id;

    bool operator==(const GrantEntry&) const = default;
};

struct AccessTable {
    std::map<std::string, std::vector<GrantEntry>> allowed_commands;
    std::map<std::string, std::vector<GrantEntry>> denied_commands;
    std::map<std::uint64_t, Scope> command_scopes;
    std::map<std::string, Scope> module_scopes;

    const Scope* module_scope(const std::string& module) const;
};

// A grant of permission sets to pages: which sets, for which windows, local pages or remote URLs.
struct Capability {
    std::vector<std::string> permissions;  // "<manifest key>:<set>" references
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::optional<std::string> remote_url_pattern;
};

struct AccessBuild {
    AccessTable table;
    std::optional<std::string> error;
};
AccessBuild build_access_table(const Manifests& manifests, const std::vector<Capability>& capabilities);

// ---- deciding one call --------------------------------------------------------------------------

// Glob match over the whole text, case-sensitive; "*" matches any run of characters, "/" included.
bool glob_match(std::string_view pattern, std::string_view text);

struct ModuleCall {
    std::string key;  // "plugin:window|title"
    std::string webview_label;
    std::string window_label;
    std::string url;
};

struct Allowed {
    std::vector<const Scope*> command_scopes;
    const Scope* module_scope = nullptr;
};
struct Refused {
    std::string message;
};
using AccessDecision = std::variant<Allowed, Refused>;

// local_schemes: the custom URI schemes whose pages are the program's own content.
AccessDecision decide_access(const AccessTable& table, const ModuleCall& call,
                             const std::vector<std::string>& local_schemes);

// The fetch by which a page collects a channel message; never refused by the table.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__TAMRIK_CHANNEL__|fetch";

// True for a URL that a scope allows: it matches no "url" pattern of deny and one of allow.
bool scope_allows_url(const Scope& scope, std::string_view url);

}  // namespace window_shell
