#include "app_names.hpp"

#include <map>
#include <string_view>

#include <fmt/format.h>

#include "core/asset_path.hpp"
#include "core/bundle_archive.hpp"

namespace tamrik::bundle_tool {
namespace {

// A space or a control character: the engine drops these at either end of an address before it asks
// for it, and tabs and line breaks wherever they stand.
bool is_blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Whether some character of the name is lost when the page writes it as it is: a relative address may
// begin with the name of any of its folders, or of the file itself, and ends with the file's.
bool needs_escaped_blanks(std::string_view name) {
    if (name.find_first_of("\t\n\r") != std::string_view::npos) return true;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (is_blank(name[i]) && (i == 0 || name[i - 1] == '/' || i + 1 == name.size())) return true;
    return false;
}

// The name as a page must write it: its blanks escaped, and the characters that would end or change
// the path ("%", "?", "#") too.
std::string written_escaped(std::string_view name) {
    std::string out;
    for (const char c : name) {
        if (is_blank(c) || c == '\x7F' || c == '%' || c == '?' || c == '#')
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        else
            out += c;
    }
    return out;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string_view>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out;
}

}  // namespace

std::optional<std::string> names_served_alike(const std::vector<std::string>& names) {
    // The loader keeps the last of the entries with one key, so any earlier one would be lost without a
    // word. A name keyed as nothing is not served at all, and is warned of instead.
    std::map<std::string, std::vector<std::string_view>> by_key;
    for (const auto& name : names)
        if (auto key = bundle_archive::normalise_entry_path(name); !key.empty()) by_key[std::move(key)].push_back(name);
    std::vector<std::string> groups;
    for (const auto& [key, alike] : by_key)
        if (alike.size() > 1) groups.push_back(fmt::format("{} as {}", listed(alike), key));
    if (groups.empty()) return std::nullopt;
    return fmt::format("the shell would serve these files under one name, and so only one of each: {} (rename all but one)",
                       fmt::join(groups, "; "));
}

std::vector<std::string> unreachable_name_warnings(const std::vector<std::string>& names) {
    std::vector<std::string> warnings;
    for (const auto& name : names) {
        // The shell keys a name that is not UTF-8, or holds a "\", by another text, and that text may
        // be one that no address names at all.
        const std::string key = bundle_archive::normalise_entry_path(name);
        const bool addressable = asset_path::is_addressable(key);
        if (key != name)
            warnings.push_back(addressable ? fmt::format("no address of the app reaches {}: the shell serves it as {}", name, key)
                                           : fmt::format("no address of the app reaches {}", name));
        if (addressable && needs_escaped_blanks(key))
            warnings.push_back(fmt::format("let the page write the address {} escaped, as here: the engine drops a "
                                           "space or control character at either end of an address, and every tab and "
                                           "line break in it",
                                           written_escaped(key)));
    }
    return warnings;
}

}  // namespace tamrik::bundle_tool
