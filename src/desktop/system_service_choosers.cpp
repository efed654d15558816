/*
 * Runs the folder, open and save choosers as commands whose answer comes later. Each command fills
 * a FileChooser, puts the pending answer and a function that turns paths into a response into a
 * shared ChooserResult, and hands both to run_chooser, which returns Deferred. The dialog
 * plug-in's callback finishes the result with the chosen paths, where an empty list means that the
 * user cancelled. If the last owner lets go without finishing, the destructor sends the failure
 * instead.
 */
#include "desktop/system_service_choosers.hpp"

#include <functional>
#include <utility>

#include "core/logging.hpp"
#include "support/text/debug_text.hpp"
#include "support/text/utf8.hpp"

namespace tamrik::system_service {
namespace {

constexpr const char* kDefaultSaveName = "untitled.txt";

auto logger() { return logging::target("system_service"); }

// The one result of a chooser. Whoever holds it last decides: finish() answers with the paths; a result
// dropped unfinished (the chooser never answered) logs the error line and answers the failure.
class ChooserResult {
public:
    using Complete = std::function<ApiResponse(const std::vector<std::string>& paths)>;
    ChooserResult(Later later, Complete complete, std::string failure, std::string failure_log)
        : later_(std::move(later)),
          complete_(std::move(complete)),
          failure_(std::move(failure)),
          failure_log_(std::move(failure_log)) {}
    // A copy would have its own finished_ flag and its own destructor, and so could answer the
    // same call a second time.
    ChooserResult(const ChooserResult&) = delete;
    ChooserResult& operator=(const ChooserResult&) = delete;
    ~ChooserResult() {
        if (finished_) return;
        logger()->error("{}", failure_log_);
        later_.answer(ApiResponse::failure(failure_));
    }

    void finish(const std::vector<std::string>& raw_paths) {
        if (finished_) return;
        // Set before answering, so that a second callback returns early and the destructor stays
        // quiet even if building the answer throws.
        finished_ = true;
        // The lambda borrows raw_paths and this object, so answer_from has to run it before
        // finish() returns. Linux file names need not be UTF-8, hence the conversion before the
        // paths reach a JSON answer.
        later_.answer_from([&] {
            std::vector<std::string> paths;
            for (const auto& raw : raw_paths) paths.push_back(utf8::lossy(raw));
            return complete_(paths);
        });
    }

private:
    Later later_;
    Complete complete_;
    std::string failure_;
    std::string failure_log_;
    bool finished_ = false;
};

// The callback takes its own reference and the parameter's goes away on return, so from then on
// the callback alone keeps the result open. A null app takes the same road as a missing plug-in:
// nothing else holds the result, and its destructor answers.
CommandOutcome run_chooser(const AppPtr& app, window_shell::FileChooser chooser, std::shared_ptr<ChooserResult> result) {
    auto plugin = app ? app->state<window_shell::DialogPlugin>() : nullptr;
    // Without a dialog plug-in the result goes unanswered here, which is the failure.
    if (plugin)
        plugin->show_file_chooser(*app, std::move(chooser),
                                  [result](std::vector<std::string> paths) { result->finish(paths); });
    return Deferred{};
}

// The completion of a chooser that answers one path, or null when cancelled.
ChooserResult::Complete one_path_or_null(const char* cancelled_line, const char* selected_line) {
    // Only the pointers are captured, so both lines must outlive the chooser; the callers pass
    // string literals. Cancelling is a success with null, not a failure.
    return [cancelled_line, selected_line](const std::vector<std::string>& paths) {
        if (paths.empty()) {
            logger()->info("{}", cancelled_line);
            return ApiResponse::success_json(nullptr);
        }
        logger()->info("{}{}", selected_line, paths.front());
        return ApiResponse::success_with(paths.front());
    };
}

std::string debug_filters(const std::optional<std::vector<SaveDialogFilter>>& filters) {
    // An absent list prints None, while a present but empty one prints Some([]).
    if (!filters) return "None";
    std::string out = "Some([";
    for (std::size_t i = 0; i < filters->size(); ++i) {
        const auto& filter = (*filters)[i];
        if (i) out += ", ";
        out += "SaveDialogFilter { name: " + debug_text::quoted(filter.name) +
               ", extensions: " + debug_text::list(filter.extensions) + " }";
    }
    return out + "])";
}

}  // namespace

window_shell::FileChooser open_chooser_of(const std::optional<Json>& options) {
    window_shell::FileChooser chooser;
    chooser.mode = window_shell::FileChooser::Mode::OpenFile;
    if (!options || !options->is_object()) return chooser;
    // Read before the filters, so that the early return below keeps the mode. The text "true" is
    // no boolean and leaves the one-file mode.
    if (const auto multiple = options->find("multiple"); multiple != options->end() && multiple->is_boolean())
        if (multiple->get<bool>()) chooser.mode = window_shell::FileChooser::Mode::OpenFiles;
    const auto filters = options->find("filters");
    if (filters == options->end() || !filters->is_array()) return chooser;
    for (const auto& element : *filters) {
        if (!element.is_object()) continue;
        const auto name = element.find("name");
        const auto extensions = element.find("extensions");
        if (name == element.end() || !name->is_string() || extensions == element.end() || !extensions->is_array())
            continue;
        // Extensions that are not strings are dropped one by one, and the filter stays even if
        // none is left. For example, {"name":"Text","extensions":["txt",5]} becomes the filter
        // Text with txt alone, while {"name":"Text"} is skipped above.
        window_shell::FileFilter filter{name->get<std::string>(), {}};
        for (const auto& extension : *extensions)
            if (extension.is_string()) filter.extensions.push_back(extension.get<std::string>());
        chooser.filters.push_back(std::move(filter));
    }
    return chooser;
}

CommandOutcome pick_folder(AppPtr app, Later later) {
    logger()->info("Opening folder dialog");
    auto result = std::make_shared<ChooserResult>(
        std::move(later), one_path_or_null("Folder dialog cancelled by user", "Folder dialog selected folder: "),
        "Folder dialog failed", "Failed to receive folder dialog result");
    window_shell::FileChooser chooser;
    chooser.mode = window_shell::FileChooser::Mode::Folder;
    return run_chooser(app, std::move(chooser), std::move(result));
}

CommandOutcome open(AppPtr app, Later later, const std::optional<Json>& options) {
    logger()->info("Opening file dialog");
    window_shell::FileChooser chooser = open_chooser_of(options);
    // Taken now, because the chooser is moved away before the completion runs.
    const bool multiple = chooser.mode == window_shell::FileChooser::Mode::OpenFiles;
    auto result = std::make_shared<ChooserResult>(
        std::move(later),
        [multiple](const std::vector<std::string>& chosen) {
            // A one-file chooser answers one path at most.
            std::vector<std::string> paths = chosen;
            if (!multiple && paths.size() > 1) paths.resize(1);
            if (paths.empty()) logger()->info("Open dialog cancelled by user");
            else if (multiple) logger()->info("Open dialog selected multiple files: {}", debug_text::list(paths));
            else logger()->info("Open dialog selected file: {}", paths.front());
            // The answer is a list in both modes: one chosen file gives a list of one and a
            // cancelled chooser an empty list, where the folder and save commands give null.
            return ApiResponse::success_with(paths);
        },
        "Dialog failed", "Failed to receive dialog result");
    return run_chooser(app, std::move(chooser), std::move(result));
}

CommandOutcome save(AppPtr app, Later later, const std::optional<std::string>& default_path,
                    const std::optional<std::vector<SaveDialogFilter>>& filters) {
    logger()->info("Opening save dialog");
    logger()->info("Received default_path: {}, filters: {}", debug_text::optional_text(default_path),
                   debug_filters(filters));
    window_shell::FileChooser chooser;
    chooser.mode = window_shell::FileChooser::Mode::Save;
    // Only an absent default_path falls back to untitled.txt; an empty string is passed on as it
    // is.
    chooser.suggested_name = default_path.value_or(kDefaultSaveName);
    if (filters)
        for (const auto& filter : *filters) chooser.filters.push_back({filter.name, filter.extensions});
    auto result = std::make_shared<ChooserResult>(
        std::move(later), one_path_or_null("Save dialog cancelled by user", "Save dialog selected path: "),
        "Dialog failed", "Failed to receive dialog result");
    return run_chooser(app, std::move(chooser), std::move(result));
}

}  // namespace tamrik::system_service
