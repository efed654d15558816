// What the shell and the page's engine make of the names of an app's files: which files the shell would
// serve under one name, and which names the page cannot reach as written.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tamrik::bundle_tool {

// The reason to refuse the names (in the order they are packed) when two or more of them would be served
// under one name, so that the shell keeps only one; none when each has a name of its own.
std::optional<std::string> names_served_alike(const std::vector<std::string>& names);

// One warning for each name that no address reaches, and for each that the page should write escaped.
std::vector<std::string> unreachable_name_warnings(const std::vector<std::string>& names);

}  // namespace tamrik::bundle_tool
