#include "desktop/dialog_service.hpp"

#include <utility>

namespace tamrik::dialog_service {
namespace {

// Shows the box, or answers at once when no dialog plug-in is registered (a headless run): a message box
// has no failure to report, and an unanswered confirmation is a "no".
CommandOutcome show(const AppPtr& app, Later later, window_shell::MessageBox box,
                    std::function<ApiResponse(bool ok)> answer) {
    auto plugin = app ? app->state<window_shell::DialogPlugin>() : nullptr;
    if (!plugin) return answer(false);
    plugin->show_message_box(*app, std::move(box),
                             [later = std::move(later), answer = std::move(answer)](bool ok) {
                                 later.answer_from([&] { return answer(ok); });
                             });
    return Deferred{};
}

}  // namespace

window_shell::MessageBox::Kind message_kind(const std::optional<std::string>& kind) {
    if (kind == "warning") return window_shell::MessageBox::Kind::Warning;
    if (kind == "error") return window_shell::MessageBox::Kind::Error;
    return window_shell::MessageBox::Kind::Info;
}

CommandOutcome show_message_dialog(AppPtr app, Later later, const std::string& title, const std::string& message,
                                   const std::optional<std::string>& kind) {
    window_shell::MessageBox box{title, message, message_kind(kind), false};
    return show(app, std::move(later), std::move(box), [](bool) { return ApiResponse::success_unit(); });
}

CommandOutcome show_confirm_dialog(AppPtr app, Later later, const std::string& title, const std::string& message) {
    window_shell::MessageBox box{title, message, window_shell::MessageBox::Kind::Warning, true};
    return show(app, std::move(later), std::move(box), [](bool ok) { return ApiResponse::success_with(ok); });
}

}  // namespace tamrik::dialog_service
