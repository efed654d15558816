// Builds the application of an e2e program with the shell's built-in configuration.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "config/built_in_config.hpp"
#include "window_shell/app.hpp"

namespace e2e {

// Null, with the reason on standard error, when the window shell cannot start.
inline std::shared_ptr<window_shell::App> build_with_built_in_config(window_shell::Builder& builder) {
    const auto config = tamrik::built_in_config::build_context(tamrik::frontend_files::FrontendFiles::built_in());
    std::string error;
    auto app = builder.build(tamrik::built_in_config::window_shell_context(config), &error);
    if (!app) std::fprintf(stderr, "build failed: %s\n", error.c_str());
    return app;
}

}  // namespace e2e
