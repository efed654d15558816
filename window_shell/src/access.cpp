/*
 * Builds a table of which pages may call which module commands, and answers single calls from it.
 * Building walks each capability's set references through the manifests down to single permissions
 * and files the capability's windows, webviews and URL pattern under the key of each command they
 * allow or deny. A decision then needs only that table: denials are looked at first, then grants,
 * and a granted call carries pointers to the scopes it must keep to. Building stops at the first
 * reference that cannot be resolved and returns its error, so the table counts only when no error
 * is set.
 */
#include "window_shell/access.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace window_shell {

namespace {

// Dropped from manifest keys by module_name, so commands of the manifest "core:window" are filed
// under the module "window".
constexpr std::string_view kCorePrefix = "core:";
constexpr std::string_view kCommandKeyPrefix = "plugin:";

// An empty pattern list matches nothing, so an entry that lists no windows is admitted only
// through its webviews, and the other way round.
bool any_glob_match(const std::vector<std::string>& patterns, std::string_view text) {
    for (const auto& pattern : patterns)
        if (glob_match(pattern, text)) return true;
    return false;
}

// The view points into the string held by `value`, so it lasts only as long as that value stays
// unchanged.
std::optional<std::string_view> url_of(const ScopeValue& value) {
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find("url");
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
}

// A value that is not an object with a string "url" is passed over and matches no address.
bool any_url_match(const std::vector<ScopeValue>& values, std::string_view url) {
    for (const auto& value : values)
        if (const auto pattern = url_of(value); pattern && glob_match(*pattern, url)) return true;
    return false;
}

bool is_local(std::string_view url, const std::vector<std::string>& local_schemes) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view scheme = url.substr(0, colon);
    for (const auto& local : local_schemes)
        if (scheme == local) return true;
    return false;
}

// An entry with a URL pattern serves only remote pages, one without serves only local pages;
// neither kind covers both. After that one matching label is enough, the webview's or the
// window's.
bool entry_admits(const GrantEntry& entry, const ModuleCall& call, bool local) {
    if (entry.remote_url_pattern) {
        if (local || !glob_match(*entry.remote_url_pattern, call.url)) return false;
    } else if (!local) {
        return false;
    }
    return any_glob_match(entry.webview_patterns, call.webview_label) ||
           any_glob_match(entry.window_patterns, call.window_label);
}

// The module of "plugin:<module>|<command>", empty when the key has another form.
std::string_view module_of_key(std::string_view key) {
    // substr cuts its length to what is there, so a key shorter than the prefix just compares
    // unequal. "plugin:fs|read_file" gives "fs".
    if (key.substr(0, kCommandKeyPrefix.size()) != kCommandKeyPrefix) return {};
    key.remove_prefix(kCommandKeyPrefix.size());
    const auto bar = key.find('|');
    return bar == std::string_view::npos ? std::string_view{} : key.substr(0, bar);
}

// Walks the references of one set depth first. It holds the manifests by reference and hands out
// pointers to their permissions, so the manifests must outlive the result.
struct Expander {
    const Manifests& manifests;
    Expansion out;
    std::set<std::pair<std::string, std::string>> seen_permissions;
    std::set<std::pair<std::string, std::string>> open_sets;  // guards against a cycle of references

    // "default" is looked up only in the manifest's own default set, never among the named sets.
    const PermissionSet* find_set(const Manifest& manifest, std::string_view identifier) const {
        if (identifier == "default") return manifest.default_set ? &*manifest.default_set : nullptr;
        const auto it = manifest.permission_sets.find(std::string(identifier));
        return it == manifest.permission_sets.end() ? nullptr : &it->second;
    }

    // False means that `out.error` is set; callers pass it straight up, so the walk ends at the
    // first unknown name.
    bool expand(std::string_view manifest_key, std::string_view set_identifier) {
        const auto manifest_it = manifests.find(std::string(manifest_key));
        if (manifest_it == manifests.end()) return fail("unknown manifest `" + std::string(manifest_key) + "`");
        const Manifest& manifest = manifest_it->second;
        const PermissionSet* set = find_set(manifest, set_identifier);
        if (!set)
            return fail("unknown permission set `" + std::string(manifest_key) + ":" + std::string(set_identifier) +
                        "`");
        const auto set_id = std::make_pair(manifest.key, set->identifier);
        // A finished set stays in open_sets as well, so a set reached by two paths is walked once
        // and the second reach adds nothing.
        if (!open_sets.insert(set_id).second) return true;  // already being expanded further up
        for (const auto& member : set->permissions) {
            if (!member_expand(manifest, member)) return false;
        }
        return true;
    }

    bool member_expand(const Manifest& manifest, const std::string& member) {
        // The last colon splits the name because manifest keys may hold one themselves:
        // "core:window:default" is the set "default" of the manifest "core:window".
        if (const auto colon = member.rfind(':'); colon != std::string::npos)
            return expand(std::string_view(member).substr(0, colon), std::string_view(member).substr(colon + 1));
        // A bare name belongs to the same manifest, and a set wins over a permission of the same
        // name.
        if (find_set(manifest, member)) return expand(manifest.key, member);
        const auto it = manifest.permissions.find(member);
        if (it == manifest.permissions.end())
            return fail("unknown permission `" + manifest.key + ":" + member + "`");
        // Two sets may share a permission; it is listed once, at the place where it was first
        // reached.
        if (seen_permissions.insert({manifest.key, member}).second)
            out.permissions.push_back(ReachedPermission{manifest.key, &it->second});
        return true;
    }

    bool fail(std::string text) {
        out.error = std::move(text);
        return false;
    }
};

}  // namespace

// Turns a command name into the spelling with hyphens: "read_file" becomes "read-file".
std::string permission_name(std::string_view command) {
    std::string name(command);
    for (char& c : name)
        if (c == '_') c = '-';
    return name;
}

std::string module_name(std::string_view manifest_key) {
    if (manifest_key.substr(0, kCorePrefix.size()) == kCorePrefix) manifest_key.remove_prefix(kCorePrefix.size());
    return std::string(manifest_key);
}

// The inverse of module_of_key: "fs" and "read_file" give "plugin:fs|read_file". Building and
// deciding must use the same form, or no call finds its entries.
std::string command_key(std::string_view module, std::string_view command) {
    std::string key(kCommandKeyPrefix);
    key += module;
    key += '|';
    key += command;
    return key;
}

Expansion expand_set(const Manifests& manifests, std::string_view manifest_key, std::string_view set_identifier) {
    Expander expander{manifests, {}, {}, {}};
    expander.expand(manifest_key, set_identifier);
    // A failed expansion gives no permissions, not those gathered before the error.
    if (expander.out.error) expander.out.permissions.clear();
    return std::move(expander.out);
}

// Null when no permission gave the module a scope. The pointer leads into the table and lasts no
// longer than it.
const Scope* AccessTable::module_scope(const std::string& module) const {
    const auto it = module_scopes.find(module);
    return it == module_scopes.end() ? nullptr : &it->second;
}

AccessBuild build_access_table(const Manifests& manifests, const std::vector<Capability>& capabilities) {
    AccessBuild build;
    AccessTable& table = build.table;
    for (const auto& capability : capabilities) {
        GrantEntry entry;
        entry.remote_url_pattern = capability.remote_url_pattern;
        entry.window_patterns = capability.windows;
        entry.webview_patterns = capability.webviews;
        for (const auto& reference : capability.permissions) {
            const auto colon = reference.rfind(':');
            if (colon == std::string::npos) {
                build.error = "a granted permission set must be written `<manifest>:<set>`, not `" + reference + "`";
                return build;
            }
            const Expansion expansion =
                expand_set(manifests, std::string_view(reference).substr(0, colon),
                           std::string_view(reference).substr(colon + 1));
            if (expansion.error) {
                build.error = *expansion.error;
                return build;
            }
            for (const auto& [manifest_key, permission] : expansion.permissions) {
                const std::string module = module_name(manifest_key);
                const auto add = [&](auto& map, const std::string& command) {
                    auto& entries = map[command_key(module, command)];
                    // Several sets of a capability may reach the same command; an equal entry is
                    // kept only once.
                    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
                };
                for (const auto& command : permission->commands_allow) add(table.allowed_commands, command);
                for (const auto& command : permission->commands_deny) add(table.denied_commands, command);
                // A permission without commands carries the scope of its whole module.
                if (permission->commands_allow.empty() && permission->commands_deny.empty() &&
                    (permission->scope_allow || permission->scope_deny)) {
                    // Scopes are joined by module across all capabilities, and are not tied to the
                    // windows of the capability that brought them.
                    Scope& scope = table.module_scopes[module];
                    if (permission->scope_allow)
                        scope.allow.insert(scope.allow.end(), permission->scope_allow->begin(),
                                           permission->scope_allow->end());
                    if (permission->scope_deny)
                        scope.deny.insert(scope.deny.end(), permission->scope_deny->begin(),
                                          permission->scope_deny->end());
                }
            }
        }
    }
    return build;
}

// `*` stands for any run of characters, also an empty one or one with slashes; everything else is
// literal, and the whole text must match.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matching with one backtrack point: linear in practice, no recursion on long URLs.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // The star first takes nothing; `resume` remembers where its run would have to grow.
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the latest star takes one more character. For "a*bc" on "abbc", the
            // star first takes nothing, `c` fails against the second `b`, and after the star has
            // taken the first `b` the rest matches.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Only stars may be left of the pattern when the text has ended, so "*" matches an empty text
    // and "a" does not.
    return p == pattern.size();
}

AccessDecision decide_access(const AccessTable& table, const ModuleCall& call,
                             const std::vector<std::string>& local_schemes) {
    // This command is answered before any table is read, and carries no scopes.
    if (call.key == kChannelFetchCommand) return Allowed{};
    const bool local = is_local(call.url, local_schemes);
    const auto refused = [&] { return Refused{call.key + " not allowed by the access rules of this page"}; };

    // Denials come first, so one that admits this page wins over every grant. A denial for other
    // windows or addresses has no effect here.
    if (const auto denied = table.denied_commands.find(call.key); denied != table.denied_commands.end())
        for (const auto& entry : denied->second)
            if (entry_admits(entry, call, local)) return refused();

    const auto allowed = table.allowed_commands.find(call.key);
    if (allowed == table.allowed_commands.end()) return refused();
    Allowed outcome;
    // Needed beside `outcome`, since an admitted entry may add no scope at all.
    bool any = false;
    for (const auto& entry : allowed->second) {
        if (!entry_admits(entry, call, local)) continue;
        any = true;
        if (entry.scope_id)
            if (const auto scope = table.command_scopes.find(*entry.scope_id); scope != table.command_scopes.end())
                outcome.command_scopes.push_back(&scope->second);
    }
    if (!any) return refused();
    // Null when the module has no scope, or when the key is not of the "plugin:" form.
    outcome.module_scope = table.module_scope(std::string(module_of_key(call.key)));
    return outcome;
}

// A denied pattern wins over an allowed one, and an empty allow list allows no address.
bool scope_allows_url(const Scope& scope, std::string_view url) {
    return !any_url_match(scope.deny, url) && any_url_match(scope.allow, url);
}

}  // namespace window_shell
