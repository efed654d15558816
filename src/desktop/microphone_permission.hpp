// Microphone capture for the bundle's own page: audio alone is granted without a prompt, nothing else.
#pragma once

#include "window_shell/app.hpp"

namespace tamrik::microphone_permission {

// Turns on media streams in the window's webview and judges its permission requests for its life.
// Never fails; a webview that cannot be reached costs only the microphone (a warning).
void enable_microphone_requests(window_shell::Window& window);

}  // namespace tamrik::microphone_permission
