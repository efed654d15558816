// Helper programs shipped with the shell: the "bin" folder beside the executable, and the lookup of a
// program there and then under the application's resource folder. The search path is never consulted.
#pragma once

#include <optional>
#include <string>

#include "support/expected.hpp"
#include "window_shell/app.hpp"

namespace tamrik::bundled_binaries {

// The folder "bin" inside the executable's folder, when it exists as a folder. Never fails, logs nothing.
std::optional<std::string> app_bin_dir();

// The path to start `name` by: "{app_bin_dir}/{name}" when an entry of that name exists there, otherwise
// "{resource folder}/bin/{name}" unchecked. Fails with "{name} not found. Error: {error}" when the
// resource folder cannot be determined.
Result<std::string> find_portable_program(const window_shell::App& app, const std::string& name);

}  // namespace tamrik::bundled_binaries
