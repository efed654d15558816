// The folder, file-open and save choosers. Each command answers when the user closes its chooser, from
// the main loop; a chooser that can never answer gives the command's failure text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/command.hpp"
#include "support/json/json.hpp"
#include "window_shell/plugins.hpp"

namespace tamrik::system_service {

struct SaveDialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

using AppPtr = std::shared_ptr<window_shell::App>;

// The open chooser's reading of its free `options` value: `multiple` when a boolean, `filters` when a
// non-empty array (elements of another shape skipped). Never fails.
window_shell::FileChooser open_chooser_of(const std::optional<Json>& options);

CommandOutcome pick_folder(AppPtr app, Later later);
CommandOutcome open(AppPtr app, Later later, const std::optional<Json>& options);
CommandOutcome save(AppPtr app, Later later, const std::optional<std::string>& default_path,
                    const std::optional<std::vector<SaveDialogFilter>>& filters);

}  // namespace tamrik::system_service

TAMRIK_RECORD(tamrik::system_service::SaveDialogFilter, name, extensions);
