#include "support/headless_app.hpp"

#include "database/sqlite_transactions.hpp"
#include "processes/command_service.hpp"

namespace tamrik::testing {

std::shared_ptr<window_shell::Window> HeadlessApp::create_window(window_shell::WindowOptions, std::string* error) {
    if (error) *error = "no windows in a headless run";
    return nullptr;
}

std::shared_ptr<HeadlessApp> make_headless_app() {
    auto app = std::make_shared<HeadlessApp>();
    // Shared states are registered here as their subsystems land, as start-up does.
    app->manage(std::make_shared<command_service::SpawnedChildren>());
    app->manage(std::make_shared<command_service::RunChildren>());
    app->manage(std::make_shared<SqliteTransactions>());
    return app;
}

}  // namespace tamrik::testing
